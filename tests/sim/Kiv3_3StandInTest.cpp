// The Kiv3_3 stand-in as the program meets it: loaded by name, driven
// through its entry points, reporting through the callback block.
#include "tests/sim/Kiv3_3Harness.h"
#include "tests/support/RecordChecks.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>

using namespace simtest;

namespace {

// Calls the misspelt retrieve entry point into a zeroed record. The status goes to *status only
// when asked, and the record is returned either way.
SUserConfig retrieved(Kiv3_3& lib, std::int32_t channel, std::int32_t* status = nullptr)
{
    SUserConfig c{};
    const std::int32_t s = lib.Kiv3_3_RetreiveUserConfig(channel, &c);
    if (status)
        *status = s;
    return c;
}

// Reads the simulator's copy of the user settings for cable 0. The tests use nv 0 for RAM and nv 1
// for the non-volatile copy.
SUserConfig meterCopy(int nv)
{
    SUserConfig c{};
    EXPECT_EQ(metersim_read_user_settings(0, nv, &c), 0);
    return c;
}

using testsupport::sameBytes;

}  // namespace

TEST_F(ThreadedKiv3_3StandIn, ExportsEveryEntryPointUnderItsOwnName)
{
    for (const char* name : Kiv3_3Api::EntryPointNames)
        EXPECT_NE(platform::librarySymbol(lib.library, name), nullptr) << name;
    // The binding name is the misspelt one; the other spelling must not do.
    EXPECT_EQ(platform::librarySymbol(lib.library, "Kiv3_3_RetrieveUserConfig"), nullptr);
}

TEST_F(ThreadedKiv3_3StandIn, ConnectsThenPromptsUntilTheBinaryProtocolOpens)
{
    const std::int32_t channel = open();
    ASSERT_GT(channel, 0);
    // Before binary mode the meter only sends text prompts as sys messages; waiting for two shows
    // it keeps prompting.
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return r.sysMessages.size() >= 2; }));
    {
        std::lock_guard<std::mutex> l(rec.lock);
        ASSERT_EQ(rec.connects.size(), 1u);
        EXPECT_EQ(rec.connects[0], "FTTEST01");
        for (const std::string& m : rec.sysMessages)
            EXPECT_EQ(m.rfind("<", 0), 0u) << m;
        EXPECT_EQ(rec.statuses + rec.flows + rec.measurements, 0) << "reports before the binary protocol";
    }
    // A meter on its text protocol does not answer binary commands.
    std::int32_t status = -1;
    retrieved(lib, channel, &status);
    // Status 4 is the retrieve answer while the meter is still on its text protocol.
    EXPECT_EQ(status, 4);

    EXPECT_EQ(lib.Kiv3_3_NullCommand(channel), 0);
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return r.statuses > 0 && r.flows > 0; }));
    std::size_t prompts = 0;
    {
        std::lock_guard<std::mutex> l(rec.lock);
        prompts = rec.sysMessages.size();
    }
    // No new sys message over 700 ms shows the prompts stopped once binary mode opened.
    std::this_thread::sleep_for(700ms);
    {
        std::lock_guard<std::mutex> l(rec.lock);
        EXPECT_EQ(rec.sysMessages.size(), prompts) << "the prompt goes on in binary mode";
    }
    retrieved(lib, channel, &status);
    EXPECT_EQ(status, 0);
}

TEST_F(ThreadedKiv3_3StandIn, WhatOpensAndClosesTheBinaryProtocol)
{
    const std::int32_t channel = open();
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return !r.connects.empty(); }));
    struct Step {
        const char* what;
        std::function<std::int32_t()> call;
        int protocol;  // metersim_protocol afterwards
    };
    // Steps run in order on one channel; each must return 0 and leave the listed protocol. A bare
    // CR LF or the null command opens binary (1). Closing comms or a restart go back to text (0).
    const Step steps[] = {
        {"a raw text without a line end", [&] { return lib.SendRawString(channel, u"hello"); }, 0},
        {"an empty raw text", [&] { return lib.SendRawString(channel, nullptr); }, 0},
        {"a carriage return and line feed", [&] { return lib.SendRawString(channel, u"\r\n"); }, 1},
        {"close comms", [&] { return lib.Kiv3_3_CloseComms(channel); }, 0},
        {"the null command", [&] { return lib.Kiv3_3_NullCommand(channel); }, 1},
        {"a restart of the meter", [&] { return lib.ResetSystem(channel); }, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(), 0) << s.what;
        EXPECT_EQ(metersim_protocol(0), s.protocol) << s.what;
    }
}

