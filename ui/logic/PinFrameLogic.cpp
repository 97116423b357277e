/*
 * Moves one digital pin's settings between SDigitalPinSettings and the state of its frame
 * controls, and drives the small pin-mode selector. UpdateDisplayFromSettings clears old refusal
 * marks and fills the action list for the link type. It then picks a page from PinMode and
 * OutputMode and hands off to showInput, showPulse or showAlarm, which set texts, hints and error
 * colours; refused rows are marked last. UpdateSettingsFromDisplay goes the other way: it rebuilds
 * byOptions from the controls and reads only the chosen mode's number rows through the shared Rows
 * table. It records any row whose text is refused, so the next display leaves that text as typed.
 */
#include "ui/logic/PinFrameLogic.h"

#include "core/DqtUtils.h"
#include "core/SettingFields.h"
#include "ui/logic/SettingsRules.h"

#include <algorithm>
#include <cmath>

namespace {

// Background of the hysteresis edit: plain while hysteresis applies, pale yellow while latching
// makes it unused.
constexpr TColor HysteresisPlain = clCream;
constexpr TColor HysteresisLatched = clPaleYellow;

// Replaces only the first "%s"; a pattern without one is returned unchanged.
std::string withName(const char* pattern, const std::string& name)
{
    std::string text = pattern;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

// Threshold values in the alarm hints are written with six significant digits.
std::string sig(double value)
{
    return SigDigitsStr(6, value);
}

// Restored as the pulse-rate hint when refusal marks are cleared; showPulse leaves that hint
// untouched on non-Tessiq links, so this text is what they show.
constexpr const char* PulseRatePlainHint = "Pulses per unit (can be a fractional number)";

// Each field's one range (core/SettingFields.h), which a file's key meets
// too.
const std::array<TPinNumberRow, PinNumberCount> Rows = {{
    {"pulses per unit", &TPinFrameControls::OutPulseRateEdit,
     [](const SDigitalPinSettings& p) { return static_cast<double>(p.fPulsePerUnit); },
     // No negatives: "-5" is refused, as a file's -5 is.
     [](SDigitalPinSettings& p, double v) { p.fPulsePerUnit = static_cast<float>(v); },
     settingfield::PulsesPerUnit.Range},
    // Typed in milliseconds, held in tenths from 1 to 250 (a width below a
    // tenth holds one tenth).
    {"pulse width", &TPinFrameControls::pulseWidthEdit,
     [](const SDigitalPinSettings& p) { return p.byFixedWidth / 10.0; },
     [](SDigitalPinSettings& p, double v) {
         // The value is typed in milliseconds and held in tenths: 2.34 ms becomes Round(23.4) = 23
         // tenths, 0.02 ms becomes 0 and is clamped to 1, and 30 ms becomes 300 and is clamped to
         // 250.
         p.byFixedWidth = static_cast<std::uint8_t>(std::clamp(Round(v * 10.0), 1.0, 250.0));
     },
     settingfield::PulseWidth.Range, [](const SDigitalPinSettings& p) { return FormatFixed(p.byFixedWidth / 10.0, 1); },
     settingfield::PulseWidth.Held},
    {"low threshold", &TPinFrameControls::OutRateFlowEdit,
     [](const SDigitalPinSettings& p) { return static_cast<double>(p.fFlowThresholdLow); },
     [](SDigitalPinSettings& p, double v) { p.fFlowThresholdLow = static_cast<float>(v); }, settingfield::Real.Range},
    {"high threshold", &TPinFrameControls::OutRateFlowHighEdit,
     [](const SDigitalPinSettings& p) { return static_cast<double>(p.fFlowThresholdHigh); },
     [](SDigitalPinSettings& p, double v) { p.fFlowThresholdHigh = static_cast<float>(v); }, settingfield::Real.Range},
}};

// A refused text stays for the operator to correct.
void showRow(TPinFrameControls& c, const SDigitalPinSettings& pin, CPinNumber which, const TPinDisplayArgs& args)
{
    // Rows is indexed by CPinNumber, so each entry must sit at its enum's position. Only rows that
    // were not refused are rewritten from the settings.
    if (!args.refused[which])
        ShowNumberRow(c, pin, Rows[which]);
}

// The output radios are one group: checking one clears the others.
void checkOutput(TPinFrameControls& c, TCheckState& radio)
{
    // Setting checked to the comparison leaves only the given radio on among the five.
    for (TCheckState* r : {&c.PinPulseRB, &c.PinRateSingleRB, &c.PinRateDualRB, &c.PinPolarityRB, &c.NoFluidRBtn})
        r->checked = r == &radio;
}

void setItems(TListState& list, std::vector<std::string> items)
{
    // The old index is reapplied after the items change, so a choice keeps its row position when
    // the list is swapped for another set.
    const int index = list.itemIndex;
    list.items = std::move(items);
    list.select(index);
}

}  // namespace

TPinFrameControls::TPinFrameControls()
{
    PinPulseLabel.caption = "Pulse";
    AlarmRBLabel.caption = "Single      Dual \n Flow-Alarm  ";
    PinPolarityLabel.caption = "Reverse flow";
    NoFluidLabel.caption = "No Liquid";
    // Same text as PulseRatePlainHint, the hint the pulse-rate edit returns to when a refusal is
    // cleared.
    OutPulseRateEdit.hint = "Pulses per unit (can be a fractional number)";
    pulseWidthLabel.caption = "Width (ms):";
    HighLowLabel.caption = "Low             High";
    LatchLabel.caption = "Latching:";
    HysteresisLabel.caption = "Hysteresis (%):";
    ActionLabel.caption = "Action:";
    EdgeLabel.caption = "Active Edge";
}

void TPinFrameLogic::Initialise(TPinFrameControls& c, const std::string& sName)
{
    // Each hint names the pin through withName; a label gets the same hint as its radio, so
    // hovering over either explains it.
    c.PinPulseRB.hint = c.PinPulseLabel.hint = withName("Tick to generate pulses on %s", sName);
    c.PinRateSingleRB.hint = c.AlarmRBLabel.hint = withName("Tick for %s to be used as a Flow switch", sName);
    c.PinRateDualRB.hint = withName("When ticked %s will activate high and low alarms", sName);
    c.PinPolarityRB.hint = c.PinPolarityLabel.hint =
        withName("When ticked %s will indicate flow direction; OFF = +ve flow, ON = -ve flow", sName);
    c.NoFluidRBtn.hint = c.NoFluidLabel.hint = withName("When ticked %s will indicate that no liquid is detected", sName);
    c.sPinName = sName;
    c.bEdited = false;
}

void TPinFrameLogic::UpdateDisplayFromSettings(TPinFrameControls& c, const SDigitalPinSettings& pin,
                                               const TPinDisplayArgs& args, bool& rateTooHigh)
{
    // Only showPulse ever sets rateTooHigh to true, so it starts false for every other mode.
    rateTooHigh = false;
    // Every row's refusal mark is cleared first; the pulse-rate edit gets its plain hint back, and
    // the other rows get an empty one.
    for (const TPinNumberRow& row : Rows)
        ClearNumberRefused(c.*row.edit, row.range, row.edit == &TPinFrameControls::OutPulseRateEdit ? PulseRatePlainHint : "");
    // showPulse only ever sets the error colour, so the normal colour is restored here first.
    c.OutPulseRateEdit.colour = clWindow;

    // A Tessiq link offers four input actions with an explanatory hint; other links offer three,
    // or six when args.hasBatch is set.
    if (args.isTessiqLink) {
        setItems(c.ResetActionList, {"None", "Reset Total", "Select Display", "Dual Action"});
        c.ResetActionList.hint =
            "\"Reset Total\" resets the totalised flow to zero.\r\n"
            "\"Select Display\" lets the active level choose totalised flow display, otherwise flow rate is "
            "displayed.\r\n"
            "\"Dual Action\" overrides (and disables) the magnetic switch.  It toggles the display between "
            "total and rate\r\n"
            "for a short pulse, whereas a pulse lasting 4 seconds or more resets the totalised flow to zero.\r\n";
    } else {
        c.ResetActionList.hint = "Select action to be performed by input signal";
        if (args.hasBatch)
            setItems(c.ResetActionList,
                     {"None", "Reset Total", "Reset Alarm", "Reset Flowmeter", "Start/Pause Batch", "Reset Batch"});
        else
            setItems(c.ResetActionList, {"None", "Reset Total", "Reset Alarm"});
    }

    // On a Tessiq link the reverse-flow radio, its label and the latch list are hidden. The radio
    // is also unchecked, so reading the display back cannot choose direction output.
    const bool shown = !args.isTessiqLink;
    if (args.isTessiqLink)
        c.PinPolarityRB.checked = false;
    c.PinPolarityRB.visible = c.PinPolarityLabel.visible = c.LatchLabel.visible = c.OutLatchList.visible = shown;

    // The pin mode picks the page; an unused pin, or an output set to otNone, shows the unused
    // page.
    switch (pin.PinMode) {
    case CPinType::ptNotUsed:
        c.PinModePage = CPinPage::UnusedPage;
        c.PinOutputPanel.visible = false;
        c.UnusedPinLabel.caption = "This pin is currently not being used";
        break;
    case CPinType::ptInput:
        showInput(c, pin, args);
        break;
    case CPinType::ptOutput:
        c.PinOutputPanel.visible = true;
        c.UnusedPinLabel.caption = "Unused output pin";
        // The no-liquid radio and its label appear only when args.hasNoFluidButton is set.
        c.NoFluidRBtn.visible = c.NoFluidLabel.visible = args.hasNoFluidButton;
        switch (pin.OutputMode) {
        case COutputType::otNone: c.PinModePage = CPinPage::UnusedPage; break;
        case COutputType::otPulse: showPulse(c, pin, args, rateTooHigh); break;
        case COutputType::otAlarmSingle:
        case COutputType::otAlarmDual: showAlarm(c, pin, args); break;
        case COutputType::otDirection:
        case COutputType::otNoLiquid: {
            const bool direction = pin.OutputMode == COutputType::otDirection;
            // On a Tessiq link the radios are left as they are, since the polarity radio is hidden
            // there.
            if (!args.isTessiqLink)
                checkOutput(c, direction ? c.PinPolarityRB : c.NoFluidRBtn);
            c.PinModePage = CPinPage::PolarityPage;
            c.OutPolarityInvertBox.checked = (pin.byOptions & PinInverted) != 0;
            const std::string level = PinLevelText(args.byPinLevel);
            // The other level is the opposite of byPinLevel (0 gives 1, any other value gives 0),
            // so the hint can describe both states of the invert box.
            const std::string other = PinLevelText(args.byPinLevel == 0 ? 1 : 0);
            if (direction)
                c.OutPolarityInvertBox.hint = "Change sense of Polarity Indicator:\r\nReverse flow " + level +
                                              " when not checked" + LineBreak + "Reverse flow " + other +
                                              " when checked";
            else
                c.OutPolarityInvertBox.hint = "Change sense of No Liquid Indicator:\r\nNo liquid " + level +
                                              " when not checked" + LineBreak + "No liquid " + other +
                                              " when checked";
            break;
        }
        default: break;
        }
        break;
    default: break;
    }
    // Refusal marks are applied after the page is shown, so the colours and hints set by showPulse
    // and showAlarm do not overwrite them.
    for (int k = 0; k < PinNumberCount; ++k)
        if (args.refused[static_cast<std::size_t>(k)])
            ShowNumberRefused(c.*Rows[static_cast<std::size_t>(k)].edit, Rows[static_cast<std::size_t>(k)].range);
}

// Gives callers outside this file the same Rows table that the frame reads and writes.
const std::array<TPinNumberRow, PinNumberCount>& TPinFrameLogic::NumberRows()
{
    return Rows;
}

void TPinFrameLogic::showPulse(TPinFrameControls& c, const SDigitalPinSettings& pin, const TPinDisplayArgs& args,
                               bool& rateTooHigh)
{
    c.PinModePage = CPinPage::PulsePage;
    c.PulseLabel.caption = "Pulses per " + args.sUnitSingular + ":";
    showRow(c, pin, PinPulses, args);
    checkOutput(c, c.PinPulseRB);
    c.HighLowLabel.visible = false;
    const bool synchronous = (pin.byOptions & PinSynchronous) != 0;
    c.synchRB.checked = synchronous;
    c.asynchRB.checked = !synchronous;
    c.fixedWidthCB.checked = (pin.byOptions & PinFixedWidth) != 0;

    // Other links have no synchronous mode or width, so those controls are hidden and the rate is
    // not checked against any limit.
    if (!args.isTessiqLink) {
        c.synchRB.visible = c.asynchRB.visible = c.fixedWidthCB.visible = false;
        c.pulseWidthEdit.visible = c.pulseWidthLabel.visible = false;
        return;
    }

    showRow(c, pin, PinWidth, args);
    const double rate = pin.fPulsePerUnit;
    // M is the highest pulses per unit that keeps the output under maxPulseFreq at 120% of
    // maxFlowSetPoint; for example, 5000 / 100 / 1.2 gives about 41.67.
    const double M = args.maxPulseFreq / args.maxFlowSetPoint / 1.2;

    if (synchronous) {
        // Synchronous pulses are also capped by KsFactor, so the smaller of the two limits is
        // shown and checked.
        const double limit = std::min(M, args.KsFactor);
        c.OutPulseRateEdit.hint = "Output pulses per unit (maximum value: " + FormatUpToTwoDecimals(limit) +
                                  " pulse/" + args.sUnit + ").";
        if (rate > limit) {
            rateTooHigh = true;
            c.OutPulseRateEdit.colour = clErrorColour;
        }
        if (c.fixedWidthCB.checked) {
            c.pulseWidthEdit.colour = clWindow;
            // W is the pulse period in tenths of a millisecond at 120% flow, taking flow times
            // rate as pulses per second: flow 100 and rate 10 give 10000 / 1200 ≈ 8.33.
            const double W = 10000.0 / (1.2 * args.maxFlowSetPoint * rate);
            double allowed = std::min(W, 250.0);
            // Below 2 tenths (0.2 ms, the 5 kHz named in the hint) the edit is marked in error.
            if (W < 2.0) {
                c.pulseWidthEdit.hint =
                    "Fixed width pulses cannot be guaranteed to work at such a high pulse rate (max 5kHz)";
                c.pulseWidthEdit.colour = clErrorColour;
            } else {
                // Otherwise the limit is the period less 1.5 tenths, rounded and capped at 250:
                // 8.33 - 1.5 = 6.83 rounds to 7, shown as "maximum 0.7ms".
                allowed = Round(std::min(W - 1.5, 250.0));
                c.pulseWidthEdit.hint = "Enter pulse width in ms: minumum 0.1ms, maximum " +
                                        FormatFixed(allowed / 10.0, 1) + "ms";
            }
            // A held width of 0, below the 0.1 ms minimum, or one above the allowed limit is
            // marked in error.
            if (pin.byFixedWidth == 0 || pin.byFixedWidth > allowed)
                c.pulseWidthEdit.colour = clErrorColour;
        }
    } else {
        c.OutPulseRateEdit.hint =
            "Output pulses per unit (maximum value: " + FormatUpToTwoDecimals(M) + " pulse/" + args.sUnit + ").";
        if (rate > M) {
            rateTooHigh = true;
            c.OutPulseRateEdit.colour = clErrorColour;
        }
    }

    c.asynchRB.visible = true;
    c.asynchRB.hint =
        "Select this for evenly spaced output pulses derived from the input pulse \r\n"
        "frequency, with the output rate updated every 'analog response time'.\r\n"
        "This option also allows up-scaling of the pulse rate to a maximum of 5kHz";
    c.synchRB.visible = true;
    // The fixed-width box is offered only for synchronous pulses.
    c.fixedWidthCB.visible = synchronous;
    // The width belongs to fixed-width synchronous pulses only.
    c.pulseWidthEdit.visible = c.pulseWidthLabel.visible = synchronous && c.fixedWidthCB.checked;
}

void TPinFrameLogic::showAlarm(TPinFrameControls& c, const SDigitalPinSettings& pin, const TPinDisplayArgs& args)
{
    // Both threshold edits start with the normal colour; only the dual-alarm overlap check turns
    // them red.
    c.OutRateFlowEdit.colour = c.OutRateFlowHighEdit.colour = clWindow;
    c.PinModePage = CPinPage::AlarmPage;
    showRow(c, pin, PinLowThreshold, args);
    showRow(c, pin, PinHighThreshold, args);

    // Inverting swaps which state is active: with the bit set, the active state is OFF at the
    // other level and the default is ON.
    const bool inverted = (pin.byOptions & PinInverted) != 0;
    const std::string L = PinLevelText(args.byPinLevel);
    const std::string Lother = PinLevelText(args.byPinLevel == 0 ? 1 : 0);
    c.OutInvertAlarmBox.checked = inverted;
    c.OutInvertAlarmBox.hint = "Change sense of Alarm:\r\nActive output " + L + " when not checked" + LineBreak +
                               "Active output " + Lother + " when checked";
    const std::string ON = "ON (" + L + ")";
    const std::string OFF = "OFF (" + Lother + ")";
    const std::string active = inverted ? OFF : ON;
    const std::string deflt = inverted ? ON : OFF;
    c.OutHysteresisEdit.fontColour = inverted ? clErrorColour : clWindowText;
    c.OutHysteresisEdit.text = std::to_string(pin.byHysteresis);
    // h is half the hysteresis percentage as a fraction, so the band is centred on the threshold:
    // 10% gives h = 0.05, and a low threshold of 100 switches at 105 when flow rises and 95 when
    // it falls.
    double h = pin.byHysteresis / 200.0;
    c.ThresholdLabel.caption = "Threshold\n(" + args.sUnit + "/" + args.sRate + "):";

    const double low = pin.fFlowThresholdLow;
    const double high = pin.fFlowThresholdHigh;
    const bool latching = (pin.byOptions & PinLatching) != 0;
    auto showHysteresis = [&c](bool visible) {
        c.HysteresisLabel.visible = c.OutHysteresisEdit.visible = visible;
        c.OutHysteresisDownBtn.visible = c.OutHysteresisUpBtn.visible = visible;
    };
    // The sentence about centred hysteresis is added only when hysteresis is shown and nonzero.
    auto lead = [&](bool hysteresisShown) {
        return hysteresisShown && h > 0
                   ? std::string("The actual threshold is the hysteresis centred around this value.\r\n"
                                 "For the current settings this pin")
                   : std::string("For the current settings this pin");
    };

    std::string T;
    bool hysteresisShown = true;
    if (pin.OutputMode == COutputType::otAlarmSingle) {
        checkOutput(c, c.PinRateSingleRB);
        c.HighLowLabel.visible = c.OutRateFlowHighEdit.visible = false;
        setItems(c.OutLatchList, {"None", "High Threshold", "Low Threshold"});
        // The latch row comes from the option bits: not latching gives 0 (None), latching without
        // PinLatchLow gives 1 (High Threshold), and latching with it gives 2 (Low Threshold).
        // alarmOptions writes the same bits back.
        const int latch = !latching ? 0 : ((pin.byOptions & PinLatchLow) == 0 ? 1 : 2);
        c.OutLatchList.select(latch);
        const std::string A = sig((1 + h) * low), B = sig((1 - h) * low), C = sig(low);
        switch (latch) {
        case 0:
            T = " defaults as " + deflt + " and" + LineBreak + "will turn " + active + " when flow rises above " + A +
                LineBreak + "and " + deflt + " again when flow falls below " + B + ".";
            c.OutHysteresisEdit.colour = HysteresisPlain;
            break;
        case 1:
            // A latched alarm switches at the bare threshold C, so hysteresis is hidden.
            hysteresisShown = false;
            T = " defaults as " + deflt + " and" + LineBreak + "will turn " + active + " when flow rises above " + C +
                LineBreak + "and remain " + active + " until reset.";
            c.OutHysteresisEdit.colour = HysteresisLatched;
            break;
        default:
            hysteresisShown = false;
            T = " defaults as " + active + " and" + LineBreak + "will turn " + deflt + " when flow falls below " + C +
                LineBreak + "and remain " + deflt + " until reset.";
            c.OutHysteresisEdit.colour = HysteresisLatched;
            break;
        }
        showHysteresis(hysteresisShown);
        c.OutHysteresisEdit.hint = "This pin " + T;
        c.OutRateFlowEdit.hint = lead(hysteresisShown) + T;
        // The high edit is hidden for a single alarm, so its hint is cleared.
        c.OutRateFlowHighEdit.hint.clear();
        return;
    }

    // Dual alarm.
    checkOutput(c, c.PinRateDualRB);
    c.HighLowLabel.visible = c.OutRateFlowHighEdit.visible = true;
    setItems(c.OutLatchList, {"None", "Out of Range"});
    if (!latching) {
        hysteresisShown = true;
        c.OutLatchList.select(0);
    } else {
        hysteresisShown = false;
        c.OutLatchList.select(1);
        // Latching dual alarms take no hysteresis, so h is zeroed before the overlap check and the
        // texts.
        h = 0;
    }
    showHysteresis(hysteresisShown);
    // The low band's top must not pass the high band's bottom. Low 90, high 100, h 0.05 gives 94.5
    // ≤ 95 and passes; low 95 gives 99.75 > 95 and is refused, and the hints then carry only the
    // error.
    if ((1 + h) * low > (1 - h) * high) {
        const std::string error = "Error : Threshold regions overlap or are in wrong order";
        c.OutHysteresisEdit.hint = c.OutRateFlowEdit.hint = c.OutRateFlowHighEdit.hint = error;
        c.OutRateFlowEdit.colour = c.OutRateFlowHighEdit.colour = clErrorColour;
        return;
    }
    const std::string A = sig((1 + h) * low), B = sig((1 - h) * low), C = sig(low);
    const std::string D = sig((1 + h) * high), E = sig((1 - h) * high), F = sig(high);
    if (!latching) {
        T = " defaults as " + deflt + " and" + LineBreak + "will turn " + active + " when flow rises above " + A +
            LineBreak + "and " + deflt + " again when flow falls below " + B + "." + LineBreak +
            "In addition this pin" + LineBreak + "will turn " + deflt + " when flow rises above " + D + LineBreak +
            "and " + active + " again when flow falls below " + E + ".";
        c.OutHysteresisEdit.colour = HysteresisPlain;
    } else {
        // A latched dual alarm goes active outside the range from C to F and stays active until
        // reset.
        T = " defaults as " + deflt + " and" + LineBreak + "will turn " + active + " when flow rises above " + F +
            " OR when flow falls below " + C + LineBreak + "and remain " + active + " until reset.";
        c.OutHysteresisEdit.colour = HysteresisLatched;
    }
    c.OutHysteresisEdit.hint = "This pin " + T;
    c.OutRateFlowHighEdit.hint = lead(hysteresisShown) + T;
    c.OutRateFlowEdit.hint = lead(hysteresisShown) + T;
}

void TPinFrameLogic::showInput(TPinFrameControls& c, const SDigitalPinSettings& pin, const TPinDisplayArgs& args)
{
    c.PinModePage = CPinPage::InputPage;
    c.PinOutputPanel.visible = false;
    // The input mode's ordinal selects the action row.
    const int mode = Ordinal(pin.InputMode);
    if (args.isTessiqLink) {
        c.EdgeLabel.caption = "Active Level";
        setItems(c.EdgeSenseList, {"Low", "High"});
        // Tessiq rows map to ordinals 0, 1, 6 and 7; any other ordinal shows no selection. modeOf
        // in UpdateSettingsFromDisplay maps the rows back.
        static constexpr int actionOf[8] = {0, 1, -1, -1, -1, -1, 2, 3};
        c.ResetActionList.select(mode < 8 ? actionOf[mode] : -1);
    } else {
        c.EdgeLabel.caption = "Active Edge";
        setItems(c.EdgeSenseList, {"Rising", "Falling", "Both"});
        // Other links list their actions in ordinal order, so an ordinal up to 5 is its row
        // directly; a larger one shows no selection.
        c.ResetActionList.select(mode <= 5 ? mode : -1);
    }
    // Only the edge bits decide the row. PinLevelHigh selects row 1, which is "High" in the Tessiq
    // level list, and any other combination falls back to row 0.
    switch (pin.byOptions & PinEdgeBits) {
    case PinEdgeRising: c.EdgeSenseList.select(0); break;
    case PinEdgeFalling: c.EdgeSenseList.select(1); break;
    case PinEdgeBoth: c.EdgeSenseList.select(2); break;
    case PinLevelHigh: c.EdgeSenseList.select(1); break;
    default: c.EdgeSenseList.select(0); break;
    }
}

void TPinFrameLogic::UpdateSettingsFromDisplay(const TPinFrameControls& c, SDigitalPinSettings& pin,
                                               bool isTessiqLink, TPinRefusals* refused)
{
    // Refusals are reset first, so only rows read in this call can end up marked.
    if (refused)
        refused->fill(false);
    auto read = [&](CPinNumber which) {
        // A row whose text ReadNumberRow refuses is recorded only when the caller passed a refusal
        // array.
        if (!ReadNumberRow(c, pin, Rows[which]) && refused)
            (*refused)[which] = true;
    };
    // byOptions is rebuilt from zero so bits of a mode no longer chosen do not linger. Number
    // fields of other modes keep their old values, since only the chosen mode's rows are read.
    pin.byOptions = 0;
    if (pin.PinMode == CPinType::ptOutput) {
        // otNone stays when no output radio is checked.
        pin.OutputMode = COutputType::otNone;
        auto alarmOptions = [&] {
            // The hysteresis text is parsed and clamped into a byte.
            pin.byHysteresis = ClampToByte(SafeStrToInt(c.OutHysteresisEdit.text));
            if (c.OutInvertAlarmBox.checked)
                pin.byOptions |= PinInverted;
            if (c.OutLatchList.itemIndex > 0)
                pin.byOptions |= PinLatching;
            if (c.OutLatchList.itemIndex == 2)
                pin.byOptions |= PinLatchLow;
        };
        if (c.PinPulseRB.checked) {
            pin.OutputMode = COutputType::otPulse;
            read(PinPulses);
            // The width is read, and the fixed-width bit can be set, only for synchronous pulses.
            if (c.synchRB.checked) {
                pin.byOptions |= PinSynchronous;
                if (c.fixedWidthCB.checked)
                    pin.byOptions |= PinFixedWidth;
                read(PinWidth);
            }
        }
        if (c.PinRateSingleRB.checked) {
            pin.OutputMode = COutputType::otAlarmSingle;
            read(PinLowThreshold);
            alarmOptions();
        }
        if (c.PinRateDualRB.checked) {
            pin.OutputMode = COutputType::otAlarmDual;
            read(PinLowThreshold);
            read(PinHighThreshold);
            alarmOptions();
        }
        if (c.PinPolarityRB.checked) {
            pin.OutputMode = COutputType::otDirection;
            if (c.OutPolarityInvertBox.checked)
                pin.byOptions |= PinInverted;
        }
        if (c.NoFluidRBtn.checked) {
            pin.OutputMode = COutputType::otNoLiquid;
            if (c.OutPolarityInvertBox.checked)
                pin.byOptions |= PinInverted;
        }
    } else if (pin.PinMode == CPinType::ptInput) {
        const int action = c.ResetActionList.itemIndex;
        const int edge = c.EdgeSenseList.itemIndex;
        if (isTessiqLink) {
            static constexpr CInputType modeOf[4] = {CInputType::itNone, CInputType::itResetTotal,
                                                     CInputType::itRate_Total_Swap, CInputType::itDual_Swap_Reset};
            // Rows outside 0 to 3, including -1 for no selection, become itNone.
            pin.InputMode = action >= 0 && action < 4 ? modeOf[action] : CInputType::itNone;
            // Level Low (row 0) sets no edge bits; row 1 sets PinLevelHigh and row 2 sets
            // PinEdgeBoth.
            if (edge == 1)
                pin.byOptions |= PinLevelHigh;
            else if (edge == 2)
                pin.byOptions |= PinEdgeBoth;
        } else {
            // The row is cast straight to CInputType, so rows 1 to 5 must follow that enum's
            // ordinals; row 0 and no selection give itNone.
            pin.InputMode = action >= 1 && action <= 5 ? static_cast<CInputType>(action) : CInputType::itNone;
            static constexpr std::uint8_t bitsOf[3] = {PinEdgeRising, PinEdgeFalling, PinEdgeBoth};
            // No selection falls back to a rising edge.
            pin.byOptions |= edge >= 0 && edge < 3 ? bitsOf[edge] : PinEdgeRising;
        }
    }
}

void TPinFrameLogic::OutHysteresisUpBtnClick(TPinFrameControls& c)
{
    // The text is parsed by SafeStrToInt, stepped by the shared rule and written back as digits;
    // the settings take the new value on the next UpdateSettingsFromDisplay.
    c.OutHysteresisEdit.text = std::to_string(AlarmHysteresisStepUp(SafeStrToInt(c.OutHysteresisEdit.text)));
}

void TPinFrameLogic::OutHysteresisDownBtnClick(TPinFrameControls& c)
{
    // The same for a step down.
    c.OutHysteresisEdit.text = std::to_string(AlarmHysteresisStepDown(SafeStrToInt(c.OutHysteresisEdit.text)));
}

// ---------------------------------------------------------------------------

void TPinSelectionLogic::Initialise(TPinSelectionControls& c, int iIndex, bool bEnableInput, const std::string& sName)
{
    c.index = iIndex;
    c.visible = true;
    c.PinInputRB.enabled = bEnableInput;
    // When input is not allowed for this pin, its label is greyed and loses its hint, while the
    // radio still gets its own hint below.
    if (bEnableInput) {
        c.InputLabel.fontColour = clWindowText;
        c.InputLabel.hint = withName("Tick this box to use %s as a TTL digital input for remote control", sName);
    } else {
        c.InputLabel.fontColour = clSilver;
        c.InputLabel.hint.clear();
    }
    c.PinNotUsedRB.hint = c.NotUsedLabel.hint = withName("Tick this box if %s is not being used", sName);
    c.PinInputRB.hint = withName("Tick this box to use %s as a TTL digital input for remote control", sName);
    c.PinOutputRB.hint = c.OutputLabel.hint = withName("Tick this box to use %s as an Open Collector output", sName);
    c.NotUsedLabel.caption = "Not used";
    c.OutputLabel.caption = "Output";
    c.InputLabel.caption = "Input";
}

void TPinSelectionLogic::ShowPinMode(TPinSelectionControls& c, CPinType mode)
{
    // At most one radio is checked; a mode other than these three clears all of them.
    c.PinNotUsedRB.checked = mode == CPinType::ptNotUsed;
    c.PinOutputRB.checked = mode == CPinType::ptOutput;
    c.PinInputRB.checked = mode == CPinType::ptInput;
}

CPinType TPinSelectionLogic::PinMode(const TPinSelectionControls& c)
{
    // Output is tested before input, and when neither is checked the pin counts as not used.
    if (c.PinOutputRB.checked)
        return CPinType::ptOutput;
    if (c.PinInputRB.checked)
        return CPinType::ptInput;
    return CPinType::ptNotUsed;
}
