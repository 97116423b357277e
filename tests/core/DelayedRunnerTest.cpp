// The delayed runner: when and where a request runs, a method that raises,
// and the end of the program with requests waiting or handed over.
#include "core/DelayedRunner.h"

#include "platform/Platform.h"

#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change to the system time cannot shift the timing checks; for
// example, 95 ms elapsed reads as 0.095.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Holds one entry per delayed call in both vectors, so index i of values and onMain describes the
// same call; the lock keeps each pair of pushes together and count() consistent with them.
struct Recorder {
    std::mutex lock;
    std::vector<int> values;
    std::vector<bool> onMain;

    void Run(int value)
    {
        std::lock_guard<std::mutex> guard(lock);
        values.push_back(value);
        onMain.push_back(platform::isMainThread());
    }
    // Records the call before throwing, so a test can tell that the method ran although it raised.
    void Raise(int value)
    {
        Run(value);
        throw std::runtime_error("delayed method failed");
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return values.size();
    }
    // Pumps the main thread until `n` calls were made or `seconds` passed.
    bool pumpUntil(std::size_t n, double seconds)
    {
        // Polls every 5 ms; the count is checked once more after the loop, so a call landing
        // during the last wait still counts as reached.
        const auto start = Clock::now();
        while (count() < n && secondsSince(start) < seconds)
            platform::delaySeconds(0.005);
        return count() >= n;
    }
};

class DelayedRunner : public ::testing::Test {
protected:
    // Every onMain check expects true, which only means something when the test itself runs on the
    // main thread.
    void SetUp() override { ASSERT_TRUE(platform::isMainThread()); }
    void TearDown() override
    {
        // Ending the runner and then processing what was posted leaves no request or handed-over
        // call to run inside the next test.
        shutdownDelayedRunner();
        platform::processPosted();
    }
    Recorder rec;
};

