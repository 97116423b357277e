// The meter link: what a link inherits when it overrides nothing, the link
// core's state and its communication events (also raised from a library's
// thread), the system command, the version and unit helpers, the display
// record built for meters that send none, and the power cycle.
#include "tests/support/FakeLink.h"
#include "tests/support/LinkCore.h"
#include "tests/support/MemorySettingsStore.h"

#include "core/LCDCodec.h"
#include "core/MeterLink.h"
#include "core/RegistryValues.h"
#include "platform/Platform.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A link that overrides nothing.
class TBareLink : public TMeterLink {
public:
    // Passes a fixed cable serial to the base and overrides nothing else, so every call in the
    // default tests reaches TMeterLink's own default.
    TBareLink() : TMeterLink("FT-BARE") {}
};

// Records the notifications it is registered for, with the thread each ran on.
class TEventRecorder {
public:
    // One heard notification: its label, the thread its listener ran on and when it ran, so tests
    // can check the order of events, which thread raised them and the delay between them.
    struct Event {
        std::string kind;
        std::thread::id thread;
        Clock::time_point when;
    };

    // Registers one member per kind in the shared TMeterLink listener table; any kind with no
    // recorder member fails the test rather than going unrecorded.
    void listenTo(std::initializer_list<CNotification> kinds)
    {
        for (CNotification kind : kinds) {
            switch (kind) {
            // Each kind needs its own case because MakeProc takes the member pointer as a template
            // argument, fixed at compile time.
            case nConnect: TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onConnect>(this)); break;
            case nDisconnect: TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onDisconnect>(this)); break;
            case nMessage: TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onMessage>(this)); break;
            case nDriverMessage:
                TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onDriverMessage>(this));
                break;
            case nStatus: TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onStatus>(this)); break;
            case nFlowInfo: TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onFlowInfo>(this)); break;
            case nUserSettingsChanged:
                TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onSettings>(this));
                break;
            case nUserSettingsStateChanged:
                TMeterLink::addListener(kind, MakeProc<&TEventRecorder::onState>(this));
                break;
            default: ADD_FAILURE() << "no recorder method for kind " << int(kind);
            }
        }
    }

    // Returns a copy taken under the lock, because listeners may append from a library thread
    // while the test is reading.
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    // Only the labels, in arrival order, so whole sequences can be compared at once.
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const Event& e : events())
            out.push_back(e.kind);
        return out;
    }
    // Earliest event with the given label, or nullopt; used to poll for an announcement that
    // arrives later than the call that caused it.
    std::optional<Event> first(const std::string& kind) const
    {
        for (const Event& e : events())
            if (e.kind == kind)
                return e;
        return std::nullopt;
    }

    // What a listener of nConnect saw of the link core while it ran.
    std::atomic<bool> asciiSeenAtConnect{true};
    // -1 is no state value, so it shows whether an nConnect listener ran at all;
    // asciiSeenAtConnect starts true for the same reason, so a false reading can only have come
    // from the listener.
    std::atomic<int> stateSeenAtConnect{-1};
    // What a listener of nDriverMessage saw.
    std::string driverTextSeen;

private:
    // Every recording goes through here under lock_, stamped with the calling thread and the
    // steady-clock time.
    void add(const char* kind)
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back({kind, std::this_thread::get_id(), Clock::now()});
    }
    // Reads the shared flags while the connect notification is being delivered, before
    // CommsConnect returns, so a test can tell what was set before listeners ran from what was set
    // after.
    void onConnect()
    {
        asciiSeenAtConnect = TMeterLink::enableDisableASCII.load();
        stateSeenAtConnect = TMeterLink::userSettingsState.load();
        add("Connect");
    }
    void onDisconnect() { add("Disconnect"); }
    void onMessage() { add("Message"); }
    // The text is copied in its own locked block, which ends before add() takes lock_ again;
    // std::mutex is not recursive, so holding it across both would deadlock.
    void onDriverMessage()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            driverTextSeen = TMeterLink::driverMessage().text;
        }
        add("DriverMessage");
    }
    void onStatus() { add("Status"); }
    void onFlowInfo() { add("FlowInfo"); }
    void onSettings() { add("UserSettingsChanged"); }
    void onState() { add("UserSettingsStateChanged"); }

    // Guards events_ and driverTextSeen against listeners on other threads; mutable so the const
    // readers can lock it.
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

// Listens as the interface system's message pipe, in a runtime folder of
// its own for as long as it lives.
class PipeListener {
public:
    // False when the collector could not set up its pipe in the temporary folder; tests assert
    // this before they send anything.
    bool ok() const { return pipe_.active(); }
    // The bytes received so far (each datagram one byte; a longer one is
    // minus its length).
    std::vector<int> received()
    {
        // A one-byte datagram yields its byte value, so command ordinals 2 and 3 come back as 2
        // and 3; a longer datagram yields minus its length, so a 4-byte one gives -4.
        std::vector<int> out;
        for (const auto& line : pipe_.lines())
            out.push_back(line.raw.size() == 1 ? line.raw[0] : -static_cast<int>(line.raw.size()));
        return out;
    }

private:
    // Member order matters: the folder is made first, then XDG_RUNTIME_DIR points at it, then the
    // collector listens there; destruction runs in reverse, so the collector stops before the
    // variable is restored and the folder goes.
    testsupport::TempFolder dir_{"varsen-pipe"};
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
    testsupport::TraceCollector pipe_{testsupport::TraceCollector::InFolder{dir_.path()}, "CBXMsgPipeFTDI"};
};

// The link core lives in TMeterLink statics shared by every link and every test, so it is reset
// both before and after each test to keep cases from leaking state into one another.
class MeterLinkTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ResetLinkCore(); }
    void TearDown() override { testsupport::ResetLinkCore(); }
};

// ---------------------------------------------------------------------------
// What a link inherits

