// The main window on its own: its controls and texts, its registry
// settings, its close sequence with the store / undo / cancel question, and
// the page control the other windows dock into.
#include "core/MeterLink.h"
#include "platform/HostPrompt.h"
#include "platform/Platform.h"
#include "tests/support/FakeLink.h"
#include "ui/FeaturePages.h"
#include "ui/PlatformQt.h"
#include "tests/support/ScriptedDialogs.h"
#include "ui/InterfacePanel.h"
#include "ui/VolatileActionDlg.h"
#include "ui/LCDDisplay.h"
#include "ui/UserMain.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

void ensureApplication()
{
    if (QApplication::instance())
        return;
    QStandardPaths::setTestModeEnabled(true);
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

class TMemoryStore final : public platform::SettingsStore {
public:
    bool read(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = values.find(key);
        if (it == values.end())
            return false;
        value = it->second;
        return true;
    }
    void write(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> g(lock_);
        values[key] = value;
    }
    std::map<std::string, std::string> values;

private:
    std::mutex lock_;
};

class TScriptedPrompt final : public platform::Prompt {
public:
    std::vector<PromptAnswer> answers;  // in order; then the first button's
    std::vector<std::string> captions, texts;

    PromptAnswer ask(const std::string& caption, const std::string& text, PromptButtons buttons,
                     PromptIcon) override
    {
        captions.push_back(caption);
        texts.push_back(text);
        if (answers.empty())
            return platform::firstAnswer(buttons);
        const PromptAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

const std::string Key = TInterfaceMainForm::RegistryKey;

class MainWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        testsupport::ResetLinkCore();
        platform::setMainThread(&mainThread_);
        platform::setPrompt(&prompt_);
        platform::setSettingsStore(&store_);
    }
    void TearDown() override
    {
        window_.reset();
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        testsupport::ResetLinkCore();
        platform::setMainThread(nullptr);
        platform::setPrompt(nullptr);
        platform::setSettingsStore(nullptr);
    }
    TInterfaceMainForm& make()
    {
        window_ = std::make_unique<TInterfaceMainForm>();
        // The flow details window, as the program makes it.
        window_->setLCDForm(new TLCDForm(window_.get()));
        // A stand-in for the Hardware Control window, so the show does not
        // report it missing.
        window_->setHardwareForm(new QWidget(window_.get()), {}, {});
        return *window_;
    }
    // A meter connected through a scripted link, with settings in `state`.
    TFakeLink& connectMeter(std::uint8_t state, TSoftwareFeatures sw = {})
    {
        auto* link = new TFakeLink("FT-MAIN-01");
        link->sw = sw;
        TMeterLink::link = link;
        TMeterLink::connected = true;
        TMeterLink::userSettingsState = state;
        return *link;
    }

    QtMainThread mainThread_;
    TScriptedPrompt prompt_;
    TMemoryStore store_;
    std::unique_ptr<TInterfaceMainForm> window_;
};

TEST_F(MainWindow, ShowsItsControlsWithTheirTexts)
{
    TInterfaceMainForm& w = make();
    EXPECT_FALSE(w.connectTimer()->isActive()) << "the timer waits for the first show";
    w.show();
    EXPECT_EQ(w.windowTitle(), "Varsen Interface Software V4.3.29");
    EXPECT_EQ(w.size(), QSize(690, 540));
    EXPECT_TRUE(w.connectTimer()->isActive());
    EXPECT_EQ(w.connectTimer()->interval(), 750);
    EXPECT_EQ(w.statusPanelText(2), "Waiting for connection ...");
    EXPECT_EQ(w.settingsStateText(), "Not connected");

    struct Expect {
        const char* name;
        const char* text;  // menu text or tool hint
    };
    const Expect tools[] = {
        {"SendSettingsBtn", "Save settings to meter's non-volatile memory"},
        {"LoadSettingsBtn", "Open settings file"},
        {"SaveSettingsBtn", "Save settings file"},
        {"retrieveSettingsBtn", "Retrieve settings from meter. (Note: This normally happens automatically.)"},
        {"TestModeBtn", "Test outputs"},
        {"DiagToolsBtn", "Diagnostic Tools ..."},
        {"AboutBtn", "About User Interface"},
    };
    for (const Expect& e : tools) {
        QAction* a = w.action(e.name);
        ASSERT_NE(a, nullptr) << e.name;
        EXPECT_EQ(a->toolTip().toStdString(), e.text) << e.name;
    }
    const Expect items[] = {
        {"LoadSettingsItem", "Load Settings..."},        {"SaveSettingsItem", "Save Settings..."},
        {"ExitItem", "Exit"},                            {"DisconnectItem", "Disconnect Flowmeter"},
        {"SendSettingsItem", "Send settings to Flowmeter"}, {"EnterTestModeItem", "Enter Test mode"},
        {"EngineeringItem", "Engineering diagnosis..."}, {"ResetItem", "Reset Flowmeter"},
        {"RestoreDefaultsItem", "Restore Defaults"},     {"AboutItem", "About Varsen Interface Software"},
    };
    for (const Expect& e : items) {
        QAction* a = w.action(e.name);
        ASSERT_NE(a, nullptr) << e.name;
        EXPECT_EQ(a->text().toStdString(), e.text) << e.name;
    }
    QStringList menus;
    for (QAction* m : w.menuBar()->actions())
        menus << m->text();
    EXPECT_EQ(menus, (QStringList{"File", "Flowmeter", "View", "Help"}));

    // Six panels of the given widths.
    const int widths[] = {13, 13, 240, 120, 200, 100};
    for (int i = 0; i < 6; ++i) {
        auto* panel = w.statusBar()->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
        ASSERT_NE(panel, nullptr) << i;
        EXPECT_EQ(panel->width(), widths[i]) << i;
    }
    w.ShowStatusMessage(6, "no such panel");  // ignored
    w.ShowStatusMessage(4, "PIN status");
    EXPECT_EQ(w.statusPanelText(4), "PIN status");

    // Not connected: the meter commands are off.
    EXPECT_FALSE(w.action("SendSettingsItem")->isEnabled());
    EXPECT_EQ(w.featurePages()->tabText(0), "User Settings");
}

TEST_F(MainWindow, SettingsStateTexts)
{
    struct Case {
        bool connected;
        std::uint8_t state;
        const char* text;
    };
    const Case cases[] = {
        {false, 3, "Not connected"},
        {true, 0, "Not connected"},
        {true, 1, "Settings do not match meter"},
        {true, 2, "Settings match meter RAM"},
        {true, 3, "Settings match meter non-volatile memory"},
        {true, 4, "Settings do not match meter"},
    };
    // The shown text follows the notification.
    TInterfaceMainForm& w = make();
    w.show();
    for (const Case& c : cases) {
        TMeterLink::connected = c.connected;
        TMeterLink::userSettingsState = c.state;
        TMeterLink::notifyListeners(nUserSettingsStateChanged);
        EXPECT_EQ(w.settingsStateText().toStdString(), c.text) << int(c.state);
    }
    TMeterLink::connected = false;
}

TEST_F(MainWindow, RegistrySettingsAreReadOnceAndWrittenBackWhole)
{
    store_.values[Key + "System\\AppSourceFile"] = "  /data/app.xbn  ";
    store_.values[Key + "DataLogging\\File"] = "log.xlf";
    store_.values[Key + "Windows\\LCDDocked"] = "0";
    store_.values[Key + "Windows\\LCDLeft"] = "-50";
    store_.values[Key + "Windows\\LCDTop"] = "not a number";
    store_.values[Key + "User\\SettingsFile"] = " meter.FSF ";
    TInterfaceMainForm& w = make();
    w.show();
    EXPECT_EQ(w.settingsFrame()->sUserSettingsFile(), "meter.FSF");
    EXPECT_EQ(w.settingsFrame()->sCurrentLoadSettingsDir(), "") << "no value yet: an empty folder";

    // A second showing of the page reads nothing again.
    store_.values[Key + "User\\SettingsFile"] = "other.FSF";
    w.featurePages()->setCurrentIndex(0);
    w.hide();
    w.show();
    EXPECT_EQ(w.settingsFrame()->sUserSettingsFile(), "meter.FSF");

    ASSERT_TRUE(w.close());
    const std::map<std::string, std::string> expected = {
        {Key + "System\\AppSourceFile", "/data/app.xbn"},
        {Key + "System\\ConfigSourceFile", ""},
        {Key + "DataLogging\\File", "log.xlf"},
        {Key + "Windows\\LCDDocked", "0"},
        {Key + "Windows\\LCDLeft", "0"},
        {Key + "Windows\\LCDTop", "100"},
        {Key + "User\\SettingsFile", "meter.FSF"},
        {"Software\\Varsen Enterprises Ltd.\\KRW\\1.0\\LoadSettingsDir", ""},
        {"Software\\Varsen Enterprises Ltd.\\KRW\\1.0\\SaveSettingsDir", ""},
    };
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(store_.values.count(key)) << key;
        EXPECT_EQ(store_.values[key], value) << key;
    }
    EXPECT_TRUE(store_.values.count(Key + "Windows\\MainLeft"));
    EXPECT_TRUE(store_.values.count(Key + "Windows\\MainTop"));
}

