// The windows the program makes at start-up and keeps to its end, made in
// the program's one fixed order and torn down in the reverse of it:
//
//     TProgramFPGA programFPGA;       // first: two windows use its loader
//     TProgramForms forms;
//     MakeProgramForms(forms);
//     forms.mainForm->show();
//     ... the message loop ...
//     FreeProgramForms(forms);        // or when `forms` goes
//
// The order, with the step that makes each window: main window, PIN dialog,
// diagnostic data log dialog, data log append / overwrite question,
// firmware-page key holder, communications panel, flow details window,
// output test dialog, Hardware Control window, diagnostics window, about
// box, advanced settings page, store / undo / cancel dialog, USB cable
// selector, link factory, pulse-input page. Each window may rely on those
// before it; the main window is always made. Once all are made, message
// boxes carry the program's caption and centre on the main window.
//
// Ownership: `TProgramForms` owns the top-level windows; the pages docked
// into the main window (flow details, communications, advanced settings,
// pulse-input) belong to the main window and are only pointed at here. The
// makers set the program's globals (`PINForm`, `advancedUserForm`,
// `HardwareForm` through its window); the teardown clears them. The
// program's `TProgramFPGA` (`ProgramFPGA`) is not made here and must outlive
// the windows.
//
// The teardown expects the program's close to have run (the link core
// cleaned up, nothing left in the delayed runner): the link factory goes
// first and frees the current link, its wrappers unloading their libraries.
//
// Main thread only, with the QApplication made.
#pragma once

#include <initializer_list>
#include <memory>

class TAboutForm;
class TAdvancedUserForm;
class TAppendDlg;
class TCommunicationsForm;
class TDataLoggingDlg;
class TDiagnosticForm;
class THardwareForm;
class TInterfaceMainForm;
class TLCDForm;
class TLinkFactoryForm;
class TPINForm;
class TPulseInputForm;
class TSysTestDialog;
class TUSBSelectorForm;
class TVolatileActionDlgForm;

struct TProgramForms {
    TProgramForms();
    // The teardown, if FreeProgramForms has not run.
    ~TProgramForms();
    TProgramForms(const TProgramForms&) = delete;
    TProgramForms& operator=(const TProgramForms&) = delete;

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

    // Docked into the main window, which owns them.
    TLCDForm* lcdForm = nullptr;
    TCommunicationsForm* communicationsForm = nullptr;
    TAdvancedUserForm* advancedUserForm = nullptr;
    TPulseInputForm* pulseInputForm = nullptr;
};

// The steps of the order that a caller may leave out: a test whose meter
// link is scripted has no cable selector and no link factory, and gives the
// main window a connector of its own before its first show.
enum class TFormStep { USBSelector, LinkFactory };

void MakeProgramForms(TProgramForms& forms, std::initializer_list<TFormStep> leftOut = {});
// Every window gone, in the reverse order of their making; again, nothing.
void FreeProgramForms(TProgramForms& forms);
