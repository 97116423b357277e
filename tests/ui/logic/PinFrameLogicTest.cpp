// A pin's detail frame: what it shows for a record (limits, hints, colours)
// and what it reads back, on the meters and on the pulse-input display.
#include "ui/logic/PinFrameLogic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Returns true when part occurs anywhere in text; it is used where only a fragment of a long hint
// is checked.
bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Builds a record with the given mode, output and option byte. Hysteresis 10, 100 pulses per unit
// and thresholds 0.3 and 0.7 fill the rest, and every other field starts zeroed by the
// value-initialisation.
SDigitalPinSettings pinRecord(CPinType mode, COutputType output, std::uint8_t options = 0)
{
    SDigitalPinSettings pin{};
    pin.PinMode = mode;
    pin.OutputMode = output;
    pin.byOptions = options;
    pin.byHysteresis = 10;
    pin.fPulsePerUnit = 100.0f;
    pin.fFlowThresholdLow = 0.3f;
    pin.fFlowThresholdHigh = 0.7f;
    return pin;
}

// Arguments for a meter: litres per second, with batch and no-fluid controls present.
TPinDisplayArgs meterArgs()
{
    TPinDisplayArgs a;
    a.sUnitSingular = "Litre";
    a.sUnit = "L";
    a.sRate = "s";
    a.hasBatch = true;
    a.hasNoFluidButton = true;
    return a;
}

// The pulse-input display: 5000 Hz at most, 10 units per second at most.
TPinDisplayArgs displayArgs()
{
    // Starts from the meter's units and marks the link as the pulse-input display. The k-factor
    // set here is what limits pulses once a case sets them synchronous.
    TPinDisplayArgs a = meterArgs();
    a.isTessiqLink = true;
    a.maxPulseFreq = 5000;
    a.maxFlowSetPoint = 10;
    a.KsFactor = 1000;
    return a;
}

// The fixture holds one frame's controls, initialised for "Pin 1" before each test. tooHigh
// receives the display pass's flag saying that the pulse rate exceeds its limit.
struct PinFrame : testing::Test {
    TPinFrameControls c;
    bool tooHigh = false;
    void SetUp() override { TPinFrameLogic::Initialise(c, "Pin 1"); }
    void show(const SDigitalPinSettings& pin, const TPinDisplayArgs& args)
    {
        TPinFrameLogic::UpdateDisplayFromSettings(c, pin, args, tooHigh);
    }
    // Takes the record by value, so the caller's copy stays untouched. Any field the display does
    // not cover comes back as it was passed in.
    SDigitalPinSettings readBack(SDigitalPinSettings pin, bool tessiq = false)
    {
        TPinFrameLogic::UpdateSettingsFromDisplay(c, pin, tessiq);
        return pin;
    }
};

// Initialise writes the pin's name into the hints. A selection row initialised with 1 and false
// has its input choice disabled and its label greyed.
TEST_F(PinFrame, HintsNameThePin)
{
    EXPECT_EQ(c.PinPulseRB.hint, "Tick to generate pulses on Pin 1");
    EXPECT_EQ(c.NoFluidRBtn.hint, "When ticked Pin 1 will indicate that no liquid is detected");
    TPinSelectionControls sel;
    TPinSelectionLogic::Initialise(sel, 1, false, "Pin 2");
    EXPECT_FALSE(sel.PinInputRB.enabled);
    EXPECT_EQ(sel.InputLabel.fontColour, clSilver);
    EXPECT_EQ(sel.PinOutputRB.hint, "Tick this box to use Pin 2 as an Open Collector output");
}