TEST_F(MeterLinkTest, DefaultsThatRaiseCarryTheirOwnTexts)
{
    // Each case pairs the exact text a default must raise with a call that reaches that default;
    // some defaults share a text, so a text alone does not say which method raised it.
    struct Case {
        const char* text;
        std::function<void(TMeterLink&)> call;
    };
    // Objects the calls take by reference; each call is expected to raise, so their values are
    // never checked.
    SDateTime sdt{};
    SByteData data{};
    SAppHeaderEx header{};
    SAdjustment table{};
    SUserConfig settings{};
    std::uint16_t crc = 0;
    const Case cases[] = {
        {"SetDebugOptions not supported", [](TMeterLink& l) { l.SetDebugOptions(1); }},
        {"OConfiguration not implemented", [](TMeterLink& l) { l.oConfiguration(); }},
        {"GetDateTimeToSDT not implemented", [&](TMeterLink& l) { l.GetDateTimeToSDT(sdt); }},
        {"SetDateTimeFromSDT not implemented", [&](TMeterLink& l) { l.SetDateTimeFromSDT(sdt); }},
        {"GetDateTimeToSDT not implemented", [](TMeterLink& l) { TDateTime t; l.GetDateTime(t); }},
        {"CheckConfiguration not supported", [](TMeterLink& l) { l.CheckConfiguration(); }},
        {"RetrieveConfiguration not supported", [](TMeterLink& l) { l.RetrieveConfiguration(); }},
        {"SendConfiguration not supported", [](TMeterLink& l) { l.SendConfiguration(); }},
        {"StoreConfiguration not supported", [](TMeterLink& l) { l.StoreConfiguration(); }},
        {"Programming error, link must provide method for okLoadDriver", [](TMeterLink& l) { l.okLoadDriver(); }},
        {"Connect driver not implemented", [](TMeterLink& l) { l.connectDriver(); }},
        {"Programming error, link must provide method for unloadDriver", [](TMeterLink& l) { l.unloadDriver(); }},
        {"openComms not implemented", [](TMeterLink& l) { l.openComms(); }},
        {"SetDisplayOptions not supported", [](TMeterLink& l) { l.SetDisplayOptions(0); }},
        {"ReadMemory not supported", [&](TMeterLink& l) { l.ReadMemory(SMemoryBlockHeader{}, data); }},
        {"WriteMemory not supported", [](TMeterLink& l) { l.WriteMemory(SMemoryBlock{}); }},
        {"EraseApp not supported", [](TMeterLink& l) { l.EraseApp(); }},
        {"StartApp not supported", [](TMeterLink& l) { l.StartApp(true); }},
        {"StopApp not supported", [](TMeterLink& l) { l.StopApp(); }},
        {"Unsupported getAppInfo", [&](TMeterLink& l) { l.GetAppInfoEx(header); }},
        {"SetApopMode not supported", [](TMeterLink& l) { l.SetAppMode(1); }},
        {"No App on this meter type", [](TMeterLink& l) { l.AppKeyPress(CKeyCode::kcLeft); }},
        {"ProgramFlashPage not supported on this meter type", [](TMeterLink& l) { l.ProgramFlashPage(SProgramPage{}); }},
        {"No App on this meter type", [](TMeterLink& l) { l.ProgramAppPage(SProgramPageDW{}); }},
        {"resetCBXSystem not supported", [](TMeterLink& l) { l.resetCBXSystem(); }},
        {"okEraseSettings not implemented", [](TMeterLink& l) { l.okEraseSettings(1, 0.1f); }},
        {"okEraseUserSettings not implemented", [](TMeterLink& l) { l.okEraseUserSettings(1, 0.1f); }},
        {"SetLinearisation not supported", [&](TMeterLink& l) { l.SetLinearisation(table); }},
        {"GetLinearisation not supported", [&](TMeterLink& l) { l.GetLinearisation(table); }},
        {"StoreLinearisation not supported", [&](TMeterLink& l) { l.StoreLinearisation(table); }},
        {"NullCommand not implemented", [](TMeterLink& l) { l.NullCommand(); }},
        {"Configure not implemented", [](TMeterLink& l) { l.Configure(1); }},
        {"ResetTotal not implemented", [](TMeterLink& l) { l.ResetTotal(); }},
        {"StartBatch not implemented", [](TMeterLink& l) { l.StartBatch(1.0f); }},
        {"StopBatch not implemented", [](TMeterLink& l) { l.StopBatch(); }},
        {"SetUserConfiguration not implemented", [&](TMeterLink& l) { l.SetUserConfiguration(settings); }},
        {"StoreUserConfiguration not implemented", [&](TMeterLink& l) { l.StoreUserConfiguration(settings); }},
        {"RetrieveUserConfiguration not implemented", [&](TMeterLink& l) { l.RetrieveUserConfiguration(settings); }},
        {"EraseExtended not implemented", [](TMeterLink& l) { l.EraseExtended(); }},
        {"ProgramExtended not implemented", [](TMeterLink& l) { l.ProgramExtended(SProgramPageDW{}); }},
        {"readExtended not implemented", [&](TMeterLink& l) { l.ReadExtended(SMemoryBlockHeader{}, data); }},
        {"CheckExtended not implemented", [&](TMeterLink& l) { l.CheckExtended(crc); }},
        {"SetVectorIndex not implemented", [](TMeterLink& l) { l.SetVectorIndex(1); }},
        {"ProgramOS not implemented", [](TMeterLink& l) { l.ProgramOS(1); }},
        {"TestOutputs not implemented", [](TMeterLink& l) { l.TestOutputs(STestValues{}); }},
        {"RequestCheck not implemented", [](TMeterLink& l) { l.RequestCheck(1); }},
        {"ZeroNullMode not implemented", [](TMeterLink& l) { l.ZeroNullMode(1, 2); }},
        {"Internal serial number not implemented", [](TMeterLink& l) { l.SetInternalSerialNumber("A1"); }},
        {"BoardType not implemented", [](TMeterLink& l) { l.BoardType(); }},
        {"ERROR NO CABLE ID IMPLEMENTED", [](TMeterLink& l) { l.CableID(); }},
        {"Link has not implemented boardName", [](TMeterLink& l) { l.BoardName(); }},
        {"Link has not implemented boardCode", [](TMeterLink& l) { l.BoardCode(); }},
        {"configFileExtension not supported", [](TMeterLink& l) { l.configFileExtension(); }},
        {"configFileFilter not supported", [](TMeterLink& l) { l.configFileFilter(); }},
        {"ElectronicsType not implemented", [](TMeterLink& l) { l.ElectronicsType(); }},
        {"PingOutput not implemented", [](TMeterLink& l) { l.PingOutput(); }},
        {"PingGranularityMHz not implemented", [](TMeterLink& l) { l.PingGranularityMhz(); }},
        {"getGainLength not implemented", [](TMeterLink& l) { l.GetGainLength(); }},
        {"getGainLevel not implemented", [](TMeterLink& l) { l.GetGainLevel(2); }},
        {"SetTotalAccumulated Flow not supported", [](TMeterLink& l) { l.setTotalAccumulatedFlow(1.0); }},
        {"Max PulseFrequency Not defined", [](TMeterLink& l) { l.maxPulseFrequency(); }},
    };
    // One bare link serves every case in turn.
    TBareLink link;
    for (const Case& c : cases) {
        // A missing exception is recorded and the loop goes on to the next case; only
        // EMeterLinkError is caught, so any other exception type escapes and fails the whole test.
        try {
            c.call(link);
            ADD_FAILURE() << "no exception; expected \"" << c.text << "\"";
        } catch (const EMeterLinkError& e) {
            // what() must equal the whole text, not merely contain it.
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST_F(MeterLinkTest, DefaultsThatAnswerDescribeALinkWithoutAnything)
{
    // Defaults that return rather than raise: a link that overrides nothing reports no library, no
    // features and no pins, and gives fixed capture, colour and rate values.
    TBareLink link;
    EXPECT_EQ(link.linkID(), "Un-overriden link type");
    EXPECT_FALSE(link.isKiv3_3());
    EXPECT_EQ(link.startupTimeout_ms(), 6000);
    EXPECT_EQ(link.pinName(0), "Unknown pin");
    EXPECT_EQ(link.PinColour(1), clBtnFace);
    EXPECT_EQ(link.PinTextColour(1, true), 0u);
    EXPECT_EQ(link.AnalogColour(CAnalogMode::an4_20mA), clBtnFace);
    // anNone alone gets the grey 0xC0C0C0 font colour; each other analogue mode in the loop below
    // gets 0.
    EXPECT_EQ(link.AnalogFontColour(CAnalogMode::anNone), 0xC0C0C0u);
    for (CAnalogMode mode : {CAnalogMode::an4_20mA, CAnalogMode::an0_5V, CAnalogMode::an0_10V})
        EXPECT_EQ(link.AnalogFontColour(mode), 0u);
    EXPECT_FALSE(link.dllLoaded());
    EXPECT_EQ(link.dllVersion(), 0u);
    EXPECT_TRUE(link.SWFeatures().Empty());
    EXPECT_TRUE(link.HWFeatures().Empty());
    // The sampling rates come as one string with carriage returns between the entries, not as a
    // list.
    EXPECT_EQ(link.samplingRates(), "500kHz\r1MHz\r2MHz");
    EXPECT_FALSE(link.hasDisableTempComp());
    EXPECT_FALSE(link.hasSpecialFeatures());
    EXPECT_EQ(link.EnvToFMethod(), CEnvelopeToF::etThreshold);
    EXPECT_EQ(link.captureSettingsSubsetOffset(), 0);
    EXPECT_EQ(link.sFPGAVer(), "-");
    EXPECT_EQ(link.numberOfPins(), 0);
    EXPECT_EQ(link.PhaseFloat16Scale(), 4.0);
    EXPECT_EQ(link.promSectorCount(), 0);
    EXPECT_EQ(link.AppStyle(), CAppStyle::asOSBased);
    EXPECT_EQ(link.maxFlowSetPoint(), 0.0f);
    EXPECT_EQ(link.minkFInput(), 0.0f);
    EXPECT_EQ(link.getNumberOfPulseInputResponseTimes(), 0);
    EXPECT_EQ(link.getPulseInputResponseTime(2), "");
    EXPECT_EQ(link.getPulseInputResponseTimeIndex(), 0);
    EXPECT_EQ(link.fpga, nullptr);
    EXPECT_NO_THROW(link.setPulseInputResponseTime(3));
    EXPECT_NO_THROW(link.closeComms());

    // The list starts non-empty, so the check proves SetGainList empties it; with no gains, every
    // index, whether negative, first or past the end, gives 0.
    TStrings list = {"left over"};
    link.SetGainList(list);
    EXPECT_TRUE(list.empty());
    for (int i : {-1, 0, 5})
        EXPECT_EQ(link.GainValueFromIndex(i), 0.0f) << i;

    // SetBlockList replaces the same list's contents with the block sizes: powers of two from 1 to
    // 128, then Auto.
    link.SetBlockList(list);
    EXPECT_EQ(list, (TStrings{"1", "2", "4", "8", "16", "32", "64", "128", "Auto"}));

    const SCaptureSettings capture = link.GetCaptureSettings();
    EXPECT_EQ(capture.wAquireLength, 150);
    EXPECT_EQ(capture.wProcessLength, 100);
    EXPECT_EQ(capture.wProcessOffset, 25);
    EXPECT_EQ(capture.wDetailLength, 48);
    EXPECT_EQ(capture.wDetailOffset, 26);
}

TEST_F(MeterLinkTest, GainValueUsesTheLinksOwnGainList)
{
    // GainValueFromIndex parses the entry at that index of the link's own gain list, which the
    // fake's gains field supplies.
    TFakeLink link;
    link.gains = {"1", "2.5", "x"};
    // Index -1 lies before the list and gives 0, as does an entry that will not parse or an index
    // past the end.
    EXPECT_EQ(link.GainValueFromIndex(-1), 0.0f);
    EXPECT_EQ(link.GainValueFromIndex(0), 1.0f);
    EXPECT_EQ(link.GainValueFromIndex(1), 2.5f);
    EXPECT_EQ(link.GainValueFromIndex(2), 0.0f);  // not a number
    EXPECT_EQ(link.GainValueFromIndex(3), 0.0f);  // past the end
}

TEST_F(MeterLinkTest, ConstructorTakesTheSerialAndClearsTheLinkState)
{
    // The shared state is dirtied first, so the checks below can only pass if the constructor
    // itself clears it; the measurement write touches a field near the far end of the record.
    TMeterLink::connected = true;
    TMeterLink::osStatusValid = true;
    TMeterLink::writeLatestMeasurement([](SMeasurementExt& m) {
        m.Info.fFlow = 3.0f;
        m.Local.dwSpare1[23] = 7;
    });
    // Constructing any link, not only the one set as TMeterLink::link, records its serial and
    // resets the shared flags and the latest measurement.
    TFakeLink link("FT-SERIAL-9");
    EXPECT_EQ(TMeterLink::USBSerial(), "FT-SERIAL-9");
    EXPECT_FALSE(TMeterLink::connected.load());
    EXPECT_FALSE(TMeterLink::osStatusValid.load());
    const SMeasurementExt m = TMeterLink::latestMeasurementCopy();
    // A byte compare against a value-initialised record covers every field, including the spare
    // array written above.
    const SMeasurementExt zero{};
    EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);
}

TEST_F(MeterLinkTest, DefaultDisconnectDriverClearsTheConnectedFlagAndNeverRaises)
{
    // Unlike most defaults, the base disconnectDriver does not raise; it only clears the shared
    // connected flag.
    TBareLink link;
    TMeterLink::connected = true;
    EXPECT_NO_THROW(link.disconnectDriver());
    EXPECT_FALSE(TMeterLink::connected.load());
}

// ---------------------------------------------------------------------------
// System command

TEST_F(MeterLinkTest, SysCommandWithoutThePipeAnswersFalse)
{
    // XDG_RUNTIME_DIR points at an empty folder, so there is no pipe to reach and SysCommand
    // answers false instead of raising.
    testsupport::TempFolder folder("varsen-nopipe");
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().c_str());
    EXPECT_FALSE(TMeterLink::SysCommand(CSystemCommand::scShowDebugMessages));
}

TEST_F(MeterLinkTest, SysCommandSendsTheCommandsOrdinal)
{
    // The listener must exist before any command, since SysCommand looks for the pipe in the
    // runtime folder that PipeListener sets.
    PipeListener pipe;
    ASSERT_TRUE(pipe.ok());
    EXPECT_TRUE(TMeterLink::SysCommand(CSystemCommand::scShowDebugMessages));
    EXPECT_TRUE(TMeterLink::SysCommand(CSystemCommand::scHideDebugMessages));
    // Each command arrives as its own one-byte datagram holding the enum's ordinal: show debug
    // messages is 2 and hide is 3.
    EXPECT_EQ(pipe.received(), (std::vector<int>{2, 3}));
}

TEST_F(MeterLinkTest, DefaultLoadDriverSendsTheTransitionCommandBeforeItRaises)
{
    // The base okLoadDriver raises, yet it first sends ordinal 0 down the pipe, so the interface
    // system hears of the transition whatever the link then does.
    PipeListener pipe;
    ASSERT_TRUE(pipe.ok());
    TBareLink link;
    EXPECT_THROW(link.okLoadDriver(), EMeterLinkError);
    EXPECT_EQ(pipe.received(), (std::vector<int>{0}));
}

// ---------------------------------------------------------------------------
// Link state

TEST_F(MeterLinkTest, ValidNeedsALinkWithItsLibraryAndAConnectedMeter)
{
    // valid() needs three things at once: TMeterLink::link set, the connected flag up, and the
    // link reporting its library loaded; taking away any one makes it false.
    TFakeLink link;
    EXPECT_FALSE(TMeterLink::valid());  // no link
    TMeterLink::link = &link;
    EXPECT_FALSE(TMeterLink::valid());  // not connected
    TMeterLink::connected = true;
    EXPECT_TRUE(TMeterLink::valid());
    // The fake's loaded field answers the library check through the link.
    link.loaded = false;
    EXPECT_FALSE(TMeterLink::valid());
}

TEST_F(MeterLinkTest, ConnectSetsTheStateToDifferBeforeItIsAnnounced)
{
    // The comms mode control feature decides whether CommsConnect sets the ASCII switch flag.
    TFakeLink link;
    link.sw = {SoftwareFeatures::hasCommsModeControl};
    TMeterLink::link = &link;
    // The state starts as a stored match, so the change to ssDiffers is visible.
    TMeterLink::userSettingsState = ssMatchesStored;
    TEventRecorder events;
    events.listenTo({nConnect, nUserSettingsStateChanged});

    // nullptr stands for the library's sender handle; the string is the cable serial that
    // connectSerial later returns.
    link.CommsConnect(nullptr, "FT1234");

    EXPECT_TRUE(TMeterLink::connected.load());
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssDiffers);
    // The state is announced with nConnect only.
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"Connect"}));
    EXPECT_EQ(events.stateSeenAtConnect.load(), ssDiffers);
    // Its listeners run before the communication mode flag is taken.
    EXPECT_FALSE(events.asciiSeenAtConnect.load());
    EXPECT_TRUE(TMeterLink::enableDisableASCII.load());
    EXPECT_EQ(TMeterLink::connectSerial(), "FT1234");

    // The first link left the shared flag true; a connect on a link without the control feature
    // leaves it false, so CommsConnect writes the flag on every connect rather than only ever
    // setting it.
    TFakeLink plain;
    plain.CommsConnect(nullptr, "FT5678");
    EXPECT_FALSE(TMeterLink::enableDisableASCII.load());
}

