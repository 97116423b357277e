/*
 * Builds the diagnostics dialog's widgets and answers the view calls that its logic object makes.
 * The constructor lays out a tool bar, a read-only console, a progress gauge and four fixed-width
 * status panels. It wires each tool button to its forwarding handler and routes the data-log
 * dialog's stop notice into the logic, then lets the logic run FormCreate. The show and hide
 * events wrap the logic's FormShow and FormHide around the atomic showing_ flag. The data-log
 * calls give false, 0 or an empty string when no data-log dialog was passed in.
 */
#include "ui/SystemDiagnostics.h"

#include "platform/Platform.h"
#include "ui/DataLogDialog.h"
#include "ui/DialogService.h"
#include "ui/UiUtils.h"
#include "ui/controls/DqLists.h"
#include "ui/controls/StatusPanel.h"
#include "ui/controls/ToolIcons.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// Only the first form constructed sets this; a later form leaves it pointing at the first one.
TDiagnosticForm* DiagnosticForm = nullptr;

namespace {

// Makes a 32-pixel icon button with its caption under the icon and adds it to the bar. The bar
// wraps it in an action named after the button plus "Action", and showing or hiding goes through
// that action. A null hint leaves the tooltip unset.
QToolButton* makeButton(QToolBar* bar, const char* name, const char* caption, const char* hint,
                        TToolIcon icon)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromLatin1(caption));
    if (hint)
        button->setToolTip(QString::fromLatin1(hint));
    button->setIcon(ToolIcon(icon));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumSize(46, 52);
    bar->addWidget(button)->setObjectName(QString::fromLatin1(name) + QStringLiteral("Action"));
    return button;
}

void addSeparator(QToolBar* bar, const char* name)
{
    bar->addSeparator()->setObjectName(QString::fromLatin1(name));
}

}  // namespace