TEST_F(ThreadedKiv3_3StandIn, ReportsStatusFlowAndMeasurementsAtTheMeterRates)
{
    // Baselines are taken after openBinary, so only the 3-second window below is counted.
    openBinary();
    int statuses0, flows0, measurements0;
    {
        std::lock_guard<std::mutex> l(rec.lock);
        statuses0 = rec.statuses;
        flows0 = rec.flows;
        measurements0 = rec.measurements;
    }
    std::this_thread::sleep_for(3000ms);
    std::lock_guard<std::mutex> l(rec.lock);
    // 10 a second and one a second, with room for a slow machine.
    EXPECT_NEAR(rec.statuses - statuses0, 30, 9);
    EXPECT_NEAR(rec.flows - flows0, 30, 9);
    EXPECT_NEAR(rec.measurements - measurements0, 3, 1);
    EXPECT_EQ(rec.statusExes, rec.statuses) << "every status also comes as an extended status";
    EXPECT_EQ(rec.points, rec.measurements);

    // Booted by now, with the versions that keep the Kiv3_3 library.
    EXPECT_EQ(rec.lastStatus.SysInfo.byAppStatus & 0x0F, Ordinal(CAppStatus::asRunning));
    EXPECT_GE(rec.lastStatus.wOSVer, 0x7800);
    EXPECT_GE(rec.lastStatus.Board.wSoftware, 0x3300);
    EXPECT_EQ(rec.lastStatus.Board.wHardware >> 8, Ordinal(CBoardType::bd836_001));
    EXPECT_EQ(rec.lastStatusEx.wAppVer, rec.lastStatus.Board.wSoftware);
    EXPECT_EQ(rec.lastStatusEx.Board, CBoardType::bd836_001);

    // 0.5 l/s shown per minute in litres.
    EXPECT_FLOAT_EQ(rec.lastFlow.fFlowLPS, 0.5f);
    // 0.5 l/s times 60 gives 30 l/min.
    EXPECT_FLOAT_EQ(rec.lastFlow.fFlow, 30.0f);
    // A high word of 0xFFFF would mean no total, so a real total must carry another value.
    EXPECT_NE(rec.lastFlow.wAccTotalU, 0xFFFF);

    // The capture modes take turns.
    ASSERT_GE(rec.captureModes.size(), 3u);
    // The last three measurements cover modes 0, 1 and 2 once each, so the mode changes on every
    // measurement.
    const std::vector<int> lastThree(rec.captureModes.end() - 3, rec.captureModes.end());
    EXPECT_EQ(std::set<int>(lastThree.begin(), lastThree.end()), (std::set<int>{0, 1, 2}));
}

TEST_F(ThreadedKiv3_3StandIn, ApplicationReportsLoadingUntilItHasBooted)
{
    // With a 1500 ms boot, openBinary returns before booting ends, so the last status still says
    // loading; the wait then allows 4 s for running.
    ASSERT_EQ(metersim_reset("[cable 1]\nSerial=FTTEST01\nBootMs=1500\n"), 0) << metersim_last_error();
    openBinary();
    {
        std::lock_guard<std::mutex> l(rec.lock);
        EXPECT_EQ(rec.lastStatus.SysInfo.byAppStatus & 0x0F, Ordinal(CAppStatus::asLoading));
    }
    EXPECT_TRUE(rec.waitFor(
        [](Recorder& r) { return (r.lastStatus.SysInfo.byAppStatus & 0x0F) == Ordinal(CAppStatus::asRunning); },
        4000ms));
}

