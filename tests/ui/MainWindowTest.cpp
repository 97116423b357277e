// The main window on its own: its controls and texts, its registry
// settings, its close sequence with the store / undo / cancel question, and
// the page control the other windows dock into.
#include "core/MeterLink.h"
#include "platform/HostPrompt.h"
#include "platform/Platform.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"
#include "ui/controls/FeaturePages.h"
#include "ui/PlatformQt.h"
#include "tests/support/ScriptedDialogs.h"
#include "ui/InterfacePanel.h"
#include "ui/VolatileActionDlg.h"
#include "ui/LCDDisplay.h"
#include "ui/SystemDiagnostics.h"
#include "ui/UserMain.h"
#include "firmware/ProgramFPGA.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

const std::string Key = TInterfaceMainForm::RegistryKey;

// A caption as it reads (the "&" of its mnemonic taken out).
QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// The letter after a caption's "&", lower case; none when it has no
// mnemonic.
QChar mnemonicOf(const QString& text)
{
    const int at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}

QtMainThread& qtMainThread()
{
    static QtMainThread service;
    return service;
}

class MainWindow : public testsupport::PlatformTest {
protected:
    MainWindow() : PlatformTest(&qtMainThread()) {}
    void TearDown() override
    {
        window_.reset();
        PlatformTest::TearDown();
    }
    TProgramFPGA fpga_;
    TInterfaceMainForm& make()
    {
        window_ = std::make_unique<TInterfaceMainForm>();
        // The flow details window, as the program makes it.
        window_->setLCDForm(new TLCDForm(window_.get()));
        // A stand-in for the Hardware Control window, so the show does not
        // report it missing.
        window_->setHardwareForm(new QWidget(window_.get()));
        // The diagnostics window, as the program makes it.
        window_->setDiagnosticForm(new TDiagnosticForm(window_.get(), fpga_.FPGALoader, nullptr));
        return *window_;
    }
    // A meter connected through a scripted link, with settings in `state`.
    TFakeLink& connectMeter(std::uint8_t state, TSoftwareFeatures sw = {})
    {
        auto* link = new TFakeLink("FT-MAIN-01");
        link->sw = sw;
        TMeterLink::link = link;
        TMeterLink::connected = true;
        // The connection's read of the settings has been tried (a send
        // before it is refused); the state is then the case's.
        std::string error;
        TMeterLink::okRetrieveUserSettings(error);
        link->clearCalls();
        TMeterLink::userSettingsState = state;
        return *link;
    }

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
        EXPECT_EQ(withoutMnemonic(a->text()).toStdString(), e.text) << e.name;
    }
    QStringList menus;
    for (QAction* m : w.menuBar()->actions())
        menus << withoutMnemonic(m->text());
    EXPECT_EQ(menus, (QStringList{"File", "Flowmeter", "View", "Help"}));

    // Six panels of the given widths.
    const int widths[] = {13, 13, 240, 120, 200, 100};
    for (int i = 0; i < 6; ++i) {
        auto* panel = w.statusBar()->findChild<QWidget*>(QStringLiteral("StatusPanel%1").arg(i));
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

TEST_F(MainWindow, MenusAreReachedFromTheKeyboardAndHintsLeaveTheStatusBarAlone)
{
    TInterfaceMainForm& w = make();
    w.show();
    // Each menu and each of its items has a mnemonic of its own within its
    // menu (and the menus among themselves).
    std::set<QChar> menuKeys;
    for (QAction* m : w.menuBar()->actions()) {
        const QChar key = mnemonicOf(m->text());
        EXPECT_FALSE(key.isNull()) << m->text().toStdString();
        EXPECT_TRUE(menuKeys.insert(key).second) << m->text().toStdString();
        std::set<QChar> itemKeys;
        for (QAction* item : m->menu()->actions()) {
            if (item->isSeparator())
                continue;
            const QChar itemKey = mnemonicOf(item->text());
            EXPECT_FALSE(itemKey.isNull()) << item->text().toStdString();
            EXPECT_TRUE(itemKeys.insert(itemKey).second) << item->text().toStdString();
        }
    }

    // The tool buttons' hints are tool tips only: the pointer resting on a
    // button must not put a message over the status bar's panels.
    for (QAction* a : w.findChildren<QAction*>())
        EXPECT_TRUE(a->statusTip().isEmpty()) << a->objectName().toStdString();
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("UserSettingsToolbar"));
    ASSERT_NE(bar, nullptr);
    for (QAction* a : bar->actions()) {
        QWidget* button = bar->widgetForAction(a);
        ASSERT_NE(button, nullptr);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(button, &enter);
        EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty()) << a->objectName().toStdString();
        EXPECT_FALSE(a->toolTip().isEmpty()) << a->objectName().toStdString();
    }
}

