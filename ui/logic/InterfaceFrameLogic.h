// The user settings frame's state and decisions (the Qt frame TInterfaceFrame
// in ui/InterfacePanel only shows them): the layout for the connected
// meter, the shared user settings record shown in the controls and read
// back from them, the commit of every edit to the meter's RAM, and the
// settings actions that move the whole record (send, store, read back, the
// store / undo / cancel question, settings files, defaults, the two
// settings folders in the registry).
//
//     TInterfaceFrameLogic logic(view);         // view: the Qt frame
//     mainWindow.addWindow(&logic);            // its pages, the tabs it shows
//     logic.Initialise();                        // once
//     logic.UpdateForProjectChange();            // after a connection
//     ... a control changed:
//     logic.InterfaceChange(CFrameSender::ModeList);
//     ... the main window's close query:
//     if (!logic.CheckVolatile("Changes not yet saved", true)) return false;
//
// The frame edits TMeterLink::userSettings in place; every commit reads the
// controls back into it and sends it to the meter's RAM. Storing in the
// meter's non-volatile memory is the operator's explicit choice (and comes
// before a settings file is saved).
//
// Threads: main thread only. The two bus listeners (UpdateDisplayFromSettings
// for nUserSettingsChanged, showUserSettingsState for
// nUserSettingsStateChanged) hand their work to the main thread through the
// relay. No modal dialog is opened here: questions go through the platform's
// prompt service, the store / undo / cancel dialog through the view, file
// choices through platform::chooseFile.
#pragma once

#include "core/MeterClaim.h"
#include "core/MeterLink.h"
#include "core/RegistryValues.h"
#include "ui/logic/ControlState.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/NumberEdits.h"
#include "ui/logic/PinFrameLogic.h"
#include "ui/logic/SettingsRules.h"
#include "ui/logic/WindowPart.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class cVolatileAction { vaStore, vaRevert, vaCancel };

// Which control a commit comes from (the commit treats these few apart).
enum class CFrameSender { Other, ModeList, RateDPList, TotalDPList, ViewingFilterList };

struct TInterfaceFrameControls {
    // Left column
    TGroupState DisplayGroup, LCDGroup, ScaleGroup, logoGroupbox, TessiqLinkLCDGroup;
    TControlState tessiq, lumetto, dorvex;
    TListState ModeList, TessiqLinkModeList, RateDPList, TotalDPList, ViewingFilterList;
    TCheckState AccNegFlowBox, cbRHbutResetsTotal;
    TListState UnitList, RateList;
    TLabelState SetFactorLabel, DensityLabel, LowFlowCutOffLabel;
    TEditState SetFactorEdit, DensityEdit, LowFlowCutOffEdit;

    // External connections
    TGroupState PinAssignmentGroup;
    std::array<TGroupState, 3> PinGroups;  // Pin1Group, Pin2Group, Pin3Group
    TGroupState RelayGroup, MagneticGroup, AnalogGroup;
    TCheckState MagneticCB;
    TLabelState RelayModeLabel;
    TControlState RelayModePanel;
    TCheckState RelayNotUsedRB, RelayRateRB, RelayBatchModeRB, NoLiquidRBtn;
    TLabelState lRelayBatchMode;
    TLabelState RelayThresholdLabel;
    TEditState RelayRateFlowBatchTotalEdit;
    TCheckState AutoCompensateBox;
    TLabelState RelayHysteresisLabel;
    TEditState RelayHysteresisEdit;
    TControlState RelayHysteresisUpBtn, RelayHysteresisDownBtn;
    TLabelState AnalogModeLabel;
    TListState AnalogModeBox;
    TGroupState AnalogPanel;
    TLabelState AnalogLowEndpointLabel, AnalogHighEndpointLabel;
    TEditState AnalogLowEndpointEdit, AnalogHighEndpointEdit;

    std::array<TPinSelectionControls, 3> PinSelectionFrames;
    std::array<TPinFrameControls, 3> PinDetailFrames;

    // UserStatusBar: 0 the settings file's stem, 1 the settings state, 2 the
    // last action's status (link errors in the error colour).
    std::array<std::string, 3> statusPanels;
    TColor statusColour = clWindowText;

    TInterfaceFrameControls();
};

