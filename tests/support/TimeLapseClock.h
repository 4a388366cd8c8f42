#pragma once
// A clock that runs faster than the wall clock: the link's long waits (the
// 10 s fiscal status wait) pass in a fraction of the time, while every byte
// still goes through the real serial layer. Device answers, which come in a
// few milliseconds, stay well inside the scaled time limits.

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/Clock.h"

class TimeLapseClock : public platform::IClock {
public:
    explicit TimeLapseClock(int factor) : factor_(factor), t0_(std::chrono::steady_clock::now()) {}
    std::int64_t NowMs() override {
        const auto real =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_).count();
        return 1'000'000 + real * factor_;
    }
    void SleepMs(int ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / factor_));
    }

private:
    int factor_;
    std::chrono::steady_clock::time_point t0_;
};
