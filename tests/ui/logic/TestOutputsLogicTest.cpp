#include "tests/support/FakeLink.h"
#include "tests/support/FakeWindowHost.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/ThreadNote.h"
#include "ui/logic/TestOutputsLogic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class RecordingView final : public ISysTestView, public testsupport::TThreadNote {
public:
    std::string freq[3] = {"0", "0", "0"};
    int mode = 0;
    float level = 0;
    TSysTestDialogLogic* logic = nullptr;
    struct Group {
        bool enabled;
        std::string caption;
        bool shown;
    } groups[3] {};
    std::string button, status;
    int closed = 0;
    bool dialogVisible() const override
    {
        note();
        return true;
    }
    std::string frequencyText(int pin) const override { return freq[pin]; }
    int analogModeItem() const override { return mode; }
    float analogLevel() const override { return level; }
    void setAnalogLevel(float value) override
    {
        if (value == level)
            return;
        level = value;
        logic->AnalogLevelEditChange();
    }
    void setLevelRange(float, float) override {}
    void setLevelCaptions(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void setPinGroup(int pin, bool enabled, const std::string& caption, bool shown) override
    {
        groups[pin] = {enabled, caption, shown};
    }
    void showTesting(bool) override
    {
        note();
        ++statusPasses;
    }
    void setButtonText(const std::string& text) override
    {
        note();
        button = text;
    }
    void enableButton(bool enabled) override { buttonEnabled = enabled; }
    bool buttonEnabled = true;
    void setStatusText(const std::string& text) override
    {
        note();
        status = text;
    }
    void closeCancelled() override { ++closed; }
    void selectAnalogModeItem(int item) override { mode = item; }
    void runModal() override
    {
        ++modalRuns;
        if (whileModal)
            whileModal();
    }
    // What the operator does while the dialog runs modally.
    std::function<void()> whileModal;
    int modalRuns = 0;

    // The status passes shown.
    int statusPasses = 0;
};

class TestLink final : public TFakeLink {
public:
    // A link made for a cable is the current cable's (class-level serial).
    explicit TestLink(const std::string& serial = "FT-FAKE-01") : TFakeLink(serial) {}
    std::vector<STestValues> sent;
    int pins = 3;
    CResponse TestOutputs(const STestValues& values) override
    {
        sent.push_back(values);
        return CResponse::rsOK;
    }
    std::int32_t numberOfPins() override { return pins; }
    std::string pinName(std::int32_t i) override { return "Pin " + std::to_string(i + 1); }
};

class TestOutputsLogic : public testsupport::PlatformTest {
protected:
    TestOutputsLogic()
    {
        freeLinkOnTearDown = false;
        view.logic = &logic;
        logic.pumpWait = nullptr;
        logic.tickCount = [this] { return ticks; };
    }
    void SetUp() override
    {
        testsupport::PlatformTest::SetUp();
        TMeterLink::link = &link;
        TMeterLink::connected = true;
    }
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        TMeterLink::connected = false;
        testsupport::PlatformTest::TearDown();
    }
    RecordingView view;
    TSysTestDialogLogic logic {view};
    TestLink link;
    std::uint32_t ticks = 1000;
};

TEST(TestOutputsTime, SecondsLeftAndTheirText)
{
    struct Case {
        std::uint8_t count;
        std::uint32_t since;
        int left;
        const char* text;
    };
    const Case cases[] = {
        {55, 0, 5, "Test outputs will remain for about 5 seconds"},
        {15, 3, 1, "Test outputs will remain for about 1 second"},
        {249, 0, 24, nullptr},
        {0, 2, 30, nullptr},
        {0, 40, 0, "Test outputs will remain for about 0 seconds"},  // never negative
        {8, 4, 6, nullptr},
        {8, 11, 0, nullptr},
        {5, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TSysTestDialogLogic::secondsLeft(c.count, c.since), c.left) << int(c.count) << " " << c.since;
        if (c.text) {
            EXPECT_EQ(TSysTestDialogLogic::remainingText(c.left), c.text);
        }
    }
}

