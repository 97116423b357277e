// The settings frame's logic against a scripted link and a mirror view: the
// commit of edits, the record through display and read-back, the store /
// undo / cancel question over the settings states, and the settings files.
#include "ui/logic/InterfaceFrameLogic.h"

#include "core/IniFile.h"
#include "tests/support/FakeLink.h"
#include "tests/support/FakeWindowHost.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/WindowLogic.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadNote.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A meter with three pins, a relay, an analogue output and an LCD.
class TMeterLinkDouble : public TFakeLink {
public:
    TMeterLinkDouble()
    {
        hw = THardwareFeatures{HardwareFeatures::hasLCD, HardwareFeatures::hasRelay, HardwareFeatures::hasAnalog,
                               HardwareFeatures::hasAnalogFull, HardwareFeatures::hasInputPins};
        sw = TSoftwareFeatures{SoftwareFeatures::hasBatchMode, SoftwareFeatures::hasRHButResetTotalDisable};
    }
    int pins = 3;
    CBoardType board = CBoardType::bd836_001;
    std::string linkID() override { return "LumettoKiv3_3Link"; }
    CBoardType BoardType() override { return board; }
    std::int32_t numberOfPins() override { return pins; }
    std::string pinName(std::int32_t i) override { return "Pin " + std::to_string(i + 1); }
    float maxFlowSetPoint() override { return 100.0f; }
    std::int32_t maxPulseFrequency() override { return 1000; }
};

// What an operator can change in the frame: the texts of the edits, the
// checks and the list choices. The rest is the logic's alone.
void takeOperatorSide(TInterfaceFrameControls& to, const TInterfaceFrameControls& from)
{
    for (auto edit : {&TInterfaceFrameControls::SetFactorEdit, &TInterfaceFrameControls::DensityEdit,
                      &TInterfaceFrameControls::LowFlowCutOffEdit, &TInterfaceFrameControls::RelayRateFlowBatchTotalEdit,
                      &TInterfaceFrameControls::RelayHysteresisEdit, &TInterfaceFrameControls::AnalogLowEndpointEdit,
                      &TInterfaceFrameControls::AnalogHighEndpointEdit})
        (to.*edit).text = (from.*edit).text;
    for (auto list : {&TInterfaceFrameControls::ModeList, &TInterfaceFrameControls::TessiqLinkModeList,
                      &TInterfaceFrameControls::RateDPList, &TInterfaceFrameControls::TotalDPList,
                      &TInterfaceFrameControls::ViewingFilterList, &TInterfaceFrameControls::UnitList,
                      &TInterfaceFrameControls::RateList, &TInterfaceFrameControls::AnalogModeBox})
        (to.*list).itemIndex = (from.*list).itemIndex;
    for (auto check : {&TInterfaceFrameControls::AccNegFlowBox, &TInterfaceFrameControls::cbRHbutResetsTotal,
                       &TInterfaceFrameControls::MagneticCB, &TInterfaceFrameControls::RelayNotUsedRB,
                       &TInterfaceFrameControls::RelayRateRB, &TInterfaceFrameControls::RelayBatchModeRB,
                       &TInterfaceFrameControls::NoLiquidRBtn, &TInterfaceFrameControls::AutoCompensateBox})
        (to.*check).checked = (from.*check).checked;
    for (int i = 0; i < 3; ++i) {
        TPinSelectionControls& sel = to.PinSelectionFrames[i];
        const TPinSelectionControls& fromSel = from.PinSelectionFrames[i];
        sel.PinNotUsedRB.checked = fromSel.PinNotUsedRB.checked;
        sel.PinOutputRB.checked = fromSel.PinOutputRB.checked;
        sel.PinInputRB.checked = fromSel.PinInputRB.checked;
        TPinFrameControls& pin = to.PinDetailFrames[i];
        const TPinFrameControls& fromPin = from.PinDetailFrames[i];
        for (auto check : {&TPinFrameControls::PinPulseRB, &TPinFrameControls::PinRateSingleRB,
                           &TPinFrameControls::PinRateDualRB, &TPinFrameControls::PinPolarityRB,
                           &TPinFrameControls::NoFluidRBtn, &TPinFrameControls::synchRB, &TPinFrameControls::asynchRB,
                           &TPinFrameControls::fixedWidthCB, &TPinFrameControls::OutInvertAlarmBox,
                           &TPinFrameControls::OutPolarityInvertBox})
            (pin.*check).checked = (fromPin.*check).checked;
        for (auto edit : {&TPinFrameControls::OutPulseRateEdit, &TPinFrameControls::pulseWidthEdit,
                          &TPinFrameControls::OutRateFlowEdit, &TPinFrameControls::OutRateFlowHighEdit,
                          &TPinFrameControls::OutHysteresisEdit})
            (pin.*edit).text = (fromPin.*edit).text;
        for (auto list : {&TPinFrameControls::OutLatchList, &TPinFrameControls::EdgeSenseList,
                          &TPinFrameControls::ResetActionList})
            (pin.*list).itemIndex = (fromPin.*list).itemIndex;
    }
}

// The widgets as a copy of the controls: the operator edits `shown`, the
// logic collects only what an operator can change.
class TMirrorView : public IInterfaceFrameView, public testsupport::TThreadNote {
public:
    TInterfaceFrameControls shown;
    bool visible = true;
    bool groupsEnabled = true;
    int enableWalks = 0;
    int timerRestarts = 0;
    std::deque<cVolatileAction> answers;
    std::vector<std::string> asked;

    void collect(TInterfaceFrameControls& c) override
    {
        note();
        takeOperatorSide(c, shown);
    }
    void render(const TInterfaceFrameControls& c) override
    {
        note();
        ++renders;
        shown = c;
    }
    void renderStatus(const TInterfaceFrameControls& c) override
    {
        note();
        ++statusRenders;
        shown.statusPanels = c.statusPanels;
        shown.statusColour = c.statusColour;
    }
    bool showing() const override
    {
        note();
        return visible;
    }
    int renders = 0;
    int statusRenders = 0;
    void setFrameVisible(bool v) override { visible = v; }
    void enableSettingsGroups(bool enabled) override
    {
        groupsEnabled = enabled;
        ++enableWalks;
    }
    cVolatileAction askVolatileAction(const std::string& message) override
    {
        asked.push_back(message);
        if (answers.empty())
            return cVolatileAction::vaCancel;
        const cVolatileAction a = answers.front();
        answers.pop_front();
        return a;
    }
    void restartUpdateSettingsTimer() override
    {
        ++timerRestarts;
        timerRunning = true;
    }
    void stopUpdateSettingsTimer() override { timerRunning = false; }
    bool timerRunning = false;
};

class TScriptedFiles : public platform::FileDialogs {
public:
    TScriptedFiles() { platform::setFileDialogs(this); }
    ~TScriptedFiles() override { platform::setFileDialogs(nullptr); }
    std::deque<std::string> answers;  // empty text: cancelled
    std::vector<platform::FileDialogRequest> requests;
    platform::FileDialogResult choose(const platform::FileDialogRequest& request) override
    {
        requests.push_back(request);
        platform::FileDialogResult r;
        if (!answers.empty()) {
            r.fileName = answers.front();
            r.accepted = !r.fileName.empty();
            answers.pop_front();
        }
        return r;
    }
};

