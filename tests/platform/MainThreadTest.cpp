#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every test starts with an empty queue, whatever the one before left.
class MainThreadFallback : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setMainThread(nullptr);
        platform::processPosted();
    }
};

TEST_F(MainThreadFallback, PostedWorkRunsInOrderOnlyWhenProcessed)
{
    std::vector<int> ran;
    platform::runOnMainThread([&] { ran.push_back(1); });
    platform::runOnMainThread([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty()) << "posting must not run the work inside the call";
    EXPECT_EQ(platform::processPosted(), 2);
    EXPECT_EQ(ran, (std::vector<int> {1, 2}));
    EXPECT_EQ(platform::processPosted(), 0);
}

TEST_F(MainThreadFallback, WorkPostedByWorkWaitsForTheNextRound)
{
    // A task that re-posts itself must not keep one round going for ever.
    int ran = 0;
    std::function<void()> again = [&] {
        if (++ran < 3)
            platform::runOnMainThread(again);
    };
    platform::runOnMainThread(again);
    EXPECT_EQ(platform::processPosted(), 1);
    EXPECT_EQ(platform::processPosted(), 1);
    EXPECT_EQ(platform::processPosted(), 1);
    EXPECT_EQ(platform::processPosted(), 0);
    EXPECT_EQ(ran, 3);
}

// A work that waits (and so pumps) runs the rest of its round inside the
// wait, and only then what was posted meanwhile: the order of posting holds.
TEST_F(MainThreadFallback, AWorkThatPumpsRunsTheRestOfItsRoundFirst)
{
    std::vector<std::string> ran;
    platform::runOnMainThread([&] {
        ran.push_back("waits");
        platform::runOnMainThread([&] { ran.push_back("posted while waiting"); });
        platform::delaySeconds(0);
        ran.push_back("waited");
    });
    platform::runOnMainThread([&] { ran.push_back("second of the round"); });
    platform::processPosted();
    platform::processPosted();
    EXPECT_EQ(ran, (std::vector<std::string>{"waits", "second of the round", "posted while waiting", "waited"}));
}

TEST_F(MainThreadFallback, ThrowingWorkDoesNotLoseTheRest)
{
    int ran = 0;
    platform::runOnMainThread([] { throw std::runtime_error("boom"); });
    platform::runOnMainThread([&] { ++ran; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::processPosted(), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, 1);
    EXPECT_NE(err.find("boom"), std::string::npos);
}

TEST_F(MainThreadFallback, DelayOfNothingRunsOneRoundAndReturns)
{
    // The original arithmetic turned a negative wait into days.
    const double waits[] = {0.0, -1.0, -1e9, std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 0.0004};
    for (double w : waits) {
        int ran = 0;
        platform::runOnMainThread([&] { ++ran; });
        const auto start = Clock::now();
        platform::delaySeconds(w);
        // A wrong conversion waits days or a default; half a second leaves a
        // busy machine its scheduling.
        EXPECT_LT(secondsSince(start), 0.5) << w;
        EXPECT_EQ(ran, 1) << w;
    }
}

TEST_F(MainThreadFallback, DelayOnTheMainThreadWaitsAndRunsWork)
{
    int ran = 0;
    platform::runOnMainThread([&] { ++ran; });
    const auto start = Clock::now();
    platform::delaySeconds(0.1);
    const double took = secondsSince(start);
    EXPECT_GE(took, 0.099);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(ran, 1);
}

// The operator's input marks its own pump level only: what runs in a pause
// of its handling (posted work, a timer) is not his doing, unless it is
// input of his again; off the main thread nothing is marked.
TEST_F(MainThreadFallback, OperatorInputHoldsAtItsOwnPumpLevelOnly)
{
    EXPECT_FALSE(platform::operatorInputHere());
    std::vector<bool> seen;
    {
        const platform::OperatorInput click;
        seen.push_back(platform::operatorInputHere());
        platform::runOnMainThread([&] {
            seen.push_back(platform::operatorInputHere());
            const platform::OperatorInput key;
            seen.push_back(platform::operatorInputHere());
        });
        platform::delaySeconds(0);
        seen.push_back(platform::operatorInputHere());
        std::thread([&] {
            const platform::OperatorInput elsewhere;
            seen.push_back(platform::operatorInputHere());
        }).join();
        seen.push_back(platform::operatorInputHere());
    }
    seen.push_back(platform::operatorInputHere());
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, true, false, true, false}));
}

TEST(ThreadedMainThread, OnlyTheFirstThreadIsMain)
{
    platform::setMainThread(nullptr);
    EXPECT_TRUE(platform::isMainThread());
    std::atomic<bool> elsewhere {true};
    std::thread([&] { elsewhere = platform::isMainThread(); }).join();
    EXPECT_FALSE(elsewhere.load());
}

TEST(ThreadedMainThread, DelayOffTheMainThreadSleepsAndLeavesMainWorkAlone)
{
    platform::setMainThread(nullptr);
    platform::processPosted();
    std::atomic<int> ran {0};
    platform::runOnMainThread([&] { ++ran; });
    struct Result {
        double wait;
        double took = -1;
    };
    std::vector<Result> results {{0.05}, {-1.0}, {std::nan("")}, {std::numeric_limits<double>::infinity()}};
    std::thread worker([&] {
        for (auto& r : results) {
            const auto start = Clock::now();
            platform::delaySeconds(r.wait);
            r.took = secondsSince(start);
        }
        EXPECT_EQ(platform::processPosted(), 0) << "main-thread work ran on a worker";
    });
    worker.join();
    EXPECT_GE(results[0].took, 0.049);
    EXPECT_LT(results[0].took, 1.0);
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_LT(results[i].took, 0.5) << results[i].wait;
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(platform::processPosted(), 1);
}

TEST(ThreadedMainThread, WaitWakesForWorkPostedDuringIt)
{
    platform::setMainThread(nullptr);
    platform::processPosted();
    const auto start = Clock::now();
    double ranAt = -1;
    bool ranOnMain = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        platform::runOnMainThread([&] {
            ranAt = secondsSince(start);
            ranOnMain = platform::isMainThread();
        });
    });
    // A wait long beside the post's 20 ms, so that a loaded machine (or the
    // thread sanitizer) that is late to schedule the poster cannot look
    // like a wait that held the work back to its end.
    platform::delaySeconds(2.0);
    const double took = secondsSince(start);
    poster.join();
    EXPECT_GE(took, 1.999);
    EXPECT_TRUE(ranOnMain);
    EXPECT_GE(ranAt, 0.0);
    EXPECT_LT(ranAt, 1.5) << "the wait did not run the work when it arrived";
}

TEST(ThreadedMainThread, PostsFromSeveralThreadsAllRunInEachThreadsOrder)
{
    platform::setMainThread(nullptr);
    platform::processPosted();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<int> next(kThreads, 0);  // touched on the main thread only
    int outOfOrder = 0;
    int offMain = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                platform::runOnMainThread([&, t, i] {
                    if (next[t] != i)
                        ++outOfOrder;
                    next[t] = i + 1;
                    if (!platform::isMainThread())
                        ++offMain;
                });
        });
    }
    const auto start = Clock::now();
    auto total = [&] {
        int sum = 0;
        for (int n : next)
            sum += n;
        return sum;
    };
    while (total() < kThreads * kEach && secondsSince(start) < 10)
        platform::delaySeconds(0.01);
    for (auto& p : posters)
        p.join();
    platform::processPosted();
    EXPECT_EQ(total(), kThreads * kEach);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(offMain, 0);
}

}  // namespace
