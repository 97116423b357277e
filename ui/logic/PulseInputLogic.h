// The pulse-input page's state and decisions (the Qt page TPulseInputForm in
// ui/PulseInputConfigPanel only shows them): the k-factor table that turns
// the display's input pulse rate into flow, the input pulse detection (edge,
// reed relay input) and the output smoothing (the response time).
//
//     TPulseInputLogic logic(view);
//     mainForm->addWindow(&logic);                  // a page of the settings frame
//     logic.UpdateDisplayFromSettings();            // the settings frame's display pass
//     logic.UpdateSettingsFromDisplay(userSettings); // the frame's read-back
//     ... the operator typed in the grid:
//     logic.grKFactorGridKeyPress(false, true);
//
// The table has two storage forms. Old firmware keeps six pairs of compact
// 16-bit codes in Advanced.Correction of the user settings record; links
// with hasSeparatePulseInputConfig keep a float table of their own
// (TMeterLink::pulseInputLinearisation), of which the page shows ten rows.
// Only this page writes Advanced.Correction, only from the table it shows
// for a pulse-input display, and nothing while the rate multiplier is 0 (no
// units yet: the rounding would store garbage).
//
// The response time is not part of the record: it goes only through the
// link's operations.
//
// Threads: main thread only (the settings frame and the page's timer call
// in; the page listens to no bus notification itself). No dialog is opened.
#pragma once

#include "core/MeterRecords.h"
#include "core/NumberField.h"
#include "ui/logic/ControlState.h"
#include "ui/logic/WindowPart.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// One table row while the page fills the grid.
struct TAdjStep {
    SAdjStep step{};
};

struct TPulseInputControls {
    TControlState page;  // the form and its main panel
    TLabelState kFactorWarning;
    // Row 0 holds the header cells; rows 1.. the flow and the k-factor.
    std::vector<std::array<std::string, 2>> grKFactorGrid;
    // Per cell, the range hint of a refused text (shown in the error
    // colour); empty for a cell whose text was taken.
    std::vector<std::array<std::string, 2>> cellHints;
    std::string gridHint;
    TListState lbEdgeDetectionList;
    TCheckState cbReedBox;
    TLabelState warningLabel;
    TLabelState Label2, Label4;  // "Raw", "Smoothed"
    TControlState responsetimeSB;
    int responsetimeSBPosition = 0;
    int responsetimeSBMax = 6;
    TCheckState cbAutoSmooth;
    TLabelState responseTimeLB;
    TLabelState smoothingCutoffLbl;

    TPulseInputControls();
};

class IPulseInputView {
public:
    virtual ~IPulseInputView() = default;
    // The operator's side (cells, edge, reed, automatic, bar position) into `c`.
    virtual void collect(TPulseInputControls& c) = 0;
    // `c` into the widgets, their change handlers quiet.
    virtual void render(const TPulseInputControls& c) = 0;
    // Sets the interval, then stops and starts UpdateSettingsTimer.
    virtual void restartUpdateSettingsTimer(int interval_ms) = 0;
};

class TPulseInputLogic : public IWindowPart {
public:
    static constexpr const char* Caption = "Pulse Input";
    static constexpr int SlowInterval_ms = 4000;
    static constexpr int FastInterval_ms = 500;
    static constexpr int Float16Rows = 6;
    static constexpr int FloatRows = 10;
    static constexpr float MaxFlowShown = 30000.0f;
    static constexpr float MaxKFactorShown16 = 110000.0f;
    static constexpr double ReedMaxPPS = 1750.0;
    static constexpr double InputMaxPPS = 5000.0;
    static constexpr const char* ReedHintTooFast = "Input pulse frequency may be too high for a reed switch input";
    static constexpr const char* ReedHint = "Check this box if your Tessiq Link input is from a reed switch";
    static constexpr const char* AutoSmoothHint =
        "Selecting this causes the analog output and asynchronous pulse output signals to be \"smoothed\" "
        "automatically\r\nThe response time typically gets faster as the flow rate increases";