// 400 pulses per unit lies below the hint's 416.67 limit and 420 lies above it, so only the second
// raises tooHigh and colours the edit.
TEST_F(PinFrame, DisplayPulseLimitIsFrequencyOverFlowWithTwoDecimalsAtMost)
{
    SDigitalPinSettings pin = pinRecord(CPinType::ptOutput, COutputType::otPulse);  // asynchronous
    pin.fPulsePerUnit = 400.0f;
    show(pin, displayArgs());
    EXPECT_EQ(c.PinModePage, CPinPage::PulsePage);
    EXPECT_EQ(c.OutPulseRateEdit.hint, "Output pulses per unit (maximum value: 416.67 pulse/L).");
    EXPECT_FALSE(tooHigh);
    EXPECT_EQ(c.OutPulseRateEdit.colour, clWindow);
    EXPECT_FALSE(c.fixedWidthCB.visible);

    pin.fPulsePerUnit = 420.0f;
    show(pin, displayArgs());
    EXPECT_TRUE(tooHigh);
    EXPECT_EQ(c.OutPulseRateEdit.colour, clErrorColour);

    // Synchronous pulses are limited by the input's k-factor too.
    pin.byOptions = PinSynchronous;
    pin.fPulsePerUnit = 60.0f;
    // With synchronous pulses and a k-factor of 50, the limit drops to 50, so 60 pulses per unit
    // is too high.
    TPinDisplayArgs args = displayArgs();
    args.KsFactor = 50;
    show(pin, args);
    EXPECT_EQ(c.OutPulseRateEdit.hint, "Output pulses per unit (maximum value: 50 pulse/L).");
    EXPECT_TRUE(tooHigh);
}

TEST_F(PinFrame, FixedWidthPulsesLimitTheWidthByThePulseRate)
{
    // 10 units per second x 50 pulses per unit = 500 pulses per second.
    SDigitalPinSettings pin = pinRecord(CPinType::ptOutput, COutputType::otPulse, 0x40 | 0x80);
    pin.fPulsePerUnit = 50.0f;
    pin.byFixedWidth = 15;
    show(pin, displayArgs());
    EXPECT_EQ(c.pulseWidthEdit.hint, "Enter pulse width in ms: minumum 0.1ms, maximum 1.5ms");
    EXPECT_EQ(c.pulseWidthEdit.colour, clWindow);
    EXPECT_EQ(c.pulseWidthEdit.text, "1.5");
    EXPECT_TRUE(c.pulseWidthEdit.visible);

    pin.byFixedWidth = 16;
    show(pin, displayArgs());
    EXPECT_EQ(c.pulseWidthEdit.colour, clErrorColour);

    // 5000 pulses per second: no width can be guaranteed.
    pin.fPulsePerUnit = 500.0f;
    // At the 5 kHz rate, even the smallest width, one tenth of a millisecond, is flagged.
    pin.byFixedWidth = 1;
    show(pin, displayArgs());
    EXPECT_EQ(c.pulseWidthEdit.hint,
              "Fixed width pulses cannot be guaranteed to work at such a high pulse rate (max 5kHz)");
    EXPECT_EQ(c.pulseWidthEdit.colour, clErrorColour);

    // A meter shows no pulse options.
    show(pin, meterArgs());
    EXPECT_FALSE(c.synchRB.visible);
    EXPECT_FALSE(c.pulseWidthEdit.visible);
}

TEST_F(PinFrame, DualAlarmWhoseRegionsOverlapIsAnError)
{
    SDigitalPinSettings pin = pinRecord(CPinType::ptOutput, COutputType::otAlarmDual);
    pin.fFlowThresholdLow = 10.0f;
    pin.fFlowThresholdHigh = 10.5f;
    pin.byHysteresis = 10;  // 1.05 x 10 = 10.5 > 0.95 x 10.5
    show(pin, meterArgs());
    EXPECT_EQ(c.OutRateFlowEdit.hint, "Error : Threshold regions overlap or are in wrong order");
    EXPECT_EQ(c.OutRateFlowHighEdit.colour, clErrorColour);

    // With hysteresis 0 the same thresholds no longer overlap, and the hint spells out both
    // switching points, 10 and 10.5.
    pin.byHysteresis = 0;
    show(pin, meterArgs());
    EXPECT_EQ(c.OutRateFlowEdit.colour, clWindow);
    EXPECT_TRUE(has(c.OutHysteresisEdit.hint, "This pin  defaults as OFF (Logic HIGH) and\r\nwill turn ON (Logic LOW) "
                                              "when flow rises above 10\r\n"));
    EXPECT_TRUE(has(c.OutHysteresisEdit.hint, "will turn OFF (Logic HIGH) when flow rises above 10.5"));
    EXPECT_TRUE(c.OutRateFlowHighEdit.visible);
}

