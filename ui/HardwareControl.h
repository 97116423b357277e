// The Hardware Control window (`THardwareForm`, the one instance
// `HardwareForm`): application and FPGA programming, the board's versions
// and states. Its state and decisions are THardwareControlLogic
// (ui/logic/HardwareControl.h); this form builds the controls, forwards each
// control's event to the logic under the handler's name, and repaints from
// the logic's state.
//
// It docks itself into the main window's page control when it is made; the
// main window hides it at its first showing and nothing shows it again,
// while its two listeners keep the board model current and its FPGA loader
// (the program's one) serves the diagnostics window.
#pragma once

#include "ui/logic/HardwareControl.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolBar;
class QToolButton;
class TStatusPanel;
class TColourList;
class TFeaturePages;
class TPanelDD;
class TTitleBar;

class THardwareForm : public QWidget, private IHardwareView {
    Q_OBJECT
public:
    // `host`: the page control it docks into (may be null: it floats).
    THardwareForm(TFeaturePages* host, TFPGALoader& FPGALoader, QWidget* parent = nullptr);
    ~THardwareForm() override;

    THardwareControlLogic& logic() { return logic_; }
    TReporter& Reporter() { return logic_.Reporter(); }

    // The listeners the main window registers (any thread).
    void AppMessage() { logic_.AppMessage(); }
    void ShowHardwareStatus() { logic_.ShowHardwareStatus(); }

    // Handlers, as the controls reach them.
    void FormCreate();
    void TitleBarDock();
    void TitleBarEject();
    void TitleBarShrink();
    void TitleBarExpand();
    void ArrangeControls(bool bExpanded);
    bool LoadAppFile(const std::string& sFile, bool bLoadAsOS) { return logic_.LoadAppFile(sFile, bLoadAsOS); }
    void AppFileDropFileDrop(const std::vector<std::string>& files);
    void FPGAFileDropFileDrop(const std::vector<std::string>& files);
    void ReloadBtnClick(int recentIndex = -1);
    void TransferBtnClick();
    void ProgOSBtnClick();

    bool isShrunk() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // While hidden (its usual state) the parts that changed are only
    // gathered, so the board's ten updates a second cost no repaint; the
    // window paints them when it is shown.
    void StateChanged(unsigned parts) override;
    void paintParts(unsigned parts);
    void build();
    QWidget* buildTitleBar();
    QWidget* buildAppSummary();
    QWidget* buildFPGASummary();
    QWidget* buildControlPanel();
    QWidget* buildStatusBar();
    void rebuildRecentMenu();

    QPointer<TFeaturePages> host_;
    unsigned pendingParts_ = 0;
    THardwareControlLogic logic_;

public:
    // --- Controls (the names the operator's tools and tests look for) ---
    TTitleBar* TitleBar = nullptr;
    QLabel* StatusActivityLabel = nullptr;

    QFrame* AppSummaryPanel = nullptr;
    QLabel* AppStatusPanel = nullptr;
    QFrame* BootloaderPanel = nullptr;
    QLabel* BLBoardLabel = nullptr;
    QLabel* BLAppVerLabel = nullptr;
    QToolBar* AppToolBar = nullptr;
    QToolButton* StopBtn = nullptr;
    QToolButton* PauseBtn = nullptr;
    QToolButton* PlayBtn = nullptr;
    QToolButton* CRTBtn = nullptr;
    QToolBar* BLToolBar = nullptr;
    QToolButton* BLReloadBtn = nullptr;
    QToolButton* BLModeBtn = nullptr;
    QToolButton* BLProgBtn = nullptr;
    TColourList* SummaryMemo = nullptr;

    QFrame* FPGASummaryPanel = nullptr;
    QLabel* FPGAStatusPanel = nullptr;
    QFrame* OSPanel = nullptr;
    QLabel* BoardLabel = nullptr;
    QLabel* OSVerLabel = nullptr;
    QFrame* AppPanel = nullptr;
    QLabel* AppVerLabel = nullptr;
    QFrame* FPGAPanel = nullptr;
    QLabel* FPGAVerLabel = nullptr;

    QWidget* ControlPanel = nullptr;
    QGroupBox* AppSourceGroup = nullptr;
    TPanelDD* AppFileDrop = nullptr;
    QToolButton* ReloadBtn = nullptr;
    QFrame* FileInfoPanel = nullptr;
    QLabel* FileInfoMemo = nullptr;
    QPushButton* TransferBtn = nullptr;
    QPushButton* EraseAppBtn = nullptr;
    QPushButton* CheckAppBtn = nullptr;
    QCheckBox* LoadAsOSBox = nullptr;
    QPushButton* ProgOSBtn = nullptr;
    QLineEdit* ProgCRCEdit = nullptr;
    QCheckBox* MakeBinaryBox = nullptr;
    QComboBox* EncryptionCombo = nullptr;

    QGroupBox* FPGASourceGroup = nullptr;
    TPanelDD* FPGAFileDrop = nullptr;
    QToolButton* FPGAReloadBtn = nullptr;
    QFrame* FPGAFileInfoPanel = nullptr;
    QLabel* FPGAFileInfoMemo = nullptr;
    QPushButton* FPGATransferBtn = nullptr;
    QPushButton* EraseFPGABtn = nullptr;
    QPushButton* FPGACheckFileBtn = nullptr;

    QGroupBox* FPGADetailGroup = nullptr;
    QPushButton* ConfBtn = nullptr;
    QPushButton* DeconfBtn = nullptr;
    QFrame* FPGAInfoPanel = nullptr;
    QLabel* FPGAStatusMemo = nullptr;
    QPushButton* CheckFPGABtn = nullptr;
    QLabel* FPGAStatusLabel = nullptr;

    QStatusBar* StatusBar = nullptr;
    TStatusPanel* StatusPanels[THardwareState::StatusPanelCount] = {};
    QProgressBar* ProgressGauge = nullptr;
    QMenu* PreviousFilePopUp = nullptr;
};

// The program's window (null before it is made and after it is gone).
extern THardwareForm* HardwareForm;