// Counts reports per real second: a suite of its own that runs alone.
class ThreadedKiv3_3StandInTiming : public ThreadedKiv3_3StandIn {};

TEST_F(ThreadedKiv3_3StandInTiming, AFasterWorldClockBootsAndReportsFasterUntilTheReset)
{
    // A rate of 0.5 or 1000 is refused with -1; 10 is accepted after the reset.
    EXPECT_EQ(metersim_set_clock_rate(0.5), -1);
    EXPECT_EQ(metersim_set_clock_rate(1000.0), -1);
    ASSERT_EQ(metersim_reset("[cable 1]\nSerial=FTTEST01\nBootMs=3000\n"), 0) << metersim_last_error();
    ASSERT_EQ(metersim_set_clock_rate(10.0), 0);
    const auto opened = Clock::now();
    const std::int32_t channel = openBinary();
    ASSERT_TRUE(rec.waitFor(
        [](Recorder& r) { return (r.lastStatus.SysInfo.byAppStatus & 0x0F) == Ordinal(CAppStatus::asRunning); },
        3000ms));
    // A 3000 ms boot on a clock ten times as fast takes about 300 ms of real time.
    EXPECT_LT(Clock::now() - opened, 1500ms) << "a 3 s boot on a clock ten times as fast";

    // Counts the statuses that arrive over a real-time span, with the count read before and after
    // sleeping.
    auto statusesIn = [&](std::chrono::milliseconds span) {
        int before;
        {
            std::lock_guard<std::mutex> l(rec.lock);
            before = rec.statuses;
        }
        std::this_thread::sleep_for(span);
        std::lock_guard<std::mutex> l(rec.lock);
        return rec.statuses - before;
    };
    // Ten times 10 a second over 0.5 s is about 50, and at least 25 are required.
    EXPECT_GE(statusesIn(500ms), 25) << "about 50 at ten times the 10 a second";
    ASSERT_EQ(metersim_set_clock_rate(1.0), 0);
    EXPECT_LE(statusesIn(1000ms), 14) << "about 10 a second again";

    // A reset brings real time back too; the channel finds its cable again.
    ASSERT_EQ(metersim_set_clock_rate(10.0), 0);
    std::size_t connects;
    {
        std::lock_guard<std::mutex> l(rec.lock);
        connects = rec.connects.size();
    }
    // The reset puts the world clock back to real time. The cable reappears, the channel
    // reconnects, and the null command is needed again to reopen binary.
    ASSERT_EQ(metersim_reset("[cable 1]\nSerial=FTTEST01\nBootMs=0\n"), 0) << metersim_last_error();
    ASSERT_TRUE(rec.waitFor([&](Recorder& r) { return r.connects.size() > connects; }));
    EXPECT_EQ(lib.Kiv3_3_NullCommand(channel), 0);
    const int after = statusesIn(1000ms);
    // Between 6 and 14 statuses in a second brackets the real-time pace of 10.
    EXPECT_GE(after, 6);
    EXPECT_LE(after, 14) << "about 10 a second after the reset";
}

