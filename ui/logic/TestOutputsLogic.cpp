#include "ui/logic/TestOutputsLogic.h"

#include "core/DqtUtils.h"
#include "platform/Platform.h"

#include <chrono>
#include <exception>
#include <memory>

namespace {

constexpr std::uint32_t kStatusWork = 1;

const TAnalogTestRow kRows[3] = {
    {CAnalogMode::an4_20mA, {"4mA", "12mA", "20mA"}, {4.0f, 12.0f, 20.0f}, "mA"},
    {CAnalogMode::an0_5V, {"0V", "2.5V", "5V"}, {0.0f, 2.5f, 5.0f}, "V"},
    {CAnalogMode::an0_10V, {"0V", "5V", "10V"}, {0.0f, 5.0f, 10.0f}, "V"},
};

std::uint32_t steadyTickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One step of the test's own, made from the dialog's loop, which also
// serves the other windows' timers: it passes the gate the test owns, and
// whatever it calls reaches only the meter the test belongs to (a call that
// would land on another meter is refused beneath it).
class TOwnStep {
public:
    explicit TOwnStep(const TMeterClaim& claim) : meter_(claim)
    {
        if (TMeterLink* link = claim.link())
            pass_ = std::make_unique<TLinkGate::TPass>(link->gate);
    }

private:
    TMeterClaim::TStep meter_;
    std::unique_ptr<TLinkGate::TPass> pass_;
};

void showFailure(const std::exception& e)
{
    platform::ask("", e.what(), platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

}  // namespace

TSysTestDialogLogic::TSysTestDialogLogic(ISysTestView& view)
    : tickCount(steadyTickCount), pumpWait(DelaySeconds), view_(view)
{
}

TSysTestDialogLogic::~TSysTestDialogLogic()
{
    relay_.close();
}

const TAnalogTestRow& TSysTestDialogLogic::analogRow(int item)
{
    return kRows[item >= 0 && item < 3 ? item : 0];
}

int TSysTestDialogLogic::itemForMode(CAnalogMode mode)
{
    switch (mode) {
    case CAnalogMode::anNone:
    case CAnalogMode::an4_20mA: return 0;
    case CAnalogMode::an0_5V: return 1;
    case CAnalogMode::an0_10V: return 2;
    }
    return -1;
}

bool TSysTestDialogLogic::send()
{
    SendDebugText("Sending test outputs message");
    TMeterLink* link = claim_.link();
    if (!link) {
        showAway();
        return false;
    }
    try {
        const TOwnStep own(claim_);
        link->TestOutputs(TestValues);
        return true;
    } catch (const std::exception& e) {
        showFailure(e);
        return false;
    }
}

void TSysTestDialogLogic::TestChange(CTestSender sender)
{
    // Nothing of the request is the other meter's: not even its time
    // restarted.
    if (!TMeterLink::connected || showAway())
        return;
    SendDebugText("SysTestDialog.TestChange");
    if (TestValues.byTime != 0) {
        TestValues.byTime = TestTime;
        testStartTime = tickCount();
        TestValues.byDummy = 0;
    }
    if (sender == CTestSender::AnalogLevel) {
        const float v = view_.analogLevel();
        switch (analogRow(view_.analogModeItem()).mode) {
        case CAnalogMode::an0_5V: TestValues.fAnalogPercent = v * 100.0f / 5.0f; break;
        case CAnalogMode::an0_10V: TestValues.fAnalogPercent = v * 100.0f / 10.0f; break;
        default: TestValues.fAnalogPercent = (v - 4.0f) * 100.0f / 16.0f; break;
        }
    }
    // A refused text holds back only its own pin: that pin keeps the
    // frequency it had, in the error colour.
    for (int i = 0; i < 3; ++i) {
        double hz = 0;
        if (ReadNumberField(view_.frequencyText(i), FrequencyRange, hz)) {
            TestValues.fFreq[i] = static_cast<float>(hz);
            view_.showFrequencyLook(i, "");
        } else {
            view_.showFrequencyLook(i, NumberRangeHint(FrequencyRange));
        }
    }
    send();
}

void TSysTestDialogLogic::startTest()
{
    if (!TMeterLink::connected) {
        view_.closeCancelled();
        return;
    }
    // Refused until the test's own meter is back.
    if (showAway())
        return;
    applyAnalogMode();
    TestValues.byTime = TestTime;
    testSeen_ = false;
    testRan_ = true;
    TestChange(CTestSender::None);
}

void TSysTestDialogLogic::stopTests()
{
    // A test this dialog started is stopped even before the meter's first
    // report of its test mode has arrived.
    // Another meter's test mode is not this test's to stop.
    if (!claim_.here() || (TestValues.byTime == 0 && !TMeterLink::isInTestMode()))
        return;
    TestValues = STestValues {};
    send();
}

void TSysTestDialogLogic::EndTestBtnClick()
{
    if (buttonStarts()) {
        startTest();
        if (pumpWait)
            pumpWait(1.0);
    } else {
        stopTests();
        view_.closeCancelled();
    }
}

std::optional<bool> TSysTestDialogLogic::runOutputTest(int analogModeItem, const TMeterClaim& claim)
{
    claim_ = claim;
    claimGiven_ = true;
    if (analogModeItem >= 0 && analogModeItem < 3)
        view_.selectAnalogModeItem(analogModeItem);
    AnalogTestModeClick();
    setStatus(SelectHintText);
    view_.runModal();
    claimGiven_ = false;
    return changedMeter();
}

void TSysTestDialogLogic::connectionChanged(bool connected)
{
    // The button and the status follow at once, before the meter's first
    // flow record: a dialog left open offers nothing to a meter that is
    // not its own.
    if (connected && shown_ && view_.dialogVisible())
        DisplayStatus();
}

void TSysTestDialogLogic::FormShow()
{
    // Shown on its own, the dialog tests the meter connected now.
    if (!claimGiven_)
        claim_ = TMeterClaim::now();
    TestValues.byTime = 0;
    settingsSent_ = false;
    testSeen_ = false;
    testRan_ = false;
    buttonText_ = StartText;
    view_.setButtonText(buttonText_);
    view_.enableButton(true);
    TMeterLink* link = claim_.link();
    const int pins = link ? link->numberOfPins() : 0;
    for (int i = 0; i < 3; ++i) {
        const bool present = pins > i;
        const std::string caption = link && present ? " " + link->pinName(i) + " " : std::string(" ");
        view_.setPinGroup(i, present, caption, i < 2 || present);
    }
}

void TSysTestDialogLogic::FormHide()
{
    stopTests();
}

void TSysTestDialogLogic::UpdateDisplay()
{
    if (!TMeterLink::connected)
        return;
    const TAnalogTestRow& row = analogRow(view_.analogModeItem());
    if (TestValues.byTime != 0)
        applyAnalogMode();
    view_.setLevelCaptions(row.captions[0], row.captions[1], row.captions[2], row.unit);
    view_.setLevelRange(row.levels[0], row.levels[2]);
    view_.setAnalogLevel(row.levels[0]);
}

void TSysTestDialogLogic::applyAnalogMode()
{
    // The shared record is the meter's behind the link: another meter's
    // is not the test's to change.
    if (claim_.link() == nullptr)
        return;
    const CAnalogMode mode = analogRow(view_.analogModeItem()).mode;
    if (TMeterLink::userSettings.Analog.Mode == mode)
        return;
    TMeterLink::userSettings.Analog.Mode = mode;
    settingsSent_ = true;
    const TOwnStep own(claim_);
    // To the meter's RAM through the settings frame.
    if (ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr)
        frame->sendSettings(false, nullptr);
}

void TSysTestDialogLogic::levelButton(int which)
{
    const TAnalogTestRow& row = analogRow(view_.analogModeItem());
    TestValues.fAnalogPercent = static_cast<float>(which * 50);
    // An unchanged level fires no change of its own.
    if (view_.analogLevel() == row.levels[which])
        TestChange(CTestSender::AnalogLevel);
    else
        view_.setAnalogLevel(row.levels[which]);
}

void TSysTestDialogLogic::updateTimeRemaining()
{
    if (!shown_)
        return;
    relay_.latest(kStatusWork, [this] {
        if (view_.dialogVisible())
            DisplayStatus();
    });
}

int TSysTestDialogLogic::secondsLeft(std::uint8_t count, std::uint32_t secondsSinceStart)
{
    const long since = static_cast<long>(secondsSinceStart);
    long r = 0;
    if (count == 0)
        r = 32 - since;
    else if (count == 8)
        r = 10 - since;
    else
        r = count / 10;
    return r < 0 ? 0 : static_cast<int>(r);
}

std::string TSysTestDialogLogic::remainingText(int seconds)
{
    return "Test outputs will remain for about " + std::to_string(seconds) + " second" + (seconds == 1 ? "" : "s");
}

bool TSysTestDialogLogic::showAway()
{
    if (!TMeterLink::connected || claim_.here())
        return false;
    view_.showTesting(false);
    buttonText_ = StartText;
    view_.setButtonText(buttonText_);
    view_.enableButton(false);
    const std::string text = NotTestingText + claim_.changeText();
    if (text != statusText_)
        setStatus(text);
    return true;
}

void TSysTestDialogLogic::DisplayStatus()
{
    SendDebugText("updating TestOutputDlg Display");
    // The state of the meter behind the link is not the test's when that
    // is not its meter.
    if (showAway())
        return;
    view_.enableButton(true);
    const bool testing = TMeterLink::isInTestMode();
    const std::uint8_t count = TMeterLink::flowInfo().Stats.byCount;
    if (testing && TestValues.byTime != 0) {
        testSeen_ = true;
    } else if (!testing && testSeen_) {
        // The meter ended the test (its time is up).
        testSeen_ = false;
        TestValues.byTime = 0;
    }
    view_.showTesting(testing);
    buttonText_ = testing ? CancelText : StartText;
    view_.setButtonText(buttonText_);
    std::string text;
    if (testing) {
        const std::uint32_t since = (tickCount() - testStartTime) / 1000;
        text = remainingText(secondsLeft(count, since));
    } else {
        SendDebugText("TestOutputsDlg.DisplayStatus test left=" + std::to_string(count));
        text = "Ready to start testing";
    }
    if (text != statusText_)
        setStatus(text);
}

void TSysTestDialogLogic::setStatus(const std::string& text)
{
    statusText_ = text;
    view_.setStatusText(text);
}
