/*
 * Keeps an INI file as a vector of sections, each a vector of lines, with hash maps from
 * upper-cased names and keys to the position of their first occurrence. Loading splits text into
 * lines and feeds each through TakeLine, which opens sections and appends lines; saving writes
 * them back in order. Look-ups, writes and listings fold case through UpperAscii, and file access
 * converts between Windows-1251 on disk and UTF-8 in memory.
 */
#include "platform/IniFile.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/AsciiText.h"
#include "platform/Cp1251.h"
#include "platform/FileBytes.h"

namespace platform {

namespace {

// A line break inside a name or value would split it into lines of its own
// (a value could even open a section) and a NUL would end the text when the
// file is read back; they are written as blanks.
void AppendSafe(std::string& out, std::string_view s) {
    for (char c : s) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err) + ".");
}

}  // namespace

IniFile::Section* IniFile::Find(const std::string& name) {
    auto it = sectionIndex_.find(UpperAscii(name));
    // The pointer goes into sections_, so a later AddSection or EraseSection may leave it
    // dangling.
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Section* IniFile::Find(const std::string& name) const {
    auto it = sectionIndex_.find(UpperAscii(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

// A repeated section header opens a new section, as in the file; look-ups
// keep finding the first one.
IniFile::Section& IniFile::AddSection(const std::string& name) {
    sections_.push_back(Section{name, {}, {}});
    sectionIndex_.emplace(UpperAscii(name), sections_.size() - 1);
    return sections_.back();
}

void IniFile::AddLine(Section& s, Line line) {
    // emplace keeps the first line's index for a repeated key; the stored position stays valid
    // because lines are only ever appended.
    if (line.hasKey) s.index.emplace(UpperAscii(line.key), s.lines.size());
    s.lines.push_back(std::move(line));
}

void IniFile::Clear() {
    sections_.clear();
    sectionIndex_.clear();
}

std::size_t FindLineEnd(std::string_view text, std::size_t pos) {
    const char* d = text.data();
    const std::size_t n = text.size();
    while (pos < n && d[pos] != '\r' && d[pos] != '\n') ++pos;
    return pos;
}

std::size_t NextLineStart(std::string_view text, std::size_t end) {
    if (end >= text.size()) return text.size();
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
    return end + 1;
}

void IniFile::LoadFromString(const std::string& utf8Text) {
    Clear();
    std::string_view text(utf8Text);
    // Everything from the first NUL on is ignored, so "a=1\0b=2" loads only a=1.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = FindLineEnd(text, pos);
        current = TakeLine(current, text.substr(pos, end - pos));
        // For "x\r\ny" the first line ends at 1 and the next starts at 3; a lone CR or LF is
        // stepped over as one byte.
        pos = NextLineStart(text, end);
    }
}

void IniFile::LoadFromLines(const std::vector<std::string>& lines) {
    Clear();
    Section* current = nullptr;
    for (const std::string& line : lines) current = TakeLine(current, line);
}

IniFile::Section* IniFile::TakeLine(Section* current, std::string_view raw) {
    // Blanks and every control character count as white space at the ends.
    std::string_view line = TrimControls(raw);
    // Blank lines and lines starting with ';' are dropped and are not saved again.
    if (line.empty() || line.front() == ';') return current;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        // The brackets are checked after trimming and the name is trimmed again, so "  [ Main ]  "
        // opens section "Main".
        return &AddSection(std::string(TrimControls(line.substr(1, line.size() - 2))));
    }
    if (!current) return current;  // text before the first section
    std::size_t eq = line.find('=');
    // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c"; a line without one is
    // kept whole as a keyless line.
    if (eq == std::string_view::npos)
        AddLine(*current, Line{std::string(), std::string(line), false});
    else
        AddLine(*current, Line{std::string(TrimControls(line.substr(0, eq))),
                               std::string(TrimControls(line.substr(eq + 1))), true});
    return current;
}

std::string IniFile::SaveToString() const {
    std::string out;
    for (const Section& s : sections_) {
        out += '[';
        AppendSafe(out, s.name);
        // Each section is written as its header, its lines in order, then a blank line; keyless
        // lines come out as their bare text.
        out += "]\r\n";
        for (const Line& l : s.lines) {
            if (l.hasKey) {
                AppendSafe(out, l.key);
                out += '=';
            }
            AppendSafe(out, l.value);
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

void IniFile::LoadFromFile(const std::string& path) {
    std::string bytes;
    if (const FileResult r = ReadFileBytes(path, bytes); !r) Fail("Cannot read file", path, r.err);
    // Bytes below 0x80 pass through the conversion unchanged, so NUL and line ends are still found
    // in the converted text.
    LoadFromString(Cp1251ToUtf8(bytes));
}

void IniFile::SaveToFile(const std::string& path) const {
    if (const FileResult r = WriteFileReplacing(path, Utf8ToCp1251(SaveToString())); !r) {
        Fail("Cannot write file", path, r.err);
    }
}

bool IniFile::SectionExists(const std::string& section) const {
    const Section* s = Find(section);
    // A section that exists but holds no lines counts as absent here.
    return s && !s->lines.empty();
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
    const Section* s = Find(section);
    return s && s->index.count(UpperAscii(key)) != 0;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    const Section* s = Find(section);
    if (!s) return def;
    auto it = s->index.find(UpperAscii(key));
    // With repeated keys, the value of the first line is returned.
    return it == s->index.end() ? def : s->lines[it->second].value;
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    Section* s = Find(section);
    // A missing section is added at the end; a key already present has its first line's value
    // replaced in place, otherwise a new key line is appended.
    if (!s) s = &AddSection(section);
    auto it = s->index.find(UpperAscii(key));
    if (it != s->index.end())
        s->lines[it->second].value = value;
    else
        AddLine(*s, Line{key, value, true});
}

void IniFile::EraseSection(const std::string& section) {
    const std::string folded = UpperAscii(section);
    std::vector<Section> kept;
    kept.reserve(sections_.size());
    for (Section& s : sections_)
        if (UpperAscii(s.name) != folded) kept.push_back(std::move(s));
    sections_ = std::move(kept);
    sectionIndex_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(UpperAscii(sections_[i].name), i);
}

std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        auto it = sectionIndex_.find(UpperAscii(sections_[i].name));
        // A name is listed only at the position the index holds for it, so a repeated section
        // appears once, in its first place.
        if (it != sectionIndex_.end() && it->second == i) names.push_back(sections_[i].name);
    }
    return names;
}

std::vector<std::string> IniFile::Keys(const std::string& section) const {
    std::vector<std::string> keys;
    const Section* s = Find(section);
    if (!s) return keys;
    for (std::size_t i = 0; i < s->lines.size(); ++i) {
        const Line& l = s->lines[i];
        if (!l.hasKey) continue;
        auto it = s->index.find(UpperAscii(l.key));
        // The same filter applies to keys: a repeated key is listed once, and keyless lines never
        // are.
        if (it != s->index.end() && it->second == i) keys.push_back(l.key);
    }
    return keys;
}

}  // namespace platform
