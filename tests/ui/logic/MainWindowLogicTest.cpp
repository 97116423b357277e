// The main window's decisions without Qt: the registry values and their one
// reading, the close of the program, and its listener table.
#include "ui/logic/MainWindowLogic.h"

#include "core/MeterLink.h"
#include "core/RegistryValues.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/TraceCollector.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/LinkOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::PlatformTest;

// --- Registry ----------------------------------------------------------------

TEST(RegistryValues, EachStoredTextIsReadByItsKind)
{
    struct TCase {
        const char* stored;
        std::optional<bool> flag;
        std::optional<int> number;
    };
    const TCase cases[] = {
        {"1", true, 1},
        {"0", false, 0},
        {" 7 ", true, 7},
        {"-50", true, -50},
        {"true", true, std::nullopt},
        {" FALSE\t", false, std::nullopt},
        {"True", true, std::nullopt},
        // Unreadable: each gives the default.
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"12px", std::nullopt, std::nullopt},
        {"yes", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"99999999999", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("stored '") + c.stored + "'");
        EXPECT_EQ(registry::parseFlag(c.stored), c.flag);
        EXPECT_EQ(registry::parseNumber(c.stored), c.number);
    }
    EXPECT_EQ(registry::parseText("  C:\\logs\\a.XLF \r\n"), "C:\\logs\\a.XLF");
}

TEST(RegistryValues, EveryValueHasAReadableDefaultAndOnePlace)
{
    std::set<std::string> places;
    for (const registry::TValue& v : registry::Kept) {
        const std::string place = registry::TRegistryView("Form\\").path(v);
        SCOPED_TRACE(place);
        EXPECT_TRUE(places.insert(place).second) << "two values in one place";
        if (v.kind == registry::TKind::Flag) {
            EXPECT_TRUE(registry::parseFlag(v.fallback));
        }
        if (v.kind == registry::TKind::Number) {
            EXPECT_TRUE(registry::parseNumber(v.fallback));
        }
    }
    EXPECT_EQ(registry::TRegistryView().path(registry::LCDLeft),
              "SOFTWARE\\Varsen Enterprises Ltd.\\UserInterface\\12.0\\Windows\\LCDLeft");
    EXPECT_EQ(registry::TRegistryView().path(registry::LoadSettingsDir),
              "Software\\Varsen Enterprises Ltd.\\KRW\\1.0\\LoadSettingsDir");
    // A form's place under its owner's key, named after the form.
    EXPECT_EQ(registry::TRegistryView("Software\\Owner", "LCDForm").path(registry::FormDocked),
              "Software\\Owner\\Windows\\LCDFormDocked");
    EXPECT_EQ(registry::TRegistryView("Software/Owner/", "LCDForm").path(registry::FormLeft),
              "Software/Owner/Windows\\LCDFormLeft");
}

class MainWindowSettings : public PlatformTest {
protected:
    std::string key(const registry::TValue& v) const { return registry::TRegistryView().path(v); }
};

