#include "host/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace tarnwick::host {
namespace {

const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

bool IsBlank(XmlNode node) { return node != nullptr && node->type == XML_TEXT_NODE && xmlIsBlankNode(node) != 0; }

// The indentation of a node's line: the blanks after the last line break of
// the whitespace before it.
std::string IndentOf(XmlNode node) {
    if (!IsBlank(node->prev)) {
        return {};
    }
    const std::string blank = reinterpret_cast<const char*>(node->prev->content);
    const auto lineBreak = blank.rfind('\n');
    return lineBreak == std::string::npos ? std::string() : blank.substr(lineBreak + 1);
}

XmlNode Blank(const std::string& text) { return xmlNewText(X(text)); }

// Keeps libxml2's messages, which it would otherwise print on the terminal,
// for as long as it lives; the first one says what is wrong, the ones after
// it mostly follow from it.
class ParserFaults {
public:
    ParserFaults() : m_previousHandler(xmlStructuredError), m_previousContext(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(this, &ParserFaults::Keep);
    }
    ~ParserFaults() { xmlSetStructuredErrorFunc(m_previousContext, m_previousHandler); }
    ParserFaults(const ParserFaults&) = delete;
    ParserFaults& operator=(const ParserFaults&) = delete;

    const std::string& First() const { return m_first; }

private:
    static void Keep(void* self, xmlErrorPtr error) {
        auto& faults = *static_cast<ParserFaults*>(self);
        if (!faults.m_first.empty() || error == nullptr || error->level < XML_ERR_ERROR) {
            return;
        }
        std::string message = error->message != nullptr ? error->message : "it is not well-formed";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        faults.m_first = error->line > 0 ? "line " + std::to_string(error->line) + ": " + message : message;
    }

    xmlStructuredErrorFunc m_previousHandler;
    void* m_previousContext;
    std::string m_first;
};

}  // namespace

XmlDocument::XmlDocument(const std::string& content) {
    const ParserFaults faults;
    // A user's file may hold a text longer than the parser's default limit
    // of ten megabytes. It is the user's own file, and its entities stay
    // references rather than being copied into the document.
    m_document = xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_HUGE);
    if (m_document == nullptr) {
        m_error = !faults.First().empty() ? faults.First() : content.empty() ? "it is empty" : "it is not XML";
    }
}

XmlDocument::~XmlDocument() {
    if (m_document != nullptr) {
        xmlFreeDoc(m_document);
    }
}

XmlNode XmlDocument::Root() const { return xmlDocGetRootElement(m_document); }

std::optional<std::string> XmlDocument::Serialized() const {
    const ParserFaults faults;
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(m_document, &bytes, &size, "UTF-8");
    if (bytes == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    xmlFree(bytes);
    return text;
}

std::vector<XmlNode> XmlDocument::Children(XmlNode parent, const std::string& name) {
    std::vector<XmlNode> found;
    for (XmlNode child = parent != nullptr ? parent->children : nullptr; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, X(name)) == 0) {
            found.push_back(child);
        }
    }
    return found;
}

XmlNode XmlDocument::Child(XmlNode parent, const std::string& name) {
    const auto found = Children(parent, name);
    return found.empty() ? nullptr : found.front();
}

std::string XmlDocument::Name(XmlNode node) {
    return node != nullptr && node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

std::string XmlDocument::Text(XmlNode node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

XmlNode XmlDocument::EnsureChild(XmlNode parent, const std::string& name) {
    const XmlNode found = Child(parent, name);
    return found != nullptr ? found : Append(parent, name);
}

XmlNode XmlDocument::Append(XmlNode parent, const std::string& name, const std::string& text) {
    const std::string parentIndent = IndentOf(parent);
    const std::string childIndent = parentIndent + "  ";
    XmlNode element = xmlNewDocNode(parent->doc, nullptr, X(name), nullptr);
    if (!text.empty()) {
        xmlNodeAddContent(element, X(text));  // escaped as text, never parsed as markup
    }
    // libxml2 merges text nodes that meet, so every blank goes in next to
    // an element, never next to another blank.
    XmlNode closing = parent->last;
    if (IsBlank(closing)) {
        xmlAddPrevSibling(closing, element);
        if (closing == element->next && element->prev == nullptr) {
            // Only whitespace was inside: it becomes the closing line.
            xmlNodeSetContent(closing, X("\n" + parentIndent));
        }
    } else {
        xmlAddChild(parent, element);
        xmlAddNextSibling(element, Blank("\n" + parentIndent));
    }
    xmlAddPrevSibling(element, Blank("\n" + childIndent));
    return element;
}

void XmlDocument::SetAttribute(XmlNode node, const std::string& name, const std::string& value) {
    xmlSetProp(node, X(name), X(value));
}

void XmlDocument::Remove(XmlNode node) {
    XmlNode parent = node->parent;
    if (IsBlank(node->prev)) {
        XmlNode before = node->prev;
        xmlUnlinkNode(before);
        xmlFreeNode(before);
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    // A parent left with whitespace only was an empty element before.
    if (parent != nullptr && parent->children != nullptr && parent->children == parent->last &&
        IsBlank(parent->children)) {
        XmlNode blank = parent->children;
        xmlUnlinkNode(blank);
        xmlFreeNode(blank);
    }
}

}  // namespace tarnwick::host
