/*
 * Replays scripted input against a FakeClock: Feed timestamps each byte, Read takes them in order
 * and moves the clock to each arrival, stopping at the total deadline or an inter-byte gap, and
 * Purge drops only bytes already due. Write records the accepted bytes and passes them to OnWrite,
 * which can Feed a reply.
 */
#include "ScriptedPort.h"

#include <algorithm>

void ScriptedPort::Feed(const std::string& bytes, std::int64_t delayMs, std::int64_t perByteMs) {
    // Starting from the last queued time keeps timestamps nondecreasing, so Read and Purge only
    // need to look at the front; e.g. last byte at 1'000'050, now 1'000'000, Feed("AB", 10, 5)
    // queues them at 1'000'060 and 1'000'065.
    std::int64_t t = queue_.empty() ? clock_.NowMs() : std::max(queue_.back().at, clock_.NowMs());
    t += delayMs;
    bool first = true;
    for (unsigned char c : bytes) {
        if (!first) t += perByteMs;
        first = false;
        queue_.push_back({t, c});
    }
}

void ScriptedPort::Open() {
    if (!OpenFailure.empty()) throw platform::SerialError(OpenFailure);
    open_ = true;
    ++openCount_;
}

void ScriptedPort::Purge() {
    ++purgeCount_;
    // Only what has already arrived is discarded; bytes still "on the way"
    // (scheduled in the future) arrive after the purge.
    const std::int64_t now = clock_.NowMs();
    while (!queue_.empty() && queue_.front().at <= now) queue_.pop_front();
}

int ScriptedPort::Write(const std::uint8_t* data, int n) {
    if (!open_) throw platform::SerialError("port not open");
    int count = ShortWrite >= 0 ? std::min(n, ShortWrite) : n;
    std::string w(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    written_ += w;
    if (OnWrite) OnWrite(w);
    return count;
}

int ScriptedPort::Read(std::uint8_t* buf, int n) {
    if (!open_) throw platform::SerialError("port not open");
    if (!ReadFailure.empty()) throw platform::SerialError(ReadFailure);
    if (n <= 0) return 0;
    const std::int64_t start = clock_.NowMs();
    // With multiplier 2, n 4 and constant 100, the read may last until start + 108.
    const std::int64_t total =
        static_cast<std::int64_t>(timeouts_.readTotalMultiplierMs) * n + timeouts_.readTotalConstantMs;
    const std::int64_t deadline = start + total;
    int got = 0;
    while (got < n) {
        if (queue_.empty() || queue_.front().at > deadline) {
            // Nothing more within the total limit, or the gap after the last
            // byte exceeds the interval limit: the read ends there.
            std::int64_t end = deadline;
            // After a byte has arrived, the read waits at most one interval past the current time,
            // and never beyond the deadline.
            if (got > 0) end = std::min(deadline, clock_.NowMs() + timeouts_.readIntervalMs);
            if (clock_.NowMs() < end) clock_.Set(end);
            break;
        }
        const std::int64_t at = queue_.front().at;
        if (got > 0 && at - clock_.NowMs() > timeouts_.readIntervalMs) {
            clock_.Set(clock_.NowMs() + timeouts_.readIntervalMs);
            break;
        }
        if (at > clock_.NowMs()) clock_.Set(at);
        buf[got++] = queue_.front().byte;
        queue_.pop_front();
    }
    return got;
}