// Presses a button of the store / undo / cancel dialog when it is run.
ScriptedModalRunner::Script press(QPushButton* TVolatileActionDlgForm::*button)
{
    return [button](QDialog& dialog) {
        auto& choose = dynamic_cast<TVolatileActionDlgForm&>(dialog);
        EXPECT_EQ(choose.windowTitle(), "Choose action");
        (choose.*button)->click();
        return choose.result();
    };
}

TEST_F(MainWindow, ClosingAsksAboutSettingsTheMeterHasNotStored)
{
    using Button = QPushButton* TVolatileActionDlgForm::*;
    const Button none = nullptr;
    struct Case {
        const char* name;
        bool meter;
        bool read;  // the settings were read from the meter
        std::uint8_t state;
        Button answer;
        CResponse store;
        bool commsModeControl;
        bool asked;
        bool closes;
        int stores, retrieves;
        const char* message;  // a message after the question, or null
    };
    const Case cases[] = {
        {"no meter", false, false, 0, none, CResponse::rsOK, false, false, true, 0, 0, nullptr},
        {"stored", true, true, 3, none, CResponse::rsOK, true, false, true, 0, 0, nullptr},
        {"read failed", true, false, 1, none, CResponse::rsOK, false, false, true, 0, 0, nullptr},
        {"nothing read yet", true, false, 4, none, CResponse::rsOK, false, false, true, 0, 0, nullptr},
        {"RAM, cancel", true, true, 2, &TVolatileActionDlgForm::btCancel, CResponse::rsOK, true, true, false, 0, 0,
         nullptr},
        {"differs, closed", true, true, 4, none, CResponse::rsOK, false, true, false, 0, 0, nullptr},
        {"differs, store", true, true, 4, &TVolatileActionDlgForm::btStore, CResponse::rsOK, false, true, true, 1, 0,
         nullptr},
        {"RAM, undo", true, true, 2, &TVolatileActionDlgForm::btrestore, CResponse::rsOK, false, true, true, 0, 1,
         nullptr},
        {"store fails", true, true, 4, &TVolatileActionDlgForm::btStore, CResponse::rsTimeOut, false, true, true, 4, 0,
         "Unable to store settings, exiting anyway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        prompt_ = TScriptedPrompt();
        ScriptedModalRunner runner;
        TFakeLink* link = nullptr;
        if (c.meter) {
            link = &connectMeter(c.state, c.commsModeControl
                                              ? TSoftwareFeatures{SoftwareFeatures::hasCommsModeControl}
                                              : TSoftwareFeatures{});
            link->storeResult = c.store;
        }
        if (c.answer)
            runner.then(press(c.answer));
        TInterfaceMainForm& w = make();
        w.show();
        if (c.read)
            TMeterLink::notifyListeners(nUserSettingsChanged);

        EXPECT_EQ(w.close(), c.closes);
        EXPECT_EQ(w.closeSequenceDone(), c.closes);
        EXPECT_EQ(runner.ran.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            ASSERT_NE(VolatileActionDlgForm, nullptr);
            EXPECT_EQ(VolatileActionDlgForm->Label1->text(), "Changes not yet saved");
        }
        if (c.message) {
            ASSERT_EQ(prompt_.texts.size(), 1u) << ::testing::PrintToString(prompt_.texts);
            EXPECT_EQ(prompt_.texts[0], c.message);
        } else {
            EXPECT_TRUE(prompt_.texts.empty()) << ::testing::PrintToString(prompt_.texts);
        }
        if (!c.closes) {
            // Cancel keeps the program running, its timer with it.
            EXPECT_TRUE(w.connectTimer()->isActive());
            EXPECT_FALSE(w.programClosing());
        } else {
            EXPECT_FALSE(w.connectTimer()->isActive());
        }
        if (link) {
            EXPECT_EQ(link->count("StoreUserConfiguration"), c.stores);
            EXPECT_EQ(link->count("RetrieveUserConfiguration"), c.retrieves);
            // The meter gets its text protocol back, and the driver goes.
            EXPECT_EQ(link->count("closeComms"), c.closes && c.commsModeControl ? 1 : 0);
            EXPECT_EQ(link->count("unloadDriver"), c.closes ? 1 : 0);
        }
        if (!c.closes) {
            // The operator may then close without the question.
            TMeterLink::userSettingsState = 3;
            EXPECT_TRUE(w.close());
        }
    }
}

TEST_F(MainWindow, SendButtonAsksOnlyWhenTheMeterHasNotStoredTheSettings)
{
    TFakeLink& link = connectMeter(3);
    ScriptedModalRunner runner;
    TInterfaceMainForm& w = make();
    w.show();
    TMeterLink::notifyListeners(nUserSettingsChanged);  // the settings were read
    w.action("SendSettingsBtn")->trigger();
    EXPECT_TRUE(runner.ran.empty());
    TMeterLink::userSettingsState = 2;
    runner.then(press(&TVolatileActionDlgForm::btStore));
    w.action("SendSettingsBtn")->trigger();
    ASSERT_EQ(runner.ran.size(), 1u);
    EXPECT_EQ(VolatileActionDlgForm->Label1->text(), "Confirm save changes");
    EXPECT_EQ(link.count("StoreUserConfiguration"), 1);
    EXPECT_EQ(TMeterLink::userSettingsState, 3);
    EXPECT_EQ(w.settingsStateText(), "Settings match meter non-volatile memory");
    EXPECT_TRUE(prompt_.texts.empty()) << ::testing::PrintToString(prompt_.texts);
}

// ---------------------------------------------------------------------------
// The page control

class FeaturePages : public testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        host_ = std::make_unique<QWidget>();
        pages_ = new TFeaturePages(host_.get());
        fixed_ = new QWidget;
        pages_->dockPage(fixed_, "User Settings");
        pages_->setPageFloatable(fixed_, false);
        a_ = new QWidget;
        b_ = new QWidget;
        pages_->dockPage(a_, "Flow Details");
        pages_->dockPage(b_, "Data Logging");
        host_->show();
    }
    std::unique_ptr<QWidget> host_;
    TFeaturePages* pages_ = nullptr;
    QWidget* fixed_ = nullptr;
    QWidget* a_ = nullptr;
    QWidget* b_ = nullptr;
};

