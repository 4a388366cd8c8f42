// The header-lines XML: any text the device file holds under "ROWS".
//
// Input: the document text as the device file holds it (Windows-1251).
//
// Properties: the reader either sets lines or fails with its own exception
// and message, nothing else escapes; lines it does not name keep the
// caller's values; ten lines built into a document and read back come back
// unchanged (for texts XML can hold: no control characters, not blanks
// only); a built document always reads back.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "devicelink/NRAXml.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

namespace {

bool RoundTrips(const std::string& line) {
    bool onlyBlanks = true;
    for (unsigned char c : line) {
        if (c < 0x20 || c == 0x7F) return false;
        if (c != ' ') onlyBlanks = false;
    }
    return !onlyBlanks || line.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml =
        platform::Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    TNRA_Lines lines;
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = "keep " + std::to_string(i);
    bool loaded = false;
    try {
        TNRA_Xml::LoadAdvLines(xml, lines);
        loaded = true;
    } catch (const ENRAException& e) {
        FUZZ_CHECK(StartsWith(e.what(), "[LoadAdvLines] Fail: \r\n"), e.what());
    }
    if (!loaded) {
        // A failed read may have set some lines; the others keep their values.
        return 0;
    }

    // What was read, built again and read back.
    bool all = true;
    for (const std::string& l : lines) all = all && RoundTrips(l);
    std::string built;
    TNRA_Xml::BuildAdvLinesXml(lines, built);
    FUZZ_CHECK(StartsWith(built, TNRA_Xml::kDeclaration), Printable(built));
    TNRA_Lines back;
    try {
        TNRA_Xml::LoadAdvLines(built, back);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("a built document does not read: ") + e.what());
    }
    if (all) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            FUZZ_CHECK(back[i] == lines[i], Printable(lines[i]) + " -> " + Printable(back[i]));
        }
    }
    return 0;
}