TEST_F(MainWindowSettings, MissingOrUnreadableValuesGiveTheirDefaults)
{
    struct TCase {
        const char* what;
        std::map<const registry::TValue*, std::string> stored;
        bool docked;
        int left, top;
    };
    const TCase cases[] = {
        {"nothing stored", {}, true, 100, 100},
        {"floating at its place", {{&registry::LCDDocked, "0"}, {&registry::LCDLeft, "40"}, {&registry::LCDTop, " 30 "}}, false, 40, 30},
        {"left of the screen", {{&registry::LCDDocked, "False"}, {&registry::LCDLeft, "-50"}, {&registry::LCDTop, "0"}}, false, 0, 0},
        {"damaged values", {{&registry::LCDDocked, "perhaps"}, {&registry::LCDLeft, "12px"}, {&registry::LCDTop, ""}}, true, 100, 100},
        {"a number out of range", {{&registry::LCDLeft, "4294967296"}}, true, 100, 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        store().clear();
        for (const auto& [value, text] : c.stored)
            store().set(key(*value), text);
        TMainWindowSettings settings;
        settings.load();
        EXPECT_EQ(settings.lcd.docked, c.docked);
        EXPECT_EQ(settings.lcd.left, c.left);
        EXPECT_EQ(settings.lcd.top, c.top);
    }
}

TEST_F(MainWindowSettings, TextsAreTrimmedAndSavingWritesEveryValueBack)
{
    store().set(key(registry::DataLogFile), "  /logs/run.XLF ");
    store().set(key(registry::NewAppSourceFile), "\t/fw/new.app");
    store().set(key(registry::UserSettingsFile), "/settings/a.SS3");
    TMainWindowSettings settings;
    settings.load();
    EXPECT_EQ(settings.text(registry::DataLogFile), "/logs/run.XLF");
    EXPECT_EQ(settings.text(registry::NewAppSourceFile), "/fw/new.app");
    EXPECT_EQ(settings.text(registry::ConfigSourceFile), "");
    EXPECT_EQ(settings.text(registry::UserSettingsFile), "/settings/a.SS3");

    store().clear();
    settings.lcd = {false, -3, 20};
    settings.dataLog = TWindowPlace{true, 5, 6};
    settings.mainLeft = 11;
    settings.save();
    // What was written reads back as written (a place off the screen is the
    // reader's to bring back).
    EXPECT_EQ(store().get(key(registry::LCDDocked)), "0");
    EXPECT_EQ(store().get(key(registry::LCDLeft)), "-3");
    EXPECT_EQ(store().get(key(registry::DataLogLeft)), "5");
    EXPECT_EQ(store().get(key(registry::MainLeft)), "11");
    EXPECT_EQ(store().get(key(registry::NewAppSourceFile)), "/fw/new.app");
    for (const registry::TValue& v : registry::Kept) {
        if (v.key == registry::UserInterfaceKey) {
            EXPECT_TRUE(store().has(key(v))) << key(v) << " is not written";
        }
    }

    // Without the data logging page its place is not written.
    store().clear();
    settings.dataLog.reset();
    settings.save();
    EXPECT_FALSE(store().has(key(registry::DataLogDocked)));
}

// A store that keeps nothing (a settings file that cannot be written): each
// writer's failure is told by its trace line naming the value's place, and
// the writes answer False, whatever the value's kind and whoever writes it.
TEST_F(MainWindowSettings, AStoreThatKeepsNothingIsTold)
{
    testsupport::TraceCollector& traces = testsupport::freshTraces();
    ASSERT_TRUE(traces.active());
    const registry::TRegistryView view;
    const struct {
        const char* what;
        std::function<bool()> write;
        std::vector<const registry::TValue*> lost;
    } cases[] = {
        {"a text", [&] { return view.writeText(registry::DataLogFile, "/logs/a.XLF"); }, {&registry::DataLogFile}},
        {"a flag", [&] { return view.writeFlag(registry::LCDDocked, false); }, {&registry::LCDDocked}},
        {"a number", [&] { return view.writeNumber(registry::MainLeft, 40); }, {&registry::MainLeft}},
        {"the window places and last files",
         [] {
             TMainWindowSettings settings;
             settings.text(registry::LogFile) = "/logs/session.LOG";
             return settings.save();
         },
         {&registry::LogFile, &registry::LCDDocked, &registry::LCDLeft, &registry::MainTop}},
        {"the output tests left in meters", [] { return TMeterLink::keepOutputTestsLeft(); },
         {&registry::OutputTestsLeft}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store().clear();
        store().failWrites();
        traces.clear();
        EXPECT_FALSE(c.write());
        EXPECT_TRUE(store().values().empty());
        for (const registry::TValue* lost : c.lost)
            EXPECT_EQ(traces.count(std::string(registry::NotKeptText) + key(*lost)), 1) << key(*lost);
    }
    // A store that keeps them: no such line.
    store().failWrites(false);
    traces.clear();
    EXPECT_TRUE(view.writeText(registry::DataLogFile, "/logs/a.XLF"));
    EXPECT_EQ(traces.count(std::string(registry::NotKeptText)), 0);
}

// --- The close ---------------------------------------------------------------

class TQuietConnectionView : public TConnectionView {
public:
    void ShowStatusMessage(int, const std::string&) override {}
    void SelectUserSettingsPage() override {}
    void ShowSettingsFrame(bool) override {}
    void ShowConnectedState(bool) override {}
    void UpdateFrameForProjectChange() override {}
    void SetEnableControls() override {}
    bool CheckVolatile(const std::string&, bool) override { return true; }
    void StartConnectTimer() override {}
    void StopConnectTimer() override {}
    void StartSpinnerTimer(int) override {}
    void StopSpinnerTimer() override {}
    void CloseProgram() override {}
};

class TRecordingMainView : public IMainWindowView {
public:
    bool askExitDuringOperation(const std::string& question) override
    {
        calls.push_back("ask " + question);
        return answerYes;
    }
    bool CheckVolatile(const std::string& sMessage, bool forExit) override
    {
        calls.push_back("volatile " + sMessage + (forExit ? " (exit)" : ""));
        if (duringQuestion)
            duringQuestion();
        return mayGoOn;
    }
    void StopTimers() override { calls.push_back("stop timers"); }
    void CloseLogFiles() override { calls.push_back("close logs"); }
    void SaveWindowSettings() override
    {
        calls.push_back("save settings");
        if (saveRaises)
            throw std::runtime_error("settings store gone");
    }
    void CloseSequenceDone() override { calls.push_back("done"); }
    void EnableLinkCommands(bool enabled) override { calls.push_back(enabled ? "link commands on" : "link commands off"); }
    void CloseLater() override { calls.push_back("close later"); }
    void showUserStatusMessage2(const std::string& text) override { calls.push_back("user status " + text); }
    void showPINStatus(const std::string& text) override { calls.push_back("PIN status " + text); }
    void EnableAccessMenu(bool enable) override { calls.push_back(enable ? "log-on item" : "no log-on item"); }
    void showMeterPage(TMeterPage page, bool shown) override
    {
        const char* name = page == TMeterPage::Advanced  ? "advanced"
                           : page == TMeterPage::DataLog ? "data log"
                                                         : "pulse input";
        calls.push_back(std::string(name) + (shown ? " shown" : " hidden"));
    }
    void showDiagnosticsCommand(bool shown) override { calls.push_back(shown ? "diagnostics" : "no diagnostics"); }
    void enableRecordPages(bool enabled) override
    {
        calls.push_back(enabled ? "record pages on" : "record pages off");
    }
    void showAboutBox() override { calls.push_back("about box"); }

    std::vector<std::string> calls;
    bool answerYes = false;
    bool mayGoOn = true;
    bool saveRaises = false;
    std::function<void()> duringQuestion;
};

class MainWindowClose : public PlatformTest {
protected:
    TQuietConnectionView connectionView_;
    TConnectionSequence sequence_{connectionView_};
    TRecordingMainView view_;
    TMainWindowLogic logic_{view_, sequence_};
};

using Calls = std::vector<std::string>;

TEST_F(MainWindowClose, WithoutAMeterItClosesAtOnceAndOnlyOnce)
{
    EXPECT_TRUE(logic_.closeRequested());
    EXPECT_EQ(view_.calls, (Calls{"stop timers", "close logs", "save settings", "done"}));
    EXPECT_TRUE(sequence_.programClosing());
    EXPECT_TRUE(logic_.closeSequenceDone());
    view_.calls.clear();
    EXPECT_TRUE(logic_.FormCloseQuery());
    EXPECT_TRUE(view_.calls.empty());
}

// The close tells the output tests left in meters; when the store cannot
// keep them for the next run, its message says that the next run will not
// give the mode back, instead of promising it.
TEST_F(MainWindowClose, OutputTestsLeftThatCannotBeKeptAreNotPromisedBack)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a store that keeps nothing" : "a store that keeps them");
        testsupport::ResetLinkCore();
        store().clear();
        store().set(registry::TRegistryView().path(registry::OutputTestsLeft), "41,4D,3,1");
        store().failWrites(failing);
        TQuietConnectionView connectionView;
        TConnectionSequence sequence{connectionView};
        TRecordingMainView view;
        TMainWindowLogic logic{view, sequence};
        EXPECT_TRUE(logic.closeRequested());
        const std::string told = prompt().last().text;
        EXPECT_NE(told.find("back when it is next connected."), std::string::npos) << told;
        EXPECT_EQ(told.find(TMeterLink::OutputTestsNotKeptText) != std::string::npos, failing) << told;
    }
}