TEST_F(FeaturePages, APageFloatsAndComesBackWithItsCaption)
{
    // Only the current page shows (one behind it would paint over it).
    EXPECT_TRUE(fixed_->isVisible());
    EXPECT_FALSE(a_->isVisible());
    EXPECT_FALSE(b_->isVisible());

    pages_->ejectPage(a_, QRect(40, 50, 640, 640));
    EXPECT_FALSE(pages_->isDocked(a_));
    EXPECT_TRUE(a_->isWindow());
    EXPECT_EQ(a_->windowTitle(), "Flow Details");
    EXPECT_EQ(a_->size(), QSize(640, 640));
    EXPECT_EQ(pages_->count(), 2);

    pages_->dockPage(a_);
    EXPECT_TRUE(pages_->isDocked(a_));
    EXPECT_FALSE(a_->isWindow());
    EXPECT_FALSE(a_->isVisible());
    pages_->setCurrentWidget(a_);
    EXPECT_TRUE(a_->isVisible());
    EXPECT_FALSE(fixed_->isVisible());
    pages_->setCurrentWidget(fixed_);
    EXPECT_EQ(pages_->tabText(pages_->indexOf(a_)), "Flow Details");

    // Closing a floating page's window docks it back instead of losing it.
    pages_->ejectPage(b_, QRect(10, 10, 300, 200));
    EXPECT_FALSE(b_->close());
    EXPECT_TRUE(pages_->isDocked(b_));

    // The user settings page stays docked.
    pages_->ejectPage(fixed_);
    EXPECT_TRUE(pages_->isDocked(fixed_));
}

TEST_F(FeaturePages, SelectingByCaptionSearchesAfterTheFirstPage)
{
    pages_->selectPageByCaption("Data Logging", "User Settings");
    EXPECT_EQ(pages_->currentWidget(), b_);
    pages_->selectPageByCaption("No such page", "User Settings");
    EXPECT_EQ(pages_->currentWidget(), fixed_);
    // A hidden tab is not chosen.
    pages_->setPageVisible(a_, false);
    pages_->selectPageByCaption("Flow Details", "User Settings");
    EXPECT_EQ(pages_->currentWidget(), fixed_);
    pages_->setPageVisible(a_, true);
    pages_->selectPageByCaption("Flow Details", "User Settings");
    EXPECT_EQ(pages_->currentWidget(), a_);
}

}  // namespace
