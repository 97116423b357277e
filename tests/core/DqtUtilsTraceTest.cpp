#include "core/DqtUtils.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// A stand-in trace viewer: a datagram socket bound where the viewer of one
// window class listens, in a runtime folder of the test's own.
class Viewer {
public:
    explicit Viewer(const char* windowClass)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        path_ = platform::channelPath(windowClass);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        ::unlink(path_.c_str());
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Viewer()
    {
        if (fd_ >= 0)
            close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }

    // The next datagram, or nothing within `ms` milliseconds.
    std::optional<std::vector<std::uint8_t>> receive(int ms = 2000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return std::nullopt;
        std::vector<std::uint8_t> buf(65536);
        const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0)
            return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

private:
    int fd_ = -1;
    std::string path_;
    bool bound_ = false;
};

class DqtUtilsTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old)
            saved_ = old;
        char tmpl[] = "/tmp/dqtutils-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Colour (4 bytes little-endian) followed by the UTF-16LE text and zero.
    static std::vector<std::uint8_t> Datagram(std::uint32_t colour, const std::u16string& text)
    {
        std::vector<std::uint8_t> d = {
            static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
            static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 24)};
        for (char16_t c : text) {
            d.push_back(static_cast<std::uint8_t>(c));
            d.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        d.push_back(0);
        d.push_back(0);
        return d;
    }

    std::string dir_;
    std::optional<std::string> saved_;
};

TEST_F(DqtUtilsTrace, MultiViewerGetsColourAndUtf16Text)
{
    Viewer multi("TDebugMessageFormMulti");
    ASSERT_TRUE(multi.bound());

    struct Case {
        std::uint32_t colour;
        std::string text;
        std::u16string sent;
        std::uint32_t colourSent;
    };
    const std::vector<Case> cases = {
        {255, "Kiv3_3 connected", u"Kiv3_3 connected", 255},
        {0x12345678, "x", u"x", 0x345678},  // only the low 24 bits travel
        {0x800080, "", u"", 0x800080},       // just the terminating zero
        {0, "\xCE\xA9 \xF0\x9F\x98\x80", {0x03A9, u' ', 0xD83D, 0xDE00}, 0},
    };
    for (const auto& c : cases) {
        SendDebugMessageMulti(c.colour, c.text);
        const auto got = multi.receive();
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, Datagram(c.colourSent, c.sent)) << c.text;
    }
    SendDebugMessageMulti(0, "");
    const auto empty = multi.receive();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size(), 6u);
}

TEST_F(DqtUtilsTrace, EachRoutineReachesItsOwnViewer)
{
    Viewer multi("TDebugMessageFormMulti");
    Viewer single("TDebugMessageForm");
    ASSERT_TRUE(multi.bound());
    ASSERT_TRUE(single.bound());

    SendDebugMessage(128, "runner");
    auto got = single.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Datagram(128, u"runner"));
    EXPECT_FALSE(multi.receive(100).has_value());

    SendDebugText("plain");
    got = multi.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Datagram(0, u"plain"));
    EXPECT_FALSE(single.receive(100).has_value());
}

TEST_F(DqtUtilsTrace, NoViewerCostsNothing)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        SendDebugMessageMulti(255, "nobody listens");
        SendDebugMessage(255, "nobody listens");
        SendDebugText("nobody listens");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// ---------------------------------------------------------------------------
// The message-pumping wait
// ---------------------------------------------------------------------------

double SecondsOf(void (*wait)(double), double arg, int& ran)
{
    ran = 0;
    platform::runOnMainThread([&ran] { ++ran; });
    const auto start = std::chrono::steady_clock::now();
    wait(arg);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DqtUtilsDelay, ZeroNegativeAndNonFiniteOnlyRunWhatIsPending)
{
    ASSERT_TRUE(platform::isMainThread());
    for (double w : {0.0, -1.0, -1e300, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 0.0004}) {
        int ran = 0;
        const double took = SecondsOf(DelaySeconds, w, ran);
        EXPECT_LT(took, 0.5) << w;
        EXPECT_EQ(ran, 1) << w;
    }
}

TEST(DqtUtilsDelay, WaitsAndKeepsPostedWorkRunning)
{
    ASSERT_TRUE(platform::isMainThread());
    int ran = 0;
    const double took = SecondsOf(DelaySeconds, 0.08, ran);
    EXPECT_GE(took, 0.075);
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(ran, 1);
}

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

TEST(DqtUtilsFolders, SpecialFolderPathMapsTheFolderNumbers)
{
    EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL), platform::documentsFolder());
    EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL | 0x8000), platform::documentsFolder());
    EXPECT_EQ(SpecialFolderPath(CSIDL_APPDATA), platform::userDataFolder());
    EXPECT_EQ(SpecialFolderPath(CSIDL_LOCAL_APPDATA), platform::userDataFolder());
    EXPECT_FALSE(SpecialFolderPath(CSIDL_PERSONAL).empty());
    EXPECT_EQ(SpecialFolderPath(0x99), "");
    EXPECT_EQ(SpecialFolderPath(-1), "");
}

}  // namespace
