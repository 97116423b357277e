#include "core/ListenerBus.h"

#include "core/DqtUtils.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The state of one kind of notification.
//
// `notifying` is the delivery flag, taken with an atomic test-and-set: the
// thread that holds it is the only one that reads `listeners` without the
// lock (while it calls them) or changes them outside a delivery's own
// bookkeeping. Everyone else changes the lists under `lock` and, seeing the
// flag set, queues the change instead of touching `listeners`. So a delivery
// can walk the live list without copying it.
struct TPendingChange {
    TProcHolder holder;
    std::uint64_t order;
};

struct TKindLists {
    std::atomic_flag notifying;
    std::atomic<bool> made{false};
    std::mutex lock;
    std::vector<TProcHolder> listeners;
    std::vector<TPendingChange> pendingAdditions;
    std::vector<TPendingChange> pendingRemovals;
    // Numbers the queued changes, so that they are applied in the order in
    // which they were made.
    std::uint64_t nextChange = 0;
    // Set by a listener that removed every listener of its own kind; only
    // the thread holding the flag reads or writes it.
    bool clearQueued = false;
};

TKindLists kinds[NotificationCount];

// The kinds this thread is delivering now, one bit per ordinal: tells a
// listener's own request to clear its kind from another thread's delivery.
thread_local std::uint32_t deliveringHere = 0;

constexpr std::uint32_t bitOf(int kind) { return std::uint32_t{1} << kind; }

bool validKind(int kind) { return kind >= 0 && kind < NotificationCount; }

void log(std::uint32_t colour, const std::string& text)
{
    SendDebugMessageMulti(colour, text);
}

void freeLists(TKindLists& k)
{
    std::vector<TProcHolder>().swap(k.listeners);
    std::vector<TPendingChange>().swap(k.pendingAdditions);
    std::vector<TPendingChange>().swap(k.pendingRemovals);
}

void addOnce(TKindLists& k, const TProcHolder& added)
{
    for (const TProcHolder& holder : k.listeners)
        if (holder.holdsTheSameAs(added))
            return;
    k.listeners.push_back(added);
}

void removeOne(TKindLists& k, const TProcHolder& removed)
{
    for (auto it = k.listeners.begin(); it != k.listeners.end(); ++it)
        if (it->holdsTheSameAs(removed)) {
            k.listeners.erase(it);
            return;
        }
}

// Under the kind's lock, by the holder of its flag as its delivery ends: the
// changes queued while the kind was being delivered, oldest first. Taking them in the order made
// (rather than every addition before every removal) keeps a listener that
// was removed and then registered again.
void applyPending(TKindLists& k)
{
    if (k.pendingAdditions.empty() && k.pendingRemovals.empty())
        return;
    auto add = k.pendingAdditions.begin();
    auto remove = k.pendingRemovals.begin();
    while (add != k.pendingAdditions.end() || remove != k.pendingRemovals.end()) {
        if (remove == k.pendingRemovals.end() || (add != k.pendingAdditions.end() && add->order < remove->order))
            addOnce(k, (add++)->holder);
        else
            removeOne(k, (remove++)->holder);
    }
    k.pendingAdditions.clear();
    k.pendingRemovals.clear();
}

// Ends a delivery however it ends: applies what was asked meanwhile (a clear
// by one of its listeners, or the queued changes) and gives the flag back,
// both under the lock. A change made once the flag is free then always
// comes after every queued one: left queued for the next delivery, an older
// removal would undo a newer registration of the same listener.
class TDelivery {
public:
    TDelivery(TKindLists& lists, int kind) : k(lists), bit(bitOf(kind)) { deliveringHere |= bit; }
    ~TDelivery()
    {
        std::lock_guard<std::mutex> guard(k.lock);
        if (k.clearQueued) {
            // The clear dropped what was queued before it; what was queued
            // after it follows.
            k.clearQueued = false;
            k.listeners.clear();
        }
        if (k.made.load(std::memory_order_relaxed))
            applyPending(k);
        else
            freeLists(k);
        deliveringHere &= ~bit;
        k.notifying.clear(std::memory_order_release);
    }
    TDelivery(const TDelivery&) = delete;
    TDelivery& operator=(const TDelivery&) = delete;

private:
    TKindLists& k;
    std::uint32_t bit;
};