// What the Qt frame does for its logic.
class IInterfaceFrameView {
public:
    virtual ~IInterfaceFrameView() = default;
    // The operator's side of the controls into `c` (texts, checks, list
    // choices), before the logic reads them.
    virtual void collect(TInterfaceFrameControls& c) = 0;
    // `c` into the widgets, with the change handlers quiet.
    virtual void render(const TInterfaceFrameControls& c) = 0;
    // Only the status bar, painted at once.
    virtual void renderStatus(const TInterfaceFrameControls& c) = 0;
    virtual bool showing() const = 0;
    virtual void setFrameVisible(bool visible) = 0;
    // EnableControlTree over the frame's groups (their Tags respected).
    virtual void enableSettingsGroups(bool enabled) = 0;
    // The store / undo / cancel dialog, run modally with `message` in its
    // label; closing it otherwise answers vaCancel.
    virtual cVolatileAction askVolatileAction(const std::string& message) = 0;
    // Restarts the typing pause after which the edit is committed.
    virtual void restartUpdateSettingsTimer() = 0;
    // Ends the typing pause without its commit.
    virtual void stopUpdateSettingsTimer() = 0;
};

class TInterfaceFrameLogic : public IWindowPart, public ISettingsFrame {
public:
    ISettingsFrame* asSettingsFrame() override { return this; }
    // As the other windows reach the frame.
    void interfaceChange() override { InterfaceChange(CFrameSender::Other); }
    void setLowFlowCutOffHint(const std::string& hint) override { c_.LowFlowCutOffEdit.hint = hint; }
    bool sendSettings(bool store, std::string* error) override;

