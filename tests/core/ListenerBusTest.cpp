// The listener bus: who is called, in which order, what a delivery does with
// changes made during it, faults in listeners, teardown, and deliveries raised
// from several threads at once.
#include "core/ListenerBus.h"

#include "platform/Platform.h"

#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each listener call writes "<object>.<method>" here.
std::vector<std::string>* journal = nullptr;

// journal must point at a vector, as the fixture's SetUp arranges, before any probe method runs.
struct Probe {
    explicit Probe(std::string objectName) : name(std::move(objectName)) {}

    std::string name;
    // Runs inside each method, after the call is written down.
    std::function<void(Probe&, char method)> hook;

    // Three separate member functions, because the bus tells listeners apart by method.
    void A() { called('A'); }
    void B() { called('B'); }
    void C() { called('C'); }

    void called(char method)
    {
        journal->push_back(name + "." + method);
        // The hook runs after the journal entry, so anything it causes, such as a nested delivery,
        // is logged after this call.
        if (hook)
            hook(*this, method);
    }
};

// One listener per kind, each a method of its own.
struct KindProbe {
    std::vector<int> hits;
    // Each Kind instantiates its own member function, so one probe is a different listener for
    // every kind, and hits records which kind's list ran.
    template <int Kind>
    void Hit()
    {
        hits.push_back(Kind);
    }
};

// The fold expression registers Hit<K> under kind K for every K in the sequence, in ascending
// order.
template <int... Kinds>
void registerEveryKind(KindProbe& probe, std::integer_sequence<int, Kinds...>)
{
    (TListenerBus::addListener(static_cast<CNotification>(Kinds), MakeProc<&KindProbe::Hit<Kinds>>(&probe)), ...);
}

class ListenerBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::isMainThread();
        // removeAllListeners followed by initialise leaves the bus with empty lists; after
        // removeAllListeners alone every operation would be ignored, as a later test shows.
        TListenerBus::removeAllListeners();
        TListenerBus::initialise();
        journal = &calls;
    }
    void TearDown() override
    {
        // Delayed notifications are stopped and posted work processed while journal still points
        // at calls; only after that are the lists cleared and journal unhooked, since a probe
        // called with journal null would dereference it.
        shutdownDelayedRunner();
        platform::processPosted();
        TListenerBus::removeAllListeners();
        TListenerBus::initialise();
        journal = nullptr;
    }

    // The calls one notification makes.
    std::vector<std::string> deliver(CNotification kind)
    {
        // Cleared first, so the result holds only this notification's calls, nested deliveries
        // started by hooks included.
        calls.clear();
        TListenerBus::notifyListeners(kind);
        return calls;
    }

    std::vector<std::string> calls;
    // Two probes with the same methods, to tell identity by object from identity by method.
    Probe p1 {"p1"};
    Probe p2 {"p2"};
};

using Calls = std::vector<std::string>;

