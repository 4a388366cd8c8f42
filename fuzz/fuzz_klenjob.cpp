// The whole KLEN job in its worker thread, against whatever the device
// streams: the connection, type, status and line length are answered
// properly, and the fuzz input is the device's answer to the KLEN request.
//
// Input: the wire script (FuzzSupport.h) of the answer to "SKLEN ".
//
// Properties: the job ends (its writer is gone) with exactly one of its two
// events; a failure has a message; and the lines it hands out, during the
// read and at its end, are exactly the lines of everything the device sent
// of the tape before the stream ended or failed (the same stream read
// directly with the link's own calls), none lost, doubled or made up; after
// a failure without the cut-off start of a line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "devicedata/FDDJournal.h"
#include "devicedata/FDDataWriterRS.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

namespace {

const std::string kParams = "2024-01-01T00:00:00 2024-12-31T23:59:59 ";

std::string Status(const std::string& s) { return "\r\n" + s + "\r\n"; }
std::string Data(const std::string& d) { return Status("OK") + "\r\n" + std::to_string(d.size()) + "\r\n" + d; }

// What the link itself reads of the stream: every block's data, the part
// of a failed block that arrived included; failed tells whether a block
// read failed.
std::string StreamData(const std::uint8_t* data, std::size_t size, bool& failed) {
    ScriptedLink s(WireScript::Parse(data, size));
    FUZZ_CHECK(s.Open(), s.link->LastError);
    std::string all;
    int count = 0;
    failed = false;
    if (!s.link->StartKlenRead(kParams, count)) return all;
    bool ok = true;
    while (ok && count > 0) {
        std::string piece;
        ok = s.link->GetKlenBlock(count, piece);
        all += piece;
    }
    failed = !ok;
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A text register that connects at once: the ping, the type, the
    // status ping, the line size and the model; then the stream.
    std::string script;
    for (const std::string& a : {Status("OK"), Data("ETR"), Status("OK"), Data("42"), Data("ETR 100")}) {
        script += a;
        script += "\xFFN";
    }
    script.append(reinterpret_cast<const char*>(data), size);
    const WireScript wire = WireScript::Parse(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());

    auto clock = std::make_unique<FakeClock>();
    auto port = std::make_unique<ScriptedPort>(*clock);
    ScriptedPort* p = port.get();
    std::size_t next = 0;
    p->OnWrite = [&](const std::string&) {
        if (next >= wire.answers.size()) return;
        for (const TimedByte& tb : wire.answers[next]) p->Feed(std::string(1, static_cast<char>(tb.byte)), tb.delayMs);
        ++next;
    };
    auto link = std::make_unique<TFDComm>("/dev/fuzz-port", 0, std::move(port), clock.get());

    std::mutex mu;
    std::vector<std::string> lines;
    int done = 0;
    std::vector<std::string> errors;
    auto* w = new TFDDataWriterRS(std::move(link), TFDDataWriter::wmRead, "");
    w->OnProgress = [&](TFDDataWriter* s) {
        std::lock_guard<std::mutex> lock(mu);
        if (auto* j = s->FindData<TFDD_Journal>()) {
            std::vector<std::string> b = j->TakeLines();
            lines.insert(lines.end(), b.begin(), b.end());
        }
    };
    w->OnDone = [&](TFDDataWriter* s) {
        std::lock_guard<std::mutex> lock(mu);
        ++done;
        if (auto* j = s->FindData<TFDD_Journal>()) {
            std::vector<std::string> b = j->TakeLines();
            lines.insert(lines.end(), b.begin(), b.end());
        }
    };
    w->OnError = [&](TFDDataWriter* s) {
        std::lock_guard<std::mutex> lock(mu);
        errors.push_back(s->ErrorText);
    };
    w->AddData(std::make_unique<TFDD_Journal>(TFDD_Journal::jkKlen, kParams));
    w->Start();
    FUZZ_CHECK(TFDDataWriter::WaitForAllWriters(std::chrono::seconds(20)), "the job did not end");

    std::lock_guard<std::mutex> lock(mu);
    FUZZ_CHECK(done + errors.size() == 1, std::to_string(done) + " completions, " + std::to_string(errors.size()) +
                                              " errors");
    if (!errors.empty()) FUZZ_CHECK(StartsWith(errors[0], "Грешка при четене \"КЛЕН\"\r\n"), errors[0]);

    bool failed = false;
    const std::string stream = StreamData(data, size, failed);
    const std::vector<std::string> expected = ReferenceLines(stream, !failed);
    FUZZ_CHECK(lines == expected, std::to_string(lines.size()) + " lines handed out, expected " +
                                      std::to_string(expected.size()) + (errors.empty() ? "" : ": " + errors[0]));
    Trace(std::to_string(lines.size()) + " lines, " + (errors.empty() ? "done" : errors[0]));
    return 0;
}
