// The Lumetto Kiv3_3 link: its measurement rearrangement, the accumulated
// total, the operations it refuses, its handlers and their drop guard, and,
// against the simulated world's Kiv3_3 stand-in, the start-up detector,
// delivery through the bus, the settings round trip, a cable pulled in the
// middle of a read and unloading while a handler runs.
#include "tests/support/RecordChecks.h"
#include "tests/support/FakeLink.h"
#include "tests/support/ScriptedPrompt.h"

#include "core/drivers/Kiv3_3Component.h"
#include "core/links/LumettoKiv3_3Link.h"
#include "platform/Platform.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/SimControl.h"
#include "sim/metersim/MeterSimControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;


using testsupport::raisedText;

// Counts the notifications of the kinds a link raises, in order, and runs
// an optional hook inside the flow notification (on the raising thread).
class TBusRecorder {
public:
    // Four notification kinds are registered. Disconnects are only counted, never added to the
    // order.
    void listen()
    {
        TMeterLink::addListener(nStatus, MakeProc<&TBusRecorder::onStatus>(this));
        TMeterLink::addListener(nFlowInfo, MakeProc<&TBusRecorder::onFlow>(this));
        TMeterLink::addListener(nWaveForm, MakeProc<&TBusRecorder::onWave>(this));
        TMeterLink::addListener(nDisconnect, MakeProc<&TBusRecorder::onDisconnect>(this));
    }
    // The hook is swapped under the lock because flow notifications may be running on a library
    // thread at the same moment.
    void setFlowHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(lock_);
        hook_ = std::move(hook);
    }
    // The vector is returned as a copy taken under the lock, so the caller can read it while
    // notifications keep arriving.
    std::vector<CNotification> order()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return order_;
    }

    // The counters are atomic because library threads increment them while the test thread polls
    // them through PumpUntil.
    std::atomic<int> status{0}, flow{0}, wave{0}, disconnects{0};

private:
    void note(CNotification kind)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The order is capped at 64 entries so that tests which run the meter for seconds do not
        // grow it without limit.
        if (order_.size() < 64)
            order_.push_back(kind);
    }
    void onStatus()
    {
        ++status;
        note(nStatus);
    }
    void onFlow()
    {
        ++flow;
        note(nFlowInfo);
        // The hook is copied under the lock and called after the lock is released. A hook that
        // blocks for a long time therefore does not stop note, order or setFlowHook on other
        // threads.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(lock_);
            hook = hook_;
        }
        if (hook)
            hook();
    }
    void onWave()
    {
        ++wave;
        note(nWaveForm);
    }
    void onDisconnect() { ++disconnects; }

    std::mutex lock_;
    std::function<void()> hook_;
    std::vector<CNotification> order_;
};

// A field of a packed record, by value (no reference may bind to it).
using testsupport::val;

using testsupport::sameBytes;

// A measurement with a byte pattern everywhere and the capture mode given.
SMeasurement patternMeasurement(std::uint16_t captureStatus)
{
    // Byte i holds (i*7+1) mod 256, for example byte 0 is 1, byte 1 is 8 and byte 37 is 4.
    // Neighbouring bytes differ, so a field copied from the wrong offset is detected.
    SMeasurement m;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&m);
    for (std::size_t i = 0; i < sizeof m; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    m.Channels.Capture.wStatus = captureStatus;
    return m;
}

SMeasurementExt sentinelMeasurement()
{
    SMeasurementExt m;
    // The 0xA5 fill marks every byte the conversion leaves unwritten.
    std::memset(static_cast<void*>(&m), 0xA5, sizeof m);
    return m;
}

// The 16-bit values of the detail points, in order.
std::int16_t detailWord(const SMeasurement& m, int i)
{
    // The word is copied rather than read through a pointer because the packed record may be
    // unaligned. Point i takes bytes 2i and 2i+1 of the details.
    std::int16_t word;
    std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&m.Channels.Details) + 2 * i, 2);
    return word;
}

class LumettoKiv3_3Link : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ResetLinkCore(); }
    void TearDown() override
    {
        // Clearing the prompt keeps a scripted prompt from one test out of the next.
        platform::setPrompt(nullptr);
        testsupport::ResetLinkCore();
    }
};

// ---------------------------------------------------------------------------
// Measurement rearrangement