TEST_F(MainWindow, ADisabledToolButtonLooksDisabled)
{
    TInterfaceMainForm& w = make();
    w.show();
    // The output test has no dialog yet, so its button is off; the load
    // button is on.
    QAction* off = w.action("TestModeBtn");
    QAction* on = w.action("LoadSettingsBtn");
    ASSERT_FALSE(off->isEnabled());
    ASSERT_TRUE(on->isEnabled());
    for (QAction* a : {off, on}) {
        const QImage normal = a->icon().pixmap(QSize(20, 20), QIcon::Normal).toImage();
        const QImage disabled = a->icon().pixmap(QSize(20, 20), QIcon::Disabled).toImage();
        ASSERT_EQ(normal.size(), disabled.size());
        int opaqueNormal = 0, opaqueDisabled = 0, coloured = 0;
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 0; x < disabled.width(); ++x) {
                const QColor c = disabled.pixelColor(x, y);
                opaqueNormal += normal.pixelColor(x, y).alpha() > 200 ? 1 : 0;
                opaqueDisabled += c.alpha() > 200 ? 1 : 0;
                coloured += c.alpha() > 0 && c.hsvSaturation() > 20 ? 1 : 0;
            }
        // Grey and faded: nothing in colour, nothing as solid as before.
        EXPECT_EQ(coloured, 0) << a->objectName().toStdString();
        EXPECT_GT(opaqueNormal, 0) << a->objectName().toStdString();
        EXPECT_EQ(opaqueDisabled, 0) << a->objectName().toStdString();
    }
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("UserSettingsToolbar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->widgetForAction(off), nullptr);
    EXPECT_FALSE(bar->widgetForAction(off)->isEnabled());
}

TEST_F(MainWindow, SettingsStateTexts)
{
    struct Case {
        bool connected;
        std::uint8_t state;
        const char* text;
    };
    const Case cases[] = {
        {false, ssMatchesStored, "Not connected"},
        {true, ssNotConnected, "Not connected"},
        {true, ssReadFailed, "Settings do not match meter"},
        {true, ssMatchesRAM, "Settings match meter RAM"},
        {true, ssMatchesStored, "Settings match meter non-volatile memory"},
        {true, ssDiffers, "Settings do not match meter"},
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
    store().set(Key + "System\\AppSourceFile", "  /data/app.xbn  ");
    store().set(Key + "DataLogging\\File", "log.xlf");
    store().set(Key + "Windows\\LCDDocked", "0");
    store().set(Key + "Windows\\LCDLeft", "-50");
    store().set(Key + "Windows\\LCDTop", "not a number");
    store().set(Key + "User\\SettingsFile", " meter.FSF ");
    TInterfaceMainForm& w = make();
    w.show();
    EXPECT_EQ(w.settingsFrame()->sUserSettingsFile(), "meter.FSF");
    EXPECT_EQ(w.settingsFrame()->sCurrentLoadSettingsDir(), "") << "no value yet: an empty folder";
    // The "System" names are the diagnostics window's; the tool column's
    // button shows it.
    ASSERT_NE(DiagnosticForm, nullptr);
    EXPECT_EQ(DiagnosticForm->logic().sAppFile(), "/data/app.xbn");
    EXPECT_FALSE(DiagnosticForm->isVisible());
    w.action("DiagToolsBtn")->trigger();
    EXPECT_TRUE(DiagnosticForm->isVisible());
    EXPECT_EQ(DiagnosticForm->windowTitle(), "Diagnostics and Advanced Tools");
    DiagnosticForm->hide();

    // A second showing of the page reads nothing again.
    store().set(Key + "User\\SettingsFile", "other.FSF");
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
        ASSERT_TRUE(store().has(key)) << key;
        EXPECT_EQ(*store().get(key), value) << key;
    }
    EXPECT_TRUE(store().has(Key + "Windows\\MainLeft"));
    EXPECT_TRUE(store().has(Key + "Windows\\MainTop"));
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
        {"no meter", false, false, ssNotConnected, none, CResponse::rsOK, false, false, true, 0, 0, nullptr},
        {"stored", true, true, ssMatchesStored, none, CResponse::rsOK, true, false, true, 0, 0, nullptr},
        {"read failed", true, false, ssReadFailed, none, CResponse::rsOK, false, false, true, 0, 0, nullptr},
        {"nothing read yet", true, false, ssDiffers, none, CResponse::rsOK, false, false, true, 0, 0, nullptr},
        {"RAM, cancel", true, true, ssMatchesRAM, &TVolatileActionDlgForm::btCancel, CResponse::rsOK, true, true,
         false, 0, 0, nullptr},
        {"differs, closed", true, true, ssDiffers, none, CResponse::rsOK, false, true, false, 0, 0, nullptr},
        {"differs, store", true, true, ssDiffers, &TVolatileActionDlgForm::btStore, CResponse::rsOK, false, true,
         true, 1, 0, nullptr},
        {"RAM, undo", true, true, ssMatchesRAM, &TVolatileActionDlgForm::btrestore, CResponse::rsOK, false, true,
         true, 0, 1, nullptr},
        {"store fails", true, true, ssDiffers, &TVolatileActionDlgForm::btStore, CResponse::rsTimeOut, false, true,
         true, 4, 0, "Unable to store settings, exiting anyway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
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
            ASSERT_EQ(prompt().size(), 1) << ::testing::PrintToString(prompt().texts());
            EXPECT_EQ(prompt().firstText(), c.message);
        } else {
            EXPECT_TRUE(prompt().empty()) << ::testing::PrintToString(prompt().texts());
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
            // Besides the reads counted, each send or store reads the
            // meter's record first, for the PIN word it holds.
            const int sends = link->count("StoreUserConfiguration") + link->count("SetUserConfiguration");
            EXPECT_EQ(link->count("RetrieveUserConfiguration"), c.retrieves + sends);
            // The meter gets its text protocol back, and the driver goes.
            EXPECT_EQ(link->count("closeComms"), c.closes && c.commsModeControl ? 1 : 0);
            EXPECT_EQ(link->count("unloadDriver"), c.closes ? 1 : 0);
        }
        if (!c.closes) {
            // The operator may then close without the question.
            TMeterLink::userSettingsState = ssMatchesStored;
            EXPECT_TRUE(w.close());
        }
    }
}

