#pragma once
#include <memory>
#include <string>

namespace platform {

// A small DOM over pugixml: the few calls the device link needs. Texts are
// UTF-8 inside. No DTD processing, no external entities. Comments and
// processing instructions are nodes, as in a DOM.
class XmlNode {
public:
    XmlNode() = default;
    bool IsNull() const { return impl_ == nullptr; }
    std::string Name() const;
    // As a DOM's text content: for an element, the text of all its
    // descendants (comments and processing instructions add nothing); for a
    // text, comment or processing instruction, its own value.
    std::string Text() const;
    XmlNode Child(const std::string& name) const;      // first child element of that name
    XmlNode ChildAt(int index) const;                  // index-th child element, or null
    int ChildCount() const;                            // number of child elements
    XmlNode AppendChild(const std::string& name);      // new element under this one
    void SetText(const std::string& text);

    // Plain DOM walking over child nodes of every kind (elements, text,
    // CDATA, comments, processing instructions), for readers that must see
    // more than the elements. A processing instruction's name is its target;
    // text and comment nodes have an empty name.
    bool IsElement() const;                            // false for other kinds and null
    bool HasChildNodes() const;
    int NodeCount() const;                             // child nodes of every kind
    XmlNode NodeAt(int index) const;                   // index-th child node, or null
    XmlNode FirstChild() const;                        // first child node, or null
private:
    friend class XmlDocument;
    void* impl_ = nullptr;  // pugi::xml_node_struct*
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parse UTF-8 text. Only a well-formed document parses: junk or a second
    // element beside the document element, an entity other than the five
    // predefined ones, a stray '&', a repeated attribute, a DOCTYPE not
    // written as XML has it and the like are refused as a DOM refuses them. On failure returns false and fills the
    // reason and the 1-based line and column of the fault.
    bool Parse(const std::string& utf8Text, std::string& reason, int& line, int& column);
    // The same, also giving the 1-based character position of the fault in
    // the whole text.
    bool Parse(const std::string& utf8Text, std::string& reason, int& line, int& column,
               int& position);
    XmlNode DocumentElement() const;  // null when there is none
    XmlNode CreateRoot(const std::string& name);  // replaces any content
    // Serialise the elements without a declaration and without indentation.
    std::string SerializeRaw() const;
    void Clear();
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
