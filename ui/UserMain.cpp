#include "ui/logic/PinAccess.h"
#include "ui/Communications.h"
#include "ui/TestOutputsDlg.h"
#include "ui/UserMain.h"

#include "core/DelayedRunner.h"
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
#include "ui/controls/DqLists.h"
#include "ui/controls/ToolIcons.h"
#include "ui/logic/LinkOperation.h"
#include "ui/logic/ReporterBridge.h"

#include <QAction>
#include <QActionGroup>
#include <QPushButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QMenuBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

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

// The tool bar's images: the tool icon, and a disabled image of our own
// (grey, faded), so that a button that does nothing also looks it whatever
// the style makes of a disabled icon.
QIcon toolImages(const QIcon& icon)
{
    if (icon.isNull())
        return icon;
    QIcon images;
    for (const int size : {16, 20, 24, 32}) {
        const QPixmap normal = icon.pixmap(QSize(size, size));
        images.addPixmap(normal, QIcon::Normal);
        QImage grey = normal.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < grey.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
            for (int x = 0; x < grey.width(); ++x) {
                const int v = 128 + qGray(line[x]) / 2;
                line[x] = qRgba(v, v, v, qAlpha(line[x]) * 45 / 100);
            }
        }
        images.addPixmap(QPixmap::fromImage(grey), QIcon::Disabled);
    }
    return images;
}

// Runs an operator action; a link operation that raises shows its message.
template <class F>
void guarded(F&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        log(std::string("Operation failed: ") + e.what(), clRed);
        platform::ask("", e.what(), platform::PromptButtons::Ok, platform::PromptIcon::Error);
    }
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
    logic_.addWindow(&handedListeners_);

    ShowStatusMessage(2, "Waiting for connection ...");
    SelectPageByCaption(UserSettingsCaption);
    showFrame(false);
    UserLog("Objects created");

    // While an operation of the link runs, the commands that would drop
    // the link are off; a close asked for meanwhile runs once it has ended.
    TLinkOperation::setObserver([this] { FollowLinkOperation(); });
    // A box that stands over a transfer says that the transfer waits.
    platform::setPromptNote(&TLinkOperation::promptNote);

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
    sequence_.setProgramClosing();
    ConnectTimer->stop();
    SpinnerTimer->stop();
    unwireListeners();
    // The frame may still commit while the widgets close (a field losing
    // its focus), after this window's walk of its pages is gone.
    TInterfaceFrameHost& frameHost = InterfaceFrame->host();
    frameHost.pagesRefused = nullptr;
    frameHost.pagesForgetRefused = nullptr;
    frameHost.pagesHoldTyping = nullptr;
    frameHost.pagesCommitted = nullptr;
    frameHost.pagesProjectChanged = nullptr;
    frameHost.pagesPermissionsChanged = nullptr;
    if (LCDForm)
        LCDForm->logic().CreateLogList = nullptr;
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

