#include "ui/logic/MainThreadRelay.h"

#include "platform/Platform.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

struct TMainThreadRelay::TState {
    mutable std::mutex lock;
    bool open = true;
    bool held = false;
    int waiting = 0;
    // The work of each kind that waits for the main thread; one queued call
    // per entry takes it out, except for the entries kept while held, which
    // have none yet.
    std::map<std::uint32_t, TWork> latest;
    std::set<std::uint32_t> kept;
};

namespace {

std::atomic<std::uint64_t> handedOverCount{0};
// Work queued for the main thread by every relay together (what is kept
// while held is not queued yet).
std::atomic<int> waitingCount{0};

}  // namespace

TMainThreadRelay::TMainThreadRelay() : state_(std::make_shared<TState>()) {}

TMainThreadRelay::~TMainThreadRelay()
{
    close();
}

void TMainThreadRelay::run(TWork work)
{
    if (!work)
        return;
    if (!platform::isMainThread()) {
        post(std::move(work));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->open)
            return;
    }
    work();
}

void TMainThreadRelay::post(TWork work)
{
    if (!work)
        return;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->open)
            return;
        ++state_->waiting;
        ++waitingCount;
    }
    if (!platform::isMainThread())
        ++handedOverCount;
    std::weak_ptr<TState> weak = state_;
    platform::runOnMainThread([weak, work = std::move(work)] {
        const std::shared_ptr<TState> state = weak.lock();
        if (!state)
            return;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (!state->open)
                return;
            --state->waiting;
            --waitingCount;
        }
        work();
    });
}

void TMainThreadRelay::latest(std::uint32_t kind, TWork work)
{
    if (!work)
        return;
    if (platform::isMainThread()) {
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (!state_->open)
                return;
            // What waits is older than this: it would only repeat it.
            if (state_->latest.erase(kind) != 0) {
                --state_->waiting;
                if (state_->kept.erase(kind) == 0)
                    --waitingCount;
            }
        }
        work();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->open)
            return;
        ++handedOverCount;
        auto [it, added] = state_->latest.try_emplace(kind);
        it->second = std::move(work);
        if (!added)
            return;  // the call queued (or to be queued) for the one it replaces runs this one
        ++state_->waiting;
        if (state_->held) {
            state_->kept.insert(kind);
            return;
        }
        ++waitingCount;
    }
    queueLatest(state_, kind);
}

void TMainThreadRelay::hold(bool held)
{
    std::vector<std::uint32_t> release;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->held = held;
        if (held || !state_->open)
            return;
        for (std::uint32_t kind : state_->kept)
            if (state_->latest.count(kind) != 0)
                release.push_back(kind);
        state_->kept.clear();
        waitingCount += static_cast<int>(release.size());
    }
    for (std::uint32_t kind : release)
        queueLatest(state_, kind);
}

void TMainThreadRelay::queueLatest(const std::weak_ptr<TState>& weak, std::uint32_t kind)
{
    platform::runOnMainThread([weak, kind] {
        const std::shared_ptr<TState> state = weak.lock();
        if (!state)
            return;
        TWork work;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (!state->open)
                return;
            auto it = state->latest.find(kind);
            if (it == state->latest.end())
                return;  // ran on the main thread meanwhile
            work = std::move(it->second);
            state->latest.erase(it);
            --state->waiting;
            --waitingCount;
        }
        work();
    });
}

void TMainThreadRelay::close()
{
    std::map<std::uint32_t, TWork> dropped;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->open = false;
        // What was kept while held was never queued.
        waitingCount -= state_->waiting - static_cast<int>(state_->kept.size());
        state_->waiting = 0;
        dropped.swap(state_->latest);
        state_->kept.clear();
    }
    // The closures go outside the lock: their captures may do anything when
    // they are destroyed.
}

bool TMainThreadRelay::closed() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return !state_->open;
}

int TMainThreadRelay::waitingEverywhere()
{
    return waitingCount;
}

std::uint64_t TMainThreadRelay::handedOver()
{
    return handedOverCount;
}

int TMainThreadRelay::waiting() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->waiting;
}
