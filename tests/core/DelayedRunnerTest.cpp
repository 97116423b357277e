// The delayed runner: when and where a request runs, a method that raises,
// and the end of the program with requests waiting or handed over.
#include "core/DelayedRunner.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Collects the lines sent to the "TDebugMessageForm" viewer, on a socket in
// a private folder so that parallel test programs never share it.
class RunnerTrace {
public:
    RunnerTrace()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            hadDir_ = true;
            savedDir_ = old;
        }
        char folder[] = "/tmp/varsen-trace-XXXXXX";
        if (!::mkdtemp(folder))
            return;
        dir_ = folder;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        path_ = platform::channelPath("TDebugMessageForm");
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (path_.size() >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RunnerTrace()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (!dir_.empty())
            ::rmdir(dir_.c_str());
        if (hadDir_)
            ::setenv("XDG_RUNTIME_DIR", savedDir_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    RunnerTrace(const RunnerTrace&) = delete;
    RunnerTrace& operator=(const RunnerTrace&) = delete;

    bool active() const { return fd_ >= 0; }

    // The texts (ASCII) received within `seconds`, each with its colour.
    std::multimap<std::string, std::uint32_t> collect(double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p {fd_, POLLIN, 0};
            if (fd_ < 0 || ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0)
                return lines_;
            unsigned char b[4096];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n < 4)
                continue;
            std::string text;
            for (ssize_t i = 4; i + 1 < n && (b[i] | b[i + 1]); i += 2)
                text.push_back(b[i + 1] == 0 && b[i] < 0x80 ? static_cast<char>(b[i]) : '?');
            lines_.emplace(text, static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16));
        }
    }

private:
    int fd_ = -1;
    std::string dir_;
    std::string path_;
    bool hadDir_ = false;
    std::string savedDir_;
    std::multimap<std::string, std::uint32_t> lines_;
};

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
        const auto start = Clock::now();
        while (count() < n && secondsSince(start) < seconds)
            platform::delaySeconds(0.005);
        return count() >= n;
    }
};

class DelayedRunner : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::isMainThread()); }
    void TearDown() override
    {
        shutdownDelayedRunner();
        platform::processPosted();
    }
    Recorder rec;
};

TEST_F(DelayedRunner, AnImmediateRequestRunsOnTheMainThreadAtItsNextProcessingNotInsideTheCall)
{
    const float delays[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    int value = 0;
    for (float delay : delays) {
        SCOPED_TRACE(delay);
        rec.values.clear();
        rec.onMain.clear();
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
    RunnerTrace trace;
    runDelayed(1, 0, MakeProc<&Recorder::Raise>(&rec));
    ASSERT_TRUE(rec.pumpUntil(1, 2.0));
    runDelayed(2, 0.02f, MakeProc<&Recorder::Run>(&rec));
    ASSERT_TRUE(rec.pumpUntil(2, 2.0));
    EXPECT_EQ(rec.values, (std::vector<int> {1, 2}));
    if (!trace.active())
        return;
    const auto lines = trace.collect(0.5);
    EXPECT_EQ(lines.count("EROR IN Delayed runner THREAD"), 1u);
    EXPECT_EQ(lines.count("Delayed procedure run with 2"), 1u);
    EXPECT_EQ(lines.count("Delayed procedure run with 1"), 0u);
}

TEST_F(DelayedRunner, RequestsStillWaitingWhenTheProgramEndsNeverRun)
{
    runDelayed(1, 0.3f, MakeProc<&Recorder::Run>(&rec));
    runDelayed(2, 1.0e6f, MakeProc<&Recorder::Run>(&rec));
    runDelayed(3, std::numeric_limits<float>::infinity(), MakeProc<&Recorder::Run>(&rec));
    const auto start = Clock::now();
    shutdownDelayedRunner();
    EXPECT_LT(secondsSince(start), 0.2) << "the end waited for the delays";
    platform::delaySeconds(0.5);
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
    EXPECT_LT(secondsSince(start), 0.5);
    platform::processPosted();
    platform::delaySeconds(0.05);
    EXPECT_EQ(rec.count(), 0u) << "a call handed over before the end ran after it";
}

TEST(ThreadedDelayedRunner, RequestsFromSeveralThreadsEachRunOnceOnTheMainThread)
{
    ASSERT_TRUE(platform::isMainThread());
    Recorder rec;
    constexpr int threads = 4, perThread = 25;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([t, &rec] {
            for (int i = 0; i < perThread; ++i)
                runDelayed(t * perThread + i, 0.01f * static_cast<float>(i % 5), MakeProc<&Recorder::Run>(&rec));
        });
    EXPECT_TRUE(rec.pumpUntil(threads * perThread, 10.0));
    for (std::thread& c : callers)
        c.join();
    ASSERT_TRUE(rec.pumpUntil(threads * perThread, 10.0));

    std::vector<int> seen(threads * perThread, 0);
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
            while (!go.load()) {
            }
            for (int i = 0; i < perThread; ++i) {
                runDelayed(t * perThread + i, 0.002f * static_cast<float>(i % 7), MakeProc<&Recorder::Run>(&rec));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    go = true;
    const auto start = Clock::now();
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
    for (int n : seen)
        EXPECT_LE(n, 1);
}

}  // namespace
