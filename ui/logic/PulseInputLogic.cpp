/*
 * Drives the pulse-input page. It shows and writes the linearisation table, the input edge, the
 * reed input, and the response time or automatic smoothing. The table has two forms. In the 16-bit
 * form the flow and k-factor pairs are encoded in the user config's Correction words; the float
 * form is used when the link reports separate pulse-input config and reads the link's
 * pulseInputLinearisation points. UpdateDisplayFromSettings fills c_ with bAutoSetting_ held, so
 * the handlers it triggers do nothing. It also keeps a snapshot of the table it showed, so that a
 * refused cell writes back the value shown before. Typing restarts a timer tagged with the link
 * generation. When it fires, interfaceChange writes the page, redisplays it from the written
 * record and tells the settings frame.
 */
#include "ui/logic/PulseInputLogic.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "ui/logic/FlagScope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The offsets passed to DecodeFloat16 and EncodeFloat16Rounded for the flow and k-factor columns.
// The write pass sends AutoResponseIndex when auto smoothing is checked, and the display pass
// treats that index as checked.
constexpr int FlowOffset = 11;
constexpr int KFactorOffset = 9;
constexpr int AutoResponseIndex = 7;
constexpr const char* Hint16 =
    "Note: To accommodate internal number formats, these values may differ slightly\r\nfrom those entered, "
    "whilst retaining accuracy and precision better than +/-0.05%";
constexpr const char* HintFloat = "Enter flow rates in litre per minute and K-factors in pulse per litre";

// A value taken from a cell, rounded as the 16-bit form shows it.
float niceRounded(double value)
{
    // The value goes through NiceNumberStr and back, so the stored value matches the text the
    // 16-bit grid shows.
    return static_cast<float>(SafeStrToFloat(NiceNumberStr(static_cast<float>(value))));
}

// A cell's text by the number rule; an empty cell is an unused point, 0.
bool readCell(const std::string& text, const TNumberRange& range, double& value)
{
    // A blank or whitespace-only cell is accepted as 0.
    if (Trim(text).empty()) {
        value = 0;
        return true;
    }
    return ReadNumberField(text, range, value);
}

}  // namespace

TPulseInputControls::TPulseInputControls()
{
    kFactorWarning.visible = false;
    kFactorWarning.fontColour = clErrorColour;
    lbEdgeDetectionList.items = {"Rising edge", "Falling edge", "Both edges"};
    lbEdgeDetectionList.itemIndex = 0;
    cbReedBox.hint = TPulseInputLogic::ReedHint;
    warningLabel.caption = "Warning!";
    warningLabel.visible = false;
    warningLabel.fontColour = clErrorColour;
    Label2.caption = "Raw";
    Label4.caption = "Smoothed";
    cbAutoSmooth.hint = TPulseInputLogic::AutoSmoothHint;
    // One header row plus FloatRows data rows, the larger of the two forms.
    grKFactorGrid.assign(1 + TPulseInputLogic::FloatRows, {});
    grKFactorGrid[0] = {"Flow litres/min", "Pulses per litre"};
}

TPulseInputLogic::TPulseInputLogic(IPulseInputView& view) : view_(view) {}

void TPulseInputLogic::showSettings()
{
    if (TMeterLink::valid() && TMeterLink::link->hasHW(HardwareFeatures::hasPulseInput))
        UpdateDisplayFromSettings();
}

void TPulseInputLogic::FormCreate()
{
    SendDebugText("pulseInputConfigPanel create");
    view_.render(c_);
    SendDebugText("pulseInputConfigPanel created");
}

bool TPulseInputLogic::is16BitForm() const
{
    TMeterLink* link = TMeterLink::link;
    // The 16-bit form is used when a valid link lacks the separate pulse-input configuration.
    return TMeterLink::valid() && link && !link->hasSW(SoftwareFeatures::hasSeparatePulseInputConfig);
}

