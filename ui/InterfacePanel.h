// The user settings frame (TInterfaceFrame): the page on which the operator
// edits the meter's user settings (display, calibration, pins, relay,
// analogue output) and from which the settings actions run. Every decision
// is in TInterfaceFrameLogic (ui/logic/InterfaceFrameLogic.h); this frame
// holds the widgets, shows the logic's control states and forwards the
// operator's actions, under the method names the rest of the program
// calls.
//
//     auto* frame = new TInterfaceFrame(page);
//     mainWindowLogic.addWindow(&frame->logic());
//     frame->Initialise();
//     TMeterLink::addListener(nUserSettingsChanged,
//                             MakeProc<&TInterfaceFrame::UpdateDisplayFromSettings>(frame));
//     ...
//     if (!frame->CheckVolatile("Changes not yet saved", true)) ...
//
// The two listeners (UpdateDisplayFromSettings, showUserSettingsState) may
// be called on any thread: their work goes to the main thread. Everything
// else is main thread only.
#pragma once

#include "ui/logic/InterfaceFrameLogic.h"

#include <QFrame>

#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;
class TPinFrame;
class TPinSelectionFrame;
class TStatusPanel;
class TVolatileActionDlgForm;

class TInterfaceFrame : public QFrame, private IInterfaceFrameView {
    Q_OBJECT
public:
    // The typing pause after which an edit is committed.
    static constexpr int UpdateSettingsInterval_ms = 4000;

    explicit TInterfaceFrame(QWidget* parent = nullptr);
    ~TInterfaceFrame() override;

    TInterfaceFrameLogic& logic() { return *logic_; }

    // --- The frame ------------------------------------------------------------
    void Initialise();
    void UpdateForProjectChange();
    // Listeners (any thread).
    void UpdateDisplayFromSettings();
    void showUserSettingsState();
    void UpdateSettingsFromDisplay();
    void InterfaceChange(QObject* Sender = nullptr);
    void updateLater();
    void SetEnableControls();
    void ShowCurrentStatus(const std::string& sMessage);

    // --- Settings actions ---------------------------------------------------
    bool OkSendSettings(bool bStore);
    // With a sender the settings are stored, without one sent to RAM.
    void SendSettingsBtnClick(QObject* Sender);
    void RetrieveSettingsBtnClick(QObject* Sender = nullptr);
    bool CheckVolatile(const std::string& sMessage, bool forExit);
    void SaveSettingsBtnClick(QObject* Sender);
    void LoadSettingsBtnClick(QObject* Sender);
    void ClearSettings();
    void TestModeBtnClick(QObject* Sender);
    // Shows the about box (the main window's help menu and tool button).
    void AboutBtnClick(QObject* Sender = nullptr);
    void LoadRegistrySettings();
    void SaveRegistrySettings();
    void ShowSettingsFileStem(const std::string& sFile);

    std::string& sUserSettingsFile() { return logic_->sUserSettingsFile; }
    std::string& sCurrentLoadSettingsDir() { return logic_->sCurrentLoadSettingsDir; }
    std::string& sCurrentSaveSettingsDir() { return logic_->sCurrentSaveSettingsDir; }

    QString statusPanelText(int index) const;
    QTimer* updateSettingsTimer() const { return UpdateSettingsTimer; }
    // Another page's timer (the pulse-input page's) becomes the typing
    // debounce: restarted without touching its interval; its expiry commits
    // through that page. Null puts the frame's own back.
    void useUpdateSettingsTimer(QTimer* timer);

    // --- Controls (design names) --------------------------------------------
    QGroupBox *DisplayGroup = nullptr, *LCDGroup = nullptr, *ScaleGroup = nullptr, *logoGroupbox = nullptr;
    QGroupBox* TessiqLinkLCDGroup = nullptr;
    QLabel *tessiq = nullptr, *lumetto = nullptr, *dorvex = nullptr;
    QComboBox *ModeList = nullptr, *TessiqLinkModeList = nullptr, *RateDPList = nullptr, *TotalDPList = nullptr,
              *ViewingFilterList = nullptr, *UnitList = nullptr, *RateList = nullptr;
    QCheckBox *AccNegFlowBox = nullptr, *cbRHbutResetsTotal = nullptr;
    QLabel *SetFactorLabel = nullptr, *DensityLabel = nullptr, *LowFlowCutOffLabel = nullptr;
    QLineEdit *SetFactorEdit = nullptr, *DensityEdit = nullptr, *LowFlowCutOffEdit = nullptr;
    QGroupBox* ExternalGroup = nullptr;
    QGroupBox* PinAssignmentGroup = nullptr;
    std::array<QGroupBox*, 3> PinGroups{};
    QGroupBox *RelayGroup = nullptr, *MagneticGroup = nullptr, *AnalogGroup = nullptr;
    QCheckBox* MagneticCB = nullptr;
    QLabel* RelayModeLabel = nullptr;
    QWidget* RelayModePanel = nullptr;
    QRadioButton *RelayNotUsedRB = nullptr, *RelayRateRB = nullptr, *RelayBatchModeRB = nullptr,
                 *NoLiquidRBtn = nullptr;
    QLabel *lRelayBatchMode = nullptr, *RelayThresholdLabel = nullptr;
    QLineEdit* RelayRateFlowBatchTotalEdit = nullptr;
    QCheckBox* AutoCompensateBox = nullptr;
    QLabel* RelayHysteresisLabel = nullptr;
    QLineEdit* RelayHysteresisEdit = nullptr;
    QPushButton *RelayHysteresisUpBtn = nullptr, *RelayHysteresisDownBtn = nullptr;
    QLabel* AnalogModeLabel = nullptr;
    QComboBox* AnalogModeBox = nullptr;
    QFrame* AnalogPanel = nullptr;
    QLabel *AnalogLowEndpointLabel = nullptr, *AnalogHighEndpointLabel = nullptr;
    QLineEdit *AnalogLowEndpointEdit = nullptr, *AnalogHighEndpointEdit = nullptr;
    QStatusBar* UserStatusBar = nullptr;
    std::array<TPinSelectionFrame*, 3> PinSelectionFrames{};
    std::array<TPinFrame*, 3> PinDetailFrames{};
    QTimer* UpdateSettingsTimer = nullptr;
    QTimer* ownUpdateSettingsTimer_ = nullptr;

private:
    // The view of the logic.
    void collect(TInterfaceFrameControls& c) override;
    void render(const TInterfaceFrameControls& c) override;
    void renderStatus(const TInterfaceFrameControls& c) override;
    bool showing() const override;
    void setFrameVisible(bool visible) override;
    void enableSettingsGroups(bool enabled) override;
    cVolatileAction askVolatileAction(const std::string& message) override;
    void restartUpdateSettingsTimer() override;
    void stopUpdateSettingsTimer() override;

    void buildDisplayColumn(QWidget* column);
    void buildConnections(QWidget* area);
    void wireEdit(QLineEdit* edit);
    void commitFrom(CFrameSender sender);

    std::array<TStatusPanel*, 3> statusPanels_{};
    // A dialog of its own when the program has none (tests of the frame).
    std::unique_ptr<TVolatileActionDlgForm> ownDialog_;
    bool rendering_ = false;
    std::unique_ptr<TInterfaceFrameLogic> logic_;
};