class SettingsFrameLogic : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        freeLinkOnTearDown = false;
        testsupport::ResetWindowLogic();
    }
    void TearDown() override
    {
        TMeterLink::removeAllListeners();
        logic.reset();
        TMeterLink::link = nullptr;
        PlatformTest::TearDown();
    }
    // The frame made and laid out for the meter, its settings read.
    TInterfaceFrameLogic& connect(std::uint8_t state = ssMatchesStored)
    {
        TMeterLink::link = &link;
        TMeterLink::connected = true;
        makeFrame();
        std::string error;
        EXPECT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
        TMeterLink::userSettingsState = state;
        link.clearCalls();
        return *logic;
    }
    // The frame, wired to the bus as the main window wires it.
    void makeFrame()
    {
        // The bus keeps one listener per method: the old frame's goes first.
        if (logic) {
            TMeterLink::removeListener(nUserSettingsChanged,
                                       MakeProc<&TInterfaceFrameLogic::onUserSettingsChanged>(logic.get()));
            TMeterLink::removeListener(nUserSettingsStateChanged,
                                       MakeProc<&TInterfaceFrameLogic::onUserSettingsStateChanged>(logic.get()));
        }
        logic = std::make_unique<TInterfaceFrameLogic>(view);
        TMeterLink::addListener(nUserSettingsChanged,
                                MakeProc<&TInterfaceFrameLogic::onUserSettingsChanged>(logic.get()));
        TMeterLink::addListener(nUserSettingsStateChanged,
                                MakeProc<&TInterfaceFrameLogic::onUserSettingsStateChanged>(logic.get()));
        logic->Initialise();
    }
    // The meter holds a record with something in every section.
    void meterHolds(SUserConfig s)
    {
        SetUserConfigChecksum(s);
        link.meterSettings = s;
    }
    // Connected to a meter whose PIN 1234 locks its settings; the groups
    // are greyed.
    void connectLockedMeter()
    {
        SUserConfig s = typicalRecord();
        s.Advanced.wPassword = MeterPinLocksAll | 1234;
        meterHolds(s);
        connect();
        logic->SetEnableControls();
        EXPECT_FALSE(view.groupsEnabled);
    }
    static SUserConfig typicalRecord()
    {
        SUserConfig s{};
        s.Display.Units = CUnitType::utGalUS;
        s.Display.Rate = CRatePer::rtMinute;
        s.Display.byOptions = DisplayReverseFlowDecreasesTotal;
        s.Display.LCD.LCDMode = CLCDMode::lcmBoth;
        s.Display.LCD.Filter = CViewingFilter::vfF2;
        s.Display.LCD.byRateDPPos = 2;
        s.Display.LCD.byTotalDPPos = 4;
        s.Display.LED.fRateFSD = 1.0f;
        s.Cal.fDensity = 1.0f;
        s.Cal.fScale = 1.25f;
        s.Cal.fCutOff = 0.5f;
        s.Pins[0].PinMode = CPinType::ptOutput;
        s.Pins[0].OutputMode = COutputType::otPulse;
        s.Pins[0].fPulsePerUnit = 10.0f;
        s.Pins[1].PinMode = CPinType::ptOutput;
        s.Pins[1].OutputMode = COutputType::otAlarmDual;
        s.Pins[1].byHysteresis = 5;
        s.Pins[1].fFlowThresholdLow = 2.0f;
        s.Pins[1].fFlowThresholdHigh = 8.0f;
        s.Pins[2].PinMode = CPinType::ptInput;
        s.Pins[2].InputMode = CInputType::itResetTotal;
        s.Pins[2].byOptions = PinEdgeFalling;
        s.Relay.RelayMode = CRelayMode::rmRate;
        s.Relay.sbHysteresis = -5;
        s.Relay.fFlowThreshold = 3.5f;
        s.Analog.Mode = CAnalogMode::an4_20mA;
        s.Analog.fLowEndpointRate = 0.5f;
        s.Analog.fHighEndpointRate = 20.0f;
        s.Advanced.wAdditionalSettings = 0x0123;
        s.Advanced.byMedianFilterSize = 7;
        s.Advanced.Correction[0][0] = 0x1234;
        s.Advanced.wPassword = 0;
        return s;
    }

    TMeterLinkDouble link;
    TMirrorView view;
    std::unique_ptr<TInterfaceFrameLogic> logic;
};

bool sameRecord(const SUserConfig& a, const SUserConfig& b)
{
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

TEST_F(SettingsFrameLogic, ARecordShownAndReadBackIsUnchanged)
{
    meterHolds(typicalRecord());
    connect();
    const SUserConfig before = TMeterLink::userSettings;
    EXPECT_EQ(view.shown.SetFactorEdit.text, "1.25");
    EXPECT_EQ(view.shown.UnitList.itemIndex, Ordinal(CUnitType::utGalUS));
    EXPECT_EQ(view.shown.RelayHysteresisEdit.fontColour, clRed);
    EXPECT_EQ(view.shown.AnalogLowEndpointLabel.caption, "4mA Rate (" + TMeterLink::sUnitAbbreviation() + "/" +
                                                             TMeterLink::sRateAbbreviation() + "):");
    logic->UpdateSettingsFromDisplay();
    EXPECT_TRUE(sameRecord(TMeterLink::userSettings, before));
}

TEST_F(SettingsFrameLogic, ReadBackNormalisesWhatTheFrameDoesNotOwn)
{
    SUserConfig s = typicalRecord();
    s.wOption = 8;
    s.Cal.bySpare = 9;
    s.Display.byOptions = 0xFF;
    meterHolds(s);
    connect();
    logic->UpdateSettingsFromDisplay();
    const SUserConfig& back = TMeterLink::userSettings;
    EXPECT_EQ(back.wOption, 0);
    EXPECT_EQ(back.Cal.bySpare, 0);
    EXPECT_EQ(back.Display.byOptions, DisplayReverseFlowDecreasesTotal | DisplayRHButtonKeepsTotal);
    // Without the advanced page its fields stay as they were.
    EXPECT_EQ(back.Advanced.wAdditionalSettings, 0x0123);
    EXPECT_EQ(back.Advanced.byMedianFilterSize, 7);
    EXPECT_EQ(back.Advanced.Correction[0][0], 0x1234);
}

TEST_F(SettingsFrameLogic, ScaleFactorAndEnterReachesTheMetersRamOnly)
{
    connect();
    view.shown.SetFactorEdit.text = "2.5";
    logic->InterfaceChange();
    EXPECT_EQ(link.count("SetUserConfiguration"), 1);
    EXPECT_EQ(link.count("StoreUserConfiguration"), 0);
    EXPECT_EQ(link.sentSettings.Cal.fScale, 2.5f);
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);
    logic->showUserSettingsState();
    EXPECT_EQ(view.shown.statusPanels[1], "Settings match meter RAM");

    // A negative cut-off is refused, typed as loaded: the record keeps its
    // cut-off (sent with the next edit as it was).
    const float cutOff = TMeterLink::userSettings.Cal.fCutOff;
    view.shown.LowFlowCutOffEdit.text = "-0.75";
    logic->InterfaceChange();
    EXPECT_EQ(TMeterLink::userSettings.Cal.fCutOff, cutOff);
    EXPECT_EQ(view.shown.LowFlowCutOffEdit.colour, clErrorColour);
    view.shown.LowFlowCutOffEdit.text = "0.75";
    logic->InterfaceChange();
    EXPECT_EQ(link.sentSettings.Cal.fCutOff, 0.75f);

    // While filling the controls, or hidden, nothing is committed.
    view.visible = false;
    logic->InterfaceChange();
    EXPECT_EQ(link.count("SetUserConfiguration"), 2);
}

