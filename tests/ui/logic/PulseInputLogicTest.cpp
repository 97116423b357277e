// The pulse-input page's decisions against a scripted link: both table
// forms with their clamps, rounding and warnings, the reed hint, the
// response times, the smoothing cut-off and the frame's cut-off hint, the
// timer restarts, the mouse-leave zeros, and the records the page may not
// touch.
#include "ui/logic/PulseInputLogic.h"

#include "core/DqtUtils.h"
#include "tests/support/FakeWindowHost.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A pulse-input display whose response times the test chooses.
class TPulseLink : public TFakeLink {
public:
    // Number of response-time choices the fake reports; with 3 the auto box stays disabled and the
    // bar tops out at 2, with 7 the auto box is enabled (see the response-time test).
    int responseTimes = 7;
    // The current choice; setPulseInputResponseTime updates it, so a later read by the page sees
    // what it last set.
    int index = 0;
    // Every value the page passed to setPulseInputResponseTime, in order, so tests can check the
    // last one or that any call happened.
    std::vector<int> setCalls;
    std::int32_t getNumberOfPulseInputResponseTimes() override { return responseTimes; }
    // Each name is "t" plus its index, so a caption such as "Response time=t2" shows which choice
    // the page read.
    std::string getPulseInputResponseTime(std::int32_t i) override { return "t" + std::to_string(i); }
    std::int32_t getPulseInputResponseTimeIndex() override { return index; }
    void setPulseInputResponseTime(std::int32_t i) override
    {
        setCalls.push_back(i);
        index = i;
    }
};

// The widgets as the operator left them: `edited` is what collect gives.
class TView : public IPulseInputView {
public:
    // The controls from the page's last render.
    TPulseInputControls shown;
    // What collect hands back; render resets it to the shown controls, so a test changes only the
    // cells it means to edit.
    TPulseInputControls edited;
    // Until the first render, collect leaves the page's controls untouched.
    bool editedSet = false;
    std::vector<int> restarts;
    void collect(TPulseInputControls& c) override
    {
        if (editedSet)
            c = edited;
    }
    void render(const TPulseInputControls& c) override
    {
        shown = c;
        edited = c;
        editedSet = true;
    }
    // Each interval is recorded so tests can tell the slow timer from the fast one.
    void restartUpdateSettingsTimer(int interval_ms) override { restarts.push_back(interval_ms); }
};

class PulseInputLogic : public testsupport::PlatformTest {
protected:
    // Each test starts with pulse-input hardware, old firmware and a connected fake link, with the
    // page added to the frame host so its change count and cut-off hint land in program_.
    void SetUp() override
    {
        PlatformTest::SetUp();
        link_.hw = THardwareFeatures{HardwareFeatures::hasPulseInput};
        TMeterLink::link = &link_;
        TMeterLink::connected = true;
        program_.add(logic_);
    }
    void TearDown() override
    {
        // The static link pointer is cleared because link_ is destroyed with the fixture.
        TMeterLink::link = nullptr;
        PlatformTest::TearDown();
    }
    // With this flag the page uses the ten-row float table instead of the six 16-bit pairs.
    void newFirmware() { link_.sw = TSoftwareFeatures{SoftwareFeatures::hasSeparatePulseInputConfig}; }
    SUserConfig& settings() { return TMeterLink::userSettings; }
    SAdjustment& table() { return TMeterLink::pulseInputLinearisation; }
    // Stores one old-form pair with the same encodings (11 for flow, 9 for k-factor) whose decoded
    // values the tests compare against.
    void setRow16(int row, float flow, float k)
    {
        settings().Advanced.Correction[row][0] = EncodeFloat16Rounded(11, flow);
        settings().Advanced.Correction[row][1] = EncodeFloat16Rounded(9, k);
    }
    // Grid row 0 is the header, so table row n is grid row n + 1.
    const std::array<std::string, 2>& cells(int row) const { return view_.shown.grKFactorGrid.at(row); }

    TPulseLink link_;
    TView view_;
    // view_ is declared before logic_, so it already exists when logic_ is constructed from it.
    TPulseInputLogic logic_{view_};
    // The settings frame the page sets its cut-off hint in and commits
    // through.
    testsupport::FakeWindowHost program_;
};

