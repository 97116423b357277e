// The main window (`TInterfaceMainForm`): the page control every other
// window docks into, the tool column, the menus, the six-panel status bar,
// the wiring of the windows to the listener bus, the registry settings and
// the closing of the program; and, on its connect timer, the connection
// sequence that keeps the program connected to a meter. The sequence's
// state and decisions are TConnectionSequence's (ui/logic), the registry
// values, the close and the listener table TMainWindowLogic's; the window
// is the view of both and keeps their method names as forwarders.
//
//     TInterfaceMainForm main;
//     main.setConnector(&cableSelector);   // how the timer makes a link
//     main.show();                         // wires the bus, starts the timer
//
// Threads. The communication libraries notify on their own threads; every
// listener of this window does what it must there (flags and counters are
// atomics) and hands the window work to the main thread through a relay
// (ui/logic/MainThreadRelay.h), returning at once.
// Nothing here waits on the main thread from another thread.
#pragma once

#include "core/GlobalTypes.h"
#include "core/ListenerBus.h"
#include "core/RegistryValues.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/MainWindowLogic.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QDialog;
class QLabel;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class TDataLogForm;
class TDataLoggingDlg;
class TDiagnosticForm;
class TFeaturePages;
class TPulseInputForm;
class TStatusPanel;
class TInterfaceFrame;
class TLCDForm;
class TMeterLink;
class TAboutForm;
class TAdvancedUserForm;
class TCommunicationsForm;
class TSysTestDialog;
class TBootloaderManager;
class TreporterBridge;
class TReporter;

class TInterfaceMainForm : public QMainWindow, private TConnectionView, private IMainWindowView {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Varsen Interface Software V4.3.29";
    static constexpr const char* RegistryKey = registry::UserInterfaceKey.data();
    static constexpr const char* UserSettingsCaption = "User Settings";
    static constexpr int StatusPanelCount = 6;
    static constexpr int StatusPanelWidths[StatusPanelCount] = {13, 13, 240, 120, 200, 100};
    // The last panel: what work that ran unattended had to say where no box
    // could stand (TLinkOperation::tellUnattended).
    static constexpr int MessagePanel = 5;

    explicit TInterfaceMainForm(QWidget* parent = nullptr);
    // Removes this window's listeners. The program has run the close
    // sequence by then (the link's driver is unloaded, so no library thread
    // can still be inside a listener).
    ~TInterfaceMainForm() override;

    // How the connect timer makes a link; not owned. Without one the timer
    // finds no cable.
    void setConnector(TMeterConnector* connector) { sequence_.setConnector(connector); }
    // The flow details window: docked into the page control (which owns it
    // from then on) and wired to the bus at the first show.
    void setLCDForm(TLCDForm* form);
    TLCDForm* lcdForm() const { return LCDForm; }
    // The advanced settings page: docked into the page control (which owns
    // it from then on); its two parts (the measurement controls and the PIN
    // operations) are windows of the program.
    void setAdvancedUserForm(TAdvancedUserForm* form);
    void setPulseInputForm(TPulseInputForm* form);
    TAdvancedUserForm* advancedPage() const { return advancedPage_; }
    // The data logging page, made and docked by the main window itself.
    TDataLogForm* dataLogForm() const { return DataLogForm; }
    // The diagnostic data log dialog (not owned): its file name edit holds
    // the registry's "DataLogging"/"File" value, and closing the program
    // closes its file.
    void setDataLoggingDlg(TDataLoggingDlg* dialog);

    // The about box that AboutBtn and "About Varsen Interface Software"
    // show; not owned. Without one both stay off.
    void setAboutBox(TAboutForm* box);
    void AboutBtnClick();
    // Where the boot-loader reports go: the Hardware Control window's
    // reporter while it exists (null drops them).
    void setHardwareReporter(std::function<TReporter*()> reporter);
    TreporterBridge* reporterBridge() const { return reporterBridge_.get(); }
    // The Hardware Control window (not owned), hidden at the first showing;
    // its logic is a window of its own (addWindow), whose listeners the
    // walk wires. Without one the board model listens on nStatus itself.
    void setHardwareForm(QWidget* form);
    // A window of the program the main window walks (not owned): its
    // listener rows, its kept texts and the meter's coming and going
    // (ui/logic/WindowPart.h). Its maker adds it in the program's order;
    // whoever frees it first removes it.
    void addWindow(IWindowPart* window);
    void removeWindow(IWindowPart* window);
    // The diagnostics window (not owned): DiagToolsBtn and "Engineering
    // diagnosis..." show it, its two listeners are wired at the first show,
    // and it keeps the registry's "System" file names.
    void setDiagnosticForm(TDiagnosticForm* form);
    void DiagToolsBtnClick();
    // The communications panel (docked into the page control, which owns
    // it): hidden at the first showing; Reset Flowmeter uses its reset.
    void setCommunicationsForm(TCommunicationsForm* form);
    // The output test dialog (not owned): TestModeBtn and "Enter Test mode"
    // run it while a meter is connected; its nFlowInfo listener is wired at
    // the first showing.
    void setTestDialog(TSysTestDialog* dialog);