TEST_F(MainWindowClose, UnsavedChangesOnAConnectedMeterAskFirst)
{
    TFakeLink link;
    TMeterLink::link = &link;
    TMeterLink::connected = true;
    freeLinkOnTearDown = false;
    ASSERT_TRUE(TMeterLink::valid());

    view_.mayGoOn = false;
    EXPECT_FALSE(logic_.closeRequested());
    EXPECT_EQ(view_.calls, (Calls{"volatile Changes not yet saved (exit)"}));
    EXPECT_FALSE(sequence_.programClosing()) << "cancelled: the program keeps connecting";

    view_.calls.clear();
    view_.mayGoOn = true;
    EXPECT_TRUE(logic_.closeRequested());
    EXPECT_EQ(view_.calls,
              (Calls{"volatile Changes not yet saved (exit)", "stop timers", "close logs", "save settings", "done"}));
    TMeterLink::link = nullptr;
}

TEST_F(MainWindowClose, ARunningTransferAsksAndStopsBeforeTheLinkGoes)
{
    struct TCase {
        const char* what;
        TLinkOperation::Kind kind;
        bool answerYes;
        Calls asked;
        bool stops;
    };
    const std::string question = [] {
        TLinkOperation::TScope transfer(TLinkOperation::Kind::Application);
        return TLinkOperation::exitQuestion();
    }();
    ASSERT_FALSE(question.empty());
    const TCase cases[] = {
        {"transfer, operator stays", TLinkOperation::Kind::Application, false, {"ask " + question}, false},
        {"transfer, operator leaves", TLinkOperation::Kind::Application, true, {"ask " + question}, true},
        {"another tool: nothing to ask", TLinkOperation::Kind::Other, false, {}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        view_.calls.clear();
        view_.answerYes = c.answerYes;
        {
            TLinkOperation::TScope running(c.kind);
            EXPECT_FALSE(logic_.closeRequested());
            EXPECT_EQ(view_.calls, c.asked) << "nothing of the close runs under the operation";
            EXPECT_EQ(TLinkOperation::stopRequested(), c.stops);
            EXPECT_EQ(logic_.closeAfterOperation(), c.stops);
            view_.calls.clear();
        }
        // The operation's end: the commands come back, and an agreed close
        // runs again once the operation's frames have unwound.
        logic_.FollowLinkOperation();
        const Calls ended = c.stops ? Calls{"link commands on", "close later"} : Calls{"link commands on"};
        EXPECT_EQ(view_.calls, ended);
        EXPECT_FALSE(logic_.closeSequenceDone());
        EXPECT_FALSE(logic_.closeAfterOperation());
    }
}

// What a cut transfer left in a meter is noted by that meter (its cable and
// its own serial) and the kind: another meter, on another cable or behind
// the same one, is not told to program again, a cut on it leaves the first
// one's note, and only a whole transfer of that kind on that meter takes
// the note back. A meter whose own serial is not known yet is taken by its
// cable.
TEST(IncompleteFirmwareNotes, FollowTheMeterAndTheKind)
{
    using Kind = TLinkOperation::Kind;
    TLinkOperation::forgetIncomplete();
    const TMeterKey a{"A", "MA"}, b{"B", "MB"}, c{"A", "MC"}, aUnknown{"A", ""};
    struct TStep {
        const char* what;
        std::function<void()> act;
        bool appA, appB, appC, fpgaA;  // left incomplete afterwards
    };
    const TStep steps[] = {
        {"nothing noted", [] {}, false, false, false, false},
        {"App cut on A", [&] { TLinkOperation::noteIncomplete(Kind::Application, a); }, true, false, false, false},
        {"App cut on B", [&] { TLinkOperation::noteIncomplete(Kind::Application, b); }, true, true, false, false},
        {"App whole on C, A's cable", [&] { TLinkOperation::noteComplete(Kind::Application, c); }, true, true, false,
         false},
        {"FPGA whole on A", [&] { TLinkOperation::noteComplete(Kind::FPGA, a); }, true, true, false, false},
        {"FPGA cut on A", [&] { TLinkOperation::noteIncomplete(Kind::FPGA, a); }, true, true, false, true},
        {"App whole on A", [&] { TLinkOperation::noteComplete(Kind::Application, a); }, false, true, false, true},
        {"App cut on C", [&] { TLinkOperation::noteIncomplete(Kind::Application, c); }, false, true, true, true},
        {"another tool's kind", [&] { TLinkOperation::noteIncomplete(Kind::Other, a); }, false, true, true, true},
        {"App whole on B", [&] { TLinkOperation::noteComplete(Kind::Application, b); }, false, false, true, true},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(TLinkOperation::leftIncomplete(Kind::Application, a), step.appA);
        EXPECT_EQ(TLinkOperation::leftIncomplete(Kind::Application, b), step.appB);
        EXPECT_EQ(TLinkOperation::leftIncomplete(Kind::Application, c), step.appC);
        EXPECT_EQ(TLinkOperation::leftIncomplete(Kind::FPGA, a), step.fpgaA);
        EXPECT_FALSE(TLinkOperation::leftIncomplete(Kind::FPGA, c));
        EXPECT_FALSE(TLinkOperation::leftIncomplete(Kind::Other, a));
    }
    // Before its status names it, the meter behind cable A is taken for
    // the one noted there.
    EXPECT_TRUE(TLinkOperation::leftIncomplete(Kind::FPGA, aUnknown));
    EXPECT_FALSE(TLinkOperation::leftIncomplete(Kind::FPGA, TMeterKey{"B", ""}));
    TLinkOperation::forgetIncomplete();
    EXPECT_FALSE(TLinkOperation::leftIncomplete(Kind::FPGA, a));

    // A whole transfer since a mark is told to what waits for the meter it
    // speaks for; a cut, another tool or another meter's is not.
    const std::uint64_t mark = TLinkOperation::wholeTransfers();
    TLinkOperation::noteIncomplete(Kind::FPGA, a);
    TLinkOperation::noteComplete(Kind::Other, a);
    EXPECT_FALSE(TLinkOperation::endedWholeSince(mark, a));
    TLinkOperation::noteComplete(Kind::FPGA, b);
    EXPECT_FALSE(TLinkOperation::endedWholeSince(mark, a));
    // Its serial not known at the end: taken by its cable.
    TLinkOperation::noteComplete(Kind::FPGA, aUnknown);
    EXPECT_FALSE(TLinkOperation::leftIncomplete(Kind::FPGA, a));
    EXPECT_TRUE(TLinkOperation::endedWholeSince(mark, a));
    TLinkOperation::noteComplete(Kind::Application, a);
    EXPECT_TRUE(TLinkOperation::endedWholeSince(mark, aUnknown));
    EXPECT_FALSE(TLinkOperation::endedWholeSince(mark, c)) << "another meter on A's cable, both serials known";
    EXPECT_FALSE(TLinkOperation::endedWholeSince(TLinkOperation::wholeTransfers(), a)) << "none since this mark";
    TLinkOperation::forgetIncomplete();
}

TEST_F(MainWindowClose, ASecondCloseDuringTheQuestionAndACloseThatRaisesKeepTheWindow)
{
    TFakeLink link;
    TMeterLink::link = &link;
    TMeterLink::connected = true;
    freeLinkOnTearDown = false;
    bool nested = true;
    view_.duringQuestion = [&] { nested = logic_.closeRequested(); };
    view_.mayGoOn = true;
    view_.saveRaises = true;
    EXPECT_FALSE(logic_.closeRequested());
    EXPECT_FALSE(nested) << "the close asked while its question is open waits";
    EXPECT_EQ(view_.calls, (Calls{"volatile Changes not yet saved (exit)", "stop timers", "close logs", "save settings"}));
    EXPECT_FALSE(logic_.closeSequenceDone());
    TMeterLink::link = nullptr;
}

// --- Listeners ---------------------------------------------------------------

std::vector<int>& heard()
{
    static std::vector<int> calls;
    return calls;
}

template <int N>
void Hear()
{
    heard().push_back(N);
}

template <int... N>
TMainWindowProcs recordingProcs(std::integer_sequence<int, N...>)
{
    TMainWindowProcs procs;
    ((procs[static_cast<TMainListener>(N)] = MakeProc<&Hear<N>>()), ...);
    return procs;
}

class MainWindowListeners : public PlatformTest {
protected:
    TQuietConnectionView connectionView_;
    TConnectionSequence sequence_{connectionView_};
    TRecordingMainView view_;
};

TEST_F(MainWindowListeners, EachKindReachesItsListenersInTheProgramsOrderAndUnwiringLeavesNone)
{
    using TL = TMainListener;
    // The program's order per kind, the connection sequence's own last.
    const std::map<CNotification, std::vector<std::string>> order = {
        {nMessage, {"TCommunicationsLogic.StatusMessage"}},
        {nDriverMessage, {"TCommunicationsLogic.doDriverMessage"}},
        {nConnect,
         {"TCommunicationsLogic.updateConnected", "TDiagnosticFormLogic.ConnectionChanged", "UpdateConnectionStatus"}},
        {nDisconnect,
         {"TCommunicationsLogic.updateDisconnected", "TDiagnosticFormLogic.ConnectionChanged", "ondisconnect"}},
        {nAppMessage, {"THardwareForm.AppMessage"}},
        {nDiagnosticsMessage, {"TDiagnosticFormLogic.StatusMessageFromCache"}},
        {nWaveForm, {"TDiagnosticFormLogic.ProcessMeterResultsMEx"}},
        {nUserSettingsChanged, {"TInterfaceFrame.UpdateDisplayFromSettings", "TLCDForm.SetTableCaptions"}},
        {nStatus, {"THardwareForm.ShowHardwareStatus", "UpdateStatus"}},
        {nFlowInfo,
         {"TAdvancedUserForm.UpdateFlowInfo", "TLCDForm.ProcessFlowInformation", "TDataLogForm.LogData",
          "TSysTestDialog.updateTimeRemaining", "UpdateFlowIndicator"}},
        {nUserSettingsStateChanged, {"TInterfaceFrame.showUserSettingsState", "CheckSettingsUpdatedBeforeDisconnect"}},
    };
    const TMainWindowProcs procs = recordingProcs(std::make_integer_sequence<int, static_cast<int>(TL::Count)>());
    const TListenerTable table = MainWindowListenerTable(procs, sequence_);
    std::map<CNotification, std::vector<std::string>> rows;
    for (const TListenerRow& row : table.rows())
        rows[row.kind].push_back(row.name);
    EXPECT_EQ(rows, order);

    // On the bus: the windows' listeners of each kind in that order (the
    // sequence's own are its own tests').
    TMainWindowLogic logic(view_, sequence_);
    logic.wireListeners(procs);
    logic.wireListeners(procs);  // a second showing registers nothing again
    for (const auto& [kind, names] : order) {
        SCOPED_TRACE(NotificationNames[kind]);
        heard().clear();
        TMeterLink::notifyListeners(kind);
        std::vector<int> expected;
        for (const TMainListenerSlot& slot : MainListenerOrder)
            if (slot.kind == kind)
                expected.push_back(static_cast<int>(slot.listener));
        EXPECT_EQ(heard(), expected);
    }
    logic.unwireListeners();
    heard().clear();
    for (int kind = nNone + 1; kind < NotificationCount; ++kind)
        TMeterLink::notifyListeners(static_cast<CNotification>(kind));
    EXPECT_TRUE(heard().empty()) << "a listener of the main window is left on the bus";
}

TEST_F(MainWindowListeners, AWindowNotThereIsLeftOutAndAWindowGivenLaterCannotLeaveAListenerBehind)
{
    TMainWindowProcs procs;
    procs[TMainListener::DataLogFlow] = MakeProc<&Hear<1>>();
    TMainWindowLogic logic(view_, sequence_);
    logic.wireListeners(procs);
    const auto& rows = logic.listeners().rows();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const TListenerRow& r) { return !r.present(); }),
              static_cast<long>(TMainListener::Count) - 1);
    // The window's pointers change after the wiring; the removal takes what
    // was registered.
    procs[TMainListener::DataLogFlow] = MakeProc<&Hear<2>>();
    logic.unwireListeners();
    heard().clear();
    TMeterLink::notifyListeners(nFlowInfo);
    EXPECT_TRUE(heard().empty());
}

