// A view's refresh at a bounded rate however fast the news comes, with the
// last news always shown: a refresh may be done when the one before is at
// least the interval ago; news that comes sooner waits for one trailing
// refresh at the end of the interval (the owner's timer, or a tick it has
// anyway), which shows what is newest by then.
//
//     TRefreshPace pace(50);                   // at most 20 refreshes a second
//     int waitMs = 0;
//     if (pace.take(waitMs))
//         show();
//     else
//         startTimer(waitMs);                  // then show() what is newest
//
// Threads: take() and done() may be called from any thread (the time of
// the last refresh is atomic). The clock is read on that thread: a clock a
// test puts in is set before the pace is used.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

class TRefreshPace {
public:
    // Milliseconds of a steady clock.
    using TClock = std::function<std::int64_t()>;

    explicit TRefreshPace(int intervalMs) : clock(SteadyMilliseconds), interval_(intervalMs) {}

    // A refresh may be done now: True, and it counts as done now; False
    // with the milliseconds until one may (at least 1).
    bool take(int& waitMs)
    {
        const std::int64_t now = clock();
        std::int64_t last = last_.load();
        for (;;) {
            // A clock that went back (a test's) lets the refresh through.
            if (last != Never && now >= last && now - last < interval_) {
                waitMs = static_cast<int>(interval_ - (now - last));
                return false;
            }
            if (last_.compare_exchange_weak(last, now))
                return true;
        }
    }
    bool take()
    {
        int waitMs = 0;
        return take(waitMs);
    }
    // A refresh was done now, whatever the pace (the operator's own action).
    void done() { last_ = clock(); }
    int intervalMs() const { return interval_; }

    TClock clock;

private:
    static std::int64_t SteadyMilliseconds()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::min();

    const int interval_;
    std::atomic<std::int64_t> last_{Never};
};
