// The main window's making, its placing of the other windows (tabs,
// docking, the pages held while the link is busy), the connection
// sequence's and the close's view, and its registry places. Its bars (the
// actions, menus, tool column and status bar) are in MainWindowBars.cpp.
#include "ui/UserMain.h"

#include "ui/Communications.h"
#include "ui/TestOutputsDlg.h"
#include "ui/logic/PinAccess.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/WaitClock.h"
#include "firmware/BootloaderManagement.h"
#include "platform/Platform.h"
#include "ui/AboutPhase.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/DataLogDialog.h"
#include "ui/DataLogPage.h"
#include "ui/controls/FeaturePages.h"
#include "ui/controls/ControlColours.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/InterfacePanel.h"
#include "ui/LCDDisplay.h"
#include "ui/SystemDiagnostics.h"
#include "ui/logic/LinkOperation.h"
#include "ui/logic/ReporterBridge.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

TInterfaceMainForm* InterfaceMainForm = nullptr;

namespace {

void log(const std::string& text, std::uint32_t colour = 0)
{
    SendDebugMessageMulti(colour, text);
}

// The connect timer's interval, on the program's wait clock.
int connectTimerInterval()
{
    return CoreWaitMs(connection_sequence::ConnectTimerInterval_ms);
}

}  // namespace

// ---------------------------------------------------------------------------
// Making the window

TInterfaceMainForm::TInterfaceMainForm(QWidget* parent) : QMainWindow(parent)
{
    log("creating Main form");
    linkedUp_ = false;
    InterfaceMainForm = this;
    setObjectName(QStringLiteral("InterfaceMainForm"));

    // The reporter bridge and the one boot-loader manager.
    reporterBridge_ = std::make_unique<TreporterBridge>();
    bootloaderManager_ = std::make_unique<TBootloaderManager>();
    bootloaderManager_->createBootloader(reporterBridge_.get());
    BootloaderManager = bootloaderManager_.get();

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    SpinnerTimer = new QTimer(this);
    SpinnerTimer->setObjectName(QStringLiteral("SpinnerTimer"));
    SpinnerTimer->setInterval(connection_sequence::SpinnerTick_ms);
    connect(SpinnerTimer, &QTimer::timeout, this, [this] { sequence_.SpinnerTimerTick(); });

    ConnectTimer = new QTimer(this);
    ConnectTimer->setObjectName(QStringLiteral("ConnectTimer"));
    ConnectTimer->setInterval(connectTimerInterval());
    connect(ConnectTimer, &QTimer::timeout, this, [this] {
        sequence_.Tick();
        // The wait clock may have changed its rate meanwhile.
        if (ConnectTimer->isActive() && ConnectTimer->interval() != connectTimerInterval())
            ConnectTimer->setInterval(connectTimerInterval());
    });

    buildActions();
    buildMenus();

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    buildToolPanel();
    row->addWidget(ToolPanel);
    FeaturePages = new TFeaturePages(central);
    row->addWidget(FeaturePages, 1);
    setCentralWidget(central);
    buildSettingsPage();
    buildStatusBar();

    setFixedSize(690, 540);

    // Long-lived hints in the program's hint colour.
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, ColourToQt(Palette::Mint));
    tips.setColor(QPalette::ToolTipText, ColourToQt(Palette::Black));
    QToolTip::setPalette(tips);

    InterfaceFrame->Initialise();
    showFrame(true);
    DiagToolsBtn->setVisible(true);

    // The data logging page, always docked.
    DataLogForm = new TDataLogForm(this);
    FeaturePages->dockPage(DataLogForm, QString::fromLatin1(TDataLogForm::Caption));
    logic_.addWindow(&DataLogForm->logic());

    ShowStatusMessage(2, "Waiting for connection ...");
    SelectPageByCaption(UserSettingsCaption);
    showFrame(false);
    UserLog("Objects created");

    // While an operation of the link runs, the commands that would drop
    // the link are off; a close asked for meanwhile runs once it has ended.
    TLinkOperation::setObserver([this] { FollowLinkOperation(); });
    // A box that stands over a transfer says that the transfer waits; one
    // that nobody asked for is not shown over it, and says its text in the
    // last panel of the status bar (and the communications panel's list).
    platform::setPromptNote(&TLinkOperation::promptNote);
    platform::setPromptDivert(&TLinkOperation::divertPrompt);
    TLinkOperation::setUnattendedSink([this](const std::string& text) { ShowStatusMessage(MessagePanel, text); });

    connect(FeaturePages, &QTabWidget::currentChanged, this, [this](int index) {
        // The "User Settings" page shares the window's show handler.
        if (FeaturePages->widget(index) == UserSettingsPage && isVisible())
            FormShow();
    });
}

