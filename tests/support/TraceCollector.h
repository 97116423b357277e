// A trace viewer for tests: binds the trace channel in a runtime folder of
// its own for as long as it lives and collects every line sent there
// (colour and text).
//
//     testsupport::TraceCollector& traces = testsupport::sharedTraces();
//     testsupport::sharedTraces("TDebugMessageForm");   // the other viewer
//     traces.clear();                       // (each test starts empty)
//     ...                                   // code that traces
//     EXPECT_EQ(traces.count("Abandoning meter connection"), 1);
//
// The channel path follows $XDG_RUNTIME_DIR, which the collector points at
// its folder while it lives (and puts back afterwards). Since every trace
// line reads that variable, make the collector before the code under test
// starts threads: sharedTraces() does it once per test program, on first
// use, and keeps it to the end.
//
// TraceCollector(InFolder{folder}) binds in a given folder instead and
// leaves the environment alone: for a program started by the test with that
// folder as its $XDG_RUNTIME_DIR, or for two collectors of different window
// classes in one folder.
//
// Lines of this process. The system queues only a few datagrams for a
// socket (ten by default), so on a busy machine a reader thread would fall
// behind a burst and lose lines: a collector for this process's own trace
// (the default one, and sharedTraces of any class) takes them before they
// are sent, through the platform's trace tap, on the tracing thread. Its
// socket still serves what comes from elsewhere (a library with a platform
// layer of its own, another process).
//
// Threads. A reader thread of its own empties the socket as lines arrive;
// every query also empties the socket first, so a line sent before the
// query is always seen. Safe from any thread.
#pragma once

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TraceCollector {
public:
    struct Line {
        std::uint32_t colour = 0;
        std::string text;
        // The datagram as it came (colour, UTF-16LE text, terminating zero).
        std::vector<std::uint8_t> raw;
    };

    explicit TraceCollector(const char* windowClass = "TDebugMessageFormMulti")
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            savedDir_ = old;
        char folder[] = "/tmp/varsen-trace-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return;
        dir_ = folder;
        ownsDir_ = true;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        bind(platform::channelPath(windowClass));
        tapThisProcess();
    }

    // A collector that binds the channel in `folder` and leaves this
    // process's environment and the folder alone: for another process (its
    // $XDG_RUNTIME_DIR), or for the datagrams as the socket carries them.
    // `thisProcess` also takes this process's lines to it before they are
    // sent (see above).
    struct InFolder {
        std::string path;
        bool thisProcess = false;
    };
    explicit TraceCollector(const InFolder& folder, const char* windowClass = "TDebugMessageFormMulti")
        : dir_(folder.path), keepEnvironment_(true)
    {
        bind(dir_ + "/" + windowClass);
        if (folder.thisProcess)
            tapThisProcess();
    }

    ~TraceCollector()
    {
        untap();
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
        std::error_code ignored;
        if (ownsDir_)
            std::filesystem::remove_all(dir_, ignored);
        if (keepEnvironment_)
            return;
        if (savedDir_)
            ::setenv("XDG_RUNTIME_DIR", savedDir_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    TraceCollector(const TraceCollector&) = delete;
    TraceCollector& operator=(const TraceCollector&) = delete;

    bool active() const { return fd_ >= 0; }
    const std::string& folder() const { return dir_; }

    // Every line received so far, in order.
    std::vector<Line> lines()
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
        return lines_;
    }
    // The lines whose text begins with `prefix`, in order.
    std::vector<Line> linesStarting(const std::string& prefix)
    {
        std::vector<Line> found;
        for (Line& line : lines())
            if (line.text.rfind(prefix, 0) == 0)
                found.push_back(std::move(line));
        return found;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const Line& line : lines())
            out.push_back(line.text);
        return out;
    }
    // Lines whose text holds `fragment`.
    int count(const std::string& fragment)
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return line.text.find(fragment) != std::string::npos;
        }));
    }
    // Lines that are exactly `text` in `colour`.
    int countExact(const std::string& text, std::uint32_t colour)
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return line.text == text && line.colour == colour;
        }));
    }
    bool has(const std::string& text, std::uint32_t colour) { return countExact(text, colour) > 0; }
    // A line that is exactly `text`, in any colour.
    bool saw(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
        return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) { return line.text == text; });
    }
    // Index of the first line holding `fragment`, -1 when none.
    int first(const std::string& fragment)
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].text.find(fragment) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
    // Waits until a line holds `fragment`; False after `seconds`.
    bool waitFor(const std::string& fragment, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (count(fragment) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The next line that next() has not handed out yet, waiting up to
    // `seconds` for it; nothing when none came.
    std::optional<Line> next(double seconds = 2.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                drain();
                if (next_ < lines_.size())
                    return lines_[next_++];
            }
            if (std::chrono::steady_clock::now() >= end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Waits until a line in `colour` holds `fragment`; False after `seconds`.
    bool waitFor(std::uint32_t colour, const std::string& fragment, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (const Line& line : lines())
                if (line.colour == colour && line.text.find(fragment) != std::string::npos)
                    return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Forgets what was received (and what is still queued).
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
        lines_.clear();
        next_ = 0;
    }

private:
    // The collectors that take this process's lines, by channel path.
    struct Taps {
        std::mutex lock;
        std::map<std::string, TraceCollector*> byPath;
    };
    static Taps& taps()
    {
        static Taps t;
        return t;
    }
    static bool take(const char* path, std::uint32_t colour, const char16_t* text, std::size_t length)
    {
        Taps& t = taps();
        std::lock_guard<std::mutex> guard(t.lock);
        const auto it = t.byPath.find(path);
        if (it == t.byPath.end())
            return false;
        // The datagram the socket would have carried.
        std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                         static_cast<std::uint8_t>(colour >> 16), 0};
        for (std::size_t i = 0; i <= length; ++i) {
            const char16_t unit = i < length ? text[i] : 0;
            raw.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            raw.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        it->second->append(raw.data(), raw.size());
        return true;
    }
    void tapThisProcess()
    {
        if (fd_ < 0)
            return;
        Taps& t = taps();
        std::lock_guard<std::mutex> guard(t.lock);
        t.byPath[path_] = this;
        tapped_ = true;
        platform::setTraceTap(&TraceCollector::take);
    }
    void untap()
    {
        if (!tapped_)
            return;
        Taps& t = taps();
        std::lock_guard<std::mutex> guard(t.lock);
        t.byPath.erase(path_);
    }

    void bind(const std::string& path)
    {
        path_ = path;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path_.size() >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0)
            return;
        // A large queue, so that a burst is not lost before it is read.
        const int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        reader_ = std::thread([this] { read(); });
    }

    void read()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            std::lock_guard<std::mutex> guard(lock_);
            drain();
        }
    }
    // Under lock_.
    void drain()
    {
        if (fd_ < 0)
            return;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n < 0)
                return;
            addLine(buffer_.data(), static_cast<std::size_t>(n));
        }
    }
    // A line taken before it was sent: after what the socket holds, which
    // was sent earlier.
    void append(const std::uint8_t* datagram, std::size_t n)
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
        addLine(datagram, n);
    }
    // Under lock_: one datagram as a line.
    void addLine(const std::uint8_t* datagram, std::size_t n)
    {
        Line line;
        line.raw.assign(datagram, datagram + n);
        if (n < 4) {
            // Too short to carry a colour: kept as it came.
            lines_.push_back(std::move(line));
            return;
        }
        line.colour = static_cast<std::uint32_t>(datagram[0]) | (datagram[1] << 8) | (datagram[2] << 16) |
                      (static_cast<std::uint32_t>(datagram[3]) << 24);
        std::u16string text;
        for (std::size_t i = 4; i + 1 < n; i += 2) {
            const char16_t c = static_cast<char16_t>(datagram[i] | (datagram[i + 1] << 8));
            if (c == 0)
                break;
            text.push_back(c);
        }
        line.text = utf8Of(text);
        lines_.push_back(std::move(line));
    }

    // The platform layer alone, so that every test program can use it.
    static std::string utf8Of(const std::u16string& text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            else if (c >= 0xD800 && c < 0xE000)
                c = 0xFFFD;  // a lone surrogate
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }

    int fd_ = -1;
    std::string dir_;
    bool ownsDir_ = false;
    bool keepEnvironment_ = false;
    bool tapped_ = false;
    std::string path_;
    std::optional<std::string> savedDir_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(65536);
    std::vector<Line> lines_;
    std::size_t next_ = 0;
    std::thread reader_;
};

