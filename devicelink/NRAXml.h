#pragma once
// The header-lines XML: the ten header and footer line texts that a device
// keeps as a small XML document in its device files ("n_snd" to read,
// "n_2snd" to write, key "ROWS").
//
// The document is the declaration, the element "ROWS" and, in order, the
// elements "ROW0" to "ROW9", each holding one line's text. Line texts and
// the document text are UTF-8 here; the device-file layer turns the document
// into Windows-1251, which its declaration names.

#include <array>
#include <string>

#include "devicelink/EAbort.h"
#include "platform/XmlDocument.h"

// A failure to read the header-lines document; its message is the user text.
class ENRAException : public EAbort {
public:
    using EAbort::EAbort;
};

// The ten line texts; index 0 is header line 1.
using TNRA_Lines = std::array<std::string, 10>;

// Holds no state: every call builds or parses its own document.
class TNRA_Xml {
public:
    // The declaration exactly as the device expects it.
    static constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

    // Builds the document for the ten lines. Characters that XML 1.0 cannot
    // hold (C0 controls other than TAB, LF and CR) are left out. On a
    // failure xml stays empty and the failure propagates.
    static void BuildAdvLinesXml(TNRA_Lines lines, std::string& xml);
    // Sets the lines the document names; lines it lacks keep their values.
    // Throws ENRAException "[LoadAdvLines] Fail: \r\n" + the reason.
    static void LoadAdvLines(const std::string& xml, TNRA_Lines& lines);
    // Walks the parsed document; throws ENRAException "[ParseAdvLines]" +
    // the reason.
    static void ParseAdvLines(const platform::XmlDocument& doc, TNRA_Lines& lines);
    // The value of the node's first child; "" for an absent node or one
    // without children. Throws when the first child is an element.
    static std::string GetNodeText(const platform::XmlNode& node);
    // A new element under parent with one text node, also for an empty text.
    static void AddTextElement(platform::XmlNode& parent, const std::string& name, const std::string& text);
};
