// The advanced settings page's measurement controls without Qt: median
// filter, speed-of-sound trim, limit gain, temperature compensation, the
// liquid detection time-out, the zero null status, the accumulated total and
// the 31 signal bars. The PIN controls are TPinOperations'
// (ui/logic/PinOperations.h).
//
//     TAdvancedPageLogic logic(view, host);
//     logic.UpdateDisplayFromSettings();        // the frame's display pass
//     logic.UpdateSettingsFromDisplay(record);  // the frame's read-back
//     logic.UpdateFlowInfo();                   // every flow frame, page shown
//
// The read-back leaves Advanced.Correction as it is: only the pulse-input
// page writes that table. A time-out above 31 s is refused (the error
// colour, nothing sent); it commits on Return, on leaving it and after the
// typing pause, never on a keystroke.
//
// While the meter is silent (meterSilent) the bars and the accumulated total
// show its last report, marked: every bar shaded as those outside the
// receive window are, the total in grey.
//
// Main thread only; link operations that raise are shown through the prompt
// service, never raised into the caller.
#pragma once

#include "ui/logic/ControlState.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/WindowPart.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct TTrackState : TControlState {
    int position = 0;
    int min = -8;
    int max = 4;
    int selStart = 0;
    int selEnd = 0;
    bool operator==(const TTrackState&) const = default;
};

struct TSignalBar {
    double value = 0;   // 0..100
    TColor colour = clBlack;
};

inline constexpr int SignalBarCount = 31;

// What the page's controls show, the signal bars apart (they have their own
// render and change with every flow frame).
struct TAdvancedPageWidgets {
    TGroupState MedianGroup, SpecialOptionsGroup, ZeroNullGroup, SpeedGroup, ManagementGroup;
    TListState ResponseFilterList;
    TTrackState SpeedAdjustBar;
    TLabelState SlowBtn, FastBtn;
    TCheckState cbLimitGain, cbDisableTempComp;
    TEditState leFlowDetectionTimeout;
    TLabelState ZeroNullBtn, RmvZeroNullBtn, ZeroNullPanel;
    TControlState TotalAccPanel, clearTotalAccBtn;
    TLabelState ltotalAccFlow;
    bool operator==(const TAdvancedPageWidgets&) const = default;
};

struct TAdvancedPageControls : TAdvancedPageWidgets {
    TAdvancedPageControls();
    std::array<TSignalBar, SignalBarCount> bars{};
};

// --- Mappings (free so that tests read them as tables) --------------------
// The filter list's item for a stored size (0, the first, when not listed).
int MedianIndexOfSize(std::uint8_t size);
std::uint8_t MedianSizeOfIndex(int index);
// Track bar position <-> Cal.sbOffset (tenths; -10 x position).
int SpeedPositionOfOffset(std::int8_t sbOffset);
std::int8_t SpeedOffsetOfPosition(int position);
// The time-out text as the older reading stored it: 0..31, larger values
// 31, bad text 0 (the page itself refuses such texts).
std::uint8_t NoLiquidTimeoutOfText(const std::string& text, bool* clamped = nullptr);
// The 32 six-bit samples of the flow frame's signal field, LSB first.
std::array<std::uint8_t, 32> DecodeSignalSamples(const std::uint8_t (&bySignal)[24]);
// A bar's colour for a sample at the frame's block gain; `shaded` for the
// bars outside the receive window (a grey of the colour's luma x 3/4).
TColor SignalBarColour(std::uint8_t sample, std::uint8_t byBlockGain, bool shaded);

class IAdvancedPageView {
public:
    virtual ~IAdvancedPageView() = default;
    virtual void renderAdvancedControls(const TAdvancedPageControls& c) = 0;
    virtual void renderSignalBars(const std::array<TSignalBar, SignalBarCount>& bars) = 0;
    virtual bool pageShowing() const = 0;
    // The page's control values copied into the logic's controls().
    virtual void collect() = 0;
};