TEST_F(PinFrame, SingleAlarmTextsFollowTheLatchAndTheInversion)
{
    SDigitalPinSettings pin = pinRecord(CPinType::ptOutput, COutputType::otAlarmSingle, 0x01);
    pin.fFlowThresholdLow = 2.0f;
    // The hysteresis of 10 is centred on the 2.0 threshold, which is why the hint switches at 2.1
    // rising and 1.9 falling.
    pin.byHysteresis = 10;
    TPinDisplayArgs args = meterArgs();
    args.byPinLevel = 1;
    show(pin, args);
    // Inverted: active is OFF (the other level), the edit's text in the error colour.
    EXPECT_EQ(c.OutHysteresisEdit.hint, "This pin  defaults as ON (Logic HIGH) and\r\nwill turn OFF (Logic LOW) when "
                                        "flow rises above 2.1\r\nand ON (Logic HIGH) again when flow falls below 1.9.");
    EXPECT_EQ(c.OutHysteresisEdit.fontColour, clErrorColour);
    EXPECT_TRUE(has(c.OutRateFlowEdit.hint, "The actual threshold is the hysteresis centred"));
    EXPECT_FALSE(c.OutRateFlowHighEdit.visible);

    // Latching low selects the third latch entry and hides the hysteresis edit, and the threshold
    // hint says the pin stays off until reset.
    pin.byOptions = PinLatching | PinLatchLow;
    show(pin, args);
    EXPECT_EQ(c.OutLatchList.itemIndex, 2);
    EXPECT_FALSE(c.OutHysteresisEdit.visible);
    EXPECT_EQ(c.OutHysteresisEdit.colour, 0x70FFFFu);
    EXPECT_EQ(c.OutRateFlowEdit.hint, "For the current settings this pin defaults as ON (Logic HIGH) and\r\nwill "
                                      "turn OFF (Logic LOW) when flow falls below 2\r\nand remain OFF (Logic LOW) "
                                      "until reset.");
}

TEST_F(PinFrame, ReadBackOfTheOperatorsChoices)
{
    // The latch list on "Low Threshold" stores bits 4 and 5.
    SDigitalPinSettings pin = pinRecord(CPinType::ptOutput, COutputType::otAlarmSingle);
    show(pin, meterArgs());
    // Selecting index 2 plays the operator's choice; the read-back turns it into the two latch
    // flags.
    c.OutLatchList.select(2);
    EXPECT_EQ(readBack(pin).byOptions, PinLatching | PinLatchLow);

    // Inputs: "Both" edges store 6; on the pulse-input display "High" 8 and "Low" nothing.
    pin = pinRecord(CPinType::ptInput, COutputType::otPulse);
    pin.InputMode = CInputType::itResetAlarm;
    show(pin, meterArgs());
    // On a meter, index 2 of the edge list reads back as options 6, and the input mode is kept.
    c.EdgeSenseList.select(2);
    SDigitalPinSettings back = readBack(pin);
    EXPECT_EQ(back.byOptions, 6);
    EXPECT_EQ(back.InputMode, CInputType::itResetAlarm);
    show(pin, displayArgs());
    // On the display, index 1 stores 8 and index 0 stores no edge bits, while reset action 3
    // selects the dual swap-and-reset mode.
    c.EdgeSenseList.select(1);
    c.ResetActionList.select(3);
    back = readBack(pin, true);
    EXPECT_EQ(back.byOptions, 8);
    EXPECT_EQ(back.InputMode, CInputType::itDual_Swap_Reset);
    c.EdgeSenseList.select(0);
    EXPECT_EQ(readBack(pin, true).byOptions, 0);

    // Pulse widths are kept within 0.1 .. 25 ms: a width below a tenth
    // holds a tenth, one past 25 ms is refused and the width stays.
    pin = pinRecord(CPinType::ptOutput, COutputType::otPulse, 0xC0);
    show(pin, displayArgs());
    // Widths are stored in tenths of a millisecond, so the held minimum reads back as 1.
    c.pulseWidthEdit.text = "0.04";
    EXPECT_EQ(readBack(pin).byFixedWidth, 1);
    c.pulseWidthEdit.text = "30";
    EXPECT_EQ(readBack(pin).byFixedWidth, pin.byFixedWidth);
    // A minus sign is refused, as a file's is: the rate stays.
    c.OutPulseRateEdit.text = "-12.5";
    EXPECT_EQ(readBack(pin).fPulsePerUnit, pin.fPulsePerUnit);
}