std::string TPulseInputLogic::FormatDecimals(double value, int maxDecimals)
{
    std::string text = FormatFixed(value, maxDecimals);
    const std::size_t digits = text.find_last_not_of('0');
    // Only zeros after the separator are removed. "1.500" with 3 decimals becomes "1.5", and
    // "2.000" becomes "2." and then "2". "100" has no separator and stays as it is.
    if (text.size() > 1 && digits != std::string::npos) {
        // Only decimal zeros go, and the separator after them.
        const std::size_t sep = text.find_first_not_of("-0123456789");
        if (sep != std::string::npos) {
            text.erase(std::max(digits + 1, sep));
            if (text.size() == sep + 1)
                text.erase(sep);
        }
    }
    // "-0.000" comes out of the trimming as "-0" and is shown as "0".
    return text == "-0" ? "0" : text;
}

double TPulseInputLogic::LowLimitOf(int responseTimes, int position)
{
    static constexpr std::array<double, 3> three = {20, 2, 0.2};
    static constexpr std::array<double, 7> seven = {20, 10, 4, 2, 1, 0.4, 0.2};
    // A negative position, or one past the table, gives 0. N equal to 3 uses the three-entry table
    // and any other count uses the seven-entry table; for example, position 3 of seven gives 2.
    if (position < 0)
        return 0.0;
    if (responseTimes == 3)
        return position < 3 ? three[static_cast<std::size_t>(position)] : 0.0;
    return position < 7 ? seven[static_cast<std::size_t>(position)] : 0.0;
}

double TPulseInputLogic::SmoothingCutOff(double rateMultiplier, double L, double m, double minK)
{
    // A zero edge count or no positive k-factor gives 0 rather than dividing by zero.
    if (m <= 0 || minK <= 0)
        return 0.0;
    // For a multiplier of 60, L of 2, m of 1 and minK of 100, the quotient is 1.2. Round receives
    // 120.5, and the result is that rounded value over 100.
    return Round(100.0 * rateMultiplier * L / m / minK + 0.5) / 100.0;
}

std::string TPulseInputLogic::CutOffHint(double lowFlowPPS, double m, double L, double S, const std::string& unitName,
                                         const std::string& rateAbbreviation)
{
    const std::string suggested = FormatFixed(S, 2) + " " + unitName + "/" + rateAbbreviation;
    // A low-flow pulse rate of 0, from a zero cut-off or no rate multiplier, gives the "always
    // zero" text.
    if (lowFlowPPS == 0)
        return "Flow rates below this setting will always read as Zero.\r\nFlows below the minimum recommended setting of " +
               suggested + " may occasionally also read as zero.";
    // An empty result means the cut-off is high enough, and the caller then leaves the frame's
    // hint unchanged.
    if (m * lowFlowPPS < L) {
        std::string hint =
            "Flow rates below this value will read zero. \r\nFlow rates above this value may also occasionally read zero. "
            "Suggested value: " +
            suggested;
        // 0.2 is the last entry of both tables, so any larger L means a longer response time is
        // still possible.
        if (L > 0.2)
            hint += "\r\nSuggested value will be lower if the response time is increased";
        return hint;
    }
    return {};
}

double TPulseInputLogic::showResponseTime()
{
    TMeterLink* link = TMeterLink::link;
    if (!link)
        return 0.0;
    const int N = link->getNumberOfPulseInputResponseTimes();
    // The maximum is changed only when the count changes and allows more than one position. The
    // position is pulled down to the new maximum first.
    if (N - 1 != c_.responsetimeSBMax && N - 1 > 0) {
        c_.responsetimeSBPosition = std::min(c_.responsetimeSBPosition, N - 1);
        c_.responsetimeSBMax = N - 1;
    }
    // Automatic smoothing is offered only when the link does not report three response times.
    c_.cbAutoSmooth.enabled = N != 3;
    const int index = link->getPulseInputResponseTimeIndex();
    c_.cbAutoSmooth.checked = c_.cbAutoSmooth.enabled && index == AutoResponseIndex;
    const bool automatic = c_.cbAutoSmooth.checked;
    c_.Label2.enabled = c_.Label4.enabled = c_.responsetimeSB.enabled = c_.smoothingCutoffLbl.enabled = !automatic;
    if (automatic) {
        c_.responseTimeLB.caption = "Response time=Auto";
        // Automatic smoothing is treated as a low limit of 2.
        return 2.0;
    }
    if (index != c_.responsetimeSBPosition)
        c_.responsetimeSBPosition = std::clamp(index, 0, std::max(0, c_.responsetimeSBMax));
    c_.responseTimeLB.caption = "Response time=" + link->getPulseInputResponseTime(c_.responsetimeSBPosition);
    return LowLimitOf(N, c_.responsetimeSBPosition);
}