TEST_F(PulseInputLogic, BothTableFormsShowTheirRowsClampedAndFormatted)
{
    // Old firmware: six 16-bit pairs, flows above 30000 and k-factors above
    // 110000 shown at the limit, four significant digits.
    setRow16(0, 40000.0f, 200000.0f);
    // 12.345 does not survive the 16-bit encoding exactly, so the check at grid row 2 compares
    // with the decoded value.
    setRow16(1, 12.345f, 7.0f);
    logic_.UpdateDisplayFromSettings();
    // Header plus the six old-form pairs.
    ASSERT_EQ(view_.shown.grKFactorGrid.size(), 7u);
    EXPECT_EQ(cells(0)[0], "Flow litres/min");
    EXPECT_EQ(cells(0)[1], "Pulses per litre");
    EXPECT_EQ(cells(1)[0], NiceNumberStr(30000.0f));
    EXPECT_EQ(cells(1)[1], NiceNumberStr(110000.0f));
    EXPECT_EQ(cells(2)[0], NiceNumberStr(DecodeFloat16(settings().Advanced.Correction[1][0], 11)));
    // Only the old form's hint carries this tolerance.
    EXPECT_NE(view_.shown.gridHint.find("+/-0.05%"), std::string::npos);

    // New firmware: ten float rows, "0.###" flows and "0.##" k-factors.
    newFirmware();
    // In the new form only the flow is clamped: 40000 shows as 30000, but the k-factor 200000
    // shows unchanged.
    table().Points[0] = {40000.0f, 200000.0f};
    table().Points[1] = {1.23456f, 7.125f};
    table().Points[9] = {3.0f, 0.0f};
    logic_.UpdateDisplayFromSettings();
    // Header plus the ten new-form rows.
    ASSERT_EQ(view_.shown.grKFactorGrid.size(), 11u);
    EXPECT_EQ(cells(1)[0], "30000");
    EXPECT_EQ(cells(1)[1], "200000");
    // 1.23456 shows as "1.235" (three decimals) and 7.125 as "7.13" (two decimals).
    EXPECT_EQ(cells(2)[0], FormatFixed(1.235, 3));
    EXPECT_EQ(cells(2)[1], FormatFixed(7.13, 2));
    // Trailing zeros and the point are dropped: 3.0 shows as "3", 0.0 as "0"; table row 9 is grid
    // row 10.
    EXPECT_EQ(cells(10)[0], "3");
    EXPECT_EQ(cells(10)[1], "0");
    EXPECT_EQ(view_.shown.gridHint, "Enter flow rates in litre per minute and K-factors in pulse per litre");
}

TEST_F(PulseInputLogic, EnteredValuesComeBackRoundedToFourDigitsInTheOldForm)
{
    // A render first fills edited with the grid, so only rows 1 and 2 change below.
    logic_.UpdateDisplayFromSettings();
    view_.edited.grKFactorGrid[1] = {"12.3456", "1234.567"};
    view_.edited.grKFactorGrid[2] = {"abc", ""};
    // With true as its first argument the key press writes the grid into the settings and reports
    // one change to the frame.
    logic_.grKFactorGridKeyPress(true, false);
    EXPECT_EQ(program_.interfaceChanges, 1);
    const auto& c = settings().Advanced.Correction;
    // Each value goes through four-digit text before encoding, so "12.3456" is stored as if
    // "12.35" had been typed and "1234.567" as if "1235" had been.
    EXPECT_EQ(c[0][0], EncodeFloat16Rounded(11, static_cast<float>(SafeStrToFloat(NiceNumberStr(12.3456f)))));
    EXPECT_EQ(c[0][1], EncodeFloat16Rounded(9, static_cast<float>(SafeStrToFloat(NiceNumberStr(1234.567f)))));
    // In the old form both unreadable text and an empty cell store 0, unlike the new form, which
    // keeps the point's value for unreadable text.
    EXPECT_EQ(c[1][0], 0);
    EXPECT_EQ(c[1][1], 0);
    // What the grid shows again is the stored value, to four digits.
    EXPECT_EQ(cells(1)[0], NiceNumberStr(DecodeFloat16(c[0][0], 11)));
}