    explicit TPulseInputLogic(IPulseInputView& view);

    TPulseInputControls& controls() { return c_; }
    const TPulseInputControls& controls() const { return c_; }
    bool bAutoSetting() const { return bAutoSetting_; }

    void FormCreate();
    void UpdateDisplayFromSettings();
    // Into the shared records (`s` is the user settings record being read
    // back); nothing unless the page shows a pulse-input display's table.
    void UpdateSettingsFromDisplay(SUserConfig& s);
    void UpdateSettingsFromDisplay();
    void interfaceChange();
    void cbAutoSmoothClick();
    void responsetimeSBChange();
    // `enter`: Return or Enter; `producesText`: a key that types a character
    // (only those count as typing).
    void grKFactorGridKeyPress(bool enter, bool producesText);
    void grKFactorGridMouseLeave();
    void UpdateSettingsTimerTimer();
    void restartSlowTimer();
    void restartFastTimer();
    void check_if_updating() {}
    // Typed or moved since the last commit, for the meter still connected.
    bool hasUncommittedTyping() const;
    bool holdsTyping() const override { return hasUncommittedTyping(); }
    // The frame's commit read this page.
    void typingCommitted() override { typedSinceCommit_ = false; }

    bool bothEdges() const { return c_.lbEdgeDetectionList.itemIndex == 2; }

    // --- As a page of the settings frame ---------------------------------------
    // The frame's record shown, for a display with a pulse input; the table
    // read back; the frame's pulse counts double with both edges. The page
    // sets the frame's cut-off hint, commits through the frame (its
    // InterfaceChange), and its timer's pause after typing in the frame is
    // the frame's; its read-back follows the pages before it (the advanced
    // page's).
    void showSettings() override;
    void readBack(SUserConfig& s) override { UpdateSettingsFromDisplay(s); }
    bool countsBothEdges() const override { return bothEdges(); }
    // The cells whose typed text the number rule refused: their names and
    // the range ("" when none); a record from the meter or a file forgets
    // them.
    std::string refusedFields() const override;
    void forgetRefused() override;
    // What a cell takes: flows in litres per minute, k-factors in pulses
    // per litre, as far as the table's storage form holds them.
    static TNumberRange CellRange(int column, bool form16Bit);
    // The response-time controls from the link; answers the low limit in
    // input pulses per second (0 without a link object).
    double showResponseTime();

    // The pieces of the display pass, for the tests.
    double maxFlowPPS() const { return maxFlowPPS_; }
    double minK() const { return minK_; }
    // "0.###" and "0.##" (the user's decimal separator, no thousands).
    static std::string FormatDecimals(double value, int maxDecimals);
    // The frame's cut-off hint for these values (empty: the frame's own).
    static std::string CutOffHint(double lowFlowPPS, double m, double L, double S, const std::string& unitName,
                                  const std::string& rateAbbreviation);
    // The suggested cut-off S.
    static double SmoothingCutOff(double rateMultiplier, double L, double m, double minK);
    static double LowLimitOf(int responseTimes, int position);

private:
    bool is16BitForm() const;
    void restartTimer(int interval_ms);

    IPulseInputView& view_;
    TPulseInputControls c_;
    bool bAutoSetting_ = false;
    // The grid holds a pulse-input display's table (read-back may write it).
    bool tableShown_ = false;
    bool tableIs16Bit_ = false;
    // Cells holding a refused text (row 1.. of the grid).
    std::vector<std::array<bool, 2>> refused_;
    // The table as the grid last showed it: what a refused cell keeps
    // (typing reads the cells before each key, so the record may hold a
    // half-typed number by then).
    std::uint16_t shownCorrection_[6][2] = {};
    SAdjustment shownTable_{};
    double maxFlowPPS_ = -1.0;
    double minK_ = 1000000.0;
    // Typed since the last commit, and the connection it was typed for.
    bool typedSinceCommit_ = false;
    std::uint32_t typedGeneration_ = 0;
};
