// An XML file edited in place: what is not touched is written back byte for
// byte as it was read (libxml2 keeps the whitespace between elements), and
// what is added is indented like its neighbours.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace tarnwick::host {

using XmlNode = _xmlNode*;

class XmlDocument {
public:
    // The document in `content`, however large its text; nothing loaded when
    // it is not well-formed XML, and Error() says why in one line (the first
    // fault the parser found, with its line), printed by no one else.
    explicit XmlDocument(const std::string& content);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    bool Loaded() const { return m_document != nullptr; }
    const std::string& Error() const { return m_error; }

    XmlNode Root() const;
    // The document as a file holds it, in UTF-8; nothing when it cannot be
    // written out.
    std::optional<std::string> Serialized() const;

    static std::vector<XmlNode> Children(XmlNode parent, const std::string& name);
    static XmlNode Child(XmlNode parent, const std::string& name);  // the first, or null
    static std::string Name(XmlNode node);                          // an element's name
    static std::string Text(XmlNode node);
    // The child `name` of `parent`, appended when there is none.
    static XmlNode EnsureChild(XmlNode parent, const std::string& name);
    // Appends <name>text</name> as the last child of `parent`.
    static XmlNode Append(XmlNode parent, const std::string& name, const std::string& text = {});
    static void SetAttribute(XmlNode node, const std::string& name, const std::string& value);
    // Takes the node out with the line break and indentation before it.
    static void Remove(XmlNode node);

private:
    _xmlDoc* m_document = nullptr;
    std::string m_error;
};

}  // namespace tarnwick::host
