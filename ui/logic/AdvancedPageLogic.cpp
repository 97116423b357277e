/*
 * Backs the settings frame's advanced page. TAdvancedPageLogic keeps the page's control states in
 * c_, fills them from TMeterLink::userSettings in UpdateDisplayFromSettings and writes them back
 * in UpdateSettingsFromDisplay. The link's software and hardware features, and the PIN lock,
 * decide what is shown and what is enabled. Edits go through AdvancedParamChange, which checks the
 * timeout on a copy of the settings and then tells the settings frame. Flow frames arrive on the
 * library's thread and are relayed to the main thread, where they recolour the signal bars and
 * update the zero-null panel and the total. The view is redrawn only when the states differ from
 * those last drawn.
 */
#include "ui/logic/AdvancedPageLogic.h"

#include "core/DqtUtils.h"
#include "platform/Platform.h"
#include "ui/logic/FlagScope.h"
#include "ui/logic/NumberEdits.h"
#include "ui/logic/PinAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// These are the sizes offered by ResponseFilterList, in the list's order, so an item index is an
// index into this array.
constexpr std::array<std::uint8_t, 8> MedianSizes{1, 3, 5, 7, 9, 11, 15, 21};
// The relay's kind for the flow frame's repaint: a later frame replaces one
// still waiting.
constexpr std::uint32_t FlowWork = 1;
constexpr std::uint8_t MaxNoLiquidTimeout = 31;

