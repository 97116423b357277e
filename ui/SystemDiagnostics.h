// The diagnostics window (`TDiagnosticForm`, "Diagnostics and Advanced
// Tools"): a tool bar (Info, FPGA, App, Settings, Logging, Stop log), a
// colour-coded console, a gauge and a four-panel status bar. Its state and
// tool sequences are TDiagnosticFormLogic's (ui/logic/DiagnosticTools.h);
// the form shows them and keeps the handlers' names as forwarders.
//
//     TDiagnosticForm form(mainWindow, ProgramFPGA->FPGALoader, DataLoggingDlg);
//     TMeterLink::addListener(nWaveForm,
//                             MakeProc<&TDiagnosticFormLogic::ProcessMeterResultsMEx>(&form.logic()));
//     form.show();
//
// Made at start-up, lives until the end. The listeners are the logic's:
// it hands their window work to the main thread, so the view below is
// answered on the main thread only (isShowing and the data log's two calls
// aside, which are safe anywhere).
#pragma once

#include "ui/logic/DiagnosticTools.h"

#include <QDialog>

#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QStatusBar;
class QTextEdit;
class QToolBar;
class QToolButton;
class QWidget;
class TStatusPanel;
class TDataLoggingDlg;
class TFPGALoader;

class TDiagnosticForm : public QDialog, private IDiagnosticView {
    Q_OBJECT
public:
    static constexpr const char* Caption = TDiagnosticFormLogic::Caption;
    static constexpr int StatusPanelCount = 4;

    TDiagnosticForm(QWidget* parent, TFPGALoader& loader, TDataLoggingDlg* dataLoggingDlg);
    ~TDiagnosticForm() override;

    void StatusMessage(int iCode, const std::string& sVal) { logic_.StatusMessage(iCode, sVal); }
    std::string StartLogFile() { return logic_.StartLogFile(); }

    void InfoBtnClick() { logic_.InfoBtnClick(); }
    void FPGABtnClick() { logic_.FPGABtnClick(); }
    void AppBtnClick() { logic_.AppBtnClick(); }
    void SettingsBtnClick() { logic_.SettingsBtnClick(); }
    void RestartBtnClick() { logic_.RestartBtnClick(); }
    void ConfigLogBtnClick() { logic_.ConfigLogBtnClick(); }
    void LogBtnClick() { logic_.LogBtnClick(); }

    TDiagnosticFormLogic& logic() { return logic_; }
    // The console's lines as plain text.
    QStringList consoleLines() const;
    QString statusPanelText(int index) const;

    QWidget* TopPanel = nullptr;
    QToolBar* ToolBar = nullptr;
    QToolButton* InfoBtn = nullptr;
    QToolButton* FPGABtn = nullptr;
    QToolButton* AppBtn = nullptr;
    QToolButton* SettingsBtn = nullptr;
    QToolButton* RestartBtn = nullptr;
    QToolButton* ConfigLogBtn = nullptr;
    QToolButton* LogBtn = nullptr;
    // A tool bar shows or hides its buttons through their actions.
    QAction* FPGABtnAction = nullptr;
    QAction* AppBtnAction = nullptr;
    QStatusBar* StatusBar = nullptr;
    TStatusPanel* StatusPanels[StatusPanelCount] = {};
    QTextEdit* ProgressMemo = nullptr;
    QWidget* ProgressPanel = nullptr;
    QProgressBar* ProgressGauge = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // IDiagnosticView
    bool isShowing() const override { return showing_.load(); }
    void clearConsole() override;
    void appendConsoleLine(const std::string& text, TConsoleStyle style) override;
    void setGauge(int position) override;
    void setToolBarEnabled(bool enabled) override;
    void showTools(bool fpga, bool app) override;
    void showMessage(const std::string& text) override;
    void processMessages(double seconds) override;
    bool runDataLogDialog() override;
    int logLatestMeasurement() override;
    std::string closeDataLog() override;
    void setRecordingPanel(const std::string& text, bool raised, TColor background, TColor textColour) override;
    void setActivity(const std::string& character) override;
    void setLogButtons(bool logBtnEnabled, bool configLogBtnEnabled) override;

    TDataLoggingDlg* dataLoggingDlg_;
    std::atomic<bool> showing_{false};
    TDiagnosticFormLogic logic_;
};

// The program's window (null before it is made and after it is gone).
extern TDiagnosticForm* DiagnosticForm;
