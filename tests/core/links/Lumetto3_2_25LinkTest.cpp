// The Kiv3_2_25 link against a scriptable stand-in of its library: features
// by firmware version, the operations it forwards (entry, arguments,
// records, results), its handlers turning the library's frames into the
// shared records, the drop guard, and binding and releasing the events.
#include "core/links/Lumetto3_2_25Link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/links/OlderFrameConversion.h"
#include "tests/support/FakeLink.h"
#include "tests/core/links/extra/LinkTestControls.h"
#include "tests/core/links/extra/OlderFamilyForwarding.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/RecordChecks.h"

namespace {

constexpr const char* LibraryFile = "LinkTestKiv3_2_25.DLL";

// fillBytes sets every byte from the seed, then the phase mean and the temperature get distinct
// values. Seed 0x21 gives a mean of 1033 and a temperature of 53, so measurements built from
// different seeds can be told apart after conversion.
SMeasurement3225 Measurement(unsigned char seed)
{
    SMeasurement3225 m;
    testsupport::fillBytes(m, seed, 5);
    m.Phase.fMean = 1000.0f + seed;
    m.fTemp = 20.0f + seed;
    return m;
}

// Seed 0x10 gives a flow of 26. The remaining bytes follow the seed, so two frames from different
// seeds differ throughout.
SFlowInfo3225 Frame(unsigned char seed)
{
    SFlowInfo3225 f;
    testsupport::fillBytes(f, seed, 5);
    f.fFlow = 10.0f + seed;
    return f;
}

class Lumetto3_2_25Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        library = std::make_unique<LinkTestLibrary>(LibraryFile);
        dll = std::make_unique<TKiv3_2_25>(LibraryFile);
        link = std::make_unique<TLumetto3_2_25Link>(dll.get(), "FT-3225");
        link->connectDriver();
        ASSERT_TRUE(link->okLoadDriver());
        listener.Register();
    }
    void TearDown() override
    {
        link.reset();
        dll.reset();
        library.reset();
        testsupport::ResetLinkCore();
    }

    // Only the board's software version is set and the rest of the status is zero. The link's
    // features are read from this stored status.
    void SetAppVersion(std::uint16_t version)
    {
        SOSStatus status{};
        status.Board.wSoftware = version;
        TMeterLink::storeOSStatus(status);
    }

    testsupport::TraceCollector& trace = testsupport::freshTraces();  // emptied before the link traces
    std::unique_ptr<LinkTestLibrary> library;
    std::unique_ptr<TKiv3_2_25> dll;
    std::unique_ptr<TLumetto3_2_25Link> link;
    LinkTestListener listener;
};

// ---------------------------------------------------------------------------
// Features

TEST_F(Lumetto3_2_25Link, FeaturesFollowTheApplicationVersion)
{
    struct Case {
        std::uint16_t version;
        bool special;
        std::uint32_t features;
    };
    // The feature word changes at two versions. Up to 0x3219 it is 0x525E40. From 0x321A it gains
    // 0x10 and the special features. From 0x322C it also gains 0x200000. The hardware word is the
    // same for every version.
    const Case cases[] = {
        {0x0000, false, 0x525E40},
        {0x3219, false, 0x525E40},  // 3.2.25 itself
        {0x321A, true, 0x525E50},   // batch mode from the next build
        {0x322B, true, 0x525E50},
        {0x322C, true, 0x725E50},   // 3.2.44: the reset key of the total can be disabled
        {0x4000, true, 0x725E50},
    };
    for (const Case& c : cases) {
        SetAppVersion(c.version);
        EXPECT_EQ(link->hasSpecialFeatures(), c.special) << std::hex << c.version;
        EXPECT_EQ(link->SWFeatures().Word(), c.features) << std::hex << c.version;
        EXPECT_EQ(link->HWFeatures().Word(), 0x583E5u);
    }
}

// The extended status reaching the link from the library, and the features
// it decides: OlderLinksWorldTest, against the simulated meter.

// ---------------------------------------------------------------------------
// Operations forwarded to the library