TEST_F(MeterLinkTest, PromptLineSwitchesTheProtocolBackOnlyWhenTheLinkControlsIt)
{
    // commsControl adds the control feature and asciiFlag presets the shared switch flag;
    // expectOpen says whether the message should reopen the link's protocol instead of reaching
    // listeners.
    struct Case {
        const char* name;
        bool commsControl;
        bool asciiFlag;
        const char* message;
        bool expectOpen;
    };
    const Case cases[] = {
        {"prompt, controlled", true, true, "<", true},
        {"prompt line, controlled", true, true, "<OK>", true},
        {"prompt, link lacks the control", false, true, "<", false},
        {"prompt, flag cleared", true, false, "<", false},
        {"other text", true, true, "Version 3.2", false},
        {"empty text", true, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes shared statics, and the fixture resets only around the whole test, so
        // the loop resets before each case.
        testsupport::ResetLinkCore();
        TFakeLink link;
        if (c.commsControl)
            link.sw = {SoftwareFeatures::hasCommsModeControl};
        TMeterLink::enableDisableASCII = c.asciiFlag;
        TEventRecorder events;
        events.listenTo({nDriverMessage});

        // Only text starting with '<' counts as the prompt: both the bare '<' and '<OK>' reopen
        // the protocol; empty or other text, or a missing feature or flag, falls through to a
        // driver message.
        link.CommsSysMessage(nullptr, c.message);

        EXPECT_EQ(link.count("openComms"), c.expectOpen ? 1 : 0);
        if (c.expectOpen) {
            EXPECT_TRUE(events.kinds().empty());
        } else {
            EXPECT_EQ(events.kinds(), (std::vector<std::string>{"DriverMessage"}));
            EXPECT_EQ(events.driverTextSeen, c.message);
            // Text that falls through is published in green, 0x008000, and listeners read it
            // through driverMessage() while the notification runs, which is what driverTextSeen
            // holds.
            EXPECT_EQ(TMeterLink::driverMessage().colour, 0x008000u);
        }
    }
}

TEST_F(MeterLinkTest, MessageAndStatusEventsFillTheSharedRecords)
{
    TFakeLink link;
    TEventRecorder events;
    events.listenTo({nMessage, nStatus});

    // Code 7 is kept as lastMessage().code; the third argument, 99, is not checked here.
    link.CommsMessage(nullptr, 7, 99, "Meter says hello");
    EXPECT_EQ(TMeterLink::lastMessage().text, "Meter says hello");
    EXPECT_EQ(TMeterLink::lastMessage().code, 7);

    // The spare word gets a conspicuous value, so any leak of it into the board serial or fWhen
    // would show; both must stay zero.
    SSysStatusEx ex{};
    ex.byAppStatus = 0x82;
    ex.byFPGAStatus = 2;
    ex.wOSVer = 0x7512;
    ex.wAppVer = 0x322C;
    ex.wFPGAVer = 0x0102;
    ex.Board = CBoardType::bd836_361;
    ex.Issue = CIssueNumber::isB;
    ex.dwSpare = 0xDEADBEEF;
    // CommsOSStatusEx converts the extended status into the shared SOSStatus, marks it valid and
    // raises nStatus.
    link.CommsOSStatusEx(nullptr, ex);

    EXPECT_TRUE(TMeterLink::osStatusValid.load());
    const SOSStatus s = TMeterLink::osStatus();
    EXPECT_EQ(s.SysInfo.byAppStatus, 0x82);
    EXPECT_EQ(s.SysInfo.byFPGAStatus, 2);
    EXPECT_EQ(s.wOSVer, 0x7512);
    EXPECT_EQ(s.wAppVer, 0);  // the extended status's version is the board's
    EXPECT_EQ(s.wFPGAVer, 0x0102);
    // wHardware is built from the board type and issue rather than copied; 0x0450 is the value
    // expected for this board at issue B.
    EXPECT_EQ(s.Board.wHardware, 0x0450);
    EXPECT_EQ(s.Board.wSoftware, 0x322C);
    const SBoardInfo zeroBoard{};
    EXPECT_EQ(std::memcmp(s.Board.chSerialNumber, zeroBoard.chSerialNumber, sizeof s.Board.chSerialNumber), 0);
    EXPECT_EQ(s.Board.fWhen, 0.0f);
    // byAppStatus 0x82 reads as asRunning with encryption on; the same 0x80 bit puts ' (e)' after
    // the OS version in VersionTexts.
    EXPECT_EQ(TMeterLink::appStatus(), CAppStatus::asRunning);
    EXPECT_TRUE(TMeterLink::UseEncryption());
    EXPECT_EQ(TMeterLink::sBoardIssue(), "B");
    EXPECT_EQ(TMeterLink::HardwareID(), 0x0400);
    // Exactly one event per call, in call order, and nothing else, such as a driver message, is
    // raised.
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"Message", "Status"}));
}

