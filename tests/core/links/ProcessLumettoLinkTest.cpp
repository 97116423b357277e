// The Process Lumetto link: its pins, the operations it keeps at the
// interface's defaults, its measurement rearrangement and, against the
// simulated world's Kiv3_3 stand-in configured as a Process meter, the
// connection, delivery through the bus, the settings round trip (stored
// with the send call) and the entry points its operations reach.
#include "tests/support/RecordChecks.h"
#include "tests/support/FakeLink.h"

#include "core/drivers/Kiv3_3Component.h"
#include "core/links/ProcessLumettoLink.h"
#include "platform/Platform.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/SimControl.h"
#include "sim/metersim/MeterSimControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;


using testsupport::raisedText;

using testsupport::val;

using testsupport::sameBytes;

// Counts each kind of bus notification on atomic counters, because the library's thread can
// deliver them while the test thread reads. onFlowHook lets a test act from inside a flow
// delivery.
class TBusCounter {
public:
    // Each listener is bound to this object, so the counter has to outlive any delivery the bus
    // can still make to it.
    void listen()
    {
        TMeterLink::addListener(nStatus, MakeProc<&TBusCounter::onStatus>(this));
        TMeterLink::addListener(nFlowInfo, MakeProc<&TBusCounter::onFlow>(this));
        TMeterLink::addListener(nWaveForm, MakeProc<&TBusCounter::onWave>(this));
    }
    std::atomic<int> status{0}, flow{0}, wave{0};
    std::function<void()> onFlowHook;  // set before any library thread runs

private:
    void onStatus() { ++status; }
    // The count is raised before the hook runs, so the hook already sees its own delivery counted.
    void onFlow()
    {
        ++flow;
        if (onFlowHook)
            onFlowHook();
    }
    void onWave() { ++wave; }
};

// The link core is reset before and after each test, so what one test leaves in TMeterLink's
// shared state does not reach the next.
class ProcessLumettoLink : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ResetLinkCore(); }
    void TearDown() override { testsupport::ResetLinkCore(); }
};

// ---------------------------------------------------------------------------

TEST_F(ProcessLumettoLink, PinsAreBlackAndWhiteWithLegibleTexts)
{
    // The wrapper names a library that does not exist. The pin answers come from the link alone,
    // so nothing has to load.
    TKiv3_3 dll("NoSuchKiv3_3.DLL");
    TProcessLumettoLink link(&dll, "FT1");
    const struct {
        std::int32_t pin;
        std::string name;
        TColor colour, strongText, weakText;
    } cases[] = {
        {0, "Black (NPN)", 0x000000, 0xFFFFFF, 0xC0C0C0},
        {1, "White (PNP)", 0xFFFFFF, 0x000000, 0x808080},
        // Past the two pins: the interface's defaults.
        {2, "Unknown pin", clBtnFace, clBlack, clBlack},
    };
    // The link has two pins. Pin 2 in the table lies past them and shows what the interface
    // answers by default.
    EXPECT_EQ(link.numberOfPins(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(link.pinName(c.pin), c.name);
        EXPECT_EQ(link.PinColour(c.pin), c.colour);
        EXPECT_EQ(link.PinTextColour(c.pin, true), c.strongText);
        EXPECT_EQ(link.PinTextColour(c.pin, false), c.weakText);
    }
}

TEST_F(ProcessLumettoLink, OperationsOutsideTheMetersReachKeepTheirDefaults)
{
    // There is no wrapper here. Each operation in the table has to raise its own message without
    // reaching a library, and raisedText captures that message for comparison.
    TProcessLumettoLink link(nullptr, "FT1");
    SMemoryBlockHeader header{};
    SByteData data{};
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"oConfiguration", [&] { link.oConfiguration(); }, "OConfiguration not implemented"},
        {"RetrieveConfiguration", [&] { link.RetrieveConfiguration(); }, "RetrieveConfiguration not supported"},
        {"SetDebugOptions", [&] { link.SetDebugOptions(1); }, "SetDebugOptions not supported"},
        {"SetDisplayOptions", [&] { link.SetDisplayOptions(1); }, "SetDisplayOptions not supported"},
        {"ReadMemory", [&] { link.ReadMemory(header, data); }, "ReadMemory not supported"},
        {"AppKeyPress", [&] { link.AppKeyPress(CKeyCode::kcLeft); }, "No App on this meter type"},
        {"ResetTotal", [&] { link.ResetTotal(); }, "ResetTotal not implemented"},
        {"StartBatch", [&] { link.StartBatch(1.0f); }, "StartBatch not implemented"},
        {"ReadExtended", [&] { link.ReadExtended(header, data); }, "readExtended not implemented"},
        {"RequestCheck", [&] { link.RequestCheck(1); }, "RequestCheck not implemented"},
        {"ZeroNullMode", [&] { link.ZeroNullMode(1, 1); }, "ZeroNullMode not implemented"},
        {"SetInternalSerialNumber", [&] { link.SetInternalSerialNumber("X"); },
         "Internal serial number not implemented"},
        {"setTotalAccumulatedFlow", [&] { link.setTotalAccumulatedFlow(1.0); },
         "SetTotalAccumulated Flow not supported"},
        {"maxPulseFrequency", [&] { link.maxPulseFrequency(); }, "Max PulseFrequency Not defined"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raisedText(c.call), c.text) << c.name;
    // Erasing needs no meter at all.
    EXPECT_TRUE(link.okEraseSettings(2, 0.0f));
    EXPECT_TRUE(link.okEraseUserSettings(-1, 0.0f));
    // Without a wrapper, loading fails. SetVectorIndex answers rsMissing instead of raising.
    EXPECT_FALSE(link.okLoadDriver());
    EXPECT_EQ(link.SetVectorIndex(1), CResponse::rsMissing);
}