void TPulseInputLogic::UpdateDisplayFromSettings()
{
    // The handlers below return early while bAutoSetting_ is set, so the control changes made by
    // this pass do not write back.
    TFlagScope<bool> autoSetting(bAutoSetting_);
    TMeterLink* link = TMeterLink::link;
    const SUserConfig& s = TMeterLink::userSettings;
    const SAdjustment& table = TMeterLink::pulseInputLinearisation;

    // 1. Shown only for a pulse-input display.
    c_.page.visible = link && link->hasHW(HardwareFeatures::hasPulseInput);
    // The write pass reads this flag and writes nothing for a page that shows no table.
    tableShown_ = c_.page.visible;
    if (!tableShown_) {
        view_.render(c_);
        return;
    }

    // 2. The form of the table.
    const bool was16Bit = tableIs16Bit_;
    tableIs16Bit_ = is16BitForm();
    const int rows = tableIs16Bit_ ? Float16Rows : FloatRows;
    c_.gridHint = tableIs16Bit_ ? Hint16 : HintFloat;
    // Refused texts stay for the operator to correct (a table of another
    // form has none).
    const std::vector<std::array<std::string, 2>> typed = c_.grKFactorGrid;
    if (was16Bit != tableIs16Bit_)
        refused_.clear();
    refused_.resize(1 + static_cast<std::size_t>(rows));
    c_.grKFactorGrid.assign(1 + static_cast<std::size_t>(rows), {});
    c_.grKFactorGrid[0] = {"Flow litres/min", "Pulses per litre"};

    // 4-5. The rows, the highest pulse rate and the smallest k-factor.
    std::vector<TAdjStep> steps;
    // The sentinels -1 and 1000000 survive when no row has a positive flow or k-factor, and the
    // warnings test for them.
    maxFlowPPS_ = -1.0;
    minK_ = 1000000.0;
    double maxFlow = 0.0;
    for (int i = 0; i < rows; ++i) {
        TAdjStep step;
        if (tableIs16Bit_) {
            step.step.fXPosition = DecodeFloat16(s.Advanced.Correction[i][0], FlowOffset);
            step.step.fYValue = DecodeFloat16(s.Advanced.Correction[i][1], KFactorOffset);
        } else {
            step.step = table.Points[i];
        }
        steps.push_back(step);
        const double flow = step.step.fXPosition;
        const double k = step.step.fYValue;
        if (flow > 0 && flow > maxFlow) {
            maxFlow = flow;
            // The rate is in pulses per second: 30 litres per minute at k 100 gives 30 × 100 / 60
            // = 50.
            maxFlowPPS_ = flow * k / 60.0;
        }
        if (k > 0 && k < minK_)
            minK_ = k;
    }
    for (int i = 0; i < rows; ++i) {
        // Flows above MaxFlowShown are shown capped; the 16-bit form also caps k-factors at
        // MaxKFactorShown16.
        const float flow = std::min(steps[i].step.fXPosition, MaxFlowShown);
        const float k = steps[i].step.fYValue;
        auto& cells = c_.grKFactorGrid[static_cast<std::size_t>(i) + 1];
        if (tableIs16Bit_) {
            cells[0] = NiceNumberStr(flow);
            cells[1] = NiceNumberStr(std::min(k, MaxKFactorShown16));
        } else {
            cells[0] = FormatDecimals(flow, 3);
            cells[1] = FormatDecimals(k, 2);
        }
    }
    // This snapshot gives refused cells their previous values when the write pass runs.
    std::memcpy(shownCorrection_, s.Advanced.Correction, sizeof shownCorrection_);
    shownTable_ = table;
    c_.cellHints.assign(c_.grKFactorGrid.size(), {});
    for (std::size_t row = 1; row < c_.grKFactorGrid.size(); ++row)
        for (std::size_t column = 0; column < 2; ++column)
            if (refused_[row][column] && row < typed.size()) {
                c_.grKFactorGrid[row][column] = typed[row][column];
                c_.cellHints[row][column] = NumberRangeHint(CellRange(static_cast<int>(column), tableIs16Bit_));
            }
    SendDebugText("maxFLowPPS=" + FormatFixed(maxFlowPPS_, 2));

    // 6. The reed input.
    const bool reed = (s.Advanced.wAdditionalSettings & AdvancedReedInput) != 0;
    // The reed hint warns when the highest pulse rate exceeds ReedMaxPPS.
    c_.cbReedBox.hint = maxFlowPPS_ > ReedMaxPPS ? ReedHintTooFast : ReedHint;
    c_.warningLabel.hint = c_.cbReedBox.hint;
    c_.cbReedBox.checked = reed;

    // 7. Warnings.
    const bool noFlow = maxFlowPPS_ == -1.0;
    const bool noK = minK_ == 1000000.0;
    c_.warningLabel.visible = false;
    if (noFlow || noK) {
        c_.kFactorWarning.visible = true;
        c_.kFactorWarning.caption = noFlow && noK ? "No flow rate(s) or k Factor(s)"
                                    : noFlow      ? "No flow-rate(s)"
                                                  : "No k Factor(s)";
        c_.kFactorWarning.hint = "At least one flow-rate and K-factor value pair must be entered below for correct operation";
    } else {
        c_.kFactorWarning.visible = false;
        // With reed checked, the warning shows only when the highest pulse rate exceeds
        // ReedMaxPPS.
        c_.warningLabel.visible = reed && maxFlowPPS_ > (reed ? ReedMaxPPS : InputMaxPPS);
    }

    // 8. The edge (code 3 names no item and is kept as it is).
    c_.lbEdgeDetectionList.select((s.Advanced.wAdditionalSettings & AdvancedEdgeBits) >> AdvancedEdgeShift);

    // 9-11. The smoothing cut-off and the frame's cut-off hint.
    const double rateMultiplier = TMeterLink::rateMultiplier();
    // The cut-off converted to pulses per second through the smallest k-factor, or 0 when there is
    // no rate multiplier.
    const double lowFlowPPS = rateMultiplier != 0 ? s.Cal.fCutOff * minK_ / rateMultiplier : 0.0;
    SendDebugText("low flow pps=" + FormatFixed(lowFlowPPS, 2));
    // Counting both edges doubles the pulses seen per unit.
    const double m = bothEdges() ? 2.0 : 1.0;
    const double L = showResponseTime();
    const double S = SmoothingCutOff(rateMultiplier, L, m, minK_);
    c_.smoothingCutoffLbl.caption = "Smoothing cut-off (" + TMeterLink::sUnitAbbreviation() + "/" +
                                    TMeterLink::sRateAbbreviation() + "):" + FormatFixed(S, 2);
    const std::string hint =
        CutOffHint(lowFlowPPS, m, L, S, TMeterLink::sUnitName(), TMeterLink::sRateAbbreviation());
    ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr;
    if (!hint.empty() && frame)
        frame->setLowFlowCutOffHint(hint);
    view_.render(c_);
}