TEST_F(MeterLinkTest, DisconnectLinkUnloadsTheDriverAndResetsTheState)
{
    TFakeLink link;
    // A connected link with a stored status and a matched settings state, so each reset below has
    // something to undo.
    TMeterLink::link = &link;
    TMeterLink::connected = true;
    TMeterLink::userSettingsState = ssMatchesStored;
    SOSStatus status{};
    status.wOSVer = 0x1234;
    TMeterLink::storeOSStatus(status);
    TEventRecorder events;
    events.listenTo({nUserSettingsStateChanged});

    // disconnectLink works through the link: disconnectDriver first, then unloadDriver.
    TMeterLink::disconnectLink();

    EXPECT_EQ(link.calls(), (std::vector<std::string>{"disconnectDriver", "unloadDriver"}));
    EXPECT_FALSE(TMeterLink::connected.load());
    EXPECT_EQ(TMeterLink::osStatus().wOSVer, 0);
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssNotConnected);
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"UserSettingsStateChanged"}));
    EXPECT_EQ(TMeterLink::link, &link);  // the link object is the factory's to free

    // Without a link it still resets the state.
    TMeterLink::link = nullptr;
    // With no link there is no driver to call, but the state still drops from ssMatchesRAM to
    // ssNotConnected.
    TMeterLink::userSettingsState = ssMatchesRAM;
    TMeterLink::disconnectLink();
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssNotConnected);
}

TEST_F(MeterLinkTest, EnableASCIICommsClosesTheLinksProtocolOnlyWhenItControlsIt)
{
    TFakeLink link;
    TMeterLink::link = &link;
    // Not connected, nothing reaches the link.
    TMeterLink::enableASCIIComms();  // not connected: nothing
    EXPECT_EQ(link.count("closeComms"), 0);

    TMeterLink::connected = true;
    // Connected, the call clears the shared flag, but closing the link's protocol also needs the
    // comms mode control feature.
    TMeterLink::enableDisableASCII = true;
    TMeterLink::enableASCIIComms();
    EXPECT_EQ(link.count("closeComms"), 0);
    EXPECT_FALSE(TMeterLink::enableDisableASCII.load());

    // The flag is already false here, yet closeComms now runs: closing depends only on the
    // connection and the feature, not on the flag.
    link.sw = {SoftwareFeatures::hasCommsModeControl};
    TMeterLink::enableASCIIComms();
    EXPECT_EQ(link.count("closeComms"), 1);
}

TEST_F(MeterLinkTest, CleanupRemovesTheListenersBeforeTheDriverGoes)
{
    TFakeLink link;
    TMeterLink::link = &link;
    TMeterLink::connected = true;
    TEventRecorder events;
    events.listenTo({nUserSettingsStateChanged});

    TMeterLink::cleanup();

    EXPECT_EQ(link.calls(), (std::vector<std::string>{"disconnectDriver", "unloadDriver"}));
    EXPECT_TRUE(events.kinds().empty());  // the bus was gone before the state was announced
    EXPECT_TRUE(TMeterLink::units.empty());
    EXPECT_TRUE(TMeterLink::rates.empty());
    EXPECT_EQ(TMeterLink::sUnitName(), "??");
    EXPECT_EQ(TMeterLink::sRateAbbreviation(), "?");
}

TEST_F(MeterLinkTest, CleanupFinishesWhenTheLinkCannotUnloadItsDriver)
{
    TBareLink link;  // its unloadDriver raises
    TMeterLink::link = &link;
    // The raise from the base unloadDriver is absorbed: cleanup still empties the tables and
    // resets the state afterwards.
    EXPECT_NO_THROW(TMeterLink::cleanup());
    EXPECT_TRUE(TMeterLink::units.empty());
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssNotConnected);
}

