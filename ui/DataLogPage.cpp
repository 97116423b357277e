/*
 * Builds the data log page. The left half holds the start/stop button, the title line and a
 * three-column grid of log columns. The right half holds the file name, the schedule and the
 * date/time format, and a status bar of three panels sits below both. A TDataLogPageLogic, made
 * with the page as its view, holds the rules and the log file: the page forwards the operator's
 * actions to it and answers controls() with a snapshot of the fields. The logic's answers come
 * back through showColumns, showControlStates, setStatusText, setLoggingCaption and a single-shot
 * status timer. The event filter adds dragging rows by their number, Ctrl+Up/Down moves and Space
 * toggling, and reports each move to the logic as 1-based row numbers.
 */
#include "ui/DataLogPage.h"

#include "platform/Platform.h"
#include "ui/AppendDialog.h"
#include "ui/LCDDisplay.h"
#include "ui/controls/ControlColours.h"
#include "ui/controls/DqLists.h"
#include "ui/controls/StatusPanel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

// Set as the constructor's last step and cleared by the destructor only while it still names that
// page.
TDataLogForm* DataLogForm = nullptr;

namespace {

// Grid rows are fixed at DefaultRowHeight + 3 = 18 pixels; the two column widths are only the
// least widths that fitNameColumn gives the number and "Logged" columns.
constexpr int DefaultRowHeight = 15;
constexpr int NumberColumnWidth = 15;
constexpr int LoggedColumnWidth = 32;

// Text colours tell base rows from other rows. Backgrounds tell included rows from excluded ones,
// FixedBack paints the number column and the header, and DisabledText greys the grid while it is
// disabled.
constexpr TColor BaseText = clBlue;       // blue
constexpr TColor OtherText = clMaroon;      // maroon
constexpr TColor IncludedBack = clPaleYellow;
constexpr TColor ExcludedBack = clCream;
constexpr TColor FixedBack = clMint;
constexpr TColor DisabledText = clGrey;

QString fromUtf8(const std::string& text)
{
    // The size is given explicitly, so that the whole string converts, embedded zero bytes
    // included.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Texts of the logic carry CR LF line breaks; the hints show LF.
QString hintText(const std::string& text)
{
    QString shown = fromUtf8(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

QString colourName(TColor colour)
{
    // The QColor name form goes into the header's style sheet below.
    return ColourToQt(colour).name();
}

}  // namespace

TDataLogForm::TDataLogForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DataLogForm"));
    setWindowTitle(QString::fromLatin1(Caption));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* halves = new QHBoxLayout;
    halves->setContentsMargins(4, 4, 4, 4);
    halves->setSpacing(6);
    // Stretch 1 gives the two halves all the height above the status bar.
    column->addLayout(halves, 1);

    Panelleft = new QWidget(this);
    Panelleft->setObjectName(QStringLiteral("Panelleft"));
    RightPanel = new QWidget(this);
    RightPanel->setObjectName(QStringLiteral("RightPanel"));
    // Equal stretch factors split the width evenly between the halves.
    halves->addWidget(Panelleft, 1);
    halves->addWidget(RightPanel, 1);
    buildLeftHalf();
    buildRightHalf();

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    // Pixel widths of the three panels; setStatusText and statusPanelText accept only panel
    // numbers 0 to 2 to match.
    static constexpr int widths[3] = {240, 240, 60};
    // Panels that repaint only themselves: the row count changes with every
    // row, and a label would have the whole page painted again each time.
    for (int i = 0; i < 3; ++i) {
        auto* panel = new TStatusPanel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFixedWidth(widths[i]);
        statusPanels_[i] = panel;
        StatusBar->addWidget(panel);
    }
    column->addWidget(StatusBar);

    resize(640, 480);

    // Made after every widget, because the calls that follow (setDefaultFolder, UpdateColumnsGrid)
    // go through the logic and back into those widgets.
    logic_ = std::make_unique<TDataLogPageLogic>(static_cast<IDataLogPageView&>(*this));
    statusRefresh_ = new QTimer(this);
    statusRefresh_->setObjectName(QStringLiteral("StatusRefresh"));
    // Single-shot: each startStatusRefresh call arms one tick, and any repeat needs another such
    // call.
    statusRefresh_->setSingleShot(true);
    connect(statusRefresh_, &QTimer::timeout, this, [this] { logic_->StatusRefreshTick(); });
    // The logic receives a getter rather than the form, so it sees a form set later by setLCDForm,
    // and null while none is set.
    logic_->setFlowDetails([this]() -> const TLCDFormLogic* { return lcdForm_ ? &lcdForm_->logic() : nullptr; });
    // "CSV" beside the program (or in the user's data folder when the
    // program's folder is not writable): a plain file name goes there, and
    // it is made when missing.
    setDefaultFolder(TDefaultLogFolder::BesideProgram("CSV").Path());
    // The default folder is created only when the file dialog is about to open in it; a folder the
    // operator picked is left as it is.
    FilenameEdit->OnBeforeDialog = [this](QObject*, bool&) {
        if (logic_->defaultFolder.Is(FilenameEdit->InitialDir()))
            logic_->defaultFolder.Make();
    };
    // Every Sample is the starting schedule; its toggle already reaches ParamChange, because the
    // logic exists by now.
    EverySampleSel->setChecked(true);
    // The logic answers this through showColumns, which fills the grid for the first time.
    logic_->UpdateColumnsGrid();
    FilenameEdit->setToolTip(QString::fromLatin1(TDataLogPageLogic::FilenameBaseHint));
    ColumnsGrid->setToolTip(hintText(TDataLogPageLogic::ColumnsGridBaseHint));
    LoggingBtn->setText(QString::fromLatin1(TDataLogPageLogic::StartCaption));
    LoggingBtn->setEnabled(true);
    DataLogForm = this;
}

TDataLogForm::~TDataLogForm()
{
    // Both nFlowInfo listeners, the page's LogData and the logic's, are removed before anything
    // they use is destroyed.
    TMeterLink::removeListener(nFlowInfo, MakeProc<&TDataLogForm::LogData>(this));
    TMeterLink::removeListener(nFlowInfo, MakeProc<&TDataLogPageLogic::LogData>(logic_.get()));
    if (DataLogForm == this)
        DataLogForm = nullptr;
    // Stopped so that no tick reaches the logic after its reset below.
    statusRefresh_->stop();
    // The logic goes first: no relayed record reaches the controls while
    // they are being destroyed.
    logic_.reset();
}

void TDataLogForm::buildLeftHalf()
{
    auto* left = new QVBoxLayout(Panelleft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(6);

    EnableGroup = new QGroupBox(QStringLiteral(" Logging "), Panelleft);
    EnableGroup->setObjectName(QStringLiteral("EnableGroup"));
    auto* enable = new QHBoxLayout(EnableGroup);
    // The caption comes from the logic's constants; setLoggingCaption later swaps the caption and
    // the tooltip together.
    LoggingBtn = new QPushButton(QString::fromLatin1(TDataLogPageLogic::StartCaption), EnableGroup);
    LoggingBtn->setObjectName(QStringLiteral("LoggingBtn"));
    LoggingBtn->setToolTip(QStringLiteral("Start data logging"));
    LoggingBtn->setMinimumWidth(120);
    enable->addWidget(LoggingBtn);
    enable->addStretch(1);
    connect(LoggingBtn, &QPushButton::clicked, this, &TDataLogForm::LoggingBtnClick);
    left->addWidget(EnableGroup);

    FormatGroup = new QGroupBox(QStringLiteral(" Report Format "), Panelleft);
    FormatGroup->setObjectName(QStringLiteral("FormatGroup"));
    auto* format = new QVBoxLayout(FormatGroup);
    Panel1 = new QWidget(FormatGroup);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* titleRow = new QHBoxLayout(Panel1);
    titleRow->setContentsMargins(0, 0, 0, 0);
    TitleBox = new QCheckBox(QStringLiteral("Include Title :"), Panel1);
    TitleBox->setObjectName(QStringLiteral("TitleBox"));
    TitleBox->setToolTip(QStringLiteral("Include title at top of data"));
    TitleEdit = new QLineEdit(Panel1);
    TitleEdit->setObjectName(QStringLiteral("TitleEdit"));
    TitleEdit->setToolTip(QStringLiteral("A title line which will appear at the top of the data set"));
    titleRow->addWidget(TitleBox);
    titleRow->addWidget(TitleEdit, 1);
    format->addWidget(Panel1);
    // Only the check box reports a change; the title text is read through controls() when the
    // logic asks for it.
    connect(TitleBox, &QCheckBox::toggled, this, [this] { ParamChange(); });

    ColumnsGroup = new QGroupBox(QStringLiteral(" Columns "), FormatGroup);
    ColumnsGroup->setObjectName(QStringLiteral("ColumnsGroup"));
    auto* columns = new QVBoxLayout(ColumnsGroup);
    // Column 0 holds the row number, which is also the drag handle. Column 1 holds the column
    // name, and column 2 holds the "Logged" check box.
    ColumnsGrid = new QTableWidget(0, 3, ColumnsGroup);
    ColumnsGrid->setObjectName(QStringLiteral("ColumnsGrid"));
    ColumnsGrid->setHorizontalHeaderLabels({QString(), QStringLiteral("Column"), QStringLiteral("Logged")});
    ColumnsGrid->verticalHeader()->setVisible(false);
    ColumnsGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ColumnsGrid->verticalHeader()->setDefaultSectionSize(DefaultRowHeight + 3);
    ColumnsGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ColumnsGrid->horizontalHeader()->setHighlightSections(false);
    ColumnsGrid->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; color: black; border: 1px solid gray; }")
            .arg(colourName(FixedBack)));
    ColumnsGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ColumnsGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Items take no edits; the only change they accept is the check state, by a click or by Space.
    ColumnsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ColumnsGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    ColumnsGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    ColumnsGrid->setToolTipDuration(30000);
    // The viewport receives the mouse presses, releases and resizes; the grid itself receives the
    // key presses.
    ColumnsGrid->viewport()->installEventFilter(this);
    ColumnsGrid->installEventFilter(this);
    // A change counts as a check box click only in column 2 and only outside a refill. showColumns
    // sets filling_ while it writes the items, so its own setCheckState calls do not loop back
    // into ColumnBoxClick.
    connect(ColumnsGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!filling_ && item && item->column() == 2)
            ColumnBoxClick();
    });
    connect(ColumnsGrid, &QTableWidget::cellClicked, this, [this] { ColumnsGridClick(); });
    columns->addWidget(ColumnsGrid);
    format->addWidget(ColumnsGroup, 1);
    left->addWidget(FormatGroup, 1);
}