void TPulseInputLogic::UpdateSettingsFromDisplay()
{
    UpdateSettingsFromDisplay(TMeterLink::userSettings);
}

void TPulseInputLogic::UpdateSettingsFromDisplay(SUserConfig& s)
{
    TMeterLink* link = TMeterLink::link;
    // A page that shows no pulse-input display's table has nothing to write:
    // its grid would wipe another meter's correction pairs.
    if (!tableShown_ || !link || !link->hasHW(HardwareFeatures::hasPulseInput))
        return;
    view_.collect(c_);
    // readBackBefore is called with this page and the record before this page writes its own
    // fields.
    if (program())
        program()->settingsPages().readBackBefore(this, s);

    std::uint16_t& bits = s.Advanced.wAdditionalSettings;
    const int edge = c_.lbEdgeDetectionList.itemIndex;
    // No selected item (index -1) leaves the edge bits unchanged.
    if (edge >= 0)
        bits = static_cast<std::uint16_t>((bits & ~AdvancedEdgeBits) | ((edge << AdvancedEdgeShift) & AdvancedEdgeBits));
    // The response time is sent to the link directly, not stored in the record.
    link->setPulseInputResponseTime(c_.cbAutoSmooth.checked ? AutoResponseIndex : c_.responsetimeSBPosition);
    if (c_.cbReedBox.checked)
        bits |= AdvancedReedInput;
    else
        bits = static_cast<std::uint16_t>(bits & ~AdvancedReedInput);

    // With no rate multiplier the table is left unchanged.
    if (TMeterLink::rateMultiplier() != 0) {
        auto cell = [this](std::size_t row, std::size_t column) -> std::string {
            return row < c_.grKFactorGrid.size() ? c_.grKFactorGrid[row][column] : std::string();
        };
        // A refused cell leaves its value as it was; the others are read.
        refused_.resize(std::max(refused_.size(), c_.grKFactorGrid.size()));
        auto take = [&](std::size_t row, std::size_t column, double& value) {
            const bool ok = readCell(cell(row, column), CellRange(static_cast<int>(column), tableIs16Bit_), value);
            if (row < refused_.size())
                refused_[row][column] = !ok;
            return ok;
        };
        double v = 0;
        if (tableIs16Bit_) {
            static constexpr int offsets[2] = {FlowOffset, KFactorOffset};
            // Table row i is read from grid row i + 1, because grid row 0 is the header.
            for (std::size_t i = 0; i < Float16Rows; ++i)
                for (std::size_t column = 0; column < 2; ++column)
                    s.Advanced.Correction[i][column] = take(i + 1, column, v)
                                                           ? EncodeFloat16Rounded(offsets[column], niceRounded(v))
                                                           : shownCorrection_[i][column];
        } else {
            SAdjustment& table = TMeterLink::pulseInputLinearisation;
            // The float form writes all 20 points; a refused cell keeps the point from the last
            // display.
            for (std::size_t i = 0; i < 20; ++i) {
                table.Points[i].fXPosition =
                    take(i + 1, 0, v) ? static_cast<float>(v) : shownTable_.Points[i].fXPosition;
                table.Points[i].fYValue = take(i + 1, 1, v) ? static_cast<float>(v) : shownTable_.Points[i].fYValue;
            }
        }
    }
    s.wOption = 0;
}

