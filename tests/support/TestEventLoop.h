// A small event loop without Qt for tests of window logic: the main-thread
// service (posted work and the message-pumping wait) plus timers, so that
// code which waits with DelaySeconds sees its timers tick and its posted
// work run inside the wait, as in the program.
//
//     testsupport::TestEventLoop loop;             // this thread is the main one
//     testsupport::PlatformServices services(&loop);
//     const int timer = loop.startTimer(750, [&] { sequence.Tick(); });
//     loop.on([&] { return meter->retrieves > 0; }, [&] { meter->unplug(); });
//     ASSERT_TRUE(loop.runUntil([&] { return done(); }, 10));
//
// A timer fires every `intervalMs` while the loop runs (runUntil, runFor,
// or any pumping wait of the code under test, nested ones included: a timer
// may fire again inside its own handler's wait, as a Qt timer does). Work
// and handlers that throw are reported on standard error; the rest still
// runs.
//
// Threads. post() is safe from any thread; everything else belongs to the
// thread that made the loop (its main thread). Off that thread pumpFor is a
// plain sleep.
#pragma once

#include "platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class TestEventLoop final : public platform::MainThread {
public:
    using Clock = std::chrono::steady_clock;

    TestEventLoop() : mainId_(std::this_thread::get_id()) {}

    void post(std::function<void()> work) override
    {
        if (!work)
            return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(std::move(work));
        }
        arrived_.notify_one();
    }

    bool isMainThread() const override { return std::this_thread::get_id() == mainId_; }

    void pumpFor(double seconds) override
    {
        if (!isMainThread()) {
            if (std::isfinite(seconds) && seconds > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 1e6)));
            return;
        }
        if (!std::isfinite(seconds) || seconds <= 0) {
            runOnce();
            return;
        }
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(std::min(seconds, 1e6)));
        pumpUntil(deadline, [] { return false; });
    }

    // --- Timers ------------------------------------------------------------

    // Starts a new timer; its id.
    int startTimer(int intervalMs, std::function<void()> handler)
    {
        const int id = nextTimerId_++;
        auto timer = std::make_shared<Timer>();
        timer->interval = std::chrono::milliseconds(std::max(intervalMs, 1));
        timer->next = Clock::now() + timer->interval;
        timer->handler = std::move(handler);
        timers_[id] = timer;
        return id;
    }
    // Restarts a stopped or running timer with its interval from now (a
    // new one when given).
    void restartTimer(int id, int intervalMs = 0)
    {
        if (auto it = timers_.find(id); it != timers_.end()) {
            if (intervalMs > 0)
                it->second->interval = std::chrono::milliseconds(intervalMs);
            it->second->active = true;
            it->second->next = Clock::now() + it->second->interval;
        }
    }
    void stopTimer(int id)
    {
        if (auto it = timers_.find(id); it != timers_.end())
            it->second->active = false;
    }
    bool timerActive(int id) const
    {
        auto it = timers_.find(id);
        return it != timers_.end() && it->second->active;
    }

    // Runs `action` once, on the main thread, as soon as `when` holds;
    // checked every millisecond or so, also inside the waits of the code
    // under test.
    void on(std::function<bool()> when, std::function<void()> action)
    {
        auto done = std::make_shared<bool>(false);
        std::shared_ptr<int> id = std::make_shared<int>(0);
        *id = startTimer(1, [this, when, action, done, id] {
            if (*done || !when())
                return;
            *done = true;
            stopTimer(*id);
            action();
        });
    }

    // --- Running -------------------------------------------------------------

    // Runs events until `done` holds; False after `seconds`.
    template <class Pred>
    bool runUntil(Pred done, double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
        return pumpUntil(deadline, done);
    }
    void runFor(double seconds)
    {
        runUntil([] { return false; }, seconds);
    }
    // Runs what is posted now and the timers that are due; once.
    void runOnce()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> guard(lock_);
            work.swap(queue_);
        }
        for (auto& w : work)
            guarded(w);
        fireDueTimers();
    }

private:
    struct Timer {
        Clock::duration interval{};
        Clock::time_point next{};
        std::function<void()> handler;
        bool active = true;
    };

    template <class Pred>
    bool pumpUntil(Clock::time_point deadline, Pred done)
    {
        for (;;) {
            runOnce();
            if (done())
                return true;
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            const auto wake = std::min(deadline, now + std::chrono::milliseconds(1));
            std::unique_lock<std::mutex> guard(lock_);
            arrived_.wait_until(guard, wake, [this] { return !queue_.empty(); });
        }
    }

    void fireDueTimers()
    {
        std::vector<int> ids;
        for (const auto& [id, timer] : timers_)
            ids.push_back(id);
        for (int id : ids) {
            auto it = timers_.find(id);
            if (it == timers_.end())
                continue;
            std::shared_ptr<Timer> timer = it->second;  // kept while its handler runs
            const auto now = Clock::now();
            if (!timer->active || now < timer->next)
                continue;
            timer->next = now + timer->interval;
            std::function<void()> handler = timer->handler;
            guarded(handler);
        }
    }

    static void guarded(std::function<void()>& work)
    {
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Work run on the test event loop failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Work run on the test event loop failed.\n");
        }
    }

    const std::thread::id mainId_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
    std::map<int, std::shared_ptr<Timer>> timers_;
    int nextTimerId_ = 1;
};

}  // namespace testsupport