void TDataLogForm::buildRightHalf()
{
    auto* right = new QVBoxLayout(RightPanel);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(6);

    GroupBox1 = new QGroupBox(QStringLiteral(" Storage File  "), RightPanel);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* storage = new QHBoxLayout(GroupBox1);
    Label1 = new QLabel(QStringLiteral("File Name :"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    FilenameEdit = new TDqFilenameEdit(GroupBox1);
    FilenameEdit->setObjectName(QStringLiteral("FilenameEdit"));
    FilenameEdit->SetFileType(CFileType::ftSaveFile);
    // The initial folder set here is replaced when the constructor calls setDefaultFolder.
    FilenameEdit->SetDefaultExt("CSV");
    FilenameEdit->SetInitialDir("CSV");
    FilenameEdit->SetDialogTitle("Select or Create Log File ...");
    FilenameEdit->SetFilter("Exported Data Files|*.CSV|All files|*.*");
    FilenameEdit->SetShowFullPath(false);
    FilenameEdit->SetAcceptFiles(false);
    FilenameEdit->setToolTipDuration(30000);
    // Typing a name and choosing one in the file dialog both only refresh the status.
    FilenameEdit->OnEdited = [this](QObject*) { FilenameEditChange(); };
    FilenameEdit->OnSelectFilename = [this](QObject*) { FilenameEditChange(); };
    // Watched for its Leave event, which refreshes the status.
    FilenameEdit->installEventFilter(this);
    Label1->setBuddy(FilenameEdit);
    storage->addWidget(Label1);
    storage->addWidget(FilenameEdit, 1);
    right->addWidget(GroupBox1);

    ScheduleGroup = new QGroupBox(QStringLiteral(" Logging Schedule "), RightPanel);
    ScheduleGroup->setObjectName(QStringLiteral("ScheduleGroup"));
    auto* schedule = new QGridLayout(ScheduleGroup);
    EverySampleSel = new QRadioButton(QStringLiteral("Every Sample"), ScheduleGroup);
    EverySampleSel->setObjectName(QStringLiteral("EverySampleSel"));
    NSamplesSel = new QRadioButton(QStringLiteral("Every "), ScheduleGroup);
    NSamplesSel->setObjectName(QStringLiteral("NSamplesSel"));
    TSecondsSel = new QRadioButton(QStringLiteral("Every "), ScheduleGroup);
    TSecondsSel->setObjectName(QStringLiteral("TSecondsSel"));
    // "[0-9]*" also accepts empty text, so an empty count reaches the logic as empty text; both
    // edits share one validator, owned by the page.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    NumberSamplesEdit = new QLineEdit(ScheduleGroup);
    NumberSamplesEdit->setObjectName(QStringLiteral("NumberSamplesEdit"));
    NumberSecondsEdit = new QLineEdit(ScheduleGroup);
    NumberSecondsEdit->setObjectName(QStringLiteral("NumberSecondsEdit"));
    for (QLineEdit* edit : {NumberSamplesEdit, NumberSecondsEdit}) {
        edit->setValidator(digits);
        edit->setMaximumWidth(60);
    }
    auto* samplesLabel = new QLabel(QStringLiteral("Samples"), ScheduleGroup);
    auto* secondsLabel = new QLabel(QStringLiteral("Seconds"), ScheduleGroup);
    samplesLabel->setBuddy(NumberSamplesEdit);
    secondsLabel->setBuddy(NumberSecondsEdit);
    AverageLogBox = new QCheckBox(QStringLiteral("Average Samples"), ScheduleGroup);
    AverageLogBox->setObjectName(QStringLiteral("AverageLogBox"));
    schedule->addWidget(EverySampleSel, 0, 0, 1, 3);
    schedule->addWidget(NSamplesSel, 1, 0);
    schedule->addWidget(NumberSamplesEdit, 1, 1);
    schedule->addWidget(samplesLabel, 1, 2);
    schedule->addWidget(TSecondsSel, 2, 0);
    schedule->addWidget(NumberSecondsEdit, 2, 1);
    schedule->addWidget(secondsLabel, 2, 2);
    schedule->addWidget(AverageLogBox, 3, 0, 1, 3);
    schedule->setColumnStretch(3, 1);
    // Only the button that turns on calls ParamChange, so a switch, which toggles two buttons,
    // gives one call.
    for (QRadioButton* choice : {EverySampleSel, NSamplesSel, TSecondsSel})
        connect(choice, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                ParamChange();
        });
    right->addWidget(ScheduleGroup);

    DateTimeFormatGroup = new QGroupBox(QStringLiteral(" Date / Time Format "), RightPanel);
    DateTimeFormatGroup->setObjectName(QStringLiteral("DateTimeFormatGroup"));
    auto* dateTime = new QHBoxLayout(DateTimeFormatGroup);
    auto* formatLabel = new QLabel(QStringLiteral("Formatting:"), DateTimeFormatGroup);
    DateTimeFormatEdit = new QLineEdit(QStringLiteral("ddd dd mmm yyyy hh:nn:ss"), DateTimeFormatGroup);
    DateTimeFormatEdit->setObjectName(QStringLiteral("DateTimeFormatEdit"));
    DateTimeFormatEdit->setToolTip(hintText(TDataLogPageLogic::DateTimeFormatHint));
    DateTimeFormatEdit->setToolTipDuration(30000);
    formatLabel->setBuddy(DateTimeFormatEdit);
    dateTime->addWidget(formatLabel);
    dateTime->addWidget(DateTimeFormatEdit, 1);
    right->addWidget(DateTimeFormatGroup);
    right->addStretch(1);
}

void TDataLogForm::setDefaultFolder(const std::string& folder)
{
    logic_->defaultFolder = TDefaultLogFolder(folder);
    // Unlike the name-based rule used elsewhere, the initial folder always follows the new default
    // here.
    FilenameEdit->SetInitialDir(folder + "/");
    // A plain name says "CSV beside the program"; when the default folder is
    // another (the program's folder takes no files), the name alone would
    // hide where the log goes.
    defaultElsewhere_ = folder != platform::programFolder() + "/CSV";
    showWhereTheLogGoes();
}

void TDataLogForm::showWhereTheLogGoes()
{
    const std::string name = FilenameEdit->sFileName();
    // The full path is shown only when the default folder lies elsewhere, a name exists, and that
    // name's folder is the default folder.
    const bool whole = defaultElsewhere_ && !name.empty() && logic_->defaultFolder.Is(ExtractFilePath(name));
    // Nothing changes when the mode already matches, so the text is not rewritten on every status
    // refresh.
    if (FilenameEdit->ShowFullPath() == whole)
        return;
    FilenameEdit->SetShowFullPath(whole);
    // Not while the operator types a name.
    if (!FilenameEdit->isModified() && !name.empty()) {
        // Only the text changes: where a plain name goes stays.
        const std::string initialDir = FilenameEdit->InitialDir();
        FilenameEdit->SetsFileName(name);
        FilenameEdit->SetInitialDir(initialDir);
    }
}

void TDataLogForm::setLCDForm(TLCDForm* form)
{
    lcdForm_ = form;
}

// ---------------------------------------------------------------------------
// Forwarders

void TDataLogForm::LogData() { logic_->LogData(); }
// These forward straight to the logic; several of the operator's actions only refresh the status.
void TDataLogForm::CreateLogList() { logic_->CreateLogList(); }
void TDataLogForm::UpdateColumnsGrid() { logic_->UpdateColumnsGrid(); }
void TDataLogForm::WriteLog(const std::string& sLine) { logic_->WriteLog(sLine); }
bool TDataLogForm::WriteTitles() { return logic_->WriteTitles(); }
bool TDataLogForm::okStartLogFile(const std::string& sFileName) { return logic_->okStartLogFile(sFileName); }
void TDataLogForm::closeLogFile() { logic_->closeLogFile(); }
void TDataLogForm::DatalogUpdateStatus() { logic_->DatalogUpdateStatus(); }
void TDataLogForm::LoggingBtnClick()
{
    // A typed name the edit has not taken yet counts.
    FilenameEdit->EditFinished();
    logic_->LoggingBtnClick();
}
void TDataLogForm::ColumnsGridRowMoved(int fromRow, int toRow) { logic_->ColumnsGridRowMoved(fromRow, toRow); }
void TDataLogForm::ColumnsGridClick() { logic_->DatalogUpdateStatus(); }
void TDataLogForm::ColumnsGridEndDrag() { logic_->DatalogUpdateStatus(); }
void TDataLogForm::ParamChange() { logic_->ParamChange(); }
void TDataLogForm::FilenameEditChange() { logic_->DatalogUpdateStatus(); }
void TDataLogForm::FilenameEditClick() { logic_->DatalogUpdateStatus(); }
void TDataLogForm::FilenameEditMouseLeave() { logic_->DatalogUpdateStatus(); }

// Builds one flag per grid row, in row order, with a missing item counting as unchecked; the logic
// receives every row's state, not just the clicked row.
void TDataLogForm::ColumnBoxClick()
{
    std::vector<bool> checked;
    for (int r = 0; r < ColumnsGrid->rowCount(); ++r) {
        const QTableWidgetItem* item = ColumnsGrid->item(r, 2);
        checked.push_back(item && item->checkState() == Qt::Checked);
    }
    logic_->ColumnBoxClick(checked);
}

QString TDataLogForm::statusPanelText(int panel) const
{
    // A panel number outside 0 to 2 gives empty text.
    return panel >= 0 && panel < 3 ? statusPanels_[panel]->text() : QString();
}

// ---------------------------------------------------------------------------
// The view

TDataLogControls TDataLogForm::controls() const
{
    TDataLogControls c;
    // Samples is tested first, then seconds; with neither checked the schedule is every sample.
    c.schedule = NSamplesSel->isChecked()   ? CLogSchedule::EveryNSamples
                 : TSecondsSel->isChecked() ? CLogSchedule::EveryTSeconds
                                            : CLogSchedule::EverySample;
    // The count texts go over raw; turning them into numbers is left to the logic.
    c.samplesText = NumberSamplesEdit->text().toStdString();
    c.secondsText = NumberSecondsEdit->text().toStdString();
    c.average = AverageLogBox->isChecked();
    c.includeTitle = TitleBox->isChecked();
    c.title = TitleEdit->text().toStdString();
    c.dateTimeFormat = DateTimeFormatEdit->text().toStdString();
    c.fileName = FilenameEdit->sFileName();
    return c;
}

void TDataLogForm::showColumns(const std::vector<TColumnRow>& rows)
{
    // The items are updated in place: a check box click arrives from inside
    // its item's change, so that item must outlive the refill.
    if (&rows != &shownRows_)
        shownRows_ = rows;
    filling_ = true;
    // setRowCount drops the rows past the new count and adds empty ones; items of the rows that
    // stay are reused below.
    ColumnsGrid->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TColumnRow& row = rows[static_cast<std::size_t>(r)];
        QTableWidgetItem* items[3];
        for (int c = 0; c < 3; ++c) {
            items[c] = ColumnsGrid->item(r, c);
            // Only rows that are new, or still empty, get fresh items.
            if (!items[c]) {
                items[c] = new QTableWidgetItem;
                ColumnsGrid->setItem(r, c, items[c]);
            }
        }
        QTableWidgetItem* number = items[0];
        number->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        number->setText(fromUtf8(row.number));
        number->setTextAlignment(Qt::AlignCenter);
        number->setBackground(ColourToQt(FixedBack));
        number->setForeground(ColourToQt(clBlack));
        number->setToolTip(QStringLiteral("Drag to move this column"));
        items[1]->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        items[1]->setText(fromUtf8(row.name));
        items[2]->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        items[2]->setCheckState(row.include ? Qt::Checked : Qt::Unchecked);
        // A disabled grid (while logging) shows its texts grey, so that it
        // does not look as if it took changes.
        const TColor text = !ColumnsGrid->isEnabled() ? DisabledText : row.base ? BaseText : OtherText;
        for (QTableWidgetItem* item : {items[1], items[2]}) {
            item->setForeground(ColourToQt(text));
            // The background follows only whether the row is included, whether or not the grid is
            // enabled.
            item->setBackground(ColourToQt(row.include ? IncludedBack : ExcludedBack));
        }
    }
    fitNameColumn();
    filling_ = false;
}