TEST_F(LumettoKiv3_3Link, MeasurementIsRearrangedByItsCaptureMode)
{
    // Upper bits of the capture status do not take part in the mode.
    for (const std::uint16_t status : {0x0000, 0x0071, 0x0002, 0x0035, 0x000F}) {
        SCOPED_TRACE(status);
        const SMeasurement meas = patternMeasurement(status);
        SMeasurementExt out = sentinelMeasurement();
        MeasurementFromKiv3_3(meas, out);

        // The expected record starts from the sentinel with the measurement copied over its
        // leading bytes. The sum amplitudes then take the difference amplitudes, and the mode
        // changes them as below.
        SMeasurementExt expected = sentinelMeasurement();
        std::memcpy(static_cast<void*>(&expected), &meas, sizeof meas);
        for (int i = 0; i < 100; ++i)
            expected.Channels.Sum.iAmplitude[i] = meas.Channels.Difference.iAmplitude[i];
        switch (status & 0x0F) {
        case 0:
            // In mode 0 the 96 detail words fill sum positions 2 to 97. The two ends repeat the
            // first and the last detail word.
            for (int i = 0; i < 96; ++i)
                expected.Channels.Sum.iAmplitude[2 + i] = detailWord(meas, i);
            expected.Channels.Sum.iAmplitude[0] = detailWord(meas, 0);
            expected.Channels.Sum.iAmplitude[1] = detailWord(meas, 0);
            expected.Channels.Sum.iAmplitude[98] = detailWord(meas, 95);
            expected.Channels.Sum.iAmplitude[99] = detailWord(meas, 95);
            break;
        case 2:
            // In mode 2 the raw capture goes to auxiliary capture 2. The difference phase and
            // amplitude go to row 2 of the up and down phases.
            std::memcpy(&expected.Channels.AuxCapture[2], &meas.Channels.RawCapture, sizeof(SCapture));
            for (int i = 0; i < 100; ++i) {
                expected.Channels.UpPhase[2][i] = meas.Channels.Difference.iPhase[i];
                expected.Channels.DownPhase[2][i] = meas.Channels.Difference.iAmplitude[i];
            }
            break;
        default:
            // Every other mode changes only the sum channel and the temperature.
            break;
        }
        expected.Local.fTemp = -273.15f;
        EXPECT_TRUE(sameBytes(out, expected));
        // Comparing the raw bits (0xC3889333 for -273.15f) catches a value that is close but not
        // the exact float.
        std::uint32_t bits;
        std::memcpy(&bits, &out.Local.fTemp, 4);
        EXPECT_EQ(bits, 0xC3889333u);
    }
}

// ---------------------------------------------------------------------------
// Accumulated total

TEST_F(LumettoKiv3_3Link, AccumulatedTotalSplitsIntoTheLibrarysCountAndSaturates)
{
    // Litres become a millilitre count split into a low 32-bit word and a high 16-bit word. For
    // example, 4294967.296 L is 2^32 mL, giving low 0 and high 1. Values past the range saturate
    // at high 0xFFFE and low 0xFFFFFFFF. Negative values give 0.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double litres;
        std::uint32_t low;
        std::uint16_t high;
    } cases[] = {
        {0.0, 0, 0},
        {1.5, 1500, 0},
        {4294967.295, 0xFFFFFFFFu, 0},
        {4294967.296, 0, 1},
        {123456789012.345, 0x860DDF79u, 0x7048},  // 123456789012345 mL
        // Past the range: the largest count a frame can report, never a wrap.
        {1.0e13, 0xFFFFFFFFu, 0xFFFE},
        {inf, 0xFFFFFFFFu, 0xFFFE},
        {-2.0, 0, 0},
        {-inf, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.litres);
        // The outputs start at 1 so that a case which fails to write them is noticed.
        std::uint32_t low = 1;
        std::uint16_t high = 1;
        ASSERT_TRUE(SplitAccumulatedTotal(c.litres, low, high));
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
    std::uint32_t low = 0;
    std::uint16_t high = 0;
    // Not a number is the only input refused: the split returns false.
    EXPECT_FALSE(SplitAccumulatedTotal(std::nan(""), low, high));

    // Not a number never reaches the library.
    TKiv3_3 dll("NoSuchKiv3_3.DLL");
    TLumettoKiv3_3Link link(&dll, "FT1");
    // The NaN check comes before any use of the library. With the library not loaded, NaN gives
    // rsError while a valid total gives rsMissing.
    EXPECT_EQ(link.setTotalAccumulatedFlow(std::nan("")), CResponse::rsError);
    EXPECT_EQ(link.setTotalAccumulatedFlow(1.0), CResponse::rsMissing);
}

// ---------------------------------------------------------------------------
// What the link refuses or leaves at the default

