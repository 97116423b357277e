/*
 * Keeps the interface frame's controls (c_) and the shared record TMeterLink::userSettings in step
 * both ways. UpdateDisplayFromSettings writes the record into the controls and ends with
 * noteShown, which remembers what those controls read back as; UpdateSettingsFromDisplay reads the
 * controls into the record. InterfaceChange is the commit: it reads the controls, puts the record
 * back when they read as shown, reports refused texts, and sends what changed with OkSendSettings.
 * Typed edits wait for a timer pause and are tied to the meter they were typed for. The two
 * listeners hand their work to the main thread through relay_, and bAutoSetting_ keeps the frame's
 * own control writes from counting as the operator's edits.
 */
#include "ui/logic/InterfaceFrameLogic.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/SettingFields.h"
#include "platform/Platform.h"
#include "ui/logic/AdvancedPageLogic.h"
#include "ui/logic/LinkOperation.h"
#include "ui/logic/PinAccess.h"
#include "ui/logic/SettingsRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

// The relay's kinds of queued work.
constexpr std::uint32_t kDisplay = 1;
// Separate kinds, so a pending record display and a pending state-panel update are queued under
// different keys in relay_.latest.
constexpr std::uint32_t kState = 2;

// Indexed by the record's decimal-point position, 0 to 5; UpdateDisplayFromSettings shows "Error"
// in both lists when either position is 6 or more.
const char* const DPItems[6] = {"0.00000", "00.0000", "000.000", "0000.00", "00000.0", "000000."};

std::string sig(double value)
{
    // Six significant digits; used for the relay threshold's text and for the values in its hint.
    return SigDigitsStr(6, value);
}

// Operations a link may lack answer their neutral value here: the frame
// shows what it can.
double maxPulseFrequencyOf(TMeterLink* link)
{
    // Only a std::exception is caught; the 0 goes into the pin display's maxPulseFreq.
    try {
        return link->maxPulseFrequency();
    } catch (const std::exception&) {
        return 0;
    }
}

// Radio-group behaviour: the given control ends checked and every other member unchecked; a
// control not in the group leaves all of them unchecked.
void checkOne(std::initializer_list<TCheckState*> group, TCheckState& radio)
{
    for (TCheckState* r : group)
        r->checked = r == &radio;
}

}  // namespace

