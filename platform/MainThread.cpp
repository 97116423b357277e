// The main thread: "run this there" and the message-pumping wait, with the
// plain fallback that serves tests and code without Qt.
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Longer waits are cut to this; it keeps the clock arithmetic far from
// overflow (about three years).
constexpr double kLongestWaitSeconds = 1e8;

using Clock = std::chrono::steady_clock;

Clock::duration waitOf(double seconds)
{
    // The wait is counted in whole milliseconds, as the tick count was.
    const double ms = std::round(std::min(seconds, kLongestWaitSeconds) * 1000.0);
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

void runGuarded(std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Work run on the main thread failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Work run on the main thread failed.\n");
    }
}

class FallbackMainThread final : public MainThread {
public:
    FallbackMainThread() : mainId_(std::this_thread::get_id()) {}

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

    bool isMainThread() const override { return std::this_thread::get_id() == mainId_.load(); }

    void pumpFor(double seconds) override
    {
        if (!isMainThread()) {
            // Posted work belongs to the main thread; here the wait is a sleep.
            if (std::isfinite(seconds) && seconds > 0)
                std::this_thread::sleep_for(waitOf(seconds));
            return;
        }
        if (!std::isfinite(seconds) || seconds <= 0) {
            runPending();
            return;
        }
        const auto deadline = Clock::now() + waitOf(seconds);
        runPending();
        while (Clock::now() < deadline) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                if (!arrived_.wait_until(guard, deadline, [this] { return !queue_.empty(); }))
                    return;
            }
            runPending();
        }
    }

    // Runs what was queued when it was called; what that work posts waits
    // for the next round, so a task that re-posts itself cannot starve the
    // wait's clock. The work is taken one at a time, so that a work that
    // pumps runs the rest of its round there, before anything newer.
    int runPending()
    {
        if (!isMainThread())
            return 0;
        std::size_t left = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            left = queue_.size();
        }
        int ran = 0;
        for (; left > 0; --left) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (queue_.empty())
                    break;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            runGuarded(work);
            ++ran;
        }
        return ran;
    }

    void adopt() { mainId_.store(std::this_thread::get_id()); }

private:
    std::atomic<std::thread::id> mainId_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
};

// Never destroyed: threads may still post while the program exits.
FallbackMainThread& fallback()
{
    static auto* instance = new FallbackMainThread;
    return *instance;
}

std::atomic<MainThread*> installed {nullptr};

// Touch the layer during static initialisation, so that in a program the
// first thread is the main one even when another thread posts first.
[[maybe_unused]] const bool touchedAtStart = (fallback(), true);

}  // namespace

void setMainThread(MainThread* impl)
{
    fallback();
    installed.store(impl);
}

MainThread& mainThread()
{
    MainThread& plain = fallback();
    MainThread* impl = installed.load();
    return impl ? *impl : plain;
}

void adoptMainThread()
{
    fallback().adopt();
}

void runOnMainThread(std::function<void()> work)
{
    mainThread().post(std::move(work));
}

bool isMainThread()
{
    return mainThread().isMainThread();
}

namespace {

// The waits of delaySeconds under way on this thread (only the main
// thread's are asked for).
thread_local int pumpsUnderWay = 0;

}  // namespace

void delaySeconds(double seconds)
{
    const bool wait = std::isfinite(seconds) && seconds > 0;
    MainThread& service = mainThread();
    if (service.isMainThread()) {
        ++pumpsUnderWay;
        struct Leave {
            ~Leave() { --pumpsUnderWay; }
        } leave;
        service.pumpFor(wait ? seconds : 0.0);
        return;
    }
    if (wait)
        std::this_thread::sleep_for(waitOf(seconds));
}

int pumpDepth()
{
    MainThread& service = mainThread();
    if (!service.isMainThread())
        return -1;
    return pumpsUnderWay + service.eventLoopLevel();
}

namespace {

// The pump levels of the operator's inputs under way on the main thread,
// innermost last.
std::vector<int>& operatorInputs()
{
    static std::vector<int> levels;
    return levels;
}

}  // namespace

OperatorInput::OperatorInput() : marked_(isMainThread())
{
    if (marked_)
        operatorInputs().push_back(pumpDepth());
}

OperatorInput::~OperatorInput()
{
    if (marked_ && !operatorInputs().empty())
        operatorInputs().pop_back();
}

bool operatorInputHere()
{
    if (!isMainThread() || operatorInputs().empty())
        return false;
    return operatorInputs().back() == pumpDepth();
}

int processPosted()
{
    // The fallback's event loop: what it runs is as deep as a pump's work.
    ++pumpsUnderWay;
    struct Leave {
        ~Leave() { --pumpsUnderWay; }
    } leave;
    return fallback().runPending();
}

}  // namespace platform
