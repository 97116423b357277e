// The main window (`TInterfaceMainForm`): the page control every other
// window docks into, the tool column, the menus, the six-panel status bar,
// the wiring of the windows to the listener bus, the registry settings and
// the closing of the program; and, on its connect timer, the connection
// sequence that keeps the program connected to a meter. The sequence's
// state and decisions are TConnectionSequence's (ui/logic); the window is
// its view and keeps the sequence's method names as forwarders.
//
//     TInterfaceMainForm main;
//     main.setConnector(&cableSelector);   // how the timer makes a link
//     main.show();                         // wires the bus, starts the timer
//
// Threads. The communication libraries notify on their own threads; every
// listener of this window does what it must there (flags and counters are
// atomics) and hands the window work to the main thread through a relay
// (ui/logic/MainThreadRelay.h), returning at once. Nothing here waits on the
// main thread from another thread.
#pragma once

#include "core/GlobalTypes.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/MainThreadRelay.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class TFeaturePages;
class TMeterLink;

class TInterfaceMainForm : public QMainWindow, private TConnectionView {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Varsen Interface Software V4.3.29";
    static constexpr const char* RegistryKey = "SOFTWARE\\Varsen Enterprises Ltd.\\UserInterface\\12.0\\";
    static constexpr const char* UserSettingsCaption = "User Settings";
    static constexpr int StatusPanelCount = 6;

    explicit TInterfaceMainForm(QWidget* parent = nullptr);
    // Removes this window's listeners. The program has run the close
    // sequence by then (the link's driver is unloaded, so no library thread
    // can still be inside a listener).
    ~TInterfaceMainForm() override;

    // How the connect timer makes a link; not owned. Without one the timer
    // finds no cable.
    void setConnector(TMeterConnector* connector) { sequence_.setConnector(connector); }

    // --- Status bar and helpers ---------------------------------------------

    // Panel iIndex := sText when such a panel exists (0 link spinner, 1 flow
    // spinner, 2 connection progress, 3 meter, 4 PIN and user status, 5).
    void ShowStatusMessage(int iIndex, const std::string& sText) override;
    QString statusPanelText(int iIndex) const;
    // "USER LOG:" + sMessage to the trace.
    void UserLog(const std::string& sMessage);
    // The advanced settings page's host callbacks.
    void showPINStatus(const std::string& message);
    void showUserStatusMessage2(const std::string& Mess);
    void EnableAccessMenu(bool enable);
    // Bit 7 of the OS status's application status.
    bool UseEncryption() const;
    // Makes the page with this caption the active one, searching from the
    // page after "User Settings"; none: "User Settings".
    void SelectPageByCaption(const QString& caption);

    TFeaturePages* featurePages() const { return FeaturePages; }
    QWidget* userSettingsPage() const { return UserSettingsPage; }
    QWidget* settingsFrame() const { return InterfaceFrame; }
    QTimer* connectTimer() const { return ConnectTimer; }
    QAction* action(const QString& objectName) const;

    // --- The settings frame's part that lives here for now ------------------

    // "Not connected", "Settings do not match meter", "Settings match meter
    // RAM", "Settings match meter non-volatile memory".
    static QString SettingsStateText(bool connected, std::uint8_t state);
    QString settingsStateText() const;
    std::string sUserSettingsFile;
    std::string sCurrentLoadSettingsDir;
    std::string sCurrentSaveSettingsDir;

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

    void releaseLink() { sequence_.releaseLink(); }
    TConnectionSequence& sequence() { return sequence_; }

    // --- Registry and closing -------------------------------------------------

    void LoadWindowSettings();
    void SaveWindowSettings();
    // The close query: False keeps the window open. True once the close
    // sequence has run (link core cleaned up).
    bool FormCloseQuery();
    bool closeSequenceDone() const { return closeSequenceDone_; }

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
    void wireListeners();
    void unwireListeners();

    // The connection sequence's view.
    void SelectUserSettingsPage() override;
    void ShowSettingsFrame(bool visible) override { showFrame(visible); }
    void ShowConnectedState(bool bConnected) override;
    void SetEnableControls() override { frameSetEnableControls(); }
    void StartConnectTimer() override;
    void StopConnectTimer() override;
    void CloseProgram() override { close(); }

    // What the settings frame does for the main window (stand-in until the
    // frame is its own window).
    void frameShowUserSettingsState();
    void frameSetEnableControls();
    void frameUpdateDisplayFromSettings();
    void frameRetrieveSettingsBtnClick();
    void frameSendSettingsBtnClick();
    void showFrame(bool visible);

    // --- Controls ------------------------------------------------------------
    TFeaturePages* FeaturePages = nullptr;
    QWidget* UserSettingsPage = nullptr;
    QWidget* InterfaceFrame = nullptr;
    QStatusBar* UserStatusBar = nullptr;
    QLabel* userStatusPanels_[2] = {};
    QWidget* ToolPanel = nullptr;
    QToolBar* UserSettingsToolbar = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* statusPanels_[StatusPanelCount] = {};
    QTimer* ConnectTimer = nullptr;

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
    QAction* RestoreDefaultsItem = nullptr;
    QAction* AboutItem = nullptr;

    // The windows the show handler wires and the View menu docks back; null
    // while a window is not part of the program.
    QWidget* hardwareForm = nullptr;
    QWidget* diagnosticForm = nullptr;
    QWidget* LCDForm = nullptr;
    QWidget* advancedUserForm = nullptr;
    QWidget* DataLogForm = nullptr;
    QWidget* pulseInputForm = nullptr;
    QWidget* CommunicationsForm = nullptr;

    // Registry values kept for the windows that are not part of the program
    // yet, so that saving writes back what was read.
    struct TKeptSettings {
        std::string dataLogFile;
        std::string configSourceFile, appSourceFile, fpgaSourceFile, logFile, newAppSourceFile;
        bool lcdDocked = true;
        int lcdLeft = 100, lcdTop = 100;
    } kept_;

    // --- State ---------------------------------------------------------------
    bool linkedUp_ = false;
    bool closeSequenceDone_ = false;
    bool inCloseQuery_ = false;

    TConnectionSequence sequence_{*this};
    // The settings frame's listener work; goes first, before the controls
    // it would touch.
    TMainThreadRelay relay_;
};

// The program's main window (null before it is made and after it is gone).
extern TInterfaceMainForm* InterfaceMainForm;