TEST_F(ListenerBus, ListenersAreToldApartByMethodNotObjectAndCalledInRegistrationOrder)
{
    // A second registration of a method already listed is ignored even on another object, so the
    // first object stays; distinct methods run in the order they were added.
    const struct {
        const char* what;
        std::vector<Tproc> registrations;
        Calls expected;
    } cases[] = {
        {"same method twice", {MakeProc<&Probe::A>(&p1), MakeProc<&Probe::A>(&p1)}, {"p1.A"}},
        {"same method of another object", {MakeProc<&Probe::A>(&p1), MakeProc<&Probe::A>(&p2)}, {"p1.A"}},
        {"different methods",
         {MakeProc<&Probe::C>(&p2), MakeProc<&Probe::A>(&p1), MakeProc<&Probe::B>(&p1)},
         {"p2.C", "p1.A", "p1.B"}},
        {"one method of each object", {MakeProc<&Probe::B>(&p2), MakeProc<&Probe::A>(&p1)}, {"p2.B", "p1.A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears only nStatus between cases; nothing else is registered.
        TListenerBus::removeListeners(nStatus);
        for (const Tproc& listener : c.registrations)
            TListenerBus::addListener(nStatus, listener);
        EXPECT_EQ(deliver(nStatus), c.expected);
        EXPECT_EQ(deliver(nFlowInfo), Calls {}) << "other kinds have their own lists";
    }
}

TEST_F(ListenerBus, RemovalFindsTheListenerByItsMethodAndTouchesOnlyItsKind)
{
    TListenerBus::addListener(nStatus, MakeProc<&Probe::A>(&p1));
    TListenerBus::addListener(nStatus, MakeProc<&Probe::B>(&p1));
    TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::C>(&p1));

    // Identity is the method, so this removes p1's A even though p2 is named.
    TListenerBus::removeListener(nStatus, MakeProc<&Probe::A>(&p2));  // the same method of another object
    // C is listed only under nFlowInfo, so nothing under nStatus changes.
    TListenerBus::removeListener(nStatus, MakeProc<&Probe::C>(&p1));  // not registered for this kind
    EXPECT_EQ(deliver(nStatus), (Calls {"p1.B"}));
    EXPECT_EQ(deliver(nFlowInfo), (Calls {"p1.C"}));

    TListenerBus::removeListeners(nStatus);
    EXPECT_EQ(deliver(nStatus), Calls {});
    EXPECT_EQ(deliver(nFlowInfo), (Calls {"p1.C"}));
}

TEST_F(ListenerBus, ChangesMadeDuringADeliveryTakeEffectFromTheNextOne)
{
    using Hook = std::function<void(Probe&, char)>;
    struct Case {
        const char* what;
        std::function<void(Probe& p1, Probe& p2)> arrange;
        std::vector<Calls> deliveries;
    };
    // Changes made during a delivery are queued and applied in order when it ends: a removed
    // listener later in the list still runs, a queued add runs from the next delivery, two queued
    // adds of one method give one entry, an add of a method already listed through another object
    // is ignored, and a remove-all followed by an add leaves just the new one.
    const Case cases[] = {
        {"a listener registers another",
         [](Probe& a, Probe&) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             a.hook = [](Probe& self, char) { TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&self)); };
         },
         {{"p1.A"}, {"p1.A", "p1.B"}, {"p1.A", "p1.B"}}},
        {"a registration queued twice",
         [](Probe& a, Probe&) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             a.hook = [](Probe& self, char) {
                 TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&self));
                 TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&self));
             };
         },
         {{"p1.A"}, {"p1.A", "p1.B"}}},
        {"a queued registration of a method already registered through another object",
         [](Probe& a, Probe& b) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&a));
             a.hook = [&b](Probe&, char method) {
                 if (method == 'A')
                     TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&b));
             };
         },
         {{"p1.A", "p1.B"}, {"p1.A", "p1.B"}}},
        {"a listener removes one later in the list",
         [](Probe& a, Probe&) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&a));
             a.hook = [](Probe& self, char method) {
                 if (method == 'A')
                     TListenerBus::removeListener(nFlowInfo, MakeProc<&Probe::B>(&self));
             };
         },
         {{"p1.A", "p1.B"}, {"p1.A"}}},
        {"a listener removes another and registers it again",
         [](Probe& a, Probe&) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&a));
             a.hook = [](Probe& self, char method) {
                 if (method == 'A') {
                     TListenerBus::removeListener(nFlowInfo, MakeProc<&Probe::B>(&self));
                     TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&self));
                 }
             };
         },
         {{"p1.A", "p1.B"}, {"p1.A", "p1.B"}}},
        {"a listener removes itself",
         [](Probe& a, Probe&) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&a));
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::C>(&a));
             a.hook = [](Probe& self, char method) {
                 if (method == 'B')
                     TListenerBus::removeListener(nFlowInfo, MakeProc<&Probe::B>(&self));
             };
         },
         {{"p1.A", "p1.B", "p1.C"}, {"p1.A", "p1.C"}}},
        {"a listener removes every listener of its own kind, then registers one",
         [](Probe& a, Probe&) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&a));
             a.hook = [](Probe& self, char method) {
                 if (method == 'A') {
                     TListenerBus::removeListeners(nFlowInfo);
                     TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::C>(&self));
                 }
             };
         },
         {{"p1.A", "p1.B"}, {"p1.C"}, {"p1.C"}}},
        {"a listener of another kind removes this kind's listeners",
         [](Probe& a, Probe& b) {
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&a));
             TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&a));
             TListenerBus::addListener(nStatus, MakeProc<&Probe::C>(&b));
             a.hook = [](Probe&, char method) {
                 if (method == 'A')
                     TListenerBus::notifyListeners(nStatus);
             };
             // p2.C runs inside p1.A's nested status delivery, so its remove-all for nFlowInfo is
             // only queued and p1.B is still called.
             b.hook = [](Probe&, char) { TListenerBus::removeListeners(nFlowInfo); };
         },
         {{"p1.A", "p2.C", "p1.B"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh lists and cleared hooks, since each case registers its own listeners and hooks.
        TListenerBus::removeAllListeners();
        TListenerBus::initialise();
        p1.hook = Hook {};
        p2.hook = Hook {};
        c.arrange(p1, p2);
        for (std::size_t i = 0; i < c.deliveries.size(); ++i)
            EXPECT_EQ(deliver(nFlowInfo), c.deliveries[i]) << "delivery " << i + 1;
    }
}

