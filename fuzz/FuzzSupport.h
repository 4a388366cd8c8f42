#pragma once
// Shared by the fuzz targets.
//
// The targets that drive the device link play the fuzz input as what the
// device sends, into an in-memory port whose reads advance a fake clock:
// every timeout of the protocols passes instantly and a run stays bounded.
//
// Wire script: the answer bytes, with escapes introduced by 0xFF:
//   FF FF      a literal FF
//   FF 'N'     end of this answer; what follows is queued at the next write
//   FF 'D' d   the next byte arrives d * 25 ms (fake time) after the one before
//   FF x       (any other x) a literal FF followed by x, so every input is valid
// Answer k is queued right after the link's k-th write (the request it
// answers), after that write's purge. Bytes of an earlier answer that were
// not read stay waiting, as in a real port, until the next purge.
//
// A property that does not hold aborts, which the fuzzer reports as a crash
// with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FakeClock.h"
#include "ScriptedPort.h"
#include "devicelink/FDCommUnit.h"

#define FUZZ_CHECK(cond, detail)                                                                  \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "\nProperty violated: %s\n  at %s:%d\n  %s\n", #cond, __FILE__, \
                         __LINE__, std::string(detail).c_str());                                  \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace fuzzsupport {

struct TimedByte {
    std::int64_t delayMs;  // after the byte before it (or after the write)
    std::uint8_t byte;
};
using Answer = std::vector<TimedByte>;

struct WireScript {
    std::vector<Answer> answers;
    std::int64_t totalDelayMs = 0;  // the sum of every delay in the script
    std::size_t totalBytes = 0;     // the bytes of every answer
    std::string allBytes;           // every answer byte, in order, answers joined

    static WireScript Parse(const std::uint8_t* data, std::size_t size) {
        WireScript s;
        s.answers.emplace_back();
        std::int64_t pendingDelay = 0;
        auto put = [&](std::uint8_t b) {
            s.answers.back().push_back({pendingDelay, b});
            s.totalDelayMs += pendingDelay;
            pendingDelay = 0;
            ++s.totalBytes;
            s.allBytes.push_back(static_cast<char>(b));
        };
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t b = data[i];
            if (b != 0xFF || i + 1 >= size) {
                put(b);
                continue;
            }
            const std::uint8_t c = data[++i];
            if (c == 0xFF) {
                put(0xFF);
            } else if (c == 'N') {
                s.answers.emplace_back();
                pendingDelay = 0;
            } else if (c == 'D' && i + 1 < size) {
                pendingDelay += static_cast<std::int64_t>(data[++i]) * 25;
            } else {
                put(0xFF);
                put(c);
            }
        }
        return s;
    }
};

// A link over a scripted port with a fake clock; the answers of the script
// are queued one per write.
class ScriptedLink {
public:
    explicit ScriptedLink(WireScript script, std::uint8_t speedIndex = 3)
        : script_(std::move(script)) {
        auto port = std::make_unique<ScriptedPort>(clock);
        port_ = port.get();
        port_->OnWrite = [this](const std::string& written) {
            writes.push_back(written);
            if (next_ < script_.answers.size()) {
                const Answer& a = script_.answers[next_++];
                for (const TimedByte& tb : a) {
                    port_->Feed(std::string(1, static_cast<char>(tb.byte)), tb.delayMs);
                }
            }
        };
        link = std::make_unique<TFDComm>("/dev/fuzz-port", speedIndex, std::move(port), &clock);
        start = clock.NowMs();
    }

    bool Open() { return link->OpenPort("/dev/fuzz-port", 3); }
    ScriptedPort& Port() { return *port_; }
    const WireScript& Script() const { return script_; }
    std::int64_t ElapsedMs() { return clock.NowMs() - start; }

    // Every wait of the protocols is bounded by a few seconds per byte the
    // device sends, plus the fixed limits of the waits for readiness: a
    // run that takes longer in fake time would hang a real program.
    void CheckBounded(std::int64_t fixedMs) {
        const std::int64_t bound =
            fixedMs + static_cast<std::int64_t>(script_.totalBytes + writes.size() + 1) * 7500 +
            script_.totalDelayMs;
        FUZZ_CHECK(ElapsedMs() <= bound,
                   "elapsed " + std::to_string(ElapsedMs()) + " ms, bound " + std::to_string(bound) + " ms");
    }

    FakeClock clock;
    std::unique_ptr<TFDComm> link;
    std::vector<std::string> writes;
    std::int64_t start = 0;

private:
    WireScript script_;
    ScriptedPort* port_ = nullptr;
    std::size_t next_ = 0;
};

// With FUZZ_VERBOSE set, a replayed input tells what happened (to check a
// seed or read a reproducer); silent while fuzzing.
inline void Trace(const std::string& what) {
    static const bool on = std::getenv("FUZZ_VERBOSE") != nullptr;
    if (on) std::fprintf(stderr, "%s\n", what.c_str());
}

inline bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

inline bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The lines of a text by the journal's rule: CR, LF and CR LF each end one
// line (so LF CR ends two); an unfinished last piece is a line of its own
// unless withTail is false (a stream that failed: the piece is the cut-off
// start of a line).
inline std::vector<std::string> ReferenceLines(std::string_view s, bool withTail = true) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            cur.push_back(c);
        }
    }
    if (withTail && !cur.empty()) out.push_back(cur);
    return out;
}

inline std::string Printable(std::string_view s, std::size_t max = 300) {
    std::string out;
    for (unsigned char c : s.substr(0, std::min(max, s.size()))) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    if (s.size() > max) out += "...";
    return out;
}

}  // namespace fuzzsupport