TInterfaceMainForm::~TInterfaceMainForm()
{
    TLinkOperation::setObserver(nullptr);
    platform::setPromptNote(nullptr);
    platform::setPromptDivert(nullptr);
    TLinkOperation::setUnattendedSink(nullptr);
    sequence_.setProgramClosing();
    ConnectTimer->stop();
    SpinnerTimer->stop();
    logic_.unwireListeners();
    // The pages go with the widgets, after the logic that walks them: the
    // frame may still commit while they close (a field losing its focus),
    // and finds no program then.
    logic_.replaceWindow(&DataLogForm->logic(), nullptr);
    delete DataLogForm;
    DataLogForm = nullptr;
    UserLog("Objects destroyed");
    if (BootloaderManager == bootloaderManager_.get())
        BootloaderManager = nullptr;
    bootloaderManager_.reset();
    reporterBridge_.reset();
    if (InterfaceMainForm == this)
        InterfaceMainForm = nullptr;
}

void TInterfaceMainForm::buildSettingsPage()
{
    UserSettingsPage = new QWidget;
    UserSettingsPage->setObjectName(QStringLiteral("UserSettingsPage"));
    auto* layout = new QVBoxLayout(UserSettingsPage);
    layout->setContentsMargins(0, 0, 0, 0);

    // The frame reaches its pages, the tabs and commands it shows and the
    // other windows as the program's (TMainWindowLogic, this window's view).
    InterfaceFrame = new TInterfaceFrame(UserSettingsPage);
    layout->addWidget(InterfaceFrame);
    logic_.addWindow(&InterfaceFrame->logic());

    FeaturePages->dockPage(UserSettingsPage, QString::fromLatin1(UserSettingsCaption));
    FeaturePages->setPageFloatable(UserSettingsPage, false);
}

void TInterfaceMainForm::setLCDForm(TLCDForm* form)
{
    logic_.replaceWindow(LCDForm ? &LCDForm->logic() : nullptr, form ? &form->logic() : nullptr);
    LCDForm = form;
    DataLogForm->setLCDForm(form);
    if (form)
        FeaturePages->dockPage(form, QString::fromLatin1(TLCDForm::Caption));
}

void TInterfaceMainForm::setAdvancedUserForm(TAdvancedUserForm* form)
{
    logic_.replaceWindow(advancedPage_ ? &advancedPage_->pageLogic() : nullptr,
                         form ? &form->pageLogic() : nullptr);
    logic_.replaceWindow(advancedPage_ ? &advancedPage_->pinOperations() : nullptr,
                         form ? &form->pinOperations() : nullptr);
    advancedPage_ = form;
    if (form)
        FeaturePages->dockPage(form, QString::fromLatin1(TAdvancedUserForm::Caption));
}

// The pulse-input page: docked at once, its tab shown only for a display
// with a pulse input; its timer is the frame's typing debounce.
void TInterfaceMainForm::setPulseInputForm(TPulseInputForm* form)
{
    logic_.replaceWindow(pulseInputForm ? &pulseInputForm->logic() : nullptr, form ? &form->logic() : nullptr);
    pulseInputForm = form;
    InterfaceFrame->useUpdateSettingsTimer(form ? form->UpdateSettingsTimer : nullptr);
    if (!form)
        return;
    FeaturePages->dockPage(form, QString::fromLatin1(TPulseInputForm::Caption));
    FeaturePages->setPageVisible(form, false);
}

void TInterfaceMainForm::setDataLoggingDlg(TDataLoggingDlg* dialog)
{
    logic_.replaceWindow(dataLoggingDlg_, dialog);
    dataLoggingDlg_ = dialog;
}

void TInterfaceMainForm::setAboutBox(TAboutForm* box)
{
    aboutBox_ = box;
    AboutBtn->setEnabled(box != nullptr);
    AboutItem->setEnabled(box != nullptr);
}