TEST_F(LumettoKiv3_3Link, OperationsTheLibraryLacksRaiseTheirTexts)
{
    TKiv3_3 dll("NoSuchKiv3_3.DLL");
    TLumettoKiv3_3Link link(&dll, "FT1");
    SMemoryBlockHeader header{};
    SByteData data{};
    // Each call must raise its own exact text, including the differences in spelling and capitals
    // between these messages.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"SetDisplayOptions", [&] { link.SetDisplayOptions(1); }, "SetDisplayOptions not supported by kiv3.3"},
        {"ResetTotal", [&] { link.ResetTotal(); }, "ResetTotal not supported by Kiv3_3"},
        {"StartBatch", [&] { link.StartBatch(2.0f); }, "StartBatch not supported by Kiv3_3"},
        {"StopBatch", [&] { link.StopBatch(); }, "Stop batch not yet implemented for Kiv3_3"},
        {"ReadExtended", [&] { link.ReadExtended(header, data); }, "ReadExtended not supported by Kiv3_3"},
        {"RequestCheck", [&] { link.RequestCheck(1); }, "RequestCheck not implemented"},
        {"SetLinearisation", [&] { link.SetLinearisation(SAdjustment{}); }, "SetLinearisation not supported"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raisedText(c.call), c.text) << c.name;
    // Never loaded: nothing to forward to, nothing raised.
    EXPECT_EQ(link.NullCommand(), CResponse::rsMissing);
    EXPECT_EQ(link.dllVersion(), 0u);
    link.closeComms();
    link.openComms();
}

// ---------------------------------------------------------------------------
// Handlers

TEST_F(LumettoKiv3_3Link, HandlersFillTheSharedRecordsFromTheirOwnCopies)
{
    TKiv3_3 dll("NoSuchKiv3_3.DLL");
    TLumettoKiv3_3Link link(&dll, "FT1");
    TBusRecorder bus;
    bus.listen();

    // The handlers are called directly, with no library behind them. The OS status marks the
    // status as valid and sets the board's application version.
    SOSStatus status{};
    status.wOSVer = 0x7810;
    status.Board.wSoftware = 0x3305;
    link.OnOSStatusInfo(status);
    EXPECT_TRUE(TMeterLink::osStatusValid);
    EXPECT_EQ(TMeterLink::BoardAppVer(), 0x3305);

    SFlowInfo frame{};
    frame.fFlowLPS = 0.75f;
    frame.Stats.byCount = 9;
    link.OnFlowStatus(frame);
    // The handler kept a copy, not the caller's record.
    frame.fFlowLPS = -1.0f;
    EXPECT_EQ(val(TMeterLink::flowInfo().fFlowLPS), 0.75f);

    // The measurement's caller copy is changed after the call. The shared record must not move,
    // which shows the handler stored its own copy.
    SMeasurement meas = patternMeasurement(0x0001);
    link.OnMeasurement(meas);
    const SMeasurementExt shared = TMeterLink::latestMeasurementCopy();
    meas.Info.fFlowLPS = 99.0f;
    std::memset(&meas.Channels, 0, sizeof meas.Channels);
    EXPECT_TRUE(sameBytes(shared, TMeterLink::latestMeasurementCopy()));
    EXPECT_EQ(val(shared.Local.fTemp), -273.15f);

    // The status gives one notification, the flow frame one, and the measurement a FlowInfo then a
    // WaveForm. The guard counts one flow and one measurement as handled.
    const std::vector<CNotification> expected = {nStatus, nFlowInfo, nFlowInfo, nWaveForm};
    EXPECT_EQ(bus.order(), expected);
    EXPECT_EQ(link.flowGuard().handled(), 2u);
    EXPECT_EQ(link.flowGuard().dropped(), 0u);
}

TEST_F(LumettoKiv3_3Link, ALoadFailureInsideTheDetectorIsShownAndEndsInTheOlderLibrary)
{
    // The prompt answers OK so that the load failure can be shown without a person. With the
    // library missing, the detector advises the older driver after 61 steps, and the text shown is
    // checked exactly.
    testsupport::ScriptedPrompt prompt(platform::PromptAnswer::Ok);
    platform::setPrompt(&prompt);
    TKiv3_3 dll("NoSuchKiv3_3.DLL");
    TLumettoKiv3_3Link link(&dll, "FT1");
    link.detector().setPollSeconds(0.001);
    EXPECT_TRUE(link.shouldChangeToKiv3_2_25Driver(false, false));
    EXPECT_EQ(link.detector().stepsWaited(), 61);
    ASSERT_EQ(prompt.size(), 1);
    EXPECT_EQ(prompt.firstText(), "Could not create Kiv3.3 connexion object <Kiv3_3.DLL not loaded>\nNo connexion possible");
    EXPECT_FALSE(link.dllLoaded());
}