TEST_F(SettingsFrameLogic, RelayBatchControlAndDisplayBatchModeGoTogether)
{
    connect();
    // "Batch" in the mode list: the relay takes batch control.
    view.shown.ModeList.select(3);
    logic->InterfaceChange(CFrameSender::ModeList);
    EXPECT_EQ(link.sentSettings.Relay.RelayMode, CRelayMode::rmBatch);
    EXPECT_EQ(link.sentSettings.Display.LCD.LCDMode, CLCDMode::lcmBatch);
    EXPECT_TRUE(view.shown.RelayBatchModeRB.checked);

    // Another mode while the relay is in batch control: relay not used.
    view.shown.ModeList.select(1);
    logic->InterfaceChange(CFrameSender::ModeList);
    EXPECT_EQ(link.sentSettings.Relay.RelayMode, CRelayMode::rmNone);
    EXPECT_EQ(link.sentSettings.Display.LCD.LCDMode, CLCDMode::lcmTotal);

    // A record with batch control and display mode 0 is shown, and kept, as 3.
    SUserConfig s = typicalRecord();
    s.Relay.RelayMode = CRelayMode::rmBatch;
    s.Display.LCD.LCDMode = CLCDMode::lcmRate;
    TMeterLink::userSettings = s;
    logic->UpdateDisplayFromSettings();
    EXPECT_EQ(view.shown.ModeList.itemIndex, 3);
    EXPECT_EQ(TMeterLink::userSettings.Display.LCD.LCDMode, CLCDMode::lcmBatch);
    EXPECT_EQ(view.shown.RelayThresholdLabel.caption, "Total required (US gallon):");
    EXPECT_EQ(view.shown.RelayRateFlowBatchTotalEdit.text, "3.500");
}

TEST_F(SettingsFrameLogic, DisplayOnlyChangesAreNotSentWhenTheMeterKnowsSIUnitsOnly)
{
    link.hw.Include(HardwareFeatures::hasSIUnitsOnly);
    connect();
    view.shown.RateDPList.select(3);
    logic->InterfaceChange(CFrameSender::RateDPList);
    view.shown.ViewingFilterList.select(5);
    logic->InterfaceChange(CFrameSender::ViewingFilterList);
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);
    EXPECT_EQ(TMeterLink::userSettings.Display.LCD.byRateDPPos, 3);

    view.shown.SetFactorEdit.text = "1.5";
    logic->InterfaceChange();
    EXPECT_EQ(link.count("SetUserConfiguration"), 1);
    EXPECT_EQ(link.sentSettings.Display.LCD.byRateDPPos, 3);
    EXPECT_EQ(link.sentSettings.Display.LCD.Filter, CViewingFilter::vfF5);
}

TEST_F(SettingsFrameLogic, RelayHysteresisButtonsStepAndCommit)
{
    meterHolds(typicalRecord());
    connect();
    struct TStep {
        int from;
        bool up;
        int to;
    };
    for (const TStep& step : {TStep{-10, true, -9}, TStep{30, false, 25}, TStep{85, true, 90}, TStep{-88, false, -90}}) {
        view.shown.RelayHysteresisEdit.text = std::to_string(step.from);
        step.up ? logic->RelayHysteresisUpBtnClick() : logic->RelayHysteresisDownBtnClick();
        EXPECT_EQ(link.sentSettings.Relay.sbHysteresis, step.to) << step.from;
    }
}

TEST_F(SettingsFrameLogic, LayoutFollowsTheLink)
{
    link.pins = 5;
    connect();
    EXPECT_EQ(view.shown.PinAssignmentGroup.height, 3 * 35 + 10);
    EXPECT_TRUE(view.shown.PinGroups[2].visible);
    EXPECT_EQ(view.shown.PinGroups[1].caption, " Pin 2 ");
    EXPECT_TRUE(view.shown.lumetto.visible);

    link.pins = 2;
    link.hw.Exclude(HardwareFeatures::hasInputPins);
    logic->UpdateForProjectChange();
    EXPECT_EQ(view.shown.PinAssignmentGroup.height, 80);
    EXPECT_FALSE(view.shown.PinGroups[2].visible);
    EXPECT_FALSE(view.shown.PinSelectionFrames[2].visible);
    EXPECT_FALSE(view.shown.PinSelectionFrames[0].PinInputRB.visible);
    // An enabling of the whole group leaves the input choice off.
    EXPECT_EQ(view.shown.PinSelectionFrames[0].PinInputRB.tag, 1);
}

TEST_F(SettingsFrameLogic, EditingStopsDataLogging)
{
    connect();
    DataLoggingActive = true;
    view.shown.SetFactorEdit.text = "3";
    logic->InterfaceChange();
    EXPECT_FALSE(DataLoggingActive);
    EXPECT_EQ(prompt().count("Logging has been stopped due to change of settings"), 1);
}

// --- The store / undo / cancel question ---------------------------------------

struct TVolatileCase {
    std::uint8_t state;
    cVolatileAction answer;
    bool linkFails;
    bool forExit;
    bool result;
    int asked, stores, retrieves;
    const char* message;  // a prompt, or null for none
};

TEST_F(SettingsFrameLogic, StoreUndoCancelOverTheSettingsStates)
{
    using enum cVolatileAction;
    const TVolatileCase cases[] = {
        // No question when not connected, after a failed read, or stored.
        {ssNotConnected, vaStore, false, false, true, 0, 0, 0, nullptr},
        {ssReadFailed, vaStore, false, true, true, 0, 0, 0, nullptr},
        {ssMatchesStored, vaStore, false, false, true, 0, 0, 0, nullptr},
        // Unstored RAM and a differing record ask.
        {ssMatchesRAM, vaStore, false, false, true, 1, 1, 0, nullptr},
        {ssDiffers, vaStore, false, true, true, 1, 1, 0, nullptr},
        {ssDiffers, vaStore, true, false, false, 1, 4, 0,
         "Unable to store settings\nFailed to store user settings [Timeout]"},
        {ssMatchesRAM, vaStore, true, true, true, 1, 4, 0, "Unable to store settings, exiting anyway"},
        // The edit was sent: RAM holds it, so undo sends back the copy of
        // the non-volatile settings read at connection instead of reading
        // RAM again.
        {ssDiffers, vaRevert, false, false, true, 1, 0, 0, nullptr},
        {ssMatchesRAM, vaRevert, false, true, true, 1, 0, 0, nullptr},
        {ssDiffers, vaRevert, true, false, false, 1, 0, 0,
         "Unable to undo changes\nFailed to send user settings [Timeout]"},
        {ssDiffers, vaRevert, true, true, true, 1, 0, 0, nullptr},
        {ssMatchesRAM, vaCancel, false, false, false, 1, 0, 0, nullptr},
        {ssDiffers, vaCancel, false, true, false, 1, 0, 0, nullptr},
    };
    for (const TVolatileCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(k.state) << " answer " << int(k.answer)
                                        << (k.linkFails ? " failing" : "") << (k.forExit ? " exit" : ""));
        connect();
        view.shown.SetFactorEdit.text = "1.75";  // an edit: something to lose
        logic->InterfaceChange();
        TMeterLink::userSettingsState = k.state;
        link.clearCalls();
        prompt().clear();
        view.asked.clear();
        view.answers = {k.answer};
        link.storeResult = link.retrieveResult = link.setResult = k.linkFails ? CResponse::rsTimeOut : CResponse::rsOK;

        EXPECT_EQ(logic->CheckVolatile("Disconnect from meter", k.forExit), k.result);
        EXPECT_EQ(static_cast<int>(view.asked.size()), k.asked);
        if (k.asked) {
            EXPECT_EQ(view.asked[0], "Disconnect from meter");
        }
        EXPECT_EQ(link.count("StoreUserConfiguration"), k.stores);
        // Besides the reads counted, each send or store reads the meter's
        // record first, for the PIN word it holds.
        const int sends = link.count("StoreUserConfiguration") + link.count("SetUserConfiguration");
        EXPECT_EQ(link.count("RetrieveUserConfiguration"), k.retrieves + sends);
        if (k.message) {
            EXPECT_EQ(prompt().firstText(), k.message);
        } else {
            EXPECT_TRUE(prompt().empty()) << prompt().firstText();
        }
        link.storeResult = link.retrieveResult = link.setResult = CResponse::rsOK;
    }
}