void TInterfaceMainForm::buildActions()
{
    auto make = [this](QAction*& slot, const char* name, const QString& text, const QIcon& icon,
                       const char* hint) {
        slot = new QAction(toolImages(icon), text, this);
        slot->setObjectName(QString::fromLatin1(name));
        // The hint is a tool tip only: a status tip would blank the whole
        // status bar while the pointer rests on the button.
        if (hint)
            slot->setToolTip(QString::fromUtf8(hint));
    };
    make(SendSettingsBtn, "SendSettingsBtn", tr("Send"), ToolIcon(TToolIcon::Send),
         "Save settings to meter's non-volatile memory");
    make(LoadSettingsBtn, "LoadSettingsBtn", tr("Load"), ToolIcon(TToolIcon::Open),
         "Open settings file");
    make(SaveSettingsBtn, "SaveSettingsBtn", tr("Save"), ToolIcon(TToolIcon::Save),
         "Save settings file");
    make(retrieveSettingsBtn, "retrieveSettingsBtn", tr("Retrieve"), ToolIcon(TToolIcon::Reload),
         "Retrieve settings from meter. (Note: This normally happens automatically.)");
    make(TestModeBtn, "TestModeBtn", tr("Test"), ToolIcon(TToolIcon::Play), "Test outputs");
    make(DiagToolsBtn, "DiagToolsBtn", tr("Diagnostics"), ToolIcon(TToolIcon::Details),
         "Diagnostic Tools ...");
    make(AboutBtn, "AboutBtn", tr("About"), ToolIcon(TToolIcon::Info),
         "About User Interface");

    make(LoadSettingsItem, "LoadSettingsItem", QStringLiteral("&Load Settings..."), {}, nullptr);
    make(SaveSettingsItem, "SaveSettingsItem", QStringLiteral("&Save Settings..."), {}, nullptr);
    make(ExitItem, "ExitItem", QStringLiteral("E&xit"), {}, nullptr);
    make(DisconnectItem, "DisconnectItem", QStringLiteral("&Disconnect Flowmeter"), {}, nullptr);
    make(SendSettingsItem, "SendSettingsItem", QStringLiteral("&Send settings to Flowmeter"), {}, nullptr);
    make(EnterTestModeItem, "EnterTestModeItem", QStringLiteral("&Enter Test mode"), {}, nullptr);
    make(EngineeringItem, "EngineeringItem", QStringLiteral("En&gineering diagnosis..."), {}, nullptr);
    make(ResetItem, "ResetItem", QStringLiteral("&Reset Flowmeter"), {}, nullptr);
    make(LogOnItem, "LogOnItem", QStringLiteral("Log &On..."), {}, nullptr);
    LogOnItem->setVisible(false);
    make(RestoreDefaultsItem, "RestoreDefaultsItem", QStringLiteral("&Restore Defaults"), {}, nullptr);
    make(AboutItem, "AboutItem", QStringLiteral("&About Varsen Interface Software"), {}, nullptr);

    // The send button only asks: its store answer is the store.
    auto send = [this] { guarded([this] { InterfaceFrame->CheckVolatile("Confirm save changes", false); }); };
    connect(SendSettingsBtn, &QAction::triggered, this, send);
    connect(SendSettingsItem, &QAction::triggered, this, send);
    connect(retrieveSettingsBtn, &QAction::triggered, this,
            [this] { guarded([this] { InterfaceFrame->RetrieveSettingsBtnClick(retrieveSettingsBtn); }); });
    for (QAction* load : {LoadSettingsBtn, LoadSettingsItem})
        connect(load, &QAction::triggered, this, [this, load] {
            guarded([this, load] { InterfaceFrame->LoadSettingsBtnClick(load); });
        });
    for (QAction* save : {SaveSettingsBtn, SaveSettingsItem})
        connect(save, &QAction::triggered, this, [this, save] {
            guarded([this, save] { InterfaceFrame->SaveSettingsBtnClick(save); });
        });
    connect(ExitItem, &QAction::triggered, this, &QWidget::close);
    connect(DisconnectItem, &QAction::triggered, this, [this] { guarded([this] { DisconnectFlowmeterClick(); }); });
    connect(LogOnItem, &QAction::triggered, this, [this] {
        guarded([this] {
            if (advancedPage_)
                advancedPage_->LogOnOff();
        });
    });
    connect(ResetItem, &QAction::triggered, this, [this] { guarded([this] { ResetFlowmeterClick(); }); });
    connect(RestoreDefaultsItem, &QAction::triggered, this, [this] {
        for (QWidget* page : {static_cast<QWidget*>(DataLogForm), advancedUserForm, static_cast<QWidget*>(LCDForm), pulseInputForm})
            if (page)
                FeaturePages->dockPage(page);
        SelectPageByCaption(UserSettingsCaption);
    });

    connect(DiagToolsBtn, &QAction::triggered, this, [this] { guarded([this] { DiagToolsBtnClick(); }); });
    connect(EngineeringItem, &QAction::triggered, this, [this] { guarded([this] { DiagToolsBtnClick(); }); });
    for (QAction* test : {TestModeBtn, EnterTestModeItem})
        connect(test, &QAction::triggered, this, [this, test] {
            guarded([this, test] { InterfaceFrame->TestModeBtnClick(test); });
        });
    connect(AboutBtn, &QAction::triggered, this, [this] { AboutBtnClick(); });
    connect(AboutItem, &QAction::triggered, this, [this] { AboutBtnClick(); });

    // While an operation of the link runs (a firmware transfer or erase, a
    // diagnostics tool) nothing else may reach the meter between two of
    // its pages, and no question may open that would hold it up: these
    // are all off together. Exit, the diagnostics window and the about box
    // (which opens without holding anything) stay.
    meterCommands_ = new QActionGroup(this);
    meterCommands_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction* command : {SendSettingsBtn, LoadSettingsBtn, SaveSettingsBtn, retrieveSettingsBtn, TestModeBtn,
                             LoadSettingsItem, SaveSettingsItem, DisconnectItem, SendSettingsItem, EnterTestModeItem,
                             ResetItem, LogOnItem})
        meterCommands_->addAction(command);

    // The output test's commands stay off until a meter connects; the
    // diagnostics window's and the about box's until they are given
    // (setDiagnosticForm, setAboutBox).
    for (QAction* absent : {TestModeBtn, DiagToolsBtn, AboutBtn, EnterTestModeItem, EngineeringItem, AboutItem})
        absent->setEnabled(false);
}