// A window the main window's logic knows only through its part: nothing in
// the logic names it, yet it gets its listener row, its kept texts and the
// meter's coming and going, once however often it is given.
class TPartOnlyWindow : public IWindowPart {
public:
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::TestDialogFlow] = MakeProc<&TPartOnlyWindow::Flow>(this);
    }
    std::vector<TKeptText> keptTexts() override
    {
        // One under the program's own key, one under another.
        return {TKeptText::of(registry::LogFile, logFile), TKeptText::of(registry::LoadSettingsDir, folder)};
    }
    void connectionChanged(bool connected) override { connections.push_back(connected); }
    void Flow() { ++flows; }

    int flows = 0;
    std::string logFile;
    std::string folder;
    std::vector<bool> connections;
};

TEST_F(MainWindowListeners, AWindowGivenThroughItsPartGetsItsRows)
{
    TPartOnlyWindow window;
    TMainWindowLogic logic(view_, sequence_);
    logic.addWindow(&window);
    logic.addWindow(&window);
    EXPECT_EQ(logic.windows().size(), 1u);

    logic.wireWindows();
    std::map<std::string, bool> present;
    for (const TListenerRow& row : logic.listeners().rows())
        present[row.name] = row.present();
    EXPECT_TRUE(present["TSysTestDialog.updateTimeRemaining"]);
    EXPECT_FALSE(present["TLCDForm.ProcessFlowInformation"]);
    // No window of its own on the status: the board model still hears it.
    EXPECT_TRUE(present["THardwareForm.ShowHardwareStatus"]);
    TMeterLink::notifyListeners(nFlowInfo);
    EXPECT_EQ(window.flows, 1);

    // Taken out: the next wiring leaves its row empty.
    logic.unwireListeners();
    logic.replaceWindow(&window, nullptr);
    EXPECT_TRUE(logic.windows().empty());
    EXPECT_FALSE(logic.windowListeners()[TMainListener::TestDialogFlow]);
    TMeterLink::notifyListeners(nFlowInfo);
    EXPECT_EQ(window.flows, 1);
}