TEST_F(PulseInputLogic, TheNewFormFillsAllTwentyPointsFromTheTenRows)
{
    newFirmware();
    // Every point starts at 9, so any point the page clears or leaves alone can be told apart.
    for (SAdjStep& p : table().Points)
        p = {9.0f, 9.0f};
    logic_.UpdateDisplayFromSettings();
    view_.edited.grKFactorGrid[1] = {"1.5", "100"};
    // Grid row 10 is point 9: its flow cell is empty and its k-factor cell is not a number.
    view_.edited.grKFactorGrid[10] = {"", "x"};
    // Snapshot of an old-form pair, to show that a new-form write leaves the old pairs alone.
    const auto correction = settings().Advanced.Correction[0][0];
    logic_.UpdateSettingsFromDisplay();
    EXPECT_FLOAT_EQ(table().Points[0].fXPosition, 1.5f);
    EXPECT_FLOAT_EQ(table().Points[0].fYValue, 100.0f);
    // An empty cell is an unused point; text that is no number is refused
    // and its point keeps its value.
    EXPECT_FLOAT_EQ(table().Points[9].fXPosition, 0.0f);
    EXPECT_FLOAT_EQ(table().Points[9].fYValue, 9.0f);
    // Rows the grid does not show read as empty.
    for (int i = 10; i < 20; ++i)
        EXPECT_FLOAT_EQ(table().Points[i].fXPosition, 0.0f) << i;
    EXPECT_EQ(settings().Advanced.Correction[0][0], correction);
}

TEST_F(PulseInputLogic, RecordsThePageMayNotTouchStayAsTheyAre)
{
    struct Case {
        const char* what;
        bool pulseInput;
    };
    const Case cases[] = {
        {"a meter without a pulse input (its correction pairs)", false},
        {"a rate multiplier of 0", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        link_.hw = k.pulseInput ? THardwareFeatures{HardwareFeatures::hasPulseInput} : THardwareFeatures{};
        // A known pair, so any write from the page would show as a change.
        setRow16(0, 10.0f, 20.0f);
        logic_.UpdateDisplayFromSettings();
        if (k.pulseInput) {
            // Units by mass with no density: nothing to scale the table by.
            settings().Display.Units = static_cast<CUnitType>(2);
            settings().Cal.fDensity = 0.0f;
            ASSERT_EQ(TMeterLink::rateMultiplier(), 0.0f);
        }
        view_.edited.grKFactorGrid[1] = {"55", "66"};
        // Whole-record snapshot taken after the display pass and any case setup, just before the
        // write.
        const SUserConfig before = settings();
        logic_.UpdateSettingsFromDisplay();
        EXPECT_EQ(settings().Advanced.Correction[0][0], before.Advanced.Correction[0][0]);
        EXPECT_EQ(settings().Advanced.Correction[0][1], before.Advanced.Correction[0][1]);
        // Puts the units back so the shared record does not keep the mass setting after this case.
        settings().Display.Units = static_cast<CUnitType>(0);
    }
    EXPECT_TRUE(!link_.setCalls.empty());  // the rate-0 case still sets the response time
}

TEST_F(PulseInputLogic, WarningsAndTheReedHintFollowTheTable)
{
    struct Case {
        float flow, k;
        bool reed;
        const char* warning;  // nullptr: hidden
        bool warningLabel;
        const char* reedHint;
    };
    // 2000 pulses per second gives the too-fast hint and 1000 does not; the hint changes whether
    // or not reed is set, but the warning label shows only when both reed is set and the input is
    // too fast.
    const Case cases[] = {
        {0.0f, 0.0f, false, "No flow rate(s) or k Factor(s)", false, TPulseInputLogic::ReedHint},
        {10.0f, 0.0f, false, "No k Factor(s)", false, TPulseInputLogic::ReedHint},
        {0.0f, 50.0f, false, "No flow-rate(s)", false, TPulseInputLogic::ReedHint},
        // 60 l/min at 2000 pulses per litre: 2000 pulses per second.
        {60.0f, 2000.0f, true, nullptr, true, TPulseInputLogic::ReedHintTooFast},
        {60.0f, 2000.0f, false, nullptr, false, TPulseInputLogic::ReedHintTooFast},
        {60.0f, 1000.0f, true, nullptr, false, TPulseInputLogic::ReedHint},
    };
    newFirmware();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.flow) + " " + std::to_string(k.k));
        // Clearing the whole table keeps earlier cases' points out of this one.
        table() = {};
        table().Points[0] = {k.flow, k.k};
        table().Points[1] = {k.flow > 0 ? 1.0f : 0.0f, k.k};
        settings().Advanced.wAdditionalSettings = k.reed ? AdvancedReedInput : 0;
        logic_.UpdateDisplayFromSettings();
        const TPulseInputControls& c = view_.shown;
        // A warning is shown only when the case names one; its caption is then checked.
        EXPECT_EQ(c.kFactorWarning.visible, k.warning != nullptr);
        if (k.warning) {
            EXPECT_EQ(c.kFactorWarning.caption, k.warning);
        }
        EXPECT_EQ(c.warningLabel.visible, k.warningLabel);
        // The reed box and the warning label always carry the same hint.
        EXPECT_EQ(c.cbReedBox.hint, k.reedHint);
        EXPECT_EQ(c.warningLabel.hint, k.reedHint);
        EXPECT_EQ(c.cbReedBox.checked, k.reed);
    }
}