// Each kind of pin is shown and then read back. The whole record must match byte for byte, so the
// display must restore every option bit it covers and leave other fields alone.
TEST_F(PinFrame, EveryKindOfPinComesBackAsItWasShown)
{
    struct TCase {
        const char* what;
        SDigitalPinSettings pin;
        bool tessiq;
    };
    auto input = [](CInputType mode, std::uint8_t edge) {
        SDigitalPinSettings p = pinRecord(CPinType::ptInput, COutputType::otPulse, edge);
        p.InputMode = mode;
        return p;
    };
    auto fixed = [] {
        SDigitalPinSettings p = pinRecord(CPinType::ptOutput, COutputType::otPulse, 0xC0);
        p.byFixedWidth = 12;
        p.fPulsePerUnit = 12.25f;
        return p;
    };
    const TCase cases[] = {
        {"pulse", pinRecord(CPinType::ptOutput, COutputType::otPulse), false},
        {"fixed-width pulse on the display", fixed(), true},
        {"single alarm", pinRecord(CPinType::ptOutput, COutputType::otAlarmSingle, 0x01), false},
        {"single alarm latched high", pinRecord(CPinType::ptOutput, COutputType::otAlarmSingle, 0x10), false},
        {"dual alarm", pinRecord(CPinType::ptOutput, COutputType::otAlarmDual), false},
        {"dual alarm out of range", pinRecord(CPinType::ptOutput, COutputType::otAlarmDual, 0x11), false},
        {"direction inverted", pinRecord(CPinType::ptOutput, COutputType::otDirection, 0x01), false},
        {"no liquid", pinRecord(CPinType::ptOutput, COutputType::otNoLiquid), false},
        {"input reset batch, falling", input(CInputType::itResetBatch, 4), false},
        {"input select display, high", input(CInputType::itRate_Total_Swap, 8), true},
        {"not used", pinRecord(CPinType::ptNotUsed, COutputType::otPulse), false},
    };
    for (const TCase& k : cases) {
        TPinFrameControls frame;
        TPinFrameLogic::Initialise(frame, "Pin 1");
        bool high = false;
        TPinFrameLogic::UpdateDisplayFromSettings(frame, k.pin, k.tessiq ? displayArgs() : meterArgs(), high);
        SDigitalPinSettings back = k.pin;
        // byOptions is overwritten before the read-back, so a match proves that the display wrote
        // the option byte back rather than leaving it.
        std::memset(static_cast<void*>(&back.byOptions), 0xAA, 1);
        TPinFrameLogic::UpdateSettingsFromDisplay(frame, back, k.tessiq);
        EXPECT_EQ(std::memcmp(&back, &k.pin, sizeof back), 0) << k.what;
    }
}

