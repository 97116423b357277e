#include "ui/logic/MainWindowLogic.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/RegistryValues.h"
#include "ui/logic/BoardInformation.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/LinkOperation.h"

#include <algorithm>
#include <exception>

namespace {

void log(const std::string& text, std::uint32_t colour = 0)
{
    SendDebugMessageMulti(colour, text);
}

void UserLog(const std::string& sMessage)
{
    SendDebugText("USER LOG:" + sMessage);
}

constexpr const registry::TValue* SystemFiles[] = {&registry::ConfigSourceFile, &registry::AppSourceFile,
                                                   &registry::FPGASourceFile, &registry::LogFile,
                                                   &registry::NewAppSourceFile};

}  // namespace

// ---------------------------------------------------------------------------
// Registry

void TMainWindowSettings::load()
{
    const registry::TRegistryView view;
    dataLogFile = view.readText(registry::DataLogFile);
    for (std::size_t i = 0; i < systemFiles.size(); ++i)
        systemFiles[i] = view.readText(*SystemFiles[i]);
    lcd.docked = view.readFlag(registry::LCDDocked);
    lcd.left = std::max(view.readNumber(registry::LCDLeft), 0);
    lcd.top = std::max(view.readNumber(registry::LCDTop), 0);
    userSettingsFile = view.readText(registry::UserSettingsFile);
}

void TMainWindowSettings::save() const
{
    const registry::TRegistryView view;
    view.writeText(registry::DataLogFile, dataLogFile);
    for (std::size_t i = 0; i < systemFiles.size(); ++i)
        view.writeText(*SystemFiles[i], systemFiles[i]);
    view.writeFlag(registry::LCDDocked, lcd.docked);
    view.writeNumber(registry::LCDLeft, lcd.left);
    view.writeNumber(registry::LCDTop, lcd.top);
    if (dataLog) {
        view.writeFlag(registry::DataLogDocked, dataLog->docked);
        view.writeNumber(registry::DataLogLeft, dataLog->left);
        view.writeNumber(registry::DataLogTop, dataLog->top);
    }
    view.writeText(registry::UserSettingsFile, userSettingsFile);
    view.writeNumber(registry::MainLeft, mainLeft);
    view.writeNumber(registry::MainTop, mainTop);
}

// ---------------------------------------------------------------------------
// Listeners

TListenerTable MainWindowListenerTable(const TMainWindowProcs& procs, TConnectionSequence& sequence)
{
    TListenerTable table;
    for (const TMainListenerSlot& slot : MainListenerOrder)
        table.add(slot.kind, slot.name, procs[slot.listener]);
    table.append(sequence.listenerRows());
    return table;
}

TMainWindowLogic::TMainWindowLogic(IMainWindowView& view, TConnectionSequence& sequence)
    : view_(view), sequence_(sequence)
{
}

TMainWindowLogic::~TMainWindowLogic()
{
    unwireListeners();
}

void TMainWindowLogic::addWindow(IWindowPart* window)
{
    if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        windows_.push_back(window);
}

void TMainWindowLogic::replaceWindow(IWindowPart* old, IWindowPart* now)
{
    if (old == now)
        return;
    const auto at = std::find(windows_.begin(), windows_.end(), old);
    if (!old || at == windows_.end()) {
        addWindow(now);
        return;
    }
    if (now && std::find(windows_.begin(), windows_.end(), now) == windows_.end())
        *at = now;
    else
        windows_.erase(at);
}

TMainWindowProcs TMainWindowLogic::windowListeners() const
{
    TMainWindowProcs procs;
    for (IWindowPart* window : windows_)
        window->offerListeners(procs);
    // The about box reads the board model whether or not a window shows it.
    if (!procs[TMainListener::HardwareStatus])
        procs[TMainListener::HardwareStatus] = MakeProc<&TBoardInformationModel::ShowHardwareStatus>(&BoardInformation());
    return procs;
}

void TMainWindowLogic::wireWindows()
{
    wireListeners(windowListeners());
}

void TMainWindowLogic::wireListeners(const TMainWindowProcs& procs)
{
    if (listeners_.wired())
        return;
    listeners_ = MainWindowListenerTable(procs, sequence_);
    listeners_.wire();
}

void TMainWindowLogic::unwireListeners()
{
    listeners_.unwire();
}

// ---------------------------------------------------------------------------
// The close

bool TMainWindowLogic::FormCloseQuery()
{
    if (closeSequenceDone_)
        return true;
    // The close frees the link and unloads its library: not under a
    // running transfer, which would leave the meter half written.
    if (TLinkOperation::running()) {
        const std::string question = TLinkOperation::exitQuestion();
        if (!question.empty() && !view_.askExitDuringOperation(question))
            return false;
        UserLog("Closing once the running operation has stopped");
        TLinkOperation::requestStop();
        closeAfterOperation_ = true;
        return false;
    }
    if (TMeterLink::valid() && !view_.CheckVolatile("Changes not yet saved", true))
        return false;
    try {
        TMeterLink::enableASCIIComms();
    } catch (const std::exception& e) {
        log(std::string("Could not give the meter its text protocol back: ") + e.what(), 255);
    }
    sequence_.setProgramClosing();
    UserLog("Closing application ...");
    view_.StopTimers();
    view_.CloseLogFiles();
    view_.SaveWindowSettings();
    TMeterLink::cleanup();
    closeSequenceDone_ = true;
    view_.CloseSequenceDone();
    return true;
}

bool TMainWindowLogic::closeRequested()
{
    if (inCloseQuery_)
        return false;
    inCloseQuery_ = true;
    bool mayClose = false;
    try {
        mayClose = FormCloseQuery();
    } catch (const std::exception& e) {
        log(std::string("Closing failed: ") + e.what(), 255);
    }
    inCloseQuery_ = false;
    return mayClose;
}

void TMainWindowLogic::FollowLinkOperation()
{
    const bool free = !TLinkOperation::running();
    view_.EnableLinkCommands(free);
    if (free && closeAfterOperation_) {
        closeAfterOperation_ = false;
        view_.CloseLater();
    }
}