void TInterfaceMainForm::AboutBtnClick()
{
    // The settings frame's action, as for the other settings commands.
    InterfaceFrame->AboutBtnClick(AboutBtn);
}

void TInterfaceMainForm::setHardwareForm(QWidget* form)
{
    hardwareForm = form;
}

void TInterfaceMainForm::setDiagnosticForm(TDiagnosticForm* form)
{
    logic_.replaceWindow(diagnosticForm ? &diagnosticForm->logic() : nullptr, form ? &form->logic() : nullptr);
    diagnosticForm = form;
    DiagToolsBtn->setEnabled(form != nullptr);
    EngineeringItem->setEnabled(form != nullptr && TMeterLink::connected.load());
}

void TInterfaceMainForm::DiagToolsBtnClick()
{
    if (!diagnosticForm)
        return;
    diagnosticForm->show();
    diagnosticForm->raise();
    diagnosticForm->activateWindow();
}

void TInterfaceMainForm::setCommunicationsForm(TCommunicationsForm* form)
{
    logic_.replaceWindow(CommunicationsForm ? &CommunicationsForm->logic() : nullptr,
                         form ? &form->logic() : nullptr);
    CommunicationsForm = form;
}

void TInterfaceMainForm::setTestDialog(TSysTestDialog* dialog)
{
    logic_.replaceWindow(testDialog_ ? &testDialog_->logic() : nullptr, dialog ? &dialog->logic() : nullptr);
    testDialog_ = dialog;
}

void TInterfaceMainForm::addWindow(IWindowPart* window)
{
    logic_.addWindow(window);
}

void TInterfaceMainForm::removeWindow(IWindowPart* window)
{
    logic_.replaceWindow(window, nullptr);
}

void TInterfaceMainForm::setHardwareReporter(std::function<TReporter*()> reporter)
{
    reporterBridge_->target = std::move(reporter);
}

// ---------------------------------------------------------------------------
// Helpers

void TInterfaceMainForm::FollowLinkOperation()
{
    logic_.FollowLinkOperation();
}

void TInterfaceMainForm::UserLog(const std::string& sMessage)
{
    SendDebugText("USER LOG:" + sMessage);
}

void TInterfaceMainForm::showPINStatus(const std::string& message)
{
    ShowStatusMessage(4, message);
    InterfaceFrame->UpdateSettingsFromDisplay();
    StatusBar->repaint();
}

void TInterfaceMainForm::showUserStatusMessage2(const std::string& Mess)
{
    ShowStatusMessage(4, Mess);
    // Every restriction pass says its status here: the log-on item follows.
    EnableAccessMenu(TPinAccess::MeterHasPin());
}

void TInterfaceMainForm::showMeterPage(TMeterPage page, bool shown)
{
    QWidget* widget = page == TMeterPage::Advanced ? static_cast<QWidget*>(advancedPage_)
                      : page == TMeterPage::DataLog ? static_cast<QWidget*>(DataLogForm)
                                                    : static_cast<QWidget*>(pulseInputForm);
    if (widget)
        FeaturePages->setPageVisible(widget, shown);
}

void TInterfaceMainForm::showDiagnosticsCommand(bool shown)
{
    DiagToolsBtn->setVisible(shown);
}

void TInterfaceMainForm::enableRecordPages(bool enabled)
{
    pulsePageEnabled_ = enabled;
    holdMeterPages();
}

void TInterfaceMainForm::showAboutBox()
{
    if (aboutBox_)
        aboutBox_->showBox();
}

void TInterfaceMainForm::EnableAccessMenu(bool enable)
{
    if (!LogOnItem)
        return;
    const bool offered = enable && advancedPage_ && TPinAccess::MeterHasPin();
    LogOnItem->setVisible(offered);
    LogOnItem->setText(TPinAccess::LoggedOn() ? QStringLiteral("Log O&ff") : QStringLiteral("Log &On..."));
}


bool TInterfaceMainForm::UseEncryption() const
{
    return (TMeterLink::osStatus().SysInfo.byAppStatus & AppStatusScrambled) != 0;
}

void TInterfaceMainForm::SelectPageByCaption(const QString& caption)
{
    FeaturePages->selectPageByCaption(caption, QString::fromLatin1(UserSettingsCaption));
}