void TInterfaceMainForm::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("InterfaceMainMenu"));
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(LoadSettingsItem);
    file->addAction(SaveSettingsItem);
    file->addSeparator();
    file->addAction(ExitItem);
    QMenu* meter = bar->addMenu(QStringLiteral("F&lowmeter"));
    meter->addAction(DisconnectItem);
    meter->addAction(SendSettingsItem);
    meter->addAction(EnterTestModeItem);
    meter->addAction(EngineeringItem);
    meter->addAction(ResetItem);
    meter->addAction(LogOnItem);
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(RestoreDefaultsItem);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(AboutItem);
}

void TInterfaceMainForm::buildToolPanel()
{
    ToolPanel = new QWidget(this);
    ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
    ToolPanel->setFixedWidth(27);
    auto* column = new QVBoxLayout(ToolPanel);
    column->setContentsMargins(0, 0, 0, 0);
    UserSettingsToolbar = new QToolBar(ToolPanel);
    UserSettingsToolbar->setObjectName(QStringLiteral("UserSettingsToolbar"));
    UserSettingsToolbar->setOrientation(Qt::Vertical);
    UserSettingsToolbar->setIconSize(QSize(20, 20));
    UserSettingsToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QAction* a : {SendSettingsBtn, LoadSettingsBtn, SaveSettingsBtn, retrieveSettingsBtn, TestModeBtn,
                       DiagToolsBtn, AboutBtn})
        UserSettingsToolbar->addAction(a);
    for (QWidget* button : UserSettingsToolbar->findChildren<QWidget*>())
        button->setToolTipDuration(30000);
    column->addWidget(UserSettingsToolbar);
    column->addStretch(1);
}

void TInterfaceMainForm::buildStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    const int* widths = StatusPanelWidths;
    for (int i = 0; i < StatusPanelCount; ++i) {
        auto* panel = new QLabel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        // Fixed in both directions: a new text (the activity spinners turn
        // twenty times a second) then repaints the panel alone instead of
        // laying out the status bar and the main window again.
        panel->setFixedSize(widths[i], panel->sizeHint().height());
        // Opaque: its repaint does not reach the status bar behind it.
        panel->setAutoFillBackground(true);
        statusPanels_[i] = panel;
        StatusBar->addWidget(panel);
    }
    setStatusBar(StatusBar);
}

