// The "Diagnostic Data Log Filename" dialog (`TDataLoggingDlg`): the
// operator names the ".XLF" file of the diagnostic data log and starts it;
// the dialog is also the writer of that file. The checks and the writer
// live in ui/logic/DataLogDialogLogic.h; this form shows the file name edit
// and forwards.
//
//     DataLoggingDlg->FilenameEdit->SetFilter("Extended Log File|*.XLF|All Files|*.*");
//     DataLoggingDlg->FilenameEdit->SetDefaultExt(".XLF");
//     if (runModal(*DataLoggingDlg) == QDialog::Accepted) ...   // the file is open
//     DataLoggingDlg->LogData(&measurement, true);              // any thread
//     DataLoggingDlg->closeLogfile();                           // "Stop log"
//
// The dialog closes with Accepted only with the file open; a name without
// base name or existing folder, or a file that cannot be opened, keeps it
// open with a message, as does Cancel in the append question. A plain name
// goes to the default folder, "XLF" beside the program (the user's data
// folder when the program's folder takes no files), made when missing.
//
// Made once at start-up, lives until the end (its destruction closes the
// file). LogData and closeLogfile may be called on any thread; everything
// else is main thread only.
#pragma once

#include "ui/logic/DataLogDialogLogic.h"
#include "ui/logic/WindowPart.h"

#include <QDialog>

#include <memory>
#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;
class TDqFilenameEdit;

class TDataLoggingDlg : public QDialog, private IDataLoggingDlgView, public IWindowPart {
    Q_OBJECT
public:
    static constexpr const char* Caption = TDataLoggingDlgLogic::Caption;

    explicit TDataLoggingDlg(QWidget* parent = nullptr);
    ~TDataLoggingDlg() override;

    // --- Main thread ------------------------------------------------------------
    void Acceptclick();
    bool okStartLogFile(const std::string& sFileName, const std::string& sVer);
    // The snapshot of a meter's log into its archive (no window calls it).
    bool zipLogFile(const std::string& path, const std::string& serial);
    void LoadSettings(const TIniFile& fInifile);
    void SaveSettings(TIniFile& fInifile) const;

    // --- Any thread ----------------------------------------------------------------
    int LogData(PSMeasurementExt pMeasurementExt, bool bEncode);
    int LogData(const SExtendedCapture& ExtCap, bool bEncode);
    // Why what was logged is lost, or empty (see the logic).
    std::string closeLogfile();

    bool bLogfileOpen() const { return logic_->bLogfileOpen(); }
    int iLogCount() const { return logic_->iLogCount(); }

    TDataLoggingDlgLogic& logic() { return *logic_; }
    // Where a plain name goes, and the file dialog opens while no file was
    // chosen.
    void setDefaultFolder(const std::string& folder);

    // The file name the field holds, kept between runs.
    std::vector<TKeptText> keptTexts() override;

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    TDqFilenameEdit* FilenameEdit = nullptr;
    QPushButton* StartLogBtn = nullptr;

protected:
    // The name field shows the last file selected whole, so that what the
    // operator types replaces it, after a click into the field as well.
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IDataLoggingDlgView
    std::string fileName() const override;
    void setFileName(const std::string& name) override;
    CExistingFileAnswer askExistingFile(const std::string& text) override;
    void setModalResult(CModalResult result) override;

    std::unique_ptr<TDataLoggingDlgLogic> logic_;
    // The first click into the name field since the dialog showed selects
    // the whole name (a click would otherwise put the cursor inside it, and
    // typing would insert into the old name); later clicks place the cursor.
    bool selectOnClick_ = false;
};

// The program's dialog (null before it is made and after it is gone).
extern TDataLoggingDlg* DataLoggingDlg;
