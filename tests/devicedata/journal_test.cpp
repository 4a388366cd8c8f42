// The journal container: cutting a stream into lines, whatever its blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "devicedata/FDDJournal.h"
#include "devicelink/FDCommUnit.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds the blocks as the KLEN read does (Buf += block; cut) and ends the
// stream; returns the lines, the tail left before the end, and the lines of
// each cut.
struct Fed {
    Lines lines;
    std::string tailBeforeEnd;
};
Fed FeedBlocks(const std::vector<std::string>& blocks) {
    TFDD_Journal j(TFDD_Journal::jkKlen, "");
    std::string buf;
    for (const auto& b : blocks) {
        buf += b;
        j.TakeCompleteLines(buf);
    }
    Fed out;
    out.tailBeforeEnd = buf;
    j.FlushTail(buf);
    EXPECT_TRUE(buf.empty());
    out.lines = j.TakeLines();
    return out;
}

TEST(JournalCutter, OneBuffer) {
    struct Case {
        const char* name;
        std::string buf;
        Lines lines;
        std::string tail;
    };
    const Case cases[] = {
        {"CR LF", "abc\r\ndef", {"abc"}, "def"},
        {"LF CR ends two lines", "abc\n\rdef", {"abc", ""}, "def"},
        {"CR alone", "abc\rdef", {"abc"}, "def"},
        {"LF alone", "abc\ndef", {"abc"}, "def"},
        {"CR LF alone", "\r\n", {""}, ""},
        {"no line end", "abc", {}, "abc"},
        {"empty buffer", "", {}, ""},
        {"CR CR", "a\r\rb", {"a", ""}, "b"},
        {"LF LF", "a\n\nb", {"a", ""}, "b"},
        {"CR LF LF", "a\r\n\nb", {"a", ""}, "b"},
        {"ends in a line end", "a\r\nb\r\n", {"a", "b"}, ""},
        {"ends in a lone CR", "a\r", {"a"}, ""},
        {"Cyrillic and blanks", "КАСОВ БОН  \r\n  №0001\n", {"КАСОВ БОН  ", "  №0001"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFDD_Journal j(1, "");
        std::string buf = c.buf;
        j.TakeCompleteLines(buf);
        EXPECT_EQ(j.TakeLines(), c.lines);
        EXPECT_EQ(buf, c.tail);
    }
}

TEST(JournalCutter, AcrossBlocks) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        Lines lines;
    };
    const Case cases[] = {
        {"CR LF split across two blocks", {"abc\r", "\ndef\r\n"}, {"abc", "def"}},
        {"CR at a block end, then text", {"abc\r", "def\r\n"}, {"abc", "def"}},
        {"CR at a block end, then CR", {"abc\r", "\rdef\n"}, {"abc", "", "def"}},
        {"an empty block between CR and LF", {"abc\r", "", "\ndef\n"}, {"abc", "def"}},
        {"LF then CR across blocks", {"abc\n", "\rdef\n"}, {"abc", "", "def"}},
        {"no final line end: the tail is the last line", {"abc\r\nde", "f"}, {"abc", "def"}},
        {"a final line end adds no empty line", {"abc\r\n", "def\r\n"}, {"abc", "def"}},
        {"a final lone CR adds no line", {"abc\r\ndef\r"}, {"abc", "def"}},
        {"a lone CR as the last block", {"abc\r\ndef", "\r"}, {"abc", "def"}},
        {"a line spread over many blocks", {"a", "b", "c", "\r", "\n"}, {"abc"}},
        {"nothing at all", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedBlocks(c.blocks).lines, c.lines);
    }
}

TEST(JournalCutter, AnySplitGivesTheSameLinesAsNoSplit) {
    std::mt19937 rng(20240517);
    // Streams rich in line ends of every kind, empty lines and runs.
    const char alphabet[] = {'a', 'b', 'Z', ' ', '\r', '\n', '\r', '\n'};
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> lenDist(0, 400);
    for (int round = 0; round < 300; ++round) {
        std::string stream;
        const int len = lenDist(rng);
        for (int i = 0; i < len; ++i) stream.push_back(alphabet[pick(rng)]);
        if (round % 3 == 0) stream += "\r";  // ends on a lone CR
        const Lines whole = FeedBlocks({stream}).lines;

        for (int split = 0; split < 10; ++split) {
            std::vector<std::string> blocks;
            std::size_t pos = 0;
            std::uniform_int_distribution<int> blockLen(0, 12);
            while (pos < stream.size()) {
                const std::size_t n = std::min<std::size_t>(blockLen(rng), stream.size() - pos);
                blocks.push_back(stream.substr(pos, n));
                pos += n;
            }
            ASSERT_EQ(FeedBlocks(blocks).lines, whole) << "round " << round << " split " << split;
        }
    }
}