TEST_F(ThreadedKiv3_3StandIn, UserSettingsKeepRamAndNonVolatileCopiesApart)
{
    const std::int32_t channel = openBinary();
    std::int32_t status = -1;
    SUserConfig c = retrieved(lib, channel, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(UserConfigChecksumValid(c));
    EXPECT_EQ(c.Advanced.wPassword, 0) << "no PIN by default";
    // The factory record is kept to compare against after the erase and restart.
    const SUserConfig factory = c;

    c.Cal.fScale = 1.25f;
    c.Display.Units = CUnitType::utGalUS;
    // The checksum must be recomputed after the edits; a stale one is refused with 1, as shown
    // below.
    SetUserConfigChecksum(c);
    ASSERT_EQ(lib.Kiv3_3_SetUserConfig(channel, &c), 0);
    EXPECT_TRUE(sameBytes(meterCopy(0), c)) << "sent to RAM";
    EXPECT_TRUE(sameBytes(meterCopy(1), factory)) << "non-volatile copy untouched by a send";
    EXPECT_TRUE(sameBytes(retrieved(lib, channel), c));

    // Store writes the non-volatile copy, which a plain set leaves alone.
    ASSERT_EQ(lib.Kiv3_3_StoreUserConfig(channel, &c), 0);
    EXPECT_TRUE(sameBytes(meterCopy(1), c)) << "stored";

    // A record whose checksum is wrong is refused and changes nothing.
    SUserConfig bad = c;
    bad.Cal.fScale = 9.0f;
    EXPECT_EQ(lib.Kiv3_3_SetUserConfig(channel, &bad), 1);
    EXPECT_EQ(lib.Kiv3_3_StoreUserConfig(channel, &bad), 1);
    EXPECT_TRUE(sameBytes(meterCopy(0), c));
    EXPECT_TRUE(sameBytes(meterCopy(1), c));

    // Erasing the user settings sector, then a restart: the factory settings.
    std::uint8_t sectorStatus = 0x55;
    ASSERT_EQ(lib.Kiv3_3_EraseSector(channel, 0, 14, &sectorStatus), 0);
    EXPECT_EQ(sectorStatus, 0);
    // After sector 14 is erased, the non-volatile copy's checksum reads 0xFFFF.
    const SUserConfig erased = meterCopy(1);
    EXPECT_EQ(erased.wChecksum, 0xFFFF);
    EXPECT_TRUE(sameBytes(meterCopy(0), c)) << "RAM survives the erase";
    // On this meter sectors run from 0 to 15. Sector 16 fails, and the status byte becomes 0xFF.
    EXPECT_EQ(lib.Kiv3_3_EraseSector(channel, 0, 16, &sectorStatus), 1) << "no sector 16 on a 16-sector meter";
    EXPECT_EQ(sectorStatus, 0xFF);
    ASSERT_EQ(lib.ResetSystem(channel), 0);
    // The restart reloads RAM, which comes back equal to the factory record now that the stored
    // copy is erased.
    EXPECT_TRUE(sameBytes(meterCopy(0), factory));
}

TEST_F(ThreadedKiv3_3StandIn, ConfigurationRecordCarriesAValidChecksum)
{
    const std::int32_t channel = openBinary();
    SKiv3_3Configuration config{};
    ASSERT_EQ(lib.Kiv3_3_GetConfig(channel, &config), 0);
    // RecordChecksum recomputes the checksum over the record; the stored checksum must match it
    // and is nonzero.
    EXPECT_EQ(config.wChecksum, RecordChecksum(config));
    EXPECT_NE(config.wChecksum, 0);

    config.RunParameters.fScale = 1.5f;
    config.wChecksum = RecordChecksum(config);
    ASSERT_EQ(lib.Kiv3_3_SetConfig(channel, &config), 0);
    SKiv3_3Configuration back{};
    ASSERT_EQ(lib.Kiv3_3_GetConfig(channel, &back), 0);
    // A byte compare shows the set record comes back exactly as sent.
    EXPECT_EQ(std::memcmp(&back, &config, sizeof config), 0);

    config.RunParameters.fScale = 3.0f;  // checksum now stale
    EXPECT_EQ(lib.Kiv3_3_SetConfig(channel, &config), 1);
    ASSERT_EQ(lib.Kiv3_3_GetConfig(channel, &back), 0);
    // A stale checksum makes the set return 1, and the stored scale stays at 1.5.
    EXPECT_FLOAT_EQ(back.RunParameters.fScale, 1.5f);
}

TEST_F(ThreadedKiv3_3StandIn, ChosenFailuresAndDelays)
{
    const std::int32_t channel = openBinary();
    SUserConfig c{};
    // Filling with 0x5A shows any write by a failing call: wOption still 0x5A5A means the record
    // was not touched.
    std::memset(&c, 0x5A, sizeof c);

    // Every call fails with the chosen status and touches nothing.
    metersim_fail("Kiv3_3_RetreiveUserConfig", 3);
    EXPECT_EQ(lib.Kiv3_3_RetreiveUserConfig(channel, &c), 3);
    EXPECT_EQ(c.wOption, 0x5A5A);
    metersim_fail("Kiv3_3_RetreiveUserConfig", -1);
    EXPECT_EQ(lib.Kiv3_3_RetreiveUserConfig(channel, &c), 0);

    // Only the next two calls fail, under the qualified name.
    metersim_fail_next("Kiv3_3.Kiv3_3_EraseSector", 1, 2);
    std::uint8_t st = 0;
    EXPECT_EQ(lib.Kiv3_3_EraseSector(channel, 0, 15, &st), 1);
    EXPECT_EQ(lib.Kiv3_3_EraseSector(channel, 0, 15, &st), 1);
    EXPECT_EQ(lib.Kiv3_3_EraseSector(channel, 0, 15, &st), 0);
    EXPECT_EQ(metersim_call_count("Kiv3_3_EraseSector"), 3u);
    EXPECT_EQ(metersim_call_count("Kiv3_3.Kiv3_3_EraseSector"), 3u);

    // A late answer.
    metersim_delay("Kiv3_3_GetDateTime", 300);
    SDateTime when{};
    const auto start = Clock::now();
    EXPECT_EQ(lib.Kiv3_3_GetDateTime(channel, &when), 0);
    // Allowing 290 ms for a 300 ms delay leaves room for clock granularity.
    EXPECT_GE(Clock::now() - start, 290ms);

    // No answer until released.
    metersim_delay("Kiv3_3_NullCommand", -1);
    auto pending = std::async(std::launch::async, [&] { return lib.Kiv3_3_NullCommand(channel); });
    EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(metersim_waiting_calls(), 1);
    metersim_release();
    ASSERT_EQ(pending.wait_for(2000ms), std::future_status::ready);
    EXPECT_EQ(pending.get(), 0);
}

TEST_F(ThreadedKiv3_3StandIn, UnplugGivesDisconnectAndReplugConnectsAgain)
{
    openBinary();
    // Unplugging cable 0 must give exactly one disconnect.
    ASSERT_EQ(metersim_plug(0, 0), 0);
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return r.disconnects == 1; }));
    const int flows = [&] {
        std::lock_guard<std::mutex> l(rec.lock);
        return rec.flows;
    }();
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> l(rec.lock);
        // Flows staying the same over 300 ms show nothing is reported from the unplugged cable.
        EXPECT_EQ(rec.flows, flows) << "flow from an unplugged cable";
    }
    ASSERT_EQ(metersim_plug(0, 1), 0);
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return r.connects.size() == 2; }));
    // The meter lost its link: it is back on its text protocol.
    EXPECT_TRUE(rec.waitFor([](Recorder& r) { return !r.sysMessages.empty(); }));
    EXPECT_EQ(metersim_protocol(0), 0);
}

