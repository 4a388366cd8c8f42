#pragma once
#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

// A clock that only moves when somebody sleeps or advances it: timeout rules
// run instantly and deterministically.
class FakeClock : public platform::IClock {
public:
    std::int64_t NowMs() override { return now_.load(); }
    void SleepMs(int ms) override {
        if (ms > 0) now_ += ms;
        sleeps_ += ms > 0 ? ms : 0;
    }
    void Advance(std::int64_t ms) { now_ += ms; }
    void Set(std::int64_t ms) { now_ = ms; }
    std::int64_t TotalSleptMs() const { return sleeps_.load(); }

private:
    std::atomic<std::int64_t> now_{1'000'000};
    std::atomic<std::int64_t> sleeps_{0};
};