TEST_F(Lumetto3_2_25Link, OperationsReachTheirEntryAndAnswerItsStatus)
{
    // The helper checks the operations that map one to one onto an entry. The loop adds debug
    // options, whose value is passed to the colour entry low byte first ("34 12") followed by 1.
    // Each library status comes back converted by ResponseOfLibraryStatus.
    ExpectForwardedOneToOne(*link, *library);
    // This library alone takes debug options, through its colour entry.
    for (std::int32_t status : {0, 4}) {
        library->SetStatus(status);
        library->ClearCalls();
        EXPECT_EQ(link->SetDebugOptions(0x1234), ResponseOfLibraryStatus(status));
        EXPECT_EQ(library->CallsSinceClear(), std::vector<std::string>{"AppSetColour 34 12 1"});
    }
}

TEST_F(Lumetto3_2_25Link, OperationsWithoutAnAnswer)
{
    struct Case {
        const char* what;
        std::function<void(TLumetto3_2_25Link&)> call;
        const char* entry;
    };
    // These operations return nothing, so the only check is that each reaches exactly its one
    // entry. openComms reaches the null command. The library's failing status 1 must not add
    // retries or extra calls.
    const Case cases[] = {
        {"StartApp paused", [](auto& l) { l.StartApp(true); }, "StartApp 1"},
        {"StartApp", [](auto& l) { l.StartApp(false); }, "StartApp 0"},
        {"openComms", [](auto& l) { l.openComms(); }, "NullCommand"},
        {"closeComms", [](auto& l) { l.closeComms(); }, "CloseComms"},
        {"resetCBXSystem", [](auto& l) { l.resetCBXSystem(); }, "ResetSystem"},
    };
    // A failing library changes nothing for them.
    library->SetStatus(1);
    for (const Case& c : cases) {
        library->ClearCalls();
        c.call(*link);
        EXPECT_EQ(library->CallsSinceClear(), std::vector<std::string>{c.entry}) << c.what;
    }
}

// The settings records crossing whole: OlderLinksWorldTest, into the
// simulated meter's RAM and permanent copies.
TEST_F(Lumetto3_2_25Link, RecordsCrossWhole)
{
    // The record the library receives must equal the caller's record byte for byte, including the
    // fields set here.
    STestValues values{};
    values.byTime = 9;
    values.fFreq[2] = 321.0f;
    ASSERT_EQ(link->TestOutputs(values), CResponse::rsOK);
    EXPECT_TRUE(testsupport::sameBytes(library->LastRecord<STestValues>(), values));

    SDateTime when{0x11223344};
    ASSERT_EQ(link->SetDateTimeFromSDT(when), CResponse::rsOK);
    EXPECT_EQ(library->LastRecord<SDateTime>().dwDateTime, 0x11223344u);

    // What the library fills comes back to the caller.
    SDateTime read{};
    ASSERT_EQ(link->GetDateTimeToSDT(read), CResponse::rsOK);
    EXPECT_EQ(read.dwDateTime, 0x2A4B3C5Du);
    std::uint16_t crc = 0;
    ASSERT_EQ(link->CheckExtended(crc), CResponse::rsOK);
    EXPECT_EQ(crc, 0xC0DE);
    SUserConfig retrieved{};
    ASSERT_EQ(link->RetrieveUserConfiguration(retrieved), CResponse::rsOK);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&retrieved)[5], 0x25);
}

TEST_F(Lumetto3_2_25Link, StopAppTracesItsAnswer)
{
    // Library status 4 on StopApp becomes rsTimeOut, and the link traces the answer it gives.
    library->SetEntryStatus("StopApp", 4);
    EXPECT_EQ(link->StopApp(), CResponse::rsTimeOut);
    EXPECT_TRUE(trace.has("TLumetto3_2_25Link.stopApp responding with Timeout", 255));
}

TEST_F(Lumetto3_2_25Link, OwnAnswers)
{
    // These are answered by the link itself, not forwarded. SetDisplayOptions throws an
    // EMeterLinkError with this exact text instead of returning a response.
    EXPECT_EQ(link->captureSettingsSubsetOffset(), 25);
    EXPECT_EQ(link->dllVersion(), 0x03020019u);
    try {
        link->SetDisplayOptions(1);
        ADD_FAILURE() << "SetDisplayOptions answered";
    } catch (const EMeterLinkError& e) {
        EXPECT_STREQ(e.what(), "SetDisplayOptions not supported by kiv3.2.25");
    }
    EXPECT_NE(link->oConfiguration(), nullptr);
}