TEST_F(MeterLinkTest, ClearUserSettingsMarksTheCopyAsDifferingOnlyWhenConnected)
{
    TEventRecorder events;
    events.listenTo({nUserSettingsStateChanged});
    // A non-default scale shows that clearUserSettings restores the defaults; fScale goes back to
    // 1.
    TMeterLink::userSettings.Cal.fScale = 5.0f;
    TMeterLink::clearUserSettings();
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 1.0f);
    // Not connected, the cleared copy has no meter to differ from, so the state stays
    // ssNotConnected and nothing is announced.
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssNotConnected);
    EXPECT_TRUE(events.kinds().empty());

    TMeterLink::connected = true;
    // Connected, the same call marks the local copy as differing from the meter and announces that
    // once.
    TMeterLink::clearUserSettings();
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssDiffers);
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"UserSettingsStateChanged"}));
}

// ---------------------------------------------------------------------------
// Identity, versions, totals and units

TEST_F(MeterLinkTest, VersionTexts)
{
    // Each row stores a status and reads both version texts under the given app style.
    struct Case {
        CAppStyle style;
        std::uint16_t appVer;
        std::uint16_t osVer;
        std::uint8_t appStatus;
        const char* app;
        const char* os;
    };
    // 0x322C splits into nibbles 3 and 2 and low byte 0x2C = 44, giving 3.2.44; 0x7512 gives
    // 7.5.18. An app word with its top bit set (0xB22C) still reads 3.2.44, and status bit 0x80
    // appends ' (e)' to the OS text. All-ones words read as dashes. In bootloader style the low
    // byte is printed unpadded (0x1203 gives 1.2.3), the OS text is empty, and the row with both
    // the word's top bit and status bit 0x80 set reads 9.2.3(Dev).
    const Case cases[] = {
        {CAppStyle::asOSBased, 0x322C, 0x7512, 0x02, "3.2.44", "7.5.18"},
        {CAppStyle::asOSBased, 0xB22C, 0x7512, 0x82, "3.2.44", "7.5.18 (e)"},
        {CAppStyle::asOSBased, 0xFFFF, 0xFFFF, 0x00, "-.-.--", "-.-.--"},
        {CAppStyle::asOSBased, 0x0000, 0x0000, 0x00, "-.-.--", "7.5.--"},
        {CAppStyle::asOSBased, 0x0000, 0x0000, 0x80, "-.-.--", "7.5.-- (e)"},
        {CAppStyle::asBootloader, 0x1203, 0x7512, 0x00, "1.2.3", ""},
        {CAppStyle::asBootloader, 0x9203, 0x7512, 0x80, "9.2.3(Dev)", ""},
    };
    TFakeLink link;
    for (const Case& c : cases) {
        link.appStyle = c.style;
        SOSStatus s{};
        s.Board.wSoftware = c.appVer;
        s.wOSVer = c.osVer;
        s.SysInfo.byAppStatus = c.appStatus;
        // storeOSStatus replaces the whole shared status, so no row carries anything over to the
        // next.
        TMeterLink::storeOSStatus(s);
        EXPECT_EQ(link.sBoardAppVer(), c.app) << std::hex << c.appVer;
        EXPECT_EQ(link.sBoardOSVer(), c.os) << std::hex << c.osVer;
    }
}

TEST_F(MeterLinkTest, InternalSerialNumber)
{
    SOSStatus s{};
    // All-0xFF bytes count as erased storage and give an empty serial.
    std::memset(s.Board.chSerialNumber, 0xFF, sizeof s.Board.chSerialNumber);
    TMeterLink::storeOSStatus(s);
    EXPECT_EQ(TMeterLink::GetInternalSerialNumber(), "");  // erased

    // Bytes after the first NUL are ignored.
    std::memcpy(s.Board.chSerialNumber, "VX123\0junk", 10);
    TMeterLink::storeOSStatus(s);
    EXPECT_EQ(TMeterLink::GetInternalSerialNumber(), "VX123");

    std::memset(s.Board.chSerialNumber, 'A', sizeof s.Board.chSerialNumber);  // no NUL at all
    TMeterLink::storeOSStatus(s);
    // With no NUL, the whole 18-byte field is taken; reading stops at the field's end.
    EXPECT_EQ(TMeterLink::GetInternalSerialNumber(), std::string(18, 'A'));

    // The canonical serial is the cable serial unless the link has the internal serial feature, in
    // which case the stored board serial is used.
    TFakeLink link("FT-CABLE");
    EXPECT_EQ(link.sCanonicalSerialNumber(), "FT-CABLE");
    link.sw = {SoftwareFeatures::hasInternalSerial};
    TMeterLink::storeOSStatus(s);
    EXPECT_EQ(link.sCanonicalSerialNumber(), std::string(18, 'A'));
}

TEST_F(MeterLinkTest, TotalFlowNeedsTheAccumulatedTotalFeatureAndAValidHighWord)
{
    TFakeLink link;
    link.sw = {SoftwareFeatures::hasAccTotal};
    TMeterLink::link = &link;
    // The total is the 48-bit count (high word × 2^32 + low word) divided by 1000: high 1 and low
    // 0 give 4294967296 / 1000 = 4294967.296, and low 1500 gives 1.5; a high word of 65535 gives
    // 0.
    struct Case {
        std::uint16_t high;
        std::uint32_t low;
        double total;
    };
    for (const Case c : {Case{1, 0, 4294967.296}, Case{0, 1500, 1.5}, Case{65535, 1000, 0.0}}) {
        SFlowInfo info{};
        info.wAccTotalU = c.high;
        info.dwAccTotalL = c.low;
        TMeterLink::setFlowInfo(info);
        EXPECT_DOUBLE_EQ(TMeterLink::getTotalFlow(), c.total) << c.high << " " << c.low;
    }
    // Without the hasAccTotal feature, or with no link at all, the total is 0 whatever the flow
    // info holds.
    link.sw = {};
    EXPECT_EQ(TMeterLink::getTotalFlow(), 0.0);
    TMeterLink::link = nullptr;
    EXPECT_EQ(TMeterLink::getTotalFlow(), 0.0);
}

TEST_F(MeterLinkTest, UnitsAndRatesFollowTheUserSettings)
{
    // Each row sets the unit, rate and density, then reads the conversion factors and the names.
    struct Case {
        std::uint8_t unit;
        std::uint8_t rate;
        float density;
        float perLitre;
        float multiplier;
        const char* name;
        const char* abbreviation;
        const char* rateAbbreviation;
    };
    const Case cases[] = {
        {0, 0, 0.8f, 1.0f, 1.0f, "litre", "l", "s"},
        {1, 1, 0.8f, 1000.0f, 60000.0f, "ml", "ml", "min"},    // density only for mass
        {2, 2, 0.8f, 800.0f, 2880000.0f, "g", "g", "hr"},
        {3, 0, 0.8f, 0.8f, 0.8f, "kg", "kg", "s"},
        {6, 1, 2.0f, 2.0f, 120.0f, "custom unit", "unit", "min"},
        {7, 3, 0.8f, 1.0f, 1.0f, "??", "??", "?"},           // outside the tables
    };
    for (const Case& c : cases) {
        // The casts put raw indices into the enum fields, including indices with no table entry.
        TMeterLink::userSettings.Display.Units = static_cast<CUnitType>(c.unit);
        TMeterLink::userSettings.Display.Rate = static_cast<CRatePer>(c.rate);
        TMeterLink::userSettings.Cal.fDensity = c.density;
        EXPECT_FLOAT_EQ(TMeterLink::unitsPerLitre(), c.perLitre) << int(c.unit);
        EXPECT_FLOAT_EQ(TMeterLink::rateMultiplier(), c.multiplier) << int(c.unit);
        EXPECT_EQ(TMeterLink::sUnitName(), c.name);
        EXPECT_EQ(TMeterLink::sUnitAbbreviation(), c.abbreviation);
        EXPECT_EQ(TMeterLink::sRateAbbreviation(), c.rateAbbreviation);
    }
}