TEST_F(ThreadedKiv3_3StandIn, CloseAndUnloadJoinTheReportingThread)
{
    const std::int32_t channel = openBinary();
    ASSERT_EQ(metersim_open_channels(), 1);
    EXPECT_EQ(lib.Close(channel), 0);
    EXPECT_EQ(metersim_open_channels(), 0);
    // Close joins the reporting thread, so no callback may follow in the next 300 ms; closing the
    // same channel again returns 1.
    const int after = rec.total();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rec.total(), after) << "a callback after Close returned";
    EXPECT_EQ(lib.Close(channel), 1) << "closing twice";

    // Unloading with a channel still open closes it: nothing may call into
    // the unloaded code.
    openBinary();
    // Flood mode keeps the thread sending flows back to back, so unload has to stop it mid-stream.
    metersim_flood(0, 1);  // keep the thread as busy as it gets
    ASSERT_EQ(metersim_open_channels(), 1);
    lib.unload();
    EXPECT_EQ(metersim_open_channels(), 0);
    const int afterUnload = rec.total();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rec.total(), afterUnload);
}

TEST_F(ThreadedKiv3_3StandIn, CloseFromInsideACallbackStopsAtOnce)
{
    // A measurement, status and flow often come in one batch: nothing of it
    // may follow a Close made by the flow handler.
    std::atomic<std::int32_t> target{0};
    // target is atomic because the library's thread reads it in afterFlow. The closes++ == 0 test
    // lets only the first flow close the channel.
    std::atomic<int> closes{0};
    rec.afterFlow = [&] {
        if (target > 0 && closes++ == 0) {
            EXPECT_EQ(lib.Close(target), 0);
        }
    };
    const std::int32_t channel = open();
    target = channel;
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return !r.connects.empty(); }));
    // Wait until a measurement is due too, so that the first binary batch
    // holds status, flow and measurement.
    std::this_thread::sleep_for(1100ms);
    ASSERT_EQ(lib.Kiv3_3_NullCommand(channel), 0);
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return r.flows > 0; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(metersim_open_channels(), 0);
    std::lock_guard<std::mutex> l(rec.lock);
    // Exactly one flow and no measurement: the Close in the handler cut off the rest of the batch.
    EXPECT_EQ(rec.flows, 1);
    EXPECT_EQ(rec.measurements, 0);
}

