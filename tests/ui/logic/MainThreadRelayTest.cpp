// The main-thread relay on the platform's fallback main thread: posted work
// waits in its queue until processPosted() runs it, as an event loop would.
#include "ui/logic/MainThreadRelay.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class ThreadedMainThreadRelay : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setMainThread(nullptr);
        platform::processPosted();
    }
    void TearDown() override { platform::processPosted(); }

    // Runs `body` on a thread of its own and waits for it.
    template <class F>
    static void offMainThread(F body)
    {
        std::thread t(body);
        t.join();
    }
};

TEST_F(ThreadedMainThreadRelay, OnTheMainThreadRunRunsAtOnceAndPostWaits)
{
    TMainThreadRelay relay;
    std::vector<std::string> ran;
    relay.run([&] { ran.push_back("run"); });
    relay.post([&] { ran.push_back("post"); });
    EXPECT_EQ(ran, std::vector<std::string>{"run"});
    EXPECT_EQ(relay.waiting(), 1);
    platform::processPosted();
    EXPECT_EQ(ran, (std::vector<std::string>{"run", "post"}));
    EXPECT_EQ(relay.waiting(), 0);
}

TEST_F(ThreadedMainThreadRelay, WorkOfAClosedOrDestroyedRelayNeverRuns)
{
    int ran = 0;
    {
        TMainThreadRelay relay;
        offMainThread([&] { relay.run([&] { ++ran; }); });
        relay.post([&] { ++ran; });
        relay.latest(1, [&] { ++ran; });  // on the main thread: runs now
        EXPECT_EQ(ran, 1);
        offMainThread([&] { relay.latest(2, [&] { ++ran; }); });
        EXPECT_EQ(relay.waiting(), 3);
    }
    platform::processPosted();
    EXPECT_EQ(ran, 1) << "work queued for a relay that has gone ran";

    TMainThreadRelay closed;
    closed.close();
    closed.run([&] { ++ran; });
    offMainThread([&] { closed.post([&] { ++ran; }); });
    platform::processPosted();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(closed.closed());
}

TEST_F(ThreadedMainThreadRelay, ClosingFromInsideItsOwnWorkStopsWhatFollows)
{
    TMainThreadRelay relay;
    std::vector<int> ran;
    offMainThread([&] {
        relay.run([&] {
            ran.push_back(1);
            relay.close();
        });
        relay.run([&] { ran.push_back(2); });
    });
    platform::processPosted();
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST_F(ThreadedMainThreadRelay, WorkRunsOnTheMainThreadInTheOrderSent)
{
    TMainThreadRelay relay;
    std::vector<int> ran;
    bool allOnMain = true;
    offMainThread([&] {
        for (int i = 0; i < 5; ++i)
            relay.run([&, i] {
                allOnMain = allOnMain && platform::isMainThread();
                ran.push_back(i);
            });
    });
    EXPECT_TRUE(ran.empty());
    platform::processPosted();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);
}

TEST_F(ThreadedMainThreadRelay, LatestFoldsUpdatesOfOneKindIntoTheLastAndKeepsKindsApart)
{
    TMainThreadRelay relay;
    std::vector<std::string> ran;
    offMainThread([&] {
        for (int i = 0; i < 10; ++i)
            relay.latest(7, [&, i] { ran.push_back("status " + std::to_string(i)); });
        relay.latest(8, [&] { ran.push_back("flow"); });
        relay.run([&] { ran.push_back("plain"); });
    });
    EXPECT_EQ(relay.waiting(), 3);
    EXPECT_EQ(platform::processPosted(), 3) << "one queued call per kind, however many updates";
    EXPECT_EQ(ran, (std::vector<std::string>{"status 9", "flow", "plain"}));

    // After it ran, the next update of the kind is queued again.
    offMainThread([&] { relay.latest(7, [&] { ran.push_back("again"); }); });
    platform::processPosted();
    EXPECT_EQ(ran.back(), "again");
}

// A hidden window holds its relay: its periodic work waits, the newest of
// each kind, and reaches the main thread only when the window shows again.
TEST_F(ThreadedMainThreadRelay, HeldLatestWorkWaitsForTheViewAndThenRunsTheNewest)
{
    TMainThreadRelay relay;
    std::vector<std::string> ran;
    relay.hold(true);
    offMainThread([&] {
        relay.latest(1, [&] { ran.push_back("flow 1"); });
        relay.latest(1, [&] { ran.push_back("flow 2"); });
        relay.latest(2, [&] { ran.push_back("status"); });
        relay.post([&] { ran.push_back("posted"); });
    });
    EXPECT_EQ(platform::processPosted(), 1) << "only what is not held reaches the main thread";
    EXPECT_EQ(ran, std::vector<std::string>{"posted"});
    EXPECT_EQ(relay.waiting(), 2);

    relay.hold(false);
    platform::processPosted();
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "flow 2", "status"}));
    EXPECT_EQ(relay.waiting(), 0);

    // Held again: work done on the main thread meanwhile replaces what waits.
    ran.clear();
    relay.hold(true);
    offMainThread([&] { relay.latest(1, [&] { ran.push_back("old"); }); });
    relay.latest(1, [&] { ran.push_back("now"); });
    relay.hold(false);
    platform::processPosted();
    EXPECT_EQ(ran, std::vector<std::string>{"now"});

    // Closed while held: nothing kept runs.
    ran.clear();
    relay.hold(true);
    offMainThread([&] { relay.latest(3, [&] { ran.push_back("late"); }); });
    relay.close();
    relay.hold(false);
    EXPECT_EQ(platform::processPosted(), 0);
    EXPECT_TRUE(ran.empty());
}