TEST_F(MeterLinkTest, TestModeAndRunningState)
{
    TFakeLink link;
    // isInTestMode stays false before any status is stored, even with the result format's 0x80 bit
    // set; with the app quiet and the FPGA unconfigured it turns true, and a format without that
    // bit turns it false again.
    EXPECT_FALSE(TMeterLink::isInTestMode());  // no status yet
    SFlowInfo info{};
    info.byResultFormat = 0x80;
    TMeterLink::setFlowInfo(info);
    EXPECT_FALSE(TMeterLink::isInTestMode());
    SOSStatus s{};
    s.SysInfo.byAppStatus = Ordinal(CAppStatus::asQuiet);
    s.SysInfo.byFPGAStatus = Ordinal(CFPGAStatus::fsUnconfigured);
    TMeterLink::storeOSStatus(s);
    EXPECT_TRUE(TMeterLink::isInTestMode());
    info.byResultFormat = 0x7F;
    TMeterLink::setFlowInfo(info);
    EXPECT_FALSE(TMeterLink::isInTestMode());

    // Without the hasFPGA feature the FPGA state is not consulted and a quiet app counts as
    // running; with it, the FPGA must be configured, and a paused app is never running.
    EXPECT_TRUE(link.UpAndRunning());
    link.hw = {HardwareFeatures::hasFPGA};
    EXPECT_FALSE(link.UpAndRunning());
    s.SysInfo.byFPGAStatus = Ordinal(CFPGAStatus::fsConfigured);
    TMeterLink::storeOSStatus(s);
    EXPECT_TRUE(link.UpAndRunning());
    s.SysInfo.byAppStatus = Ordinal(CAppStatus::asPaused);
    TMeterLink::storeOSStatus(s);
    EXPECT_FALSE(link.UpAndRunning());
}

// ---------------------------------------------------------------------------
// Display record for meters that send none

TEST_F(MeterLinkTest, SynthesizedDisplayShowsTheRateOrTheTotalInTheExchangedUnits)
{
    // expectFlow NaN means fFlow must stay at the -1 written below; shown is what the digits must
    // spell when fFlow is not their source.
    struct Case {
        const char* name;
        std::uint8_t unit;
        std::uint8_t rate;
        CLCDCurrentDisplay current;
        float flowLPS;
        float total;
        std::uint8_t rateUnitBefore;
        float expectFlow;  // NaN: not changed
        std::uint8_t expectFormat;
        std::uint8_t expectRateUnit;
        float shown;
    };
    // NaN never equals itself, so rows test for it with isnan.
    const float keep = NAN;
    // 0.01 l/s as ml per minute is 0.01 × 1000 × 60 = 600; 1 l/s as kg per hour at density 1 is
    // 3600, and as US gallons per second 0.264172; the custom unit per minute at density 1 gives
    // 60 even with the display on the accumulated total. Unit 9 with rate 7 lies outside the
    // tables, so the flow passes unchanged with format 0. Total rows leave fFlow alone and show
    // fTotal.
    const Case cases[] = {
        {"litre per second", 0, 0, CLCDCurrentDisplay::lcdRate, 2.5f, 0, 0xFF, 2.5f, 0x00, 0x35, 2.5f},
        {"ml per minute", 1, 1, CLCDCurrentDisplay::lcdRate, 0.01f, 0, 0x00, 600.0f, 0x24, 0x12, 600.0f},
        {"kg per hour", 3, 2, CLCDCurrentDisplay::lcdRate, 1.0f, 0, 0x00, 3600.0f, 0x4C, 0x23, 3600.0f},
        {"US gallon per second", 4, 0, CLCDCurrentDisplay::lcdRate, 1.0f, 0, 0x00, 0.264172f, 0x10, 0x31, 0.264172f},
        {"custom unit per minute", 6, 1, CLCDCurrentDisplay::lcdAccTotal, 1.0f, 0, 0x00, 60.0f, 0x38, 0x10, 60.0f},
        {"no unit, no rate", 9, 7, CLCDCurrentDisplay::lcdRate, 1.0f, 0, 0x00, 1.0f, 0x00, 0x35, 1.0f},
        {"total keeps the received rate code", 2, 1, CLCDCurrentDisplay::lcdTotal, 1.0f, 12.5f, 0x30, keep, 0x08,
         0x34, 12.5f},
        {"total without a unit", 9, 1, CLCDCurrentDisplay::lcdTotal, 1.0f, 7.0f, 0x20, keep, 0x00, 0x20, 7.0f},
    };
    const TLCD_836_100_Lib codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMeterLink::userSettings.Display.Units = static_cast<CUnitType>(c.unit);
        TMeterLink::userSettings.Display.Rate = static_cast<CRatePer>(c.rate);
        // Density 1 makes mass units equal volume ones, so rows differ only by unit and rate.
        TMeterLink::userSettings.Cal.fDensity = 1.0f;
        // synthesizeLCD works from the units published here, not from userSettings directly, as
        // the next test shows.
        TMeterLink::publishDisplayUnits();

        SFlowInfo info{};
        info.LCDCurrent = c.current;
        info.fFlowLPS = c.flowLPS;
        // fFlow starts at -1, so a row where synthesis must not touch it can prove it was left
        // alone.
        info.fFlow = -1.0f;
        info.fTotal = c.total;
        info.LCD.byRateUnit = c.rateUnitBefore;
        TMeterLink::setFlowInfo(info);
        TMeterLink::synthesizeLCD();
        const SFlowInfo out = TMeterLink::flowInfo();

        if (std::isnan(c.expectFlow))
            EXPECT_EQ(out.fFlow, -1.0f);
        else
            EXPECT_FLOAT_EQ(out.fFlow, c.expectFlow);
        EXPECT_EQ(out.byResultFormat, c.expectFormat);
        EXPECT_EQ(out.LCD.byRateUnit, c.expectRateUnit);
        SLCDData expected{};
        expected.byRateUnit = c.expectRateUnit;
        // The rate shown is the flow as computed, to the last bit.
        codec.FloatToLCD(std::isnan(c.expectFlow) ? c.shown : out.fFlow, &expected);
        EXPECT_EQ(std::memcmp(out.LCD.byNumbers, expected.byNumbers, 6), 0);
        EXPECT_EQ(out.LCD.byDPPos, expected.byDPPos);

        // The frame-in-hand form gives the same record.
        SFlowInfo local = info;
        // The overload taking a frame fills that copy instead of the shared record; compared byte
        // for byte, it must equal the shared result.
        TMeterLink::synthesizeLCD(local);
        EXPECT_EQ(std::memcmp(&local, &out, sizeof local), 0);
    }
}

TEST_F(MeterLinkTest, SynthesizedDisplayUsesTheUnitsLastExchangedNotAnEditInProgress)
{
    // Litres per minute are published, then the unit is changed without publishing; synthesis must
    // still use litres, so 1 l/s shows as 60.
    TMeterLink::userSettings.Display.Units = CUnitType::utLtr;
    TMeterLink::userSettings.Display.Rate = CRatePer::rtMinute;
    TMeterLink::publishDisplayUnits();
    TMeterLink::userSettings.Display.Units = CUnitType::utcc;  // edited, not yet sent
    SFlowInfo info{};
    info.fFlowLPS = 1.0f;
    TMeterLink::synthesizeLCD(info);
    EXPECT_FLOAT_EQ(info.fFlow, 60.0f);
    EXPECT_EQ(info.LCD.byRateUnit, 0x15);
}

// ---------------------------------------------------------------------------
// Power cycle

struct TCyclerScript {
    // Statics, because the link builds its cycler through a plain factory function and the fakes
    // cannot be handed state directly: opens and cycles script the answers, calls logs them and
    // alive counts live fakes.
    static inline bool opens = true;
    static inline bool cycles = true;
    static inline std::vector<std::string> calls;
    static inline int alive = 0;
};