void TDataLogForm::fitNameColumn()
{
    // The number and "Logged" columns keep their widths (wide enough for
    // their texts); the name column takes the rest.
    const QFontMetrics metrics(ColumnsGrid->horizontalHeader()->font());
    // For example, if "Logged" measures 40 pixels, this gives max(32, 52) = 52; with "00" at 14
    // pixels the number column gets max(15, 22) = 22.
    const int logged = std::max(LoggedColumnWidth, metrics.horizontalAdvance(QStringLiteral("Logged")) + 12);
    const int number = std::max(NumberColumnWidth, metrics.horizontalAdvance(QStringLiteral("00")) + 8);
    ColumnsGrid->setColumnWidth(0, number);
    ColumnsGrid->setColumnWidth(2, logged);
    // Continuing the example, a 300-pixel viewport leaves 300 - 22 - 52 = 226 for the names; the
    // width never goes below 40.
    ColumnsGrid->setColumnWidth(1, std::max(ColumnsGrid->viewport()->width() - number - logged, 40));
}

void TDataLogForm::showControlStates(const TDataLogControlStates& s)
{
    AverageLogBox->setEnabled(s.AverageLogBox);
    NumberSamplesEdit->setEnabled(s.NumberSamplesEdit);
    NumberSecondsEdit->setEnabled(s.NumberSecondsEdit);
    DateTimeFormatEdit->setEnabled(s.DateTimeFormatEdit);
    TitleEdit->setEnabled(s.TitleEdit);
    FilenameEdit->setEnabled(s.FilenameEdit);
    // The refill happens only when the enabled state changes, and after setEnabled, because
    // showColumns picks the grey text from isEnabled.
    if (ColumnsGrid->isEnabled() != s.ColumnsGrid) {
        ColumnsGrid->setEnabled(s.ColumnsGrid);
        showColumns(shownRows_);
    }
    ScheduleGroup->setEnabled(s.ScheduleGroup);
    TitleBox->setEnabled(s.TitleBox);
    ColumnsGrid->setToolTip(hintText(s.ColumnsGridHint));
    FilenameEdit->setToolTip(hintText(s.FilenameEditHint));
    // Last, so that the full-path choice follows the name as it now stands.
    showWhereTheLogGoes();
}

