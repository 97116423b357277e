// The one way a listener hands window work to the main thread.
//
// A window (or the logic behind it) owns one relay and sends through it
// everything that a listener of the bus, a library callback or any other
// thread wants done to the window:
//
//     class TFlowPage {
//         TMainThreadRelay relay_;          // first member to go: see below
//         void UpdateFlow()                 // a listener, any thread
//         {
//             relay_.latest(kFlow, [this] { ShowFlow(); });
//         }
//         ~TFlowPage() { relay_.close(); }
//     };
//
// Contract.
// - run(work): on the main thread the work runs at once, inside the call;
//   from any other thread it is queued for the main thread
//   (platform::runOnMainThread) and the caller returns without waiting.
// - post(work): always queued, also from the main thread (work that must
//   not run inside the caller's frame).
// - latest(kind, work): like run, but at most one work of each kind waits
//   for the main thread: a later one of the same kind takes the place of
//   the one still waiting, which never runs. Repeated status or flow
//   updates thus cost one repaint however many arrive meanwhile. On the
//   main thread it runs at once and the waiting one of its kind is dropped.
//   Kinds are the owner's own small numbers.
// - hold(true): while the owner's view is hidden, latest() from another
//   thread keeps its work instead of queueing it, so a hidden window costs
//   the main thread nothing however often its listeners run; hold(false)
//   queues what was kept, the newest of each kind, to bring the view up to
//   date. run and post are never held. Main thread.
// - Dropped when the owner is gone: after close() (or the relay's
//   destruction) no work of this relay runs any more, waiting or sent
//   later. Queued work holds no reference to the owner's objects beyond
//   what its closure captured, and it checks the relay before it runs.
// - Work that throws is reported by the platform's main-thread service; the
//   work queued after it still runs.
//
// Threads. run, post and latest are safe from any thread, including from
// work that the relay is running. close() and the destructor belong to the
// main thread: there no relay work can be running at the same time, so once
// close() has returned the owner may free what the work uses. An owner
// whose members the work touches calls close() first in its destructor (or
// declares the relay as its last member, so that it goes first).
// Without an installed main-thread service the platform's fallback queue
// holds the work until platform::processPosted() or a pumping wait runs it
// (tests do that).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class TMainThreadRelay {
public:
    using TWork = std::function<void()>;

    TMainThreadRelay();
    ~TMainThreadRelay();
    TMainThreadRelay(const TMainThreadRelay&) = delete;
    TMainThreadRelay& operator=(const TMainThreadRelay&) = delete;

    void run(TWork work);
    void post(TWork work);
    void latest(std::uint32_t kind, TWork work);
    void hold(bool held);

    // Drops everything waiting and refuses what comes later. Main thread.
    void close();
    bool closed() const;

    // Work queued and not yet run or dropped (for tests and traces).
    int waiting() const;
    // Work queued for the main thread and not yet run or dropped, of every
    // relay together (what a hidden view holds back is not queued): 0 once
    // the main thread has done all that was handed to it, which a window
    // test waits for before it looks.
    static int waitingEverywhere();
    // How many works other threads than the main one have handed to it
    // through any relay so far: run, post and latest called there, work
    // kept while held and work taking the place of one still waiting
    // included. A test raises a listener alone and sees by the count that
    // its work went through a relay.
    static std::uint64_t handedOver();

private:
    struct TState;
    // The queued call that takes the waiting work of `kind` out and runs it.
    static void queueLatest(const std::weak_ptr<TState>& weak, std::uint32_t kind);
    std::shared_ptr<TState> state_;
};
