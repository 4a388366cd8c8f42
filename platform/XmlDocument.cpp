#include "platform/XmlDocument.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/NumberText.h"

namespace platform {

namespace {

pugi::xml_node N(void* impl) {
    return pugi::xml_node(static_cast<pugi::xml_node_struct*>(impl));
}

bool IsText(const pugi::xml_node& n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// Nodes whose content is their own value, as a DOM reports it.
bool HasOwnValue(const pugi::xml_node& n) {
    return IsText(n) || n.type() == pugi::node_comment || n.type() == pugi::node_pi;
}

// XML 1.0 has no form for the C0 controls other than TAB, LF and CR, not even
// as character references; a document holding one could not be read back.
bool IsForbiddenByte(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

std::string WithoutForbiddenChars(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (IsForbiddenByte(static_cast<unsigned char>(ch))) continue;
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

// The DOM parse: the default one, keeping comments and processing
// instructions as nodes, as a DOM does. There is no DOCTYPE processing:
// pugixml skips the declaration and never loads or expands external or
// custom entities.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// The parse the well-formedness checks walk: every node kind kept, text at
// the top level kept (so junk around the document element shows), and all
// values left exactly as written (no references replaced, no line ends or
// attribute blanks normalised), so that each value is a stretch of the text
// and a fault in it has a place.
constexpr unsigned kCheckFlags =
    (pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
     pugi::parse_doctype | pugi::parse_fragment) &
    ~(pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute);

// A rule of well-formedness broken, and the byte offset where.
struct Fault {
    std::string reason;
    std::size_t offset = 0;
};

bool IsXmlChar(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The character reference starting at v[i] ("&#"): decimal or "x" and hex
// digits, then ';', naming a character XML allows. Gives the offset of the
// ';', or the fault.
std::optional<Fault> CheckCharRef(std::string_view v, std::size_t i, std::size_t& semicolon) {
    std::size_t j = i + 2;
    const bool hex = j < v.size() && v[j] == 'x';
    if (hex) ++j;
    const std::size_t digits = j;
    unsigned long code = 0;
    for (; j < v.size(); ++j) {
        const int d = hex ? HexDigitValue(v[j]) : (IsDigit(v[j]) ? v[j] - '0' : -1);
        if (d < 0) break;
        code = std::min<unsigned long>(code * (hex ? 16 : 10) + static_cast<unsigned long>(d), 0x110000);
    }
    if (j == digits || j >= v.size() || v[j] != ';' || !IsXmlChar(code))
        return Fault{"Invalid character reference '" + std::string(v.substr(i, j + 1 - i)) + "'", i};
    semicolon = j;
    return std::nullopt;
}

// Checks the references in a value as written (text or attribute value):
// each '&' must start one of the five predefined entities or a character
// reference to a character XML allows. No DTD is processed, so any other
// entity, also one a DOCTYPE declares, is undefined here and refused rather
// than passed on as literal text. Text may not hold "]]>", an attribute value
// not '<'. Returns the offset in the value of the first fault.
std::optional<Fault> CheckValue(std::string_view v, bool attribute) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (attribute && c == '<') return Fault{"'<' in an attribute value", i};
        if (!attribute && c == ']' && v.substr(i, 3) == "]]>") return Fault{"']]>' in text", i};
        if (c != '&') continue;
        std::size_t j = i + 1;
        if (j < v.size() && v[j] == '#') {
            if (auto f = CheckCharRef(v, i, j)) return f;
            i = j;
            continue;
        }
        while (j < v.size() && v[j] != ';' && v[j] != '&' && v[j] != '<' && v[j] != ' ' && v[j] != '\t' &&
               v[j] != '\n' && v[j] != '\r' && v[j] != '"' && v[j] != '\'')
            ++j;
        if (j == i + 1 || j >= v.size() || v[j] != ';') return Fault{"'&' that starts no reference", i};
        const std::string_view name = v.substr(i + 1, j - i - 1);
        if (name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos")
            return Fault{"Reference to undefined entity '" + std::string(name) + "'", i};
        i = j;
    }
    return std::nullopt;
}

// The code point of the UTF-8 sequence at v[i], and its length in bytes. A
// sequence that is not UTF-8 (cut short, overlong, a surrogate, beyond
// Unicode) gives 0x110000, which is no character, and length 1.
unsigned long DecodeUtf8(std::string_view v, std::size_t i, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(v[i]);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t n = 0;
    unsigned long code = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
        n = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0x110000;
    }
    if (i + n > v.size()) return 0x110000;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(v[i + k]);
        if ((c & 0xC0) != 0x80) return 0x110000;
        code = (code << 6) | (c & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0x110000;
    length = n;
    return code;
}

bool IsNameStartChar(unsigned long c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(unsigned long c) {
    return IsNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsPubidChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == ' ' || c == '\r' || c == '\n' ||
           std::string_view("-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
}

// Reads a document type declaration as written, from its "<!DOCTYPE" to the
// '>' that closes it, and refuses what XML does not allow there: the name,
// the external id, and every declaration, comment, processing instruction
// and parameter-entity reference of the internal subset. Nothing is
// expanded and nothing external read: the declarations only have to be
// well formed. One pass, no recursion: nested content models
// keep their separators on a stack of their own.
//
// A parameter-entity reference between declarations is taken as written:
// its text is never read in as declarations, so that text is not checked.
// In a standalone document, though, the entity must have been declared
// before in the internal subset, as nothing outside it counts there.
class DoctypeChecker {
public:
    DoctypeChecker(std::string_view text, std::size_t at, bool standalone)
        : t_(text), p_(at), standalone_(standalone) {}

    // The fault, if any; else the offset of the closing '>' in end.
    std::optional<Fault> Check(std::size_t& end) {
        if (Doctype()) end = p_ - 1;
        return fault_;
    }

private:
    std::string_view t_;
    std::size_t p_;
    bool standalone_;
    bool inSubset_ = false;
    std::unordered_set<std::string_view> parameterEntities_;  // declared so far
    std::optional<Fault> fault_;

    bool Fail(std::string reason, std::size_t at) {
        if (!fault_) fault_ = Fault{std::move(reason), std::min(at, t_.size())};
        return false;
    }
    bool Expected(const std::string& what) {
        // Inside a declaration a '%' can only be a parameter-entity
        // reference, which the internal subset allows between declarations
        // only.
        if (inSubset_ && p_ < t_.size() && t_[p_] == '%')
            return Fail("Parameter-entity reference inside a markup declaration", p_);
        if (p_ >= t_.size()) return Fail("Unterminated document type declaration", p_);
        return Fail("Expected " + what + " in the document type declaration", p_);
    }
    char Peek() const { return p_ < t_.size() ? t_[p_] : '\0'; }
    bool At(std::string_view s) const { return t_.substr(p_, s.size()) == s; }
    bool Skip(std::string_view s) {
        if (!At(s)) return false;
        p_ += s.size();
        return true;
    }
    bool SkipBlanks() {
        const std::size_t from = p_;
        while (p_ < t_.size() && IsBlank(t_[p_])) ++p_;
        return p_ > from;
    }
    bool NeedBlanks() { return SkipBlanks() || Expected("white space"); }
    bool NeedChar(char c) {
        if (Peek() == c) return ++p_, true;
        return Expected(std::string("'") + c + "'");
    }

    // A Name (start is true) or an Nmtoken.
    bool Token(bool start) {
        std::size_t length = 0;
        const std::size_t from = p_;
        while (p_ < t_.size()) {
            const unsigned long c = DecodeUtf8(t_, p_, length);
            if (!(p_ == from && start ? IsNameStartChar(c) : IsNameChar(c))) break;
            p_ += length;
        }
        return p_ > from || Expected(start ? "a name" : "a name token");
    }
    bool Name() { return Token(true); }

    // A quoted literal; gives the offsets of its content.
    bool Quoted(std::size_t& from, std::size_t& to) {
        const char quote = Peek();
        if (quote != '"' && quote != '\'') return Expected("a quoted literal");
        from = p_ + 1;
        to = t_.find(quote, from);
        if (to == std::string_view::npos) return Fail("Unterminated literal in the document type declaration", p_);
        p_ = to + 1;
        return true;
    }
    bool SystemLiteral() {
        std::size_t from, to;
        return Quoted(from, to);
    }
    bool PubidLiteral() {
        std::size_t from, to;
        if (!Quoted(from, to)) return false;
        for (std::size_t i = from; i < to; ++i)
            if (!IsPubidChar(t_[i])) return Fail("Invalid character in a public identifier", i);
        return true;
    }
    // "SYSTEM" literal, or "PUBLIC" public id and literal; a notation may
    // leave the system literal out.
    bool ExternalId(bool systemOptional) {
        if (Skip("SYSTEM")) return NeedBlanks() && SystemLiteral();
        if (!Skip("PUBLIC")) return Expected("SYSTEM or PUBLIC");
        if (!NeedBlanks() || !PubidLiteral()) return false;
        if (!systemOptional) return NeedBlanks() && SystemLiteral();
        const std::size_t back = p_;
        if (SkipBlanks() && (Peek() == '"' || Peek() == '\'')) return SystemLiteral();
        p_ = back;
        return true;
    }
    // The end of a declaration: optional white space, then '>'.
    bool Close() {
        SkipBlanks();
        return NeedChar('>');
    }

    bool Doctype() {
        p_ += 9;  // "<!DOCTYPE", found by the caller
        if (!NeedBlanks() || !Name()) return false;
        if (SkipBlanks() && (At("SYSTEM") || At("PUBLIC"))) {
            if (!ExternalId(false)) return false;
            SkipBlanks();
        }
        if (Peek() == '[') {
            ++p_;
            inSubset_ = true;
            if (!InternalSubset()) return false;
            inSubset_ = false;
            ++p_;  // ']'
            SkipBlanks();
        }
        return NeedChar('>');
    }

    bool InternalSubset() {
        for (;;) {
            if (SkipBlanks()) continue;
            const std::size_t at = p_;
            if (Peek() == ']') return true;
            bool ok;
            if (Peek() == '%') {
                // A parameter-entity reference between declarations: its
                // form only, it is never expanded.
                ++p_;
                const std::size_t name = p_;
                ok = Name() && NeedChar(';');
                if (ok && standalone_ && !parameterEntities_.count(t_.substr(name, p_ - 1 - name)))
                    return Fail("Reference to undeclared parameter entity '" +
                                    std::string(t_.substr(name, p_ - 1 - name)) + "'",
                                at);
            } else if (Skip("<!--")) {
                ok = Comment(at);
            } else if (Skip("<?")) {
                ok = Pi(at);
            } else if (Skip("<!ELEMENT")) {
                ok = NeedBlanks() && Name() && NeedBlanks() && ContentModel() && Close();
            } else if (Skip("<!ATTLIST")) {
                ok = NeedBlanks() && Name() && AttDefs();
            } else if (Skip("<!ENTITY")) {
                ok = NeedBlanks() && EntityDecl();
            } else if (Skip("<!NOTATION")) {
                ok = NeedBlanks() && Name() && NeedBlanks() && ExternalId(true) && Close();
            } else if (p_ >= t_.size()) {
                return Expected("']'");
            } else {
                return Fail("Invalid markup in the internal subset of the document type declaration", p_);
            }
            if (!ok) return false;
        }
    }

    // After "<!--": no "--" before the closing "-->".
    bool Comment(std::size_t at) {
        const std::size_t dashes = t_.find("--", p_);
        if (dashes == std::string_view::npos) return Fail("Unterminated comment", at);
        if (dashes + 2 >= t_.size() || t_[dashes + 2] != '>') return Fail("'--' in a comment", dashes);
        p_ = dashes + 3;
        return true;
    }

    // After "<?": a target other than "xml" in any case, then nothing or
    // white space and any text up to "?>".
    bool Pi(std::size_t at) {
        const std::size_t target = p_;
        if (!Name()) return false;
        const std::string_view name = t_.substr(target, p_ - target);
        if (name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l')
            return Fail("Processing instruction with the reserved target '" + std::string(name) + "'", at);
        if (Skip("?>")) return true;
        if (!NeedBlanks()) return false;
        const std::size_t end = t_.find("?>", p_);
        if (end == std::string_view::npos) return Fail("Unterminated processing instruction", at);
        p_ = end + 2;
        return true;
    }

    // After "<!ELEMENT" and its name: EMPTY, ANY, mixed content or a model
    // of names in nested choices ('|') and sequences (',').
    bool ContentModel() {
        if (Skip("EMPTY") || Skip("ANY")) return true;
        if (Peek() != '(') return Expected("EMPTY, ANY or a content model");
        ++p_;
        SkipBlanks();
        if (Skip("#PCDATA")) {
            // "(#PCDATA)", "(#PCDATA)*" or "(#PCDATA|a|b)*".
            bool names = false;
            for (;;) {
                SkipBlanks();
                if (Skip(")")) {
                    if (!Skip("*") && names) return Expected("'*' after mixed content with names");
                    return true;
                }
                if (!NeedChar('|')) return false;
                SkipBlanks();
                if (!Name()) return false;
                names = true;
            }
        }
        std::vector<char> separators{'\0'};  // one per open group; '\0' until known
        for (;;) {
            // A content particle: a name or a group, each with an optional
            // '?', '*' or '+'.
            if (Peek() == '(') {
                ++p_;
                SkipBlanks();
                separators.push_back('\0');
                continue;
            }
            if (!Name()) return false;
            Skip("?") || Skip("*") || Skip("+");
            // Then a separator before the next particle, or the group's
            // end, which may end its parent too.
            for (;;) {
                SkipBlanks();
                const char c = Peek();
                if (c == '|' || c == ',') {
                    if (separators.back() != '\0' && separators.back() != c)
                        return Fail("Content model mixes '|' and ','", p_);
                    separators.back() = c;
                    ++p_;
                    SkipBlanks();
                    break;
                }
                if (c != ')') return Expected("'|', ',' or ')'");
                ++p_;
                separators.pop_back();
                Skip("?") || Skip("*") || Skip("+");
                if (separators.empty()) return true;
            }
        }
    }

    // After "<!ATTLIST" and its element name: attribute definitions (name,
    // type, default), each after white space, then '>'.
    bool AttDefs() {
        for (;;) {
            const bool blanks = SkipBlanks();
            if (Skip(">")) return true;
            if (!blanks) return Expected("white space or '>'");
            if (!Name() || !NeedBlanks() || !AttType() || !NeedBlanks() || !DefaultDecl()) return false;
        }
    }
    bool AttType() {
        const bool notation = Skip("NOTATION");
        if (!notation && Peek() != '(') {
            const std::size_t from = p_;
            if (!Name()) return false;
            const std::string_view type = t_.substr(from, p_ - from);
            for (std::string_view known : {"CDATA", "ID", "IDREF", "IDREFS", "ENTITY", "ENTITIES", "NMTOKEN",
                                           "NMTOKENS"})
                if (type == known) return true;
            return Fail("Unknown attribute type '" + std::string(type) + "'", from);
        }
        // "NOTATION (names)" or an enumeration "(name tokens)".
        if (notation && !NeedBlanks()) return false;
        if (!NeedChar('(')) return false;
        for (;;) {
            SkipBlanks();
            if (!Token(notation)) return false;
            SkipBlanks();
            if (Skip(")")) return true;
            if (!NeedChar('|')) return false;
        }
    }
    // #REQUIRED, #IMPLIED, or a value after an optional #FIXED.
    //
    // A default value is checked as the same value written on an element
    // would be: no '<', character references to characters XML allows, and
    // no entity other than the five predefined ones. Nothing is expanded
    // here, so a default naming any other entity, declared or not, is
    // refused as such a reference in content is: its value could not be
    // told, and a default that names an entity nobody declares is refused
    // by XML itself when the subset is all there is.
    bool DefaultDecl() {
        if (Skip("#REQUIRED") || Skip("#IMPLIED")) return true;
        if (Skip("#FIXED") && !NeedBlanks()) return false;
        std::size_t from, to;
        if (!Quoted(from, to)) return false;
        if (auto f = CheckValue(t_.substr(from, to - from), true)) return Fail(f->reason, from + f->offset);
        return true;
    }

    // After "<!ENTITY" and white space: a general entity (a value, or an
    // external id with an optional NDATA notation) or, after '%', a
    // parameter entity (a value or an external id).
    bool EntityDecl() {
        const bool parameter = Skip("%");
        if (parameter && !NeedBlanks()) return false;
        const std::size_t name = p_;
        if (!Name()) return false;
        if (parameter) parameterEntities_.insert(t_.substr(name, p_ - name));
        if (!NeedBlanks()) return false;
        if (Peek() == '"' || Peek() == '\'') return EntityValue() && Close();
        if (!ExternalId(false)) return false;
        if (!parameter) {
            const std::size_t back = p_;
            if (SkipBlanks() && Skip("NDATA")) {
                if (!NeedBlanks() || !Name()) return false;
            } else {
                p_ = back;
            }
        }
        return Close();
    }
    // A character reference in an entity value is replaced when the entity
    // is declared, so it must name a character XML allows. A general entity
    // reference is left as written until the entity is used, and no use of
    // a declared entity is ever allowed here, so it only needs its form:
    // '&', a name, ';'. A parameter-entity reference may not stand inside a
    // declaration of the internal subset, so a value holds no '%' at all.
    bool EntityValue() {
        std::size_t from, to;
        if (!Quoted(from, to)) return false;
        const std::string_view v = t_.substr(0, to);
        for (std::size_t i = from; i < to; ++i) {
            if (v[i] == '%') return Fail("Parameter-entity reference inside a markup declaration", i);
            if (v[i] != '&') continue;
            if (i + 1 < to && v[i + 1] == '#') {
                if (auto f = CheckCharRef(v, i, i)) return Fail(f->reason, f->offset);
                continue;
            }
            std::size_t j = i + 1, length = 0;
            while (j < to &&
                   (j == i + 1 ? IsNameStartChar(DecodeUtf8(v, j, length)) : IsNameChar(DecodeUtf8(v, j, length))))
                j += length;
            if (j == i + 1 || j >= to || v[j] != ';') return Fail("'&' that starts no reference", i);
            i = j;
        }
        return true;
    }
};

// The XML declaration's pseudo-attributes: version 1.x, then an optional
// encoding name, then an optional standalone yes or no, nothing else.
bool IsValidDeclaration(const pugi::xml_node& decl) {
    if (std::string_view(decl.name()) != "xml") return false;
    pugi::xml_attribute a = decl.first_attribute();
    if (!a || std::string_view(a.name()) != "version") return false;
    const std::string_view version = a.value();
    if (version.size() < 3 || version.substr(0, 2) != "1." ||
        !std::all_of(version.begin() + 2, version.end(), IsDigit))
        return false;
    a = a.next_attribute();
    if (a && std::string_view(a.name()) == "encoding") {
        const std::string_view enc = a.value();
        auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (enc.empty() || !isAlpha(enc[0])) return false;
        for (char c : enc)
            if (!isAlpha(c) && !IsDigit(c) && c != '.' && c != '_' && c != '-') return false;
        a = a.next_attribute();
    }
    if (a && std::string_view(a.name()) == "standalone") {
        const std::string_view sa = a.value();
        if (sa != "yes" && sa != "no") return false;
        a = a.next_attribute();
    }
    return !a;
}

// The rules of well-formedness that pugixml leaves unchecked: nothing but
// the declaration, one DOCTYPE, comments and processing instructions beside
// the one document element; the declaration first and well formed; the
// DOCTYPE as DoctypeChecker reads it; each attribute once per element; no
// "--" inside a comment; references as CheckValue says; no control
// character XML forbids. A DOM refuses a text that breaks any of them, and
// so must we: an unknown entity or a stray '&' would otherwise reach the
// data as literal text. Called only on a text pugixml has parsed.
std::optional<Fault> CheckWellFormed(const std::string& utf8Text) {
    for (std::size_t i = 0; i < utf8Text.size(); ++i) {
        if (IsForbiddenByte(static_cast<unsigned char>(utf8Text[i])))
            return Fault{"Invalid character in the document", i};
    }
    // Parsed in place from a copy, so that every name and value points into
    // the copy and gives its offset. The extra NUL keeps a last text at the
    // top level whole.
    std::string buffer = utf8Text;
    buffer.push_back('\0');
    const char* base = buffer.data();
    pugi::xml_document raw;
    const pugi::xml_parse_result res =
        raw.load_buffer_inplace(buffer.data(), buffer.size(), kCheckFlags, pugi::encoding_utf8);
    if (!res) return Fault{res.description(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(res.offset, 0))};
    auto offsetOf = [&](const char* p) { return static_cast<std::size_t>(p - base); };
    auto nodeOffset = [](const pugi::xml_node& n) {
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(n.offset_debug(), 0));
    };

    // The top level. A byte-order mark may stand before the declaration.
    // Faults of a node are placed at its '<' (a name comes right after
    // "<" or "<?"; a DOCTYPE's offset is that of its content).
    const std::size_t start = utf8Text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    bool element = false, doctype = false, standalone = false;
    for (pugi::xml_node n = raw.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
            case pugi::node_declaration: {
                const std::size_t at = nodeOffset(n) - std::min<std::size_t>(nodeOffset(n), 2);
                if (n != raw.first_child() || at != start)
                    return Fault{"The XML declaration is not at the start of the document", at};
                if (!IsValidDeclaration(n)) return Fault{"Invalid XML declaration", at};
                standalone = std::string_view(n.attribute("standalone").value()) == "yes";
                break;
            }
            case pugi::node_doctype: {
                const std::size_t at = utf8Text.rfind("<!DOCTYPE", nodeOffset(n));
                if (element || doctype)
                    return Fault{"Misplaced document type declaration",
                                 at == std::string::npos ? nodeOffset(n) : at};
                doctype = true;
                if (at == std::string::npos) return Fault{"Invalid document type declaration", nodeOffset(n)};
                // pugixml only skips the declaration, to the '>' that closes
                // it by counting brackets and quotes; it is read again here
                // as XML has it. Where a well-formed one ends, pugixml ends
                // too; the test of that is only a guard.
                std::size_t end = 0;
                if (auto f = DoctypeChecker(utf8Text, at, standalone).Check(end)) return f;
                const std::size_t pugiEnd = offsetOf(n.value()) + std::string_view(n.value()).size();
                if (end != pugiEnd) return Fault{"Invalid document type declaration", std::min(end, pugiEnd)};
                break;
            }
            case pugi::node_element:
                if (element)
                    return Fault{"Only one top level element is allowed",
                                 nodeOffset(n) - std::min<std::size_t>(nodeOffset(n), 1)};
                element = true;
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata: {
                const std::string_view v = n.value();
                const std::size_t lead = std::min(v.find_first_not_of(" \t\r\n"), v.size());
                return Fault{"Text outside the document element", offsetOf(n.value()) + lead};
            }
            default:
                break;
        }
    }

    // Every node, in document order, without recursion.
    std::unordered_set<std::string_view> names;
    pugi::xml_node n = raw.first_child();
    while (n) {
        const char* value = n.value();
        switch (n.type()) {
            case pugi::node_element: {
                names.clear();
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                    if (!names.insert(a.name()).second)
                        return Fault{"Duplicate attribute '" + std::string(a.name()) + "'", offsetOf(a.name())};
                    if (*a.value()) {
                        if (auto f = CheckValue(a.value(), true)) {
                            f->offset += offsetOf(a.value());
                            return f;
                        }
                    }
                }
                break;
            }
            case pugi::node_pcdata:
                if (auto f = CheckValue(value, false)) {
                    f->offset += offsetOf(value);
                    return f;
                }
                break;
            case pugi::node_comment: {
                const std::string_view v = value;
                const std::size_t dashes = v.find("--");
                if (dashes != std::string_view::npos) return Fault{"'--' in a comment", offsetOf(value) + dashes};
                if (!v.empty() && v.back() == '-') return Fault{"'--' in a comment", offsetOf(value) + v.size() - 1};
                break;
            }
            default:
                break;
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling()) n = n.parent();
        if (n) n = n.next_sibling();
    }
    return std::nullopt;
}

}  // namespace

// ---- XmlNode ----

std::string XmlNode::Name() const {
    return impl_ ? N(impl_).name() : std::string();
}

std::string XmlNode::Text() const {
    if (!impl_) return {};
    pugi::xml_node n = N(impl_);
    if (HasOwnValue(n)) return n.value();
    // Like a DOM's text content: the text of every descendant, in document
    // order; comments and processing instructions add nothing.
    std::string out;
    pugi::xml_node c = n.first_child();
    while (c) {
        if (IsText(c)) out += c.value();
        if (c.first_child()) {
            c = c.first_child();
            continue;
        }
        while (c && c != n && !c.next_sibling()) c = c.parent();
        if (!c || c == n) break;
        c = c.next_sibling();
    }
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
    std::size_t offset = 0;
    if (res) {
        const std::optional<Fault> fault = CheckWellFormed(utf8Text);
        if (!fault) return true;
        reason = fault->reason;
        offset = fault->offset;
    } else {
        reason = res.description();
        offset = res.offset < 0 ? 0 : static_cast<std::size_t>(res.offset);
    }
    impl_->doc.reset();  // leave no half-built tree behind
    offset = std::min(offset, utf8Text.size());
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