TEST_F(LumettoKiv3_3Link, DetectorAdviceFollowsTheVersions)
{
    using A = CDetectorAdvice;
    // An OS below 0x7800 always gives 3.2.25. At 0x7800 the application version decides: 0x3300
    // gives Kiv3_3 and 0x32FF gives 3.2.25. At 0x7810 a missing application version stays
    // undecided unless the default is both set and forced. Force without the default gives 3.2.25.
    const struct {
        std::uint16_t os, app;
        bool defaultToKiv3_3, force;
        CDetectorAdvice advice;
    } cases[] = {
        {0x77FF, 0x3305, false, false, A::daKiv3_2_25},  // operating system too old, whatever the application
        {0x77FF, 0x3305, true, true, A::daKiv3_2_25},
        {0x77FF, 0x0000, false, false, A::daKiv3_2_25},
        {0x7800, 0x3300, false, false, A::daKiv3_3},
        {0x7800, 0x32FF, false, false, A::daKiv3_2_25},
        {0x7810, 0x0000, false, false, A::daUndecided},
        {0x7810, 0x2000, true, true, A::daKiv3_3},  // forced default keeps Kiv3_3
        {0x7810, 0x3305, false, true, A::daKiv3_2_25},
        {0x7810, 0x0000, true, true, A::daKiv3_3},
        {0x7810, 0x3000, true, false, A::daKiv3_2_25},  // a default alone does not decide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.os) + "/" + std::to_string(c.app));
        EXPECT_EQ(Kiv3225Advice(c.os, c.app, c.defaultToKiv3_3, c.force), c.advice);
    }
}

class ThreadedLumettoKiv3_3Handlers : public LumettoKiv3_3Link {};

TEST_F(ThreadedLumettoKiv3_3Handlers, ARecordArrivingWhileOneIsHandledIsDropped)
{
    TKiv3_3 dll("NoSuchKiv3_3.DLL");
    TLumettoKiv3_3Link link(&dll, "FT1");
    TBusRecorder bus;
    bus.listen();
    std::atomic<bool> inside{false}, leave{false};
    // The hook holds the first flow frame inside its handler until leave is set. Everything
    // another thread delivers meanwhile meets a busy guard.
    bus.setFlowHook([&] {
        inside = true;
        while (!leave)
            std::this_thread::sleep_for(1ms);
    });

    SFlowInfo first{};
    first.Stats.byCount = 1;
    std::thread library([&] { link.OnFlowStatus(first); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return inside.load(); }, 3));

    // Another library thread's records meanwhile: both dropped.
    std::thread other([&] {
        SFlowInfo second{};
        second.Stats.byCount = 2;
        link.OnFlowStatus(second);
        link.OnMeasurement(patternMeasurement(0));
    });
    other.join();
    EXPECT_EQ(link.flowGuard().dropped(), 2u);
    // The shared frame still has count 1, so neither the dropped frame nor the dropped measurement
    // reached it.
    EXPECT_EQ(val(TMeterLink::flowInfo().Stats.byCount), 1);

    leave = true;
    library.join();
    bus.setFlowHook(nullptr);
    SFlowInfo third{};
    third.Stats.byCount = 3;
    // After release, the third frame is handled. The handled count is 2 because the dropped
    // measurement never raised a waveform.
    link.OnFlowStatus(third);
    EXPECT_EQ(val(TMeterLink::flowInfo().Stats.byCount), 3);
    EXPECT_EQ(link.flowGuard().handled(), 2u);
    EXPECT_EQ(bus.wave.load(), 0);
}

// ---------------------------------------------------------------------------
// Against the simulated meter

class ThreadedLumettoKiv3_3Link : public ::testing::Test {
protected:
    // The simulated world is one Lumetto meter on cable 1. It has a 300 ms boot, no ripple and a
    // steady flow of 0.5, which is the flow checked later.
    static constexpr const char* kWorld =
        "[cable 1]\n"
        "Family=Lumetto\n"
        "Serial=FTTEST01\n"
        "BootMs=300\n"
        "Ripple=0\n"
        "Flow=0.5\n";

    void SetUp() override
    {
        testsupport::ResetLinkCore();
        // Without the simulated world beside the program, every test here fails at once and names
        // the error. The bus listens before the link exists so that no early notification is
        // missed.
        ASSERT_TRUE(sim().bound) << "the simulated world is not beside the program: " << sim().error;
        ASSERT_EQ(sim().reset(kWorld), 0) << sim().lastError();
        bus.listen();
        dll = std::make_unique<TKiv3_3>();
        link = std::make_unique<TLumettoKiv3_3Link>(dll.get(), "FTTEST01");
        link->detector().setPollSeconds(0.02);
    }