TEST_F(MainWindowListeners, AWindowGivenThroughItsPartKeepsItsTextsByName)
{
    auto key = [](const registry::TValue& v) { return registry::TRegistryView().path(v); };
    store().set(key(registry::LogFile), " /logs/session.LOG ");
    store().set(key(registry::LoadSettingsDir), "/settings/in");
    TPartOnlyWindow window;
    TMainWindowLogic logic(view_, sequence_);
    logic.addWindow(&window);
    logic.addWindow(&window);

    logic.settings().load();
    logic.giveKeptTexts();
    EXPECT_EQ(window.logFile, "/logs/session.LOG");
    EXPECT_EQ(window.folder, "/settings/in");
    window.logFile = "/logs/next.LOG";
    window.folder = "/settings/out";
    store().clear();
    logic.gatherKeptTexts();
    logic.settings().save();
    EXPECT_EQ(store().get(key(registry::LogFile)), "/logs/next.LOG");
    EXPECT_EQ(store().get(key(registry::LoadSettingsDir)), "/settings/out");
    // The texts no window holds are written back as they were read.
    EXPECT_TRUE(store().has(key(registry::NewAppSourceFile)));

    // Taken out: it takes nothing any more.
    logic.replaceWindow(&window, nullptr);
    window.logFile.clear();
    logic.settings().load();
    logic.giveKeptTexts();
    EXPECT_EQ(window.logFile, "");
}

