// The world description and the families of meters, seen through the
// control panel and a bare channel (as a stand-in sees the world).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/Kiv3_3ConfigRecords.h"
#include "sim/metersim/MeterSimControl.h"

using namespace std::chrono_literals;

namespace {

// Fetches cable `index` through the control panel and fails the test without aborting it if the
// call returns nonzero. In that case the zero-initialised record is returned, so later field
// checks fail on known values rather than on uninitialised memory.
MeterSimCableInfo cable(int index)
{
    MeterSimCableInfo info{};
    EXPECT_EQ(metersim_cable_info(index, &info), 0) << index;
    return info;
}

// Every test in this fixture ends by putting back the default world. A world described by one test
// therefore never carries over into the next.
class MeterWorld : public ::testing::Test {
protected:
    void TearDown() override { metersim_reset(nullptr); }
};

}  // namespace

TEST_F(MeterWorld, DefaultWorldIsOneCurrentLumetto)
{
    // A null description selects the default world. That world has one plugged cable whose board
    // is bd836_001 and whose serial is not empty.
    ASSERT_EQ(metersim_reset(nullptr), 0);
    ASSERT_EQ(metersim_cable_count(), 1);
    const MeterSimCableInfo c = cable(0);
    EXPECT_STREQ(c.description, "VS836-001 Lumetto");
    EXPECT_EQ(c.plugged, 1);
    EXPECT_EQ(c.board, Ordinal(CBoardType::bd836_001));
    EXPECT_GT(std::strlen(c.serial), 0u);

    // Mode 0 reads the RAM copy and mode 1 the stored copy. In a fresh world the two must match
    // byte for byte and carry a valid checksum.
    SUserConfig ram{}, nv{};
    ASSERT_EQ(metersim_read_user_settings(0, 0, &ram), 0);
    ASSERT_EQ(metersim_read_user_settings(0, 1, &nv), 0);
    EXPECT_TRUE(UserConfigChecksumValid(ram));
    EXPECT_EQ(std::memcmp(&ram, &nv, sizeof ram), 0);
    EXPECT_EQ(ram.Advanced.wPassword & 0x3FFF, 0);
    SKiv3_3Configuration config{};
    ASSERT_EQ(metersim_read_configuration(0, 1, &config, sizeof config), 0);
    EXPECT_EQ(config.wChecksum, RecordChecksum(config));
    // The size argument is checked against the requested record's layout. Any size other than
    // sizeof config is answered with -2, a status distinct from success.
    EXPECT_EQ(metersim_read_configuration(0, 1, &config, 1154), -2) << "not this generation's record";
}

TEST_F(MeterWorld, DescriptionKeysOverrideTheFamily)
{
    // Comments start at `;`, whether on their own line or after a header or value, while a `#`
    // inside a value is kept. Cable sections are numbered from 1 but addressed from index 0.
    // Family sets the board and the default description. A Description alone also fixes the
    // family, so cable 2 gets bd836_361 without a Family key.
    const char* world =
        "; two cables\n"
        "[library Kiv3_3]\n"
        "Version=0x03030101\n"
        "[cable 1]   ; the first\n"
        "Family=ProcessLumetto  ; a family\n"
        "Serial=FTPROC01#2\n"
        "MeterSerial=PL-0042\n"
        "[cable 2]\n"
        "Description=VS836-361 Dorvex\n"
        "Plugged=no\n"
        "Total=5000\n";
    ASSERT_EQ(metersim_reset(world), 0) << metersim_last_error();
    ASSERT_EQ(metersim_cable_count(), 2);
    EXPECT_STREQ(cable(0).description, "VS836-052 Process Lumetto");
    EXPECT_STREQ(cable(0).serial, "FTPROC01#2") << "a # inside a value stays";
    EXPECT_EQ(cable(0).board, Ordinal(CBoardType::bd836_052));
    char serial[20] = {};
    ASSERT_EQ(metersim_internal_serial(0, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "PL-0042");
    EXPECT_EQ(cable(1).board, Ordinal(CBoardType::bd836_361)) << "family taken from the description";
    EXPECT_EQ(cable(1).plugged, 0);
    EXPECT_EQ(metersim_total(1), 5000u);
    // The `[library ...]` section overrides the version of that library only. The check on
    // Kiv3_2_25 shows that the others still report a nonzero default.
    EXPECT_EQ(metersim_library_version("Kiv3_3"), 0x03030101u);
    EXPECT_NE(metersim_library_version("Kiv3_2_25"), 0u) << "other libraries keep their default";

    // A world with no cable at all.
    ASSERT_EQ(metersim_reset("[world]\n"), 0);
    // A world with only a `[world]` section is accepted and has no cables. Plugging index 0 then
    // fails with -1 because no such cable exists.
    EXPECT_EQ(metersim_cable_count(), 0);
    EXPECT_EQ(metersim_plug(0, 1), -1);
}

TEST_F(MeterWorld, BrokenDescriptionIsRefusedAndKeepsTheWorld)
{
    // The world set up here has serial KEEPME. Every refused description below must leave that
    // cable exactly as it was.
    ASSERT_EQ(metersim_reset("[cable 1]\nSerial=KEEPME\n"), 0);
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"[cable 1]\nFamily=Nope\n", "line 2"},
        {"[cable 1]\nOSVersion=0x12345\n", "line 2"},
        {"[cable 1]\nFlow=fast\n", "line 2"},
        {"[cable 1]\nColour=red\n", "line 2"},
        {"Serial=X\n", "line 1"},
        {"[cable 1\n", "line 1"},
        {"[cable 1]\n\n[garden]\n", "line 3"},
        {"[cable 1]\nMeterSerial=ABCDEFGHIJKLMNOPQR\n", "line 2"},  // 18 characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metersim_reset(c.text), -1) << c.text;
        EXPECT_NE(std::string(metersim_last_error()).find(c.says), std::string::npos)
            << c.text << " -> " << metersim_last_error();
        // This is an ASSERT because cable(0) on a missing cable would fail anyway and hide the
        // real cause.
        ASSERT_EQ(metersim_cable_count(), 1);
        EXPECT_STREQ(cable(0).serial, "KEEPME") << c.text;
    }
}