// Sets the flag for its own lifetime and restores the previous value on exit, so a nested use
// leaves the outer one still set. While the flag is set, InterfaceChange, updateLater and the pin
// edit handlers ignore the control events that the frame's own writes raise.
struct TInterfaceFrameLogic::TAutoSetting {
    explicit TAutoSetting(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~TAutoSetting() { flag_ = was_; }
    bool& flag_;
    bool was_;
};

// Fixed item lists; TotalDPList copies RateDPList, so both offer the same six layouts.
// UpdateForProjectChange replaces ModeList's items, adding "Batch" for meters with batch mode.
TInterfaceFrameControls::TInterfaceFrameControls()
{
    ModeList.items = {"Rate", "Total", "Both"};
    TessiqLinkModeList.items = {"Rate", "Total", "Both", "Alternating fast", "Alternating slowly"};
    RateDPList.items.assign(std::begin(DPItems), std::end(DPItems));
    TotalDPList.items = RateDPList.items;
    ViewingFilterList.items = {"None", "1", "2", "3", "4", "5"};
    AnalogModeBox.items = {"Not Used", "4-20mA", "0-5V", "0-10V"};
    SetFactorLabel.caption = "Scale Factor:";
    DensityLabel.caption = "Density(kg/l):";
    LowFlowCutOffLabel.caption = "Low Cut off";
    RelayModeLabel.caption = "Relay Mode:";
    // The same height that UpdateForProjectChange resets on every layout pass.
    for (int i = 0; i < 3; ++i)
        PinGroups[i].height = 141;
}

namespace {

// A change held back by an operation goes to the meter only now, after it:
// the log stops as at the change's commit, and this work was posted, not
// the operator's doing, so it raises no box.
void stopLogBeforeHeldSend()
{
    // Without an active log there is nothing to stop and nothing to report.
    if (!DataLoggingActive)
        return;
    StopDataLogging({}, true);
    TLinkOperation::tellUnattended(TInterfaceFrameLogic::LoggingStoppedText);
}

}  // namespace

// Both hooks are static on TMeterLink, so they apply to every send in the program, not only to
// this frame's.
TInterfaceFrameLogic::TInterfaceFrameLogic(IInterfaceFrameView& view) : view_(view)
{
    bInterfaceChanging_ = false;
    // A send that finds a PIN set on the meter from elsewhere asks the
    // access model whether the operator may still change the settings.
    TMeterLink::setSettingsLockedBy(&TPinAccess::UserSettingsLockedBy);
    TMeterLink::setBeforeHeldSend(&stopLogBeforeHeldSend);
}

TInterfaceFrameLogic::~TInterfaceFrameLogic()
{
    // The held-send hook is removed, so a later held send no longer stops the log through this
    // frame's function.
    TMeterLink::setBeforeHeldSend(nullptr);
    // Work queued on the relay captures this; closing it comes after the hook removal and is the
    // destructor's last step.
    relay_.close();
}

// ---------------------------------------------------------------------------
// Names

std::string TInterfaceFrameLogic::sUnitSingular() const
{
    // A blank or missing selection gives "Unit". One trailing 's' is dropped, so "Litres" gives
    // "Litre", while a name without one stays as it is.
    std::string text = Trim(c_.UnitList.selectedText());
    if (text.empty())
        return "Unit";
    if (text.back() == 's')
        text.pop_back();
    return text;
}

std::string TInterfaceFrameLogic::sRatePeriod() const
{
    return Trim(c_.RateList.selectedText());
}

std::string TInterfaceFrameLogic::UnitsPer() const
{
    // Adds the plural back: with "Litres" selected and a period of "Minute" the text is
    // "Litres/Minute"; a unit not ending in 's', such as "kg", reads "kgs/Minute".
    return sUnitSingular() + "s/" + sRatePeriod();
}

// ---------------------------------------------------------------------------
// Making and laying out

void TInterfaceFrameLogic::Initialise()
{
    // Order matters: the unit and rate lists are filled from TMeterLink first, so the later
    // selection by ordinal finds its items. The record is then laid out for the project, cleared,
    // and shown, so the frame starts from the cleared record.
    view_.setFrameVisible(true);
    c_.UnitList.items.clear();
    for (const auto& unit : TMeterLink::units)
        c_.UnitList.items.push_back(unit->sName);
    c_.RateList.items.clear();
    for (const auto& rate : TMeterLink::rates)
        c_.RateList.items.push_back(rate->sName);
    for (int i = 0; i < 3; ++i)
        c_.PinSelectionFrames[i].index = i;
    renderControls();
    UpdateForProjectChange();
    ClearSettings();
    UpdateDisplayFromSettings();
    showUserSettingsState();
    SendDebugText("initialised TinterFaceFrame");
}

void TInterfaceFrameLogic::applyLayoutVisibility(TMeterLink* link)
{
    // Nothing happens without a host window. The link must be non-null, because it is
    // dereferenced; both callers check it first.
    IWindowHost* host = program();
    if (!host)
        return;
    // The Advanced page is shown when any one of these four features is present.
    host->showMeterPage(TMeterPage::Advanced, link->hasSpecialFeatures() ||
                                                  link->hasSW(SoftwareFeatures::hasAccTotal) ||
                                                  link->hasSW(SoftwareFeatures::hasMedian) ||
                                                  link->hasSW(SoftwareFeatures::hasOffsetAdjust));
    host->showMeterPage(TMeterPage::DataLog, !link->hasSW(SoftwareFeatures::hasLoggingDisabled));
    host->showMeterPage(TMeterPage::PulseInput, link->hasHW(HardwareFeatures::hasPulseInput));
}

void TInterfaceFrameLogic::showWordmarks(TMeterLink* link)
{
    // Each wordmark depends on the link's identity or hardware; the group around them is visible
    // when at least one of them is.
    if (!link)
        return;
    const std::string id = link->linkID();
    c_.tessiq.visible = link->hasHW(HardwareFeatures::hasPulseInput);
    c_.lumetto.visible = id == "Lumetto3_2_25Link" || id == "LumettoKiv3_3Link";
    c_.dorvex.visible = id == "DorvexLink";
    c_.logoGroupbox.visible = c_.tessiq.visible || c_.lumetto.visible || c_.dorvex.visible;
}

void TInterfaceFrameLogic::UpdateForProjectChange()
{
    // Without a link the layout stays as it was.
    TMeterLink* link = TMeterLink::link;
    if (!link)
        return;
    // Collected first, so the Mode list's current selection is read before its items are replaced
    // below.
    view_.collect(c_);
    const SUserConfig& s = TMeterLink::userSettings;

    // Hidden first; showWordmarks shows it again when any wordmark applies.
    c_.logoGroupbox.visible = false;
    applyLayoutVisibility(link);

    const bool hasLCD = link->hasHW(HardwareFeatures::hasLCD);
    c_.DisplayGroup.visible = hasLCD;
    // The pulse-input display's LCD group and the magnetic switch are both tied to the bd836_910
    // board type.
    c_.TessiqLinkLCDGroup.visible = TMeterLink::boardTypeOf(link) == CBoardType::bd836_910;
    c_.MagneticGroup.visible = c_.TessiqLinkLCDGroup.visible;

    showWordmarks(link);

    // The selection is kept by index across the swap of items and selected again afterwards.
    const int index = c_.ModeList.itemIndex;
    if (link->hasSW(SoftwareFeatures::hasBatchMode))
        c_.ModeList.items = {"Rate", "Total", "Both", "Batch"};
    else
        c_.ModeList.items = {"Rate", "Total", "Both"};
    c_.ModeList.select(index);

    // A link with more than three pins shows its first three.
    const int n = std::clamp(link->numberOfPins(), 0, 3);
    const bool inputs = link->hasHW(HardwareFeatures::hasInputPins);
    c_.PinAssignmentGroup.visible = n > 0;
    c_.PinAssignmentGroup.height = n * 35 + 10;
    for (int i = 0; i < 3; ++i) {
        TGroupState& group = c_.PinGroups[i];
        // Reset on every pass; hidden groups keep the same height.
        group.height = 141;
        group.visible = n > i;
        const std::string name = link->pinName(i);
        const TColor colour = link->PinColour(i);
        const TColor text = link->PinTextColour(i, true);
        TPinFrameLogic::Initialise(c_.PinDetailFrames[i], name);
        TPinSelectionControls& sel = c_.PinSelectionFrames[i];
        TPinSelectionLogic::Initialise(sel, i, inputs, name);
        sel.visible = i < n;
        sel.PinInputRB.visible = sel.InputLabel.visible = inputs;
        // A tree enabling of the assignment group never enables an input
        // the meter does not have.
        sel.PinInputRB.tag = inputs ? 0 : 1;
        sel.PinLabel.colour = colour;
        sel.PinLabel.fontColour = text;
        sel.PinLabel.caption = name;
        group.caption = " " + name + " ";
        c_.PinDetailFrames[i].FramePanel.colour = colour;
        c_.PinDetailFrames[i].FramePanel.fontColour = text;
    }

    c_.cbRHbutResetsTotal.visible = link->hasSW(SoftwareFeatures::hasRHButResetTotalDisable);
    c_.RelayGroup.visible = link->hasHW(HardwareFeatures::hasRelay);
    c_.AnalogGroup.visible = link->hasHW(HardwareFeatures::hasAnalog);
    const bool full = link->hasHW(HardwareFeatures::hasAnalogFull);
    c_.AnalogModeBox.visible = c_.AnalogModeLabel.visible = full;
    // The low endpoint needs both the full analogue hardware and a mode other than none;
    // showAnalog later sets its caption per mode.
    c_.AnalogLowEndpointLabel.visible = c_.AnalogLowEndpointEdit.visible =
        full && s.Analog.Mode != CAnalogMode::anNone;
    c_.LCDGroup.visible = hasLCD;
    c_.RelayBatchModeRB.visible = c_.lRelayBatchMode.visible = link->hasSW(SoftwareFeatures::hasBatchMode);

    // The pages adjust to the new project before the controls are rendered.
    if (ISettingsPages* walk = pages())
        walk->projectChanged();
    renderControls();
    view_.setFrameVisible(true);
    // Runs after renderControls, which marks the enabling pass stale, so the lock state is applied
    // again to the controls just laid out.
    SetEnableControls();
}

// ---------------------------------------------------------------------------
// Record to controls

void TInterfaceFrameLogic::showRelay()
{
    // Chooses the radio and the fields shown from the record's relay mode. None and no-liquid show
    // only the radios; rate shows threshold and hysteresis; batch shows the required total. Any
    // other mode leaves the controls as they were.
    SUserConfig& s = TMeterLink::userSettings;
    auto group = {&c_.RelayNotUsedRB, &c_.RelayRateRB, &c_.RelayBatchModeRB, &c_.NoLiquidRBtn};
    auto hysteresis = [this](bool visible) {
        c_.RelayHysteresisLabel.visible = c_.RelayHysteresisEdit.visible = visible;
        c_.RelayHysteresisUpBtn.visible = c_.RelayHysteresisDownBtn.visible = visible;
    };
    switch (s.Relay.RelayMode) {
    case CRelayMode::rmNone:
    case CRelayMode::rmNoLiquid:
        c_.RelayModeLabel.caption = "Relay Mode:";
        c_.RelayModeLabel.alignLeft = true;
        c_.RelayModePanel.visible = true;
        checkOne(group, s.Relay.RelayMode == CRelayMode::rmNone ? c_.RelayNotUsedRB : c_.NoLiquidRBtn);
        c_.RelayRateFlowBatchTotalEdit.visible = c_.RelayThresholdLabel.visible = false;
        c_.AutoCompensateBox.visible = false;
        hysteresis(false);
        break;
    case CRelayMode::rmRate: {
        c_.RelayModeLabel.caption = "Relay Mode:";
        c_.RelayRateFlowBatchTotalEdit.visible = c_.RelayThresholdLabel.visible = true;
        c_.RelayThresholdLabel.caption =
            "Threshold " + TMeterLink::sUnitAbbreviation() + " / " + TMeterLink::sRateAbbreviation() + ":";
        c_.AutoCompensateBox.visible = false;
        checkOne(group, c_.RelayRateRB);
        hysteresis(true);
        ShowNumberRow(c_, s, NumberRows[EditRelayThreshold]);
        ShowNumberRow(c_, s, NumberRows[EditRelayHysteresis]);
        // Hysteresis is stored in percent. Worked example: hysteresis 10 and threshold 50 give h =
        // 0.1 and A = 55, so the hint reads ON above 55 and off below 50. With hysteresis -10, A =
        // 45, so the hint reads OFF above 50 and on below 45, and the edit text turns red.
        const double h = s.Relay.sbHysteresis / 100.0;
        const double T = s.Relay.fFlowThreshold;
        const std::string A = sig((1 + h) * T);
        std::string hint = "The threshold is the hysteresis centred around this value.\r\nFor the current settings ";
        if (h >= 0) {
            hint += "Relay defaults as OFF and will turn ON above " + A + " and off again below " + sig(T) + ".";
            c_.RelayHysteresisEdit.fontColour = clWindowText;
        } else {
            hint += "Relay defaults as ON and will turn OFF above " + sig(T) + " and on again below " + A + ".";
            c_.RelayHysteresisEdit.fontColour = clRed;
        }
        c_.RelayRateFlowBatchTotalEdit.hint = hint;
        break;
    }
    case CRelayMode::rmBatch: {
        checkOne(group, c_.RelayBatchModeRB);
        // The unit list's selected text is used untrimmed here, unlike in sUnitSingular.
        const std::string unit = c_.UnitList.selectedText();
        c_.RelayRateFlowBatchTotalEdit.visible = c_.RelayThresholdLabel.visible = true;
        c_.RelayThresholdLabel.caption = "Total required (" + unit + "):";
        // In batch mode the threshold row's formatter gives three decimals, for example 12.5 shows
        // as "12.500".
        ShowNumberRow(c_, s, NumberRows[EditRelayThreshold]);
        c_.RelayRateFlowBatchTotalEdit.hint = "This is the required batch volume in " + unit;
        hysteresis(false);
        break;
    }
    default: break;
    }
    // Fixed after every branch, whatever caption the branch set.
    c_.RelayThresholdLabel.width = 102;
}

void TInterfaceFrameLogic::showAnalog(TMeterLink* link)
{
    // The link is dereferenced, so this is called only when TMeterLink::valid() holds.
    const SUserConfig& s = TMeterLink::userSettings;
    c_.AnalogModeBox.select(Ordinal(s.Analog.Mode));
    c_.AnalogPanel.colour = link->AnalogColour(s.Analog.Mode);
    const std::string per = TMeterLink::sUnitAbbreviation() + "/" + TMeterLink::sRateAbbreviation();
    auto both = [this](bool visible) {
        c_.AnalogLowEndpointEdit.visible = c_.AnalogLowEndpointLabel.visible = visible;
        c_.AnalogHighEndpointEdit.visible = c_.AnalogHighEndpointLabel.visible = visible;
    };
    // Worked example: with per "L/min" and the 4-20mA mode the low caption reads "4mA Rate
    // (L/min):" and its hint "Flow rate for 4mA (Low) Endpoint in L/min".
    auto texts = [&](const char* low, const char* high, const char* lowHint, const char* highHint) {
        both(true);
        c_.AnalogLowEndpointLabel.caption = std::string(low) + per + "):";
        c_.AnalogHighEndpointLabel.caption = std::string(high) + per + "):";
        c_.AnalogLowEndpointEdit.hint = lowHint + per;
        c_.AnalogHighEndpointEdit.hint = highHint + per;
    };
    if (link->hasHW(HardwareFeatures::hasAnalogFull)) {
        switch (s.Analog.Mode) {
        case CAnalogMode::anNone: both(false); break;
        case CAnalogMode::an4_20mA:
            texts("4mA Rate (", "20mA Rate (", "Flow rate for 4mA (Low) Endpoint in ",
                  "Flow rate for 20mA (High) Endpoint in ");
            break;
        case CAnalogMode::an0_5V:
            texts("0V Rate (", "5V Rate (", "Flow rate for 0V (Low) Endpoint in ",
                  "Flow rate for 5V (High) Endpoint in ");
            break;
        case CAnalogMode::an0_10V:
            texts("0V Rate (", "10V Rate (", "Flow rate for 0V (Low) Endpoint in ",
                  "Flow rate for 10V (High) Endpoint in ");
            break;
        default: break;
        }
    } else {
        // Without the full analogue hardware only one rate is offered, shown in the high
        // endpoint's edit as the full-scale rate.
        c_.AnalogLowEndpointEdit.visible = c_.AnalogLowEndpointLabel.visible = false;
        c_.AnalogHighEndpointEdit.visible = c_.AnalogHighEndpointLabel.visible = true;
        c_.AnalogHighEndpointLabel.caption = "FSD Rate (" + per + "):";
        SendDebugText("Low Endpoint Rate made invisible default");
    }
}

void TInterfaceFrameLogic::showPins(TMeterLink* link)
{
    SUserConfig& s = TMeterLink::userSettings;
    const bool valid = TMeterLink::valid();
    const float scale = s.Cal.fScale;
    // The link is touched only when valid and the scale is above 0; otherwise X is 0. Worked
    // example: minkFInput 1000, scale 2 and 1 unit per litre give 1000 / 2 / 2 / 1 = 250.
    const double X = valid && scale > 0 ? link->minkFInput() / scale / 2.0 / TMeterLink::unitsPerLitre() : 0.0;
    // Reset before the loop, so the error colour stays only while some pin still reports a value
    // that is too high.
    c_.SetFactorEdit.colour = clWindow;

    for (int i = 0; i < 3; ++i) {
        // The pin mode is shown even without a valid link; the details below need one.
        TPinSelectionLogic::ShowPinMode(c_.PinSelectionFrames[i], s.Pins[i].PinMode);
        if (!valid)
            continue;
        const bool tessiq = IsPulseInputDisplay(TMeterLink::boardTypeOf(link));
        // Doubled only on a pulse-input display whose pages count both edges: with X = 250,
        // KsFactor becomes 500.
        const double m = tessiq && pages() && pages()->countsBothEdges() ? 2.0 : 1.0;
        TPinDisplayArgs args;
        args.sUnitSingular = sUnitSingular();
        args.sUnit = TMeterLink::sUnitAbbreviation();
        args.sRate = TMeterLink::sRateAbbreviation();
        // Only the second pin, index 1, gets level 1.
        args.byPinLevel = i == 1 ? 1 : 0;
        args.hasBatch = link->hasSW(SoftwareFeatures::hasBatchMode);
        args.isTessiqLink = tessiq;
        args.KsFactor = m * X;
        // Worked example: a maximum flow set point of 120, 1 unit per litre and scale 1 give 120 ×
        // 1 × 1 / 60 = 2.
        args.maxFlowSetPoint = static_cast<double>(link->maxFlowSetPoint()) * TMeterLink::unitsPerLitre() * scale / 60.0;
        args.maxPulseFreq = maxPulseFrequencyOf(link);
        args.hasNoFluidButton = link->hasSW(SoftwareFeatures::hasNoFluidAlarm);
        args.refused = pinRefused_[static_cast<std::size_t>(i)];
        bool tooHigh = false;
        TPinFrameLogic::UpdateDisplayFromSettings(c_.PinDetailFrames[i], s.Pins[i], args, tooHigh);
        if (tooHigh)
            c_.SetFactorEdit.colour = clErrorColour;
    }
}


// One row per checked edit: its name, the control member, a getter and a setter on the record, its
// range, and an optional formatter. The order must follow the Edit indices, because refused_,
// readChecked and the refusal texts all index this table by them.
const std::array<TInterfaceFrameLogic::TFrameNumberRow, TInterfaceFrameLogic::CheckedEditCount>
    TInterfaceFrameLogic::NumberRows = {{
        {"Scale factor", &TInterfaceFrameControls::SetFactorEdit,
         [](const SUserConfig& s) { return static_cast<double>(s.Cal.fScale); },
         [](SUserConfig& s, double v) { s.Cal.fScale = static_cast<float>(v); }, settingfield::Scale.Range},
        {"Density", &TInterfaceFrameControls::DensityEdit,
         [](const SUserConfig& s) { return static_cast<double>(s.Cal.fDensity); },
         [](SUserConfig& s, double v) { s.Cal.fDensity = static_cast<float>(v); }, settingfield::Density.Range},
        // No negatives: "-5" is refused, as a file's -5 is.
        {"Cut off", &TInterfaceFrameControls::LowFlowCutOffEdit,
         [](const SUserConfig& s) { return static_cast<double>(s.Cal.fCutOff); },
         [](SUserConfig& s, double v) { s.Cal.fCutOff = static_cast<float>(v); }, settingfield::CutOff.Range},
        // The threshold, or in batch control the batch total (three decimals).
        {"Relay threshold", &TInterfaceFrameControls::RelayRateFlowBatchTotalEdit,
         [](const SUserConfig& s) { return static_cast<double>(s.Relay.fFlowThreshold); },
         [](SUserConfig& s, double v) { s.Relay.fFlowThreshold = static_cast<float>(v); }, settingfield::Real.Range,
         [](const SUserConfig& s) {
             // Example: 12.5 shows as "12.500" in batch control, and as six significant digits
             // otherwise.
             return s.Relay.RelayMode == CRelayMode::rmBatch ? FormatFixed(s.Relay.fFlowThreshold, 3)
                                                             : sig(s.Relay.fFlowThreshold);
         }},
        {"Relay hysteresis", &TInterfaceFrameControls::RelayHysteresisEdit,
         [](const SUserConfig& s) { return static_cast<double>(s.Relay.sbHysteresis); },
         [](SUserConfig& s, double v) { s.Relay.sbHysteresis = static_cast<std::int8_t>(std::clamp(v, -90.0, 90.0)); },
         settingfield::RelayHysteresis.Range, [](const SUserConfig& s) { return std::to_string(s.Relay.sbHysteresis); }},
        {"Analog low endpoint", &TInterfaceFrameControls::AnalogLowEndpointEdit,
         [](const SUserConfig& s) { return static_cast<double>(s.Analog.fLowEndpointRate); },
         [](SUserConfig& s, double v) { s.Analog.fLowEndpointRate = static_cast<float>(v); }, settingfield::Real.Range},
        {"Analog high endpoint", &TInterfaceFrameControls::AnalogHighEndpointEdit,
         [](const SUserConfig& s) { return static_cast<double>(s.Analog.fHighEndpointRate); },
         [](SUserConfig& s, double v) { s.Analog.fHighEndpointRate = static_cast<float>(v); }, settingfield::Real.Range},
    }};

// Checks a settings file against what this meter's controls can show. It returns "" when the file
// is acceptable or when there is no link; otherwise it returns a text naming section, key, value
// and reason. Keys missing from the file are not checked.
std::string TInterfaceFrameLogic::editorRefusal(const TIniFile& ini) const
{
    TMeterLink* link = TMeterLink::link;
    if (!link)
        return {};
    // The file was checked against its ranges: each value is a whole number.
    auto value = [&ini](const char* section, const char* key, long& v) {
        const std::string* text = ini.FindValue(section, key);
        if (!text)
            return false;
        // Rounded to the nearest whole number, so "2.6" is checked as 3.
        v = std::lround(SafeStrToFloat(*text));
        return true;
    };
    auto named = [](const char* section, const char* key, long v, const std::string& why) {
        return "[" + std::string(section) + "] " + key + " = " + std::to_string(v) + ": " + why;
    };
    long v = 0;
    if (link->hasHW(HardwareFeatures::hasLCD) && value("LCD", "LCDMode", v)) {
        // The pulse-input display's list has no mode 3; the others offer
        // their items in order. A relay in batch control puts the display
        // in batch mode (3) on every meter, whatever its list: the frame
        // writes that into the record itself, so a file saved from such a
        // record must load again.
        long relay = 0;
        const bool batchRelay =
            value("RELAY", "RelayMode", relay) && relay == static_cast<long>(CRelayMode::rmBatch);
        // Worked example: on a meter without batch mode, ModeList has 3 items, so LCDMode 3 is
        // refused unless the file's relay is in batch control and 3 is the batch mode; on the
        // pulse-input list, 3 is always refused unless that same exception applies.
        const bool shown = c_.TessiqLinkLCDGroup.visible
                               ? (v >= 0 && v <= 5 && v != 3)
                               : (v >= 0 && v < static_cast<long>(c_.ModeList.items.size()));
        if (!shown && !(batchRelay && v == static_cast<long>(CLCDMode::lcmBatch)))
            return named("LCD", "LCDMode", v, "this meter's Mode list has no such mode");
    }
    // Size 0 is what the frame's cleared settings and a file without the
    // key hold, shown as "1 (No filter)": a file saved from it must load.
    if (link->hasSW(SoftwareFeatures::hasMedian) && value("ADVANCED", "MedianFilterSize", v) && v != 0 &&
        (v < 0 || v > 255 || MedianSizeOfIndex(MedianIndexOfSize(static_cast<std::uint8_t>(v))) != v))
        return named("ADVANCED", "MedianFilterSize", v, "this meter's median filter takes 1, 3, 5, 7, 9, 11, 15 or 21");
    if (link->hasSW(SoftwareFeatures::hasNoFluidAlarm) && value("ADVANCED", "NoLiquidTimeConstant", v) &&
        (v < 0 || v > 31))
        return named("ADVANCED", "NoLiquidTimeConstant", v, "Enter a whole number from 0 to 31");
    return {};
}

void TInterfaceFrameLogic::readChecked(int index)
{
    const auto i = static_cast<std::size_t>(index);
    // A refused text leaves the record's field as it was and marks the row, so the refusal texts
    // and the error look can name it.
    refused_[i] = !ReadNumberRow(c_, TMeterLink::userSettings, NumberRows[i]);
}

bool TInterfaceFrameLogic::anyRefused() const
{
    // Includes the pins' and the pages' refusals, not only the frame's own rows.
    return !refusalText().empty();
}

std::string TInterfaceFrameLogic::refusalText() const
{
    // Each field with its own range; a pin's fields under the pin's name.
    std::string text;
    auto add = [&](const std::string& name, const TNumberRange& range) {
        // Builds, for example, "Scale factor (hint), Pin 1: Threshold (hint)", using each field's
        // own range hint; the pages' refusals follow after "; ".
        text += (text.empty() ? "" : ", ") + name + " (" + NumberRangeHint(range) + ")";
    };
    for (std::size_t i = 0; i < CheckedEditCount; ++i)
        if (refused_[i])
            add(NumberRows[i].name, NumberRows[i].range);
    for (std::size_t pin = 0; pin < 3; ++pin)
        for (std::size_t k = 0; k < PinNumberCount; ++k)
            if (pinRefused_[pin][k])
                add(c_.PinDetailFrames[pin].sPinName + ": " + TPinFrameLogic::NumberRows()[k].name,
                    TPinFrameLogic::NumberRows()[k].range);
    const std::string onPages = pages() ? pages()->refusedFields() : std::string();
    if (!onPages.empty())
        text += (text.empty() ? "" : "; ") + onPages;
    return text;
}

bool TInterfaceFrameLogic::refusedTextsMayGo()
{
    const std::string refusal = refusalText();
    if (refusal.empty())
        return true;
    // Returns True at once when nothing is refused; otherwise only a Yes answer lets the caller go
    // on.
    return platform::ask("", "Not sent to the meter: " + refusal + ".\r\nGo on without these values?",
                         platform::PromptButtons::YesNo, platform::PromptIcon::Warning) ==
           platform::PromptAnswer::Yes;
}

void TInterfaceFrameLogic::UpdateDisplayFromSettings()
{
    // Collected first, so the texts saved below are what the operator sees now.
    view_.collect(c_);
    // Refused texts stay for the operator to correct, in the error colour;
    // an edit whose text was taken loses that look.
    std::array<std::string, CheckedEditCount> refusedTexts;
    for (std::size_t i = 0; i < CheckedEditCount; ++i) {
        TEditState& edit = c_.*NumberRows[i].edit;
        refusedTexts[i] = edit.text;
        // Every checked edit loses its error look here; showRefused puts back the text and the
        // look of the rows still refused, after all the writes below, so those writes cannot
        // overwrite what the operator has to correct.
        ClearNumberRefused(edit, NumberRows[i].range);
    }
    auto showRefused = [this, &refusedTexts] {
        for (std::size_t i = 0; i < CheckedEditCount; ++i)
            if (refused_[i]) {
                TEditState& edit = c_.*NumberRows[i].edit;
                edit.text = refusedTexts[i];
                ShowNumberRefused(edit, NumberRows[i].range);
            }
    };
    // Every control write below happens with bAutoSetting_ set, so none of them starts a commit.
    TAutoSetting autoSetting(bAutoSetting_);
    TMeterLink* link = TMeterLink::link;
    SUserConfig& s = TMeterLink::userSettings;
    const bool valid = TMeterLink::valid();

    // 1. What the meter offers.
    if (IWindowHost* host = program())
        host->showDiagnosticsCommand(DiagToolsVisible());
    if (link)
        applyLayoutVisibility(link);
    c_.DisplayGroup.visible = link && link->hasHW(HardwareFeatures::hasLCD);
    c_.SetFactorEdit.visible = c_.DensityEdit.visible = true;

    // 2. Texts (the operator's own text stays while it reads as the value).
    for (int i : {EditScale, EditDensity, EditCutOff, EditAnalogLow, EditAnalogHigh})
        ShowNumberRow(c_, s, NumberRows[static_cast<std::size_t>(i)]);

    // 3-5. Calibration labels.
    if (s.Display.Units == CUnitType::utCustom) {
        c_.SetFactorLabel.caption = "Scale Factor (1 \u2261 Litres)";
        c_.SetFactorEdit.hint =
            "Scale Factor value - with reference to Litres\r\ne.g. for an Imperial Pint enter 1.75975 in this box";
    } else {
        c_.SetFactorLabel.caption = "Scale Factor adjustment:";
        c_.SetFactorEdit.hint = "Adjust calibrated flow (1.0 = No adjustment)";
    }
    if (UnitNeedsDensity(s.Display.Units)) {
        c_.DensityEdit.enabled = true;
        c_.DensityEdit.tag = 0;
    } else {
        // Tag 1: unlocking the frame does not enable it again.
        c_.DensityEdit.enabled = false;
        c_.DensityEdit.tag = 1;
    }
    c_.DensityEdit.hint = "Density value for converting volume measurements to mass units (g or kg)";
    c_.LowFlowCutOffLabel.caption =
        "Cut Off (" + TMeterLink::sUnitAbbreviation() + "/" + TMeterLink::sRateAbbreviation() + "):";

    // 6. The relay's batch control and the display's batch mode go together.
    if (s.Relay.RelayMode == CRelayMode::rmBatch && s.Display.LCD.LCDMode != CLCDMode::lcmBatch)
        s.Display.LCD.LCDMode = CLCDMode::lcmBatch;
    else if (s.Relay.RelayMode != CRelayMode::rmBatch && s.Display.LCD.LCDMode == CLCDMode::lcmBatch)
        s.Display.LCD.LCDMode = CLCDMode::lcmBoth;

    // 7. The magnetic switch.
    if (c_.MagneticGroup.visible)
        c_.MagneticCB.checked = (s.Advanced.wAdditionalSettings & AdvancedMagneticSwitch) != 0;
    auto dualSwap = [&s](int pin) {
        return s.Pins[pin].PinMode == CPinType::ptInput && s.Pins[pin].InputMode == CInputType::itDual_Swap_Reset;
    };
    // The switch is disabled while either of the first two pins is an input in dual swap-reset
    // mode.
    c_.MagneticCB.enabled = !(dualSwap(0) || dualSwap(1));

    // 8. Display lists.
    const int rateDP = s.Display.LCD.byRateDPPos;
    // Only the low nibble of the total's position is used; the high nibble is ignored here.
    const int totalDP = s.Display.LCD.byTotalDPPos & 0x0F;
    if (rateDP < 6 && totalDP < 6) {
        c_.RateDPList.select(rateDP);
        c_.TotalDPList.select(totalDP);
        c_.RateDPList.text.clear();
        c_.TotalDPList.text.clear();
    } else {
        c_.RateDPList.itemIndex = c_.TotalDPList.itemIndex = -1;
        c_.RateDPList.text = c_.TotalDPList.text = "Error";
    }
    c_.ModeList.select(Ordinal(s.Display.LCD.LCDMode));
    // The inverse of modeOf in UpdateSettingsFromDisplay: mode 3 has no item and selects nothing,
    // mode 4 is item 3 and mode 5 is item 4; modes of 6 or more also select nothing.
    static constexpr int tessiqIndex[6] = {0, 1, 2, -1, 3, 4};
    const int lcdMode = Ordinal(s.Display.LCD.LCDMode);
    c_.TessiqLinkModeList.select(lcdMode < 6 ? tessiqIndex[lcdMode] : -1);
    c_.ViewingFilterList.select(Ordinal(s.Display.LCD.Filter));
    c_.UnitList.select(Ordinal(s.Display.Units));
    c_.RateList.select(Ordinal(s.Display.Rate));
    c_.AccNegFlowBox.checked = (s.Display.byOptions & DisplayReverseFlowDecreasesTotal) != 0;
    // Inverted: the box is checked when the keep-total bit is clear.
    c_.cbRHbutResetsTotal.checked = (s.Display.byOptions & DisplayRHButtonKeepsTotal) == 0;

    // 9. Relay.
    showRelay();

    // 10. Analogue output.
    if (valid) {
        // Both calls need a valid link; without one the analogue captions stay as they were.
        showAnalog(link);
        showWordmarks(link);
    }

    // 11-13. Cut-off and pins.
    c_.LowFlowCutOffEdit.colour = clWindow;
    c_.LowFlowCutOffEdit.hint = "Flow values below this level be set to zero";
    showPins(link);

    // 14. The pages (the advanced and pulse-input pages, each when its
    // meter has it; the flow details window's keys) show the record, after
    // the cut-off hint the pulse-input page puts in place of the frame's.
    if (ISettingsPages* walk = pages())
        walk->showSettings();
    // Called again with the link as it is, after the pages have shown the record; a null link
    // returns without change.
    showWordmarks(link);
    showRefused();
    renderControls();
    view_.setFrameVisible(true);
    // Controls shown anew are as locked as the meter's PIN says.
    SetEnableControls();
    // Last, so the snapshot it takes describes the controls exactly as they now stand.
    noteShown();
}

// Records what the controls read back as right after a display, without changing anything: the
// record, the table and the refusal flags are saved, the controls are read into the record, the
// snapshot is stored, and all of it is put back. InterfaceChange compares against this snapshot to
// tell untouched controls from edits.
void TInterfaceFrameLogic::noteShown()
{
    SUserConfig& s = TMeterLink::userSettings;
    SAdjustment& table = TMeterLink::pulseInputLinearisation;
    const SUserConfig keep = s;
    const SAdjustment keepTable = table;
    const auto keepRefused = refused_;
    const auto keepPinRefused = pinRefused_;
    UpdateSettingsFromDisplay();
    shown_ = TShown{true, keep, keepTable, s, table};
    s = keep;
    table = keepTable;
    refused_ = keepRefused;
    pinRefused_ = keepPinRefused;
}

bool TInterfaceFrameLogic::readsAsShown(const SUserConfig& before, const SAdjustment& tableBefore) const
{
    // (The checksum aside: a send sets it after the show.)
    auto same = [](const SAdjustment& a, const SAdjustment& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // True only when the commit started from the record that was shown and the controls still read
    // exactly as they did then; in that case the operator changed nothing.
    return shown_.known && TMeterMemory::sameSettings(before, shown_.from) && same(tableBefore, shown_.fromTable) &&
           TMeterMemory::sameSettings(TMeterLink::userSettings, shown_.reads) &&
           same(TMeterLink::pulseInputLinearisation, shown_.readsTable);
}

// ---------------------------------------------------------------------------
// Controls to record

void TInterfaceFrameLogic::UpdateSettingsFromDisplay()
{
    view_.collect(c_);
    SUserConfig& s = TMeterLink::userSettings;
    TMeterLink* link = TMeterLink::link;

    // Each list is written only when an item is selected, so an index of -1 leaves its field as it
    // was.
    if (c_.TessiqLinkLCDGroup.visible) {
        static constexpr CLCDMode modeOf[5] = {CLCDMode::lcmRate, CLCDMode::lcmTotal, CLCDMode::lcmBoth,
                                               CLCDMode::lcmCycle3, CLCDMode::lcmCycle6};
        const int index = c_.TessiqLinkModeList.itemIndex;
        if (index >= 0 && index < 5)
            s.Display.LCD.LCDMode = modeOf[index];
    } else if (c_.ModeList.itemIndex >= 0) {
        s.Display.LCD.LCDMode = static_cast<CLCDMode>(c_.ModeList.itemIndex);
    }
    if (c_.RateDPList.itemIndex >= 0)
        s.Display.LCD.byRateDPPos = static_cast<std::uint8_t>(c_.RateDPList.itemIndex);
    if (c_.TotalDPList.itemIndex >= 0)
        s.Display.LCD.byTotalDPPos = static_cast<std::uint8_t>(c_.TotalDPList.itemIndex & 0x0F);
    if (c_.ViewingFilterList.itemIndex >= 0)
        s.Display.LCD.Filter = static_cast<CViewingFilter>(c_.ViewingFilterList.itemIndex);
    // Rebuilt from the two boxes; any other option bits of the record are cleared.
    std::uint8_t options = 0;
    if (c_.AccNegFlowBox.checked)
        options |= DisplayReverseFlowDecreasesTotal;
    if (!c_.cbRHbutResetsTotal.checked)
        options |= DisplayRHButtonKeepsTotal;
    s.Display.byOptions = options;
    // Index bounded by the TMeterLink tables, so a list holding more items than those tables
    // changes nothing.
    if (c_.UnitList.itemIndex >= 0 && c_.UnitList.itemIndex < static_cast<int>(TMeterLink::units.size()))
        s.Display.Units = static_cast<CUnitType>(c_.UnitList.itemIndex);
    if (c_.RateList.itemIndex >= 0 && c_.RateList.itemIndex < static_cast<int>(TMeterLink::rates.size()))
        s.Display.Rate = static_cast<CRatePer>(c_.RateList.itemIndex);

    // A refused text leaves its field as it was; the other fields are read.
    readChecked(EditScale);
    readChecked(EditDensity);
    readChecked(EditCutOff);
    s.Cal.bySpare = 0;

    CRelayMode relay = CRelayMode::rmNone;
    // When more than one radio is checked, the first match in the order rate, batch, no-liquid
    // wins; none checked means not used.
    if (c_.RelayRateRB.checked)
        relay = CRelayMode::rmRate;
    else if (c_.RelayBatchModeRB.checked)
        relay = CRelayMode::rmBatch;
    else if (c_.NoLiquidRBtn.checked)
        relay = CRelayMode::rmNoLiquid;
    s.Relay.RelayMode = relay;
    // Cleared first, so a field whose row is hidden in the new mode cannot stay listed as refused.
    refused_[EditRelayThreshold] = refused_[EditRelayHysteresis] = false;
    if (relay == CRelayMode::rmRate || relay == CRelayMode::rmBatch)
        readChecked(EditRelayThreshold);
    if (relay == CRelayMode::rmRate)
        readChecked(EditRelayHysteresis);
    if (relay == CRelayMode::rmBatch)
        s.Relay.wBatchControl = 0;

    const CAnalogMode before = s.Analog.Mode;
    if (c_.AnalogModeBox.itemIndex >= 0)
        s.Analog.Mode = static_cast<CAnalogMode>(c_.AnalogModeBox.itemIndex);
    refused_[EditAnalogLow] = refused_[EditAnalogHigh] = false;
    // The endpoints are read only when the mode before this read was one whose endpoint edits were
    // shown; a mode chosen just now does not read edits that were hidden.
    if (before == CAnalogMode::an4_20mA || before == CAnalogMode::an0_5V || before == CAnalogMode::an0_10V) {
        readChecked(EditAnalogLow);
        readChecked(EditAnalogHigh);
    }

    // The advanced and pulse-input fields are their pages'; without them
    // the fields keep their values, the magnetic switch's bit aside.
    if (ISettingsPages* walk = pages())
        walk->readBack(s);
    if (c_.MagneticGroup.visible) {
        if (c_.MagneticCB.checked)
            s.Advanced.wAdditionalSettings |= AdvancedMagneticSwitch;
        else
            s.Advanced.wAdditionalSettings &= static_cast<std::uint16_t>(~AdvancedMagneticSwitch);
    }

    // Only this board type changes how the pin details are read.
    const bool boardType9 = TMeterLink::boardTypeOf(link) == CBoardType::bd836_910;
    for (int i = 0; i < 3; ++i) {
        s.Pins[i].PinMode = TPinSelectionLogic::PinMode(c_.PinSelectionFrames[i]);
        TPinFrameLogic::UpdateSettingsFromDisplay(c_.PinDetailFrames[i], s.Pins[i], boardType9,
                                                  &pinRefused_[static_cast<std::size_t>(i)]);
    }
    // Always written as 0, along with bySpare above.
    s.wOption = 0;
}

// ---------------------------------------------------------------------------
// The commit

void TInterfaceFrameLogic::InterfaceChange(CFrameSender sender)
{
    // Ignores the frame's own writes and changes made while it is hidden.
    if (bAutoSetting_ || !view_.showing())
        return;
    // (A change that an operation holds back stops nothing now; see
    // LoggingStoppedText.)
    if (DataLoggingActive && !TMeterLink::settingsSendHeldBack())
        StopDataLogging(LoggingStoppedText);
    if (bInterfaceChanging_)
        return;
    bInterfaceChanging_ = true;
    // Resets the flag on every return below, including the early ones.
    struct TClear {
        bool& flag;
        ~TClear() { flag = false; }
    } clear{bInterfaceChanging_};
    // This commit reads every control: a pending typing pause has nothing
    // left to commit.
    view_.stopUpdateSettingsTimer();
    uncommittedTyping_ = false;
    if (ISettingsPages* walk = pages())
        walk->typingCommitted();

    SUserConfig& s = TMeterLink::userSettings;
    // Keeps the display's batch mode and the relay's batch control paired when the Mode list
    // changes: leaving Batch with the batch relay set turns the relay off, and choosing Batch
    // selects the batch relay.
    if (sender == CFrameSender::ModeList && TMeterLink::valid()) {
        view_.collect(c_);
        const bool batchRelay = c_.RelayBatchModeRB.checked;
        const bool batchMode = c_.ModeList.itemIndex == Ordinal(CLCDMode::lcmBatch);
        auto group = {&c_.RelayNotUsedRB, &c_.RelayRateRB, &c_.RelayBatchModeRB, &c_.NoLiquidRBtn};
        if (batchRelay && !batchMode) {
            s.Relay.RelayMode = CRelayMode::rmNone;
            checkOne(group, c_.RelayNotUsedRB);
        } else if (!batchRelay && batchMode) {
            s.Relay.RelayMode = CRelayMode::rmBatch;
            checkOne(group, c_.RelayBatchModeRB);
        }
        renderControls();
    }

    const SUserConfig before = s;
    const SAdjustment tableBefore = TMeterLink::pulseInputLinearisation;
    // The before-copies are taken first, so readsAsShown can compare this read with the last
    // display.
    UpdateSettingsFromDisplay();
    // Controls that read back as they were shown leave the record as the
    // meter (or the file) gave it: the send then finds nothing to change.
    if (readsAsShown(before, tableBefore)) {
        s = before;
        TMeterLink::pulseInputLinearisation = tableBefore;
    } else {
        noteEdited();
    }
    // Showing the result also pairs the batch modes in the record and takes a fresh snapshot for
    // the next commit.
    UpdateDisplayFromSettings();

    // A refused text holds back only its own field: the other edits go to
    // the meter, and the status names what did not.
    const std::string refusal = refusalText();
    if (!refusal.empty()) {
        ShowCurrentStatus("Settings not sent: " + refusal, true);
        // With something refused, the send goes ahead only when the rest of the record differs
        // byte for byte from what it was before the read.
        const bool changed = std::memcmp(&before, &s, sizeof s) != 0 ||
                             std::memcmp(&tableBefore, &TMeterLink::pulseInputLinearisation, sizeof tableBefore) != 0;
        if (!changed)
            return;
    }
    if (TMeterLink::valid()) {
        TMeterLink* link = TMeterLink::link;
        const bool displayOnly = sender == CFrameSender::RateDPList || sender == CFrameSender::TotalDPList ||
                                 sender == CFrameSender::ViewingFilterList;
        // On a meter with SI units only, a change to the decimal-point or filter lists is not
        // sent.
        if (!(displayOnly && link->hasHW(HardwareFeatures::hasSIUnitsOnly))) {
            // Cleared only without a refusal, so the "Settings not sent" message stays up.
            if (refusal.empty())
                ShowCurrentStatus("");
            OkSendSettings(false);
            SendDebugText("interfacePanel interface change");
            if (ISettingsPages* walk = pages())
                walk->settingsSent();
        }
    }
}

void TInterfaceFrameLogic::updateLater()
{
    // Typing into the frame's own writes is ignored.
    if (bAutoSetting_)
        return;
    noteTyping();
    // Each keystroke restarts the timer, so the commit comes only after a pause, through
    // typingPauseEnded.
    view_.restartUpdateSettingsTimer();
}

void TInterfaceFrameLogic::noteTyping()
{
    // The pause's commit goes to the meter typed for, or nowhere: the first
    // keystroke of an edit decides, as the operator looked at that meter.
    if (!uncommittedTyping_ || !typingClaim_.claims() || !typingStillItsMeter())
        typingClaim_ = TMeterClaim::now();
    uncommittedTyping_ = true;
    // Updated on every keystroke; typingStillItsMeter uses it only when the claim does not claim.
    typingGeneration_ = TMeterLink::linkGeneration();
}

bool TInterfaceFrameLogic::typingStillItsMeter() const
{
    return typingClaim_.claims() ? typingClaim_.sameConnection() : typingGeneration_ == TMeterLink::linkGeneration();
}

void TInterfaceFrameLogic::dropTyping()
{
    // The timer is stopped even when nothing was typed.
    const bool typed = std::exchange(uncommittedTyping_, false);
    view_.stopUpdateSettingsTimer();
    if (!typed)
        return;
    SendDebugText("typed edit dropped: its meter has gone");
    // The status text appears only when a claim was held and its meter is no longer here; the
    // claim is then released.
    if (typingClaim_.claims() && !typingClaim_.here())
        ShowCurrentStatus(std::string(TypingDroppedText) + typingClaim_.changeText());
    typingClaim_ = TMeterClaim();
}

void TInterfaceFrameLogic::typingPauseEnded()
{
    if (!typingStillItsMeter()) {
        dropTyping();
        return;
    }
    // Commits with the default sender.
    InterfaceChange();
}

void TInterfaceFrameLogic::commitPendingEdits()
{
    // Typing held in the pages forces a commit even when the frame's own typing belonged to a
    // meter that has gone.
    const bool pagesTyped = pages() && pages()->holdsTyping();
    if (!uncommittedTyping_ && !pagesTyped)
        return;
    if (!typingStillItsMeter() && !pagesTyped) {
        dropTyping();
        return;
    }
    InterfaceChange();
}

void TInterfaceFrameLogic::stepThenCommit(const std::function<void()>& step)
{
    // Collected first, so the step works on the operator's current texts; rendered afterwards, so
    // InterfaceChange collects the stepped value.
    view_.collect(c_);
    step();
    renderControls();
    InterfaceChange();
}

void TInterfaceFrameLogic::RelayHysteresisUpBtnClick()
{
    stepThenCommit([this] {
        c_.RelayHysteresisEdit.text = std::to_string(RelayHysteresisStepUp(SafeStrToInt(c_.RelayHysteresisEdit.text)));
    });
}

void TInterfaceFrameLogic::RelayHysteresisDownBtnClick()
{
    stepThenCommit([this] {
        c_.RelayHysteresisEdit.text =
            std::to_string(RelayHysteresisStepDown(SafeStrToInt(c_.RelayHysteresisEdit.text)));
    });
}

void TInterfaceFrameLogic::PinHysteresisUpBtnClick(int pin)
{
    // Pins outside 0 to 2 are ignored, here and in the three pin handlers that follow.
    if (pin >= 0 && pin <= 2)
        stepThenCommit([this, pin] { TPinFrameLogic::OutHysteresisUpBtnClick(c_.PinDetailFrames[pin]); });
}

void TInterfaceFrameLogic::PinHysteresisDownBtnClick(int pin)
{
    if (pin >= 0 && pin <= 2)
        stepThenCommit([this, pin] { TPinFrameLogic::OutHysteresisDownBtnClick(c_.PinDetailFrames[pin]); });
}

void TInterfaceFrameLogic::PinThresholdEdited(int pin)
{
    if (pin >= 0 && pin <= 2 && !bAutoSetting_) {
        c_.PinDetailFrames[pin].bEdited = true;
        // Notes the typing but does not start the pause timer; the commit comes from
        // PinThresholdExit.
        noteTyping();
    }
}

void TInterfaceFrameLogic::PinThresholdExit(int pin)
{
    // Commits only when the threshold was edited; bEdited is not cleared here.
    if (pin >= 0 && pin <= 2 && !bAutoSetting_ && c_.PinDetailFrames[pin].bEdited)
        InterfaceChange();
}

// ---------------------------------------------------------------------------
// Locks and states

void TInterfaceFrameLogic::renderControls()
{
    view_.render(c_);
    // Forces the next SetEnableControls to walk the controls even when its inputs are unchanged.
    enableStale_ = true;
}

bool TInterfaceFrameLogic::DiagToolsVisible()
{
    // One rule for the display pass and the lock pass: the tools are for a
    // meter's link, and not for a pulse-input display.
    TMeterLink* link = TMeterLink::link;
    // False without a link, so the diagnostics command is hidden then.
    return link && !link->hasHW(HardwareFeatures::hasPulseInput);
}

void TInterfaceFrameLogic::SetEnableControls()
{
    TEnableInputs now;
    now.groupsEnabled = !TPinAccess::UserSettingsLocked();
    IWindowHost* host = program();
    now.hasHost = host != nullptr;
    now.diagToolsVisible = DiagToolsVisible();
    // Skips the walk when nothing was rendered since the last one and the lock, host and tools
    // inputs are the same as before.
    if (!enableStale_ && now == enableWalked_)
        return;
    view_.enableSettingsGroups(now.groupsEnabled);
    if (host) {
        host->enableRecordPages(now.groupsEnabled);
        host->showDiagnosticsCommand(now.diagToolsVisible);
    }
    enableWalked_ = now;
    enableStale_ = false;
}

void TInterfaceFrameLogic::showUserSettingsState()
{
    // A send found a PIN word set on the meter from elsewhere: the frame's
    // lock and the pages' PIN state follow what the meter holds now.
    if (TMeterLink::takePinWordChanged()) {
        SetEnableControls();
        if (ISettingsPages* walk = pages())
            walk->permissionsChanged();
    }
    const std::uint8_t state = TMeterLink::userSettingsState;
    // Every connection starts from ssNotConnected (the link is let go first): what
    // was read, loaded or edited before belongs to an earlier meter.
    if (!TMeterLink::connected || state == ssNotConnected) {
        // The record no longer counts as worth storing once its meter has gone.
        settingsTouched_ = false;
        // Typing meant for the meter that went is not sent to the next one.
        dropTyping();
    } else if ((state == ssMatchesRAM || state == ssMatchesStored) && statusHoldsFailure_ && !anyRefused()) {
        // The record now matches the meter: an earlier failure is over
        // (a refused text still is not in it).
        ShowCurrentStatus("");
    }
    // A send held back while an operation owned the meter has gone, or
    // was not needed: that replaces the "not sent yet" of its time.
    if (const std::string held = TMeterLink::takeHeldBackOutcome(); !held.empty()) {
        // Cleared first, because a message that is not an error would not replace a failure still
        // held; the outcome then replaces whatever was there.
        ShowCurrentStatus("");
        ShowCurrentStatus(held);
    }
    std::string text;
    if (!TMeterLink::connected) {
        text = "Not connected";
    } else {
        switch (state) {
        case ssNotConnected: text = "Not connected"; break;
        case ssMatchesRAM: text = "Settings match meter RAM"; break;
        case ssMatchesStored: text = "Settings match meter non-volatile memory"; break;
        default:
            // ssDiffers and any unknown state both show the same text; only ssDiffers writes the
            // debug line.
            if (state == ssDiffers)
                SendDebugText("showusersettingsState 4");
            text = "Settings do not match meter";
            break;
        }
    }
    c_.statusPanels[1] = text;
    view_.renderStatus(c_);
}

void TInterfaceFrameLogic::ShowCurrentStatus(const std::string& sMessage, bool isError)
{
    // An empty message clears both the text and the held failure. An error always shows and is
    // held; any other message shows only while no failure is held.
    if (sMessage.empty()) {
        statusHoldsFailure_ = false;
        c_.statusPanels[2].clear();
        c_.statusColour = clWindowText;
    } else if (isError) {
        statusHoldsFailure_ = true;
        c_.statusPanels[2] = sMessage;
        c_.statusColour = clErrorColour;
    } else if (!statusHoldsFailure_) {
        c_.statusPanels[2] = sMessage;
        c_.statusColour = clWindowText;
    }
    view_.renderStatus(c_);
}

void TInterfaceFrameLogic::onUserSettingsChanged()
{
    // Runs on the main thread through the relay. Only the latest work of this kind is queued, so
    // several record changes in a row lead to one display.
    relay_.latest(kDisplay, [this] {
        // A record arriving while connected counts as worth storing, as an edit does.
        if (TMeterLink::connected)
            settingsTouched_ = true;
        // A record from the meter or a file replaces refused texts.
        refused_.fill(false);
        for (TPinRefusals& pin : pinRefused_)
            pin.fill(false);
        if (ISettingsPages* walk = pages())
            walk->forgetRefused();
        UpdateDisplayFromSettings();
        if (fileWithoutMeter_ && TMeterLink::valid()) {
            fileWithoutMeter_ = false;
            ShowSettingsFileStem("");
            // Cleared first, so the notice replaces even a failure still held; the same reason
            // applies to the give-back message below.
            ShowCurrentStatus("");
            ShowCurrentStatus(FileReplacedText);
        }
        // A read that gave back what an output test left in the meter says
        // so (a failure also in a message: the operator has a send to do).
        const TGiveBackOutcome giveBack = TMeterLink::takeGiveBackOutcome();
        if (giveBack.tried) {
            ShowCurrentStatus("");
            // A meter that stores what it is sent had kept the test's mode
            // for good: said as well.
            if (giveBack.ok) {
                ShowCurrentStatus(giveBack.kept.empty() ? std::string(GivenBackText)
                                                        : GivenBackText + std::string(": ") + giveBack.kept);
            } else {
                std::string text = NotGivenBackText + giveBack.error;
                if (!giveBack.kept.empty())
                    text += " - " + giveBack.kept;
                ShowCurrentStatus(text, true);
                // The box is posted as its own relay work, so it opens apart from this display
                // pass; the status already holds the same text as an error.
                relay_.post([text] { platform::ask("", text, platform::PromptButtons::Ok, platform::PromptIcon::Warning); });
            }
        }
    });
}

void TInterfaceFrameLogic::onUserSettingsStateChanged()
{
    // Kept separate from the display kind, so a state update is not dropped in favour of a record
    // display.
    relay_.latest(kState, [this] { showUserSettingsState(); });
}

void TInterfaceFrameLogic::noteEdited()
{
    settingsTouched_ = true;
}

bool TInterfaceFrameLogic::settingsWorthStoring() const
{
    // True after an edit, or after a record arrived while connected; cleared when the meter is not
    // connected.
    return settingsTouched_;
}