void showFailure(const std::exception& e)
{
    platform::ask("", e.what(), platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

// The zero null arrows turn one way on the left and the other on the right.
const char* arrow(int x)
{
    static constexpr const char* arrows[4] = {"\u25B2", "\u25BA", "\u25BC", "\u25C4"};
    // The index is x's low two bits, so it cycles every four counts. For x = 1 it takes entry 1,
    // and for x = -1 (two's complement) it takes entry 3, which is why the two sides of the
    // nulling caption differ.
    return arrows[static_cast<unsigned>(x) & 3u];
}

}  // namespace

int MedianIndexOfSize(std::uint8_t size)
{
    const auto* it = std::find(MedianSizes.begin(), MedianSizes.end(), size);
    // A size the list lacks, such as 4, maps to index 0, the unfiltered entry; 15 maps to 6.
    return it == MedianSizes.end() ? 0 : static_cast<int>(it - MedianSizes.begin());
}

std::uint8_t MedianSizeOfIndex(int index)
{
    // An out-of-range index, including -1 for no selection, gives size 1.
    return index >= 0 && index < static_cast<int>(MedianSizes.size()) ? MedianSizes[index] : MedianSizes[0];
}

int SpeedPositionOfOffset(std::int8_t sbOffset)
{
    // For example, an offset of -25 truncates to -2, giving position 2; an offset of 25 gives
    // position -2. One bar step is ten offset units.
    return -(sbOffset / 10);  // C++ division truncates, as the meter's tool did
}

std::int8_t SpeedOffsetOfPosition(int position)
{
    // The position is clamped to -8..4 first, so the offset stays within -40..80 and fits int8.
    // Position 2 gives -20, so an offset of -25 that was read in comes back as -20.
    return static_cast<std::int8_t>(-10 * std::clamp(position, -8, 4));
}

std::uint8_t NoLiquidTimeoutOfText(const std::string& text, bool* clamped)
{
    const std::int32_t value = SafeStrToInt(text);
    // Values on either side of 0..31 count as clamped: -3 gives 0 and 40 gives 31, each with
    // *clamped set true.
    const bool over = value > MaxNoLiquidTimeout || value < 0;
    if (clamped)
        *clamped = over;
    if (value < 0)
        return 0;
    return static_cast<std::uint8_t>(std::min<std::int32_t>(value, MaxNoLiquidTimeout));
}

// Unpacks 24 bytes (192 bits) into 32 six-bit samples, lowest bits first. Sample 0 is byte 0's low
// six bits, and sample 1 is byte 0's top two bits below byte 1's low four. acc never holds more
// than 13 bits, so its 32 bits cannot overflow.
std::array<std::uint8_t, 32> DecodeSignalSamples(const std::uint8_t (&bySignal)[24])
{
    std::array<std::uint8_t, 32> samples{};
    std::uint32_t acc = 0;
    int held = 0;
    std::size_t n = 0;
    for (std::uint8_t byte : bySignal) {
        acc |= static_cast<std::uint32_t>(byte) << held;
        held += 8;
        // The n limit stops the loop at 32 samples; 192 bits divide by six exactly, so no bits are
        // left over.
        while (held >= 6 && n < samples.size()) {
            samples[n++] = static_cast<std::uint8_t>(acc & 0x3F);
            acc >>= 6;
            held -= 6;
        }
    }
    return samples;
}

TColor SignalBarColour(std::uint8_t sample, std::uint8_t byBlockGain, bool shaded)
{
    // The level rises with the sample and falls with the block gain's low three bits. Gain 7 with
    // sample 0 gives level 0 and hue 240; gain 0 with sample 63 gives about 1.12 and hue 38.
    const double level = 0.875 - (byBlockGain & 7) / 8.0 + sample / 256.0;
    const double hue = 240.0 - 180.0 * level;
    const TColor colour = HueToColour(static_cast<int>(std::nearbyint(hue)), 100);
    if (!shaded)
        return colour;
    std::uint8_t Y = 0;
    std::int8_t C1 = 0, C2 = 0;
    ColourToYCC(colour, Y, C1, C2);
    // A shaded bar drops the chroma and keeps about three quarters of the luminance (Y/2 + Y/4 in
    // integers), which makes it grey.
    return YCCToColour(PackYCC(static_cast<std::uint8_t>(Y / 2 + Y / 4), 0, 0));
}

TAdvancedPageControls::TAdvancedPageControls()
{
    MedianGroup.caption = " Median Filter ";
    SpecialOptionsGroup.caption = "Special Options";
    ZeroNullGroup.caption = " Zero Null Feature ";
    SpeedGroup.caption = " Fluid Speed of Sound Adjustment ";
    // These captions follow MedianSizes entry for entry.
    ResponseFilterList.items = {"1 (No filter)", "3", "5", "7", "9", "11", "15", "21"};
    ResponseFilterList.itemIndex = 0;
    SlowBtn.caption = "Slower";
    // Each button's tag is the step SpeedClick adds to the bar's position.
    SlowBtn.tag = -1;
    FastBtn.caption = "Faster";
    FastBtn.tag = 1;
    ZeroNullBtn.caption = "Capture Null";
    RmvZeroNullBtn.caption = "Remove";
    RmvZeroNullBtn.enabled = false;
    ZeroNullPanel.colour = clSilver;
    ZeroNullPanel.fontColour = clGrey;
    ltotalAccFlow.caption = "Not Available";
    leFlowDetectionTimeout.hint = TAdvancedPageLogic::TimeoutHint;
    // The starting bars are empty and use the colour of sample 0 at gain 7, which is hue 240.
    for (TSignalBar& bar : bars)
        bar = {0, SignalBarColour(0, 7, false)};
}

void TAdvancedPageLogic::UpdateForProjectChange()
{
    TMeterLink* link = TMeterLink::link;
    c_.clearTotalAccBtn.visible = false;
    // The feature checks need a link; with none, the panel and the group are hidden. render()
    // draws here even if nothing has changed.
    c_.TotalAccPanel.visible = link && link->hasSW(SoftwareFeatures::hasAccTotal);
    c_.ZeroNullGroup.visible = link && link->hasSW(SoftwareFeatures::hasZeroNull);
    render();
}

void TAdvancedPageLogic::speedButtons()
{
    const TTrackState& bar = c_.SpeedAdjustBar;
    c_.SlowBtn.enabled = bar.enabled && bar.position > bar.min;
    c_.FastBtn.enabled = bar.enabled && bar.position < bar.max;
    // The selection runs from 0 to the position on whichever side it lies: position -3 selects
    // -3..0.
    c_.SpeedAdjustBar.selStart = std::min(bar.position, 0);
    c_.SpeedAdjustBar.selEnd = std::max(bar.position, 0);
}

namespace {

// The time-out: whole seconds the meter's five bits hold.
const TNumberEditRow<TAdvancedPageWidgets, SUserConfig> TimeoutRow{
    "Liquid detection timeout", &TAdvancedPageWidgets::leFlowDetectionTimeout,
    [](const SUserConfig& s) { return static_cast<double>(s.Advanced.byNoLiquidTC); },
    [](SUserConfig& s, double v) { s.Advanced.byNoLiquidTC = static_cast<std::uint8_t>(v); },
    {0, MaxNoLiquidTimeout, false, true},
    [](const SUserConfig& s) { return std::to_string(s.Advanced.byNoLiquidTC & MaxNoLiquidTimeout); }};

}  // namespace

void TAdvancedPageLogic::timeoutColour()
{
    TEditState& edit = c_.leFlowDetectionTimeout;
    // timeoutRefused_ holds the outcome of the last ReadNumberRow, so the refused look lasts until
    // an accepted read.
    if (timeoutRefused_) {
        ShowNumberRefused(edit, TimeoutRow.range);
    } else {
        ClearNumberRefused(edit, TimeoutRow.range, TimeoutHint);
        edit.colour = clWindow;
    }
}

std::string TAdvancedPageLogic::refusedFields() const
{
    // The result is empty when the timeout was accepted; otherwise it is the row's name followed
    // by its range hint in brackets.
    return timeoutRefused_ ? std::string(TimeoutRow.name) + " (" + NumberRangeHint(TimeoutRow.range) + ")"
                           : std::string();
}

void TAdvancedPageLogic::UpdateDisplayFromSettings()
{
    // The scope over bAutoSetting_ marks the writes below as the program's own, so the handlers
    // that return on that flag do not treat them as edits.
    TFlagScope<bool> autoSetting(bAutoSetting_);
    const SUserConfig& s = TMeterLink::userSettings;
    c_.ResponseFilterList.select(MedianIndexOfSize(s.Advanced.byMedianFilterSize));
    // The position from the stored offset is also clamped to the bar's own limits.
    c_.SpeedAdjustBar.position = std::clamp(SpeedPositionOfOffset(s.Cal.sbOffset), c_.SpeedAdjustBar.min,
                                            c_.SpeedAdjustBar.max);
    speedButtons();
    c_.ManagementGroup.visible = true;
    if (TMeterLink* link = TMeterLink::link) {
        const std::uint16_t bits = s.Advanced.wAdditionalSettings;
        c_.leFlowDetectionTimeout.visible = link->hasSW(SoftwareFeatures::hasNoFluidAlarm);
        // A refused entry is not overwritten, so the operator's text stays in view with its
        // refused look.
        if (!timeoutRefused_)
            ShowNumberRow<TAdvancedPageWidgets, SUserConfig>(c_, s, TimeoutRow);
        c_.cbDisableTempComp.visible = link->hasDisableTempComp();
        c_.cbDisableTempComp.checked = (bits & AdvancedDisableTempComp) != 0;
        c_.cbLimitGain.visible = link->hasSpecialFeatures();
        c_.cbLimitGain.checked = (bits & AdvancedLimitGain) != 0;
        // The group is shown if any of its three controls is shown.
        c_.SpecialOptionsGroup.visible =
            c_.leFlowDetectionTimeout.visible || c_.cbDisableTempComp.visible || c_.cbLimitGain.visible;
    }
    timeoutColour();
    SendDebugText("updateDisplaYFRsETTINGS position " + std::to_string(c_.SpeedAdjustBar.position) + " min " +
                  std::to_string(c_.SpeedAdjustBar.min));
    // ApplyRestrictions ends with renderIfChanged, which is how the refreshed states reach the
    // view.
    ApplyRestrictions();
}

void TAdvancedPageLogic::UpdateSettingsFromDisplay(SUserConfig& s)
{
    // Returns while the page is being filled from settings, so the program's own writes are never
    // read back as edits.
    if (bAutoSetting_)
        return;
    TMeterLink* link = TMeterLink::link;
    SAdvancedConfig& a = s.Advanced;
    // Every other bit is rebuilt by this page and the pulse-input page.
    a.wAdditionalSettings &= AdvancedMagneticSwitch;
    // Each bit is set only when its box is ticked and the link has the feature; without a link,
    // the box alone decides.
    if (c_.cbLimitGain.checked && (!link || link->hasSpecialFeatures()))
        a.wAdditionalSettings |= AdvancedLimitGain;
    if (c_.cbDisableTempComp.checked && (!link || link->hasDisableTempComp()))
        a.wAdditionalSettings |= AdvancedDisableTempComp;
    a.byMedianFilterSize = MedianSizeOfIndex(c_.ResponseFilterList.itemIndex);
    // A refusal is recorded for timeoutColour and refusedFields.
    timeoutRefused_ = !ReadNumberRow<TAdvancedPageWidgets, SUserConfig>(c_, s, TimeoutRow);
    // The bar's position goes back through SpeedOffsetOfPosition, so the stored offset is a
    // multiple of ten.
    s.Cal.sbOffset = SpeedOffsetOfPosition(c_.SpeedAdjustBar.position);
    // Correction stays as it is: it holds the pulse-input page's table.
}

void TAdvancedPageLogic::ApplyRestrictions()
{
    TMeterLink* link = TMeterLink::link;
    // Without a link nothing is restricted; the current states are drawn only if they changed.
    if (!link) {
        renderIfChanged();
        return;
    }
    const bool locked = TPinAccess::AdvancedSettingsLocked();
    const bool loggedOn = TPinAccess::LoggedOn();
    const bool median = link->hasSW(SoftwareFeatures::hasMedian);
    const bool offset = link->hasSW(SoftwareFeatures::hasOffsetAdjust);
    // Enabled (a group's state reaches its controls as a tree).
    c_.MedianGroup.enabled = c_.ResponseFilterList.enabled = !locked && median;
    c_.TotalAccPanel.enabled = link->hasSW(SoftwareFeatures::hasAccTotal);
    c_.SpeedAdjustBar.enabled = !locked && offset;
    c_.SpecialOptionsGroup.enabled = c_.cbDisableTempComp.enabled = c_.cbLimitGain.enabled =
        c_.leFlowDetectionTimeout.enabled = loggedOn;
    c_.ZeroNullGroup.enabled = !locked;
    const bool nulling = (lastStatus_ & FlowStatusNulling) != 0;
    // Nulling takes precedence over nulled when both bits are set, so Remove stays disabled while
    // a null is being captured. lastStatus_ comes from the last flow frame.
    const bool nulled = !nulling && (lastStatus_ & FlowStatusNulled) != 0;
    c_.ZeroNullBtn.enabled = !nulling && !locked;
    c_.RmvZeroNullBtn.enabled = nulled && !locked;
    speedButtons();
    // Shown.
    c_.cbDisableTempComp.visible = link->hasDisableTempComp();
    c_.cbLimitGain.visible = link->hasSpecialFeatures();
    c_.SpecialOptionsGroup.visible =
        c_.cbDisableTempComp.visible || c_.cbLimitGain.visible || c_.leFlowDetectionTimeout.visible;
    c_.MedianGroup.visible = median;
    c_.ZeroNullGroup.visible = link->hasSW(SoftwareFeatures::hasZeroNull);
    c_.SpeedGroup.visible = offset;
    renderIfChanged();
}

void TAdvancedPageLogic::render()
{
    view_.renderAdvancedControls(c_);
    // rendered_ keeps the states last drawn, for renderIfChanged to compare against.
    rendered_ = c_;
    hasRendered_ = true;
}

void TAdvancedPageLogic::renderIfChanged()
{
    // Only the TAdvancedPageWidgets part of c_ is compared, which is the part rendered_ holds; the
    // first call always draws.
    if (!hasRendered_ || !(static_cast<const TAdvancedPageWidgets&>(c_) == rendered_))
        render();
}

void TAdvancedPageLogic::AdvancedParamChange()
{
    if (bAutoSetting_)
        return;
    // The look at once, before the commit reads the page.
    SUserConfig copy = TMeterLink::userSettings;
    timeoutRefused_ = !ReadNumberRow<TAdvancedPageWidgets, SUserConfig>(c_, copy, TimeoutRow);
    timeoutColour();
    render();
    // Without a program or a settings frame, only the look changes.
    if (ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr)
        frame->interfaceChange();
}

void TAdvancedPageLogic::showSettings()
{
    if (TMeterLink::valid())
        UpdateDisplayFromSettings();
}

void TAdvancedPageLogic::readBack(SUserConfig& s)
{
    // The view copies its widgets into c_ before they are read, but not while the page is being
    // filled, when c_ already holds the settings.
    if (!bAutoSetting_)
        view_.collect();
    UpdateSettingsFromDisplay(s);
}

void TAdvancedPageLogic::TimeoutEdited(const std::string& text)
{
    if (bAutoSetting_)
        return;
    // Every text on the way to a number may be another number the field
    // takes ("4" of "40"): nothing is read, looked at or sent until the
    // operator is done.
    c_.leFlowDetectionTimeout.text = text;
    // The text is only stored in c_; the frame's updateLater defers any reading of it.
    if (ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr)
        frame->updateLater();
}

void TAdvancedPageLogic::TimeoutCommitted(const std::string& text)
{
    c_.leFlowDetectionTimeout.text = text;
    // A committed text is checked and passed on at once through AdvancedParamChange, which applies
    // its own bAutoSetting_ guard.
    AdvancedParamChange();
}

void TAdvancedPageLogic::AdvanceParamExit()
{
    // Ignored while the page is hidden or being filled.
    if (bAutoSetting_ || !view_.pageShowing())
        return;
    speedButtons();
    AdvancedParamChange();
}

void TAdvancedPageLogic::SpeedClick(int tag)
{
    {
        // The move is made under the flag so that handlers it raises return early;
        // AdvancedParamChange runs once, after the scope ends.
        TFlagScope<bool> autoSetting(bAutoSetting_);
        // The tag is -1 for Slower and +1 for Faster. At a limit the clamp keeps the position, and
        // speedButtons disables that button.
        c_.SpeedAdjustBar.position =
            std::clamp(c_.SpeedAdjustBar.position + tag, c_.SpeedAdjustBar.min, c_.SpeedAdjustBar.max);
        speedButtons();
    }
    AdvancedParamChange();
}

void TAdvancedPageLogic::zeroNull(std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    TMeterLink* link = TMeterLink::link;
    // Nothing is sent without a valid link, and a failing call is shown as an error prompt instead
    // of being passed on.
    if (!link || !TMeterLink::valid())
        return;
    try {
        link->ZeroNullMode(byMode, byBlockAcc);
    } catch (const std::exception& e) {
        showFailure(e);
    }
}

void TAdvancedPageLogic::ZeroNullBtnClick() { zeroNull(1, 32); }
void TAdvancedPageLogic::RmvZeroNullBtnClick() { zeroNull(0, 0); }

void TAdvancedPageLogic::clearTotalAccBtnClick()
{
    TMeterLink* link = TMeterLink::link;
    if (!link || !TMeterLink::valid())
        return;
    try {
        link->setTotalAccumulatedFlow(0);
    } catch (const std::exception& e) {
        showFailure(e);
    }
}

void TAdvancedPageLogic::ResetAccumulatedTotalBtnClick()
{
    // The default answer is No, so only an explicit Yes goes on.
    if (platform::ask("", "This will permanently clear the Accumulated Total. Are you sure?",
                      platform::PromptButtons::YesNo, platform::PromptIcon::Question,
                      platform::PromptAnswer::No) != platform::PromptAnswer::Yes)
        return;
    TMeterLink* link = TMeterLink::link;
    if (!program() || !link || !TMeterLink::valid())
        return;
    // result starts as rsError, so a call that throws also ends with the error status.
    CResponse result = CResponse::rsError;
    try {
        result = link->AppKeyPress(CKeyCode::kcExtBothHold);
    } catch (const std::exception& e) {
        showFailure(e);
    }
    program()->showUserStatus(result == CResponse::rsOK ? "Accumulated Total Reset" : "Error resetting Accumulated Total");
}

void TAdvancedPageLogic::UpdateFlowInfo()
{
    // Called on the library's thread: the page is asked, and drawn, on the
    // main thread only.
    relay_.latest(FlowWork, [this] {
        if (!view_.pageShowing())
            return;
        UpdateFlowInfo(TMeterLink::flowInfo(), TMeterLink::getTotalFlow());
    });
}

void TAdvancedPageLogic::colourBars()
{
    for (int k = 0; k < SignalBarCount; ++k) {
        // Bars 0..5 and 26..30 are always grey, and every bar is grey while the meter is silent.
        const bool shaded = stale_ || k <= 5 || k >= 26;
        c_.bars[k].colour = SignalBarColour(samples_[k], blockGain_, shaded);
    }
}

void TAdvancedPageLogic::meterSilent(bool silent)
{
    // Only a change of state recolours and redraws.
    if (silent == stale_)
        return;
    stale_ = silent;
    colourBars();
    c_.ltotalAccFlow.fontColour = silent ? StaleTextColour : clWindowText;
    // Drawn whether the page shows or not: a silent meter sends no frame
    // that would draw it once the page is shown.
    view_.renderSignalBars(c_.bars);
    render();
}

void TAdvancedPageLogic::UpdateFlowInfo(const SFlowInfo& info, double totalLitres)
{
    // The chart has 31 bars: the 32nd sample is dropped.
    samples_ = DecodeSignalSamples(info.bySignal);
    blockGain_ = info.byBlockGain;
    for (int k = 0; k < SignalBarCount; ++k)
        c_.bars[k].value = std::min(samples_[k] * 3.125, 100.0);
    colourBars();
    // The counter advances once per frame, and its low two bits turn the nulling arrows one step
    // each time.
    ++byActivityCount_;

    TMeterLink* link = TMeterLink::link;
    const bool locked = TPinAccess::AdvancedSettingsLocked();
    if (link && link->hasSW(SoftwareFeatures::hasZeroNull)) {
        // lastStatus_ is updated only for links with zero null; ApplyRestrictions reads it to
        // enable the buttons.
        lastStatus_ = info.wStatus;
        if (info.wStatus & FlowStatusNulling) {
            c_.ZeroNullBtn.enabled = c_.RmvZeroNullBtn.enabled = false;
            c_.ZeroNullPanel.colour = clYellow;
            c_.ZeroNullPanel.fontColour = clMaroon;
            const int n = byActivityCount_;
            c_.ZeroNullPanel.caption = std::string(arrow(n)) + " Nulling " + arrow(-n);
        } else if (info.wStatus & FlowStatusNulled) {
            c_.ZeroNullBtn.enabled = c_.RmvZeroNullBtn.enabled = !locked;
            c_.ZeroNullPanel.colour = clPaleYellow;
            c_.ZeroNullPanel.fontColour = clGreen;
            c_.ZeroNullPanel.caption = "Nulled";
        } else {
            c_.ZeroNullBtn.enabled = !locked;
            c_.RmvZeroNullBtn.enabled = false;
            c_.ZeroNullPanel.colour = clSilver;
            c_.ZeroNullPanel.fontColour = clGrey;
            c_.ZeroNullPanel.caption.clear();
        }
    }
    if (link && link->hasSW(SoftwareFeatures::hasAccTotal)) {
        char text[64];
        // The total is shown to three decimals: 12.3456 litres shows as "12.346 litre".
        std::snprintf(text, sizeof text, "%.3f", totalLitres);
        c_.ltotalAccFlow.caption = std::string(text) + " litre";
    }
    c_.SlowBtn.visible = c_.FastBtn.visible = c_.SpeedAdjustBar.visible = true;
    speedButtons();
    // The bars are handed to the view on every frame, and render then draws the other states.
    view_.renderSignalBars(c_.bars);
    render();
}