TEST_F(MeterWorld, PortCycleUnplugsForAWhile)
{
    ASSERT_EQ(metersim_reset(nullptr), 0);
    // A new cable takes the next free index, here 1 after the default cable. An unknown family is
    // refused with -1.
    const int added = metersim_add_cable("Tessiq", "", "");
    ASSERT_EQ(added, 1);
    EXPECT_STREQ(cable(1).description, "VS836-900 Tessiq Link");
    EXPECT_EQ(metersim_add_cable("Toaster", "", ""), -1);

    // Cycling port 1 for 150 ms unplugs only that cable, at once. Sleeping 250 ms leaves 100 ms of
    // slack for the cable to come back before the check.
    ASSERT_EQ(metersim_cycle_port(1, 150), 0);
    EXPECT_EQ(cable(1).plugged, 0);
    EXPECT_EQ(cable(0).plugged, 1);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(cable(1).plugged, 1);
}

// Each family as a stand-in meets it: what it reports and whether its
// versions keep it on the current library.
namespace {

// Holds what a freshly opened channel reports first. The callbacks may arrive on another thread,
// so every field is written under the lock, and the waiting test is woken after each change.
struct FirstWords {
    std::mutex lock;
    std::condition_variable changed;
    bool prompt = false, status = false;
    SOSStatus os{};

    static void onSys(void* c, const char* text)
    {
        auto* w = static_cast<FirstWords*>(c);
        std::lock_guard<std::mutex> l(w->lock);
        // The prompt flag latches: once a message starting with '<' has been seen it stays true. A
        // null text never sets it.
        w->prompt = w->prompt || (text && text[0] == '<');
        w->changed.notify_all();
    }
    static void onStatus(void* c, const SOSStatus* s)
    {
        auto* w = static_cast<FirstWords*>(c);
        std::lock_guard<std::mutex> l(w->lock);
        w->status = true;
        w->os = *s;
        w->changed.notify_all();
    }
};

}  // namespace

TEST(ThreadedMeterWorld, FamiliesReportTheirBoardAndVersions)
{
    const struct {
        const char* family;
        const char* description;
        CBoardType board;
        bool textProtocol;
        bool currentLibrary;  // OS from 7.8 and application from 3.3
    } families[] = {
        {"Lumetto", "VS836-001 Lumetto", CBoardType::bd836_001, true, true},
        {"Lumetto-3.2", "VS836-001 Lumetto", CBoardType::bd836_001, true, false},
        {"ProcessLumetto", "VS836-052 Process Lumetto", CBoardType::bd836_052, true, true},
        {"Dorvex", "VS836-361 Dorvex", CBoardType::bd836_361, false, false},
        {"Tessiq", "VS836-900 Tessiq Link", CBoardType::bd836_900, false, false},
    };
    for (const auto& f : families) {
        // This test has no fixture, so every pass resets the world itself. The cable is described
        // with BootMs=0 and the family under test.
        ASSERT_EQ(metersim_reset((std::string("[cable 1]\nBootMs=0\nFamily=") + f.family + "\n").c_str()), 0);
        EXPECT_STREQ(cable(0).description, f.description);
        FirstWords words;
        MeterSimSink sink{};
        sink.context = &words;
        sink.sysMessage = &FirstWords::onSys;
        sink.osStatus = &FirstWords::onStatus;
        const std::int32_t channel = metersim_open("test", f.description, "", &sink);
        {
            std::unique_lock<std::mutex> l(words.lock);
            ASSERT_TRUE(words.changed.wait_for(l, 3s, [&] { return words.prompt || words.status; })) << f.family;
            // Text-protocol families must send a '<' prompt before anything else. The others
            // deliver an OS status without any prompt, so the predicate is met with the prompt
            // flag still false.
            EXPECT_EQ(words.prompt, f.textProtocol) << f.family;
        }
        if (f.textProtocol) {
            // For text-protocol families, switching the channel to binary is what produces the OS
            // status awaited in the next block.
            ASSERT_EQ(metersim_set_binary(channel, 1), 0);
        }
        {
            std::unique_lock<std::mutex> l(words.lock);
            ASSERT_TRUE(words.changed.wait_for(l, 3s, [&] { return words.status; })) << f.family;
            // The board ordinal sits in the high byte of wHardware. For example, a wHardware of
            // 0x0142 would give ordinal 1.
            EXPECT_EQ(words.os.Board.wHardware >> 8, Ordinal(f.board)) << f.family;
            // The version thresholds are compared on the raw 16-bit words, and both must hold for
            // a family to count as current.
            EXPECT_EQ(words.os.wOSVer >= 0x7800 && words.os.Board.wSoftware >= 0x3300, f.currentLibrary) << f.family;
        }
        metersim_close(channel);
    }
    // Without a fixture, this final reset returns the default world for the tests that follow.
    metersim_reset(nullptr);
}
