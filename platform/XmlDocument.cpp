#include "platform/XmlDocument.h"

#include <pugixml.hpp>

#include <algorithm>

namespace platform {

namespace {

pugi::xml_node N(void* impl) {
    return pugi::xml_node(static_cast<pugi::xml_node_struct*>(impl));
}

bool IsText(const pugi::xml_node& n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// XML 1.0 has no form for the C0 controls other than TAB, LF and CR, not even
// as character references; a document holding one could not be read back.
std::string WithoutForbiddenChars(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        out.push_back(ch);
    }
    return out;
}

class StringWriter : public pugi::xml_writer {
public:
    std::string text;
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

// Only the default DOM parse: no DOCTYPE processing (pugixml skips the
// declaration and never loads or expands external or custom entities), no
// processing instructions or comments kept.
constexpr unsigned kParseFlags = pugi::parse_default;

}  // namespace

// ---- XmlNode ----

std::string XmlNode::Name() const {
    return impl_ ? N(impl_).name() : std::string();
}

std::string XmlNode::Text() const {
    if (!impl_) return {};
    pugi::xml_node n = N(impl_);
    if (IsText(n)) return n.value();
    std::string out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (IsText(c)) out += c.value();
    return out;
}

XmlNode XmlNode::Child(const std::string& name) const {
    XmlNode r;
    if (!impl_) return r;
    for (pugi::xml_node c = N(impl_).first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && name == c.name()) {
            r.impl_ = c.internal_object();
            break;
        }
    }
    return r;
}

XmlNode XmlNode::ChildAt(int index) const {
    XmlNode r;
    if (!impl_ || index < 0) return r;
    for (pugi::xml_node c = N(impl_).first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (index-- == 0) {
            r.impl_ = c.internal_object();
            break;
        }
    }
    return r;
}

int XmlNode::ChildCount() const {
    if (!impl_) return 0;
    int count = 0;
    for (pugi::xml_node c = N(impl_).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++count;
    return count;
}

XmlNode XmlNode::AppendChild(const std::string& name) {
    XmlNode r;
    if (!impl_) return r;
    pugi::xml_node n = N(impl_);
    if (n.type() != pugi::node_element && n.type() != pugi::node_document) return r;
    r.impl_ = n.append_child(name.c_str()).internal_object();
    return r;
}

void XmlNode::SetText(const std::string& text) {
    if (!impl_) return;
    pugi::xml_node n = N(impl_);
    if (IsText(n)) {
        n.set_value(WithoutForbiddenChars(text).c_str());
        return;
    }
    if (n.type() != pugi::node_element) return;
    // Like a DOM's text property: the node's content becomes one text node,
    // present even for an empty text.
    while (n.first_child()) n.remove_child(n.first_child());
    n.append_child(pugi::node_pcdata).set_value(WithoutForbiddenChars(text).c_str());
}

bool XmlNode::IsElement() const {
    return impl_ && N(impl_).type() == pugi::node_element;
}

bool XmlNode::HasChildNodes() const {
    return impl_ && N(impl_).first_child();
}

int XmlNode::NodeCount() const {
    if (!impl_) return 0;
    int count = 0;
    for (pugi::xml_node c = N(impl_).first_child(); c; c = c.next_sibling()) ++count;
    return count;
}

XmlNode XmlNode::NodeAt(int index) const {
    XmlNode r;
    if (!impl_ || index < 0) return r;
    for (pugi::xml_node c = N(impl_).first_child(); c; c = c.next_sibling()) {
        if (index-- == 0) {
            r.impl_ = c.internal_object();
            break;
        }
    }
    return r;
}

XmlNode XmlNode::FirstChild() const {
    XmlNode r;
    if (impl_) r.impl_ = N(impl_).first_child().internal_object();
    return r;
}

// ---- XmlDocument ----

struct XmlDocument::Impl {
    pugi::xml_document doc;
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;

bool XmlDocument::Parse(const std::string& utf8Text, std::string& reason, int& line, int& column) {
    int position = 0;
    return Parse(utf8Text, reason, line, column, position);
}

bool XmlDocument::Parse(const std::string& utf8Text, std::string& reason, int& line, int& column,
                        int& position) {
    reason.clear();
    line = column = position = 0;
    // The text is UTF-8 whatever its declaration says: callers convert the
    // device's Windows-1251 before parsing.
    pugi::xml_parse_result res = impl_->doc.load_buffer(utf8Text.data(), utf8Text.size(),
                                                        kParseFlags, pugi::encoding_utf8);
    if (res) return true;
    impl_->doc.reset();  // leave no half-built tree behind
    reason = res.description();
    const std::size_t offset =
        std::min<std::size_t>(res.offset < 0 ? 0 : static_cast<std::size_t>(res.offset), utf8Text.size());
    // Line and positions count characters, not bytes, so that Cyrillic text
    // before the fault does not shift them.
    int ln = 1, col = 1, pos = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        auto c = static_cast<unsigned char>(utf8Text[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: same character
        ++pos;
        if (c == '\n') {
            ++ln;
            col = 1;
        } else {
            ++col;
        }
    }
    line = ln;
    column = col;
    position = pos;
    return false;
}

XmlNode XmlDocument::DocumentElement() const {
    XmlNode r;
    r.impl_ = impl_->doc.document_element().internal_object();
    return r;
}

XmlNode XmlDocument::CreateRoot(const std::string& name) {
    impl_->doc.reset();
    XmlNode r;
    r.impl_ = impl_->doc.append_child(name.c_str()).internal_object();
    return r;
}

std::string XmlDocument::SerializeRaw() const {
    StringWriter w;
    impl_->doc.save(w, "",
                    pugi::format_raw | pugi::format_no_declaration | pugi::format_skip_control_chars,
                    pugi::encoding_utf8);
    return w.text;
}

void XmlDocument::Clear() {
    impl_->doc.reset();
}

}  // namespace platform
