#include "core/DelayedRunner.h"

#include "core/DqtUtils.h"
#include "platform/Platform.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait we arm a timer for; longer requests simply wait for the end
// of the program.
constexpr double MaxDelaySeconds = 1.0e8;

const char* const RunnerErrorText = "EROR IN Delayed runner THREAD";

// What a worker and the call it handed to the main thread share. The call
// may still sit in the main thread's queue after the worker and the manager
// are gone, so it holds this and nothing else of the runner.
struct TCallState {
    enum Stage { Waiting, Posted, Running, Ran, Raised };

    std::mutex lock;
    std::condition_variable changed;
    Stage stage = Waiting;
    bool cancelled = false;  // the program is ending: never run the method

    void cancel()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled = true;
        }
        changed.notify_all();
    }
};

class TDelayedThreadManager;

// One request and its worker.
class TDelayThread {
public:
    TDelayedProc delayed;
    int Value = 0;
    float delay = 0;
    Clock::time_point due;
    std::shared_ptr<TCallState> state = std::make_shared<TCallState>();
    std::thread worker;

    void execute(TDelayedThreadManager& manager);
};

class TDelayedThreadManager {
public:
    ~TDelayedThreadManager() { stopAll(); }

    void add(int Value, float delay, TDelayedProc proc);
    // Called by a worker on its own thread as its very last step; the worker
    // touches nothing of the manager afterwards.
    void endthread(TDelayThread* thread);
    void stopAll();

private:
    std::mutex lock;
    std::condition_variable threadEnded;
    // Requests whose workers have not finished, in the order of the requests.
    std::list<TDelayThread> Threads;
    // Workers that have finished but are not joined yet.
    std::list<TDelayThread> finished;
    bool stopping = false;

    void joinFinished();
};

void TDelayThread::execute(TDelayedThreadManager& manager)
{
    try {
        std::unique_lock<std::mutex> guard(state->lock);
        // A plain timed wait, woken early only by the end of the program.
        if (!state->changed.wait_until(guard, due, [this] { return state->cancelled; })) {
            state->stage = TCallState::Posted;
            guard.unlock();

            std::shared_ptr<TCallState> shared = state;
            TDelayedProc proc = delayed;
            int value = Value;
            platform::runOnMainThread([shared, proc, value] {
                {
                    std::lock_guard<std::mutex> callGuard(shared->lock);
                    if (shared->cancelled)
                        return;
                    shared->stage = TCallState::Running;
                }
                bool raised = false;
                try {
                    proc(value);
                } catch (...) {
                    raised = true;
                }
                {
                    std::lock_guard<std::mutex> callGuard(shared->lock);
                    shared->stage = raised ? TCallState::Raised : TCallState::Ran;
                }
                shared->changed.notify_all();
            });

            guard.lock();
            // At the end of the program we stop waiting even when the method is
            // running: the one who ends the program may be that very method.
            state->changed.wait(guard, [this] {
                return state->cancelled || state->stage == TCallState::Ran || state->stage == TCallState::Raised;
            });
            const TCallState::Stage outcome = state->stage;
            guard.unlock();
            if (outcome == TCallState::Ran)
                SendDebugMessage(0, "Delayed procedure run with " + std::to_string(Value));
            else if (outcome == TCallState::Raised)
                SendDebugMessage(clRed, RunnerErrorText);
        }
    } catch (...) {
        try {
            SendDebugMessage(clRed, RunnerErrorText);
        } catch (...) {
        }
    }
    manager.endthread(this);
}

void TDelayedThreadManager::add(int Value, float delay, TDelayedProc proc)
{
    joinFinished();

    double seconds = delay;
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = std::isinf(seconds) && seconds > 0 ? MaxDelaySeconds : 0;
    if (seconds > MaxDelaySeconds)
        seconds = MaxDelaySeconds;

    std::lock_guard<std::mutex> guard(lock);
    if (stopping)
        return;
    TDelayThread& request = Threads.emplace_back();
    request.delayed = proc;
    request.Value = Value;
    request.delay = delay;
    request.due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    try {
        // The worker needs the lock to take itself out, so it cannot end
        // before this assignment is done.
        request.worker = std::thread([this, &request] { request.execute(*this); });
    } catch (...) {
        Threads.pop_back();
        SendDebugMessage(clRed, RunnerErrorText);
    }
}

void TDelayedThreadManager::endthread(TDelayThread* thread)
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = Threads.begin(); it != Threads.end(); ++it) {
        if (&*it == thread) {
            finished.splice(finished.end(), Threads, it);
            break;
        }
    }
    threadEnded.notify_all();
}

void TDelayedThreadManager::joinFinished()
{
    std::list<TDelayThread> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        done.splice(done.end(), finished);
    }
    for (TDelayThread& request : done)
        if (request.worker.joinable())
            request.worker.join();
}

void TDelayedThreadManager::stopAll()
{
    {
        std::unique_lock<std::mutex> guard(lock);
        stopping = true;
        for (TDelayThread& request : Threads)
            request.state->cancel();
        // Every worker now ends promptly: none waits for anything but its
        // own cancellation or the main thread, and both waits see it.
        threadEnded.wait(guard, [this] { return Threads.empty(); });
    }
    joinFinished();
}

std::mutex instanceLock;
std::unique_ptr<TDelayedThreadManager> delayedThreadManager;

}  // namespace

void runDelayed(int Value, float delay, TDelayedProc proc)
{
    if (!proc)
        return;
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!delayedThreadManager)
        delayedThreadManager = std::make_unique<TDelayedThreadManager>();
    delayedThreadManager->add(Value, delay, proc);
}

void shutdownDelayedRunner()
{
    std::unique_ptr<TDelayedThreadManager> manager;
    {
        std::lock_guard<std::mutex> guard(instanceLock);
        manager = std::move(delayedThreadManager);
    }
    if (manager)
        manager->stopAll();
}
