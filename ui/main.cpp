// The program's main routine: the platform services, the start-up check,
// the units' initialisation, the windows in their fixed order, the message
// loop, and the end.
//
// A terminate signal (SIGTERM) or an interrupt (SIGINT) closes the main
// window the way the operator's Exit does, so the close sequence runs (its
// question included, when the meter holds settings not yet stored). A second
// signal ends the program at once.
#include "core/DelayedRunner.h"
#include "core/DqtUtils.h"
#include "core/connect/LinkFactory.h"
#include "core/MeterLink.h"
#include "core/Scrambler.h"
#include "core/StartupCheck.h"
#include "ui/AppendDialog.h"
#include "ui/Communications.h"
#include "ui/TestOutputsDlg.h"
#include "ui/DataLogDialog.h"
#include "ui/DialogService.h"
#include "ui/LCDDisplay.h"
#include "firmware/ProgramFPGA.h"
#include "firmware/ui/HardwareControl.h"
#include "ui/AboutPhase.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/PINDlg.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/FeaturePages.h"
#include "ui/PlatformQt.h"
#include "ui/SystemDiagnostics.h"
#include "ui/USBSelectorForm.h"
#include "ui/UserMain.h"
#include "ui/VolatileActionDlg.h"
#include "ui/logic/PinAccess.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The windows the program makes at start-up and keeps to its end.
struct TProgramForms {
    std::unique_ptr<TInterfaceMainForm> mainForm;
    std::unique_ptr<TDataLoggingDlg> dataLoggingDlg;
    std::unique_ptr<TAppendDlg> appendDlg;
    std::unique_ptr<TVolatileActionDlgForm> volatileActionDlg;
    std::unique_ptr<TUSBSelectorForm> usbSelector;
    std::unique_ptr<TLinkFactoryForm> linkFactory;
    std::unique_ptr<TAboutForm> aboutBox;
    std::unique_ptr<THardwareForm> hardwareForm;
    std::unique_ptr<TDiagnosticForm> diagnosticForm;
    std::unique_ptr<TPINForm> pinForm;
    std::unique_ptr<TSysTestDialog> testDialog;
};

void makeMainForm(TProgramForms& forms)
{
    forms.mainForm = std::make_unique<TInterfaceMainForm>();
}

// The diagnostic data log dialog; the main window keeps its file name in
// the registry and closes its file when the program closes.
// The PIN entry dialog, centred on the main window whenever it shows.
void makePINForm(TProgramForms& forms)
{
    forms.pinForm = std::make_unique<TPINForm>(forms.mainForm.get());
    PINForm = forms.pinForm.get();
}

// The advanced settings page docks into the main window, which owns it from
// then on.
void makeAdvancedUserForm(TProgramForms& forms)
{
    advancedUserForm = new TAdvancedUserForm(forms.mainForm->featurePages());
    forms.mainForm->setAdvancedUserForm(advancedUserForm);
}

void makePulseInputForm(TProgramForms& forms)
{
    forms.mainForm->setPulseInputForm(new TPulseInputForm(forms.mainForm->featurePages()));
}

void makeDataLoggingDlg(TProgramForms& forms)
{
    forms.dataLoggingDlg = std::make_unique<TDataLoggingDlg>(forms.mainForm.get());
    forms.mainForm->setDataLoggingDlg(forms.dataLoggingDlg.get());
}

void makeAppendDlg(TProgramForms& forms)
{
    forms.appendDlg = std::make_unique<TAppendDlg>(forms.mainForm.get());
}

void makeVolatileActionDlg(TProgramForms& forms)
{
    forms.volatileActionDlg = std::make_unique<TVolatileActionDlgForm>(forms.mainForm.get());
}

// The flow details window docks into the main window, which owns it from
// then on.
void makeLCDForm(TProgramForms& forms)
{
    forms.mainForm->setLCDForm(new TLCDForm(forms.mainForm.get()));
}

// Docked into the main window's pages, which own it from then on; hidden
// at the main window's first show.
void makeCommunicationsForm(TProgramForms& forms)
{
    TInterfaceMainForm* main = forms.mainForm.get();
    main->setCommunicationsForm(new TCommunicationsForm(main->featurePages()));
}

void makeTestDialog(TProgramForms& forms)
{
    forms.testDialog = std::make_unique<TSysTestDialog>(forms.mainForm.get());
    forms.mainForm->setTestDialog(forms.testDialog.get());
}

void makeUSBSelector(TProgramForms& forms)
{
    forms.usbSelector = std::make_unique<TUSBSelectorForm>(forms.mainForm.get());
    TInterfaceMainForm* main = forms.mainForm.get();
    forms.usbSelector->setStatusPanel(
        [main](int panel, const std::string& text) { main->ShowStatusMessage(panel, text); });
    main->setConnector(forms.usbSelector.get());
}

// The hidden holder of the firmware page key table: the table is rebuilt
// before application pages are loaded or sent, when the meter says so.
void makePageKeyHolder(TProgramForms&)
{
    EncryptSource();
}