// A meter answers reads with its RAM. The frame must not claim the
// non-volatile copy for what was only sent, and undo must give back what
// is stored, not read the unstored values again.
TEST_F(SettingsFrameLogic, SentButNotStoredIsNeverShownAsStored)
{
    SUserConfig stored = typicalRecord();
    meterHolds(stored);
    connect();
    link.clearCalls();
    view.shown.SetFactorEdit.text = "2.5";
    logic->InterfaceChange();
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);
    EXPECT_TRUE(TMeterLink::ramHoldsUnstoredSettings());

    // A read (the read button, a reconnection) gives RAM: state 2.
    link.meterSettings = link.sentSettings;
    logic->RetrieveSettingsBtnClick();
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);
    EXPECT_EQ(view.shown.statusPanels[1], "Settings match meter RAM");

    // Undo sends the stored copy back to RAM; then the meter matches it.
    view.answers = {cVolatileAction::vaRevert};
    link.clearCalls();
    EXPECT_TRUE(logic->CheckVolatile("Confirm save changes", false));
    EXPECT_EQ(link.count("SetUserConfiguration"), 1);
    EXPECT_EQ(link.sentSettings.Cal.fScale, stored.Cal.fScale);
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, stored.Cal.fScale);
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    EXPECT_FALSE(TMeterLink::ramHoldsUnstoredSettings());
    EXPECT_EQ(view.shown.SetFactorEdit.text, "1.25");

    // A store ends it as well; a failed store leaves RAM in doubt.
    view.shown.SetFactorEdit.text = "3";
    logic->InterfaceChange();
    EXPECT_TRUE(TMeterLink::ramHoldsUnstoredSettings());
    logic->SendSettingsBtnClick(true);
    EXPECT_FALSE(TMeterLink::ramHoldsUnstoredSettings());
    link.storeResult = CResponse::rsTimeOut;
    logic->SendSettingsBtnClick(true);
    EXPECT_TRUE(TMeterLink::ramHoldsUnstoredSettings());
    link.meterSettings = link.sentSettings;
    logic->RetrieveSettingsBtnClick();
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);

    // A meter restart reloads RAM from the stored copy.
    TMeterLink::meterRestarted();
    logic->RetrieveSettingsBtnClick();
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
}

// Without a copy of what the meter stores (RAM already held unstored
// settings when this program first read it), undo says so and changes
// nothing.
TEST_F(SettingsFrameLogic, UndoWithoutAStoredCopySaysSo)
{
    connect();
    link.storeResult = CResponse::rsTimeOut;
    view.shown.SetFactorEdit.text = "2";
    logic->InterfaceChange();
    TMeterLink::initialise();  // as at program start: nothing known
    TMeterLink::link = &link;
    TMeterLink::connected = true;
    link.setResult = CResponse::rsTimeOut;
    logic->InterfaceChange();  // fails: RAM in doubt, nothing stored known
    link.setResult = CResponse::rsOK;
    ASSERT_TRUE(TMeterLink::ramHoldsUnstoredSettings());
    ASSERT_FALSE(TMeterLink::storedSettingsKnown());
    view.answers = {cVolatileAction::vaRevert};
    link.clearCalls();
    EXPECT_FALSE(logic->CheckVolatile("Disconnect from meter", false));
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);
    EXPECT_NE(prompt().firstText().find("cannot be read back"), std::string::npos) << prompt().firstText();
}

// The store's message names the reason of the first failure, not that of
// a retry that found the link gone ("Unknown").
TEST_F(SettingsFrameLogic, AFailedStoreNamesTheFirstReason)
{
    class TLostOnStore : public TMeterLinkDouble {
    public:
        CResponse StoreUserConfiguration(const SUserConfig& s) override
        {
            TMeterLinkDouble::StoreUserConfiguration(s);
            TMeterLink::connected = false;  // the meter went during the store
            return CResponse::rsTimeOut;
        }
    } lost;
    lost.meterSettings = link.meterSettings;
    TMeterLink::link = &lost;
    TMeterLink::connected = true;
    makeFrame();
    std::string error;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error));
    view.shown.SetFactorEdit.text = "2";
    logic->InterfaceChange();
    ASSERT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);
    view.answers = {cVolatileAction::vaStore};
    EXPECT_FALSE(logic->CheckVolatile("Confirm save changes", false));
    EXPECT_EQ(prompt().firstText(), "Unable to store settings\nFailed to store user settings [Timeout]");
    EXPECT_EQ(view.shown.statusPanels[2], "Failed to store user settings [Timeout]");
    TMeterLink::link = nullptr;
}

// A typing pause that ends after its meter went (and another connection
// began) commits nothing; a commit ends the pause; the state of no
// connection stops it.
// Until the connection has tried to read the meter's settings, the record
// holds defaults: no send of any kind reaches the meter. A read that failed
// still lets the operator give a meter with damaged settings new ones.
TEST_F(SettingsFrameLogic, NoSendBeforeTheConnectionTriedToReadTheSettings)
{
    TMeterLink::link = &link;
    link.CommsConnect(nullptr, "FT-NEW");
    makeFrame();
    link.clearCalls();
    for (bool store : {false, true}) {
        EXPECT_FALSE(logic->OkSendSettings(store));
        EXPECT_EQ(view.shown.statusPanels[2], TInterfaceFrameLogic::NotReadYetText);
    }
    view.shown.SetFactorEdit.text = "2";
    logic->InterfaceChange();
    EXPECT_EQ(link.count("SetUserConfiguration") + link.count("StoreUserConfiguration"), 0);

    link.retrieveResult = CResponse::rsTimeOut;
    std::string error;
    EXPECT_FALSE(TMeterLink::okRetrieveUserSettings(error));
    EXPECT_TRUE(logic->OkSendSettings(true));
    EXPECT_EQ(link.count("StoreUserConfiguration"), 1);

    // The next connection starts unread again.
    link.CommsDisconnect(nullptr);
    TMeterLink::link = &link;
    link.CommsConnect(nullptr, "FT-NEW");
    link.clearCalls();
    EXPECT_FALSE(logic->OkSendSettings(false));
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);
}