TEST_F(PulseInputLogic, ResponseTimesLimitTheBarAndGiveTheLowLimit)
{
    struct Case {
        int times, index;
        bool autoEnabled, autoChecked;
        int max, position;
        double L;
        const char* text;
    };
    // With 3 choices an index past the end (5 or 7) shows at position 2; with 7 choices index 7
    // means Auto, which ticks the box and disables the bar; L is the low limit the call returns
    // for each case.
    const Case cases[] = {
        {3, 5, false, false, 2, 2, 0.2, "Response time=t2"},
        {3, 1, false, false, 2, 1, 2.0, "Response time=t1"},
        {3, 7, false, false, 2, 2, 0.2, "Response time=t2"},
        {7, 0, true, false, 6, 0, 20.0, "Response time=t0"},
        {7, 2, true, false, 6, 2, 4.0, "Response time=t2"},
        {7, 7, true, true, 6, 2, 2.0, "Response time=Auto"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.times) + "/" + std::to_string(k.index));
        link_.responseTimes = k.times;
        link_.index = k.index;
        // One call both returns L and fills the controls checked below.
        const double L = logic_.showResponseTime();
        const TPulseInputControls& c = logic_.controls();
        EXPECT_EQ(c.cbAutoSmooth.enabled, k.autoEnabled);
        EXPECT_EQ(c.cbAutoSmooth.checked, k.autoChecked);
        EXPECT_EQ(c.responsetimeSBMax, k.max);
        EXPECT_EQ(c.responsetimeSB.enabled, !k.autoChecked);
        EXPECT_EQ(c.smoothingCutoffLbl.enabled, !k.autoChecked);
        // While Auto is ticked the bar's position is not checked.
        if (!k.autoChecked) {
            EXPECT_EQ(c.responsetimeSBPosition, k.position);
        }
        EXPECT_DOUBLE_EQ(L, k.L);
        EXPECT_EQ(c.responseTimeLB.caption, k.text);
    }
    // Without a link the low limit is 0.
    TMeterLink::link = nullptr;
    EXPECT_EQ(logic_.showResponseTime(), 0.0);
}