TEST_F(ProcessLumettoLink, MeasurementIsRearrangedByItsCaptureMode)
{
    // Only the low nibble of the status picks the capture mode. 0x0041 & 0x0F is 1, so it takes
    // the same branch as mode 1. 0x0003 reaches the default branch, where only the copies common
    // to every mode apply.
    for (const std::uint16_t status : {0x0000, 0x0041, 0x0002, 0x0003}) {
        SCOPED_TRACE(status);
        SMeasurement meas;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&meas);
        // Every byte gets a value from its position, so a byte that lands in the wrong place shows
        // up in the byte comparison.
        for (std::size_t i = 0; i < sizeof meas; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
        meas.Channels.Capture.wStatus = status;
        SMeasurementExt out;
        // The output is prefilled with 0x5A, and expected starts as that same fill. Any byte the
        // conversion must not touch therefore has to stay 0x5A.
        std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
        SMeasurementExt expected = out;
        MeasurementFromProcessLumetto(meas, out);

        // The measurement is expected to land over the start of the extended record. In every
        // mode, the Sum amplitudes then take the Difference amplitudes.
        std::memcpy(static_cast<void*>(&expected), &meas, sizeof meas);
        for (int i = 0; i < 100; ++i)
            expected.Channels.Sum.iAmplitude[i] = meas.Channels.Difference.iAmplitude[i];
        // Reads the i-th 16-bit word of Details through memcpy, so no unaligned access is made.
        auto detail = [&](int i) {
            std::int16_t word;
            std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&meas.Channels.Details) + 2 * i, 2);
            return word;
        };
        switch (status & 0x0F) {
        case 0:
            // Mode 0 splits the first 96 detail words: words 0–47 go to UpPhase[0][26..73] and
            // words 48–95 to DownPhase[0][26..73].
            for (int i = 0; i < 48; ++i) {
                expected.Channels.UpPhase[0][26 + i] = detail(i);
                expected.Channels.DownPhase[0][26 + i] = detail(48 + i);
            }
            break;
        case 1:
            // Mode 1 also keeps the capture header in AuxCapture[0] and puts the Difference phase
            // and amplitude in row 1. Mode 2 fills row 2 without the auxiliary header.
            std::memcpy(&expected.Channels.AuxCapture[0], &meas.Channels.Capture, sizeof(SCapture));
            for (int i = 0; i < 100; ++i) {
                expected.Channels.UpPhase[1][i] = meas.Channels.Difference.iPhase[i];
                expected.Channels.DownPhase[1][i] = meas.Channels.Difference.iAmplitude[i];
            }
            break;
        case 2:
            for (int i = 0; i < 100; ++i) {
                expected.Channels.UpPhase[2][i] = meas.Channels.Difference.iPhase[i];
                expected.Channels.DownPhase[2][i] = meas.Channels.Difference.iAmplitude[i];
            }
            break;
        default: break;
        }
        // The conversion writes this temperature in every mode. The threaded test later looks for
        // the same value on delivered records.
        expected.Local.fTemp = -273.15f;
        // The comparison is byte for byte, padding included, which is why both records start from
        // the same fill.
        EXPECT_TRUE(sameBytes(out, expected));
    }
}