    // --- Status bar and helpers ---------------------------------------------

    // Panel iIndex := sText when such a panel exists (0 link spinner, 1 flow
    // spinner, 2 connection progress, 3 meter, 4 PIN and user status, 5).
    void ShowStatusMessage(int iIndex, const std::string& sText) override;
    QString statusPanelText(int iIndex) const;
    // "USER LOG:" + sMessage to the trace.
    void UserLog(const std::string& sMessage);
    // What the windows ask of the main window (through its logic).
    void showPINStatus(const std::string& message) override;
    void showUserStatusMessage2(const std::string& Mess) override;
    void EnableAccessMenu(bool enable) override;
    // What the settings frame places for its meter: the page's tab, the
    // diagnostics button, the pulse-input page's enabling; the about box.
    void showMeterPage(TMeterPage page, bool shown) override;
    void showDiagnosticsCommand(bool shown) override;
    void enableRecordPages(bool enabled) override;
    void showAboutBox() override;
    // Bit 7 of the OS status's application status.
    bool UseEncryption() const;
    // Makes the page with this caption the active one, searching from the
    // page after "User Settings"; none: "User Settings".
    void SelectPageByCaption(const QString& caption);

    TFeaturePages* featurePages() const { return FeaturePages; }
    QWidget* userSettingsPage() const { return UserSettingsPage; }
    TInterfaceFrame* settingsFrame() const { return InterfaceFrame; }
    QTimer* connectTimer() const { return ConnectTimer; }
    QAction* action(const QString& objectName) const;

    // The settings frame's state text ("Settings match meter RAM", ...).
    QString settingsStateText() const;

    // --- Connection sequence (TConnectionSequence) -----------------------------

    void ConnectTimerTimer() { sequence_.ConnectTimerTimer(); }
    // Listeners: nConnect, nDisconnect, nStatus, nFlowInfo,
    // nUserSettingsStateChanged.
    void UpdateConnectionStatus() { sequence_.UpdateConnectionStatus(); }
    void ondisconnect() { sequence_.ondisconnect(); }
    void UpdateStatus() { sequence_.UpdateStatus(); }
    void UpdateFlowIndicator() { sequence_.UpdateFlowIndicator(); }
    void CheckSettingsUpdatedBeforeDisconnect() { sequence_.CheckSettingsUpdatedBeforeDisconnect(); }
    void UnloadLinkAsync(int Value) { sequence_.UnloadLinkAsync(Value); }
    void UpdateUIWithConnectedState(bool bConnected) { sequence_.UpdateUIWithConnectedState(bConnected); }
    // The "Flowmeter" menu's "Disconnect Flowmeter" and "Reset Flowmeter".
    void DisconnectFlowmeterClick() { sequence_.DisconnectFlowmeterClick(); }
    void ResetFlowmeterClick() { sequence_.ResetFlowmeterClick(); }

    bool connectAttemptActive() const { return sequence_.connectAttemptActive(); }
    bool disconnecting() const { return sequence_.disconnecting(); }
    bool programClosing() const { return sequence_.programClosing(); }
    int appRunningCount() const { return sequence_.appRunningCount(); }
    bool appRunning() const { return sequence_.appRunning(); }

    // TMeterLink::link := nil, then the old link is freed (the main window
    // owns the link it lets go).
    void releaseLink() { sequence_.releaseLink(); }
    TConnectionSequence& sequence() { return sequence_; }

    // --- Registry and closing -------------------------------------------------

    void LoadWindowSettings();
    void SaveWindowSettings() override;
    // The close query: False keeps the window open. True once the close
    // sequence has run (link core cleaned up).
    bool FormCloseQuery();
    bool closeSequenceDone() const { return logic_.closeSequenceDone(); }
    TMainWindowLogic& logic() { return logic_; }

signals:
    // The close sequence has run; the window is about to close.
    void closing();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildActions();
    void buildMenus();
    void buildToolPanel();
    void buildStatusBar();
    void buildSettingsPage();
    void FormShow();