TEST_F(Lumetto3_2_25Link, SettingsEraseUsesItsSectors)
{
    // Settings erase sector 0 F and user settings erase sector 0 E, one call each when the library
    // succeeds.
    library->ClearCalls();
    EXPECT_TRUE(link->okEraseSettings(0, 0.0f));
    EXPECT_TRUE(link->okEraseUserSettings(0, 0.0f));
    EXPECT_EQ(library->CallsSinceClear(), (std::vector<std::string>{"EraseSector 0 F", "EraseSector 0 E"}));

    // With a failure scripted for sector 15, the settings erase is attempted twice and then
    // reports false. Only the second failed attempt is looked for in the trace.
    library->SetEraseFailure(15, 1, 0x20);
    library->ClearCalls();
    EXPECT_FALSE(link->okEraseSettings(1, 0.0f));
    EXPECT_EQ(library->CallsSinceClear(), (std::vector<std::string>{"EraseSector 0 F", "EraseSector 0 F"}));
    EXPECT_TRUE(trace.has("Failed attempt 2 to erase settings (sector 0,15). Response:4", 255));
}

TEST_F(Lumetto3_2_25Link, WithoutAWrapperNothingIsCalled)
{
    // A link with no wrapper never loads. Operations with an answer return rsMissing. Those
    // without one, and disconnectDriver, must simply return.
    TLumetto3_2_25Link bare(nullptr, "FT-NONE");
    bare.connectDriver();
    EXPECT_FALSE(bare.okLoadDriver());
    EXPECT_FALSE(bare.dllLoaded());
    SUserConfig config{};
    EXPECT_EQ(bare.SetUserConfiguration(config), CResponse::rsMissing);
    EXPECT_EQ(bare.ResetTotal(), CResponse::rsMissing);
    EXPECT_EQ(bare.SetDebugOptions(1), CResponse::rsMissing);
    bare.StartApp(true);
    bare.openComms();
    bare.closeComms();
    EXPECT_EQ(bare.dllVersion(), 0u);
    bare.disconnectDriver();
}

// ---------------------------------------------------------------------------
// Handlers

TEST_F(Lumetto3_2_25Link, FlowFrameBecomesTheSharedFrame)
{
    // Parts of the shared measurement that a flow frame does not carry stay.
    SMeasurementExt before;
    // The 0x44 pattern marks every byte of the shared measurement, so any part the flow handler
    // wrongly overwrites shows up in the comparisons below.
    testsupport::fillBytes(before, 0x44, 5);
    TMeterLink::setLatestMeasurement(before);

    SFlowInfo3225 frame = Frame(0x10);
    // These two bytes show the conversion at work: byResultInfo 0xFF becomes byResultFormat 0xFC,
    // and byGain 0xA7 becomes byBlockGain 0x07.
    frame.byResultInfo = 0xFF;
    frame.byGain = 0xA7;
    library->RaiseFlowInfo(frame);

    const SMeasurementExt after = TMeterLink::latestMeasurementCopy();
    const SFlowInfo expected = FlowInfoFrom3225(frame);
    EXPECT_TRUE(testsupport::sameBytes(after.Info, expected));
    EXPECT_EQ(after.Info.byResultFormat, 0xFC);
    EXPECT_EQ(after.Info.byBlockGain, 0x07);
    EXPECT_TRUE(testsupport::sameBytes(after.Channels, before.Channels));
    EXPECT_TRUE(testsupport::sameBytes(after.Local, before.Local));
    EXPECT_EQ(listener.Heard(), std::vector<std::string>{"FlowInfo"});
    EXPECT_TRUE(trace.has("Lumetto3_2_25Link got flow info", 0));
}