    void TearDown() override
    {
        // The simulation is released first and the current-link pointer cleared before the link is
        // destroyed. The link goes before its wrapper, and afterwards every channel must be closed
        // before the world is reset.
        if (sim().bound)
            sim().release();
        TMeterLink::link = nullptr;
        link.reset();
        dll.reset();
        if (sim().bound) {
            EXPECT_EQ(sim().openChannels(), 0) << "a channel outlived its library";
            sim().reset(nullptr);
        }
        platform::setPrompt(nullptr);
        testsupport::ResetLinkCore();
    }

    // What the link factory does on a Lumetto cable with a serial.
    void connect()
    {
        // The detector must keep Kiv3_3 for this world. Only then does the link become current and
        // is marked connected.
        ASSERT_FALSE(link->shouldChangeToKiv3_2_25Driver(false, false));
        TMeterLink::link = link.get();
        TMeterLink::connected = true;
    }

    TBusRecorder bus;
    std::unique_ptr<TKiv3_3> dll;
    std::unique_ptr<TLumettoKiv3_3Link> link;
};

TEST_F(ThreadedLumettoKiv3_3Link, ConnectsAndDeliversStatusFlowAndMeasurementsThroughTheBus)
{
    connect();
    EXPECT_TRUE(dll->Loaded());
    EXPECT_TRUE(TMeterLink::valid());
    EXPECT_TRUE(TMeterLink::osStatusValid);
    EXPECT_NE(link->dllVersion(), 0u);
    // Waiting for the running application first means the later counts are notifications from a
    // running meter.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return TMeterLink::appStatus() == CAppStatus::asRunning; }, 3));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return bus.flow >= 5 && bus.wave >= 1 && bus.status >= 2; }, 4));

    EXPECT_EQ(val(TMeterLink::flowInfo().fFlowLPS), 0.5f);
    EXPECT_EQ(TMeterLink::BoardAppVer(), 0x3305);
    EXPECT_EQ(val(TMeterLink::osStatus().wOSVer), 0x7810);
    const SMeasurementExt m = TMeterLink::latestMeasurementCopy();
    EXPECT_EQ(val(m.Local.fTemp), -273.15f);
    // In any mode other than 0, the sum amplitudes equal the difference amplitudes (100 words, 200
    // bytes).
    if ((m.Channels.Capture.wStatus & 0x0F) != 0) {
        EXPECT_EQ(std::memcmp(m.Channels.Sum.iAmplitude, m.Channels.Difference.iAmplitude, 200), 0);
    }
    EXPECT_EQ(link->flowGuard().dropped(), 0u);
}

TEST_F(ThreadedLumettoKiv3_3Link, DetectorChoosesTheLibraryFromTheReportedVersions)
{
    const struct {
        std::uint16_t os, app;
        bool defaultToKiv3_3, force;
        bool change;
        bool timesOut;
    } cases[] = {
        {0x7810, 0x3305, false, false, false, false},
        {0x77FF, 0x3305, false, false, true, false},
        {0x7800, 0x3300, false, false, false, false},
        {0x7800, 0x32FF, false, false, true, false},
        {0x7810, 0x3000, true, true, false, false},
        {0x7810, 0x3305, false, true, true, false},
        // No application version: nothing decides until the wait runs out.
        {0x7810, 0x0000, false, false, true, true},
        {0x7810, 0x0000, true, true, false, false},
    };
    // The fixture's link is released so that each case's detecting link is the only one on the
    // wrapper.
    link.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.os) + "/" + std::to_string(c.app) + (c.force ? " forced" : ""));
        ASSERT_EQ(sim().reset(kWorld), 0);
        // "change" means the detector advised the older driver, which leaves the wrapper unloaded.
        // Exactly 61 waited steps marks a case that decided only when the wait ran out.
        ASSERT_EQ(sim().setVersions(0, c.os, c.app, 0, 0x0550), 0);
        TLumettoKiv3_3Link detecting(dll.get(), "FTTEST01");
        detecting.detector().setPollSeconds(0.02);
        EXPECT_EQ(detecting.shouldChangeToKiv3_2_25Driver(c.defaultToKiv3_3, c.force), c.change);
        EXPECT_EQ(detecting.detector().stepsWaited() == 61, c.timesOut);
        EXPECT_EQ(dll->Loaded(), !c.change);
        if (!c.change) {
            // The link's own handlers have taken over.
            const std::uint64_t before = detecting.flowGuard().handled();
            EXPECT_TRUE(testsupport::PumpUntil([&] { return detecting.flowGuard().handled() > before; }, 3));
            EXPECT_EQ(val(TMeterLink::osStatus().wOSVer), c.os);
        }
    }
}

