/*
 * Holds the main window's logic apart from its widgets: the registry values it keeps, the listener
 * table it registers, the host that passes calls on to its windows, and the close.
 * TMainWindowSettings keeps texts in a vector matched by key, section and name. load() fills the
 * texts under the user-interface key, giveKeptTexts() reads any other text on first use, and
 * gatherKeptTexts() plus save() write the texts back. Most host calls walk windows_ in the order
 * the windows were added, while a few stop at the first window that answers. The close runs once
 * to its end, marked by closeSequenceDone_; inCloseQuery_ blocks a nested query, and
 * closeAfterOperation_ carries a put-off close over to FollowLinkOperation.
 */
#include "ui/logic/MainWindowLogic.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/RegistryValues.h"
#include "platform/Platform.h"
#include "ui/logic/BoardInformation.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/LinkOperation.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace {

void log(const std::string& text, std::uint32_t colour = 0)
{
    SendDebugMessageMulti(colour, text);
}

void UserLog(const std::string& sMessage)
{
    SendDebugText("USER LOG:" + sMessage);
}

// Only key, section and name are compared; kind and any other members are ignored, so the same
// entry is found whatever kind the caller's value carries.
bool sameValue(const registry::TValue& a, const registry::TValue& b)
{
    return a.key == b.key && a.section == b.section && a.name == b.name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry

std::string& TMainWindowSettings::text(const registry::TValue& value)
{
    // The returned reference points into texts_ and holds only until the next insertion, which may
    // reallocate the vector, so callers use it at once.
    for (TText& kept : texts_)
        if (sameValue(kept.value, value))
            return kept.text;
    // A value not yet kept gets an empty text, so text() also inserts; hasText() lets a caller
    // tell a stored text from one just made.
    texts_.push_back({value, std::string()});
    return texts_.back().text;
}

bool TMainWindowSettings::hasText(const registry::TValue& value) const
{
    return std::any_of(texts_.begin(), texts_.end(), [&](const TText& kept) { return sameValue(kept.value, value); });
}

void TMainWindowSettings::load()
{
    const registry::TRegistryView view;
    // Cleared first so a second load keeps nothing from an earlier read; texts outside the
    // user-interface key are dropped as well and are read again by giveKeptTexts().
    texts_.clear();
    for (const registry::TValue& value : registry::Kept)
        if (value.key == registry::UserInterfaceKey && value.kind == registry::TKind::Text)
            text(value) = view.readText(value);
    lcd.docked = view.readFlag(registry::LCDDocked);
    // A stored position below zero loads as 0; for example, a left of -250 becomes 0.
    lcd.left = std::max(view.readNumber(registry::LCDLeft), 0);
    lcd.top = std::max(view.readNumber(registry::LCDTop), 0);
}

bool TMainWindowSettings::save() const
{
    const registry::TRegistryView view;
    bool all = true;
    // Each write runs as the lambda's argument before the flags are combined, so every value is
    // written even after a failed one, and `all` can only go from true to false.
    auto kept = [&all](bool written) { all = written && all; };
    for (const TText& text : texts_)
        kept(view.writeText(text.value, text.text));
    kept(view.writeFlag(registry::LCDDocked, lcd.docked));
    kept(view.writeNumber(registry::LCDLeft, lcd.left));
    kept(view.writeNumber(registry::LCDTop, lcd.top));
    // The data log's place is written only when a caller has set it; load() never fills it.
    if (dataLog) {
        kept(view.writeFlag(registry::DataLogDocked, dataLog->docked));
        kept(view.writeNumber(registry::DataLogLeft, dataLog->left));
        kept(view.writeNumber(registry::DataLogTop, dataLog->top));
    }
    kept(view.writeNumber(registry::MainLeft, mainLeft));
    kept(view.writeNumber(registry::MainTop, mainTop));
    return all;
}

// ---------------------------------------------------------------------------
// Listeners

TListenerTable MainWindowListenerTable(const TMainWindowProcs& procs, TConnectionSequence& sequence)
{
    TListenerTable table;
    // add() is called for every slot in MainListenerOrder, whether or not procs holds a listener
    // for that slot.
    for (const TMainListenerSlot& slot : MainListenerOrder)
        table.add(slot.kind, slot.name, procs[slot.listener]);
    // The sequence's rows come after all of the windows' rows.
    table.append(sequence.listenerRows());
    return table;
}

TMainWindowLogic::TMainWindowLogic(IMainWindowView& view, TConnectionSequence& sequence)
    : view_(view), sequence_(sequence)
{
    // Reset Flowmeter goes through a window that resets the meter its own
    // way (the communications panel, which shows a failure in its lists).
    sequence_.resetCommunications = [this] {
        // any_of stops at the first window whose resetMeter() returns true, so later windows are
        // not asked; the result is false when no window resets.
        return std::any_of(windows_.begin(), windows_.end(),
                           [](IWindowPart* window) { return window->resetMeter(); });
    };
}

TMainWindowLogic::~TMainWindowLogic()
{
    // Cleared first, so the sequence keeps no callback that captures this object once the object
    // is gone.
    sequence_.resetCommunications = nullptr;
    unwireListeners();
    // The windows are not owned: they are only told that they no longer have a host.
    for (IWindowPart* window : windows_)
        window->joinProgram(nullptr);
}

void TMainWindowLogic::addWindow(IWindowPart* window)
{
    // A null window and one already held are both ignored, so joinProgram(this) runs once per
    // window.
    if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
        windows_.push_back(window);
        window->joinProgram(this);
    }
}