TNumberRange TPulseInputLogic::CellRange(int column, bool form16Bit)
{
    // What the grid shows of a table: flows up to 30000 litres per minute,
    // k-factors of the 16-bit form up to 110000 pulses per litre.
    if (column == 0)
        return SingleRange({0, MaxFlowShown, false, false});
    return SingleRange({0, form16Bit ? MaxKFactorShown16 : 1e9, false, false});
}

std::string TPulseInputLogic::refusedFields() const
{
    // For refused Flow 2 and K factor 5 the result is "Flow 2, K factor 5" followed by the range
    // hint of the first refused cell in brackets.
    std::string names;
    std::string hint;
    for (std::size_t row = 1; row < refused_.size(); ++row)
        for (std::size_t column = 0; column < 2; ++column)
            if (refused_[row][column]) {
                names += (names.empty() ? "" : ", ") + std::string(column == 0 ? "Flow " : "K factor ") +
                         std::to_string(row);
                if (hint.empty())
                    hint = NumberRangeHint(CellRange(static_cast<int>(column), tableIs16Bit_));
            }
    return names.empty() ? names : names + " (" + hint + ")";
}

void TPulseInputLogic::forgetRefused()
{
    // The flags are cleared without shrinking, so their rows still line up with the grid.
    for (auto& row : refused_)
        row = {false, false};
}