// Times the detector's wait: a suite of its own that runs alone.
class ThreadedLumettoKiv3_3LinkTiming : public ThreadedLumettoKiv3_3Link {};

TEST_F(ThreadedLumettoKiv3_3LinkTiming, ForcedDefaultGivesUpAfterAboutTwoSeconds)
{
    // A silent meter reports no versions. With 0.1 s polls the forced default gives up after 21
    // steps, which must take between 2 and 4 seconds, and leaves the library unloaded.
    ASSERT_EQ(sim().setSilent(0, 1), 0);
    link->detector().setPollSeconds(0.1);
    const auto start = Clock::now();
    EXPECT_TRUE(link->shouldChangeToKiv3_2_25Driver(true, true));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 2000ms);
    EXPECT_LT(elapsed, 4000ms);
    EXPECT_EQ(link->detector().stepsWaited(), 21);
    EXPECT_FALSE(dll->Loaded());
}

TEST_F(ThreadedLumettoKiv3_3Link, SettingsRoundTripThroughTheMetersRamAndNonVolatileCopies)
{
    connect();
    std::string error;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    SUserConfig ram{}, nv{};
    ASSERT_EQ(sim().readUserSettings(0, 0, &ram), 0);
    EXPECT_TRUE(sameBytes(TMeterLink::userSettings, ram));

    const CUnitType original = TMeterLink::userSettings.Display.Units;
    // Any unit different from the current one will do, so the check does not depend on the meter's
    // starting units.
    const CUnitType changed = original == CUnitType::utcc ? CUnitType::utkg : CUnitType::utcc;
    TMeterLink::userSettings.Display.Units = changed;
    // A send without storing reaches only the RAM copy. The non-volatile copy must keep the
    // original units until the send with storing.
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error)) << error;
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);
    ASSERT_EQ(sim().readUserSettings(0, 0, &ram), 0);
    ASSERT_EQ(sim().readUserSettings(0, 1, &nv), 0);
    EXPECT_EQ(val(ram.Display.Units), changed);
    EXPECT_EQ(val(nv.Display.Units), original) << "a send reached the non-volatile copy";

    ASSERT_TRUE(TMeterLink::okSendUserSettings(true, error)) << error;
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    ASSERT_EQ(sim().readUserSettings(0, 1, &nv), 0);
    EXPECT_TRUE(sameBytes(nv, TMeterLink::userSettings));

    // The read, and each send's read of the PIN word the meter holds.
    EXPECT_EQ(sim().callCount("Kiv3_3_RetreiveUserConfig"), 3u);
    EXPECT_EQ(sim().callCount("Kiv3_3_SetUserConfig"), 1u);
    EXPECT_EQ(sim().callCount("Kiv3_3_StoreUserConfig"), 1u);
}

TEST_F(ThreadedLumettoKiv3_3Link, ACablePulledDuringAReadFailsTheReadAndTheLinkRecovers)
{
    connect();
    std::string error;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
    const SUserConfig before = TMeterLink::userSettings;

    // The read is delayed by 800 ms and the cable is pulled after 150 ms, so the cable goes during
    // the read. The read must fail with Timeout, mark the read as failed, keep the previous
    // settings, and lead to a disconnect.
    sim().delay("Kiv3_3_RetreiveUserConfig", 800);
    std::thread unplug([] {
        std::this_thread::sleep_for(150ms);
        sim().plug(0, 0);
    });
    EXPECT_FALSE(TMeterLink::okRetrieveUserSettings(error));
    unplug.join();
    EXPECT_EQ(error, "Error retrieving settings [Timeout]");
    EXPECT_EQ(TMeterLink::userSettingsState, ssReadFailed);
    EXPECT_TRUE(sameBytes(TMeterLink::userSettings, before));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return bus.disconnects > 0 && !TMeterLink::connected; }, 3));

    // Plugged in again, the meter connects, leaves its text protocol and
    // reports once more.
    sim().delay("Kiv3_3_RetreiveUserConfig", 0);
    sim().plug(0, 1);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return TMeterLink::connected.load(); }, 3));
    const int flows = bus.flow;
    EXPECT_TRUE(testsupport::PumpUntil([&] { return bus.flow > flows; }, 3));
    EXPECT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
}