void TMainWindowLogic::replaceWindow(IWindowPart* old, IWindowPart* now)
{
    if (old == now)
        return;
    const auto at = std::find(windows_.begin(), windows_.end(), old);
    // When old is null or not held, now is simply added, and addWindow() again ignores a null or
    // duplicate.
    if (!old || at == windows_.end()) {
        addWindow(now);
        return;
    }
    old->joinProgram(nullptr);
    // now takes old's slot and keeps its place in the order; when now is null or already held,
    // old's slot is removed instead.
    if (now && std::find(windows_.begin(), windows_.end(), now) == windows_.end()) {
        *at = now;
        now->joinProgram(this);
    } else {
        windows_.erase(at);
    }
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

void TMainWindowLogic::giveKeptTexts()
{
    const registry::TRegistryView view;
    for (IWindowPart* window : windows_)
        for (const TKeptText& kept : window->keptTexts()) {
            // A text already kept, whether loaded or given earlier, is reused; any other text is
            // read from the registry once and then kept, so save() writes it back.
            if (!settings_.hasText(*kept.value))
                settings_.text(*kept.value) = view.readText(*kept.value);
            kept.take(settings_.text(*kept.value));
        }
}

void TMainWindowLogic::gatherKeptTexts()
{
    for (IWindowPart* window : windows_)
        for (const TKeptText& kept : window->keptTexts())
            settings_.text(*kept.value) = kept.held();
}

void TMainWindowLogic::connectionChanged(bool connected)
{
    for (IWindowPart* window : windows_)
        window->connectionChanged(connected);
}

void TMainWindowLogic::meterSilent(bool silent)
{
    for (IWindowPart* window : windows_)
        window->meterSilent(silent);
}

std::string TMainWindowLogic::refusedFields() const
{
    std::string text;
    for (const IWindowPart* window : windows_) {
        const std::string page = window->refusedFields();
        if (!page.empty())
            text += (text.empty() ? "" : "; ") + page;
    }
    return text;
}

void TMainWindowLogic::forgetRefused()
{
    for (IWindowPart* window : windows_)
        window->forgetRefused();
}

bool TMainWindowLogic::holdsTyping() const
{
    bool typed = false;
    for (const IWindowPart* window : windows_)
        typed = window->holdsTyping() || typed;
    return typed;
}

void TMainWindowLogic::typingCommitted()
{
    for (IWindowPart* window : windows_)
        window->typingCommitted();
}

void TMainWindowLogic::projectChanged()
{
    for (IWindowPart* window : windows_)
        window->projectChanged();
}

void TMainWindowLogic::permissionsChanged()
{
    for (IWindowPart* window : windows_)
        window->permissionsChanged();
}

void TMainWindowLogic::showSettings()
{
    for (IWindowPart* window : windows_)
        window->showSettings();
}

void TMainWindowLogic::readBack(SUserConfig& s)
{
    for (IWindowPart* window : windows_)
        window->readBack(s);
}

void TMainWindowLogic::readBackBefore(const IWindowPart* page, SUserConfig& s)
{
    for (IWindowPart* window : windows_) {
        // Stops before `page`; when page is not held, every window reads back.
        if (window == page)
            return;
        window->readBack(s);
    }
}

bool TMainWindowLogic::countsBothEdges() const
{
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const IWindowPart* window) { return window->countsBothEdges(); });
}

