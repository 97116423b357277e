/*
 * Builds the modal log-file dialog: one group holding a label, a file name edit and a start
 * button. Every check and all writing of the file go to a TDataLoggingDlgLogic, which the dialog
 * creates with itself as the view. The logic talks back through the private view methods: it reads
 * the field's name (empty when blank), sets it, asks the existing-file question and closes the
 * dialog by setting a modal result. Each showing selects the whole name, and the event filter lets
 * the first click keep that selection. The constructor registers the dialog in the global pointer,
 * and the destructor clears it before the logic goes.
 */
#include "ui/DataLogDialog.h"

#include "ui/AppendDialog.h"
#include "ui/controls/DqLists.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

// Set as the constructor's last step and cleared by the destructor only while it still points at
// that dialog.
TDataLoggingDlg* DataLoggingDlg = nullptr;

TDataLoggingDlg::TDataLoggingDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DataLoggingDlg"));
    setWindowTitle(QString::fromLatin1(Caption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    GroupBox1 = new QGroupBox(QStringLiteral(" Storage File  "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* row = new QHBoxLayout(GroupBox1);
    Label1 = new QLabel(QStringLiteral("File Name :"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    FilenameEdit = new TDqFilenameEdit(GroupBox1);
    FilenameEdit->setObjectName(QStringLiteral("FilenameEdit"));
    FilenameEdit->SetFileType(CFileType::ftSaveFile);
    FilenameEdit->SetShowFullPath(false);
    FilenameEdit->SetAcceptFiles(false);
    FilenameEdit->setMinimumWidth(260);
    Label1->setBuddy(FilenameEdit);
    StartLogBtn = new QPushButton(QStringLiteral("Start Logging"), GroupBox1);
    StartLogBtn->setObjectName(QStringLiteral("StartLogBtn"));
    StartLogBtn->setDefault(true);
    connect(StartLogBtn, &QPushButton::clicked, this, &TDataLoggingDlg::Acceptclick);
    row->addWidget(Label1);
    row->addWidget(FilenameEdit, 1);
    row->addWidget(StartLogBtn);
    column->addWidget(GroupBox1);
    // The layout's size is fixed first, so that width() and height() centre the dialog on the
    // primary screen's available area; with no primary screen the window system places it.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // The filter reads only FilenameEdit and selectOnClick_, so it may go in before the logic
    // exists.
    FilenameEdit->installEventFilter(this);
    // The logic has to exist before setDefaultFolder, which writes its defaultFolder; the cast
    // hands it the privately inherited view.
    logic_ = std::make_unique<TDataLoggingDlgLogic>(static_cast<IDataLoggingDlgView&>(*this));
    setDefaultFolder(TDefaultLogFolder::BesideProgram("XLF").Path());
    // The default folder is made only when the file dialog is about to open in it; an initial
    // folder the operator chose is never created here.
    FilenameEdit->OnBeforeDialog = [this](QObject*, bool&) {
        if (logic_->defaultFolder.Is(FilenameEdit->InitialDir()))
            logic_->defaultFolder.Make();
    };
    // Last, so that the global never names a dialog still being built.
    DataLoggingDlg = this;
}

TDataLoggingDlg::~TDataLoggingDlg()
{
    if (DataLoggingDlg == this)
        DataLoggingDlg = nullptr;
    // Closes the file; no report of it reaches the controls any more.
    logic_.reset();
}

// ---------------------------------------------------------------------------
// Forwarders

void TDataLoggingDlg::setDefaultFolder(const std::string& folder)
{
    // The edit's initial folder moves only while the current name has no folder part; a name with
    // its own folder keeps browsing there.
    logic_->defaultFolder = TDefaultLogFolder(folder);
    if (!TDqFilenameEdit::HasFolder(FilenameEdit->sFileName()))
        FilenameEdit->SetInitialDir(logic_->defaultFolder.Path() + "/");
}

void TDataLoggingDlg::Acceptclick()
{
    // A typed name the edit has not taken yet counts.
    FilenameEdit->EditFinished();
    // The logic then reads the name through fileName() and ends the dialog, if at all, through
    // setModalResult.
    logic_->Acceptclick();
}
bool TDataLoggingDlg::zipLogFile(const std::string& path, const std::string& serial)
{
    return logic_->zipLogFile(path, serial);
}

bool TDataLoggingDlg::okStartLogFile(const std::string& sFileName, const std::string& sVer)
{
    return logic_->okStartLogFile(sFileName, sVer);
}
void TDataLoggingDlg::LoadSettings(const TIniFile& fInifile) { logic_->LoadSettings(fInifile); }
void TDataLoggingDlg::SaveSettings(TIniFile& fInifile) const { logic_->SaveSettings(fInifile); }
// The logging calls go straight to the logic, which holds the open file and its count; the dialog
// adds nothing on the way.
int TDataLoggingDlg::LogData(PSMeasurementExt pMeasurementExt, bool bEncode)
{
    return logic_->LogData(pMeasurementExt, bEncode);
}
int TDataLoggingDlg::LogData(const SExtendedCapture& ExtCap, bool bEncode) { return logic_->LogData(ExtCap, bEncode); }
std::string TDataLoggingDlg::closeLogfile() { return logic_->closeLogfile(); }

void TDataLoggingDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Armed again at every showing, so each showing gives its first click the whole-name
    // selection.
    selectOnClick_ = true;
    // After the dialog's own focus handling of its showing, which would
    // take the selection away again.
    QTimer::singleShot(0, this, [this] {
        FilenameEdit->setFocus(Qt::OtherFocusReason);
        FilenameEdit->selectAll();
    });
}

bool TDataLoggingDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Only while armed; after the first release or key press every event passes on untouched.
    if (watched == FilenameEdit && selectOnClick_) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A drag across the name is the operator's own selection.
            if (mouse->button() == Qt::LeftButton && !FilenameEdit->hasSelectedText()) {
                selectOnClick_ = false;
                FilenameEdit->selectAll();
                // The release is consumed, after selectAll has replaced the cursor that the press
                // placed inside the name.
                return true;
            }
            // Another button, or a selection the operator dragged, also disarms and keeps what the
            // operator did.
            selectOnClick_ = false;
        } else if (event->type() == QEvent::KeyPress) {
            // Typed first: the selection of the show decides.
            selectOnClick_ = false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// The view

std::vector<TKeptText> TDataLoggingDlg::keptTexts()
{
    // One kept text, the registry's DataLogFile: saved from the edit's file name and restored into
    // it.
    return {{&registry::DataLogFile, [this] { return FilenameEdit->sFileName(); },
             [this](const std::string& read) {
                 FilenameEdit->SetsFileName(read);
                 // No file yet (the first run): a plain name goes to the
                 // default folder.
                 if (!TDqFilenameEdit::HasFolder(read))
                     FilenameEdit->SetInitialDir(logic_->defaultFolder.Path() + "/");
             }}};
}

std::string TDataLoggingDlg::fileName() const
{
    // A field the operator emptied names no file (not the last one).
    if (FilenameEdit->text().trimmed().isEmpty())
        return std::string();
    return FilenameEdit->sFileName();
}

void TDataLoggingDlg::setFileName(const std::string& name)
{
    FilenameEdit->SetsFileName(name);
}

CExistingFileAnswer TDataLoggingDlg::askExistingFile(const std::string& text)
{
    return AskExistingFile(text);
}

void TDataLoggingDlg::setModalResult(CModalResult result)
{
    // mrNone leaves the dialog shown; this is how the logic keeps it open after it refuses a name.
    switch (result) {
    case CModalResult::mrOk: done(QDialog::Accepted); break;
    case CModalResult::mrCancel: done(QDialog::Rejected); break;
    case CModalResult::mrNone: break;
    }
}
