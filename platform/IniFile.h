#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// The end of the line that starts at pos: the index of its CR or LF, or the
// text's size. CR, LF and CR LF each end one line; NextLineStart steps over
// that line end. A plain scan: find_first_of runs a memchr per character.
std::size_t FindLineEnd(std::string_view text, std::size_t pos);
std::size_t NextLineStart(std::string_view text, std::size_t end);

// In-memory INI file: ordered sections and keys, case-insensitive look-up,
// CR LF line ends and Windows-1251 on disk; values inside are UTF-8.
class IniFile {
public:
    // Parse text already converted to UTF-8 (any of CR LF / LF line ends).
    void LoadFromString(const std::string& utf8Text);
    // Each item is one line as it stands: a CR, LF or NUL inside it is a
    // character of that line, never a line end or the end of the text.
    void LoadFromLines(const std::vector<std::string>& lines);
    // Read a Windows-1251 file; throws std::runtime_error with a message.
    void LoadFromFile(const std::string& path);
    // Serialise as UTF-8 text with CR LF line ends.
    std::string SaveToString() const;
    // Write Windows-1251 with CR LF to a temporary file beside path, then
    // rename it over path; throws std::runtime_error with a message. A failed
    // save leaves the old file as it was.
    void SaveToFile(const std::string& path) const;

    void Clear();
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void EraseSection(const std::string& section);
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(const std::string& section) const;

private:
    // A line of a section: "key=value", or a line without "=" kept as it
    // stood (it has no key and cannot be looked up, but it is saved again).
    struct Line {
        std::string key;
        std::string value;
        bool hasKey = true;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
        // Folded key -> its first line; sections run to tens of thousands
        // of keys, each fetched by name.
        std::unordered_map<std::string, std::size_t> index;
    };
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> sectionIndex_;  // folded name -> first section
    Section* Find(const std::string& name);
    const Section* Find(const std::string& name) const;
    Section& AddSection(const std::string& name);
    static void AddLine(Section& s, Line line);
    // Adds one line read from a file (trimmed, comments and blank lines
    // skipped) and returns the section it leaves open.
    Section* TakeLine(Section* current, std::string_view raw);
};

}  // namespace platform
