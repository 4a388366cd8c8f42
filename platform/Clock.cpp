/*
 * Gives the process one steady-clock IClock, shared by every caller of SystemClock, and a local
 * calendar time read through the C library.
 */
#include "platform/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

namespace {
class SteadyClock : public IClock {
public:
    std::int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepMs(int ms) override {
        // A zero or negative wait returns at once without sleeping.
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};
}  // namespace

IClock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

LocalDateTime LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalDateTime r;
    r.year = tm.tm_year + 1900;
    r.month = tm.tm_mon + 1;
    r.day = tm.tm_mday;
    r.hour = tm.tm_hour;
    r.minute = tm.tm_min;
    r.second = tm.tm_sec;
    // tm_wday counts 0 = Sunday, so adding one gives the 1..7 form LocalDateTime uses.
    r.dayOfWeek = tm.tm_wday + 1;
    return r;
}

}  // namespace platform
