#pragma once
#include <cstdint>

namespace platform {

// Elapsed time and sleeping go through this interface so that timeout rules
// can be tested quickly against a scripted port with a fake clock.
class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds on a monotonic clock (steady_clock); only differences matter.
    virtual std::int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
};

// The real clock: std::chrono::steady_clock and std::this_thread::sleep_for.
IClock& SystemClock();

// Wall-clock "now" for the parts that need a calendar time (setting the
// device clock). Broken down in local time.
struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int dayOfWeek = 1;  // 1 = Sunday .. 7 = Saturday
};
LocalDateTime LocalNow();

}  // namespace platform