TEST_F(PulseInputLogic, TheCutOffTextAndTheFramesHint)
{
    // S = Round(100 x rateMultiplier x L / m / minK + 0.5) / 100.
    // (1200 + 0.5 rounds to the even 1200; 1201 + 0.5 to 1202.)
    EXPECT_DOUBLE_EQ(TPulseInputLogic::SmoothingCutOff(60.0, 20.0, 1.0, 100.0), 12.0);
    // 100 x 60.05 x 20 / 1 / 100 = 1201, plus 0.5 rounds to 1202, giving 12.02.
    EXPECT_DOUBLE_EQ(TPulseInputLogic::SmoothingCutOff(60.05, 20.0, 1.0, 100.0), 12.02);
    // m = 2 halves the result: 1200 / 2 = 600, plus 0.5 rounds to the even 600, giving 6.0.
    EXPECT_DOUBLE_EQ(TPulseInputLogic::SmoothingCutOff(60.0, 20.0, 2.0, 100.0), 6.0);
    // 100 x 1 x 0.2 / 1 / 1000000 = 0.00002; adding 0.5 still rounds up to 1, so the smallest
    // positive result is 0.01.
    EXPECT_DOUBLE_EQ(TPulseInputLogic::SmoothingCutOff(1.0, 0.2, 1.0, 1000000.0), 0.01);

    struct Case {
        double lowFlowPPS, m, L;
        const char* starts;  // nullptr: the frame's own hint stays
        bool lowerNote;
    };
    // A low flow of 0 gives the "always read as Zero" text, 5 with L = 20 adds the lower-value
    // note, 0.1 with L = 0.2 gives the plain text, and 6 with m = 2 gives an empty hint.
    const Case cases[] = {
        {0.0, 1.0, 20.0, "Flow rates below this setting will always read as Zero.\r\n", false},
        {5.0, 1.0, 20.0, "Flow rates below this value will read zero. \r\n", true},
        {0.1, 1.0, 0.2, "Flow rates below this value will read zero. \r\n", false},
        {6.0, 2.0, 10.0, nullptr, false},
    };
    for (const Case& k : cases) {
        // 1.25 is the cut-off value the hint shows with two decimals, followed by the unit and
        // rate names.
        const std::string hint = TPulseInputLogic::CutOffHint(k.lowFlowPPS, k.m, k.L, 1.25, "Litre", "min");
        if (!k.starts) {
            EXPECT_TRUE(hint.empty()) << hint;
            continue;
        }
        // rfind at position 0 checks that the hint starts with the expected text.
        EXPECT_EQ(hint.rfind(k.starts, 0), 0u) << hint;
        EXPECT_NE(hint.find(FormatFixed(1.25, 2) + " Litre/min"), std::string::npos) << hint;
        EXPECT_EQ(hint.find("Suggested value will be lower") != std::string::npos, k.lowerNote) << hint;
    }

    // Through the display pass: "Both edges" halves the suggested cut-off.
    newFirmware();
    table().Points[0] = {10.0f, 100.0f};
    // Index 0 with the fake's 7 choices gives L = 20, the value used in the expected caption.
    link_.index = 0;
    logic_.UpdateDisplayFromSettings();
    const std::string single = view_.shown.smoothingCutoffLbl.caption;
    // The expected text takes the multiplier from the link, so it follows whatever units the
    // record holds.
    const double rm = TMeterLink::rateMultiplier();
    // minK is 100, the only nonzero k-factor in the table.
    EXPECT_EQ(single, "Smoothing cut-off (" + TMeterLink::sUnitAbbreviation() + "/" + TMeterLink::sRateAbbreviation() +
                          "):" + FormatFixed(TPulseInputLogic::SmoothingCutOff(rm, 20.0, 1.0, 100.0), 2));
    // The display pass also sets the frame's hint.
    EXPECT_EQ(program_.cutOffHint.rfind("Flow rates below this setting will always read as Zero.", 0), 0u);
    // Edge-field value 2 is both edges, so m becomes 2 and the cut-off is halved.
    settings().Advanced.wAdditionalSettings = 2 << AdvancedEdgeShift;  // both edges
    logic_.UpdateDisplayFromSettings();
    EXPECT_TRUE(logic_.bothEdges());
    EXPECT_NE(view_.shown.smoothingCutoffLbl.caption.find(
                  FormatFixed(TPulseInputLogic::SmoothingCutOff(rm, 20.0, 2.0, 100.0), 2)),
              std::string::npos);
}

