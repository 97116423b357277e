// The data logging page (`TDataLogForm`, caption "Data Logging"): the
// operator ticks the columns to log, drags them into order, picks the
// schedule, an optional title and the date format, names a ".CSV" file and
// starts and stops logging. The columns, the schedule, the checks and the
// rows live in ui/logic/DataLogPageLogic.h; this form shows them and
// forwards the operator's actions.
//
//     auto* page = new TDataLogForm(mainWindow);   // the main window makes it
//     page->setLCDForm(LCDForm);                   // whose rows become columns
//     TMeterLink::addListener(nFlowInfo, MakeProc<&TDataLogForm::LogData>(page));
//
// The columns grid: drag a row's number (left column) to another row to
// move it, or Ctrl+Up / Ctrl+Down on the current row; Space ticks the
// current row's "Logged" box.
//
// LogData may be called on any thread (it hands the record to the main
// thread); everything else is main thread only.
#pragma once

#include "ui/logic/DataLogPageLogic.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableWidget;
class TDqFilenameEdit;
class TLCDForm;
class TStatusPanel;

class TDataLogForm : public QWidget, private IDataLogPageView {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Data Logging";

    explicit TDataLogForm(QWidget* parent = nullptr);
    ~TDataLogForm() override;

    // The flow details window whose rows become the columns (may be null).
    void setLCDForm(TLCDForm* form);
    // The folder a plain file name goes to, made when logging starts into
    // it while it is missing (by default "CSV" beside the program).
    void setDefaultFolder(const std::string& folder);

    // --- Listener (any thread) -----------------------------------------------
    void LogData();

    // --- Main thread ------------------------------------------------------------
    void CreateLogList();
    void UpdateColumnsGrid();
    void WriteLog(const std::string& sLine);
    bool WriteTitles();
    bool okStartLogFile(const std::string& sFileName);
    void closeLogFile();
    void DatalogUpdateStatus();

    // The handlers.
    void LoggingBtnClick();
    void ColumnBoxClick();
    // Grid data row fromRow dragged to toRow (grid rows, 1 = first data row).
    void ColumnsGridRowMoved(int fromRow, int toRow);
    void ColumnsGridClick();
    void ColumnsGridEndDrag();
    void ParamChange();
    void FilenameEditChange();
    void FilenameEditClick();
    void FilenameEditMouseLeave();

    TDataLogPageLogic& logic() { return *logic_; }
    const TDataLogPageLogic& logic() const { return *logic_; }
    QString statusPanelText(int panel) const;

    // The controls, as tests and the other windows reach them.
    QGroupBox* FormatGroup = nullptr;
    QStatusBar* StatusBar = nullptr;
    QGroupBox* ColumnsGroup = nullptr;
    QTableWidget* ColumnsGrid = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QWidget* RightPanel = nullptr;
    QLabel* Label1 = nullptr;
    QGroupBox* ScheduleGroup = nullptr;
    QRadioButton* EverySampleSel = nullptr;
    QRadioButton* NSamplesSel = nullptr;
    QRadioButton* TSecondsSel = nullptr;
    QLineEdit* NumberSamplesEdit = nullptr;
    QLineEdit* NumberSecondsEdit = nullptr;
    QWidget* Panel1 = nullptr;
    QCheckBox* TitleBox = nullptr;
    QLineEdit* TitleEdit = nullptr;
    QWidget* Panelleft = nullptr;
    QGroupBox* EnableGroup = nullptr;
    QCheckBox* AverageLogBox = nullptr;
    QGroupBox* DateTimeFormatGroup = nullptr;
    QLineEdit* DateTimeFormatEdit = nullptr;
    QPushButton* LoggingBtn = nullptr;
    TDqFilenameEdit* FilenameEdit = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IDataLogPageView
    TDataLogControls controls() const override;
    void showColumns(const std::vector<TColumnRow>& rows) override;
    void showControlStates(const TDataLogControlStates& states) override;
    void setStatusText(int panel, const std::string& text) override;
    void startStatusRefresh(int ms) override;
    void setLoggingCaption(const std::string& caption) override;
    CExistingFileAnswer askExistingFile(const std::string& text) override;
    CExistingFileAnswer askOverwriteOrOtherName(const std::string& text) override;

    void buildLeftHalf();
    void buildRightHalf();
    void fitNameColumn();
    // The file name edit shows the whole path of a log in a default folder
    // that is not the "CSV" folder beside the program, else the name alone.
    void showWhereTheLogGoes();
    bool defaultElsewhere_ = false;

    TStatusPanel* statusPanels_[3] = {};
    // The status panels' trailing refresh (one shot).
    QTimer* statusRefresh_ = nullptr;
    std::vector<TColumnRow> shownRows_;
    QPointer<TLCDForm> lcdForm_;
    // The grid is being filled: its change signals are the page's own.
    bool filling_ = false;
    // The grid row whose number is being dragged, or -1.
    int dragRow_ = -1;
    std::unique_ptr<TDataLogPageLogic> logic_;
};

// The program's data logging page (null before it is made and after it is
// gone).
extern TDataLogForm* DataLogForm;