TEST_F(SettingsFrameLogic, TypingMeantForAnEarlierConnectionIsDropped)
{
    connect();
    view.shown.SetFactorEdit.text = "7";
    logic->updateLater();
    EXPECT_TRUE(view.timerRunning);
    logic->InterfaceChange();
    EXPECT_FALSE(view.timerRunning) << "a commit leaves no pause running";

    view.shown.SetFactorEdit.text = "8";
    logic->updateLater();
    link.CommsDisconnect(nullptr);
    TMeterLink::link = &link;
    link.CommsConnect(nullptr, "another");
    TMeterLink::clearUserSettings();
    link.clearCalls();
    logic->typingPauseEnded();
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);
    logic->commitPendingEdits();
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);

    // Typed for this meter, once its settings were read, and not
    // committed: committed before the action.
    std::string error;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
    link.clearCalls();
    view.shown.SetFactorEdit.text = "9";
    logic->updateLater();
    logic->commitPendingEdits();
    EXPECT_EQ(link.count("SetUserConfiguration"), 1);
    EXPECT_EQ(link.sentSettings.Cal.fScale, 9.0f);
    logic->commitPendingEdits();
    EXPECT_EQ(link.count("SetUserConfiguration"), 1) << "nothing left to commit";
}

TEST_F(SettingsFrameLogic, NothingReadLoadedOrEditedAsksNothing)
{
    TMeterLink::link = &link;
    TMeterLink::connected = false;
    makeFrame();
    logic->showUserSettingsState();  // state 0 before a connection
    // The meter connects: state 4 before anything was read.
    TMeterLink::connected = true;
    TMeterLink::userSettingsState = ssDiffers;
    view.answers = {cVolatileAction::vaStore};
    EXPECT_TRUE(logic->CheckVolatile("Changes not yet saved", true));
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(link.count("StoreUserConfiguration"), 0);
}

// --- Settings files -----------------------------------------------------------

TEST_F(SettingsFrameLogic, SavingStoresInTheMeterBeforeWritingTheFile)
{
    meterHolds(typicalRecord());
    connect(ssMatchesStored);
    testsupport::TempFolder folder;
    TScriptedFiles files;
    files.answers = {folder.file("meter.FSF")};
    logic->SaveSettingsBtnClick();
    // State 3: no question, yet the settings are stored first.
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(link.count("StoreUserConfiguration"), 1);
    ASSERT_TRUE(folder.exists("meter.FSF"));
    TMemIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(folder.file("meter.FSF")));
    EXPECT_EQ(ini.ReadFloat("CALIBRATION", "Scale", 0), 1.25);
    EXPECT_EQ(files.requests.at(0).title, "Save Settings File");
    EXPECT_EQ(files.requests.at(0).filter, "Settings File|*.FSF|All Files|*.*");
    EXPECT_EQ(view.shown.statusPanels[0], "meter");
    EXPECT_EQ(logic->sCurrentSaveSettingsDir, folder.path());

    // Undo refused by the meter: nothing stored, no file written.
    TMeterLink::userSettingsState = ssDiffers;
    link.clearCalls();
    link.retrieveResult = CResponse::rsTimeOut;
    view.answers = {cVolatileAction::vaRevert};
    files.answers = {folder.file("other.FSF")};
    logic->SaveSettingsBtnClick();
    EXPECT_EQ(link.count("StoreUserConfiguration"), 0);
    EXPECT_FALSE(folder.exists("other.FSF"));
    EXPECT_TRUE(files.requests.size() == 1);
}

TEST_F(SettingsFrameLogic, LoadingKeepsTheMetersPinAndIsRefusedWhileLocked)
{
    SUserConfig s = typicalRecord();
    s.Advanced.wPassword = MeterPinLocksAll | 1234;
    meterHolds(s);
    connect(ssMatchesStored);
    testsupport::TempFolder folder;
    const std::string file = folder.write("in.FSF", "[CALIBRATION]\r\nScale=4\r\n");
    TScriptedFiles files;
    // The file holds one key: the others would take their defaults; yes.
    prompt().defaultAnswer = platform::PromptAnswer::Yes;

    files.answers = {file};
    logic->LoadSettingsBtnClick();
    EXPECT_EQ(prompt().count("Must be logged on the meter to load settings"), 1);
    EXPECT_TRUE(files.requests.empty());
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 1.25f);

    LoggedOnPIN = 1234;
    logic->LoadSettingsBtnClick();
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 4.0f);
    EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, MeterPinLocksAll | 1234);
    EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
    EXPECT_EQ(view.shown.SetFactorEdit.text, "4");
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);  // nothing sent

    // A file that cannot be read changes nothing.
    files.answers = {folder.file("missing.FSF")};
    logic->LoadSettingsBtnClick();
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 4.0f);
    EXPECT_EQ(prompt().count("Unable to read settings file"), 1);

    // Without a meter a file can always be loaded.
    TMeterLink::connected = false;
    LoggedOnPIN = 0;
    files.answers = {file};
    logic->LoadSettingsBtnClick();
    EXPECT_EQ(prompt().count("Must be logged on"), 1);
}

// A file loaded while a connection is under way but has not read the
// meter yet would be replaced by that read: refused with the reason, and
// nothing changes. Without a link (no meter at all), or once read, it loads.
TEST_F(SettingsFrameLogic, ALoadBeforeTheConnectionsReadIsRefused)
{
    testsupport::TempFolder folder;
    const std::string file = folder.write("in.FSF", "[CALIBRATION]\r\nScale=4\r\n");
    prompt().defaultAnswer = platform::PromptAnswer::Yes;  // load though keys are missing
    struct TCase {
        const char* name;
        bool link;
        bool connected;
        bool read;
        bool loads;
    };
    const TCase cases[] = {
        {"no link", false, false, false, true},
        {"link made, meter not connected yet", true, false, false, false},
        {"connected, waiting for the meter to start", true, true, false, false},
        {"connected and read", true, true, true, true},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.name);
        meterHolds(typicalRecord());
        connect();
        TMeterLink::link = k.link ? &link : nullptr;
        TMeterLink::connected = k.connected;
        TMeterLink::core().settingsReadTried = k.read;
        TMeterLink::userSettingsState = k.connected ? ssDiffers : ssNotConnected;
        prompt().clear();
        TScriptedFiles files;
        files.answers = {file};
        logic->LoadSettingsBtnClick();
        if (k.loads) {
            EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 4.0f);
            EXPECT_EQ(prompt().count(TInterfaceFrameLogic::LoadBeforeReadText), 0);
        } else {
            EXPECT_EQ(prompt().texts(), std::vector<std::string>{TInterfaceFrameLogic::LoadBeforeReadText});
            EXPECT_TRUE(files.requests.empty()) << "the file dialog was shown";
            EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 1.25f);
            EXPECT_EQ(view.shown.statusPanels[2], TInterfaceFrameLogic::LoadBeforeReadText);
        }
    }
}

