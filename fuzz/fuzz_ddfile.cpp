// The device-data file loader over any file a user may hand it.
//
// Input: the file's bytes (Windows-1251).
//
// Properties: a load either fills the containers or fails with a message
// that names the file read (nothing else escapes, nothing is allocated by a
// count the file states); a saved file loads again; and loading and saving
// what was saved changes one thing only: every PLU bar-code list that ends
// in "," loses that one ",", every other byte stays. The loader keeps an
// empty item between two commas but drops the empty last item a trailing
// "," leaves, so bar codes ",," save as "," and then as "". Repeated, the
// rounds settle: after as many rounds as the longest run of trailing commas
// in one list of the first save, the next round changes nothing, and from
// then on the data the program keeps is the data it writes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "devicedata/FDDFile.h"
#include "devicedata/FDData.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

namespace {

// The file's lines as the loader gets them: CR, LF and CR LF end a line.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size()) {
            if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
            ++pos;
        }
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

std::vector<std::string> Split(const std::string& s, char delim) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (std::size_t end; (end = s.find(delim, pos)) != std::string::npos; pos = end + 1)
        parts.push_back(s.substr(pos, end - pos));
    parts.push_back(s.substr(pos));
    return parts;
}

// The fields of a PLU entry in the text form (Version above 0): number,
// name, price, group, department, tax group, payment type, flags, three
// zeros, department extra, bar codes, extra 1, extra 2. The writer turns a
// "|" inside a field into a blank, so splitting at "|" finds them.
constexpr std::size_t kPluTextFields = 15;
constexpr std::size_t kBarcodeField = 12;

// What the next load and save must make of saved: the same lines, but each
// PLU's bar codes that end in "," without that last ",". trailing gets the
// longest run of commas at the end of one bar-code list in saved.
std::vector<std::string> NextRound(const std::vector<std::string>& saved, std::size_t& trailing) {
    trailing = 0;
    std::vector<std::string> next = saved;
    const std::string pluHeader = std::string("[") + fddfile::kPlues + "]";
    bool inPlues = false;
    bool textForm = false;
    for (std::string& line : next) {
        if (!line.empty() && line.front() == '[') {
            inPlues = line == pluHeader;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inPlues || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        if (key == "Version") textForm = fddfile::StrToIntDef(line.substr(eq + 1), 0) > 0;
        const bool entry =
            !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!entry || !textForm) continue;
        std::vector<std::string> fields = Split(line.substr(eq + 1), '|');
        if (fields.size() != kPluTextFields) continue;
        std::string& codes = fields[kBarcodeField];
        const std::size_t kept = codes.find_last_not_of(',');
        trailing = std::max(trailing, codes.size() - (kept == std::string::npos ? 0 : kept + 1));
        if (codes.empty() || codes.back() != ',') continue;
        codes.pop_back();
        line = key + "=";
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
    }
    return next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        platform::Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<std::string> lines = Lines(text);

    auto first = std::make_unique<TFDDataWriter>(TFDDataWriter::wmLoadFile, "");
    try {
        first->LoadFromStrings(&lines);
    } catch (const std::exception& e) {
        FUZZ_CHECK(StartsWith(e.what(), "Грешка при четене от файл!\r\n"), e.what());
        return 0;
    }

    std::vector<std::string> saved;
    first->SaveToStrings(&saved);

    // Each round takes one trailing comma off every list that has one, so
    // the round after the longest run of them in the first save has nothing
    // left to change: its expected text is the text it loads.
    std::size_t trailing = 0;
    std::vector<std::string> expected = NextRound(saved, trailing);
    const std::size_t rounds = trailing + 1;
    for (std::size_t round = 1; round <= rounds; ++round) {
        auto next = std::make_unique<TFDDataWriter>(TFDDataWriter::wmLoadFile, "");
        try {
            next->LoadFromStrings(&saved);
        } catch (const std::exception& e) {
            FUZZ_CHECK(false,
                       std::string("a saved file does not load: ") + e.what() + "\n" + Printable(Joined(saved)));
        }
        std::vector<std::string> again;
        next->SaveToStrings(&again);
        FUZZ_CHECK(again == expected, "round " + std::to_string(round) + ": " + Printable(Joined(saved), 2000) +
                                          "\n  became\n  " + Printable(Joined(again), 2000) +
                                          "\n  instead of\n  " + Printable(Joined(expected), 2000));
        if (again == saved) break;
        saved = std::move(again);
        expected = NextRound(saved, trailing);
    }
    return 0;
}