void TInterfaceMainForm::buildSettingsPage()
{
    UserSettingsPage = new QWidget;
    UserSettingsPage->setObjectName(QStringLiteral("UserSettingsPage"));
    auto* layout = new QVBoxLayout(UserSettingsPage);
    layout->setContentsMargins(0, 0, 0, 0);

    TInterfaceFrameHost host;
    host.setDiagToolsVisible = [this](bool visible) { DiagToolsBtn->setVisible(visible); };
    host.enableLCDLeftKey = [this] {
        if (LCDForm)
            LCDForm->UpdateDisplayButtons();
    };
    host.repaintFlowGrid = [this] {
        if (LCDForm)
            LCDForm->repaintGrid();
    };
    host.showAboutBox = [this] {
        if (aboutBox_)
            aboutBox_->showBox();
    };
    // The frame's pages, whichever the program has, answer through their
    // parts.
    host.pagesRefused = [this] { return logic_.refusedFields(); };
    host.pagesForgetRefused = [this] { logic_.forgetRefused(); };
    host.pagesHoldTyping = [this] { return logic_.holdsTyping(); };
    host.pagesCommitted = [this] { logic_.typingCommitted(); };
    host.pagesProjectChanged = [this] { logic_.projectChanged(); };
    host.pagesPermissionsChanged = [this] { logic_.permissionsChanged(); };
    InterfaceFrame = new TInterfaceFrame(UserSettingsPage, std::move(host));
    layout->addWidget(InterfaceFrame);
    logic_.addWindow(&InterfaceFrame->logic());

    FeaturePages->dockPage(UserSettingsPage, QString::fromLatin1(UserSettingsCaption));
    FeaturePages->setPageFloatable(UserSettingsPage, false);
}

void TInterfaceMainForm::setLCDForm(TLCDForm* form)
{
    if (LCDForm && LCDForm != form)
        LCDForm->logic().CreateLogList = nullptr;
    LCDForm = form;
    placeWindow(lcdPart_, form ? &form->logic() : nullptr);
    DataLogForm->setLCDForm(form);
    if (form) {
        FeaturePages->dockPage(form, QString::fromLatin1(TLCDForm::Caption));
        // Every rebuild of its rows rebuilds the data logging columns.
        TDataLogForm* page = DataLogForm;
        form->logic().CreateLogList = [page] { page->CreateLogList(); };
    }
}

void TInterfaceMainForm::setAdvancedUserForm(TAdvancedUserForm* form)
{
    advancedPage_ = form;
    advancedUserForm = form;
    placeWindow(advancedPart_, form ? &form->pageLogic() : nullptr);
    placeWindow(advancedPinPart_, form ? &form->pinOperations() : nullptr);
    TInterfaceFrameHost& frameHost = InterfaceFrame->host();
    if (!form) {
        frameHost.setAdvancedPageVisible = nullptr;
        frameHost.advancedUpdateDisplayFromSettings = nullptr;
        frameHost.advancedReadBack = nullptr;
        return;
    }
    FeaturePages->dockPage(form, QString::fromLatin1(TAdvancedUserForm::Caption));
    frameHost.setAdvancedPageVisible = [this](bool visible) { FeaturePages->setPageVisible(advancedPage_, visible); };
    frameHost.advancedUpdateDisplayFromSettings = [form] { form->UpdateDisplayFromSettings(); };
    frameHost.advancedReadBack = [form](SUserConfig& s) { form->UpdateSettingsFromDisplay(s); };
    form->pageLogic().host().interfaceChange = [this] { InterfaceFrame->InterfaceChange(); };
    form->pageLogic().host().doHostUserStatus = [this](const std::string& text) { showUserStatusMessage2(text); };
    // A PIN change is stored in the meter's non-volatile memory at once.
    form->host().storeSettings = [this](std::string& error) {
        if (InterfaceFrame->OkSendSettings(true))
            return true;
        error = InterfaceFrame->statusPanelText(2).toStdString();
        return false;
    };
    form->host().applyPageRestrictions = [this, form] {
        InterfaceFrame->SetEnableControls();
        form->pageLogic().ApplyRestrictions();
    };
}

