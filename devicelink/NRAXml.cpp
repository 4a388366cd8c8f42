// The header-lines XML document, built and read through the DOM so that a
// line's text can never add markup of its own.

#include "devicelink/NRAXml.h"

#include <stdexcept>
#include <string>

#include "platform/AsciiText.h"

void TNRA_Xml::BuildAdvLinesXml(TNRA_Lines lines, std::string& xml) {
    xml.clear();
    platform::XmlDocument doc;
    platform::XmlNode root = doc.CreateRoot("ROWS");
    if (root.IsNull()) throw std::runtime_error("Cannot create the \"ROWS\" element.");
    for (std::size_t n = 0; n < lines.size(); ++n) {
        AddTextElement(root, "ROW" + std::to_string(n), lines[n]);
    }
    // xml is assigned only after every element was created, so a throw above leaves it as cleared
    // at the start.
    xml = std::string(kDeclaration) + doc.SerializeRaw();
}

void TNRA_Xml::AddTextElement(platform::XmlNode& parent, const std::string& name, const std::string& text) {
    platform::XmlNode element = parent.AppendChild(name);
    if (element.IsNull()) throw std::runtime_error("Cannot create the element \"" + name + "\".");
    element.SetText(text);
}

void TNRA_Xml::LoadAdvLines(const std::string& xml, TNRA_Lines& lines) {
    try {
        platform::XmlDocument doc;
        std::string reason;
        int line = 0, linePos = 0, filePos = 0;
        if (!doc.Parse(xml, reason, line, linePos, filePos)) {
            // The parser's line, line position and file position go into the message so that the
            // bad spot in the document can be found.
            throw std::runtime_error("[loadXML]:" + reason + " [Line:" + std::to_string(line) +
                                     " Linepos:" + std::to_string(linePos) + " Filepos:" + std::to_string(filePos) +
                                     "]");
        }
        ParseAdvLines(doc, lines);
    } catch (const std::exception& e) {
        throw ENRAException("[LoadAdvLines] Fail: \r\n" + std::string(e.what()));
    }
}

void TNRA_Xml::ParseAdvLines(const platform::XmlDocument& doc, TNRA_Lines& lines) {
    try {
        const platform::XmlNode root = doc.DocumentElement();
        // A root without child nodes is refused like a wrong name, so "<ROWS/>" fails instead of
        // leaving every line unchanged.
        if (root.IsNull() || root.Name() != "ROWS" || !root.HasChildNodes()) {
            throw std::runtime_error("Xml document doesn't contain an \"ROWS\" tag.");
        }
        const int count = root.NodeCount();
        for (int i = 0; i < count; ++i) {
            const platform::XmlNode child = root.NodeAt(i);
            // Every kind of node is visited: text and comments have no name
            // and match no row; an instruction's name is its target.
            const std::string name = child.Name();
            for (std::size_t n = 0; n < lines.size(); ++n) {
                // Names are compared without regard to case, so "row3" sets lines[3]; the walk
                // goes on over all children, so a repeated row overwrites the text of an earlier
                // one.
                if (platform::SameTextNoCase(name, "ROW" + std::to_string(n))) {
                    lines[n] = GetNodeText(child);
                    // Names are distinct, so the first match ends the search for this child.
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        throw ENRAException("[ParseAdvLines]" + std::string(e.what()));
    }
}

std::string TNRA_Xml::GetNodeText(const platform::XmlNode& node) {
    // An absent node or an empty element gives "", so an empty row clears its line rather than
    // keeping the old text.
    if (node.IsNull()) return {};
    const platform::XmlNode first = node.FirstChild();
    if (first.IsNull()) return {};
    // Only the first child decides: "<ROW1>a<b/></ROW1>" gives "a", while "<ROW1><b/></ROW1>"
    // throws.
    if (first.IsElement()) {
        throw std::runtime_error("The element \"" + node.Name() + "\" holds the element \"" + first.Name() +
                                 "\" instead of text.");
    }
    return first.Text();
}