// While the first flow is being handled, the hook feeds the link a second flow and a measurement.
// The guard drops both, so the shared flow stays 1.0 and no waveform notification goes out.
TEST_F(ProcessLumettoLink, ARecordArrivingDuringHandlingIsDroppedAndTheFirstStays)
{
    TProcessLumettoLink link(nullptr, "FT1");
    TBusCounter bus;
    int reentries = 0;
    // The counter limits the injection to the first delivery, so the injection cannot repeat
    // itself if a nested call does reach the bus.
    bus.onFlowHook = [&] {
        if (reentries++ > 0)
            return;
        SFlowInfo late{};
        late.fFlowLPS = 9.0f;
        link.OnFlowStatus(late);
        SMeasurement meas{};
        link.OnMeasurement(meas);
    };
    bus.listen();
    SFlowInfo first{};
    first.fFlowLPS = 1.0f;
    link.OnFlowStatus(first);
    EXPECT_EQ(val(TMeterLink::flowInfo().fFlowLPS), 1.0f);
    // Two drops: the late flow status and the measurement.
    EXPECT_EQ(link.flowGuard().dropped(), 2u);
    EXPECT_EQ(bus.wave.load(), 0);
}

// ---------------------------------------------------------------------------
// Against the simulated Process meter

class ThreadedProcessLumettoLink : public ::testing::Test {
protected:
    // The world for cable 1, a Process meter with steady flow (Ripple=0). The 0.25 set here is the
    // flow that the delivery test expects to read back.
    static constexpr const char* kWorld =
        "[cable 1]\n"
        "Family=ProcessLumetto\n"
        "Serial=FTPROC01\n"
        "BootMs=300\n"
        "Ripple=0\n"
        "Flow=0.25\n";

    // SetUp builds the wrapper and the link but does not connect. Each test calls connect()
    // itself.
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        ASSERT_TRUE(sim().bound) << "the simulated world is not beside the program: " << sim().error;
        ASSERT_EQ(sim().reset(kWorld), 0) << sim().lastError();
        bus.listen();
        dll = std::make_unique<TKiv3_3>();
        link = std::make_unique<TProcessLumettoLink>(dll.get(), "FTPROC01");
    }

    // The current link is cleared before the link is destroyed, and the link goes before its
    // wrapper. After release, no simulated channel may remain open.
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        link.reset();
        dll.reset();
        if (sim().bound) {
            sim().release();
            EXPECT_EQ(sim().openChannels(), 0) << "a channel outlived its library";
            sim().reset(nullptr);
        }
        testsupport::ResetLinkCore();
    }

    // What the link factory does on a Process Lumetto cable; the meter's
    // connect event then marks it connected.
    void connect()
    {
        // As the factory does, the link is made current before it connects. The test then waits,
        // within PumpUntil's limit, for the meter's connect event.
        TMeterLink::link = link.get();
        link->connectDriver();
        ASSERT_TRUE(link->okLoadDriver());
        ASSERT_TRUE(testsupport::PumpUntil([] { return TMeterLink::connected.load(); }, 3));
        // The meter's text prompt is answered with a line end, which opens
        // its binary protocol.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return bus.flow > 0; }, 3));
    }

    TBusCounter bus;
    std::unique_ptr<TKiv3_3> dll;
    std::unique_ptr<TProcessLumettoLink> link;
};

// Leaving the text protocol shows as protocol 1 on cable 0, at least one raw string sent, and no
// null command used to get there.
TEST_F(ThreadedProcessLumettoLink, ConnectsLeavesTheTextProtocolAndDeliversThroughTheBus)
{
    connect();
    EXPECT_TRUE(TMeterLink::valid());
    EXPECT_EQ(sim().protocol(0), 1);
    EXPECT_GE(sim().callCount("SendRawString"), 1u);
    EXPECT_EQ(sim().callCount("Kiv3_3_NullCommand"), 0u);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return bus.wave >= 1 && bus.status >= 1; }, 4));
    ASSERT_TRUE(testsupport::PumpUntil([] { return TMeterLink::appStatus() == CAppStatus::asRunning; }, 3));
    EXPECT_EQ(val(TMeterLink::flowInfo().fFlowLPS), 0.25f);
    EXPECT_EQ(TMeterLink::osStatus().Board.wHardware >> 8, 7);
    // This is the temperature MeasurementFromProcessLumetto writes, so measurements reach the
    // shared copy through that rearrangement.
    EXPECT_EQ(val(TMeterLink::latestMeasurementCopy().Local.fTemp), -273.15f);
    EXPECT_NE(link->dllVersion(), 0u);
    // In ordinary delivery, no record arrives while another is being handled.
    EXPECT_EQ(link->flowGuard().dropped(), 0u);
}

