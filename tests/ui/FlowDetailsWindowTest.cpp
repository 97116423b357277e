// The flow details window in the program: the main window, the cable
// selector and the link factory connect to a meter of the simulated world
// through the stand-in libraries, exactly as the program does, and the
// window shows what the meter reports; its keys drive the simulated meter's
// display. With VARSEN_SCREENSHOTS naming a folder the tests also save what
// the window looks like there (run them under a real display server for
// pictures with fonts).
#include "core/connect/LinkFactory.h"
#include "core/MeterLink.h"
#include "core/WaitClock.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/SimControl.h"
#include "ui/controls/FeaturePages.h"
#include "ui/LCDDisplay.h"
#include "ui/PlatformQt.h"
#include "ui/USBSelectorForm.h"
#include "ui/UserMain.h"
#include "ui/controls/DrawStringGrid.h"
#include "ui/controls/LCD7Seg.h"
#include "ui/controls/LCD_836_100.h"
#include "ui/logic/ConnectionSequence.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string Key = TInterfaceMainForm::RegistryKey;

// The display as the simulated meter holds it (not among the shared
// control panel's functions).
std::uint8_t simShows(std::int32_t cable = 0)
{
    using Fn = decltype(&metersim_display);
    static auto fn = reinterpret_cast<Fn>(platform::librarySymbol(sim().library, "metersim_display"));
    std::uint8_t current = 0xFF;
    SLCDDisplay lcd{};
    if (!fn || fn(cable, &lcd, &current) != 0)
        return 0xFF;
    return current;
}

class FlowDetailsWindow : public testsupport::PlatformTest {
protected:
    FlowDetailsWindow() : PlatformTest(&mainThread_) {}

    void SetUp() override
    {
        PlatformTest::SetUp();
        ASSERT_TRUE(sim().bound) << sim().error;
        prompt().defaultAnswer = platform::PromptAnswer::No;
    }
    void TearDown() override
    {
        stop();
        SetCoreWaitRate(1.0);
        sim().reset(nullptr);
        PlatformTest::TearDown();
    }

    // The program's windows against the world described, shown. How long
    // the meter takes to start is not what these tests look at: the world's
    // clock and the connection's own waits run ten times as fast until
    // waitForLiveValues has seen the settings read.
    void start(const char* world)
    {
        ASSERT_EQ(sim().reset(world), 0) << sim().lastError();
        ASSERT_NO_FATAL_FAILURE(setClockRates(10.0));
        factory = std::make_unique<TLinkFactoryForm>();
        main = std::make_unique<TInterfaceMainForm>();
        selector = std::make_unique<TUSBSelectorForm>(main.get());
        main->setConnector(selector.get());
        lcd = new TLCDForm(main.get());
        main->setLCDForm(lcd);
        main->show();
    }
    // The close sequence, then the windows in the program's order.
    void stop()
    {
        if (main && !main->closeSequenceDone())
            main->FormCloseQuery();
        lcd = nullptr;
        selector.reset();
        main.reset();
        factory.reset();
        // The close sequence has switched the bus off: the next start finds
        // the link core as at program start.
        testsupport::ResetLinkCore();
    }
    // The simulated meter's clock and the connection's waits, together (a
    // new world starts on real time).
    void setClockRates(double rate)
    {
        ASSERT_EQ(sim().setClockRate(rate), 0);
        SetCoreWaitRate(rate);
    }
    // Pumps the main thread until `done` holds; False after `seconds`.
    bool waitUntil(const std::function<bool()>& done, double seconds = 20)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            DelaySeconds(0.05);
        }
        return true;
    }
    // Connected, settings read, rows built and a flow record shown.
    // A few records more, so that the values follow the settings read.
    bool waitForLiveValues()
    {
        const bool settled = waitUntil([this] {
            const TLCDFormLogic& l = lcd->logic();
            // The connection shows the settings page; the window shows
            // records only while it is in sight.
            if (TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM && !lcd->isVisible())
                main->SelectPageByCaption(TLCDForm::Caption);
            return TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM && l.rowCount() > 0 &&
                   l.rowOfGridRow(1) && !l.rowOfGridRow(1)->sValue.empty();
        });
        setClockRates(1.0);
        const int updates = lcd->logic().iUpdateCount;
        return settled && waitUntil([&] { return lcd->logic().iUpdateCount >= updates + 3; });
    }
    void press(QPushButton* key) { QTest::mousePress(key, Qt::LeftButton); }
    void release(QPushButton* key) { QTest::mouseRelease(key, Qt::LeftButton); }

    void screenshot(QWidget* window, const char* name)
    {
        const char* dir = std::getenv("VARSEN_SCREENSHOTS");
        if (!dir || !*dir)
            return;
        if (window == main.get())
            main->SelectPageByCaption(TLCDForm::Caption);
        DelaySeconds(0.2);
        window->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
        // The LCD at twice its size, to read the digits.
        const QPixmap panel = lcd->LCD_836_100->grab();
        panel.scaled(panel.size() * 2).save(QString::fromLocal8Bit(dir) + "/" + name + "-lcd.png");
    }

    QtMainThread mainThread_;
    std::unique_ptr<TLinkFactoryForm> factory;
    std::unique_ptr<TInterfaceMainForm> main;
    std::unique_ptr<TUSBSelectorForm> selector;
    TLCDForm* lcd = nullptr;
};

