// The journal's line cutter alone, over any text cut into any blocks.
//
// Input: a text; every 0x00 byte marks a block boundary (it is not part of
// the text), so the fuzzer chooses both the bytes and the cuts.
//
// Properties: no line is lost, doubled or made up; CR, LF and CR LF each end
// one line, also when a CR ends one block and its LF starts the next; the
// consumed prefix leaves the buffer and the unfinished tail stays in it; the
// lines handed out along the way and at the end together are the lines of
// the whole text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "devicedata/FDDJournal.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> blocks(1);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x00) {
            blocks.emplace_back();
        } else {
            blocks.back().push_back(static_cast<char>(data[i]));
            text.push_back(static_cast<char>(data[i]));
        }
    }

    TFDD_Journal j(TFDD_Journal::jkKlen, "");
    std::vector<std::string> lines;
    std::string buf;
    std::size_t fed = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        buf += blocks[k];
        fed += blocks[k].size();
        j.TakeCompleteLines(buf);
        // What stays in the buffer is the end of what was fed, and holds no
        // line end (a CR at its very end has already ended its line).
        FUZZ_CHECK(buf.size() <= fed && text.compare(fed - buf.size(), buf.size(), buf) == 0, Printable(buf));
        FUZZ_CHECK(buf.find_first_of("\r\n") == std::string::npos, Printable(buf));
        // A hand-out in the middle, as the worker's progress step does.
        if (k % 3 == 1) {
            std::vector<std::string> batch = j.TakeLines();
            lines.insert(lines.end(), batch.begin(), batch.end());
        }
    }
    j.FlushTail(buf);
    FUZZ_CHECK(buf.empty(), Printable(buf));
    std::vector<std::string> rest = j.TakeLines();
    lines.insert(lines.end(), rest.begin(), rest.end());

    const std::vector<std::string> expected = ReferenceLines(text);
    if (lines != expected) {
        std::string detail = std::to_string(lines.size()) + " lines, expected " + std::to_string(expected.size()) +
                             " from " + Printable(text);
        FUZZ_CHECK(false, detail);
    }
    return 0;
}
