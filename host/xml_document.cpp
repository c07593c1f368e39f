#include "host/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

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

}  // namespace

XmlDocument::XmlDocument(const std::string& fileName) {
    m_document = xmlReadFile(fileName.c_str(), nullptr, XML_PARSE_NONET);
    if (m_document == nullptr) {
        const xmlError* error = xmlGetLastError();
        m_error = error != nullptr && error->message != nullptr ? error->message : "cannot read the file";
        while (!m_error.empty() && m_error.back() == '\n') {
            m_error.pop_back();
        }
        if (error != nullptr && error->line > 0) {
            m_error = "line " + std::to_string(error->line) + ": " + m_error;
        }
        xmlResetLastError();
    }
}

XmlDocument::~XmlDocument() {
    if (m_document != nullptr) {
        xmlFreeDoc(m_document);
    }
}

XmlNode XmlDocument::Root() const { return xmlDocGetRootElement(m_document); }

bool XmlDocument::Save(const std::string& fileName) const {
    return xmlSaveFileEnc(fileName.c_str(), m_document, "UTF-8") >= 0;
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
