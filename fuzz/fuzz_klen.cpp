// The KLEN stream: the head and block reader, with the journal's line
// cutter fed block by block as the worker feeds it.
//
// Input: the wire script (FuzzSupport.h) of the device's answer to the
// request.
//
// Properties: counts are never negative after a success and the block data
// holds no NUL and no more bytes than announced; a failure names its phase;
// the calls end after a bounded number of blocks and in bounded time; no
// line is lost or made up: the lines cut block by block are exactly the
// lines of all the data received, cut in one piece, whatever the block
// boundaries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "devicedata/FDDJournal.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptedLink s(WireScript::Parse(data, size));
    TFDComm& link = *s.link;
    FUZZ_CHECK(s.Open(), link.LastError);

    const std::string params = "2024-01-01T00:00:00 2024-12-31T23:59:59 01";
    TFDD_Journal journal(TFDD_Journal::jkKlen, params);
    std::string buf;
    std::string received;  // every block's data, joined

    int count = -7;
    bool ok = link.StartKlenRead(params, count);
    FUZZ_CHECK(s.writes.size() == 1 && s.writes[0] == "\r\nSKLEN " + params + "\r\n", Printable(s.writes[0]));
    if (ok) {
        FUZZ_CHECK(count >= 0, std::to_string(count));
    } else {
        FUZZ_CHECK(StartsWith(link.LastError, "Error reading device KLEN [A]:\r\n"), link.LastError);
    }

    std::size_t blocks = 0;
    while (ok && count > 0) {
        // Each block call takes at least its framing from the device.
        FUZZ_CHECK(++blocks <= s.Script().totalBytes / 5 + 1, "more blocks than the device sent");
        const int announced = count;
        std::string piece = "stale";
        ok = link.GetKlenBlock(count, piece);
        const std::string raw = platform::Utf8ToCp1251(piece);
        FUZZ_CHECK(raw.find('\0') == std::string::npos, Printable(raw));
        FUZZ_CHECK(raw.size() <= static_cast<std::size_t>(announced),
                   std::to_string(raw.size()) + " > " + std::to_string(announced));
        FUZZ_CHECK(platform::Cp1251ToUtf8(raw) == piece, "block data does not keep the device's bytes");
        if (!ok) {
            FUZZ_CHECK(StartsWith(link.LastError, "Error reading device KLEN [B]:\r\n"), link.LastError);
            break;
        }
        FUZZ_CHECK(count >= 0, std::to_string(count));
        received += piece;
        buf += piece;
        journal.TakeCompleteLines(buf);
    }
    journal.FlushTail(buf);
    FUZZ_CHECK(buf.empty(), "a tail left after the end of the stream");

    const std::vector<std::string> lines = journal.TakeLines();
    const std::vector<std::string> expected = ReferenceLines(received);
    FUZZ_CHECK(lines == expected, std::to_string(lines.size()) + " lines, expected " +
                                      std::to_string(expected.size()) + " from " + Printable(received));

    // The same data in one piece gives the same lines.
    TFDD_Journal whole(TFDD_Journal::jkKlen, params);
    std::string all = received;
    whole.TakeCompleteLines(all);
    whole.FlushTail(all);
    FUZZ_CHECK(whole.TakeLines() == expected, "lines depend on how the stream was cut");

    Trace(std::to_string(lines.size()) + " lines, " + std::to_string(blocks) + " blocks: " + Printable(link.LastError));
    s.CheckBounded(10000);
    link.ClosePort();
    return 0;
}