// Docked into the main window's pages as it is made; its FPGA loader is the
// program's one.
void makeHardwareForm(TProgramForms& forms)
{
    TInterfaceMainForm* main = forms.mainForm.get();
    forms.hardwareForm = std::make_unique<THardwareForm>(main->featurePages(), ProgramFPGA->FPGALoader);
    THardwareForm* form = forms.hardwareForm.get();
    main->setHardwareForm(form, MakeProc<&THardwareForm::AppMessage>(form),
                          MakeProc<&THardwareForm::ShowHardwareStatus>(form));
    main->setHardwareReporter([] { return HardwareForm ? &HardwareForm->Reporter() : nullptr; });
}

// Sends its FPGA images through the program's loader; the main window shows
// it and wires its two listeners.
void makeDiagnosticForm(TProgramForms& forms)
{
    forms.diagnosticForm = std::make_unique<TDiagnosticForm>(forms.mainForm.get(), ProgramFPGA->FPGALoader,
                                                             forms.dataLoggingDlg.get());
    forms.mainForm->setDiagnosticForm(forms.diagnosticForm.get());
}

void makeAboutBox(TProgramForms& forms)
{
    forms.aboutBox = std::make_unique<TAboutForm>(forms.mainForm.get());
    forms.mainForm->setAboutBox(forms.aboutBox.get());
}

void makeLinkFactory(TProgramForms& forms)
{
    forms.linkFactory = std::make_unique<TLinkFactoryForm>();
}

// The sixteen windows in the order the program makes them. A window that is
// not part of the program yet has no maker and keeps its place here.
struct TFormStep {
    const char* form;
    void (*make)(TProgramForms&);
};
constexpr TFormStep FormOrder[16] = {
    {"main window", makeMainForm},
    {"PIN dialog", makePINForm},
    {"diagnostic data log dialog", makeDataLoggingDlg},
    {"data log append / overwrite question", makeAppendDlg},
    {"firmware-page key holder", makePageKeyHolder},
    {"communications panel", makeCommunicationsForm},
    {"flow details window", makeLCDForm},
    {"output test dialog", makeTestDialog},
    {"Hardware Control window", makeHardwareForm},
    {"diagnostics window", makeDiagnosticForm},
    {"about box", makeAboutBox},
    {"advanced settings page", makeAdvancedUserForm},
    {"store / undo / cancel dialog", makeVolatileActionDlg},
    {"USB cable selector", makeUSBSelector},
    {"link factory", makeLinkFactory},
    {"pulse-input page", makePulseInputForm},
};

// Terminate and interrupt signals reach the main thread through a pipe.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminateSignal(int signalNumber)
{
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    // The next one ends the program at once.
    std::signal(signalNumber, SIG_DFL);
}

void installSignalHandlers()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // On X11 the window's steady work is two status-bar spinners turning
    // ten times a second. Through a shared-memory image every repaint of
    // the same small place first waits for the X server to have read it (a
    // round trip, and an event back), which made up most of the program's
    // idle load; a plain image upload of a few hundred bytes waits for
    // nothing. Whoever sets the variable himself keeps his choice.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    installQtPlatform();
    installQtFileDialogs();

    // The units' initialisation: the start-up file check, the delayed
    // runner (nothing to do before its first request), the link core.
    CheckRequiredFilesOrExit();
    TMeterLink::initialise();
    // The installation's service PIN, if it has one (a refused file is
    // reported now, not in the middle of a status update).
    ReloadServicePIN();

    installSignalHandlers();
    // The program's one FPGA image and loader, before the windows that use it.
    TProgramFPGA programFPGA;
    TProgramForms forms;
    for (const TFormStep& step : FormOrder)
        if (step.make)
            step.make(forms);

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalPipe[0] >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, forms.mainForm.get(), [&forms] {
            char byte = 0;
            while (::read(signalPipe[0], &byte, 1) == 1) {
            }
            SendDebugText("Closing on a terminate signal");
            forms.mainForm->close();
        });
    }

    // The program ends when its main window has closed (other windows, such
    // as floating pages, do not keep it running).
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(forms.mainForm.get(), &TInterfaceMainForm::closing, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // Message boxes carry the program's caption and centre on the main
    // window.
    setPromptOwner(forms.mainForm.get(), QString::fromLatin1(TInterfaceMainForm::Caption));
    forms.mainForm->show();
    const int result = app.exec();

    // The main window's close query has cleaned up the link core; a loop
    // ended in another way does it here.
    if (!forms.mainForm->closeSequenceDone())
        forms.mainForm->FormCloseQuery();
    // Nothing the delayed runner still holds may run against windows being
    // destroyed.
    shutdownDelayedRunner();
    signalNotifier.reset();
    // The windows go in the reverse order of their making; the link factory
    // frees the current link and its wrappers unload their libraries.
    forms.linkFactory.reset();
    forms.usbSelector.reset();
    setPromptOwner(nullptr, {});
    forms.volatileActionDlg.reset();
    forms.aboutBox.reset();
    forms.mainForm->setDiagnosticForm(nullptr);
    forms.diagnosticForm.reset();
    forms.hardwareForm.reset();
    forms.mainForm->setTestDialog(nullptr);
    forms.testDialog.reset();
    forms.appendDlg.reset();
    forms.mainForm->setDataLoggingDlg(nullptr);
    PINForm = nullptr;
    forms.pinForm.reset();
    forms.dataLoggingDlg.reset();
    advancedUserForm = nullptr;
    forms.mainForm.reset();
    uninstallQtFileDialogs();
    uninstallQtPlatform();
    return result;
}