class TAdvancedPageLogic : public IWindowPart {
public:
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::AdvancedFlow] =
            MakeProc<static_cast<void (TAdvancedPageLogic::*)()>(&TAdvancedPageLogic::UpdateFlowInfo)>(this);
    }

    static constexpr const char* TimeoutHint = "Liquid detection timeout: 0 to 31 s";

    // A change commits through the program's settings frame (its
    // InterfaceChange, which reads the pages back and sends); the reset of
    // the accumulated total says its outcome in the main window's status.
    explicit TAdvancedPageLogic(IAdvancedPageView& view) : view_(view) {}
    ~TAdvancedPageLogic() { relay_.close(); }
    TAdvancedPageLogic(const TAdvancedPageLogic&) = delete;
    TAdvancedPageLogic& operator=(const TAdvancedPageLogic&) = delete;

    TAdvancedPageControls& controls() { return c_; }
    bool bAutoSetting() const { return bAutoSetting_; }
    std::uint8_t byActivityCount() const { return byActivityCount_; }

    void UpdateForProjectChange();
    void UpdateDisplayFromSettings();
    void UpdateSettingsFromDisplay(SUserConfig& s);
    // Enables follow the PIN locks (the restriction pass of the page).
    void ApplyRestrictions();

    // The form's events, after it copied the control values into controls().
    void AdvancedParamChange();
    // The time-out edit, a number edit as every other (ui/NumberEditQt.h):
    // a keystroke only restarts the settings frame's typing pause, whose end
    // commits; Return or leaving the edit commits at once.
    void TimeoutEdited(const std::string& text);
    void TimeoutCommitted(const std::string& text);
    void AdvanceParamExit();
    void SpeedClick(int tag);
    void ZeroNullBtnClick();
    void RmvZeroNullBtnClick();
    void clearTotalAccBtnClick();
    void ResetAccumulatedTotalBtnClick();
    // The listener of nFlowInfo (any thread): the page's work goes to the
    // main thread, the latest flow frame only.
    void UpdateFlowInfo();
    // The time-out's typed text when the number rule refused it: its name
    // and range ("" when none); a record from the meter or a file forgets
    // it.
    std::string refusedFields() const override;
    void forgetRefused() override { timeoutRefused_ = false; }
    void projectChanged() override { UpdateForProjectChange(); }
    // The meter fell silent (its values are marked stale) or reports again.
    void meterSilent(bool silent) override;
    bool stale() const { return stale_; }
    static constexpr TColor StaleTextColour = clGrey;
    // As a page of the settings frame: the record shown while the meter's
    // settings are valid; the controls read back (copied from the page
    // first, unless the page is setting them itself).
    void showSettings() override;
    void readBack(SUserConfig& s) override;
    // The page shown or hidden: while hidden, the flow records it would
    // only skip do not reach the main thread; shown, it draws the newest.
    void viewShown(bool shown) { relay_.hold(!shown); }
    // The flow pass itself (main thread).
    void UpdateFlowInfo(const SFlowInfo& info, double totalLitres);

private:
    void speedButtons();
    void timeoutColour();
    void zeroNull(std::uint8_t byMode, std::uint8_t byBlockAcc);
    void render();
    // The bars' colours from the last frame's samples, shaded while stale.
    void colourBars();
    // The restriction pass runs with every status report: it renders only
    // when the controls differ from what was last rendered.
    void renderIfChanged();

    IAdvancedPageView& view_;
    TAdvancedPageControls c_;
    TAdvancedPageWidgets rendered_;
    bool hasRendered_ = false;
    bool bAutoSetting_ = false;
    bool timeoutRefused_ = false;
    std::uint8_t byActivityCount_ = 0;
    std::uint16_t lastStatus_ = 0;
    bool stale_ = false;
    std::array<std::uint8_t, 32> samples_{};
    std::uint8_t blockGain_ = 7;
    // Last member: it goes first, so no queued flow pass outlives the page.
    TMainThreadRelay relay_;
};
