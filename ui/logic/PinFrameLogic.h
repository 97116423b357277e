// The two pin frames' decisions: what each control of a pin's detail frame
// shows for a pin record (its output kind with values, limits and hints, or
// its input action and edge), how the controls read back into the record,
// and the texts of the pin's use choice (not used, output, input).
//
//     TPinFrameControls pin;                 // the detail frame's controls
//     TPinFrameLogic::Initialise(pin, "Pin 1");
//     bool tooHigh = false;
//     TPinFrameLogic::UpdateDisplayFromSettings(pin, settings.Pins[0], args, tooHigh);
//     ... the form shows `pin`, the operator edits, the form copies back ...
//     TPinFrameLogic::UpdateSettingsFromDisplay(pin, settings.Pins[0], isPulseInputDisplay);
//
// The pulse-input display's link has its own rules: limits for the pulse
// output, level-triggered inputs with other actions, no direction or
// latching choices.
#pragma once

#include "core/MeterRecords.h"
#include "ui/logic/ControlState.h"
#include "ui/logic/NumberEdits.h"

#include <array>
#include <string>

// The pages of the detail frame's page control.
enum class CPinPage : std::uint8_t { UnusedPage, PulsePage, AlarmPage, InputPage, PolarityPage };

struct TPinFrameControls {
    TGroupState FramePanel;
    TControlState PinOutputPanel;
    TCheckState PinPulseRB, PinRateSingleRB, PinRateDualRB, PinPolarityRB, NoFluidRBtn;
    TLabelState PinPulseLabel, AlarmRBLabel, PinPolarityLabel, NoFluidLabel;
    CPinPage PinModePage = CPinPage::UnusedPage;

    // PulsePage
    TLabelState PulseLabel;
    TEditState OutPulseRateEdit;
    TCheckState synchRB, asynchRB, fixedWidthCB;
    TLabelState pulseWidthLabel;
    TEditState pulseWidthEdit;

    // AlarmPage
    TLabelState HighLowLabel, ThresholdLabel;
    TEditState OutRateFlowEdit;      // low threshold
    TEditState OutRateFlowHighEdit;  // high threshold
    TLabelState LatchLabel;
    TListState OutLatchList;
    TCheckState OutInvertAlarmBox;
    TLabelState HysteresisLabel;
    TEditState OutHysteresisEdit;
    TControlState OutHysteresisDownBtn, OutHysteresisUpBtn;

    // InputPage
    TLabelState EdgeLabel;
    TListState EdgeSenseList;
    TLabelState ActionLabel;
    TListState ResetActionList;

    // UnusedPage, PolarityPage
    TLabelState UnusedPinLabel;
    TCheckState OutPolarityInvertBox;

    std::string sPinName;
    // A threshold edit was typed in: its exit commits.
    bool bEdited = false;

    TPinFrameControls();
};

// The detail frame's plain number edits, one row each (both passes walk
// them): pulses per unit, the pulse width, the low and the high threshold.
using TPinNumberRow = TNumberEditRow<TPinFrameControls, SDigitalPinSettings>;
enum CPinNumber : int { PinPulses, PinWidth, PinLowThreshold, PinHighThreshold, PinNumberCount };
// Which of them hold a refused text.
using TPinRefusals = std::array<bool, PinNumberCount>;

// What the settings frame hands a pin's display pass.
struct TPinDisplayArgs {
    std::string sUnitSingular;  // "Litre"
    std::string sUnit;          // unit abbreviation
    std::string sRate;          // rate abbreviation
    int byPinLevel = 0;         // the logic level that means "on"
    bool hasBatch = false;
    bool isTessiqLink = false;  // the pulse-input display's link
    double KsFactor = 0;
    double maxFlowSetPoint = 0; // units per second
    double maxPulseFreq = 0;    // Hz
    bool hasNoFluidButton = false;
    // Edits whose refused text stays, in the refused look.
    TPinRefusals refused{};
};

class TPinFrameLogic {
public:
    static constexpr const char* LineBreak = "\r\n";

    // Hints that name the pin; clears bEdited.
    static void Initialise(TPinFrameControls& c, const std::string& sName);
    // Record to controls; `rateTooHigh` := the pulse output asks for more
    // than the display allows.
    static void UpdateDisplayFromSettings(TPinFrameControls& c, const SDigitalPinSettings& PinSettings,
                                          const TPinDisplayArgs& args, bool& rateTooHigh);
    // Controls to record (PinMode is the selection frame's, already set).
    // A number edit whose text the rule refuses leaves its field as it was
    // and is marked in `refused` (when given); the others are read.
    static void UpdateSettingsFromDisplay(const TPinFrameControls& c, SDigitalPinSettings& PinSettings,
                                          bool isTessiqLink, TPinRefusals* refused = nullptr);
    static const std::array<TPinNumberRow, PinNumberCount>& NumberRows();
    // The hysteresis buttons: the edit's next step, within 0..90.
    static void OutHysteresisUpBtnClick(TPinFrameControls& c);
    static void OutHysteresisDownBtnClick(TPinFrameControls& c);

private:
    static void showPulse(TPinFrameControls& c, const SDigitalPinSettings& pin, const TPinDisplayArgs& args,
                          bool& rateTooHigh);
    static void showAlarm(TPinFrameControls& c, const SDigitalPinSettings& pin, const TPinDisplayArgs& args);
    static void showInput(TPinFrameControls& c, const SDigitalPinSettings& pin, const TPinDisplayArgs& args);
};

// The pin's use choice.
struct TPinSelectionControls {
    TLabelState PinLabel;
    TCheckState PinNotUsedRB, PinOutputRB, PinInputRB;
    TLabelState NotUsedLabel, OutputLabel, InputLabel;
    bool visible = true;
    int index = 0;
};

class TPinSelectionLogic {
public:
    static void Initialise(TPinSelectionControls& c, int iIndex, bool bEnableInput, const std::string& sName);
    // The radio of PinMode 0, 1 or 2 checked (another value checks none).
    static void ShowPinMode(TPinSelectionControls& c, CPinType mode);
    // The checked radio's mode; none checked reads as not used.
    static CPinType PinMode(const TPinSelectionControls& c);
};
