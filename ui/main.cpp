// The program's main routine: the platform services, the start-up check,
// the units' initialisation, the windows (made and torn down in their fixed
// order by ui/ProgramForms.h), the message loop, and the end.
//
// A terminate signal (SIGTERM) or an interrupt (SIGINT) closes the main
// window the way the operator's Exit does, so the close sequence runs (its
// question included, when the meter holds settings not yet stored). A second
// signal ends the program at once. A broken pipe (SIGPIPE) never ends it.
#include "core/DelayedRunner.h"
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/StartupCheck.h"
#include "firmware/ProgramFPGA.h"
#include "ui/DialogService.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramApplication.h"
#include "ui/ProgramForms.h"
#include "ui/UserMain.h"
#include "ui/logic/PinAccess.h"

#include <QSocketNotifier>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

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

// A write to a pipe or socket whose reader went away fails with EPIPE, which
// the writer reports; it never ends the program.
void ignoreBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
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
    ignoreBrokenPipes();
    TProgramApplication app(argc, argv);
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
    MakeProgramForms(forms);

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
    // The windows go in the reverse order of their making.
    FreeProgramForms(forms);
    uninstallQtFileDialogs();
    uninstallQtPlatform();
    return result;
}