// A change queued during a delivery and a change of the same listener made
// after that delivery ended, before the next one: the later change wins. In
// the program the main thread registers and removes while library threads
// deliver, so this interleaving is the common one.
TEST_F(ListenerBus, AChangeMadeAfterADeliveryComesAfterTheOnesQueuedDuringIt)
{
    const struct {
        const char* what;
        bool addedDuring;  // else removed during the delivery
        Calls afterTheChange;
    } cases[] = {
        {"removed during a delivery, registered again after it", false, {"p1.A", "p1.B"}},
        {"registered during a delivery, removed after it", true, {"p1.A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TListenerBus::removeAllListeners();
        TListenerBus::initialise();
        // One Tproc reused, so the change after the delivery names exactly the listener queued
        // during it.
        const Tproc b = MakeProc<&Probe::B>(&p1);
        TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&p1));
        if (!c.addedDuring)
            TListenerBus::addListener(nFlowInfo, b);
        p1.hook = [&](Probe&, char method) {
            if (method != 'A')
                return;
            if (c.addedDuring)
                TListenerBus::addListener(nFlowInfo, b);
            else
                TListenerBus::removeListener(nFlowInfo, b);
        };
        // The queued change is applied as this delivery ends, before the direct change below.
        deliver(nFlowInfo);
        // Cleared so the checking deliveries queue nothing more.
        p1.hook = nullptr;

        if (c.addedDuring)
            TListenerBus::removeListener(nFlowInfo, b);
        else
            TListenerBus::addListener(nFlowInfo, b);
        EXPECT_EQ(deliver(nFlowInfo), c.afterTheChange);
        // A second delivery, so a queued change that surfaced late would show here.
        EXPECT_EQ(deliver(nFlowInfo), c.afterTheChange);
    }
}

TEST_F(ListenerBus, ANotificationOfAKindBeingDeliveredIsDroppedAndTheOuterDeliveryGoesOn)
{
    int inner = 0;
    TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::A>(&p1));
    TListenerBus::addListener(nFlowInfo, MakeProc<&Probe::B>(&p1));
    TListenerBus::addListener(nStatus, MakeProc<&Probe::C>(&p2));
    // inner limits the nested notifications to the first call of A, so the second delivery runs
    // plainly.
    p1.hook = [&inner](Probe&, char method) {
        if (method == 'A' && ++inner == 1) {
            EXPECT_TRUE(TListenerBus::notifyingAny());
            TListenerBus::notifyListeners(nFlowInfo);  // dropped
            TListenerBus::notifyListeners(nStatus);    // another kind: delivered
        }
    };
    // The nested status delivery runs inside p1.A, so its call sits between p1.A and p1.B.
    EXPECT_EQ(deliver(nFlowInfo), (Calls {"p1.A", "p2.C", "p1.B"}));
    EXPECT_FALSE(TListenerBus::notifyingAny());
    // The dropped nested notification left nothing pending: this delivery is the normal pair, not
    // a doubled one.
    EXPECT_EQ(deliver(nFlowInfo), (Calls {"p1.A", "p1.B"}));
}

TEST_F(ListenerBus, AListenerThatRaisesEndsItsDeliveryWithoutTheExceptionEscaping)
{
    testsupport::TraceCollector& trace = testsupport::freshTraces();
    // One standard exception and one of a non-class type, so the bus must catch both kinds of
    // throw.
    const std::function<void()> raisers[] = {
        [] { throw std::runtime_error("meter went away"); },
        [] { throw 42; },
    };
    for (const auto& raise : raisers) {
        bool armed = true;
        TListenerBus::removeListeners(nMessage);
        TListenerBus::addListener(nMessage, MakeProc<&Probe::A>(&p1));
        TListenerBus::addListener(nMessage, MakeProc<&Probe::B>(&p1));
        p1.hook = [&](Probe&, char method) {
            // exchange disarms after the first throw, so the second delivery shows both listeners
            // again.
            if (method == 'A' && std::exchange(armed, false))
                raise();
        };
        Calls first;
        EXPECT_NO_THROW(first = deliver(nMessage));
        EXPECT_EQ(first, (Calls {"p1.A"})) << "the later listeners are not called";
        EXPECT_FALSE(TListenerBus::notifyingAny());
        EXPECT_EQ(deliver(nMessage), (Calls {"p1.A", "p1.B"})) << "the kind is delivered again";
    }
    // With a trace socket, the bus must also log the exception's text and the kind's name; without
    // one this part is skipped.
    if (trace.active()) {
        EXPECT_TRUE(trace.waitFor(255, "meter went away", 1.0));
        EXPECT_TRUE(trace.waitFor(255, "Message", 1.0));
    }
}

