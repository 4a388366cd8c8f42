// The compact KLEN line list: lines come back byte for byte across chunk
// boundaries, for empty lines, lines longer than a chunk, and every byte
// value; the text sizes and the longest line agree with the lines.

#include <QtTest>
#include <string>
#include <vector>

#include "tests/shell/ShellTestMain.h"
#include "platform/Cp1251.h"
#include "shell/KlenLines.h"

namespace {

// Lines of varied shape: empty ones, short ones, every byte value, and
// enough of them to fill several chunks.
std::vector<std::string> Sample() {
    std::vector<std::string> lines;
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    for (int i = 0; i < 40000; ++i) {
        switch (i % 5) {
        case 0: lines.emplace_back(); break;
        case 1: lines.push_back(all.substr(i % 200, 40)); break;
        case 2: lines.push_back(std::string(1, '\x98')); break;
        case 3: lines.push_back("Ред " + std::to_string(i)); break;
        default: lines.push_back(std::string(i % 97, 'x')); break;
        }
    }
    return lines;
}

}  // namespace

class KlenLinesTest : public QObject {
    Q_OBJECT
private slots:
    void linesComeBackByteForByteAcrossChunks() {
        const std::vector<std::string> lines = Sample();
        TKlenLines store;
        std::uint64_t text = 0;
        std::size_t longest = 0;
        for (const std::string& l : lines) {
            store.Add(l);
            text += l.size();
            longest = std::max(longest, l.size());
        }
        QCOMPARE(store.size(), lines.size());
        QVERIFY(store.HeapBytes() > TKlenLines::kFirstChunkBytes);  // more than one chunk
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (store.Line(i) != lines[i]) QFAIL(qPrintable(QStringLiteral("line %1 differs").arg(i)));
        QCOMPARE(store.TextBytes(0, store.size()), text);
        QCOMPARE(store.MaxLength(0, store.size()), longest);
        // Ranges inside one chunk, across chunks, empty and past the end.
        for (const auto& [first, last] : std::vector<std::pair<std::size_t, std::size_t>>{
                 {0, 1}, {3, 4}, {100, 30000}, {29999, 40000}, {500, 500}, {39990, 50000}}) {
            std::uint64_t bytes = 0;
            std::size_t max = 0;
            for (std::size_t i = first; i < std::min(last, lines.size()); ++i) {
                bytes += lines[i].size();
                max = std::max(max, lines[i].size());
            }
            QCOMPARE(store.TextBytes(first, last), bytes);
            QCOMPARE(store.MaxLength(first, last), max);
        }
    }

    void lineLongerThanAChunkGetsItsOwn() {
        TKlenLines store;
        store.Add("first");
        const std::string big(TKlenLines::kChunkBytes * 2 + 3, 'y');
        store.Add(big);
        store.Add("after");
        QCOMPARE(store.size(), std::size_t(3));
        QVERIFY(store.Line(0) == "first");
        QVERIFY(store.Line(1) == big);
        QVERIFY(store.Line(2) == "after");
        QCOMPARE(store.MaxLength(0, 3), big.size());
        QCOMPARE(store.TextBytes(0, 3), std::uint64_t(big.size() + 10));
    }

    void utf8LinesAreKeptAsTheDeviceBytes() {
        TKlenLines store;
        const std::string device = "\xc4\xee\xea. \x98 \x80\xff";  // "Док. ", the unassigned byte, two ends of the table
        store.AddUtf8(platform::Cp1251ToUtf8(device));
        QVERIFY(store.Line(0) == device);
        store.clear();
        QVERIFY(store.empty());
        QCOMPARE(store.HeapBytes(), std::size_t(0));
        store.Add("again");
        QVERIFY(store.Line(0) == "again");
    }
};

FD_QTEST_MAIN(KlenLinesTest)
#include "test_klen_lines.moc"