// ---------------------------------------------------------------------------
// The connection sequence's view

void TInterfaceMainForm::SelectUserSettingsPage()
{
    // The data logging page stays where the operator put it: nothing on it
    // needs the meter, and a log running there must be stoppable while the
    // meter is away (every connection attempt comes here).
    if (DataLogForm && FeaturePages->currentWidget() == DataLogForm)
        return;
    SelectPageByCaption(QString::fromLatin1(UserSettingsCaption));
}

void TInterfaceMainForm::UpdateFrameForProjectChange()
{
    InterfaceFrame->UpdateForProjectChange();
}

void TInterfaceMainForm::SetEnableControls()
{
    InterfaceFrame->SetEnableControls();
    if (advancedPage_)
        advancedPage_->SetPermissions();
}

bool TInterfaceMainForm::CheckVolatile(const std::string& sMessage, bool forExit)
{
    return InterfaceFrame->CheckVolatile(sMessage, forExit);
}

void TInterfaceMainForm::ShowConnectedState(bool bConnected)
{
    FeaturePages->setEnabled(true);
    // The windows follow the connection (the flow details window's keys).
    logic_.connectionChanged(bConnected);
    // Commands that reach the meter are off while there is none (the
    // window's first show says "not connected" whatever is behind the link:
    // the link's own flag decides).
    const bool meter = TMeterLink::connected;
    for (QAction* command : {SendSettingsBtn, SendSettingsItem, retrieveSettingsBtn, DisconnectItem, ResetItem})
        command->setEnabled(meter);
    if (!meter && advancedPage_)
        advancedPage_->ApplyRestrictions();
    // Without an output test dialog or a diagnostics window their commands
    // stay off.
    const bool testDialog = testDialog_ != nullptr, diagnostics = diagnosticForm != nullptr;
    TestModeBtn->setEnabled(bConnected && testDialog);
    EnterTestModeItem->setEnabled(bConnected && testDialog);
    EngineeringItem->setEnabled(bConnected && diagnostics);
}

void TInterfaceMainForm::StartConnectTimer()
{
    ConnectTimer->start(connectTimerInterval());
}

void TInterfaceMainForm::StopConnectTimer()
{
    ConnectTimer->stop();
}

void TInterfaceMainForm::StartSpinnerTimer(int intervalMs)
{
    SpinnerTimer->start(intervalMs);
}

void TInterfaceMainForm::StopSpinnerTimer()
{
    SpinnerTimer->stop();
}

// ---------------------------------------------------------------------------
// The settings frame

QString TInterfaceMainForm::settingsStateText() const
{
    return InterfaceFrame->statusPanelText(1);
}

void TInterfaceMainForm::showFrame(bool visible)
{
    InterfaceFrame->setVisible(visible);
    // A connection sets the settings state without announcing it, and the
    // frame comes up with the connection: its state panel would still say
    // "Not connected" while the program waits for the meter to start.
    if (visible)
        InterfaceFrame->showUserSettingsState();
}

// ---------------------------------------------------------------------------
// Showing: the bus wiring, once

void TInterfaceMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TInterfaceMainForm::FormShow()
{
    setWindowTitle(QString::fromLatin1(Caption));

    // The windows wired below, with the message shown when one is missing.
    // A window that is not part of the program yet is not reported (its
    // listeners are left out of the wiring too).
    struct TWired {
        const char* missingText;
        bool partOfProgram;
        const QWidget* window;
    };
    const TWired wired[] = {
        {"hardwareForm not asssigned", true, hardwareForm},    // Hardware Control window
        {"diagnosticForm not asssigned", true, diagnosticForm},  // diagnostics window
        {"InterfaceFrame not asssigned", true, InterfaceFrame},
        {"LCDForm not asssigned", true, LCDForm},              // flow details window
        {"advancedUserForm not asssigned", false, advancedPage_},    // advanced settings page
        {"hardwareForm not asssigned", true, hardwareForm},
    };
    for (const TWired& w : wired)
        if (w.partOfProgram && !w.window)
            platform::ask("", w.missingText);

    if (linkedUp_)
        return;
    // The listeners in the logic's order (MainListenerOrder); each window
    // fills its own rows, one not part of the program leaves them empty.
    logic_.wireWindows();
    if (advancedPage_)
        advancedPage_->ApplyRestrictions();
    SelectPageByCaption(UserSettingsCaption);
    UserSettingsPage->show();
    LoadWindowSettings();
    // The Hardware Control window (and the communications panel) are hidden
    // and nothing shows them again.
    if (hardwareForm)
        FeaturePages->setPageVisible(hardwareForm, false);
    if (CommunicationsForm)
        FeaturePages->setPageVisible(CommunicationsForm, false);
    SelectPageByCaption(UserSettingsCaption);
    UpdateUIWithConnectedState(false);
    ConnectTimer->start(connectTimerInterval());
    linkedUp_ = true;
}

