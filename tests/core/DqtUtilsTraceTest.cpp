/*
 * Checks three trace routines, a message-pumping delay and a special-folder lookup. A Viewer binds
 * a test collector under one window class in the fixture's temporary runtime folder and hands back
 * each datagram exactly as it arrived. The tests compare that byte for byte with the layout
 * Datagram builds from a colour and UTF-16 text. SendDebugMessageMulti and SendDebugText reach the
 * multi-window viewer, and SendDebugMessage reaches the single-window one. The delay tests post
 * one task to the main thread before waiting, so a count of one shows the wait ran pending work.
 */
#include "core/DqtUtils.h"
#include "platform/Platform.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// A trace viewer of one window class, in the test's runtime folder.
class Viewer {
public:
    // Binds at construction; bound() reports whether the collector took the window class, so each
    // test asserts it before sending anything.
    Viewer(const std::string& folder, const char* windowClass)
        : collector_(testsupport::TraceCollector::InFolder{folder}, windowClass)
    {
    }
    bool bound() const { return collector_.active(); }

    // The next datagram as it came, or nothing within `ms` milliseconds.
    std::optional<std::vector<std::uint8_t>> receive(int ms = 2000)
    {
        // The collector takes seconds, so the default 2000 ms becomes 2.0 and the 100 ms probes
        // for silence become 0.1.
        std::optional<testsupport::TraceCollector::Line> line = collector_.next(ms / 1000.0);
        if (!line)
            return std::nullopt;
        return line->raw;
    }

private:
    testsupport::TraceCollector collector_;
};

class DqtUtilsTrace : public ::testing::Test {
protected:

    // Colour (4 bytes little-endian) followed by the UTF-16LE text and zero.
    static std::vector<std::uint8_t> Datagram(std::uint32_t colour, const std::u16string& text)
    {
        // Worked example: colour 255 with text "x" gives FF 00 00 00, then 78 00, then 00 00,
        // eight bytes in all; empty text gives six, as the first test's last check expects.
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

    // The runtime folder of the test's own, where both viewers listen.
    testsupport::TempFolder dir_{"dqtutils"};
    // Members initialise in declaration order, so dir_ exists before this reads its path, and dir_
    // outlives it on destruction.
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
};

TEST_F(DqtUtilsTrace, MultiViewerGetsColourAndUtf16Text)
{
    Viewer multi(dir_.path(), "TDebugMessageFormMulti");
    ASSERT_TRUE(multi.bound());

    struct Case {
        std::uint32_t colour;
        std::string text;
        std::u16string sent;
        std::uint32_t colourSent;
    };
    // The last case sends UTF-8 text; its expected units show the second non-blank character
    // arriving as a surrogate pair of two 16-bit units.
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
    // Colour 0 with empty text: four colour bytes plus the two-byte terminator make 6.
    SendDebugMessageMulti(0, "");
    const auto empty = multi.receive();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size(), 6u);
}

TEST_F(DqtUtilsTrace, EachRoutineReachesItsOwnViewer)
{
    Viewer multi(dir_.path(), "TDebugMessageFormMulti");
    Viewer single(dir_.path(), "TDebugMessageForm");
    ASSERT_TRUE(multi.bound());
    ASSERT_TRUE(single.bound());

    SendDebugMessage(128, "runner");
    auto got = single.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Datagram(128, u"runner"));
    // A 100 ms wait with nothing arriving shows the message reached one viewer only.
    EXPECT_FALSE(multi.receive(100).has_value());

    SendDebugText("plain");
    got = multi.receive();
    ASSERT_TRUE(got.has_value());
    // SendDebugText takes no colour, and its datagram carries colour 0.
    EXPECT_EQ(*got, Datagram(0, u"plain"));
    EXPECT_FALSE(single.receive(100).has_value());
}

TEST_F(DqtUtilsTrace, NoViewerCostsNothing)
{
    // No viewer is bound in this test's folder, and 300 sends must still finish within a second.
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
    // The task is posted before the wait starts, so it can only have run if the wait itself pumped
    // the main thread's queue.
    ran = 0;
    platform::runOnMainThread([&ran] { ++ran; });
    const auto start = std::chrono::steady_clock::now();
    wait(arg);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DqtUtilsDelay, ZeroNegativeAndNonFiniteOnlyRunWhatIsPending)
{
    // Posted work runs only when the main thread pumps, so the test must run on it.
    ASSERT_TRUE(platform::isMainThread());
    // Zero, negative, NaN, both infinities and a sub-millisecond span must all return promptly,
    // yet still run the one pending task.
    for (double w : {0.0, -1.0, -1e300, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 0.0004}) {
        int ran = 0;
        const double took = SecondsOf(DelaySeconds, w, ran);
        EXPECT_LT(took, 1.0) << w;
        EXPECT_EQ(ran, 1) << w;
    }
}

TEST(DqtUtilsDelay, WaitsAndKeepsPostedWorkRunning)
{
    ASSERT_TRUE(platform::isMainThread());
    int ran = 0;
    const double took = SecondsOf(DelaySeconds, 0.08, ran);
    // 0.075 leaves 5 ms of slack under the requested 0.08 s for clock granularity.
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
    // A flag bit set above the folder number does not change the folder it maps to.
    EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL | 0x8000), platform::documentsFolder());
    EXPECT_EQ(SpecialFolderPath(CSIDL_APPDATA), platform::userDataFolder());
    // Both application-data numbers map to the same user data folder.
    EXPECT_EQ(SpecialFolderPath(CSIDL_LOCAL_APPDATA), platform::userDataFolder());
    EXPECT_FALSE(SpecialFolderPath(CSIDL_PERSONAL).empty());
    // Numbers with no mapping give an empty path.
    EXPECT_EQ(SpecialFolderPath(0x99), "");
    EXPECT_EQ(SpecialFolderPath(-1), "");
}

}  // namespace