TEST_F(FlowDetailsWindow, RowSetsOfEachFamily)
{
    const struct {
        const char* family;
        std::vector<std::string> rows;
        bool left, right;
        bool keysWork = true;  // the link sends the display keys
    } cases[] = {
        {"Lumetto",
         {"Flow (l/min)", "Total (litre)", "Pin 7 (NPN)", "Pin 6 (PNP)", "Relay", "Analog Current "},
         true, true},
        {"Dorvex",
         {"Flow (l/min)", "Total (litre)", "Pin 8 Black (NPN)", "Pin 7 White (PNP)", "Pin 6 Yellow (NPN)",
          "Analog Current "},
         true, true},
        {"ProcessLumetto",
         {"Flow (l/min)", "Total (litre)", "Black (NPN)", "White (PNP)", "Relay", "Analog Current "}, true, true,
         false},
        {"Tessiq", {"Flow (l/min)", "Input (Hz)", "NPN", "PNP", "Analog Current "}, false, false},
        {"TessiqD", {"Flow (l/min)", "Input (Hz)", "Total (litre)", "NPN", "PNP", "Analog Current "}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        start((std::string("[cable 1]\nFamily=") + c.family + "\nRipple=0\n").c_str());
        const bool live = waitForLiveValues();
        const TLCDFormLogic& l = lcd->logic();
        ASSERT_TRUE(live) << "valid " << TMeterLink::valid() << " state " << int(TMeterLink::userSettingsState)
                          << " rows " << l.rowCount() << " updates " << l.iUpdateCount << " panel "
                          << main->statusPanelText(2).toStdString();
        EXPECT_EQ(l.rowParameters(), c.rows);
        EXPECT_EQ(lcd->LeftButtonBtn->isVisibleTo(lcd), c.left);
        EXPECT_EQ(lcd->RightButtonBtn->isVisibleTo(lcd), c.right);
        EXPECT_EQ(lcd->LeftButtonBtn->isEnabled(), c.keysWork);
        EXPECT_EQ(lcd->RightButtonBtn->isEnabled(), c.keysWork);
        EXPECT_EQ(lcd->ParameterGrid->RowCount(), static_cast<int>(c.rows.size()) + 1);
        // 0.25 l/s: 15 l/min; the first pin is a pulse output of one pulse
        // a litre, the second an alarm above 5 l/min.
        EXPECT_EQ(l.flowRow()->sValue, "15.00");
        EXPECT_EQ(l.pinRow(0)->sValue, "0.25");
        EXPECT_EQ(l.pinRow(0)->sCondition, "Active");
        EXPECT_EQ(l.pinRow(1)->sValue, "On");
        EXPECT_EQ(l.pinRow(1)->sCondition, "High");
        if (l.relayRow()) {
            EXPECT_EQ(l.relayRow()->sValue, "Off") << "below its threshold";
        }
        if (l.frequencyRow()) {
            // The display's k-factor table gives 100.19 pulses a litre at
            // about 25 Hz.
            EXPECT_EQ(l.frequencyRow()->sValue, "25.05");
        }
        EXPECT_NE(lcd->LCD_836_100->LCDDisplay->Text(), "------") << "the meter's display replaced the splash";
        if (std::string(c.family) == "Lumetto")
            screenshot(main.get(), "lumetto-flow");
        if (std::string(c.family) == "TessiqD")
            screenshot(main.get(), "tessiqd");
        stop();
    }
}

// Behind another page the window shows no flow record: its work does not
// even reach the main thread. Shown again, it shows the newest at once.
TEST_F(FlowDetailsWindow, HiddenItShowsNoRecordAndShownTheNewestAtOnce)
{
    for (const char* family : {"Lumetto", "TessiqD"}) {
        SCOPED_TRACE(family);
        start((std::string("[cable 1]\nFamily=") + family + "\nRipple=0\n").c_str());
        ASSERT_TRUE(waitForLiveValues());
        main->SelectPageByCaption(QStringLiteral("User Settings"));
        ASSERT_FALSE(lcd->isVisible());
        DelaySeconds(0.3);  // what was on its way when it went
        const TLCDFormLogic& logic = lcd->logic();
        const int shown = logic.iShownCount;
        const std::string digits = lcd->LCD_836_100->LCDDisplay->Text();
        const std::string flow = logic.flowRow()->sValue;
        ASSERT_EQ(sim().setFlow(0, 2.5f), 0);
        const int came = logic.iUpdateCount;
        const auto newFlow = [&] {
            const auto v = logic.ValueOf(logic.flowRow(), TMeterLink::flowInfo());
            return v ? v->text : std::string();
        };
        ASSERT_TRUE(waitUntil([&] { return logic.iUpdateCount >= came + 5 && newFlow() != flow; }));
        EXPECT_EQ(logic.iShownCount, shown) << "records shown while hidden";
        EXPECT_EQ(lcd->LCD_836_100->LCDDisplay->Text(), digits);
        EXPECT_EQ(logic.flowRow()->sValue, flow);

        main->SelectPageByCaption(TLCDForm::Caption);
        ASSERT_TRUE(lcd->isVisible());
        QCoreApplication::processEvents();
        EXPECT_GT(logic.iShownCount, shown);
        EXPECT_EQ(logic.flowRow()->sValue, newFlow()) << "the newest record at once";
        const SFlowInfo info = TMeterLink::flowInfo();
        SLCDData newest{};
        std::memcpy(&newest, &info.LCD, sizeof newest);
        EXPECT_EQ(lcd->LCD_836_100->LCDDisplay->Text(), TLCD_836_100::DisplayText(newest));
        stop();
    }
}

TEST_F(FlowDetailsWindow, TheKeysDriveTheMetersDisplay)
{
    start("[cable 1]\nFamily=Lumetto\nRipple=0\n");
    ASSERT_TRUE(waitForLiveValues());
    QPushButton* left = lcd->LeftButtonBtn;
    QPushButton* right = lcd->RightButtonBtn;
    ASSERT_TRUE(waitUntil([&] { return left->text() == "Total"; }));
    ASSERT_TRUE(left->isEnabled());

    press(left);
    release(left);
    EXPECT_EQ(simShows(), Ordinal(CLCDCurrentDisplay::lcdTotal));
    ASSERT_TRUE(waitUntil([&] { return left->text() == "Rate"; }));
    ASSERT_TRUE(waitUntil([&] { return lcd->LCD_836_100->LCDUnitLabel->text() == "ltr" &&
                                       lcd->LCD_836_100->LCDRateLabel->text() == "/ "; }))
        << "a total has a unit and no rate";
    screenshot(main.get(), "lumetto-total");

    // Held more than 3 s (on the window's clock): the meter's menu, which
    // the right key steps through.
    std::uint32_t ticks = 500;
    lcd->logic().tickCount = [&] { return ticks; };
    press(left);
    ticks += 3001;
    release(left);
    ASSERT_TRUE(waitUntil([&] { return lcd->LCD_836_100->LCDDisplay->Text() == "UNIT  "; }));
    press(right);
    ticks += 200;
    release(right);
    ASSERT_TRUE(waitUntil([&] { return lcd->LCD_836_100->LCDDisplay->Text() == "RATE  "; }));
    screenshot(main.get(), "lumetto-menu");
    press(left);
    ticks += 3001;
    release(left);
    ASSERT_TRUE(waitUntil([&] { return left->text() == "Total"; })) << "out of the menu, back at the rate";

    // Reset held while the total is shown.
    press(left);
    release(left);
    press(right);
    ticks += 4000;
    release(right);
    EXPECT_LT(sim().total(0), 1000u);
}

TEST_F(FlowDetailsWindow, BatchKeyStartsPausesAndResumes)
{
    start("[world]\n");
    SUserConfig batch{};
    ASSERT_EQ(sim().reset("[cable 1]\nFamily=Lumetto\n"), 0);
    ASSERT_EQ(sim().readUserSettings(0, 0, &batch), 0);
    batch.Display.LCD.LCDMode = CLCDMode::lcmBatch;
    SetUserConfigChecksum(batch);
    ASSERT_EQ(sim().writeUserSettings(0, 0, &batch), 0);
    ASSERT_EQ(sim().writeUserSettings(0, 1, &batch), 0);
    ASSERT_NO_FATAL_FAILURE(setClockRates(10.0));
    ASSERT_TRUE(waitForLiveValues());
    QPushButton* left = lcd->LeftButtonBtn;
    for (const char* caption : {"Start", "Pause", "Resume", "Pause"}) {
        ASSERT_TRUE(waitUntil([&] { return left->text() == caption; })) << caption;
        press(left);
        release(left);
    }
}

TEST_F(FlowDetailsWindow, KeysOnTheTessiqDisplayModel)
{
    start("[cable 1]\nFamily=TessiqD\n");
    ASSERT_TRUE(waitForLiveValues());
    QPushButton* left = lcd->LeftButtonBtn;
    ASSERT_TRUE(waitUntil([&] { return left->text() == "Total"; }));
    press(left);
    release(left);
    EXPECT_EQ(simShows(), Ordinal(CLCDCurrentDisplay::lcdTotal));
    EXPECT_TRUE(waitUntil([&] { return left->text() == "Rate"; }));
}

// The Process Lumetto's link sends no display keys: they stay disabled
// whatever updates them, and a press asks nothing of the link.
TEST_F(FlowDetailsWindow, KeysTheLinkCannotSendStayDisabled)
{
    start("[cable 1]\nFamily=ProcessLumetto\n");
    ASSERT_TRUE(waitForLiveValues());
    lcd->UpdateDisplayButtons();
    lcd->repaintGrid();
    EXPECT_FALSE(lcd->LeftButtonBtn->isEnabled());
    EXPECT_FALSE(lcd->RightButtonBtn->isEnabled());
    screenshot(main.get(), "process-lumetto-keys");
    press(lcd->LeftButtonBtn);
    release(lcd->LeftButtonBtn);
    EXPECT_EQ(prompt().count("No App on this meter type"), 0);
}

TEST_F(FlowDetailsWindow, FloatsFromTheRegistryAndDocksWhenClosed)
{
    store().write(Key + "Windows\\LCDDocked", "0");
    store().write(Key + "Windows\\LCDLeft", "-50");
    store().write(Key + "Windows\\LCDTop", "120");
    start("[world]\n");
    EXPECT_TRUE(lcd->isWindow()) << "floating";
    EXPECT_FALSE(main->featurePages()->isDocked(lcd));
    EXPECT_EQ(lcd->pos().x(), 0) << "a left below 1 becomes 0";
    EXPECT_EQ(lcd->windowTitle(), "Flow Details");
    screenshot(lcd, "floating");

    // A clean exit writes its place back.
    main->FormCloseQuery();
    std::string docked;
    ASSERT_TRUE(store().read(Key + "Windows\\LCDDocked", docked));
    EXPECT_EQ(docked, "0");
    std::string leftText, topText;
    ASSERT_TRUE(store().read(Key + "Windows\\LCDLeft", leftText));
    ASSERT_TRUE(store().read(Key + "Windows\\LCDTop", topText));
    EXPECT_EQ(leftText + "," + topText, "0,120") << "where the next start puts it again";
}

TEST_F(FlowDetailsWindow, ClosingTheFloatingWindowDocksIt)
{
    store().write(Key + "Windows\\LCDDocked", "0");
    start("[world]\n");
    ASSERT_FALSE(main->featurePages()->isDocked(lcd));
    QCloseEvent close;
    QApplication::sendEvent(lcd, &close);
    EXPECT_TRUE(main->featurePages()->isDocked(lcd));
    EXPECT_NE(LCDForm, nullptr) << "closing does not destroy it";
    main->FormCloseQuery();
    std::string docked;
    ASSERT_TRUE(store().read(Key + "Windows\\LCDDocked", docked));
    EXPECT_EQ(docked, "1");
}

TEST_F(FlowDetailsWindow, ASettingsChangeRebuildsTheRowsAtOnce)
{
    start("[cable 1]\nFamily=Lumetto\n");
    ASSERT_TRUE(waitForLiveValues());
    TMeterLink::userSettings.Analog.Mode = CAnalogMode::an0_5V;
    TMeterLink::userSettings.Display.Rate = CRatePer::rtHour;
    TMeterLink::notifyListeners(nUserSettingsChanged);
    const std::vector<std::string> rows = lcd->logic().rowParameters();
    EXPECT_EQ(rows.front(), "Flow (l/hr)");
    EXPECT_EQ(rows.back(), "Analog Voltage (V)");
}

}  // namespace
