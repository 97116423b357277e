// The flow details window without Qt: the rows of its results table and
// what they show, the emulated meter LCD and the captions and timing of its
// two keys. The Qt form (ui/LCDDisplay.h) implements the small view below
// and forwards the operator's actions here.
//
//     TLCDFormLogic logic(view);
//     TMeterLink::addListener(nFlowInfo, MakeProc<&TLCDFormLogic::ProcessFlowInformation>(&logic));
//     TMeterLink::addListener(nUserSettingsChanged, MakeProc<&TLCDFormLogic::SetTableCaptionsListener>(&logic));
//     logic.LeftKeyDown(); ... logic.LeftKeyUp();   // sends kcLeft or kcLeftHold
//
// Rows. Grid row r (r >= 1) shows rowmap[r - 1]; the entries after the last
// row are null. The flow, frequency and total rows are made once and keep
// their values across rebuilds while they stay listed; the pin, relay and
// analogue rows are made anew by every rebuild. A row a rebuild no longer
// lists is freed by that rebuild, and every row goes with the logic. Each
// row keeps the number behind a numeric value (fValue, bHasValue), so that
// a file can write it without the screen's decimal separator.
//
// A silent meter. While the main window says that the meter has sent no
// report for a while (meterSilent), what the window shows is the meter's
// last report, marked as such: the LCD panel in StalePanelColour, the
// Value and Condition texts in StaleTextColour, and "No report" as the
// Condition of the flow, frequency and total rows (which have none of
// their own). A record that comes meanwhile is shown, still marked (a
// record the hidden window held back is no sign of life); the main window
// lifts the mark when the meter reports again.
//
// Threads. ProcessFlowInformation and SetTableCaptionsListener are
// listeners: they may run on a library's thread; both hand their work to
// the main thread through the relay (flow records fold into the latest
// one), so a rebuild and a value update never interleave. Everything else
// belongs to the main thread.
#pragma once

#include "core/DqtUtils.h"
#include "core/LCDCodec.h"
#include "core/MeterLink.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/WindowPart.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One row of the results table.
class TTableRow {
public:
    TTableRow(const std::string& Parameter, const std::string& Description, TColor cColour, TColor tColour)
        : sParameter(Parameter), sDescription(Description), Colour(cColour), TextColour(tColour)
    {
    }

    std::string sParameter;
    std::string sValue;
    std::string sCondition;
    std::string sDescription;
    TColor Colour;
    TColor TextColour;
    // Unit and rate text; only the flow row sets it.
    std::string sUnits;
    // The number sValue shows, when it shows one.
    double fValue = 0.0;
    bool bHasValue = false;
};

// What a row's Value column shows for one flow record.
struct TRowValue {
    std::string text;
    double value = 0.0;
    bool hasValue = false;
};

// What the logic asks of its window. Main thread only.
class ILCDFormView {
public:
    virtual ~ILCDFormView() = default;
    virtual void setLeftKeyCaption(const std::string& caption) = 0;
    virtual void setKeyVisible(bool left, bool right) = 0;
    virtual void setKeyEnabled(bool left, bool right) = 0;
    // The LCD panel shows the record in the panel colour.
    virtual void showLCD(const SLCDData& data, TColor colour) = 0;
    // The grid has `rowCount` rows (the header first) and is `gridHeight`
    // pixels high; the window fits its height to it.
    virtual void setGridRows(int rowCount, int gridHeight) = 0;
    virtual void invalidateGrid() = 0;
    // Grid row `gridRow` (the header is row 0) is drawn again, the rest of
    // the grid left as it stands.
    virtual void invalidateGridRow(int gridRow)
    {
        (void)gridRow;
        invalidateGrid();
    }
    // Of grid row `gridRow`, the Value cell (`value`) or the Condition cell
    // (`condition`) or both have new texts: only those are drawn again.
    virtual void invalidateGridCells(int gridRow, bool value, bool condition)
    {
        (void)value;
        (void)condition;
        invalidateGridRow(gridRow);
    }
};