TEST_F(ThreadedLumettoKiv3_3Link, LoadedAnswersFalseWhileTheLibraryIsUnloaded)
{
    connect();
    std::atomic<bool> inside{false};
    std::atomic<bool> sawUnloading{false};
    TLumettoKiv3_3Link* current = link.get();
    // Only the first flow notification acts, because the exchange makes later calls return. That
    // handler polls dllLoaded for up to 3 s, while unloadDriver is called on the test thread.
    bus.setFlowHook([&] {
        if (inside.exchange(true))
            return;
        const auto until = Clock::now() + 3s;
        while (Clock::now() < until) {
            if (!current->dllLoaded()) {
                sawUnloading = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return inside.load(); }, 3));
    // Waits for the handler that is running, which sees the link unloading.
    link->unloadDriver();
    EXPECT_TRUE(sawUnloading);
    EXPECT_FALSE(dll->Loaded());
    EXPECT_FALSE(link->dllLoaded());
    const TDriverMessage message = TMeterLink::driverMessage();
    EXPECT_EQ(message.text, "Unloading Kiv3_3 driver");
    // The driver message is checked for both its text and its colour, 128.
    EXPECT_EQ(message.colour, 128u);
    bus.setFlowHook(nullptr);
}

// The cable comes back while the link lets its driver go: the library has
// raised the connect before disconnectDriver cleared the handlers, and the
// handler finishes after it (called here in that order). Once the driver is
// unloaded the current link is not connected, or the program would wait for
// a connection that has no driver behind it; a link that is not current
// leaves the flag to the one that is.
TEST_F(ThreadedLumettoKiv3_3Link, AConnectThatLandsWhileTheDriverUnloadsDoesNotOutliveIt)
{
    connect();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return TMeterLink::valid(); }, 3));
    // CommsConnect stands for the connect that landed just before disconnectDriver. Unloading must
    // still clear the connected flag of the current link.
    link->disconnectDriver();
    link->CommsConnect(dll.get(), "FTTEST01");
    ASSERT_TRUE(TMeterLink::connected);
    link->unloadDriver();
    EXPECT_FALSE(dll->Loaded());
    EXPECT_FALSE(TMeterLink::connected) << "connected with no driver";

    ASSERT_TRUE(link->okLoadDriver());
    // Here the link is no longer current. Its disconnect and unload must leave the flag as it was.
    TMeterLink::link = nullptr;
    TMeterLink::connected = true;
    link->disconnectDriver();
    TMeterLink::connected = true;
    link->unloadDriver();
    EXPECT_TRUE(TMeterLink::connected) << "a link that is not current changed the current one's state";
}