TEST(JournalCutter, LinesMatchAPlainReferenceCut) {
    // The same streams against a straightforward reading of the rule: CR,
    // LF or CR LF end a line; the rest after the last line end is the last
    // line when not empty.
    auto reference = [](const std::string& s) {
        Lines out;
        std::string cur;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' || s[i] == '\n') {
                out.push_back(cur);
                cur.clear();
                if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            } else {
                cur.push_back(s[i]);
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    };
    std::mt19937 rng(7);
    const char alphabet[] = {'x', 'y', '\r', '\n'};
    for (int round = 0; round < 500; ++round) {
        std::string s;
        const int len = static_cast<int>(rng() % 60);
        for (int i = 0; i < len; ++i) s.push_back(alphabet[rng() % 4]);
        ASSERT_EQ(FeedBlocks({s}).lines, reference(s)) << "stream #" << round;
    }
}

TEST(JournalCutter, ALargeStreamIsCutCompletelyAndInOrder) {
    std::string stream;
    const int kLines = 200000;
    for (int i = 0; i < kLines; ++i) stream += "Ред " + std::to_string(i) + "\r\n";
    std::vector<std::string> blocks;
    for (std::size_t pos = 0; pos < stream.size(); pos += 1021) blocks.push_back(stream.substr(pos, 1021));
    const Lines lines = FeedBlocks(blocks).lines;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; i += 997) ASSERT_EQ(lines[i], "Ред " + std::to_string(i));
    EXPECT_EQ(lines.back(), "Ред " + std::to_string(kLines - 1));
}

TEST(Journal, ConstructionAndHandOut) {
    TFDD_Journal j(TFDD_Journal::jkKlen, "2024-01-01T00:00:00 2024-01-31T23:59:59 ");
    EXPECT_EQ(j.Kind, 1);
    EXPECT_EQ(j.Params, "2024-01-01T00:00:00 2024-01-31T23:59:59 ");
    EXPECT_EQ(j.LineLength, 0);
    EXPECT_EQ(j.LineCount(), 0u);
    std::string buf = "a\nb\nc";
    j.TakeCompleteLines(buf);
    EXPECT_EQ(j.LineCount(), 2u);
    EXPECT_EQ(j.TakeLines(), (Lines{"a", "b"}));
    EXPECT_EQ(j.LineCount(), 0u);
    // Duplicates and empty lines are kept as they come.
    buf += "\nc\n\n";
    j.TakeCompleteLines(buf);
    EXPECT_EQ(j.TakeLines(), (Lines{"c", "c", ""}));
}

TEST(Journal, StepCount) {
    // Without a link: the waiting lines plus one, else nothing.
    TFDD_Journal klen(TFDD_Journal::jkKlen, "");
    EXPECT_EQ(klen.GetStepCount(nullptr), 0);
    klen.AddLine("x");
    klen.AddLine("y");
    EXPECT_EQ(klen.GetStepCount(nullptr), 3);
    TFDD_Journal other(9, "");
    EXPECT_EQ(other.GetStepCount(nullptr), 0);

    // With a link: one step for the KLEN and every unknown kind; the older
    // journal asks the device, and a link that cannot gives 0.
    TFDComm link("", 0);
    EXPECT_EQ(TFDD_Journal(TFDD_Journal::jkKlen, "").GetStepCount(&link), 1);
    EXPECT_EQ(other.GetStepCount(&link), 1);
    EXPECT_EQ(TFDD_Journal(TFDD_Journal::jkOldJournal, "").GetStepCount(&link), 0);
    EXPECT_EQ(klen.GetStepCount(&link), 3);
}

}  // namespace
