#include "platform/Platform.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

const char* const kMulti = "TDebugMessageFormMulti";
const char* const kSingle = "TDebugMessageForm";
const char* const kPipe = "CBXMsgPipeFTDI";

// A listener bound where a viewer (or the message pipe) would be.
class Listener {
public:
    explicit Listener(const char* windowClass) : path_(platform::channelPath(windowClass))
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ::unlink(path_.c_str());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Listener() { close(); }
    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
            fd_ = -1;
        }
    }
    bool bound() const { return bound_; }
    // One datagram, or nothing within the time.
    std::optional<Bytes> receive(int timeoutMs = 1000)
    {
        pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return std::nullopt;
        Bytes buffer(65536);
        const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

// Each test gets a runtime folder of its own, so no real viewer takes part.
class Channels : public testing::Test {
protected:
    testsupport::TempFolder runtime_;
    testsupport::ScopedEnv env_ {"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

TEST_F(Channels, PathFollowsTheRuntimeFolderOrTmpWithTheUserId)
{
    EXPECT_EQ(platform::channelPath(kMulti), runtime_.path() + "/TDebugMessageFormMulti");
    const std::string inTmp = "/tmp/CBXMsgPipeFTDI-" + std::to_string(::getuid());
    {
        testsupport::ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(platform::channelPath(kPipe), inTmp);
    }
    {
        testsupport::ScopedEnv empty("XDG_RUNTIME_DIR", "");
        EXPECT_EQ(platform::channelPath(kPipe), inTmp);
    }
}

TEST_F(Channels, TraceLineIsOneDatagramOfColourAndZeroTerminatedUtf16)
{
    struct Case {
        std::uint32_t colour;
        std::u16string text;
        Bytes bytes;
    };
    const Case cases[] = {
        // only the low 24 bits of the colour are sent
        {0x12345678, u"", {0x78, 0x56, 0x34, 0x00, 0x00, 0x00}},
        {255, u"Ab", {0xFF, 0x00, 0x00, 0x00, 'A', 0x00, 'b', 0x00, 0x00, 0x00}},
        // e acute, the euro sign and a character outside the basic plane (two units)
        {0x800080, u"\u00E9\u20AC\U0001F600",
         {0x80, 0x00, 0x80, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}},
    };
    Listener viewer(kMulti);
    ASSERT_TRUE(viewer.bound());
    for (const auto& c : cases) {
        platform::sendTrace(kMulti, c.colour, c.text);
        const auto got = viewer.receive();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.bytes);
    }
    // The pointer form sends the given units and adds the terminator itself.
    const char16_t longer[] = u"xyz";
    platform::sendTrace(kMulti, 0, longer, 2);
    const auto got = viewer.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Bytes {0, 0, 0, 0, 'x', 0, 'y', 0, 0, 0}));
}

TEST_F(Channels, EachWindowClassHasItsOwnViewer)
{
    Listener multi(kMulti);
    Listener single(kSingle);
    ASSERT_TRUE(multi.bound() && single.bound());
    platform::sendTrace(kSingle, 1, u"one");
    EXPECT_FALSE(multi.receive(50).has_value());
    const auto got = single.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 4u + 8u);
}

TEST_F(Channels, WithoutViewerTraceReturnsAtOnce)
{
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i)
        platform::sendTrace(kMulti, 0, u"nobody listens");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);

    // A path that cannot be a socket address, and a missing class name.
    testsupport::ScopedEnv deep("XDG_RUNTIME_DIR", std::string(200, 'd').insert(0, "/").c_str());
    platform::sendTrace(kMulti, 0, u"too long");
    platform::sendTrace(nullptr, 0, u"no class");
    EXPECT_FALSE(platform::sendPipeByte(kPipe, 1));
}

TEST_F(Channels, PipeByteReachesTheListenerAndFailsWithoutOne)
{
    EXPECT_FALSE(platform::sendPipeByte(kPipe, 2));
    Listener pipe(kPipe);
    ASSERT_TRUE(pipe.bound());
    for (std::uint8_t value : {std::uint8_t {0}, std::uint8_t {3}}) {
        EXPECT_TRUE(platform::sendPipeByte(kPipe, value));
        const auto got = pipe.receive();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, (Bytes {value}));
    }
    pipe.close();
    EXPECT_FALSE(platform::sendPipeByte(kPipe, 2));
}

// The lines are sent on a worker so that a blocking send fails the test
// instead of hanging it: closing the viewer releases a blocked sender.
class ThreadedTraceChannel : public Channels {};

TEST_F(ThreadedTraceChannel, ViewerThatNeverReadsDoesNotStallTheCaller)
{
    Listener viewer(kMulti);
    ASSERT_TRUE(viewer.bound());
    auto sending = std::async(std::launch::async, [] {
        const std::u16string line(100, u'x');
        for (int i = 0; i < 100000; ++i)
            platform::sendTrace(kMulti, 0xFF, line);
    });
    const bool finished = sending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    viewer.close();
    sending.wait();
    EXPECT_TRUE(finished) << "sending to a full viewer blocked";
}

TEST_F(ThreadedTraceChannel, LinesFromSeveralThreadsArriveWhole)
{
    // The kernel keeps only a few datagrams queued, so a burst loses lines;
    // what arrives must still be whole lines, each from one sender.
    Listener viewer(kMulti);
    ASSERT_TRUE(viewer.bound());
    constexpr int kThreads = 4;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([t] {
            const std::u16string line(10 + t, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < 200; ++i)
                platform::sendTrace(kMulti, static_cast<std::uint32_t>(t), line);
        });
    int received = 0;
    while (auto got = viewer.receive(200)) {
        ASSERT_GE(got->size(), 4u);
        const int t = (*got)[0];
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(got->size(), 4u + 2u * (10 + t + 1));
        for (std::size_t i = 4; i + 2 < got->size(); i += 2)
            EXPECT_EQ((*got)[i], 'a' + t);
        ++received;
    }
    for (auto& s : senders)
        s.join();
    EXPECT_GT(received, 0);
}

// The tests' collector takes this process's lines before they are sent:
// the burst above loses none, each sender's lines stay in their order, and
// a line for another viewer still goes out on the socket.
TEST_F(ThreadedTraceChannel, TheTestCollectorOfThisProcessTakesEveryLineOfABurst)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::string> texts;
    {
        testsupport::TraceCollector collector;
        ASSERT_TRUE(collector.active());
        Listener other(kSingle);
        ASSERT_TRUE(other.bound());
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    const std::string text = std::to_string(t) + ":" + std::to_string(i);
                    platform::sendTrace(kMulti, static_cast<std::uint32_t>(t), std::u16string(text.begin(), text.end()));
                }
            });
        for (auto& s : senders)
            s.join();
        platform::sendTrace(kSingle, 7, u"elsewhere");
        EXPECT_TRUE(other.receive().has_value()) << "a line for a viewer the collector is not";
        texts = collector.texts();
    }
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLines));
    int next[kThreads] = {};
    for (const std::string& text : texts) {
        const int t = text[0] - '0';
        ASSERT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    // Gone with the collector: the next line is the socket's again.
    Listener viewer(kMulti);
    ASSERT_TRUE(viewer.bound());
    platform::sendTrace(kMulti, 1, u"after");
    EXPECT_TRUE(viewer.receive().has_value());
}

}  // namespace