    // The connection sequence's view.
    void SelectUserSettingsPage() override;
    void ShowSettingsFrame(bool visible) override { showFrame(visible); }
    void UpdateFrameForProjectChange() override;
    void ShowConnectedState(bool bConnected) override;
    void SetEnableControls() override;
    bool CheckVolatile(const std::string& sMessage, bool forExit) override;
    void StartConnectTimer() override;
    void StopConnectTimer() override;
    void StartSpinnerTimer(int intervalMs) override;
    void StopSpinnerTimer() override;
    void CloseProgram() override { close(); }
    // The windows mark their live values as stale while the meter is silent.
    void ShowMeterSilent(bool silent) override { logic_.meterSilent(silent); }

    // The close's view.
    bool askExitDuringOperation(const std::string& question) override;
    void StopTimers() override;
    void CloseLogFiles() override;
    void CloseSequenceDone() override;
    void EnableLinkCommands(bool enabled) override;
    void CloseLater() override;

    void showFrame(bool visible);
    // The status panels' widths from their texts (ShowStatusMessage).
    void layoutStatusPanels();
    // The commands that reach the meter follow the link's running
    // operation; a close asked for during it runs after it.
    void FollowLinkOperation();
    // The pages whose controls reach the meter (the settings frame's, the
    // advanced, pulse-input and flow details pages) follow whether the link
    // is free; the pulse-input page also the frame's own enabling of it.
    void holdMeterPages();

    // --- Controls ------------------------------------------------------------
    TFeaturePages* FeaturePages = nullptr;
    QWidget* UserSettingsPage = nullptr;
    TInterfaceFrame* InterfaceFrame = nullptr;
    QWidget* ToolPanel = nullptr;
    QToolBar* UserSettingsToolbar = nullptr;
    QStatusBar* StatusBar = nullptr;
    TStatusPanel* statusPanels_[StatusPanelCount] = {};
    // The width each panel's text needs (0: no text).
    int wantedPanelWidths_[StatusPanelCount] = {};
    QTimer* ConnectTimer = nullptr;
    QTimer* SpinnerTimer = nullptr;

    QAction* SendSettingsBtn = nullptr;
    QAction* LoadSettingsBtn = nullptr;
    QAction* SaveSettingsBtn = nullptr;
    QAction* retrieveSettingsBtn = nullptr;
    QAction* TestModeBtn = nullptr;
    QAction* DiagToolsBtn = nullptr;
    QAction* AboutBtn = nullptr;
    QAction* LoadSettingsItem = nullptr;
    QAction* SaveSettingsItem = nullptr;
    QAction* ExitItem = nullptr;
    QAction* DisconnectItem = nullptr;
    QAction* SendSettingsItem = nullptr;
    QAction* EnterTestModeItem = nullptr;
    QAction* EngineeringItem = nullptr;
    QAction* ResetItem = nullptr;
    // Log on or off a meter's PIN: the families without an advanced page
    // have no other way to it.
    QAction* LogOnItem = nullptr;
    QAction* RestoreDefaultsItem = nullptr;
    QAction* AboutItem = nullptr;
    // The commands that reach the meter or ask a question that would hold
    // a running operation up: one group, off while an operation of the
    // link runs. An action's own enabling (by the connection, by the
    // windows given) is kept and comes back with the group.
    QActionGroup* meterCommands_ = nullptr;

    // The windows the show handler wires and the View menu docks back; null
    // while a window is not part of the program.
    QWidget* hardwareForm = nullptr;
    TDiagnosticForm* diagnosticForm = nullptr;
    TLCDForm* LCDForm = nullptr;
    TAdvancedUserForm* advancedPage_ = nullptr;
    TDataLogForm* DataLogForm = nullptr;
    TDataLoggingDlg* dataLoggingDlg_ = nullptr;
    TPulseInputForm* pulseInputForm = nullptr;
    TCommunicationsForm* CommunicationsForm = nullptr;

    TAboutForm* aboutBox_ = nullptr;
    TSysTestDialog* testDialog_ = nullptr;
    // The boot-loader manager's reporter bridge, and the one manager
    // (BootloaderManager), made with the window and freed with it.
    std::unique_ptr<TreporterBridge> reporterBridge_;
    std::unique_ptr<TBootloaderManager> bootloaderManager_;

    // --- State ---------------------------------------------------------------
    bool linkedUp_ = false;
    bool linkFree_ = true;
    bool pulsePageEnabled_ = true;

    TConnectionSequence sequence_{*this};
    // After the sequence: its listener rows go before the sequence does.
    TMainWindowLogic logic_{*this, sequence_};
};

// The program's main window (null before it is made and after it is gone).
extern TInterfaceMainForm* InterfaceMainForm;