// The pulse-input page: docked at once, its tab shown only for a display
// with a pulse input; the settings frame drives its passes, and its timer is
// the frame's typing debounce.
void TInterfaceMainForm::setPulseInputForm(TPulseInputForm* form)
{
    pulseInputForm = form;
    placeWindow(pulseInputPart_, form ? &form->logic() : nullptr);
    TInterfaceFrameHost& frameHost = InterfaceFrame->host();
    if (!form) {
        frameHost.setPulseInputPageVisible = nullptr;
        frameHost.pulseInputUpdateDisplay = nullptr;
        frameHost.pulseInputReadBack = nullptr;
        frameHost.pulseInputBothEdges = nullptr;
        frameHost.setPagesEnabled = nullptr;
        InterfaceFrame->useUpdateSettingsTimer(nullptr);
        return;
    }
    FeaturePages->dockPage(form, QString::fromLatin1(TPulseInputForm::Caption));
    FeaturePages->setPageVisible(form, false);
    frameHost.setPulseInputPageVisible = [this, form](bool visible) { FeaturePages->setPageVisible(form, visible); };
    frameHost.pulseInputUpdateDisplay = [form] { form->UpdateDisplayFromSettings(); };
    frameHost.pulseInputReadBack = [form](SUserConfig& s) { form->UpdateSettingsFromDisplay(s); };
    frameHost.pulseInputBothEdges = [form] { return form->logic().bothEdges(); };
    frameHost.setPagesEnabled = [this](bool enabled) {
        pulsePageEnabled_ = enabled;
        holdMeterPages();
    };
    TPulseInputHost& pageHost = form->logic().host();
    pageHost.frameInterfaceChange = [this] { InterfaceFrame->InterfaceChange(); };
    pageHost.frameTypingPauseEnded = [this] { InterfaceFrame->logic().typingPauseEnded(); };
    pageHost.setLowFlowCutOffHint = [this](const std::string& hint) {
        InterfaceFrame->logic().controls().LowFlowCutOffEdit.hint = hint;
    };
    pageHost.advancedReadBack = [this](SUserConfig& s) {
        if (InterfaceFrame->host().advancedReadBack)
            InterfaceFrame->host().advancedReadBack(s);
    };
    InterfaceFrame->useUpdateSettingsTimer(form->UpdateSettingsTimer);
}