TEST_F(TestOutputsLogic, RequestsBeforeAndDuringATest)
{
    logic.FormShow();
    view.freq[0] = "100";
    view.freq[2] = "abc";  // no number: 0 Hz
    logic.TestChange(CTestSender::Frequency);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].byTime, 0);
    EXPECT_EQ(link.sent[0].fFreq[0], 100.0f);
    EXPECT_EQ(link.sent[0].fFreq[2], 0.0f);

    // Levels by mode: 12 mA, 2.5 V and 5 V are each half scale.
    const struct {
        int mode;
        float level;
    } halves[] = {{0, 12.0f}, {1, 2.5f}, {2, 5.0f}};
    for (const auto& h : halves) {
        view.mode = h.mode;
        view.level = h.level;
        logic.AnalogLevelEditChange();
        EXPECT_FLOAT_EQ(link.sent.back().fAnalogPercent, 50.0f) << h.mode;
    }

    logic.EndTestBtnClick();  // "Start Test"
    EXPECT_EQ(link.sent.back().byTime, TSysTestDialogLogic::TestTime);
    EXPECT_FLOAT_EQ(link.sent.back().fAnalogPercent, 50.0f);  // kept
    ticks = 9000;
    logic.hundredPercentClick();
    EXPECT_EQ(link.sent.back().byTime, TSysTestDialogLogic::TestTime);
    EXPECT_FLOAT_EQ(link.sent.back().fAnalogPercent, 100.0f);
    EXPECT_EQ(view.level, 10.0f);

    // The bytes on the wire: time, dummy, percent, three frequencies.
    STestValues expected {};
    expected.byTime = 249;
    expected.fAnalogPercent = 100.0f;
    expected.fFreq[0] = 100.0f;
    EXPECT_EQ(std::memcmp(&link.sent.back(), &expected, sizeof expected), 0);

    // Hiding stops it with an all-zero request, even before the meter has
    // reported its test mode.
    logic.FormHide();
    const STestValues zero {};
    EXPECT_EQ(std::memcmp(&link.sent.back(), &zero, sizeof zero), 0);
    const std::size_t sends = link.sent.size();
    logic.FormHide();  // nothing runs any more
    EXPECT_EQ(link.sent.size(), sends);
}

// The settings frame's Test reaches this dialog as the program's output
// test: shown modally with the meter's analogue mode item selected (-1
// leaves it) and the hint in its status, it answers whether the meter was
// changed while it was open.
TEST_F(TestOutputsLogic, TheProgramsOutputTestRunsTheDialogModally)
{
    testsupport::FakeWindowHost program;
    program.add(logic);
    int modeShown = -1;
    std::string statusShown;
    view.whileModal = [&] {
        modeShown = view.mode;
        statusShown = view.status;
    };
    EXPECT_FALSE(program.runOutputTest(2, TMeterClaim::now())) << "opened and closed: nothing changed";
    EXPECT_EQ(view.modalRuns, 1);
    EXPECT_EQ(modeShown, 2);
    EXPECT_EQ(statusShown, TSysTestDialogLogic::SelectHintText);

    view.whileModal = [&] {
        logic.FormShow();
        logic.EndTestBtnClick();  // "Start Test"
        logic.FormHide();
    };
    EXPECT_TRUE(program.runOutputTest(-1, TMeterClaim::now())) << "a test ran";
    EXPECT_EQ(view.modalRuns, 2);
    EXPECT_EQ(view.mode, 2) << "-1 leaves the item";
    EXPECT_FALSE(link.sent.empty());
}

TEST_F(TestOutputsLogic, PinGroupsForTwoAndThreePins)
{
    for (int pins : {2, 3}) {
        link.pins = pins;
        logic.FormShow();
        EXPECT_EQ(view.button, "Start Test");
        EXPECT_TRUE(view.groups[1].enabled);
        EXPECT_EQ(view.groups[1].caption, " Pin 2 ");
        EXPECT_EQ(view.groups[2].enabled, pins == 3);
        EXPECT_EQ(view.groups[2].shown, pins == 3);
    }
}

TEST_F(TestOutputsLogic, NothingIsSentWithoutAConnectionAndStartCloses)
{
    TMeterLink::connected = false;
    logic.TestChange(CTestSender::Frequency);
    logic.EndTestBtnClick();
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(view.closed, 1);
}

