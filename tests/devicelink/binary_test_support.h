#pragma once
// A link on a scripted in-memory port with a fake clock, answering each
// written frame from a script. Answer frames are assembled here by hand from
// the frame layout, not with the link's own encoder.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "support/FakeClock.h"
#include "support/ScriptedPort.h"
#include "support/TestValues.h"

namespace bintest {

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b & 0xFF));
    return s;
}

using ::Hex;

// AA 55 LogN [FrmN] Cmd Len Data CSum; frmN < 0: no frame-number byte.
inline std::string AnswerFrame(int cmd, const std::string& data, int frmN = -1, int logN = 0) {
    std::string body;
    body.push_back(static_cast<char>(logN));
    if (frmN >= 0) body.push_back(static_cast<char>(frmN));
    body.push_back(static_cast<char>(cmd));
    body.push_back(static_cast<char>(data.size()));
    body += data;
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return Bytes({0xAA, 0x55}) + body + static_cast<char>((256 - sum % 256) % 256);
}

struct Reply {
    std::string bytes;        // empty: no answer to this write
    std::int64_t delayMs = 0; // before the first byte
    std::int64_t perByteMs = 0;
};

using Responder = std::function<Reply(const std::string& request)>;

// A frame answering the request, echoing its frame number when the request
// carries one (device types 2 and 3: the request is 1 byte longer than the
// type-1 layout for its length byte).
inline Responder Echo(int cmd, std::string data = {}, std::int64_t delayMs = 0, std::int64_t perByteMs = 0) {
    return [=](const std::string& req) {
        int frmN = -1;
        if (req.size() >= 6) {
            const std::size_t lenType1 = static_cast<unsigned char>(req[4]);
            if (req.size() != lenType1 + 6) frmN = static_cast<unsigned char>(req[3]);
        }
        return Reply{AnswerFrame(cmd, data, frmN), delayMs, perByteMs};
    };
}

inline Responder Raw(std::string bytes, std::int64_t delayMs = 0, std::int64_t perByteMs = 0) {
    return [=](const std::string&) { return Reply{bytes, delayMs, perByteMs}; };
}

inline Responder Silent() {
    return [](const std::string&) { return Reply{}; };
}

// The modem status answer CR LF status CR LF.
inline Responder ModemStatus(const std::string& status) {
    return Raw("\r\n" + status + "\r\n");
}

// A whole modem answer with a data part.
inline Responder ModemData(const std::string& data) {
    return Raw("\r\nOK\r\n\r\n" + std::to_string(data.size()) + "\r\n" + data);
}

class LinkFixture : public ::testing::Test {
protected:
    struct Write {
        std::int64_t at;
        std::string bytes;
    };

    void SetUp() override {
        auto p = std::make_unique<ScriptedPort>(clock);
        port = p.get();
        link = std::make_unique<TFDComm>("/dev/scripted", 3, std::move(p), &clock);
        ASSERT_TRUE(link->OpenPort("/dev/scripted", 3));
        port->OnWrite = [this](const std::string& w) {
            writes.push_back({clock.NowMs(), w});
            Responder r = script.empty() ? (fallback ? fallback : Silent()) : script.front();
            if (!script.empty()) script.pop_front();
            const Reply reply = r(w);
            if (!reply.bytes.empty()) port->Feed(reply.bytes, reply.delayMs, reply.perByteMs);
        };
    }

    void Then(Responder r) { script.push_back(std::move(r)); }

    FakeClock clock;
    ScriptedPort* port = nullptr;
    std::unique_ptr<TFDComm> link;
    std::deque<Responder> script;
    Responder fallback;  // when the script is used up (default: silence)
    std::vector<Write> writes;
};

}  // namespace bintest