TEST_F(MainWindow, SendButtonAsksOnlyWhenTheMeterHasNotStoredTheSettings)
{
    TFakeLink& link = connectMeter(ssMatchesStored);
    ScriptedModalRunner runner;
    TInterfaceMainForm& w = make();
    w.show();
    TMeterLink::notifyListeners(nUserSettingsChanged);  // the settings were read
    w.action("SendSettingsBtn")->trigger();
    EXPECT_TRUE(runner.ran.empty());
    TMeterLink::userSettingsState = ssMatchesRAM;
    runner.then(press(&TVolatileActionDlgForm::btStore));
    w.action("SendSettingsBtn")->trigger();
    ASSERT_EQ(runner.ran.size(), 1u);
    EXPECT_EQ(VolatileActionDlgForm->Label1->text(), "Confirm save changes");
    EXPECT_EQ(link.count("StoreUserConfiguration"), 1);
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    EXPECT_EQ(w.settingsStateText(), "Settings match meter non-volatile memory");
    EXPECT_TRUE(prompt().empty()) << ::testing::PrintToString(prompt().texts());
}

// ---------------------------------------------------------------------------
// The page control

class FeaturePages : public testing::Test {
protected:
    void SetUp() override
    {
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

// Ctrl+Tab, Ctrl+Shift+Tab and the tab bar's arrow keys go round the shown
// pages: past the last one to the first, skipping hidden pages at either
// end and between.
TEST_F(FeaturePages, KeysGoRoundTheShownPages)
{
    QWidget* hiddenLast = new QWidget;
    QWidget* hiddenBetween = new QWidget;
    pages_->dockPage(hiddenBetween, "Pulse Input");
    pages_->dockPage(new QWidget, "Advanced");
    QWidget* advanced = pages_->widget(pages_->count() - 1);
    pages_->dockPage(hiddenLast, "Hardware Control");
    pages_->setPageVisible(hiddenBetween, false);
    pages_->setPageVisible(hiddenLast, false);
    // Shown, in order: User Settings, Flow Details, Data Logging, Advanced.
    struct Step {
        const char* name;
        QWidget* target;  // null: the page control itself
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const Step forward[] = {
        {"Ctrl+Tab", nullptr, Qt::Key_Tab, Qt::ControlModifier},
        {"Right", pages_->tabBar(), Qt::Key_Right, Qt::NoModifier},
    };
    const Step backward[] = {
        {"Ctrl+Shift+Tab", nullptr, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
        {"Left", pages_->tabBar(), Qt::Key_Left, Qt::NoModifier},
    };
    const std::vector<QWidget*> shown = {fixed_, a_, b_, advanced};
    for (const Step& s : forward) {
        SCOPED_TRACE(s.name);
        pages_->setCurrentWidget(fixed_);
        for (std::size_t i = 1; i <= shown.size(); ++i) {
            QTest::keyClick(s.target ? s.target : static_cast<QWidget*>(pages_), static_cast<Qt::Key>(s.key),
                            s.modifiers);
            EXPECT_EQ(pages_->currentWidget(), shown[i % shown.size()]) << i;
        }
    }
    for (const Step& s : backward) {
        SCOPED_TRACE(s.name);
        pages_->setCurrentWidget(fixed_);
        for (std::size_t i = 1; i <= shown.size(); ++i) {
            QTest::keyClick(s.target ? s.target : static_cast<QWidget*>(pages_), static_cast<Qt::Key>(s.key),
                            s.modifiers);
            EXPECT_EQ(pages_->currentWidget(), shown[(shown.size() - i) % shown.size()]) << i;
        }
    }
}

}  // namespace