    // The frame's two listeners.
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::SettingsChanged] = MakeProc<&TInterfaceFrameLogic::onUserSettingsChanged>(this);
        procs[TMainListener::SettingsState] = MakeProc<&TInterfaceFrameLogic::onUserSettingsStateChanged>(this);
    }
    // The last settings file loaded or saved.
    std::vector<TKeptText> keptTexts() override { return {TKeptText::of(registry::UserSettingsFile, sUserSettingsFile)}; }

    static constexpr const char* SettingsFileFilter = "Settings File|*.FSF|All Files|*.*";
    static constexpr const char* SettingsFileExt = "FSF";
    static constexpr const char* SaveDialogTitle = "Save Settings File";
    static constexpr const char* LoadDialogTitle = "Load Settings File";
    // A commit stops the data log first: the rows after it would be of
    // other settings. A change that an operation (a firmware transfer, an
    // output test) holds back stops nothing and says nothing then: it has
    // not reached the meter, and may never need to. When the held send goes
    // after the operation, the log stops just before it, and posted work
    // raises no box: the status bar and the communications panel say so.
    static constexpr const char* LoggingStoppedText = "Logging has been stopped due to change of settings";
    // What was typed and not yet committed when its meter went; what became
    // of the meter follows.
    static constexpr const char* TypingDroppedText = "Typed change not sent: ";
    // A send refused while the connected meter's settings were never read.
    static constexpr const char* NotReadYetText = TMeterLink::SettingsNotReadText;
    // File > Load Settings refused while a connection has yet to read the
    // meter's settings (the read would replace the file's values).
    static constexpr const char* FileReplacedText =
        "The settings loaded from file were replaced by the meter's own when it was plugged in";
    static constexpr const char* LoadBeforeReadText =
        "Settings file not loaded: the meter's settings have not been read yet, and reading them would replace "
        "the file's values. Load the file once the connection has read the meter's settings.";
    // Undo while the meter's RAM held settings not stored: the read-back
    // text, then what was done instead (a read would give RAM back).
    static constexpr const char* RestoredStoredText =
        "Retrieved settings from board: the settings stored in the meter, sent back to its RAM";
    // The output test ended while its meter was away: the meter's RAM may
    // still hold the test's analogue mode.
    static constexpr const char* GiveBackDueText =
        "Testing Complete: the meter was disconnected, and its settings from before the test are sent back to it "
        "when it is connected again";
    // ... and the meter came back: the read gave them back, or could not.
    static constexpr const char* GivenBackText = "Settings from before the output test sent back to the meter";
    static constexpr const char* NotGivenBackText =
        "Settings from before the output test not sent back to the meter, whose RAM may still hold the test's "
        "analogue mode: send the settings to the meter. ";
    static constexpr const char* RegistryKey = registry::SettingsFrameKey.data();
    static constexpr const char* DefaultFolderTail = "/Varsen/Zeraduver Arozidodo";

    // Its pages, the tabs it shows or hides for the meter, the diagnostics
    // command, the output test and the about box it reaches through the
    // program it is part of (IWindowHost); outside one it has none.
    explicit TInterfaceFrameLogic(IInterfaceFrameView& view);
    ~TInterfaceFrameLogic();
    TInterfaceFrameLogic(const TInterfaceFrameLogic&) = delete;
    TInterfaceFrameLogic& operator=(const TInterfaceFrameLogic&) = delete;

    TInterfaceFrameControls& controls() { return c_; }
    const TInterfaceFrameControls& controls() const { return c_; }

    // --- The frame ------------------------------------------------------------

    void Initialise();
    void UpdateForProjectChange();
    void UpdateDisplayFromSettings();
    void UpdateSettingsFromDisplay() override;
    void InterfaceChange(CFrameSender sender = CFrameSender::Other);
    // Typing in an edit: the commit follows after a pause.
    void updateLater() override;
    // The typing pause ended: the commit, unless the meter it was typed for
    // has gone since (a half-read record must never reach another
    // connection).
    void typingPauseEnded() override;
    // Every value typed but not yet committed (here or on a page) is
    // committed now: before a send, store, file save, disconnection, reset
    // or exit, so that nothing typed is lost or left out.
    void commitPendingEdits();
    void RelayHysteresisUpBtnClick();
    void RelayHysteresisDownBtnClick();
    // A pin detail frame's hysteresis buttons (then the commit).
    void PinHysteresisUpBtnClick(int pin);
    void PinHysteresisDownBtnClick(int pin);
    // A pin detail frame's threshold edit typed in / left.
    void PinThresholdEdited(int pin);
    void PinThresholdExit(int pin);
    // Greys or re-enables the groups as the PIN lock says and shows the
    // diagnostic tools unless the meter reads pulses. Called after every
    // status report, so the walk over the widgets runs only when its inputs
    // (see TEnableInputs) differ from the last walk's, or controls were
    // rendered anew since.
    void SetEnableControls() override;
    // Whether the main window's diagnostics tool button shows: a link
    // exists and lacks the pulse input.
    static bool DiagToolsVisible();
    void showUserSettingsState();
    // The last action's status: `isError` shows it in the error colour; a
    // success text never replaces the failure of the same action (an empty
    // text starts a new action).
    void ShowCurrentStatus(const std::string& sMessage, bool isError = false);

    // The bus listeners (any thread): the work goes to the main thread.
    void onUserSettingsChanged();
    void onUserSettingsStateChanged();

    // "Unit" names: the unit list's text without a trailing "s".
    std::string sUnitSingular() const;
    std::string sRatePeriod() const;
    std::string UnitsPer() const;

    bool bAutoSetting() const { return bAutoSetting_; }

    // --- Settings actions ---------------------------------------------------

    bool OkSendSettings(bool bStore);
    // Stores with `store` true (a sender), else sends to RAM.
    void SendSettingsBtnClick(bool store);
    void RetrieveSettingsBtnClick();
    // The store / undo / cancel question; True: the caller may go on.
    bool CheckVolatile(const std::string& sMessage, bool forExit);
    // With `showDialog` the operator chooses the file; without, the current
    // one is used.
    void SaveSettingsBtnClick(bool showDialog = true);
    void LoadSettingsBtnClick();
    void ClearSettings();
    // The output test: the record is kept, the dialog run, the record put
    // back and sent to the meter's RAM.
    void TestModeBtnClick();
    void AboutBtnClick();
    void LoadRegistrySettings();
    void SaveRegistrySettings();
    void ShowSettingsFileStem(const std::string& sFile) override;
    // Offered for the program's own use (no window calls them): the record
    // into a settings file; the current settings file into the record; the
    // meter's settings into the record; the signal offset cleared (and,
    // with bUpdateIfDifferent, sent to RAM when it was not 0).
    bool SaveCurrentSettings(const std::string& sFile);
    bool okLoadCurrentSettingsFile();
    bool LoadCurrentSettingsFromBoard();
    // A settings file's value that the connected meter's editors cannot
    // show (a display mode its Mode list lacks, a median size not in the
    // filter list, a liquid-detection time-out past 31 s): the key, its
    // value and why; empty when every editor can show the file. The batch
    // display mode that goes with a relay in batch control is never
    // refused: the frame itself writes it into the record.
    std::string editorRefusal(const TIniFile& ini) const;
    void ClearOffset(bool bUpdateIfDifferent);

    std::string sUserSettingsFile;
    std::string sCurrentLoadSettingsDir;
    std::string sCurrentSaveSettingsDir;

    // Whether the settings are worth the store question: read from this
    // meter since it connected, loaded from a file, or edited.
    bool settingsWorthStoring() const;