class TLCDFormLogic : public IWindowPart {
public:
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::LCDFlow] = MakeProc<&TLCDFormLogic::ProcessFlowInformation>(this);
        procs[TMainListener::LCDCaptions] = MakeProc<&TLCDFormLogic::SetTableCaptionsListener>(this);
    }
    // The keys follow the connection; with no meter there is nothing to
    // press them for, so both stay off until it connects.
    void connectionChanged(bool connected) override;
    // The settings frame showed the record: the keys follow it; an edit
    // sent: the rows are built again.
    void showSettings() override { UpdateDisplayButtons(); }
    void settingsSent() override { repaintGrid(); }
    // The meter fell silent (its values are marked stale) or reports again.
    void meterSilent(bool silent) override;

    static constexpr int MaxRows = 8;
    static constexpr int DefaultRowHeight = 18;
    static constexpr TColor PanelColour = clSilver;
    static constexpr std::uint16_t OldApplication = 0x326F;
    static constexpr const char* SplashText = "------";
    // The marks of values the meter no longer reports.
    static constexpr TColor StalePanelColour = clMedGrey;
    static constexpr TColor StaleTextColour = clGrey;
    static constexpr const char* StaleCondition = "No report";
    // A key held longer than this (milliseconds) sends its "held" code.
    static constexpr std::uint32_t HoldTime_ms = 3000;

    using TTickClock = std::function<std::uint32_t()>;
    using TNowClock = std::function<TDateTime()>;

    explicit TLCDFormLogic(ILCDFormView& view);
    ~TLCDFormLogic();
    TLCDFormLogic(const TLCDFormLogic&) = delete;
    TLCDFormLogic& operator=(const TLCDFormLogic&) = delete;

    // --- Listeners (any thread) ---------------------------------------------
    // nFlowInfo: counts, copies the latest flow record and shows it.
    void ProcessFlowInformation();
    // nUserSettingsChanged: rebuilds the rows.
    void SetTableCaptionsListener();
    // The window shown or hidden: while hidden, the flow records it could
    // not show do not reach the main thread; shown, it shows the newest.
    void viewShown(bool shown) { relay_.hold(!shown); }

    // --- Main thread ----------------------------------------------------------
    // Rebuilds the rows for the current link (nothing without one).
    void SetTableCaptions();
    // SetTableCaptions, doCreateLogList, the grid repainted.
    void repaintGrid();
    // With a link that can send the keys: the right key is enabled unless
    // the LCD shows the rate only, the left key is enabled. Otherwise both
    // are disabled.
    void UpdateDisplayButtons();
    // Shows a flow record: key caption, LCD, table values.
    void ShowFlowInfo(const SFlowInfo& info);
    void UpdateLCD();
    void ProcessExtendedMeasurement(PSMeasurementExt pMeasurementExt);
    void UserMessage(const std::string& sText);
    float LocalFilter(float fCurrentFlow);
    float GetUnitRateMultiplier() const;

    // The keys: a press stores the tick count; its release sends the short
    // code (at most HoldTime_ms) or the held one, with a valid link only. A
    // link that refuses (raises) is reported through the prompt service.
    void LeftKeyDown();
    void LeftKeyUp();
    void RightKeyDown();
    void RightKeyUp();

    // --- Hooks (empty unless assigned) ---------------------------------------
    TMessageProc doShowStatusMessage;
    std::function<void(PSMeasurementExt)> doDiagProcMeas;
    std::function<void()> doCreateLogList;
    // The output test dialog, for UserMessage: is it showing, its first
    // status panel, and stopping its tests.
    std::function<bool()> testDialogShowing;
    std::function<void(const std::string&)> testDialogStatus;
    std::function<void()> testDialogStopTests;

    // The clocks (tests replace them): milliseconds of a 32-bit tick count,
    // and the local date and time.
    TTickClock tickCount;
    TNowClock now;

    // --- State (read by the window and by tests) ------------------------------
    bool settingCaptions = false;
    // The values shown are the silent meter's last ones.
    bool stale() const { return stale_; }
    // The colour of a cell's text of `row` in grid column `column`.
    TColor CellTextColour(const TTableRow& row, int column) const;
    std::atomic<int> iUpdateCount{0};
    // Flow records shown (the listener counts those that came).
    int iShownCount = 0;
    std::uint32_t dwLKeyDownTime = 0;
    std::uint32_t dwRKeyDownTime = 0;
    TDateTime LastActivity = 0;
    float fPreviousFilteredFlow = 0;
    SLCDData LCDData{};
    TLCD_836_100_Lib LCDLib;

    TTableRow* flowRow() const { return flowRow_.get(); }
    TTableRow* totalRow() const { return totalRow_.get(); }
    TTableRow* frequencyRow() const { return frequencyRow_.get(); }
    TTableRow* relayRow() const { return relayRow_.get(); }
    TTableRow* analogIrow() const { return analogIrow_.get(); }
    TTableRow* analogVrow() const { return analogVrow_.get(); }
    TTableRow* pinRow(int i) const;
    const std::array<TTableRow*, MaxRows>& rowmap() const { return rowmap_; }
    // The row grid row r shows (r >= 1), or null.
    TTableRow* rowOfGridRow(int r) const;
    int rowCount() const;
    // What `row` (one of this table's) shows for `info`; none when the
    // record leaves its Value as it is, or when the table shows no values
    // (no flow row). The table's own update and the data log's rows both
    // come from here, so a log row holds the values of its own frame.
    std::optional<TRowValue> ValueOf(const TTableRow* row, const SFlowInfo& info) const;
    // The Parameter texts of the rows, in display order.
    std::vector<std::string> rowParameters() const;

    // --- Texts (the decisions behind the captions) -------------------------------
    // The left key's caption for what the LCD shows; none: leave it.
    static std::optional<std::string> LeftKeyCaption(CLCDCurrentDisplay shown, CBatchState batch, CLCDMode mode);
    // The Description of a pin row; empty (and a trace line) for a pin or
    // output mode outside its enumeration.
    static std::string PinDescription(const SDigitalPinSettings& pin);
    static std::string RelayDescription(CRelayMode mode);
    // Value and Condition of a pin row from the pin's state in a flow
    // record; a value left unchanged gives no text.
    static std::optional<std::string> PinValue(const SDigitalPinState& state);
    static std::string PinCondition(const SDigitalPinState& state);
    // The analogue Condition from the record's flags (the current output
    // also reports a fault).
    static std::string AnalogCondition(std::uint8_t byFlags, bool current);
    // A number as the table shows it: two decimals, the user's separator.
    static std::string FormatValue(double value);

private:
    void UpdateTableValues(const SFlowInfo& info);
    // The Condition of the rows without one of their own follows stale_.
    void markStaleRows();
    void keyUp(std::uint32_t downTime, bool& down, CKeyCode shortCode, CKeyCode heldCode);
    void sendKey(CKeyCode key);

    ILCDFormView& view_;
    bool stale_ = false;
    bool leftDown_ = false;
    bool rightDown_ = false;

    std::unique_ptr<TTableRow> flowRow_, totalRow_, frequencyRow_, relayRow_, analogIrow_, analogVrow_;
    std::array<std::unique_ptr<TTableRow>, 3> pinRow_;
    std::array<TTableRow*, MaxRows> rowmap_{};

    // Last member: it goes first, so no work of it runs on a half-gone
    // object.
    TMainThreadRelay relay_;
};
