// The binary frame reader and the fiscal status poll against whatever the
// fiscal part sends.
//
// Input: one byte choosing the operation and the device type, one byte for
// the link's frame number, then the wire script (FuzzSupport.h).
//
// Properties: a command advances the frame number exactly once; every frame
// written is the request frame (the repeats are the same frame, same
// number); a success leaves LastError empty and its answer is a frame with
// a good checksum that the device really sent; a failure names itself and
// the command; the status codes stay within the table; the run is bounded.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

using namespace fuzzsupport;

namespace {

// The request frame, built here by hand from the frame layout.
std::string RequestFrame(std::uint8_t logN, std::uint8_t devType, std::uint8_t frameNo, std::uint8_t cmd,
                         const TCmdBuffer& payload) {
    std::string f = "\xAA\x55";
    f.push_back(static_cast<char>(logN));
    if (devType == 2 || devType == 3) f.push_back(static_cast<char>(frameNo));
    f.push_back(static_cast<char>(cmd));
    f.push_back(static_cast<char>(payload.size()));
    for (std::uint8_t b : payload) f.push_back(static_cast<char>(b));
    unsigned sum = 0;
    for (std::size_t i = 2; i < f.size(); ++i) sum += static_cast<std::uint8_t>(f[i]);
    f.push_back(static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF));
    return f;
}

// Whether the device's bytes hold an answer frame with these data bytes and
// a checksum that sums to 0.
bool DeviceSentAnswer(const std::string& sent, std::uint8_t devType, std::uint8_t cmd, const TCmdBuffer& data) {
    const bool frameNo = devType == 2 || devType == 3;
    std::string body;  // the bytes after LogN [FrmN]: Cmd Len Data
    std::size_t dataFrom = 0;
    if (cmd == 0x70) {
        if (data.empty()) return false;
        body.push_back(static_cast<char>(data[0]));
        dataFrom = 1;
    } else {
        body.push_back(static_cast<char>(cmd));
    }
    body.push_back(static_cast<char>(data.size() - dataFrom));
    for (std::size_t i = dataFrom; i < data.size(); ++i) body.push_back(static_cast<char>(data[i]));
    const std::size_t head = frameNo ? 4 : 3;  // AA 55 LogN [FrmN]
    for (std::size_t p = 0; p + head + body.size() + 1 <= sent.size(); ++p) {
        if (static_cast<std::uint8_t>(sent[p]) != 0xAA || static_cast<std::uint8_t>(sent[p + 1]) != 0x55) continue;
        if (sent.compare(p + head, body.size(), body) != 0) continue;
        unsigned sum = 0;
        for (std::size_t i = p + 2; i < p + head + body.size() + 1; ++i) sum += static_cast<std::uint8_t>(sent[i]);
        if ((sum & 0xFF) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t op = data[0] % 3;
    const std::uint8_t devType = static_cast<std::uint8_t>(1 + (data[0] / 3) % 3);  // 1, 2 or 3
    ScriptedLink s(WireScript::Parse(data + 2, size - 2));
    TFDComm& link = *s.link;
    FUZZ_CHECK(s.Open(), link.LastError);
    link.FrameNo = data[1];

    switch (op) {
        case 0: {
            const std::uint8_t cmd = (data[0] & 0x80) ? 0x70 : 0x2C;
            const TCmdBuffer payload = {0x01, 0x02};
            TCmdBuffer io = payload;
            const std::uint8_t before = link.FrameNo;
            const bool ok = link.SendFDCommand(cmd, devType, io);
            const std::uint8_t expectedNo = static_cast<std::uint8_t>((before == 255 ? 0 : before) + 1);
            FUZZ_CHECK(link.FrameNo == expectedNo, std::to_string(before) + " -> " + std::to_string(link.FrameNo));
            const std::string frame = RequestFrame(link.LogicalNumber, devType, expectedNo, cmd, payload);
            FUZZ_CHECK(!s.writes.empty(), "nothing written");
            for (const std::string& w : s.writes) FUZZ_CHECK(w == frame, Printable(w));
            if (ok) {
                FUZZ_CHECK(link.LastError.empty(), link.LastError);
                FUZZ_CHECK(DeviceSentAnswer(s.Script().allBytes, devType, cmd, io), Printable(s.Script().allBytes));
            } else {
                FUZZ_CHECK(StartsWith(link.LastError, "Fail command FD: "), link.LastError);
                const std::string tail = cmd == 0x70 ? " [Cmd:70]" : " [Cmd:2C]";
                FUZZ_CHECK(EndsWith(link.LastError, tail), link.LastError);
            }
            s.CheckBounded(10000);
            break;
        }
        case 1: {
            link.LastError = "stale";
            const TFDResult r = link.GetFDStatus(devType);
            FUZZ_CHECK(r == fdrOk || r == fdrBusy || r == fdrDeviceError || r == fdrNoAnswer, std::to_string(r));
            if (r == fdrOk || r == fdrBusy) FUZZ_CHECK(link.LastError.empty(), link.LastError);
            FUZZ_CHECK(link.LastError != "stale", "the poll left an old text");
            s.CheckBounded(10000);
            break;
        }
        case 2: {
            const TFDResult r = link.WaitFDReady(devType, 4);
            FUZZ_CHECK(r == fdrOk || r == fdrBusy || r == fdrDeviceError || r == fdrNoAnswer, std::to_string(r));
            // Each poll is one command (a frame and at most one repeat).
            s.CheckBounded(20000);
            break;
        }
    }
    Trace("op " + std::to_string(op) + ", " + std::to_string(s.writes.size()) + " writes, " +
          std::to_string(s.ElapsedMs()) + " ms: " + Printable(link.LastError));
    link.ClosePort();
    return 0;
}