// Each key of a loaded file is held to its row's range: a value at either
// end loads into its field, one just outside is refused with the key and
// the range named, and nothing changes.
TEST_F(SettingsFrameLogic, AKeysRangeIsEnforcedOnLoad)
{
    meterHolds(typicalRecord());
    connect(ssMatchesStored);
    testsupport::TempFolder folder;
    const std::string good = folder.file("good.FSF");
    TMeterLink::SaveUserSettings(good);
    TScriptedFiles files;
    auto& s = TMeterLink::userSettings;
    struct TCase {
        const char* section;
        const char* key;
        std::vector<const char*> ends;     // each loads
        std::vector<const char*> outside;  // each is refused
        const char* hint;
        std::function<double()> field;  // none: the value is coded on the way in
    };
    const TCase cases[] = {
        {"SYSTEM", "Option", {"0", "65535"}, {"-1", "65536"}, "Enter a whole number from 0 to 65535",
         [&] { return s.wOption; }},
        {"DISPLAY", "Units", {"0", "6"}, {"-1", "7"}, "Enter a whole number from 0 to 6",
         [&] { return static_cast<double>(s.Display.Units); }},
        {"DISPLAY", "Rate", {"0", "2"}, {"-1", "3"}, "Enter a whole number from 0 to 2",
         [&] { return static_cast<double>(s.Display.Rate); }},
        {"LCD", "ViewingFilter", {"0", "5"}, {"-1", "6"}, "Enter a whole number from 0 to 5",
         [&] { return static_cast<double>(s.Display.LCD.Filter); }},
        // The alarm's hysteresis is what its buttons step within, 0..90;
        // the width is the field's tenths of 0.1..25 ms, or 0 for none set.
        {"PIN3", "FixedWidth", {"0", "1", "250"}, {"-1", "251", "255"}, "Enter a whole number from 1 to 250",
         [&] { return s.Pins[2].byFixedWidth; }},
        {"PIN2", "Hysteresis", {"0", "90"}, {"-1", "91", "200", "255"}, "Enter a whole number from 0 to 90",
         [&] { return s.Pins[1].byHysteresis; }},
        // The output's error state is a state a meter reports.
        {"PIN1", "OutputMode", {"0", "6"}, {"-1", "7"}, "Enter a whole number from 0 to 6",
         [&] { return static_cast<double>(s.Pins[0].OutputMode); }},
        {"RELAY", "Hysteresis", {"-90", "90"}, {"-91", "91"}, "Enter a whole number from -90 to 90",
         [&] { return s.Relay.sbHysteresis; }},
        {"ADVANCED", "SignalPositionOffset", {"-128", "127"}, {"-129", "128"}, "Enter a whole number from -128 to 127",
         [&] { return s.Cal.sbOffset; }},
        // (Its ends within the byte are the filter list's, which a meter
        // with the filter would show.)
        {"ADVANCED", "MedianFilterSize", {"1", "21"}, {"-1", "256"}, "Enter a whole number from 0 to 255",
         [&] { return s.Advanced.byMedianFilterSize; }},
        // A real the operator types holds what its field takes, checked as
        // the real it loads as: a number that rounds to 0 is 0, and 1e9 is
        // past what a page shows ("Ovf"). A subnormal, and -0, are the +0
        // the check took them as.
        {"CALIBRATION", "Scale", {"1e-6", "999999936"}, {"0", "1e9", "5e9", "1e-46", "1e-40"},
         "Enter a number above 0 and up to 999999936", [&] { return s.Cal.fScale; }},
        // Density 0 is a volume meter's.
        {"CALIBRATION", "Density", {"0", "1e-46", "1e-42", "-0", "999999936"}, {"-1e-6", "1e9", "1e30"},
         "Enter a number above 0 and up to 999999936", [&] { return s.Cal.fDensity; }},
        {"CALIBRATION", "CutOff", {"0", "999999936"}, {"-5", "1e9"}, "Enter a number from 0 to 999999936",
         [&] { return s.Cal.fCutOff; }},
        {"ANALOG", "LowEndpoint", {"-999999936", "999999936", "1e-40", "-1e-40", "-0"},
         {"-1e9", "1e39", "NAN", "INF"},
         "Enter a number from -999999936 to 999999936", [&] { return s.Analog.fLowEndpointRate; }},
        {"PULSEINPUT", "KFactor_19", {"-3.4028235e38", "1.4e-45"}, {"-3.41e38", "3.41e38"},
         "Enter a number from -3.40282e38 to 3.40282e38",
         [&] { return TMeterLink::pulseInputLinearisation.Points[19].fYValue; }},
        {"ADVANCED", "Param5_Y", {"-1e9", "1e9"}, {"-1000000001", "1000000001"},
         "Enter a number from -1e9 to 1e9", nullptr},
    };
    for (const TCase& k : cases) {
        for (int outside = 0; outside < 2; ++outside)
            for (const char* value : outside ? k.outside : k.ends) {
                SCOPED_TRACE(std::string("[") + k.section + "] " + k.key + " = " + value);
                TMemIniFile ini;
                ASSERT_TRUE(ini.LoadFromFile(good));
                ini.WriteString(k.section, k.key, value);
                const std::string file = folder.file("one.FSF");
                ASSERT_TRUE(ini.SaveToFile(file));
                const SUserConfig before = TMeterLink::userSettings;
                const SAdjustment table = TMeterLink::pulseInputLinearisation;
                TMeterLink::userSettingsState = ssMatchesStored;
                prompt().clear();
                files.answers = {file};
                logic->LoadSettingsBtnClick();
                if (outside) {
                    EXPECT_EQ(prompt().texts(), std::vector<std::string>{"Not loaded: " + file + "\n[" + k.section +
                                                                          "] " + k.key + " = " + value + ": " + k.hint});
                    EXPECT_TRUE(sameRecord(TMeterLink::userSettings, before));
                    EXPECT_EQ(std::memcmp(&TMeterLink::pulseInputLinearisation, &table, sizeof table), 0);
                    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
                } else {
                    EXPECT_TRUE(prompt().empty()) << prompt().firstText();
                    EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
                    if (k.field) {
                        // As its field holds it: a subnormal is 0, and 0 is +0.
                        float held = static_cast<float>(std::stod(value));
                        if (std::fpclassify(held) == FP_SUBNORMAL || held == 0)
                            held = 0;
                        EXPECT_EQ(static_cast<float>(k.field()), held);
                        EXPECT_FALSE(k.field() == 0 && std::signbit(k.field()));
                    }
                }
            }
    }
}