// logic_ is declared last, so it is built after dataLoggingDlg_ and showing_. It receives this
// form as its view before any widget exists, so nothing may call into it until FormCreate at the
// end of the body.
TDiagnosticForm::TDiagnosticForm(QWidget* parent, TFPGALoader& loader, TDataLoggingDlg* dataLoggingDlg)
    : QDialog(parent), dataLoggingDlg_(dataLoggingDlg), logic_(*this, loader)
{
    setObjectName(QStringLiteral("DiagnosticForm"));
    setWindowTitle(QString::fromLatin1(Caption));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TopPanel = new QWidget(this);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    auto* top = new QHBoxLayout(TopPanel);
    top->setContentsMargins(2, 2, 2, 2);
    ToolBar = new QToolBar(TopPanel);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    InfoBtn = makeButton(ToolBar, "InfoBtn", "Info", "Get information from meter", TToolIcon::Info);
    addSeparator(ToolBar, "ToolButton2");
    FPGABtn = makeButton(ToolBar, "FPGABtn", "FPGA", "Program a new FPGA configuration", TToolIcon::Chip);
    // The last action is the widget action that makeButton just added for this button; showTools
    // toggles it.
    FPGABtnAction = ToolBar->actions().last();
    AppBtn = makeButton(ToolBar, "AppBtn", "App", "Program a new Application", TToolIcon::Computer);
    AppBtnAction = ToolBar->actions().last();
    SettingsBtn = makeButton(ToolBar, "SettingsBtn", "Settings", "Store new settings", TToolIcon::Save);
    addSeparator(ToolBar, "ToolButton3");
    RestartBtn = makeButton(ToolBar, "RestartBtn", "Reset", "Reset board", TToolIcon::Reload);
    RestartBtn->setVisible(false);
    // The Reset button is hidden twice over: the button itself and, so that the tool bar's layout
    // keeps it hidden, its action.
    ToolBar->actions().last()->setVisible(false);
    addSeparator(ToolBar, "ToolButton5");
    ConfigLogBtn = makeButton(ToolBar, "ConfigLogBtn", "Logging", nullptr, TToolIcon::Details);
    LogBtn = makeButton(ToolBar, "LogBtn", "Stop log", nullptr, TToolIcon::Stop);
    LogBtn->setEnabled(false);
    top->addWidget(ToolBar);
    top->addStretch(1);
    layout->addWidget(TopPanel);

    ProgressMemo = new QTextEdit(this);
    ProgressMemo->setObjectName(QStringLiteral("ProgressMemo"));
    ProgressMemo->setReadOnly(true);
    ProgressMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette cream = ProgressMemo->palette();
    cream.setColor(QPalette::Base, ColourToQt(Palette::Cream));
    ProgressMemo->setPalette(cream);
    layout->addWidget(ProgressMemo, 1);

    ProgressPanel = new QWidget(this);
    ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
    auto* progress = new QHBoxLayout(ProgressPanel);
    progress->setContentsMargins(4, 2, 4, 2);
    ProgressGauge = new QProgressBar(ProgressPanel);
    ProgressGauge->setObjectName(QStringLiteral("ProgressGauge"));
    ProgressGauge->setRange(0, 100);
    ProgressGauge->setValue(0);
    ProgressGauge->setFixedSize(176, 15);
    ProgressGauge->setTextVisible(false);
    progress->addWidget(ProgressGauge);
    progress->addStretch(1);
    layout->addWidget(ProgressPanel);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    // Pixel widths for panels 0 to 3; panel 2 holds the recording state and panel 3 the activity
    // character. Each height is the font height plus both frame borders, e.g. 13 + 2 × 1 = 15.
    static constexpr int widths[StatusPanelCount] = {90, 180, 150, 50};
    for (int i = 0; i < StatusPanelCount; ++i) {
        auto* panel = new TStatusPanel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFixedSize(widths[i], panel->fontMetrics().height() + 2 * panel->frameWidth());
        StatusPanels[i] = panel;
        StatusBar->addWidget(panel);
    }
    layout->addWidget(StatusBar);
    resize(560, 420);

    connect(InfoBtn, &QToolButton::clicked, this, [this] { InfoBtnClick(); });
    connect(FPGABtn, &QToolButton::clicked, this, [this] { FPGABtnClick(); });
    connect(AppBtn, &QToolButton::clicked, this, [this] { AppBtnClick(); });
    connect(SettingsBtn, &QToolButton::clicked, this, [this] { SettingsBtnClick(); });
    connect(RestartBtn, &QToolButton::clicked, this, [this] { RestartBtnClick(); });
    connect(ConfigLogBtn, &QToolButton::clicked, this, [this] { ConfigLogBtnClick(); });
    connect(LogBtn, &QToolButton::clicked, this, [this] { LogBtnClick(); });

    // When a data-log dialog is given, its file box is set to the extended log type and its stop
    // notice is passed to the logic with the reason.
    if (dataLoggingDlg_) {
        dataLoggingDlg_->FilenameEdit->SetFilter("Extended Log File|*.XLF|All Files|*.*");
        dataLoggingDlg_->FilenameEdit->SetDefaultExt(".XLF");
        dataLoggingDlg_->logic().OnLogStopped = [this](const std::string& reason) { logic_.DataLogStopped(reason); };
    }
    // FormCreate runs last, once every widget exists, because the logic may call any view method
    // from it.
    logic_.FormCreate();
    if (!DiagnosticForm)
        DiagnosticForm = this;
}

TDiagnosticForm::~TDiagnosticForm()
{
    // The callback captured this form; clearing it stops a later log stop from reaching the
    // destroyed logic.
    if (dataLoggingDlg_)
        dataLoggingDlg_->logic().OnLogStopped = nullptr;
    if (DiagnosticForm == this)
        DiagnosticForm = nullptr;
}

void TDiagnosticForm::showEvent(QShowEvent* event)
{
    // The flag is raised before FormShow and, in hideEvent, lowered only after FormHide, so both
    // calls see the form as showing.
    showing_ = true;
    QDialog::showEvent(event);
    logic_.FormShow();
}

void TDiagnosticForm::hideEvent(QHideEvent* event)
{
    logic_.FormHide();
    showing_ = false;
    QDialog::hideEvent(event);
}

