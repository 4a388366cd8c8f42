// The INI reader that the device-data file and the settings stand on.
//
// Input: a file's bytes (Windows-1251).
//
// Properties: any text loads; a loaded file saved and loaded again has the
// same sections, keys and values in the same order, and saves to the same
// text (nothing in a name or value can add a line or a section).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Cp1251.h"
#include "platform/IniFile.h"

using namespace fuzzsupport;

namespace {

struct Snapshot {
    std::vector<std::string> sections;
    std::vector<std::vector<std::string>> keys;
    std::vector<std::vector<std::string>> values;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const platform::IniFile& ini) {
    Snapshot s;
    s.sections = ini.Sections();
    for (const std::string& sec : s.sections) {
        s.keys.push_back(ini.Keys(sec));
        std::vector<std::string> values;
        for (const std::string& key : s.keys.back()) values.push_back(ini.ReadString(sec, key, "(no value)"));
        s.values.push_back(values);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        platform::Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    platform::IniFile ini;
    ini.LoadFromString(text);
    const Snapshot first = Take(ini);
    const std::string saved = ini.SaveToString();

    platform::IniFile again;
    again.LoadFromString(saved);
    FUZZ_CHECK(Take(again) == first, Printable(text) + "\n  saved as\n  " + Printable(saved));
    FUZZ_CHECK(again.SaveToString() == saved, Printable(saved));

    // Every key listed is found by its name (an empty section, like a
    // missing one, does not "exist").
    for (std::size_t i = 0; i < first.sections.size(); ++i) {
        if (!first.keys[i].empty()) FUZZ_CHECK(ini.SectionExists(first.sections[i]), Printable(first.sections[i]));
        for (const std::string& key : first.keys[i]) {
            FUZZ_CHECK(ini.ValueExists(first.sections[i], key), Printable(key));
        }
    }
    return 0;
}