TEST_F(MainWindowListeners, AWindowGivenThroughItsPartHearsTheMeterComeAndGo)
{
    TPartOnlyWindow window, replacement;
    TMainWindowLogic logic(view_, sequence_);
    logic.addWindow(&window);
    logic.addWindow(&window);
    logic.connectionChanged(true);
    logic.connectionChanged(false);
    EXPECT_EQ(window.connections, (std::vector<bool>{true, false}));

    // Replaced in its place: only the new one hears the next change.
    logic.replaceWindow(&window, &replacement);
    logic.connectionChanged(true);
    EXPECT_EQ(window.connections.size(), 2u);
    EXPECT_EQ(replacement.connections, (std::vector<bool>{true}));
    logic.replaceWindow(&replacement, nullptr);
    logic.connectionChanged(false);
    EXPECT_EQ(replacement.connections.size(), 1u);
}

// The settings frame's pages as the main window walks them: each answers
// for itself, in the program's order, and a page without refusals or
// typing adds nothing.
class TSettingsPage : public IWindowPart {
public:
    explicit TSettingsPage(std::string refused, bool typed = false) : refused_(std::move(refused)), typed_(typed) {}
    std::string refusedFields() const override { return refused_; }
    void forgetRefused() override { refused_.clear(); }
    bool holdsTyping() const override
    {
        ++asked;
        return typed_;
    }
    void typingCommitted() override { typed_ = false; }