TEST_F(ThreadedProcessLumettoLink, SettingsRoundTripAndStoreUsesTheSendCall)
{
    connect();
    std::string error;
    // Counts from connecting are cleared, so only the calls made by this exchange are counted.
    sim().clearCounts();
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
    EXPECT_EQ(sim().callCount("Kiv3_3_GetUserConfig"), 1u);
    EXPECT_EQ(sim().callCount("Kiv3_3_RetreiveUserConfig"), 0u);
    SUserConfig ram{}, nv{};
    ASSERT_EQ(sim().readUserSettings(0, 0, &ram), 0);
    EXPECT_TRUE(sameBytes(TMeterLink::userSettings, ram));

    // Picks a unit different from the current one: utLtr if the settings hold utkg, otherwise
    // utkg.
    const CUnitType changed =
        TMeterLink::userSettings.Display.Units == CUnitType::utkg ? CUnitType::utLtr : CUnitType::utkg;
    TMeterLink::userSettings.Display.Units = changed;
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error)) << error;
    ASSERT_EQ(sim().readUserSettings(0, 0, &ram), 0);
    ASSERT_EQ(sim().readUserSettings(0, 1, &nv), 0);
    EXPECT_EQ(val(ram.Display.Units), changed);
    // This meter keeps what it is sent.
    EXPECT_EQ(val(nv.Display.Units), changed);

    // Both sends use SetUserConfig, so two calls are counted. StoreUserConfig is never reached,
    // even with the store flag set.
    ASSERT_TRUE(TMeterLink::okSendUserSettings(true, error)) << error;
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    EXPECT_EQ(sim().callCount("Kiv3_3_SetUserConfig"), 2u);
    EXPECT_EQ(sim().callCount("Kiv3_3_StoreUserConfig"), 0u);
}

// Each row names an entry point and the operation that should reach it. The simulation is told to
// make that entry's next call fail so that it answers rsWrongSize. Operations that return nothing
// return rsWrongSize themselves, so for those rows only the call count tells anything.
TEST_F(ThreadedProcessLumettoLink, ForwardedOperationsReachTheirEntryPointsAndAnswerTheirResult)
{
    connect();
    SDateTime when{};
    std::uint16_t crc = 0;
    SAppHeaderEx header{};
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
        {"Kiv3_3_Configure", [&] { return link->Configure(1); }},
        {"Kiv3_3_SetAppMode", [&] { return link->SetAppMode(1); }},
        {"Kiv3_3_NullCommand", [&] { return link->NullCommand(); }},
        {"Kiv3_3_GetAppInfoEx", [&] { return link->GetAppInfoEx(header); }},
        {"Kiv3_3_EraseApp", [&] { return link->EraseApp(); }},
        {"Kiv3_3_StopApp", [&] { return link->StopApp(); }},
        {"Kiv3_3_ProgramFlashPage", [&] { return link->ProgramFlashPage(SProgramPage{}); }},
        {"Kiv3_3_ProgramAppPage", [&] { return link->ProgramAppPage(SProgramPageDW{}); }},
        {"Kiv3_3_EraseExtended", [&] { return link->EraseExtended(); }},
        {"Kiv3_3_ProgramExtended", [&] { return link->ProgramExtended(SProgramPageDW{}); }},
        {"Kiv3_3_ProgramOS", [&] { return link->ProgramOS(0x2222); }},
        {"Kiv3_3_SetUserConfig", [&] { return link->StoreUserConfiguration(settings); }},
        {"Kiv3_3_GetUserConfig", [&] { return link->RetrieveUserConfiguration(settings); }},
        {"SendRawString", [&] { link->openComms(); return CResponse::rsWrongSize; }},
        {"Kiv3_3_CloseComms", [&] { link->closeComms(); return CResponse::rsWrongSize; }},
        {"Kiv3_3_StartApp", [&] { link->StartApp(false); return CResponse::rsWrongSize; }},
        {"ResetSystem", [&] { link->resetCBXSystem(); return CResponse::rsWrongSize; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Counts are cleared for each row, so exactly one call to the named entry is expected.
        sim().clearCounts();
        sim().failNext(c.entry, 2, 1);
        EXPECT_EQ(c.call(), CResponse::rsWrongSize);
        EXPECT_EQ(sim().callCount(c.entry), 1u);
    }
}

}  // namespace