TEST_F(DelayedRunner, AnImmediateRequestRunsOnTheMainThreadAtItsNextProcessingNotInsideTheCall)
{
    // Zero, a negative delay and NaN are each expected to behave as an immediate request.
    const float delays[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    int value = 0;
    for (float delay : delays) {
        SCOPED_TRACE(delay);
        rec.values.clear();
        rec.onMain.clear();
        // The pre-increment gives each round its own value (1, 2, 3), so a call left over from an
        // earlier round would show up as a wrong value.
        runDelayed(++value, delay, MakeProc<&Recorder::Run>(&rec));
        EXPECT_EQ(rec.count(), 0u);
        // The worker waits for the main thread; without processing nothing runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(rec.count(), 0u);
        ASSERT_TRUE(rec.pumpUntil(1, 2.0));
        EXPECT_EQ(rec.values, std::vector<int> {value});
        EXPECT_EQ(rec.onMain, std::vector<bool> {true});
    }
}

TEST_F(DelayedRunner, TheShorterDelayRunsFirstAndNoSooner)
{
    const auto start = Clock::now();
    // The longer delay is requested first, so getting 100 before 200 shows that the runner orders
    // requests by delay, not by arrival; the 0.095 and 0.195 limits allow 5 ms of timer slack.
    runDelayed(200, 0.2f, MakeProc<&Recorder::Run>(&rec));
    runDelayed(100, 0.1f, MakeProc<&Recorder::Run>(&rec));
    ASSERT_TRUE(rec.pumpUntil(1, 2.0));
    EXPECT_GE(secondsSince(start), 0.095);
    ASSERT_TRUE(rec.pumpUntil(2, 2.0));
    EXPECT_GE(secondsSince(start), 0.195);
    EXPECT_EQ(rec.values, (std::vector<int> {100, 200}));
}

TEST_F(DelayedRunner, AMethodThatRaisesIsLoggedAndLaterRequestsStillRun)
{
    // The runner traces to the "TDebugMessageForm" viewer.
    testsupport::TraceCollector& trace = testsupport::sharedTraces("TDebugMessageForm");
    trace.clear();
    runDelayed(1, 0, MakeProc<&Recorder::Raise>(&rec));
    ASSERT_TRUE(rec.pumpUntil(1, 2.0));
    runDelayed(2, 0.02f, MakeProc<&Recorder::Run>(&rec));
    ASSERT_TRUE(rec.pumpUntil(2, 2.0));
    EXPECT_EQ(rec.values, (std::vector<int> {1, 2}));
    // Without an active trace viewer only the run order can be checked.
    if (!trace.active())
        return;
    // Gives the trace lines time to reach the collector before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(trace.countExact("EROR IN Delayed runner THREAD", 255), 1);
    EXPECT_TRUE(trace.saw("Delayed procedure run with 2"));
    // Value 1 raised, so no completion line may appear for it.
    EXPECT_FALSE(trace.saw("Delayed procedure run with 1"));
}

TEST_F(DelayedRunner, RequestsStillWaitingWhenTheProgramEndsNeverRun)
{
    // The shortest delay is long beside the end's own work, so that a busy
    // machine's scheduling cannot look like an end that waited for it.
    runDelayed(1, 1.0f, MakeProc<&Recorder::Run>(&rec));
    runDelayed(2, 1.0e6f, MakeProc<&Recorder::Run>(&rec));
    runDelayed(3, std::numeric_limits<float>::infinity(), MakeProc<&Recorder::Run>(&rec));
    const auto start = Clock::now();
    shutdownDelayedRunner();
    // The 0.9 s limit is below the shortest delay of 1 s, so an end that waited for request 1
    // fails here.
    EXPECT_LT(secondsSince(start), 0.9) << "the end waited for the delays";
    // 1.2 s is past the 1 s delay, so request 1 would have run by now had it survived the end.
    platform::delaySeconds(1.2);
    EXPECT_EQ(rec.count(), 0u);

    // A request after the end starts the runner afresh.
    runDelayed(4, 0, MakeProc<&Recorder::Run>(&rec));
    ASSERT_TRUE(rec.pumpUntil(1, 2.0));
    EXPECT_EQ(rec.values, std::vector<int> {4});
}

TEST(ThreadedDelayedRunner, EndingWhileAWorkerWaitsForTheMainThreadNeitherHangsNorRunsIt)
{
    ASSERT_TRUE(platform::isMainThread());
    Recorder rec;
    runDelayed(1, 0, MakeProc<&Recorder::Run>(&rec));
    runDelayed(2, 0, MakeProc<&Recorder::Run>(&rec));
    // No processing: both workers have handed their call over and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    shutdownDelayedRunner();
    EXPECT_LT(secondsSince(start), 5.0) << "the end hung on a worker";
    // Anything still posted is processed after the end, so a handed-over call that survived the
    // end would show up in the count.
    platform::processPosted();
    platform::delaySeconds(0.05);
    EXPECT_EQ(rec.count(), 0u) << "a call handed over before the end ran after it";
}

TEST(ThreadedDelayedRunner, RequestsFromSeveralThreadsEachRunOnceOnTheMainThread)
{
    ASSERT_TRUE(platform::isMainThread());
    Recorder rec;
    // Values t * 25 + i cover 0 to 99, one each, so a per-value count shows duplicates and losses.
    constexpr int threads = 4, perThread = 25;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([t, &rec] {
            for (int i = 0; i < perThread; ++i)
                runDelayed(t * perThread + i, 0.01f * static_cast<float>(i % 5), MakeProc<&Recorder::Run>(&rec));
        });
    // Pumping while the callers are still adding requests; the second pump after the joins is the
    // one that must reach all 100.
    EXPECT_TRUE(rec.pumpUntil(threads * perThread, 10.0));
    for (std::thread& c : callers)
        c.join();
    ASSERT_TRUE(rec.pumpUntil(threads * perThread, 10.0));

    std::vector<int> seen(threads * perThread, 0);
    // at() throws on a value outside 0 to 99 rather than writing past the vector.
    for (int v : rec.values)
        ++seen.at(static_cast<std::size_t>(v));
    EXPECT_EQ(seen, std::vector<int>(threads * perThread, 1));
    EXPECT_EQ(rec.onMain, std::vector<bool>(threads * perThread, true));
    shutdownDelayedRunner();
}

TEST(ThreadedDelayedRunner, EndingWhileRequestsArriveAndFinishRunsEachAtMostOnce)
{
    ASSERT_TRUE(platform::isMainThread());
    Recorder rec;
    constexpr int threads = 4, perThread = 30;
    std::atomic<bool> go {false};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([t, &rec, &go] {
            // All callers spin until go is set, so their requests start together and race the end.
            while (!go.load()) {
            }
            for (int i = 0; i < perThread; ++i) {
                runDelayed(t * perThread + i, 0.002f * static_cast<float>(i % 7), MakeProc<&Recorder::Run>(&rec));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    go = true;
    const auto start = Clock::now();
    // About 10 ms of processing lets some requests run before the end while others are still
    // waiting.
    while (secondsSince(start) < 0.01)
        platform::delaySeconds(0.001);
    shutdownDelayedRunner();
    for (std::thread& c : callers)
        c.join();
    // Requests made after the end start a fresh runner; end that one too.
    platform::delaySeconds(0.1);
    shutdownDelayedRunner();
    platform::processPosted();

    std::vector<int> seen(threads * perThread, 0);
    for (int v : rec.values)
        ++seen.at(static_cast<std::size_t>(v));
    // Only an upper bound holds: requests waiting at the end may never run.
    for (int n : seen)
        EXPECT_LE(n, 1);
}

}  // namespace