    mutable int asked = 0;

private:
    std::string refused_;
    bool typed_;
};

TEST_F(MainWindowListeners, TheSettingsPagesAnswerForThemselvesInTheProgramsOrder)
{
    TSettingsPage advanced("Response time [0.1 .. 25]"), typing("", true), pulse("Flow 2, K 2 [0 .. 1000]");
    TPartOnlyWindow other;
    TMainWindowLogic logic(view_, sequence_);
    EXPECT_EQ(logic.refusedFields(), "");
    EXPECT_FALSE(logic.holdsTyping());
    for (IWindowPart* window : std::initializer_list<IWindowPart*>{&advanced, &other, &typing, &pulse})
        logic.addWindow(window);

    EXPECT_EQ(logic.refusedFields(), "Response time [0.1 .. 25]; Flow 2, K 2 [0 .. 1000]");
    EXPECT_TRUE(logic.holdsTyping());
    // Every page is asked: the first that holds typing does not end the
    // question.
    EXPECT_EQ(advanced.asked, 1);
    EXPECT_EQ(pulse.asked, 1);
    logic.typingCommitted();
    EXPECT_FALSE(logic.holdsTyping());

    logic.forgetRefused();
    EXPECT_EQ(logic.refusedFields(), "");
}

// What the settings frame tells its pages, as the main window walks them:
// each page hears it once, in the program's order; a window that has no
// use for it is left alone, and one taken out hears no more.
class TToldPage : public IWindowPart {
public:
    TToldPage(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void projectChanged() override { log_.push_back(name_ + " project"); }
    void permissionsChanged() override { log_.push_back(name_ + " permissions"); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST_F(MainWindowListeners, TheSettingsPagesHearWhatTheFrameTellsThemInTheProgramsOrder)
{
    std::vector<std::string> log;
    TToldPage advanced("advanced", log), pulse("pulse", log);
    TPartOnlyWindow other;
    TMainWindowLogic logic(view_, sequence_);
    logic.projectChanged();
    logic.permissionsChanged();
    EXPECT_TRUE(log.empty());
    for (IWindowPart* window : std::initializer_list<IWindowPart*>{&advanced, &other, &pulse, &advanced})
        logic.addWindow(window);

    logic.projectChanged();
    logic.permissionsChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"advanced project", "pulse project", "advanced permissions",
                                             "pulse permissions"}));

    log.clear();
    logic.replaceWindow(&advanced, nullptr);
    logic.permissionsChanged();
    logic.projectChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"pulse permissions", "pulse project"}));
}