void TInterfaceMainForm::setDataLoggingDlg(TDataLoggingDlg* dialog)
{
    dataLoggingDlg_ = dialog;
    placeWindow(dataLoggingDlgPart_, dialog);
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

void TInterfaceMainForm::setHardwareForm(QWidget* form, Tproc appMessage, Tproc showHardwareStatus)
{
    hardwareForm = form;
    handedListeners_.set(TMainListener::HardwareAppMessage, appMessage);
    handedListeners_.set(TMainListener::HardwareStatus, showHardwareStatus);
}

void TInterfaceMainForm::setDiagnosticForm(TDiagnosticForm* form)
{
    diagnosticForm = form;
    placeWindow(diagnosticPart_, form ? &form->logic() : nullptr);
    if (form) {
        form->onShowSettingsFileStem = [this](const std::string& file) { InterfaceFrame->ShowSettingsFileStem(file); };
        form->onResetMeter = [this] { ResetFlowmeterClick(); };
    }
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
    CommunicationsForm = form;
    placeWindow(communicationsPart_, form ? &form->logic() : nullptr);
    sequence_.resetCommunications = nullptr;
    if (form)
        sequence_.resetCommunications = [form] { form->ResetBtnClick(); };
}

void TInterfaceMainForm::setTestDialog(TSysTestDialog* dialog)
{
    testDialog_ = dialog;
    placeWindow(testDialogPart_, dialog ? &dialog->logic() : nullptr);
    TInterfaceFrame* frame = InterfaceFrame;
    if (dialog)
        dialog->logic().sendSettingsToRam = [frame] { return frame->OkSendSettings(false); };
    InterfaceFrame->logic().host().runOutputTest = [this](int item) {
        return testDialog_ && testDialog_->runOutputTest(item);
    };
}

void TInterfaceMainForm::addWindow(IWindowPart* window)
{
    logic_.addWindow(window);
}

void TInterfaceMainForm::removeWindow(IWindowPart* window)
{
    logic_.replaceWindow(window, nullptr);
}

void TInterfaceMainForm::placeWindow(IWindowPart*& held, IWindowPart* now)
{
    logic_.replaceWindow(held, now);
    held = now;
}

void TInterfaceMainForm::setHardwareReporter(std::function<TReporter*()> reporter)
{
    reporterBridge_->target = std::move(reporter);
}

// ---------------------------------------------------------------------------
// Helpers

QAction* TInterfaceMainForm::action(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

void TInterfaceMainForm::ShowStatusMessage(int iIndex, const std::string& sText)
{
    if (iIndex < 0 || iIndex >= StatusPanelCount)
        return;
    QLabel* panel = statusPanels_[iIndex];
    const QString text = QString::fromStdString(sText);
    if (panel->text() == text)
        return;
    panel->setText(text);
    // The two spinners' single characters fit their fixed panels; they
    // turn twenty times a second and lay nothing out.
    if (iIndex <= connection_sequence::FlowSpinnerPanel)
        return;
    wantedPanelWidths_[iIndex] =
        text.isEmpty() ? 0 : panel->fontMetrics().horizontalAdvance(text) + 2 * panel->frameWidth() + 8;
    layoutStatusPanels();
}

void TInterfaceMainForm::layoutStatusPanels()
{
    // Every panel shows its whole text: one that needs more than its width
    // takes the room of the unused last panel first, then what the others
    // leave unused beyond their own texts (the PIN panel's first). Only
    // when even that is not enough is a text cut, with its hint holding it
    // whole.
    int widths[StatusPanelCount];
    int excess = 0;
    for (int i = 0; i < StatusPanelCount; ++i) {
        widths[i] = std::max(StatusPanelWidths[i], wantedPanelWidths_[i]);
        excess += widths[i] - StatusPanelWidths[i];
    }
    for (const int giver : {5, 4, 3, 2}) {
        if (excess <= 0)
            break;
        const int room = std::min(excess, std::max(0, widths[giver] - wantedPanelWidths_[giver]));
        widths[giver] -= room;
        excess -= room;
    }
    // Still too wide: the widest text gives up the rest.
    if (excess > 0) {
        int widest = 2;
        for (int i = 3; i < StatusPanelCount; ++i)
            if (widths[i] > widths[widest])
                widest = i;
        widths[widest] -= excess;
    }
    for (int i = 0; i < StatusPanelCount; ++i) {
        QLabel* panel = statusPanels_[i];
        if (panel->width() != widths[i] || panel->minimumWidth() != widths[i])
            panel->setFixedWidth(widths[i]);
        const bool cut = wantedPanelWidths_[i] > widths[i];
        const QString hint = cut ? panel->text() : QString();
        if (panel->toolTip() != hint)
            panel->setToolTip(hint);
    }
    statusPanels_[5]->setVisible(widths[5] > 2 * statusPanels_[5]->frameWidth());
}

QString TInterfaceMainForm::statusPanelText(int iIndex) const
{
    return iIndex >= 0 && iIndex < StatusPanelCount ? statusPanels_[iIndex]->text() : QString();
}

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
    SendSettingsItem->setEnabled(bConnected);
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
        {"advancedUserForm not asssigned", false, advancedUserForm},    // advanced settings page
        {"hardwareForm not asssigned", true, hardwareForm},
    };
    for (const TWired& w : wired)
        if (w.partOfProgram && !w.window)
            platform::ask("", w.missingText);

    if (linkedUp_)
        return;
    wireListeners();
    if (advancedPage_) {
        TPinOperationsHost& pinHost = advancedPage_->host();
        pinHost.doHostShowPinStatus = [this](const std::string& text) { showPINStatus(text); };
        pinHost.doHostUserStatus = [this](const std::string& text) { showUserStatusMessage2(text); };
        pinHost.doHostEnableAccessMenu = [this](bool enable) { EnableAccessMenu(enable); };
        advancedPage_->ApplyRestrictions();
    }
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

void TInterfaceMainForm::wireListeners()
{
    // The order is the logic's (MainListenerOrder); each window fills its
    // own rows, and a window that is not part of the program leaves its
    // rows empty.
    logic_.wireWindows();
}

void TInterfaceMainForm::unwireListeners()
{
    logic_.unwireListeners();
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
    for (QWidget* page : {UserSettingsPage, advancedUserForm, static_cast<QWidget*>(LCDForm)})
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