// A relay in batch control puts the display in batch mode on every meter,
// one whose Mode list lacks "Batch" too (no batch mode, or the pulse-input
// display's list): the file saved from that record loads again as it is.
// A batch display mode without the relay's batch control is still one the
// list cannot show.
TEST_F(SettingsFrameLogic, AFileSavedWithABatchRelayLoadsOnEveryMeter)
{
    testsupport::TempFolder folder;
    prompt().defaultAnswer = platform::PromptAnswer::Yes;
    struct TCase {
        const char* name;
        bool batchMode;
        CBoardType board;
    };
    const TCase meters[] = {{"with batch mode", true, CBoardType::bd836_001},
                            {"without batch mode", false, CBoardType::bd836_001},
                            {"pulse-input display", false, CBoardType::bd836_910}};
    for (const TCase& k : meters) {
        SCOPED_TRACE(k.name);
        link.sw = k.batchMode ? TSoftwareFeatures{SoftwareFeatures::hasBatchMode} : TSoftwareFeatures{};
        link.board = k.board;
        SUserConfig meter = typicalRecord();
        meter.Relay.RelayMode = CRelayMode::rmBatch;
        meter.Display.LCD.LCDMode = CLCDMode::lcmBatch;
        meterHolds(meter);
        connect(ssMatchesStored);
        logic->UpdateForProjectChange();
        const std::string saved = folder.file("batch.FSF");
        std::remove(saved.c_str());
        TMeterLink::SaveUserSettings(saved);
        TScriptedFiles files;

        // The record changed on the way (the operator chose another mode
        // on the meter), then the saved file.
        TMeterLink::userSettings.Relay.RelayMode = CRelayMode::rmRate;
        TMeterLink::userSettings.Display.LCD.LCDMode = CLCDMode::lcmBoth;
        prompt().clear();
        files.answers = {saved};
        logic->LoadSettingsBtnClick();
        EXPECT_TRUE(prompt().empty()) << prompt().firstText();
        EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
        EXPECT_EQ(TMeterLink::userSettings.Relay.RelayMode, CRelayMode::rmBatch);
        EXPECT_EQ(TMeterLink::userSettings.Display.LCD.LCDMode, CLCDMode::lcmBatch);

        if (k.batchMode)
            continue;
        TMemIniFile ini;
        ASSERT_TRUE(ini.LoadFromFile(saved));
        ini.WriteString("RELAY", "RelayMode", "1");
        const std::string rate = folder.file("rate.FSF");
        ASSERT_TRUE(ini.SaveToFile(rate));
        prompt().clear();
        files.answers = {rate};
        logic->LoadSettingsBtnClick();
        EXPECT_EQ(prompt().count("[LCD] LCDMode = 3: this meter's Mode list has no such mode"), 1)
            << prompt().firstText();
    }
}

TEST_F(SettingsFrameLogic, DefaultsAndFolders)
{
    connect();
    LoggedOnPIN = 55;
    TMeterLink::userSettings.Cal.fCutOff = 0.25f;
    TMeterLink::userSettings.wOption = 3;
    logic->ClearSettings();
    const SUserConfig& s = TMeterLink::userSettings;
    EXPECT_EQ(LoggedOnPIN, 0);
    EXPECT_EQ(s.Cal.fCutOff, 0.25f);  // kept
    EXPECT_EQ(s.wOption, 3);          // kept
    EXPECT_EQ(s.Pins[2].OutputMode, COutputType::otPulse);
    EXPECT_EQ(s.Pins[2].byHysteresis, 3);
    EXPECT_EQ(s.Pins[2].fFlowThresholdHigh, 0.7f);
    EXPECT_EQ(s.Relay.sbHysteresis, 10);
    EXPECT_EQ(s.Analog.fHighEndpointRate, 1.0f);
    EXPECT_EQ(s.Advanced.wPassword, 0);

    // No registry values: both folders empty; saved values come back.
    logic->LoadRegistrySettings();
    EXPECT_EQ(logic->sCurrentLoadSettingsDir, "");
    EXPECT_EQ(logic->sCurrentSaveSettingsDir, "");
    logic->sCurrentLoadSettingsDir = "/data/in";
    logic->sCurrentSaveSettingsDir = "/data/out";
    logic->SaveRegistrySettings();
    TInterfaceFrameLogic other(view);
    other.LoadRegistrySettings();
    EXPECT_EQ(other.sCurrentLoadSettingsDir, "/data/in");
    EXPECT_EQ(other.sCurrentSaveSettingsDir, "/data/out");
}

TEST_F(SettingsFrameLogic, AFailedSendIsShownAndNotReplacedBySuccessTexts)
{
    connect();
    link.setResult = CResponse::rsTimeOut;
    view.shown.SetFactorEdit.text = "2";
    logic->InterfaceChange();
    EXPECT_EQ(link.count("SetUserConfiguration"), 2);  // tried twice
    EXPECT_EQ(view.shown.statusPanels[2], "Failed to send user settings [Timeout]");
    EXPECT_EQ(view.shown.statusColour, clErrorColour);
    logic->ShowCurrentStatus("Retrieved settings from board");
    EXPECT_EQ(view.shown.statusPanels[2], "Failed to send user settings [Timeout]");

    link.setResult = CResponse::rsOK;
    logic->RetrieveSettingsBtnClick();
    EXPECT_EQ(view.shown.statusPanels[2], "Retrieved settings from board");
    EXPECT_EQ(view.shown.statusColour, clWindowText);
}

TEST_F(SettingsFrameLogic, LockedSettingsDisableTheGroups)
{
    connectLockedMeter();
    LoggedOnPIN = 1234;
    logic->SetEnableControls();
    EXPECT_TRUE(view.groupsEnabled);
}

// The walk follows every status report: it must be skipped while nothing it
// depends on moves, and must still run on each change that re-enables or
// greys, and after controls are rendered anew (a render resets each
// control's own enabled flag).
TEST_F(SettingsFrameLogic, EnableWalkRunsOnlyWhenItsInputsChange)
{
    connectLockedMeter();
    int walks = view.enableWalks;
    for (int i = 0; i < 5; ++i)
        logic->SetEnableControls();
    EXPECT_EQ(view.enableWalks, walks) << "walked again with nothing changed";

    LoggedOnPIN = 1234;  // log on: the groups come back
    logic->SetEnableControls();
    EXPECT_TRUE(view.groupsEnabled);
    EXPECT_EQ(view.enableWalks, walks + 1);

    LoggedOnPIN = 0;  // log off: greyed again
    logic->SetEnableControls();
    EXPECT_FALSE(view.groupsEnabled);
    EXPECT_EQ(view.enableWalks, walks + 2);

    walks = view.enableWalks;
    logic->UpdateDisplayFromSettings();  // renders, then walks itself
    EXPECT_FALSE(view.groupsEnabled);
    EXPECT_GT(view.enableWalks, walks);
    walks = view.enableWalks;
    logic->SetEnableControls();
    EXPECT_EQ(view.enableWalks, walks);

    view.groupsEnabled = true;  // a render behind the walk's back...
    logic->UpdateForProjectChange();
    EXPECT_FALSE(view.groupsEnabled) << "...is greyed again by the walk after it";
}