// ---------------------------------------------------------------------------
// Registry settings

void TInterfaceMainForm::LoadWindowSettings()
{
    TMainWindowSettings& kept = logic_.settings();
    kept.load();
    // Each window takes the texts it keeps, by name.
    logic_.giveKeptTexts();
    if (LCDForm) {
        if (kept.lcd.docked)
            FeaturePages->dockPage(LCDForm);
        else
            FeaturePages->ejectPage(LCDForm, QRect(kept.lcd.left, kept.lcd.top, 640, 640));
    }
    if (DataLogForm)
        FeaturePages->dockPage(DataLogForm);
    InterfaceFrame->LoadRegistrySettings();
}

void TInterfaceMainForm::SaveWindowSettings()
{
    InterfaceFrame->SaveRegistrySettings();

    // What a window that is not part of the program holds stays as it was
    // read, so that saving writes it back.
    TMainWindowSettings& kept = logic_.settings();
    logic_.gatherKeptTexts();
    // A window's place is its frame's top-left corner, where LoadWindowSettings
    // puts it again (the client origin less a fixed 6 and 24 would move a
    // window on every run where the frame is not exactly that size); a
    // docked page's is its client origin less the frame's border and caption.
    auto place = [this](QWidget* w) {
        const QPoint origin = w->isWindow() ? w->pos() : w->mapToGlobal(QPoint(0, 0)) - QPoint(6, 24);
        return TWindowPlace{FeaturePages->isDocked(w), origin.x(), origin.y()};
    };
    if (LCDForm)
        kept.lcd = place(LCDForm);
    kept.dataLog.reset();
    if (DataLogForm)
        kept.dataLog = place(DataLogForm);
    const QPoint main = isWindow() ? pos() : mapToGlobal(QPoint(0, 0)) - QPoint(6, 24);
    kept.mainLeft = main.x();
    kept.mainTop = main.y();
    kept.save();
}

// ---------------------------------------------------------------------------
// Closing

bool TInterfaceMainForm::FormCloseQuery()
{
    return logic_.FormCloseQuery();
}

void TInterfaceMainForm::closeEvent(QCloseEvent* event)
{
    if (logic_.closeRequested())
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------------------
// The close's view

bool TInterfaceMainForm::askExitDuringOperation(const std::string& question)
{
    return platform::ask("", question, platform::PromptButtons::YesNo, platform::PromptIcon::Warning,
                         platform::PromptAnswer::No) == platform::PromptAnswer::Yes;
}

void TInterfaceMainForm::StopTimers()
{
    ConnectTimer->stop();
    SpinnerTimer->stop();
}

void TInterfaceMainForm::CloseLogFiles()
{
    DataLogForm->closeLogFile();
    if (dataLoggingDlg_)
        dataLoggingDlg_->closeLogfile();
}

void TInterfaceMainForm::CloseSequenceDone()
{
    emit closing();
}

void TInterfaceMainForm::EnableLinkCommands(bool enabled)
{
    linkFree_ = enabled;
    meterCommands_->setEnabled(enabled);
    holdMeterPages();
}

void TInterfaceMainForm::holdMeterPages()
{
    // A page keeps its own controls' enabling beneath (the lock, the
    // connection): it comes back as it was.
    for (QWidget* page : std::initializer_list<QWidget*>{UserSettingsPage, advancedPage_, LCDForm})
        if (page)
            page->setEnabled(linkFree_);
    if (pulseInputForm)
        pulseInputForm->setEnabled(linkFree_ && pulsePageEnabled_);
}

void TInterfaceMainForm::CloseLater()
{
    // Queued: the operation's own frames unwind first.
    QTimer::singleShot(0, this, [this] { close(); });
}