TEST_F(ThreadedKiv3_3StandIn, AccumulatedTotalAndSerialStayInsideTheirFields)
{
    // Flow 0 keeps the total still while the set values are checked.
    ASSERT_EQ(metersim_reset("[cable 1]\nSerial=FTTEST01\nBootMs=0\nFlow=0\n"), 0);
    const std::int32_t channel = openBinary();
    // Each case gives the low 32 bits, the high 16 bits and the total the meter keeps. For example
    // {5, 1} gives 0x100000005, and a high word of 0xFFFF is held at 0xFFFE.
    struct TotalCase {
        std::uint32_t low;
        std::uint16_t high;
        std::uint64_t kept;
    } totals[] = {
        {5, 1, 0x100000005ull},
        {0xFFFFFFFFu, 0xFFFE, 0xFFFEFFFFFFFFull},
        {0xFFFFFFFFu, 0xFFFF, 0xFFFEFFFFFFFFull},  // would read as "no total"
        {0, 0, 0},
    };
    for (const TotalCase& t : totals) {
        EXPECT_EQ(lib.Kiv3_3_SetAccumulatedTotal(channel, t.low, t.high), 0);
        EXPECT_EQ(metersim_total(0), t.kept) << t.low << " " << t.high;
    }
    // A total that grows past the largest count stays there.
    ASSERT_EQ(metersim_set_total(0, 0xFFFEFFFFFFF0ull), 0);
    ASSERT_EQ(metersim_set_flow(0, 1000.0f), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(metersim_total(0), 0xFFFEFFFFFFFFull);
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return r.lastFlow.dwAccTotalL == 0xFFFFFFFFu; }));
    {
        std::lock_guard<std::mutex> l(rec.lock);
        EXPECT_EQ(rec.lastFlow.wAccTotalU, 0xFFFE);
    }

    // The serial: up to 17 characters and the NUL within the 18-byte field.
    char field[18];
    std::memset(field, 'S', sizeof field);
    // Eighteen 'S' with no NUL return 2; a NUL in the last byte leaves 17 characters, which are
    // accepted.
    EXPECT_EQ(lib.Kiv3_3_SetSerial(channel, field), 2) << "no NUL inside the field";
    field[17] = 0;
    EXPECT_EQ(lib.Kiv3_3_SetSerial(channel, field), 0);
    EXPECT_EQ(lib.Kiv3_3_SetSerial(channel, "AB12"), 0);
    char serial[32] = {};
    ASSERT_EQ(metersim_internal_serial(0, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "AB12");
    // The new serial also shows up in the board serial of later flow reports.
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return std::strcmp(r.lastFlow.Board.chSerialNumber, "AB12") == 0; }));
}

