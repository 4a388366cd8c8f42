// The device-data file loader over any file a user may hand it.
//
// Input: the file's bytes (Windows-1251).
//
// Properties: a load either fills the containers or fails with a message
// that names the file read (nothing else escapes, nothing is allocated by a
// count the file states); what a load gave, saved and loaded again, saves
// to the same text, so the data the program keeps is the data it writes.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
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

    auto second = std::make_unique<TFDDataWriter>(TFDDataWriter::wmLoadFile, "");
    try {
        second->LoadFromStrings(&saved);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("a saved file does not load: ") + e.what() + "\n" + Printable(Joined(saved)));
    }
    std::vector<std::string> again;
    second->SaveToStrings(&again);
    FUZZ_CHECK(again == saved, Printable(Joined(saved), 2000) + "\n  became\n  " + Printable(Joined(again), 2000));
    return 0;
}