QStringList TDiagnosticForm::consoleLines() const
{
    QString text = ProgressMemo->toPlainText();
    // Splitting an empty QString gives one empty element; the check turns an empty console into an
    // empty list. Each console block is one line of the plain text.
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

QString TDiagnosticForm::statusPanelText(int index) const
{
    // An index outside 0 to 3 gives an empty string instead of reading past the array.
    return index >= 0 && index < StatusPanelCount ? StatusPanels[index]->text() : QString();
}

void TDiagnosticForm::clearConsole()
{
    ProgressMemo->clear();
}

void TDiagnosticForm::appendConsoleLine(const std::string& text, TConsoleStyle style)
{
    QTextCharFormat format;
    format.setForeground(ColourToQt(style.colour));
    format.setFontItalic(style.highlighted);
    if (style.highlighted)
        format.setBackground(ColourToQt(clPaleYellow));
    QTextCursor cursor(ProgressMemo->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is added only after existing text, so the first line does not follow a blank
    // one.
    if (!ProgressMemo->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(QString::fromStdString(text), format);
    // Scrolls to the bottom so that the newest line stays in view.
    ProgressMemo->verticalScrollBar()->setValue(ProgressMemo->verticalScrollBar()->maximum());
}

void TDiagnosticForm::setGauge(int position)
{
    ProgressGauge->setValue(position);
}

void TDiagnosticForm::setToolBarEnabled(bool enabled)
{
    ToolBar->setEnabled(enabled);
}

void TDiagnosticForm::showTools(bool fpga, bool app)
{
    // A button of a tool bar hides only through its action; hiding the
    // button itself is undone by the tool bar's next layout.
    FPGABtnAction->setVisible(fpga);
    AppBtnAction->setVisible(app);
}

void TDiagnosticForm::showMessage(const std::string& text)
{
    // Shown with an empty title, a single Ok button and the error icon.
    platform::ask("", text, platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

// A zero or negative wait is clamped to zero and still runs one turn of the platform's wait.
void TDiagnosticForm::processMessages(double seconds)
{
    // The platform's wait, also for one turn: what the turn runs is seen
    // as run inside the tool's pause, not as a step of the tool.
    DelaySeconds(seconds > 0 ? seconds : 0);
}

bool TDiagnosticForm::runDataLogDialog()
{
    if (!dataLoggingDlg_)
        return false;
    // A name typed into a dialog that was cancelled is not the log's name.
    const std::string before = dataLoggingDlg_->FilenameEdit->sFileName();
    // Runs the dialog modally through the dialog service; only Accepted counts as acceptance.
    const bool accepted = runModal(*dataLoggingDlg_) == QDialog::Accepted;
    if (!accepted)
        dataLoggingDlg_->FilenameEdit->SetsFileName(before);
    return accepted;
}

int TDiagnosticForm::logLatestMeasurement()
{
    // Without a data-log dialog nothing is logged and 0 is returned.
    if (!dataLoggingDlg_)
        return 0;
    // With the connection it was taken in: the log writes only its meter's.
    return dataLoggingDlg_->logic().LogLatestMeasurement(true);
}

std::string TDiagnosticForm::closeDataLog()
{
    // Without a data-log dialog there is no log to close, and an empty string comes back.
    return dataLoggingDlg_ ? dataLoggingDlg_->closeLogfile() : std::string();
}

void TDiagnosticForm::setRecordingPanel(const std::string& text, bool raised, TColor background, TColor textColour)
{
    // Panel 2, 150 pixels wide, shows the recording state: the frame is raised or sunken as asked,
    // and the background and text colours come from the caller.
    TStatusPanel* panel = StatusPanels[2];
    panel->setText(QString::fromStdString(text));
    panel->setFrameShadow(raised ? QFrame::Raised : QFrame::Sunken);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, ColourToQt(background));
    palette.setColor(QPalette::WindowText, ColourToQt(textColour));
    panel->setPalette(palette);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TDiagnosticForm::setActivity(const std::string& character)
{
    // Panel 3, 50 pixels wide, holds the single activity character.
    StatusPanels[3]->setText(QString::fromStdString(character));
}

void TDiagnosticForm::setLogButtons(bool logBtnEnabled, bool configLogBtnEnabled)
{
    LogBtn->setEnabled(logBtnEnabled);
    ConfigLogBtn->setEnabled(configLogBtnEnabled);
}
