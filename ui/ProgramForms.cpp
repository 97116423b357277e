#include "ui/ProgramForms.h"

#include "core/DqtUtils.h"
#include "core/Scrambler.h"
#include "core/connect/LinkFactory.h"
#include "firmware/ProgramFPGA.h"
#include "ui/HardwareControl.h"
#include "ui/AboutPhase.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/AppendDialog.h"
#include "ui/Communications.h"
#include "ui/DataLogDialog.h"
#include "ui/controls/FeaturePages.h"
#include "ui/LCDDisplay.h"
#include "ui/PINDlg.h"
#include "ui/PlatformQt.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/SystemDiagnostics.h"
#include "ui/TestOutputsDlg.h"
#include "ui/USBSelectorForm.h"
#include "ui/UserMain.h"
#include "ui/VolatileActionDlg.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

void makeMainForm(TProgramForms& forms)
{
    forms.mainForm = std::make_unique<TInterfaceMainForm>();
}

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
    forms.advancedUserForm = advancedUserForm;
    forms.mainForm->setAdvancedUserForm(advancedUserForm);
}

void makePulseInputForm(TProgramForms& forms)
{
    forms.pulseInputForm = new TPulseInputForm(forms.mainForm->featurePages());
    forms.mainForm->setPulseInputForm(forms.pulseInputForm);
}

// The diagnostic data log dialog; the main window keeps its file name in
// the registry and closes its file when the program closes.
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
    forms.lcdForm = new TLCDForm(forms.mainForm.get());
    forms.mainForm->setLCDForm(forms.lcdForm);
}

// Docked into the main window's pages, which own it from then on; hidden
// at the main window's first show.
void makeCommunicationsForm(TProgramForms& forms)
{
    TInterfaceMainForm* main = forms.mainForm.get();
    forms.communicationsForm = new TCommunicationsForm(main->featurePages());
    main->setCommunicationsForm(forms.communicationsForm);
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
    main->setHardwareForm(form);
    main->addWindow(&form->logic());
    main->setHardwareReporter([] { return HardwareForm ? &HardwareForm->Reporter() : nullptr; });
    // Its log lines go to the communications panel's Messages list, and the
    // boot-loader's messages to its Driver Messages list (in maroon). The
    // panel goes with the main window, after this window.
    if (TCommunicationsForm* comms = forms.communicationsForm) {
        THardwareControlLogic& logic = form->logic();
        logic.StatusMessageWithColour = [comms](const std::string& text, TColor colour) {
            comms->StatusMessageWithColour(QString::fromStdString(text), colour);
        };
        logic.DriverMessage = [comms](const std::string& text, TColor colour) {
            comms->DriverMessage(QString::fromStdString(text), colour);
        };
    }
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

// The windows in the order the program makes them; the table sizes itself,
// so a new step is its row alone. A window that is not part of the program
// yet has no maker and keeps its place here; a step a caller may leave out
// names itself.
struct TFormOrderStep {
    const char* form;
    // The unit that holds it: its form in ui/, or, for a step without a
    // window, the unit that does its work (ui/README.md has a row for each).
    const char* unit;
    void (*make)(TProgramForms&);
    std::optional<TFormStep> optional = std::nullopt;
};
constexpr TFormOrderStep FormOrder[] = {
    {"main window", "UserMain", makeMainForm},
    {"PIN dialog", "PINDlg", makePINForm},
    {"diagnostic data log dialog", "DataLogDialog", makeDataLoggingDlg},
    {"data log append / overwrite question", "AppendDialog", makeAppendDlg},
    {"firmware-page key holder", "core/Scrambler", makePageKeyHolder},
    {"communications panel", "Communications", makeCommunicationsForm},
    {"flow details window", "LCDDisplay", makeLCDForm},
    {"output test dialog", "TestOutputsDlg", makeTestDialog},
    {"Hardware Control window", "HardwareControl", makeHardwareForm},
    {"diagnostics window", "SystemDiagnostics", makeDiagnosticForm},
    {"about box", "AboutPhase", makeAboutBox},
    {"advanced settings page", "AdvancedUserSettings", makeAdvancedUserForm},
    {"store / undo / cancel dialog", "VolatileActionDlg", makeVolatileActionDlg},
    {"USB cable selector", "USBSelectorForm", makeUSBSelector, TFormStep::USBSelector},
    {"link factory", "core/connect/LinkFactory", makeLinkFactory, TFormStep::LinkFactory},
    {"pulse-input page", "PulseInputConfigPanel", makePulseInputForm},
};

}  // namespace

TProgramForms::TProgramForms() = default;

TProgramForms::~TProgramForms()
{
    FreeProgramForms(*this);
}

void MakeProgramForms(TProgramForms& forms, std::initializer_list<TFormStep> leftOut)
{
    for (const TFormOrderStep& step : FormOrder)
        if (step.make &&
            !(step.optional && std::find(leftOut.begin(), leftOut.end(), *step.optional) != leftOut.end()))
            step.make(forms);
    // Message boxes carry the program's caption and centre on the main
    // window.
    setPromptOwner(forms.mainForm.get(), QString::fromLatin1(TInterfaceMainForm::Caption));
}

void FreeProgramForms(TProgramForms& forms)
{
    if (!forms.mainForm)
        return;
    // The link factory frees the current link and its wrappers unload their
    // libraries.
    forms.linkFactory.reset();
    forms.usbSelector.reset();
    setPromptOwner(nullptr, {});
    forms.volatileActionDlg.reset();
    forms.aboutBox.reset();
    forms.mainForm->setDiagnosticForm(nullptr);
    forms.diagnosticForm.reset();
    if (forms.hardwareForm) {
        forms.mainForm->removeWindow(&forms.hardwareForm->logic());
        forms.mainForm->setHardwareForm(nullptr);
    }
    forms.hardwareForm.reset();
    forms.mainForm->setTestDialog(nullptr);
    forms.testDialog.reset();
    forms.appendDlg.reset();
    forms.mainForm->setDataLoggingDlg(nullptr);
    PINForm = nullptr;
    forms.pinForm.reset();
    forms.dataLoggingDlg.reset();
    advancedUserForm = nullptr;
    // The docked pages go with the main window.
    forms.lcdForm = nullptr;
    forms.communicationsForm = nullptr;
    forms.advancedUserForm = nullptr;
    forms.pulseInputForm = nullptr;
    forms.mainForm.reset();
}