class TFakeCycler : public TUSBPortCycler {
public:
    // alive rises on construction and falls on destruction, so a zero after CyclePort shows the
    // link freed every cycler it made.
    TFakeCycler() { ++TCyclerScript::alive; }
    ~TFakeCycler() override { --TCyclerScript::alive; }
    bool OpenUSB(std::uint16_t vid, std::uint16_t pid, const std::string& description,
                 const std::string& serial) override
    {
        // The ' cycling' suffix records that portCycling was already set while the port was being
        // opened.
        TCyclerScript::calls.push_back("OpenUSB " + std::to_string(vid) + " " + std::to_string(pid) + " " +
                                       description + " " + serial + (TMeterLink::portCycling ? " cycling" : ""));
        return TCyclerScript::opens;
    }
    bool CyclePort() override
    {
        TCyclerScript::calls.push_back("CyclePort");
        return TCyclerScript::cycles;
    }
};

// Passed to setPortCyclerFactory; a null factory stands for having no cycler at all.
std::unique_ptr<TUSBPortCycler> makeFakeCycler() { return std::make_unique<TFakeCycler>(); }

class DriverMessageLog {
public:
    // Each driver message is logged as text/colour with the colour in decimal, so green 0x008000
    // appears as 32768.
    DriverMessageLog() { TMeterLink::addListener(nDriverMessage, MakeProc<&DriverMessageLog::on>(this)); }
    void on()
    {
        const TDriverMessage m = TMeterLink::driverMessage();
        lines.push_back(m.text + "/" + std::to_string(m.colour));
    }
    std::vector<std::string> lines;
};

TEST_F(MeterLinkTest, CyclePortReportsEachOutcome)
{
    struct Case {
        const char* name;
        bool factory;
        bool opens;
        bool cycles;
        std::vector<std::string> messages;
        std::vector<std::string> calls;
    };
    // Every case that opens the port expects vid 1027, pid 24577, the cable ID and the cable
    // serial, with portCycling set.
    const std::string open = "OpenUSB 1027 24577 VS836-361 Dorvex FT-CYC cycling";
    // A cycle that works reports success, a failed cycle reports an error in colour 255, a port
    // that will not open reports nothing, and with no factory the cycler is never called.
    const Case cases[] = {
        {"cycled", true, true, true, {"Loaded port; cycling power .../32768", "...success/32768"}, {open, "CyclePort"}},
        {"cycle failed", true, true, false, {"Loaded port; cycling power .../32768", "Error cycling port/255"},
         {open, "CyclePort"}},
        {"not opened", true, false, false, {}, {open}},
        {"no FTDI driver", false, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ResetLinkCore();
        TCyclerScript::opens = c.opens;
        TCyclerScript::cycles = c.cycles;
        TCyclerScript::calls.clear();
        // The factory is set per case; with nullptr no cycler is made.
        TMeterLink::setPortCyclerFactory(c.factory ? &makeFakeCycler : nullptr);
        TFakeLink link("FT-CYC");
        link.cableID = "VS836-361 Dorvex";
        TMeterLink::link = &link;
        TMeterLink::connected = true;
        DriverMessageLog messages;

        // CyclePort disconnects and unloads the driver in every case, before any cycler work, and
        // clears portCycling when done.
        link.CyclePort();

        EXPECT_EQ(link.calls(), (std::vector<std::string>{"disconnectDriver", "unloadDriver"}));
        EXPECT_EQ(messages.lines, c.messages);
        EXPECT_EQ(TCyclerScript::calls, c.calls);
        EXPECT_EQ(TCyclerScript::alive, 0);
        EXPECT_FALSE(TMeterLink::portCycling.load());
    }
}

TEST_F(MeterLinkTest, CyclePortWithoutAConnectedMeterOnlySaysSo)
{
    // The scripted prompt answers Ok and records each text shown; it is installed only around the
    // call.
    testsupport::ScriptedPrompt prompt(platform::PromptAnswer::Ok);
    platform::setPrompt(&prompt);
    TFakeLink link;
    TMeterLink::link = &link;
    // Not connected, the link only shows 'Cannot cycle port' and calls nothing on itself.
    link.CyclePort();
    platform::setPrompt(nullptr);
    EXPECT_EQ(prompt.texts(), (std::vector<std::string>{"Cannot cycle port"}));
    EXPECT_TRUE(link.calls().empty());
}

// ---------------------------------------------------------------------------
// Events raised on a communication library's thread

class ThreadedLinkEvents : public MeterLinkTest {};

TEST_F(ThreadedLinkEvents, MeasurementsWrittenOnALibraryThreadAreCopiedOutWhole)
{
    std::atomic<bool> done{false};
    std::thread library([&] {
        // The writer stamps n into five fields spread across the record, so a copy whose fields
        // disagree was read mid-write; every third write also does a read-modify-write of the flow
        // info, so both access paths run together.
        for (std::uint32_t n = 1; n <= 3000; ++n) {
            TMeterLink::writeLatestMeasurement([n](SMeasurementExt& m) {
                m.Info.wStatus = static_cast<std::uint16_t>(n);
                m.Info.fFlow = static_cast<float>(n);
                m.Info.bySignal[23] = static_cast<std::uint8_t>(n);
                m.Channels.wSpare = static_cast<std::uint16_t>(n);
                m.Local.dwSpare1[23] = n;
            });
            if (n % 3 == 0) {
                SFlowInfo info = TMeterLink::flowInfo();
                TMeterLink::setFlowInfo(info);
            }
        }
        done = true;
    });
    int torn = 0;
    std::uint32_t last = 0;
    // The reader loops until the writer finishes: each copy must be whole, and n must never go
    // backwards.
    while (!done) {
        const SMeasurementExt m = TMeterLink::latestMeasurementCopy();
        const std::uint32_t n = m.Local.dwSpare1[23];
        if (m.Info.wStatus != static_cast<std::uint16_t>(n) || m.Info.fFlow != static_cast<float>(n) ||
            m.Channels.wSpare != static_cast<std::uint16_t>(n) || m.Info.bySignal[23] != static_cast<std::uint8_t>(n))
            ++torn;
        EXPECT_GE(n, last);
        last = n;
        // flowInfo reads the same Info that the writer fills, so its flow and status must agree as
        // well.
        const SFlowInfo info = TMeterLink::flowInfo();
        if (info.fFlow != static_cast<float>(info.wStatus))
            ++torn;
        // readLatestMeasurement runs the check on the record in place, and it too must see a
        // consistent record.
        const bool same = TMeterLink::readLatestMeasurement(
            [](const SMeasurementExt& r) { return r.Info.wStatus == static_cast<std::uint16_t>(r.Local.dwSpare1[23]); });
        if (!same)
            ++torn;
    }
    library.join();
    EXPECT_EQ(torn, 0);
    // After the join, the last write, 3000, must be the one kept.
    EXPECT_EQ(TMeterLink::latestMeasurementCopy().Local.dwSpare1[23], 3000u);
}

TEST_F(ThreadedLinkEvents, EventsFromALibraryThreadReachTheListenersOnThatThread)
{
    // All five calls run on one library thread, and each listener must run on that thread as the
    // event is raised.
    TFakeLink link;
    link.sw = {SoftwareFeatures::hasCommsModeControl};
    TMeterLink::link = &link;
    TEventRecorder events;
    events.listenTo({nConnect, nMessage, nStatus, nDriverMessage});

    std::thread::id libraryThread;
    std::thread library([&] {
        libraryThread = std::this_thread::get_id();
        link.CommsConnect(nullptr, "FT-THREAD");
        link.CommsMessage(nullptr, 3, 0, "from the meter");
        SSysStatusEx ex{};
        ex.byAppStatus = Ordinal(CAppStatus::asRunning);
        ex.wOSVer = 0x7512;
        link.CommsOSStatusEx(nullptr, ex);
        link.CommsSysMessage(nullptr, "driver text");
        link.CommsSysMessage(nullptr, "<");  // switched back: openComms on this thread
    });
    library.join();

    // Four events, not five: the '<' message reopens the protocol instead of raising a driver
    // message, so driverMessage still holds 'driver text'.
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"Connect", "Message", "Status", "DriverMessage"}));
    for (const auto& e : events.events())
        EXPECT_EQ(e.thread, libraryThread) << e.kind;
    // valid() holds because CommsConnect set the connected flag from the other thread while the
    // link was set and loaded.
    EXPECT_TRUE(TMeterLink::valid());
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssDiffers);
    EXPECT_EQ(TMeterLink::connectSerial(), "FT-THREAD");
    EXPECT_EQ(TMeterLink::lastMessage().text, "from the meter");
    EXPECT_EQ(TMeterLink::osStatus().wOSVer, 0x7512);
    EXPECT_EQ(TMeterLink::driverMessage().text, "driver text");
    EXPECT_EQ(link.count("openComms"), 1);
}