void TMainWindowLogic::settingsSent()
{
    for (IWindowPart* window : windows_)
        window->settingsSent();
}

ISettingsFrame* TMainWindowLogic::settingsFrame()
{
    for (IWindowPart* window : windows_)
        if (ISettingsFrame* frame = window->asSettingsFrame())
            return frame;
    return nullptr;
}

void TMainWindowLogic::resetMeter()
{
    sequence_.ResetFlowmeterClick();
}

void TMainWindowLogic::flowRowsRebuilt()
{
    for (IWindowPart* window : windows_)
        window->flowRowsRebuilt();
}

bool TMainWindowLogic::runOutputTest(int analogModeItem, const TMeterClaim& claim)
{
    for (IWindowPart* window : windows_)
        if (const std::optional<bool> changed = window->runOutputTest(analogModeItem, claim))
            return *changed;
    return false;
}

void TMainWindowLogic::wireListeners(const TMainWindowProcs& procs)
{
    // A second call does nothing until unwireListeners() has run.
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
    // Once the sequence has run, later queries let the window close at once.
    if (closeSequenceDone_)
        return true;
    // The close frees the link and unloads its library: not under a
    // running transfer, which would leave the meter half written.
    if (TLinkOperation::running()) {
        const std::string question = TLinkOperation::exitQuestion();
        // An empty question asks nothing; a No keeps the window open without asking the operation
        // to stop.
        if (!question.empty() && !view_.askExitDuringOperation(question))
            return false;
        UserLog("Closing once the running operation has stopped");
        TLinkOperation::requestStop();
        closeAfterOperation_ = true;
        // The window stays open for now; FollowLinkOperation() queues the close once the operation
        // ends.
        return false;
    }
    if (TMeterLink::valid() && !view_.CheckVolatile("Changes not yet saved", true))
        return false;
    // A meter that stores what it is sent keeps what a cut output test left
    // in it after this program has gone: the operator is told, and the next
    // run gives the mode back when that meter connects.
    const std::string testsLeft = TMeterLink::outputTestsLeftText();
    // Kept before the box, which then tells only what holds. The operator
    // who reads it may rather stay and plug the meter back: its next read
    // gives the mode back in this run (and takes it out of what is kept).
    if (!testsLeft.empty()) {
        const bool kept = TMeterLink::keepOutputTestsLeft();
        // The text saying that tests are not kept is added only when keeping them failed.
        const std::string note = (kept ? testsLeft : testsLeft + "\n" + TMeterLink::OutputTestsNotKeptText) +
                                 "\n" + OutputTestsStayText;
        if (platform::ask("", note, platform::PromptButtons::OkCancel, platform::PromptIcon::Warning) !=
            platform::PromptAnswer::Ok) {
            UserLog("Closing cancelled: output tests left in meters");
            return false;
        }
    }
    // A failure here is logged and does not stop the close.
    try {
        TMeterLink::enableASCIIComms();
    } catch (const std::exception& e) {
        log(std::string("Could not give the meter its text protocol back: ") + e.what(), clRed);
    }
    // The connection sequence stops before the timers, log files and settings, and the link core
    // is cleaned up last.
    sequence_.setProgramClosing();
    UserLog("Closing application ...");
    view_.StopTimers();
    view_.CloseLogFiles();
    view_.SaveWindowSettings();
    TMeterLink::cleanup();
    // Set before CloseSequenceDone(), so any close that call starts gets true straight away.
    closeSequenceDone_ = true;
    view_.CloseSequenceDone();
    return true;
}

bool TMainWindowLogic::closeRequested()
{
    // A close that arrives while the question of an earlier one is still open is refused.
    if (inCloseQuery_)
        return false;
    inCloseQuery_ = true;
    bool mayClose = false;
    try {
        mayClose = FormCloseQuery();
    } catch (const std::exception& e) {
        log(std::string("Closing failed: ") + e.what(), clRed);
    }
    inCloseQuery_ = false;
    return mayClose;
}

void TMainWindowLogic::FollowLinkOperation()
{
    const bool free = !TLinkOperation::running();
    view_.EnableLinkCommands(free);
    if (free && closeAfterOperation_) {
        // Cleared before queueing, so a later end of an operation does not close the window a
        // second time.
        closeAfterOperation_ = false;
        view_.CloseLater();
    }
}