// Every number edit of the frame takes a finite number in its range (as its
// field holds it), with either separator; any other text leaves its field
// as it was, is marked refused, stays on screen in the error colour with
// the range hint, and loses that look once its field shows a taken value.
TEST_F(PinFrame, NumberEditsTakeOnlyNumbersInTheirRange)
{
    // Each row names one number edit: its refusal slot, the output and options that make it
    // visible, a member pointer to its control, and how to read its field in the units that are
    // typed.
    struct TEditCase {
        const char* name;
        CPinNumber which;
        COutputType output;
        std::uint8_t options;
        TEditState TPinFrameControls::*edit;
        std::function<double(const SDigitalPinSettings&)> field;
    };
    const TEditCase edits[] = {
        {"pulses", PinPulses, COutputType::otPulse, 0, &TPinFrameControls::OutPulseRateEdit,
         [](const SDigitalPinSettings& p) { return p.fPulsePerUnit; }},
        {"width", PinWidth, COutputType::otPulse, 0xC0, &TPinFrameControls::pulseWidthEdit,
         [](const SDigitalPinSettings& p) { return p.byFixedWidth / 10.0; }},
        {"low", PinLowThreshold, COutputType::otAlarmSingle, 0, &TPinFrameControls::OutRateFlowEdit,
         [](const SDigitalPinSettings& p) { return p.fFlowThresholdLow; }},
        {"high", PinHighThreshold, COutputType::otAlarmDual, 0, &TPinFrameControls::OutRateFlowHighEdit,
         [](const SDigitalPinSettings& p) { return p.fFlowThresholdHigh; }},
    };
    struct TText {
        const char* typed;
        bool taken;
        double value;  // as the field holds it
    };
    // "1e40" overflows a float and "5e9" is not taken either. The comma works as a decimal
    // separator and surrounding spaces are ignored. Empty, doubled-point and infinite text are
    // refused.
    const TText texts[] = {
        {"abc", false, 0},  {"1e40", false, 0}, {"5e9", false, 0},      {"", false, 0},
        {"1,5", true, 1.5}, {" 2.5 ", true, 2.5}, {"1.5.1", false, 0}, {"inf", false, 0},
    };
    for (const TEditCase& e : edits) {
        for (const TText& t : texts) {
            SCOPED_TRACE(std::string(e.name) + " \"" + t.typed + "\"");
            SDigitalPinSettings pin = pinRecord(CPinType::ptOutput, e.output, e.options);
            // A 2 ms width (20 tenths) at one pulse per unit, so the width edit starts from an
            // accepted value.
            pin.byFixedWidth = 20;
            pin.fPulsePerUnit = 1;  // a rate at which 2 ms pulses fit
            show(pin, displayArgs());
            ASSERT_TRUE((c.*e.edit).visible);
            (c.*e.edit).text = t.typed;
            TPinRefusals refused{};
            SDigitalPinSettings back = pin;
            // Passing refused asks the read-back to mark each edit whose text it would not take.
            TPinFrameLogic::UpdateSettingsFromDisplay(c, back, true, &refused);
            EXPECT_EQ(refused[e.which], !t.taken);
            // A refused text leaves the field as it was, and a taken one stores the typed value.
            // For example, " 2.5 " in the width edit becomes 25 tenths, read here as 2.5.
            EXPECT_DOUBLE_EQ(e.field(back), t.taken ? t.value : e.field(pin));
            // The other fields are read as usual.
            EXPECT_EQ(back.OutputMode, e.output);

            // Showing the record again with the refusals keeps the typed text on screen in the
            // error look; the next plain show drops that look.
            TPinDisplayArgs args = displayArgs();
            args.refused = refused;
            show(back, args);
            const TEditState& shown = c.*e.edit;
            if (!t.taken) {
                EXPECT_EQ(shown.text, t.typed);
                EXPECT_EQ(shown.colour, clErrorColour);
                EXPECT_EQ(shown.hint, NumberRangeHint(TPinFrameLogic::NumberRows()[e.which].range));
                // Corrected: the look goes.
                show(back, displayArgs());
                EXPECT_NE((c.*e.edit).colour, clErrorColour);
                EXPECT_NE((c.*e.edit).hint, NumberRangeHint(TPinFrameLogic::NumberRows()[e.which].range));
            } else {
                EXPECT_NE(shown.colour, clErrorColour);
            }
        }
    }
    // A value a meter reports outside the typed range comes back unchanged.
    SDigitalPinSettings pin = pinRecord(CPinType::ptOutput, COutputType::otAlarmDual);
    // These values near the float limits are shown and read back without any typing, so no refusal
    // is recorded and both thresholds compare exactly equal.
    pin.fFlowThresholdLow = -3.4e38f;
    pin.fFlowThresholdHigh = 3.4e38f;
    show(pin, meterArgs());
    TPinRefusals refused{};
    SDigitalPinSettings back = pin;
    TPinFrameLogic::UpdateSettingsFromDisplay(c, back, false, &refused);
    EXPECT_EQ(refused, TPinRefusals{});
    EXPECT_EQ(back.fFlowThresholdLow, pin.fFlowThresholdLow);
    EXPECT_EQ(back.fFlowThresholdHigh, pin.fFlowThresholdHigh);
}

}  // namespace