TEST_F(ThreadedLinkEvents, StatusesStoredOnALibraryThreadAreReadWhole)
{
    TFakeLink link;
    std::atomic<bool> done{false};
    std::thread library([&] {
        // Each status carries n in three words, and CommsOSStatusEx stores wAppVer as
        // Board.wSoftware; reading all three equal shows the status was copied out whole.
        for (std::uint16_t n = 1; n <= 2000; ++n) {
            SSysStatusEx ex{};
            ex.wOSVer = n;
            ex.wAppVer = n;
            ex.wFPGAVer = n;
            link.CommsOSStatusEx(nullptr, ex);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const SOSStatus s = TMeterLink::osStatus();
        if (s.wOSVer != s.Board.wSoftware || s.wOSVer != s.wFPGAVer)
            ++torn;
        (void)link.sBoardOSVer();
        (void)TMeterLink::BoardAppVer();
    }
    library.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(TMeterLink::osStatus().wOSVer, 2000);
}

TEST_F(ThreadedLinkEvents, DisconnectAnnouncesTheStateOnTheMainThreadAFifthOfASecondLater)
{
    // Connected with a stored match, so the later announcement has a state to report.
    TFakeLink link;
    TMeterLink::link = &link;
    TMeterLink::connected = true;
    TMeterLink::userSettingsState = ssMatchesStored;
    TEventRecorder events;
    events.listenTo({nDisconnect, nUserSettingsStateChanged});

    std::thread::id libraryThread;
    Clock::time_point raised;
    std::thread library([&] {
        libraryThread = std::this_thread::get_id();
        raised = Clock::now();
        // CommsDisconnect clears connected and raises nDisconnect at once on this thread, but only
        // schedules the state announcement.
        link.CommsDisconnect(nullptr);
    });
    library.join();

    EXPECT_FALSE(TMeterLink::connected.load());
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssMatchesStored);  // the value itself is not changed
    ASSERT_EQ(events.kinds(), (std::vector<std::string>{"Disconnect"}));
    EXPECT_EQ(events.events()[0].thread, libraryThread);

    // Waits up to three seconds, polling on the test's own thread, which must be the thread the
    // announcement runs on.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!events.first("UserSettingsStateChanged") && Clock::now() < deadline)
        DelaySeconds(0.02);
    const auto announced = events.first("UserSettingsStateChanged");
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(announced->thread, std::this_thread::get_id());
    // Measured from just before CommsDisconnect, the delay must be at least 0.19 s: a fifth of a
    // second with 0.01 s of slack.
    EXPECT_GE(std::chrono::duration<double>(announced->when - raised).count(), 0.19);
    // The state is announced, not changed.
    EXPECT_EQ(TMeterLink::userSettingsState.load(), ssMatchesStored);
}

// What a close kept of output tests left in meters that store what they are
// sent: serials of any bytes (the list's separators too) come back as they
// were, and a damaged entry is left out rather than read as another meter
// or another mode.
TEST(OutputTestsLeftInMeters, KeptEntriesComeBackAndDamagedOnesAreLeftOut)
{
    // A plain TEST outside the fixture, so it resets the link core itself; the memory store keeps
    // settings away from any real store and is removed at the end.
    testsupport::ResetLinkCore();
    testsupport::MemorySettingsStore store;
    platform::setSettingsStore(&store);
    const registry::TRegistryView view;
    // Eight entries separated by ';', with fields separated by ','; only the first and last are
    // read back. The first entry's serials read back as ';,' and 'M;', the very characters that
    // separate the list.
    view.writeText(registry::OutputTestsLeft,
                   "3B2C,4D3B,3,1;41;ZZ,4D,3,1;41,4D,9,1;41,4D,3;,4D,3,1;41,4,3,1;42,,2,0");
    const std::vector<TOutputTestLeft> left = TMeterLink::outputTestsLeft();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].meter, (TMeterKey{";,", "M;"}));
    EXPECT_EQ(left[0].test, CAnalogMode::an0_10V);
    EXPECT_EQ(left[0].before, CAnalogMode::an4_20mA);
    EXPECT_EQ(left[1].meter, (TMeterKey{"B", ""}));
    EXPECT_EQ(left[1].test, CAnalogMode::an0_5V);
    EXPECT_EQ(left[1].before, CAnalogMode::anNone);
    // One note per kept entry, each with the same prefix: one at the start of the text, the other
    // after a newline.
    const std::string told = TMeterLink::outputTestsLeftText();
    // Nothing was cut in this run: each note says where it comes from.
    EXPECT_EQ(told.rfind("From an earlier run: an output test was cut", 0), 0u) << told;
    EXPECT_NE(told.find("\nFrom an earlier run: an output test was cut"), std::string::npos) << told;
    EXPECT_NE(told.find("the meter on cable ;, (serial M;) stores whatever it is sent, so it still holds the test's "
                        "analogue mode 0..10V in its permanent memory; before the test it held 4-20mA"),
              std::string::npos)
        << told;
    // Each test mode spelt as the output test dialog offers it.
    EXPECT_NE(told.find("the meter on cable B stores whatever it is sent, so it still holds the test's analogue "
                        "mode 0..5V in its permanent memory; before the test it held Not Used. The program gives "
                        "it Not Used back"),
              std::string::npos)
        << told;
    // Kept again as read, the damaged entries gone.
    TMeterLink::keepOutputTestsLeft();
    // keepOutputTestsLeft writes back only the two entries it read, joined by ';', and the damaged
    // ones are gone.
    EXPECT_EQ(view.readText(registry::OutputTestsLeft), "3B2C,4D3B,3,1;42,,2,0");
    // An empty value gives no entries and an empty text.
    view.writeText(registry::OutputTestsLeft, "");
    EXPECT_TRUE(TMeterLink::outputTestsLeft().empty());
    EXPECT_EQ(TMeterLink::outputTestsLeftText(), "");
    platform::setSettingsStore(nullptr);
}

}  // namespace

namespace {

// The board rules every window and the connection ask: a link's board type
// (none, or a link that cannot name its board, gives bdUnknown) and the
// pulse-input displays among the boards (types 8 and 9 alone).
class TNamedBoardLink : public TFakeLink {
public:
    // Fixes the board type the link reports; every other call goes to TFakeLink.
    explicit TNamedBoardLink(CBoardType board) : board_(board) {}
    CBoardType BoardType() override { return board_; }

private:
    CBoardType board_;
};

TEST(MeterLinkBoardRules, ABoardTypeComesFromTheLinkOrIsUnknown)
{
    // boardTypeOf gives bdUnknown both for no link and for a link whose BoardType raises, so the
    // exception does not reach the caller.
    EXPECT_EQ(TMeterLink::boardTypeOf(nullptr), CBoardType::bdUnknown);
    TFakeLink silent;  // the base link raises for BoardType
    EXPECT_EQ(TMeterLink::boardTypeOf(&silent), CBoardType::bdUnknown);
    // Every value from 0 through bd836_910 comes back unchanged, and only the 900 and 910 boards
    // count as pulse-input displays.
    for (int value = 0; value <= static_cast<int>(CBoardType::bd836_910); ++value) {
        const auto board = static_cast<CBoardType>(value);
        TNamedBoardLink link(board);
        EXPECT_EQ(TMeterLink::boardTypeOf(&link), board) << value;
        EXPECT_EQ(IsPulseInputDisplay(board), board == CBoardType::bd836_900 || board == CBoardType::bd836_910)
            << value;
    }
}

}  // namespace