TEST_F(Lumetto3_2_25Link, MeasurementReplacesTheSharedMeasurement)
{
    SMeasurementExt before;
    testsupport::fillBytes(before, 0x44, 5);
    TMeterLink::setLatestMeasurement(before);
    // The status is raised through the library so that the measurement conversion reads
    // application version 0x3219 from the stored OS status. The expected record is built from that
    // same stored status.
    SSysStatusEx status{};
    status.wAppVer = 0x3219;
    status.Board = CBoardType::bd836_001;
    library->RaiseStatusEx(status);

    const SMeasurement3225 meas = Measurement(0x21);
    library->RaiseMeasurement(meas);

    SMeasurementExt expected;
    MeasurementFrom3225(meas, TMeterLink::osStatus(), expected);
    const SMeasurementExt after = TMeterLink::latestMeasurementCopy();
    EXPECT_TRUE(testsupport::sameBytes(after, expected));
    EXPECT_EQ(after.Info.Board.wSoftware, 0x3219);
    // A measurement replaces the whole shared record. The local part comes back zeroed rather than
    // keeping the 0x44 pattern, and the listener hears FlowInfo then WaveForm.
    EXPECT_TRUE(testsupport::sameBytes(after.Local, SLocals{}));
    EXPECT_EQ(listener.Heard(), (std::vector<std::string>{"FlowInfo", "WaveForm"}));
}

TEST_F(Lumetto3_2_25Link, RecordDuringHandlingIsDropped)
{
    const SMeasurement3225 first = Measurement(0x21);
    const SMeasurement3225 second = Measurement(0x52);
    // While the first measurement is still being handled, the library
    // delivers a second measurement and a flow frame.
    listener.duringFlowInfo = [&] {
        library->RaiseMeasurement(second);
        library->RaiseFlowInfo(Frame(0x60));
    };
    library->RaiseMeasurement(first);

    SMeasurementExt expected;
    MeasurementFrom3225(first, TMeterLink::osStatus(), expected);
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::latestMeasurementCopy(), expected));
    EXPECT_EQ(trace.countExact("Discarded AppMeasurement callback", 255), 1);
    EXPECT_EQ(trace.countExact("Discarded Flow Info callback", 255), 1);
    EXPECT_EQ(link->flowGuard().dropped(), 2u);
    EXPECT_EQ(listener.Heard(), (std::vector<std::string>{"FlowInfo", "WaveForm"}));

    // The guard is free again afterwards.
    library->RaiseMeasurement(second);
    MeasurementFrom3225(second, TMeterLink::osStatus(), expected);
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::latestMeasurementCopy(), expected));
}

// ---------------------------------------------------------------------------
// Events and the driver's life

TEST_F(Lumetto3_2_25Link, DisconnectReleasesEveryEvent)
{
    // The trace is cleared so that only the disconnect's lines are checked. Afterwards none of the
    // seven events the link bound remains assigned.
    trace.clear();
    link->disconnectDriver();
    EXPECT_TRUE(trace.has("TMeterLink.disconnectdriver", 0));
    EXPECT_TRUE(trace.has("TLumetto3_2_25Link.disconnectdriver", 128));
    EXPECT_FALSE(dll->OnConnect.Assigned());
    EXPECT_FALSE(dll->OnDisconnect.Assigned());
    EXPECT_FALSE(dll->OnMessage.Assigned());
    EXPECT_FALSE(dll->OnSysMessage.Assigned());
    EXPECT_FALSE(dll->OnOSStatusEx.Assigned());
    EXPECT_FALSE(dll->OnFlowInfo.Assigned());
    EXPECT_FALSE(dll->OnAppMeasurement.Assigned());

    // With the handlers released, these raised events reach nobody: no notification is heard and
    // the connected flag stays false.
    library->RaiseFlowInfo(Frame(1));
    library->RaiseMeasurement(Measurement(1));
    library->RaiseConnect("X");
    EXPECT_TRUE(listener.Heard().empty());
    EXPECT_FALSE(TMeterLink::connected.load());

    // Connecting again binds them again.
    link->connectDriver();
    // The trace text is matched exactly as the link writes it. After reconnecting, connect and
    // flow events are handled again.
    EXPECT_TRUE(trace.has("TKiv2_3_25Link.ConnectDriver !!!!!!!!!", 255));
    library->RaiseConnect("X");
    EXPECT_TRUE(TMeterLink::connected.load());
    library->RaiseFlowInfo(Frame(1));
    EXPECT_EQ(listener.Heard(), std::vector<std::string>{"FlowInfo"});
}