void TPulseInputLogic::interfaceChange()
{
    // Cleared first, so a timer that fires later does not commit the same typing a second time.
    typedSinceCommit_ = false;
    UpdateSettingsFromDisplay();
    UpdateDisplayFromSettings();
    if (ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr)
        frame->interfaceChange();
}

void TPulseInputLogic::cbAutoSmoothClick()
{
    if (!bAutoSetting_)
        interfaceChange();
}

void TPulseInputLogic::responsetimeSBChange()
{
    if (bAutoSetting_)
        return;
    // The write sends the new position to the link before showResponseTime reads the index back
    // from it.
    UpdateSettingsFromDisplay();
    {
        TFlagScope<bool> autoSetting(bAutoSetting_);
        showResponseTime();
        view_.render(c_);
    }
    restartFastTimer();
}

void TPulseInputLogic::grKFactorGridKeyPress(bool enter, bool producesText)
{
    // Enter commits at once. Keys that produce no text are ignored, and each text key writes the
    // page and restarts the slow timer.
    if (enter) {
        interfaceChange();
        return;
    }
    if (!producesText)
        return;
    UpdateSettingsFromDisplay();
    // Only the change from "matches stored" to "differs" notifies the listeners.
    if (TMeterLink::userSettingsState == ssMatchesStored) {
        TMeterLink::userSettingsState = ssDiffers;
        TMeterLink::notifyListeners(nUserSettingsStateChanged);
    }
    restartSlowTimer();
}

void TPulseInputLogic::grKFactorGridMouseLeave()
{
    SendDebugText("GRIDMOUSELEAVE");
    view_.collect(c_);
    bool filled = false;
    // Blank cells become "0" before the write; the re-render runs with bAutoSetting_ held.
    for (std::size_t row = 1; row < c_.grKFactorGrid.size() && row <= FloatRows; ++row)
        for (std::string& cell : c_.grKFactorGrid[row])
            if (cell.empty()) {
                cell = "0";
                filled = true;
            }
    if (filled) {
        TFlagScope<bool> autoSetting(bAutoSetting_);
        view_.render(c_);
    }
    // The page is written only while a link exists and is connected.
    if (TMeterLink::link && TMeterLink::connected)
        UpdateSettingsFromDisplay();
    else
        SendDebugText("LINK is not There");
}

void TPulseInputLogic::UpdateSettingsTimerTimer()
{
    ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr;
    // With no pending typing, the timer only tells the frame that typing has paused.
    if (!typedSinceCommit_ && frame) {
        frame->typingPauseEnded();
        return;
    }
    // Typing meant for a meter that has gone since reaches no other.
    if (typedGeneration_ != TMeterLink::linkGeneration()) {
        SendDebugText("typed table edit dropped: its meter has gone");
        typedSinceCommit_ = false;
        return;
    }
    interfaceChange();
}

bool TPulseInputLogic::hasUncommittedTyping() const
{
    return typedSinceCommit_ && typedGeneration_ == TMeterLink::linkGeneration();
}

void TPulseInputLogic::restartTimer(int interval_ms)
{
    // Display passes start no timer, and each restart records the current link generation for the
    // check at commit time.
    if (bAutoSetting_)
        return;
    typedSinceCommit_ = true;
    typedGeneration_ = TMeterLink::linkGeneration();
    view_.restartUpdateSettingsTimer(interval_ms);
}

void TPulseInputLogic::restartSlowTimer()
{
    restartTimer(SlowInterval_ms);
}

void TPulseInputLogic::restartFastTimer()
{
    restartTimer(FastInterval_ms);
}