// The test belongs to the meter it was opened on: with another meter
// behind the link (another cable) the dialog sends it nothing, neither a
// request nor the analogue mode, offers no "Start Test" and says what
// became of its meter; with its own meter back, the test goes on there.
TEST_F(TestOutputsLogic, WhileAnotherMeterIsBehindTheLinkNothingOfTheTestGoesThere)
{
    logic.FormShow();
    view.mode = 2;
    logic.EndTestBtnClick();  // "Start Test" on this meter
    ASSERT_EQ(link.sent.size(), 1u);
    const CAnalogMode tested = TMeterLink::userSettings.Analog.Mode;
    ASSERT_EQ(tested, CAnalogMode::an0_10V);

    // The cable pulled, another plugged: a link of its own.
    TestLink other("FT-FAKE-02");
    TMeterLink::link = &other;
    TMeterLink::connected = true;
    logic.connectionChanged(true);
    EXPECT_FALSE(view.buttonEnabled);
    EXPECT_EQ(view.button, "Start Test");
    EXPECT_EQ(view.status,
              std::string(TSysTestDialogLogic::NotTestingText) + "another meter is now connected (cable FT-FAKE-02)");
    TMeterLink::userSettings.Analog.Mode = CAnalogMode::anNone;  // the other meter's, as read
    view.mode = 1;
    logic.AnalogTestModeClick();
    logic.EndTestBtnClick();
    logic.hundredPercentClick();
    logic.FormHide();
    EXPECT_TRUE(other.sent.empty()) << "a request went to the other meter";
    EXPECT_EQ(TMeterLink::userSettings.Analog.Mode, CAnalogMode::anNone) << "the other meter's record changed";
    EXPECT_EQ(link.sent.size(), 1u);

    // Its own meter again, on a link made for its cable: offered, and the
    // test goes on there.
    TestLink back("FT-FAKE-01");
    TMeterLink::link = &back;
    TMeterLink::connected = true;
    logic.connectionChanged(true);
    EXPECT_TRUE(view.buttonEnabled);
    logic.EndTestBtnClick();
    EXPECT_EQ(back.sent.size(), 1u);
    EXPECT_TRUE(other.sent.empty());
    TMeterLink::link = &link;
}

// The flow listener wired as the main window wires it, raised from a
// library's thread.
class ThreadedTestOutputsLogic : public TestOutputsLogic {
protected:
    void TearDown() override
    {
        TMeterLink::removeAllListeners();
        platform::processPosted();
        TestOutputsLogic::TearDown();
    }
    // Flow frames of a meter in its test mode (or out of it), each with
    // its notification.
    static void flowFromLibrary(bool testing, int frames)
    {
        std::thread library([testing, frames] {
            TMeterLink::storeOSStatus(SOSStatus{});
            for (int i = 0; i < frames; ++i) {
                SFlowInfo info{};
                info.byResultFormat = testing ? ResultFormatTestMode : 0;
                info.Stats.byCount = static_cast<std::uint8_t>(50 - i);
                TMeterLink::setFlowInfo(info);
                TMeterLink::notifyListeners(nFlowInfo);
            }
        });
        library.join();
    }
};

TEST_F(ThreadedTestOutputsLogic, FlowFromALibraryShowsTheTestOnTheMainThreadOnce)
{
    TMeterLink::addListener(nFlowInfo, MakeProc<&TSysTestDialogLogic::updateTimeRemaining>(&logic));
    logic.FormShow();
    logic.EndTestBtnClick();  // "Start Test"
    const int passes = view.statusPasses;
    flowFromLibrary(true, 5);
    EXPECT_FALSE(view.offThread()) << "the dialog was asked or drawn on the library's thread";
    EXPECT_EQ(view.statusPasses, passes);
    platform::processPosted();
    EXPECT_FALSE(view.offThread());
    EXPECT_EQ(view.statusPasses, passes + 1) << "five frames, one status pass with the latest";
    EXPECT_EQ(view.button, "Cancel Test");
    EXPECT_EQ(view.status, "Test outputs will remain for about 4 seconds");

    // The meter's time is up: the test is over.
    flowFromLibrary(false, 1);
    platform::processPosted();
    EXPECT_EQ(view.button, "Start Test");
    EXPECT_EQ(view.status, "Ready to start testing");
    EXPECT_FALSE(view.offThread());
}

TEST_F(ThreadedTestOutputsLogic, AStatusPassForADialogThatWentNeverRuns)
{
    RecordingView dialog;
    auto gone = std::make_unique<TSysTestDialogLogic>(dialog);
    dialog.logic = gone.get();
    TMeterLink::addListener(nFlowInfo, MakeProc<&TSysTestDialogLogic::updateTimeRemaining>(gone.get()));
    flowFromLibrary(true, 3);
    TMeterLink::removeAllListeners();
    gone.reset();
    const int calls = dialog.calls.load();
    platform::processPosted();
    EXPECT_EQ(dialog.calls.load(), calls);
    EXPECT_FALSE(dialog.offThread());
}

}  // namespace