TEST_F(ThreadedMainThreadRelay, LatestOnTheMainThreadReplacesTheOneThatWaits)
{
    TMainThreadRelay relay;
    std::vector<std::string> ran;
    offMainThread([&] { relay.latest(1, [&] { ran.push_back("old"); }); });
    relay.latest(1, [&] { ran.push_back("new"); });
    EXPECT_EQ(relay.waiting(), 0);
    platform::processPosted();
    EXPECT_EQ(ran, std::vector<std::string>{"new"});
}

// The count a listener test reads: every work another thread hands over,
// held, folded into a waiting one or queued, and none that the main thread
// runs or posts itself or that a closed relay refuses.
TEST_F(ThreadedMainThreadRelay, TheWorkOtherThreadsHandOverIsCounted)
{
    TMainThreadRelay relay;
    const std::uint64_t start = TMainThreadRelay::handedOver();
    relay.run([] {});
    relay.latest(1, [] {});
    relay.post([] {});
    EXPECT_EQ(TMainThreadRelay::handedOver(), start) << "the main thread's own work";

    offMainThread([&] {
        relay.run([] {});
        relay.latest(2, [] {});
        relay.latest(2, [] {});  // takes the place of the one waiting
    });
    EXPECT_EQ(TMainThreadRelay::handedOver(), start + 3);
    relay.hold(true);
    offMainThread([&] { relay.latest(3, [] {}); });
    EXPECT_EQ(TMainThreadRelay::handedOver(), start + 4) << "kept while held";
    relay.close();
    offMainThread([&] {
        relay.run([] {});
        relay.latest(4, [] {});
    });
    EXPECT_EQ(TMainThreadRelay::handedOver(), start + 4) << "a closed relay takes nothing";
    platform::processPosted();
}

// What a window test waits on: the work of all relays queued for the main
// thread, not what a hidden view holds back, none once it has run or its
// relay has closed.
TEST_F(ThreadedMainThreadRelay, TheWorkQueuedByAllRelaysIsCountedUntilItRuns)
{
    const int start = TMainThreadRelay::waitingEverywhere();
    TMainThreadRelay shown, hidden, closing;
    hidden.hold(true);
    offMainThread([&] {
        shown.run([] {});
        shown.latest(1, [] {});
        shown.latest(1, [] {});  // one waits for the two
        hidden.latest(1, [] {});
        closing.post([] {});
    });
    EXPECT_EQ(TMainThreadRelay::waitingEverywhere(), start + 3) << "held back, not queued";
    closing.close();
    EXPECT_EQ(TMainThreadRelay::waitingEverywhere(), start + 2);
    hidden.hold(false);
    EXPECT_EQ(TMainThreadRelay::waitingEverywhere(), start + 3);
    shown.latest(1, [] {});  // on the main thread: the waiting one goes
    EXPECT_EQ(TMainThreadRelay::waitingEverywhere(), start + 2);
    platform::processPosted();
    EXPECT_EQ(TMainThreadRelay::waitingEverywhere(), start);
}

TEST_F(ThreadedMainThreadRelay, WorkThatThrowsLeavesTheRestRunning)
{
    TMainThreadRelay relay;
    int ran = 0;
    offMainThread([&] {
        relay.run([] { throw std::runtime_error("window work failed"); });
        relay.run([&] { ++ran; });
    });
    testing::internal::CaptureStderr();
    platform::processPosted();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, 1);
    EXPECT_NE(err.find("window work failed"), std::string::npos);
}

// Listeners on several threads feed one window while the main thread runs
// the work and finally closes the window: nothing runs after the close,
// every folded kind ends on its last update.
TEST_F(ThreadedMainThreadRelay, ThreadedListenersFeedingAWindowThatCloses)
{
    struct TWindow {
        std::atomic<int> plain{0};
        int lastStatus[4] = {-1, -1, -1, -1};
        bool gone = false;
        bool ranAfterGone = false;
        TMainThreadRelay relay;
    };
    auto window = std::make_unique<TWindow>();
    constexpr int Updates = 2000;
    std::atomic<bool> go{false};
    std::vector<std::thread> listeners;
    for (int k = 0; k < 4; ++k)
        listeners.emplace_back([&, k] {
            while (!go) {
            }
            for (int i = 0; i < Updates; ++i) {
                TWindow* w = window.get();
                w->relay.latest(static_cast<std::uint32_t>(k), [w, k, i] {
                    w->ranAfterGone = w->ranAfterGone || w->gone;
                    w->lastStatus[k] = i;
                });
                if (i % 100 == 0)
                    w->relay.run([w] { ++w->plain; });
            }
        });
    go = true;
    for (int rounds = 0; rounds < 200; ++rounds)
        platform::processPosted();
    for (std::thread& t : listeners)
        t.join();
    platform::processPosted();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(window->lastStatus[k], Updates - 1) << "kind " << k;
    EXPECT_EQ(window->plain.load(), 4 * Updates / 100);

    // Closed while more arrives: what comes after the close never runs.
    std::thread late([w = window.get()] {
        for (int i = 0; i < 500; ++i)
            w->relay.latest(0, [w] { w->ranAfterGone = w->ranAfterGone || w->gone; });
    });
    platform::processPosted();
    window->relay.close();
    window->gone = true;
    late.join();
    platform::processPosted();
    EXPECT_FALSE(window->ranAfterGone);
}

}  // namespace