TEST_F(ThreadedKiv3_3StandIn, KeyPressesChangeWhatTheDisplayShows)
{
    const std::int32_t channel = openBinary();
    ASSERT_TRUE(rec.waitFor(
        [](Recorder& r) { return (r.lastStatus.SysInfo.byAppStatus & 0x0F) == Ordinal(CAppStatus::asRunning); }));
    // Cases run in order, and each expects the display state left by the one before. An empty
    // shows means the digits are not checked.
    struct Case {
        CKeyCode key;
        const char* shows;  // six characters, or "" for a number
        CLCDCurrentDisplay current;
    } cases[] = {
        {CKeyCode::kcLeft, "", CLCDCurrentDisplay::lcdTotal},
        {CKeyCode::kcLeft, "300000", CLCDCurrentDisplay::lcdRate},  // 30.0000 l/min
        {CKeyCode::kcLeftHold, "UNIT  ", CLCDCurrentDisplay::lcdRate},
        {CKeyCode::kcRight, "RATE  ", CLCDCurrentDisplay::lcdRate},
        {CKeyCode::kcExtLeft, "UNIT  ", CLCDCurrentDisplay::lcdRate},
        {CKeyCode::kcBothHold, "300000", CLCDCurrentDisplay::lcdRate},
        {CKeyCode::kcRightHold, "", CLCDCurrentDisplay::lcdTotal},  // resets the total
    };
    for (const Case& k : cases) {
        ASSERT_EQ(lib.Kiv3_3_AppKeyPress(channel, k.key), 0);
        SLCDDisplay lcd{};
        std::uint8_t current = 0xFF;
        ASSERT_EQ(metersim_display(0, &lcd, &current), 0);
        EXPECT_EQ(current, Ordinal(k.current)) << Ordinal(k.key);
        if (*k.shows) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(lcd.byNumbers), 6), k.shows) << Ordinal(k.key);
        }
    }
    // Under 1000 shows the right-hold reset the total, which then regrew only briefly at 0.5 l/s.
    EXPECT_LT(metersim_total(0), 1000u) << "right held resets the total";
    // The frames carry the display too: rate 30.0000 with litre per minute.
    int flows;
    {
        std::lock_guard<std::mutex> l(rec.lock);
        flows = rec.flows;
    }
    ASSERT_EQ(lib.Kiv3_3_AppKeyPress(channel, CKeyCode::kcLeft), 0);
    // The next frame may have been made before the key: wait for the one after.
    ASSERT_TRUE(rec.waitFor([&](Recorder& r) { return r.flows >= flows + 2; }));
    std::lock_guard<std::mutex> l(rec.lock);
    EXPECT_EQ(rec.lastFlow.LCDCurrent, CLCDCurrentDisplay::lcdRate);
    EXPECT_EQ(rec.lastFlow.LCD.byDPPos, 1);
    EXPECT_EQ(rec.lastFlow.LCD.byRateUnit, 0x15);
    // KeyPress with code 200 is refused with 1.
    EXPECT_EQ(lib.Kiv3_3_KeyPress(channel, static_cast<CKeyCode>(200)), 1) << "no such key";
}