void TDataLogForm::setStatusText(int panel, const std::string& text)
{
    if (panel >= 0 && panel < 3)
        statusPanels_[panel]->setText(fromUtf8(text));
}

void TDataLogForm::startStatusRefresh(int ms)
{
    // Calling start on a running timer restarts it with the new interval.
    statusRefresh_->start(ms);
}

void TDataLogForm::setLoggingCaption(const std::string& caption)
{
    LoggingBtn->setText(fromUtf8(caption));
    // The tooltip follows the caption: only StopCaption gets the stop hint.
    LoggingBtn->setToolTip(caption == TDataLogPageLogic::StopCaption ? QStringLiteral("Stop data logging")
                                                                     : QStringLiteral("Start data logging"));
}

CExistingFileAnswer TDataLogForm::askExistingFile(const std::string& text)
{
    return AskExistingFile(text);
}

CExistingFileAnswer TDataLogForm::askOverwriteOrOtherName(const std::string& text)
{
    return AskExistingFile(text, false);
}

// ---------------------------------------------------------------------------
// Dragging a row's number, keyboard moves, leaving the file name

bool TDataLogForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ColumnsGrid->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = ColumnsGrid->indexAt(mouse->position().toPoint());
            // A drag starts only on a left press in column 0; every other press leaves dragRow_ at
            // -1, so its release is ignored.
            dragRow_ = mouse->button() == Qt::LeftButton && index.isValid() && index.column() == 0 ? index.row() : -1;
            if (dragRow_ >= 0)
                ColumnsGrid->viewport()->setCursor(Qt::SizeVerCursor);
            break;
        }
        case QEvent::MouseButtonRelease: {
            if (dragRow_ < 0)
                break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = ColumnsGrid->indexAt(mouse->position().toPoint());
            const int from = dragRow_;
            dragRow_ = -1;
            ColumnsGrid->viewport()->unsetCursor();
            if (index.isValid() && index.row() != from) {
                // Rows go to the logic 1-based: a drag from row 0 onto row 2 calls
                // ColumnsGridRowMoved(1, 3), and the selection then follows the moved row.
                ColumnsGridRowMoved(from + 1, index.row() + 1);
                ColumnsGrid->setCurrentCell(index.row(), 1);
            }
            // Runs even when nothing moved (a drop on the same row or outside the rows), so the
            // status is always refreshed after a drag.
            ColumnsGridEndDrag();
            break;
        }
        // A resize of the viewport gives the name column the new spare width.
        case QEvent::Resize: fitNameColumn(); break;
        default: break;
        }
    } else if (watched == ColumnsGrid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = ColumnsGrid->currentRow();
        if ((key->modifiers() & Qt::ControlModifier) && row >= 0 &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            // For example, Ctrl+Up on row 0 gives -1, which the range check refuses; the key is
            // still consumed.
            const int to = key->key() == Qt::Key_Up ? row - 1 : row + 1;
            if (to >= 0 && to < ColumnsGrid->rowCount()) {
                ColumnsGridRowMoved(row + 1, to + 1);
                ColumnsGrid->setCurrentCell(to, 1);
            }
            return true;
        }
        // Flipping the check state raises itemChanged, which then reaches ColumnBoxClick as a
        // click would.
        if (key->key() == Qt::Key_Space && row >= 0 && key->modifiers() == Qt::NoModifier) {
            if (QTableWidgetItem* logged = ColumnsGrid->item(row, 2))
                logged->setCheckState(logged->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            return true;
        }
    } else if (watched == FilenameEdit && event->type() == QEvent::Leave) {
        // Moving the mouse out of the file name refreshes the status.
        FilenameEditMouseLeave();
    }
    return QWidget::eventFilter(watched, event);
}