// The windows' host: each window it holds is part of the program (and no
// longer once taken out); the settings frame is the window that is one; the
// pages read back in the program's order, or those before a page alone; a
// window that resets the meter its own way takes Reset Flowmeter's reset.
class TFramePart : public IWindowPart, public ISettingsFrame {
public:
    ISettingsFrame* asSettingsFrame() override { return this; }
    void interfaceChange() override {}
    void updateLater() override {}
    void typingPauseEnded() override {}
    void setLowFlowCutOffHint(const std::string&) override {}
    bool sendSettings(bool, std::string*) override { return true; }
    void SetEnableControls() override {}
    void ShowSettingsFileStem(const std::string&) override {}
    void UpdateSettingsFromDisplay() override {}
};

class TReadingPage : public IWindowPart {
public:
    TReadingPage(std::uint8_t mark, bool resets = false) : mark_(mark), resets_(resets) {}
    // Its mark after those of the pages read before it.
    void readBack(SUserConfig& s) override
    {
        std::uint8_t& marks = s.Display.LCD.byRateDPPos;
        marks = static_cast<std::uint8_t>(marks * 10 + mark_);
    }
    bool resetMeter() override
    {
        resetsAsked += resets_;
        return resets_;
    }
    int resetsAsked = 0;

private:
    std::uint8_t mark_;
    bool resets_;
};

TEST_F(MainWindowListeners, TheWindowsReachOneAnotherThroughTheirHost)
{
    TFramePart frame;
    TReadingPage advanced(1), pulse(2), panel(3, true);
    TMainWindowLogic logic(view_, sequence_);
    EXPECT_EQ(logic.settingsFrame(), nullptr);
    EXPECT_FALSE(sequence_.resetCommunications()) << "without a panel the sequence resets the link itself";
    for (IWindowPart* window : std::initializer_list<IWindowPart*>{&advanced, &frame, &pulse})
        logic.addWindow(window);
    for (IWindowPart* window : std::initializer_list<IWindowPart*>{&advanced, &frame, &pulse})
        EXPECT_EQ(window->program(), &logic);
    EXPECT_EQ(logic.settingsFrame(), &frame);
    EXPECT_EQ(&logic.settingsPages(), &logic);

    SUserConfig s{};
    logic.readBack(s);
    EXPECT_EQ(s.Display.LCD.byRateDPPos, 12);
    s.Display.LCD.byRateDPPos = 0;
    logic.readBackBefore(&pulse, s);
    EXPECT_EQ(s.Display.LCD.byRateDPPos, 1) << "only the pages made before it";

    EXPECT_FALSE(sequence_.resetCommunications());
    logic.addWindow(&panel);
    EXPECT_TRUE(sequence_.resetCommunications());
    EXPECT_EQ(panel.resetsAsked, 1);

    logic.replaceWindow(&frame, nullptr);
    EXPECT_EQ(frame.program(), nullptr);
    EXPECT_EQ(logic.settingsFrame(), nullptr);
    logic.showUserStatus("All Controls enabled");
    logic.showPinStatus("PIN unchanged");
    logic.enableAccessMenu(true);
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"user status All Controls enabled", "PIN status PIN unchanged",
                                                    "log-on item"}));
}

// What the settings frame places for its meter reaches the main window's
// view; the output test is run by the first window that has one.
TEST_F(MainWindowListeners, TheFramesPlacingsReachTheViewAndItsOutputTestTheWindowWithOne)
{
    class TTestWindow : public IWindowPart {
    public:
        explicit TTestWindow(bool changes) : changes_(changes) {}
        std::optional<bool> runOutputTest(int analogModeItem, const TMeterClaim&) override
        {
            items.push_back(analogModeItem);
            return changes_;
        }
        std::vector<int> items;

    private:
        bool changes_;
    };
    // The windows outlive the logic, which lets go of them as it ends.
    TReadingPage page(1);
    TTestWindow first(true), second(false);
    TMainWindowLogic logic(view_, sequence_);
    logic.addWindow(&page);
    EXPECT_FALSE(logic.runOutputTest(1, TMeterClaim())) << "no window has one";
    logic.addWindow(&first);
    logic.addWindow(&second);
    EXPECT_TRUE(logic.runOutputTest(2, TMeterClaim()));
    EXPECT_EQ(first.items, std::vector<int>{2});
    EXPECT_TRUE(second.items.empty());

    logic.showMeterPage(TMeterPage::PulseInput, true);
    logic.showMeterPage(TMeterPage::Advanced, false);
    logic.showMeterPage(TMeterPage::DataLog, true);
    logic.showDiagnosticsCommand(false);
    logic.enableRecordPages(true);
    logic.showAboutBox();
    EXPECT_EQ(view_.calls, (Calls{"pulse input shown", "advanced hidden", "data log shown", "no diagnostics",
                                  "record pages on", "about box"}));
}

}  // namespace