// Takes every listener of one kind away, with its queued changes; with
// `teardown` also the lists themselves.
void clearKind(int kind, bool teardown)
{
    TKindLists& k = kinds[kind];
    if (!k.made.load(std::memory_order_acquire))
        return;

    if (deliveringHere & bitOf(kind)) {
        // Asked by a listener of this very delivery: waiting for the flag
        // would wait for ourselves. The delivery clears the list as it ends.
        std::lock_guard<std::mutex> guard(k.lock);
        k.pendingAdditions.clear();
        k.pendingRemovals.clear();
        k.clearQueued = true;
        if (teardown)
            k.made.store(false, std::memory_order_release);
        return;
    }

    while (k.notifying.test_and_set(std::memory_order_acquire)) {
        log(0, std::string("Waiting for notification of ") + NotificationNames[kind] + " to complete");
        DelaySeconds(0.05);
    }
    {
        std::lock_guard<std::mutex> guard(k.lock);
        k.listeners.clear();
        k.pendingAdditions.clear();
        k.pendingRemovals.clear();
        if (teardown) {
            k.made.store(false, std::memory_order_release);
            freeLists(k);
        }
    }
    k.notifying.clear(std::memory_order_release);
}

}  // namespace

void TListenerBus::initialise()
{
    for (TKindLists& k : kinds) {
        std::lock_guard<std::mutex> guard(k.lock);
        k.made.store(true, std::memory_order_release);
    }
}

void TListenerBus::addListener(CNotification ntype, Tproc listener)
{
    if (!validKind(ntype) || !listener)
        return;
    TKindLists& k = kinds[ntype];
    std::lock_guard<std::mutex> guard(k.lock);
    if (!k.made.load(std::memory_order_relaxed))
        return;
    const TProcHolder holder(listener);
    if (k.notifying.test(std::memory_order_acquire)) {
        // The duplicate test is made when the addition is applied.
        k.pendingAdditions.push_back({holder, k.nextChange++});
        return;
    }
    addOnce(k, holder);
}

void TListenerBus::removeListener(CNotification ntype, Tproc listener)
{
    if (!validKind(ntype) || !listener)
        return;
    TKindLists& k = kinds[ntype];
    std::lock_guard<std::mutex> guard(k.lock);
    if (!k.made.load(std::memory_order_relaxed))
        return;
    const TProcHolder holder(listener);
    if (k.notifying.test(std::memory_order_acquire)) {
        k.pendingRemovals.push_back({holder, k.nextChange++});
        return;
    }
    removeOne(k, holder);
}

void TListenerBus::removeListeners(CNotification ntype)
{
    if (validKind(ntype))
        clearKind(ntype, false);
}

void TListenerBus::removeAllListeners()
{
    for (int kind = 0; kind < NotificationCount; ++kind)
        clearKind(kind, true);
}

void TListenerBus::notifyListeners(CNotification nType)
{
    if (nType == nNone) {
        log(0, "trying to notify noone about nothing");
        return;
    }
    if (!validKind(nType))
        return;
    TKindLists& k = kinds[nType];
    if (!k.made.load(std::memory_order_acquire))
        return;
    // Already being delivered, here or on another thread: dropped.
    if (k.notifying.test_and_set(std::memory_order_acquire))
        return;

    TDelivery delivery(k, nType);
    std::size_t count;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        if (!k.made.load(std::memory_order_relaxed))
            return;
        count = k.listeners.size();
    }
    try {
        if (count == 0) {
            log(0, std::string("Notifying NO listeners to ") + NotificationNames[nType]);
            return;
        }
        // While the flag is ours nobody else changes the list.
        for (std::size_t i = 0; i < count; ++i)
            k.listeners[i].proc();
    } catch (const std::exception& e) {
        try {
            log(clRed, std::string("Exception in ") + NotificationNames[nType] + " listener: " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log(clRed, std::string("Exception in ") + NotificationNames[nType] + " listener");
        } catch (...) {
        }
    }
}

void TListenerBus::notifyListenersLater(CNotification nType, float delay)
{
    if (!validKind(nType) || !kinds[nType].made.load(std::memory_order_acquire))
        return;
    runDelayed(static_cast<int>(nType), delay, MakeProc<&TListenerBus::notifyListenersAsInt>());
}

void TListenerBus::notifyListenersAsInt(int notification)
{
    if (notification == nNone) {
        log(0, "notifying listenersAsInt of none");
        return;
    }
    if (!validKind(notification)) {
        log(clRed, "notifying listenersAsInt of unknown notification " + std::to_string(notification));
        return;
    }
    notifyListeners(static_cast<CNotification>(notification));
}

bool TListenerBus::notifyingAny()
{
    for (const TKindLists& k : kinds)
        if (k.notifying.test(std::memory_order_acquire))
            return true;
    return false;
}