TEST_F(ListenerBus, KindsWithoutListenersAndTheNoneKindAreLogged)
{
    testsupport::TraceCollector& trace = testsupport::freshTraces();
    if (!trace.active())
        GTEST_SKIP() << "no trace socket";
    // A listener under nNone, so the none kind's silence comes from the bus refusing it, not from
    // an empty list.
    TListenerBus::addListener(nNone, MakeProc<&Probe::A>(&p1));

    const struct {
        std::function<void()> act;
        const char* line;
    } cases[] = {
        {[] { TListenerBus::notifyListeners(nStatus); }, "Notifying NO listeners to Status"},
        {[] { TListenerBus::notifyListeners(nWaveForm); }, "Notifying NO listeners to Waveform"},
        {[] { TListenerBus::notifyListeners(nNone); }, "trying to notify noone about nothing"},
        {[] { TListenerBus::notifyListenersAsInt(0); }, "notifying listenersAsInt of none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        c.act();
        // Each act must log its line within a second.
        EXPECT_TRUE(trace.waitFor(0, c.line, 1.0));
    }
    EXPECT_EQ(calls, Calls {}) << "the none kind is never delivered";
}

TEST_F(ListenerBus, NotifyingByOrdinalDeliversOnlyKindsOfTheEnumeration)
{
    KindProbe probe;
    // Every kind gets its own Hit, so hits shows exactly which kind's list ran.
    registerEveryKind(probe, std::make_integer_sequence<int, NotificationCount> {});
    // Valid ordinals deliver only their own kind; nNone, NotificationCount, 99 and -1 deliver
    // nothing.
    const struct {
        int ordinal;
        std::vector<int> delivered;
    } cases[] = {
        {nFlowInfo, {nFlowInfo}},
        {nDBConnectionChanged, {nDBConnectionChanged}},
        {nNone, {}},
        {NotificationCount, {}},
        {99, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ordinal);
        probe.hits.clear();
        TListenerBus::notifyListenersAsInt(c.ordinal);
        EXPECT_EQ(probe.hits, c.delivered);
    }
    probe.hits.clear();
    // An out-of-range value cast to the enumeration is ignored by notifyListeners as well.
    TListenerBus::notifyListeners(static_cast<CNotification>(200));
    EXPECT_TRUE(probe.hits.empty());
}

TEST_F(ListenerBus, AfterRemoveAllListenersEveryOperationIsIgnored)
{
    KindProbe probe;
    registerEveryKind(probe, std::make_integer_sequence<int, NotificationCount> {});
    TListenerBus::removeAllListeners();

    // These registrations, like every call below up to initialise, must be ignored.
    registerEveryKind(probe, std::make_integer_sequence<int, NotificationCount> {});
    for (int kind = 0; kind < NotificationCount; ++kind) {
        TListenerBus::notifyListeners(static_cast<CNotification>(kind));
        // A zero-delay later notification would have run within the wait below had it been queued.
        TListenerBus::notifyListenersLater(static_cast<CNotification>(kind), 0);
        TListenerBus::removeListener(static_cast<CNotification>(kind), MakeProc<&KindProbe::Hit<0>>(&probe));
        TListenerBus::removeListeners(static_cast<CNotification>(kind));
    }
    TListenerBus::removeAllListeners();
    // Gives delayed notifications time to fire, so hits stays empty only if none was queued.
    platform::delaySeconds(0.1);
    EXPECT_TRUE(probe.hits.empty());

    // Made again, the lists start empty.
    TListenerBus::initialise();
    // initialise starts from empty lists: the registrations made before removeAllListeners are
    // gone.
    TListenerBus::notifyListeners(nFlowInfo);
    EXPECT_TRUE(probe.hits.empty());
    TListenerBus::addListener(nFlowInfo, MakeProc<&KindProbe::Hit<nFlowInfo>>(&probe));
    TListenerBus::notifyListeners(nFlowInfo);
    EXPECT_EQ(probe.hits, std::vector<int> {nFlowInfo});
}

TEST_F(ListenerBus, RemoveAllListenersFromInsideADeliveryEndsTheBusWhenTheDeliveryEnds)
{
    TListenerBus::addListener(nDisconnect, MakeProc<&Probe::A>(&p1));
    TListenerBus::addListener(nDisconnect, MakeProc<&Probe::B>(&p1));
    p1.hook = [](Probe& self, char method) {
        if (method == 'A') {
            // The bus ends only when the delivery finishes, so p1.B still runs; C never runs.
            TListenerBus::removeAllListeners();
            TListenerBus::addListener(nDisconnect, MakeProc<&Probe::C>(&self));
        }
    };
    EXPECT_EQ(deliver(nDisconnect), (Calls {"p1.A", "p1.B"}));
    // After the delivery the bus is ended; TearDown's initialise makes it usable again.
    EXPECT_EQ(deliver(nDisconnect), Calls {});
}

// ---------------------------------------------------------------------------
// Several threads

// Counts how many calls of one kind overlap.
struct OverlapProbe {
    std::atomic<int> inside {0};
    std::atomic<int> most {0};
    std::atomic<int> total {0};

    void Enter()
    {
        // inside counts the callers in Enter at this moment.
        const int now = ++inside;
        int seen = most.load();
        // Raises most to now unless it already holds at least as much; a failed exchange reloads
        // seen with the current peak and the test repeats.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++total;
        // A short busy loop widens the window for an overlap without sleeping; the fences keep the
        // loop from being removed.
        for (int spin = 0; spin < 200; ++spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        --inside;
    }
};

TEST(ThreadedListenerBus, OneKindIsNeverDeliveredByTwoThreadsAtOnceAndNoFlagIsLost)
{
    // No fixture here, so the test resets the bus itself at start and end.
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
    OverlapProbe flow, status;
    TListenerBus::addListener(nFlowInfo, MakeProc<&OverlapProbe::Enter>(&flow));
    TListenerBus::addListener(nStatus, MakeProc<&OverlapProbe::Enter>(&status));

    std::atomic<bool> go {false};
    std::vector<std::thread> raisers;
    // Six threads, even ones raising nFlowInfo and odd ones nStatus, 3000 times each, released
    // together by go.
    for (int t = 0; t < 6; ++t)
        raisers.emplace_back([t, &go] {
            while (!go.load()) {
            }
            const CNotification kind = t % 2 ? nStatus : nFlowInfo;
            for (int i = 0; i < 3000; ++i)
                TListenerBus::notifyListeners(kind);
        });
    go = true;
    for (std::thread& t : raisers)
        t.join();

    // A peak of 1 means no two threads were inside one kind's listener at once; raises of a kind
    // being delivered can be dropped, so total is only required to be positive.
    EXPECT_EQ(flow.most.load(), 1);
    EXPECT_EQ(status.most.load(), 1);
    EXPECT_GT(flow.total.load(), 0);
    EXPECT_FALSE(TListenerBus::notifyingAny());
    const int before = flow.total.load();
    TListenerBus::notifyListeners(nFlowInfo);
    // One more delivery must arrive exactly once: no thread left the kind marked as being
    // delivered.
    EXPECT_EQ(flow.total.load(), before + 1) << "the delivery flag was left set";
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
}

struct CountingProbe {
    // Eight counters, one per Hit<I>, each a distinct listener.
    std::atomic<int> hits[8] {};
    template <int I>
    void Hit()
    {
        ++hits[I];
    }
};

template <int... I>
std::vector<Tproc> countingListeners(CountingProbe& probe, std::integer_sequence<int, I...>)
{
    // Expands to the listeners for Hit<0> up to Hit<N-1>, in order.
    return {MakeProc<&CountingProbe::Hit<I>>(&probe)...};
}

TEST(ThreadedListenerBus, RegistrationsFromOtherThreadsDuringDeliveriesEndInTheRightList)
{
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
    CountingProbe probe;
    const std::vector<Tproc> listeners = countingListeners(probe, std::make_integer_sequence<int, 8> {});

    std::atomic<bool> stop {false};
    // Keeps nFlowInfo under constant delivery, so many edits arrive while a delivery runs and are
    // queued.
    std::thread raiser([&stop] {
        while (!stop.load())
            TListenerBus::notifyListeners(nFlowInfo);
    });
    std::vector<std::thread> editors;
    for (int e = 0; e < 2; ++e)
        editors.emplace_back([e, &listeners] {
            // Editor 0 takes indices 0, 2, 4, 6 and editor 1 the odd ones, so no listener is
            // edited by two threads; each round adds twice, the second a duplicate, and removes
            // again except in the last round, leaving every listener registered once.
            for (int round = 0; round < 500; ++round)
                for (std::size_t i = e; i < listeners.size(); i += 2) {
                    TListenerBus::addListener(nFlowInfo, listeners[i]);
                    TListenerBus::addListener(nFlowInfo, listeners[i]);
                    if (round + 1 < 500)
                        TListenerBus::removeListener(nFlowInfo, listeners[i]);
                }
        });
    for (std::thread& t : editors)
        t.join();
    stop = true;
    raiser.join();

    // Every change queued during a delivery was applied as it ended: the
    // next delivery shows what was registered last.
    for (auto& h : probe.hits)
        h = 0;
    // Counts are zeroed first, so this single delivery must call each listener exactly once: none
    // lost and none doubled.
    TListenerBus::notifyListeners(nFlowInfo);
    for (std::size_t i = 0; i < listeners.size(); ++i)
        EXPECT_EQ(probe.hits[i].load(), 1) << "listener " << i;
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
}

struct SlowListener {
    std::atomic<bool> entered {false};
    std::atomic<bool> release {false};
    std::atomic<bool> finished {false};
    void Run()
    {
        entered = true;
        // Holds the delivering thread until release is set, polling every millisecond.
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
    }
};

TEST(ThreadedListenerBus, RemoveListenersWaitsForADeliveryOnAnotherThread)
{
    platform::isMainThread();
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
    SlowListener slow;
    TListenerBus::addListener(nStatus, MakeProc<&SlowListener::Run>(&slow));

    // A second thread delivers nStatus and stays inside Run.
    std::thread library([] { TListenerBus::notifyListeners(nStatus); });
    // Waits until the delivery has reached the listener before removing.
    while (!slow.entered.load())
        std::this_thread::yield();
    std::thread releaser([&slow] {
        // Release comes 150 ms later, so a removeListeners that did not wait would return with
        // finished still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        slow.release = true;
    });
    TListenerBus::removeListeners(nStatus);
    EXPECT_TRUE(slow.finished.load()) << "returned while the listener still ran";
    library.join();
    releaser.join();

    slow.finished = false;
    // release is still true, so a call would finish at once; finished staying false shows the
    // listener was removed.
    TListenerBus::notifyListeners(nStatus);
    EXPECT_FALSE(slow.finished.load());
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
}

struct MainThreadListener {
    std::atomic<int> calls {0};
    std::atomic<bool> onMain {false};
    Clock::time_point when;
    void Run()
    {
        // Records whether the call came on the main thread and when.
        onMain = platform::isMainThread();
        when = Clock::now();
        ++calls;
    }
};

TEST(ThreadedListenerBus, NotifyLaterFromALibraryThreadDeliversOnTheMainThreadAfterTheDelay)
{
    // The test thread must be the main thread, since the delivery is expected there.
    ASSERT_TRUE(platform::isMainThread());
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
    MainThreadListener listener;
    TListenerBus::addListener(nUserSettingsStateChanged, MakeProc<&MainThreadListener::Run>(&listener));

    const auto start = Clock::now();
    // The raising thread ends right away; the notification is queued with a 0.2 s delay.
    std::thread library([] { TListenerBus::notifyListenersLater(nUserSettingsStateChanged, 0.2f); });
    library.join();
    // Nothing is delivered on the raising thread or before the delay.
    EXPECT_EQ(listener.calls.load(), 0);
    // Waits in platform::delaySeconds for at most three seconds, checking the count.
    while (listener.calls.load() == 0 && Clock::now() - start < std::chrono::seconds(3))
        platform::delaySeconds(0.01);

    ASSERT_EQ(listener.calls.load(), 1);
    EXPECT_TRUE(listener.onMain.load());
    const double after = std::chrono::duration<double>(listener.when - start).count();
    // At least 0.19 s after start, a little under the 0.2 s asked for, and well under a second.
    EXPECT_GE(after, 0.19);
    EXPECT_LT(after, 1.0);
    // Stops the delayed runner before the bus is reset, as TearDown does in the fixture tests.
    shutdownDelayedRunner();
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
}

}  // namespace