private:
    struct TAutoSetting;
    // The program's settings pages; null outside a program.
    ISettingsPages* pages() const { return program() ? &program()->settingsPages() : nullptr; }
    void applyLayoutVisibility(TMeterLink* link);
    void showWordmarks(TMeterLink* link);
    void showRelay();
    void showAnalog(TMeterLink* link);
    void showPins(TMeterLink* link);
    bool storeChosen(bool forExit);
    bool revertChosen(bool stopOnFailure);
    void noteEdited();
    // A step button: the edit's next value, shown, then the commit.
    void stepThenCommit(const std::function<void()>& step);

    IInterfaceFrameView& view_;
    TInterfaceFrameControls c_;
    bool bAutoSetting_ = false;
    bool bInterfaceChanging_ = false;
    bool statusHoldsFailure_ = false;
    // The frame's own number edits, one row each (control, field, range),
    // walked by the display pass and the read-back alike. A refused text
    // is kept in the error colour with the range hint; its field keeps its
    // value and the other edits are sent.
    enum { EditScale, EditDensity, EditCutOff, EditRelayThreshold, EditRelayHysteresis, EditAnalogLow,
           EditAnalogHigh, CheckedEditCount };
    using TFrameNumberRow = TNumberEditRow<TInterfaceFrameControls, SUserConfig>;
    static const std::array<TFrameNumberRow, CheckedEditCount> NumberRows;
    std::array<bool, CheckedEditCount> refused_{};
    std::array<TPinRefusals, 3> pinRefused_{};
    // Reads one row; a refusal is remembered.
    void readChecked(int index);
    // The fields (here and on the pages) whose typed text was not sent, with
    // the first one's range: empty when none.
    std::string refusalText() const;
    bool anyRefused() const;

public:
    // While a refused text stands the operator's edit is not in the meter:
    // True when none stands, or the operator chose to go on without it.
    bool refusedTextsMayGo();

private:
    // Typed since the last commit, and the connection it was typed for.
    bool uncommittedTyping_ = false;
    std::uint32_t typingGeneration_ = 0;
    // The meter the typing is meant for (none when typed with no meter:
    // then it only goes into the record).
    TMeterClaim typingClaim_;
    // Typing is started (the pause) for the meter connected now.
    void noteTyping();
    // The typing is still for the meter connected now, in the same
    // connection.
    bool typingStillItsMeter() const;
    // Typing meant for a meter that went is dropped, and the operator told.
    void dropTyping();
    // The reason of the last failed send or store.
    std::string lastSendError_;
    // Read from the meter, loaded from a file or edited since the meter
    // connected (cleared whenever the state shows no connection).
    bool settingsTouched_ = false;
    // Settings were loaded from a file while no meter was plugged in: the
    // meter's read at plug-in replaces them, and says so.
    bool fileWithoutMeter_ = false;
    // What the last enable walk was decided from.
    struct TEnableInputs {
        bool groupsEnabled = false;
        bool hasHost = false;
        bool diagToolsVisible = false;
        bool operator==(const TEnableInputs&) const = default;
    };
    TEnableInputs enableWalked_;
    // A render sets each control's own enabled flag, which the walk then
    // combines with the lock: the next walk must run whatever its inputs.
    bool enableStale_ = true;
    void renderControls();
    // The record the controls were last shown from, and what they read
    // back as then: a commit whose controls still read back the same, over
    // the same record, changed nothing, whatever the read-back spells
    // differently from the meter (an input pin's unset edge reads back as
    // rising).
    struct TShown {
        bool known = false;
        SUserConfig from{};
        SAdjustment fromTable{};
        SUserConfig reads{};
        SAdjustment readsTable{};
    };
    TShown shown_;
    void noteShown();
    bool readsAsShown(const SUserConfig& before, const SAdjustment& tableBefore) const;
    TMainThreadRelay relay_;
};