TEST_F(ThreadedLumettoKiv3_3Link, ForwardedOperationsReachTheirEntryPointsAndAnswerTheirResult)
{
    connect();
    SDateTime when{};
    std::uint16_t crc = 0;
    SAppHeaderEx header{};
    SMemoryBlockHeader block{};
    SByteData data{};
    SUserConfig settings = TMeterLink::userSettings;
    const struct {
        const char* entry;
        std::function<CResponse()> call;
    } cases[] = {
        {"Kiv3_3_SetPoint", [&] { return link->SetVectorIndex(3); }},
        {"Kiv3_3_CheckExtended", [&] { return link->CheckExtended(crc); }},
        {"Kiv3_3_TestResponse", [&] { return link->TestOutputs(STestValues{}); }},
        {"Kiv3_3_GetDateTime", [&] { return link->GetDateTimeToSDT(when); }},
        {"Kiv3_3_SetDateTime", [&] { return link->SetDateTimeFromSDT(when); }},
        {"Kiv3_3_SetDebugOptions", [&] { return link->SetDebugOptions(0x1234); }},
        {"Kiv3_3_Configure", [&] { return link->Configure(1); }},
        {"Kiv3_3_SetAppMode", [&] { return link->SetAppMode(1); }},
        {"Kiv3_3_ZeroNullMode", [&] { return link->ZeroNullMode(1, 2); }},
        {"Kiv3_3_AppKeyPress", [&] { return link->AppKeyPress(CKeyCode::kcLeft); }},
        {"Kiv3_3_NullCommand", [&] { return link->NullCommand(); }},
        {"Kiv3_3_GetAppInfoEx", [&] { return link->GetAppInfoEx(header); }},
        {"Kiv3_3_ReadMemory", [&] { return link->ReadMemory(block, data); }},
        {"Kiv3_3_WriteMemory", [&] { return link->WriteMemory(SMemoryBlock{}); }},
        {"Kiv3_3_EraseApp", [&] { return link->EraseApp(); }},
        {"Kiv3_3_StopApp", [&] { return link->StopApp(); }},
        {"Kiv3_3_ProgramFlashPage", [&] { return link->ProgramFlashPage(SProgramPage{}); }},
        {"Kiv3_3_ProgramAppPage", [&] { return link->ProgramAppPage(SProgramPageDW{}); }},
        {"Kiv3_3_EraseExtended", [&] { return link->EraseExtended(); }},
        {"Kiv3_3_ProgramExtended", [&] { return link->ProgramExtended(SProgramPageDW{}); }},
        {"Kiv3_3_ProgramOS", [&] { return link->ProgramOS(0x1111); }},
        {"Kiv3_3_SetUserConfig", [&] { return link->SetUserConfiguration(settings); }},
        {"Kiv3_3_StoreUserConfig", [&] { return link->StoreUserConfiguration(settings); }},
        {"Kiv3_3_RetreiveUserConfig", [&] { return link->RetrieveUserConfiguration(settings); }},
        {"Kiv3_3_SetSerial", [&] { return link->SetInternalSerialNumber("MFT1"); }},
        {"Kiv3_3_SetAccumulatedTotal", [&] { return link->setTotalAccumulatedFlow(2.0); }},
        {"Kiv3_3_NullCommand", [&] { link->openComms(); return CResponse::rsWrongSize; }},
        {"Kiv3_3_CloseComms", [&] { link->closeComms(); return CResponse::rsWrongSize; }},
        {"Kiv3_3_StartApp", [&] { link->StartApp(true); return CResponse::rsWrongSize; }},
        {"ResetSystem", [&] { link->resetCBXSystem(); return CResponse::rsWrongSize; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // failNext makes only this entry answer rsWrongSize, so receiving rsWrongSize shows the
        // call reached this entry. The void operations return rsWrongSize themselves only so that
        // the table has one type; for them, the call count is the real check.
        sim().clearCounts();
        // Answered without effect on the meter, so that the result shows it
        // came from this entry.
        sim().failNext(c.entry, 2, 1);
        EXPECT_EQ(c.call(), CResponse::rsWrongSize);
        EXPECT_EQ(sim().callCount(c.entry), 1u);
    }
}

TEST_F(ThreadedLumettoKiv3_3Link, EraseTotalAndSerialReachTheMeter)
{
    connect();
    sim().clearCounts();
    // Three scripted failures exhaust the settings erase, which calls the sector entry three times
    // and fails. A single failure is followed by a second call that succeeds.
    sim().failNext("Kiv3_3_EraseSector", 1, 3);
    EXPECT_FALSE(link->okEraseSettings(2, 0.0f));
    EXPECT_EQ(sim().callCount("Kiv3_3_EraseSector"), 3u);
    sim().clearCounts();
    sim().failNext("Kiv3_3_EraseSector", 1, 1);
    EXPECT_TRUE(link->okEraseUserSettings(2, 0.0f));
    EXPECT_EQ(sim().callCount("Kiv3_3_EraseSector"), 2u);

    // 4294967.296 L is stored as 2^32 mL. 1e14 L saturates at MaxAccumulatedTotalCount. NaN is
    // refused and leaves the stored total unchanged.
    EXPECT_EQ(link->setTotalAccumulatedFlow(4294967.296), CResponse::rsOK);
    EXPECT_EQ(sim().total(0), 4294967296ull);
    EXPECT_EQ(link->setTotalAccumulatedFlow(1.0e14), CResponse::rsOK);
    EXPECT_EQ(sim().total(0), MaxAccumulatedTotalCount);
    EXPECT_EQ(link->setTotalAccumulatedFlow(std::nan("")), CResponse::rsError);
    EXPECT_EQ(sim().total(0), MaxAccumulatedTotalCount);

    // A 17-character serial is accepted and stored whole.
    EXPECT_EQ(link->SetInternalSerialNumber("ABCDEFGHIJKLMNOPQ"), CResponse::rsOK);
    char serial[32] = {};
    ASSERT_EQ(sim().internalSerial(0, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOPQ");
    // A serial the board's field cannot hold is refused, not cut: the
    // library is not called and the meter keeps its serial.
    sim().clearCounts();
    EXPECT_EQ(link->SetInternalSerialNumber("ABCDEFGHIJKLMNOPQRSTUV"), CResponse::rsWrongSize);
    EXPECT_EQ(sim().callCount("Kiv3_3_SetSerial"), 0u);
    ASSERT_EQ(sim().internalSerial(0, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOPQ");
}

}  // namespace