TEST_F(PulseInputLogic, TheBitsOfTheRecordAndTheResponseTimeGoBack)
{
    newFirmware();
    link_.responseTimes = 7;
    // Response-time field 7 equals the fake's count of choices, so the record starts in Auto; the
    // magnetic-switch bit must survive the write.
    settings().Advanced.wAdditionalSettings = AdvancedMagneticSwitch | (7 << AdvancedResponseTimeShift);
    logic_.UpdateDisplayFromSettings();
    // Edge list index 1 must come back as 1 in the edge bits.
    view_.edited.lbEdgeDetectionList.itemIndex = 1;
    view_.edited.cbReedBox.checked = true;
    view_.edited.cbAutoSmooth.checked = false;
    view_.edited.responsetimeSBPosition = 4;
    // The write sets wOption to 0 whatever it held.
    settings().wOption = 5;
    logic_.UpdateSettingsFromDisplay();
    // Only the reed, edge and magnetic-switch bits are compared.
    EXPECT_EQ(settings().Advanced.wAdditionalSettings & (AdvancedReedInput | AdvancedEdgeBits | AdvancedMagneticSwitch),
              AdvancedReedInput | (1 << AdvancedEdgeShift) | AdvancedMagneticSwitch);
    // With Auto unticked the bar's position is sent to the meter.
    EXPECT_EQ(link_.setCalls.back(), 4);
    EXPECT_EQ(settings().wOption, 0);
    view_.edited.cbAutoSmooth.checked = true;
    view_.edited.cbReedBox.checked = false;
    logic_.UpdateSettingsFromDisplay();
    // Ticking Auto sends 7, the count of choices.
    EXPECT_EQ(link_.setCalls.back(), 7);
    EXPECT_EQ(settings().Advanced.wAdditionalSettings & AdvancedReedInput, 0);
}

TEST_F(PulseInputLogic, TypingRestartsTheSlowTimerAndTheBarTheFastOne)
{
    // A render first, so the key presses below act on a shown grid.
    logic_.UpdateDisplayFromSettings();
    struct Case {
        bool producesText;
        std::uint8_t stateBefore, stateAfter;
        std::vector<int> restarts;
    };
    // A key that produces no text leaves the state alone and restarts nothing; typing marks the
    // settings as different and restarts the slow timer, even when they already differ.
    const Case cases[] = {
        {false, ssMatchesStored, ssMatchesStored, {}},                          // an arrow is no typing
        {true, ssMatchesStored, ssDiffers, {TPulseInputLogic::SlowInterval_ms}},
        {true, ssDiffers, ssDiffers, {TPulseInputLogic::SlowInterval_ms}},
    };
    for (const Case& k : cases) {
        view_.restarts.clear();
        TMeterLink::userSettingsState = k.stateBefore;
        logic_.grKFactorGridKeyPress(false, k.producesText);
        EXPECT_EQ(TMeterLink::userSettingsState, k.stateAfter);
        EXPECT_EQ(view_.restarts, k.restarts);
        // No key press here commits, so the frame sees no change.
        EXPECT_EQ(program_.interfaceChanges, 0);
    }
    view_.restarts.clear();
    view_.edited.responsetimeSBPosition = 3;
    // Moving the bar sends the choice at once, redraws the caption and restarts the fast timer.
    logic_.responsetimeSBChange();
    EXPECT_EQ(view_.restarts, std::vector<int>{TPulseInputLogic::FastInterval_ms});
    EXPECT_EQ(link_.setCalls.back(), 3);
    EXPECT_EQ(view_.shown.responseTimeLB.caption, "Response time=t3");
    // The timer's tick is what commits, giving one change.
    logic_.UpdateSettingsTimerTimer();
    EXPECT_EQ(program_.interfaceChanges, 1);
}

TEST_F(PulseInputLogic, LeavingTheGridZerosEmptyCellsAndReadsOnlyWithAMeter)
{
    newFirmware();
    logic_.UpdateDisplayFromSettings();
    // Grid row 3 is point 2, with an empty flow cell; grid row 10 has an empty k-factor cell.
    view_.edited.grKFactorGrid[3] = {"", "12"};
    view_.edited.grKFactorGrid[10] = {"4", ""};
    TMeterLink::connected = false;
    logic_.grKFactorGridMouseLeave();
    // Empty cells are set to "0" even without a meter.
    EXPECT_EQ(cells(3)[0], "0");
    EXPECT_EQ(cells(10)[1], "0");
    EXPECT_FLOAT_EQ(table().Points[2].fYValue, 0.0f);  // not read without a meter
    TMeterLink::connected = true;
    logic_.grKFactorGridMouseLeave();
    // Once connected, leaving the grid reads point 2's k-factor of 12 from the cell, still without
    // reporting a change to the frame.
    EXPECT_FLOAT_EQ(table().Points[2].fYValue, 12.0f);
    EXPECT_EQ(program_.interfaceChanges, 0);
}

}  // namespace