TEST_F(ThreadedKiv3_3StandIn, ClockMemoryAndOutputTest)
{
    const std::int32_t channel = openBinary();
    // 14 March 2025 10:20:30
    const std::uint32_t packed = (25u << 26) | (3u << 22) | (14u << 17) | (10u << 12) | (20u << 6) | 30u;
    SDateTime when{packed};
    ASSERT_EQ(lib.Kiv3_3_SetDateTime(channel, &when), 0);
    SDateTime back{};
    ASSERT_EQ(lib.Kiv3_3_GetDateTime(channel, &back), 0);
    // One second may pass between set and get. If back were below packed, the unsigned difference
    // would wrap to a large value and fail.
    EXPECT_LE(back.dwDateTime - packed, 1u);
    SDateTime invalid{(25u << 26) | (13u << 22) | (1u << 17)};
    EXPECT_EQ(lib.Kiv3_3_SetDateTime(channel, &invalid), 1) << "month 13";

    SMemoryBlock block{};
    block.MemoryType = CMemoryType::mtRAM;
    block.wLength = 4;
    block.dwAddress = 0x100;
    std::memcpy(block.byData, "\x01\x02\x03\x04", 4);
    ASSERT_EQ(lib.Kiv3_3_WriteMemory(channel, &block), 0);
    // Reading 6 bytes from 0x0FF returns the zero at 0x0FF, the four bytes written at 0x100 to
    // 0x103, and the zero at 0x104.
    SMemoryBlockHeader header{CMemoryType::mtRAM, 0, 6, 0x0FF};
    SByteData data{};
    ASSERT_EQ(lib.Kiv3_3_ReadMemory(channel, &header, &data), 0);
    EXPECT_EQ(std::memcmp(data.byData, "\x00\x01\x02\x03\x04\x00", 6), 0);
    header.wLength = 1025;
    // A length of 1025 is refused with 2. A 16-byte read at 0x3FFF8 reaches 0x40008 and is refused
    // with 1.
    EXPECT_EQ(lib.Kiv3_3_ReadMemory(channel, &header, &data), 2);
    header = {CMemoryType::mtRAM, 0, 16, 0x3FFF8};
    EXPECT_EQ(lib.Kiv3_3_ReadMemory(channel, &header, &data), 1) << "past the end of the area";

    STestValues test{5, 0, 50.0f, {10.0f, 20.0f, 0.0f}};
    ASSERT_EQ(lib.Kiv3_3_TestResponse(channel, &test), 0);
    // The high bit of byResultFormat marks a flow report that carries the test output values.
    ASSERT_TRUE(rec.waitFor([](Recorder& r) { return (r.lastFlow.byResultFormat & 0x80) != 0; }));
    std::lock_guard<std::mutex> l(rec.lock);
    // 50 % of the 4-20 mA span is 4 + 0.5 times 16, which is 12 mA.
    EXPECT_FLOAT_EQ(rec.lastFlow.Analog.fValue, 12.0f);  // 50 % of 4-20 mA
    EXPECT_FLOAT_EQ(rec.lastFlow.Digital[1].fValue, 20.0f);
}

TEST_F(ThreadedKiv3_3StandIn, FloodModeSendsFlowBackToBack)
{
    openBinary();
    const std::uint64_t before = metersim_sent(0, msFlow);
    ASSERT_EQ(metersim_flood(0, 1), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(metersim_flood(0, 0), 0);
    // Over 300 ms the normal pace of 10 a second sends about 3 flows, so more than 100 shows
    // flooding.
    const std::uint64_t sent = metersim_sent(0, msFlow) - before;
    EXPECT_GT(sent, 100u) << "far more than the 3 of the normal pace";
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> l(rec.lock);
    // After a 50 ms settle, every flow the simulator sent has reached the callback.
    EXPECT_EQ(static_cast<std::uint64_t>(rec.flows), metersim_sent(0, msFlow));
}

// A chosen pace: more than the meter's own 10 a second, never more than the
// pace over the real time it ran; 0 brings the meter's own pace back. It
// times real seconds, so it runs alone.
TEST_F(ThreadedKiv3_3StandInTiming, AChosenFlowRateKeepsItsPace)
{
    openBinary();
    // A negative pace is refused with -1.
    EXPECT_EQ(metersim_flow_rate(0, -1), -1);
    const std::uint64_t before = metersim_sent(0, msFlow);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(metersim_flow_rate(0, 2000), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(metersim_flow_rate(0, 0), 0);
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t sent = metersim_sent(0, msFlow) - before;
    EXPECT_GT(sent, 20u) << "the meter's own pace";
    // The upper bound is the chosen pace times the real seconds elapsed, plus 2 of slack. The
    // lower bound of 20 is well above the 3 the normal pace gives in 300 ms.
    EXPECT_LE(static_cast<double>(sent), 2000.0 * ran + 2.0) << "faster than the pace";
}