// What the frame places in the main window for its meter, through the
// program it is part of: each page's tab by the meter's features, and the
// diagnostics button by one rule in the display pass and the lock pass
// (shown for a meter's link without the pulse input, hidden otherwise, also
// with no meter at all).
TEST_F(SettingsFrameLogic, TheTabsAndTheDiagnosticsButtonFollowTheMetersFeatures)
{
    using TPages = std::vector<std::pair<TMeterPage, bool>>;
    struct TCase {
        bool link;
        THardwareFeatures hw;
        TSoftwareFeatures sw;
        bool diagnostics;
        // The layout's last pass: advanced, data logging, pulse input.
        TPages pages;
    };
    const TCase cases[] = {
        {false, {}, {}, false, {}},
        {true, THardwareFeatures{HardwareFeatures::hasLCD}, {}, true,
         {{TMeterPage::Advanced, false}, {TMeterPage::DataLog, true}, {TMeterPage::PulseInput, false}}},
        {true, THardwareFeatures{HardwareFeatures::hasLCD}, TSoftwareFeatures{SoftwareFeatures::hasMedian}, true,
         {{TMeterPage::Advanced, true}, {TMeterPage::DataLog, true}, {TMeterPage::PulseInput, false}}},
        {true, THardwareFeatures{HardwareFeatures::hasPulseInput},
         TSoftwareFeatures{SoftwareFeatures::hasLoggingDisabled, SoftwareFeatures::hasAccTotal}, false,
         {{TMeterPage::Advanced, true}, {TMeterPage::DataLog, false}, {TMeterPage::PulseInput, true}}},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.link << k.diagnostics << k.pages.size());
        link.hw = k.hw;
        link.sw = k.sw;
        TMeterLink::link = k.link ? &link : nullptr;
        TMeterLink::connected = k.link;
        testsupport::FakeWindowHost program;
        logic = std::make_unique<TInterfaceFrameLogic>(view);
        logic->joinProgram(&program);
        logic->Initialise();
        logic->UpdateDisplayFromSettings();
        logic->SetEnableControls();
        ASSERT_FALSE(program.diagnosticsCommand.empty());
        for (bool v : program.diagnosticsCommand)
            EXPECT_EQ(v, k.diagnostics);
        ASSERT_GE(program.pages.size(), k.pages.size());
        EXPECT_EQ(TPages(program.pages.end() - k.pages.size(), program.pages.end()), k.pages);
        logic->joinProgram(nullptr);
    }
}

// The pulse-input page follows the frame's PIN lock; About and Test reach
// the program's about box and output test, the test with the analogue mode
// item of the meter's mode.
TEST_F(SettingsFrameLogic, ThePagesLockAboutAndTestGoThroughTheProgram)
{
    testsupport::FakeWindowHost program;
    connectLockedMeter();
    logic->joinProgram(&program);
    logic->SetEnableControls();
    EXPECT_EQ(program.recordPagesEnabled, std::vector<bool>{false});
    LoggedOnPIN = 1234;
    logic->SetEnableControls();
    EXPECT_EQ(program.recordPagesEnabled, (std::vector<bool>{false, true}));
    LoggedOnPIN = 0;

    logic->AboutBtnClick();
    EXPECT_EQ(program.aboutBoxes, 1);

    SUserConfig s = typicalRecord();
    s.Analog.Mode = CAnalogMode::an0_5V;
    meterHolds(s);
    connect();
    logic->joinProgram(&program);
    logic->TestModeBtnClick();
    EXPECT_EQ(program.outputTests, std::vector<int>{1});
    logic->joinProgram(nullptr);
}

// The four operations offered for the program's own use.
TEST_F(SettingsFrameLogic, TheOperationsNoWindowCallsWorkWhole)
{
    SUserConfig meter = typicalRecord();
    meter.Cal.sbOffset = 30;
    meter.Advanced.wPassword = 1234;
    meterHolds(meter);
    connect();
    testsupport::TempFolder folder;

    // The record into a file, and back from it.
    const std::string file = folder.file("current.FSF");
    EXPECT_TRUE(logic->SaveCurrentSettings(file));
    EXPECT_EQ(view.shown.statusPanels[0], "current");
    TMeterLink::userSettings.Cal.fScale = 9.0f;
    logic->sUserSettingsFile = "  ";
    EXPECT_FALSE(logic->okLoadCurrentSettingsFile());
    logic->sUserSettingsFile = folder.file("none.FSF");
    EXPECT_FALSE(logic->okLoadCurrentSettingsFile());
    logic->sUserSettingsFile = file;
    EXPECT_TRUE(logic->okLoadCurrentSettingsFile());
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, meter.Cal.fScale);
    EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, 1234);
    EXPECT_EQ(logic->sCurrentLoadSettingsDir, folder.path());
    EXPECT_EQ(view.shown.statusPanels[2], "Loaded settings from file");
    EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);

    // The meter's settings into the record.
    TMeterLink::userSettings.Cal.fScale = 9.0f;
    EXPECT_TRUE(logic->LoadCurrentSettingsFromBoard());
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, meter.Cal.fScale);
    EXPECT_EQ(view.shown.statusPanels[0], "");
    EXPECT_EQ(view.shown.statusPanels[2], "Loaded settings from board");
    link.retrieveResult = CResponse::rsTimeOut;
    EXPECT_FALSE(logic->LoadCurrentSettingsFromBoard());
    link.retrieveResult = CResponse::rsOK;

    // The offset: cleared, and sent only when asked to and only when set.
    link.clearCalls();
    logic->ClearOffset(false);
    EXPECT_EQ(TMeterLink::userSettings.Cal.sbOffset, 0);
    EXPECT_EQ(link.count("SetUserConfiguration"), 0);
    logic->ClearOffset(true);
    EXPECT_EQ(link.count("SetUserConfiguration"), 0) << "already 0";
    TMeterLink::userSettings.Cal.sbOffset = -20;
    logic->ClearOffset(true);
    EXPECT_EQ(link.count("SetUserConfiguration"), 1);
    EXPECT_EQ(link.sentSettings.Cal.sbOffset, 0);
}

// The two listeners wired as the main window wires them, raised from a
// library's thread.
class ThreadedSettingsFrameLogic : public SettingsFrameLogic {
protected:
    static void raiseFromLibrary(std::initializer_list<CNotification> kinds, int times)
    {
        std::thread library([&] {
            for (int i = 0; i < times; ++i)
                for (CNotification kind : kinds)
                    TMeterLink::notifyListeners(kind);
        });
        library.join();
    }
};

TEST_F(ThreadedSettingsFrameLogic, ListenersDrawTheFrameOnTheMainThreadOncePerKind)
{
    connect(ssMatchesStored);
    const int renders = view.renders, statusRenders = view.statusRenders;
    TMeterLink::userSettingsState = ssMatchesRAM;
    raiseFromLibrary({nUserSettingsChanged, nUserSettingsStateChanged}, 4);
    EXPECT_FALSE(view.offThread()) << "the frame was asked or drawn on the library's thread";
    EXPECT_EQ(view.renders, renders);
    EXPECT_EQ(view.statusRenders, statusRenders);
    platform::processPosted();
    EXPECT_FALSE(view.offThread());
    EXPECT_GT(view.renders, renders);
    EXPECT_LE(view.renders, renders + 1) << "four records, one display";
    EXPECT_GT(view.statusRenders, statusRenders);
    EXPECT_EQ(view.shown.statusPanels[1], "Settings match meter RAM");
}

TEST_F(ThreadedSettingsFrameLogic, WorkForAFrameThatWentNeverRuns)
{
    connect(ssMatchesStored);
    raiseFromLibrary({nUserSettingsChanged, nUserSettingsStateChanged}, 2);
    TMeterLink::removeAllListeners();
    logic.reset();
    const int calls = view.calls.load();
    platform::processPosted();
    EXPECT_EQ(view.calls.load(), calls);
    EXPECT_FALSE(view.offThread());
}

}  // namespace