TEST_F(Lumetto3_2_25Link, ConnectLeavesTheUnusedEventsFree)
{
    // Only the events the link uses are bound on connect. OSStatusInfo, ZNStore and ExtCapture
    // stay free.
    EXPECT_TRUE(dll->OnOSStatusEx.Assigned());
    EXPECT_FALSE(dll->OnOSStatusInfo.Assigned());
    EXPECT_FALSE(dll->OnZNStore.Assigned());
    EXPECT_FALSE(dll->OnExtCapture.Assigned());
}

TEST_F(Lumetto3_2_25Link, DestructionDisconnectsThenUnloads)
{
    trace.clear();
    link.reset();
    EXPECT_FALSE(dll->Loaded());
    EXPECT_FALSE(dll->OnFlowInfo.Assigned());
    // Only the three destruction lines are kept from the trace, so the check is about their order
    // alone: the destructor starts, the driver is disconnected, and only then is the wrapper link
    // destroyed.
    std::vector<std::string> order;
    for (const auto& line : trace.lines())
        if (line.text == "Lumetto3_2_25Link destructor running" || line.text == "TLumetto3_2_25Link.disconnectdriver" ||
            line.text == "Kiv3_2_25Link destroying")
            order.push_back(line.text);
    EXPECT_EQ(order, (std::vector<std::string>{"Lumetto3_2_25Link destructor running",
                                               "TLumetto3_2_25Link.disconnectdriver", "Kiv3_2_25Link destroying"}));
    EXPECT_EQ(TMeterLink::driverMessage().text, "Unloading Kiv3_2_25 driver");
}

TEST_F(Lumetto3_2_25Link, CreationIsTraced)
{
    // Creation is traced even when there is no wrapper.
    TLumetto3_2_25Link other(nullptr, "FT-OTHER");
    EXPECT_TRUE(trace.has("Kiv3_2_25Link loaded", 255));
}

// ---------------------------------------------------------------------------
// Threads

class ThreadedLumetto3_2_25Link : public Lumetto3_2_25Link {};

TEST_F(ThreadedLumetto3_2_25Link, FrameFromAnotherThreadDuringAMeasurementIsDropped)
{
    // The handshake pins the timing. The library thread signals from inside the FlowInfo
    // notification and then waits. The frame from the second thread must be dropped and return,
    // because otherDone is set only after that thread joins; a guard that blocked instead of
    // dropping would deadlock here.
    std::mutex m;
    std::condition_variable cv;
    bool inside = false;
    bool otherDone = false;
    listener.duringFlowInfo = [&] {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return otherDone; });
    };

    const SMeasurement3225 meas = Measurement(0x21);
    std::thread libraryThread([&] { library->RaiseMeasurement(meas); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    std::thread secondThread([&] { library->RaiseFlowInfo(Frame(0x70)); });
    secondThread.join();
    {
        std::lock_guard lock(m);
        otherDone = true;
    }
    cv.notify_all();
    libraryThread.join();

    SMeasurementExt expected;
    MeasurementFrom3225(meas, TMeterLink::osStatus(), expected);
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::latestMeasurementCopy(), expected));
    EXPECT_EQ(link->flowGuard().dropped(), 1u);
    EXPECT_EQ(trace.countExact("Discarded Flow Info callback", 255), 1);
}

TEST_F(ThreadedLumetto3_2_25Link, ConcurrentFramesAreHandledOrDroppedWhole)
{
    // Every record is either handled whole or dropped (the counts add up),
    // and the shared frame is always one the library sent, never a mix.
    const SFlowInfo3225 a = Frame(0x01);
    const SFlowInfo3225 b = Frame(0x02);
    // Two threads raise 500 frames each. Every frame is either handled or dropped, so the two
    // counts add up to 1000. The shared frame must equal the conversion of a or b, never a mixture
    // of the two.
    auto raise = [&](const SFlowInfo3225& frame) {
        for (int i = 0; i < 500; ++i)
            library->RaiseFlowInfo(frame);
    };
    std::thread t1(raise, std::cref(a));
    std::thread t2(raise, std::cref(b));
    t1.join();
    t2.join();

    EXPECT_EQ(link->flowGuard().handled() + link->flowGuard().dropped(), 1000u);
    const SFlowInfo last = TMeterLink::flowInfo();
    EXPECT_TRUE(testsupport::sameBytes(last, FlowInfoFrom3225(a)) || testsupport::sameBytes(last, FlowInfoFrom3225(b)));
}

}  // namespace