namespace detail {

// The shared collectors made so far.
struct SharedCollectors {
    std::mutex lock;
    std::vector<TraceCollector*> made;
};
inline SharedCollectors& sharedCollectors()
{
    static SharedCollectors shared;
    return shared;
}

// Empties the shared collectors as each test starts, so that a test sees
// only what was traced since: in one process after other tests (a suite's
// entry, a whole program's run) a line an earlier test traced would pass
// a later test's wait at once.
class ClearTracesAtTestStart final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        SharedCollectors& shared = sharedCollectors();
        std::lock_guard<std::mutex> guard(shared.lock);
        for (TraceCollector* collector : shared.made)
            collector->clear();
    }
};
// Registered while the program starts; GoogleTest owns it.
inline const bool clearTracesRegistered =
    (testing::UnitTest::GetInstance()->listeners().Append(new ClearTracesAtTestStart), true);

}  // namespace detail

// One collector per window class for the whole test program, made on first
// use, all in the runtime folder of the first ("TDebugMessageFormMulti"),
// which they keep to the end. Each is emptied as a test starts.
inline TraceCollector& sharedTraces(const std::string& windowClass = "TDebugMessageFormMulti")
{
    static TraceCollector& multi = [] () -> TraceCollector& {
        static TraceCollector collector;
        detail::SharedCollectors& shared = detail::sharedCollectors();
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.made.push_back(&collector);
        return collector;
    }();
    if (windowClass == "TDebugMessageFormMulti")
        return multi;
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<TraceCollector>> others;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<TraceCollector>& collector = others[windowClass];
    if (!collector) {
        collector =
            std::make_unique<TraceCollector>(TraceCollector::InFolder{multi.folder(), true}, windowClass.c_str());
        detail::SharedCollectors& shared = detail::sharedCollectors();
        std::lock_guard<std::mutex> sharedGuard(shared.lock);
        shared.made.push_back(collector.get());
    }
    return *collector;
}

}  // namespace testsupport

namespace testsupport {

// The shared collector of a window class, emptied: for a test that looks
// only at what it traces itself.
inline TraceCollector& freshTraces(const std::string& windowClass = "TDebugMessageFormMulti")
{
    TraceCollector& traces = sharedTraces(windowClass);
    traces.clear();
    return traces;
}

}  // namespace testsupport
