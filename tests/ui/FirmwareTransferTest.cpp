// Firmware transfers in the program's own windows against the simulated
// meters: the diagnostics window's FPGA and App tools with the flash pages
// slowed down, and what the operator can do meanwhile (Reset and
// Disconnect Flowmeter, Exit, a cable pulled, every other command that
// would reach the meter, the window closed), what the console and a
// message say after each failure, what the main status bar advises about
// the stopped or half-written firmware, the tools each meter family is
// offered, and the Hardware Control window's FPGA transfer without an
// image.
//
// The transfers pump messages between pages; a poller on a timer does the
// operator's action once the meter has taken a given number of pages.
#include "core/MeterLink.h"
#include "core/Scrambler.h"
#include "firmware/FPGASupport.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/HardwareControl.h"
#include "ui/InterfacePanel.h"
#include "ui/LCDDisplay.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "tests/support/qt/TimerTicks.h"
#include "ui/SystemDiagnostics.h"
#include "ui/UserMain.h"
#include "ui/controls/StatusPanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QTest>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using platform::PromptAnswer;
using testsupport::screenshot;

const char* const DorvexWorld = "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n";

const std::string AppErased = ". The meter's application was erased: program it again before use.";

class ThreadedFirmwareTransfer : public testsupport::ProgramInWorld {
protected:
    void TearDown() override
    {
        sim().release();
        ProgramInWorld::TearDown();
    }

    TDiagnosticForm* diagnostics()
    {
        window_->DiagToolsBtnClick();
        QCoreApplication::processEvents();
        return forms_.diagnosticForm.get();
    }
    QStringList console() { return forms_.diagnosticForm->consoleLines(); }
    QString lastLine()
    {
        const QStringList lines = console();
        return lines.isEmpty() ? QString() : lines.last();
    }
    bool consoleHas(const QString& line) { return console().contains(line); }
    // The main status bar's application panel.
    std::string progressPanel() const { return window_->statusPanelText(2).toStdString(); }
    bool progressPanelShows(const std::string& text, double seconds)
    {
        return pumpUntil([&] { return progressPanel() == text; }, seconds);
    }

    // An FPGA image of some 180 pages and an application of 200 data pages.
    std::string fpgaFile() { return folder_.write("Image.TTF", testsupport::TTFText(120000)); }
    std::string appFile() { return testsupport::WriteXBN(folder_, "App.XBN", 192 * 200, 0x52, TEncryptSource()); }

    // The start-up time-out (some twenty seconds) waited out on clocks
    // this much faster.
    static constexpr double kTimeOutClockRate = 40.0;

    testsupport::TempFolder folder_{"firmware-transfer"};
    ScriptedFileDialogs files_;
};

// Reset and Disconnect Flowmeter, from the menu or their handlers, wait for
// a running transfer: the transfer ends whole, the link stays.
TEST_F(ThreadedFirmwareTransfer, ResetAndDisconnectWaitForTheTransfer)
{
    start(DorvexWorld);
    TDiagnosticForm* form = diagnostics();
    const std::string ttf = fpgaFile(), xbn = appFile();
    struct Case {
        const char* kind;
        const char* action;
        const char* pageEntry;
    } cases[] = {
        {"FPGA", "ResetItem", "Kiv3_2M_ProgramFlashPage"},
        {"FPGA", "DisconnectItem", "Kiv3_2M_ProgramFlashPage"},
        {"App", "ResetItem", "Kiv3_2M_ProgramAppPage"},
        {"App", "DisconnectItem", "Kiv3_2M_ProgramAppPage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.action);
        // A reconnection after the last case's Disconnect is not what this
        // looks at: on the fast clocks.
        setClockRate(kStartClockRate);
        const bool up = pumpUntil([] { return TMeterLink::valid() && TMeterLink::connected; }, 20);
        setClockRate(1.0);
        ASSERT_TRUE(up);
        TMeterLink* link = TMeterLink::link;
        sim().clearCounts();
        sim().delay(c.pageEntry, 5);
        bool enabledDuring = true;
        bool linkKept = false;
        whenCalled(c.pageEntry, 20, [&] {
            QAction* command = window_->action(QString::fromLatin1(c.action));
            enabledDuring = command->isEnabled();
            command->trigger();
            if (std::string(c.action) == "ResetItem")
                window_->ResetFlowmeterClick();
            else
                window_->DisconnectFlowmeterClick();
            linkKept = TMeterLink::link == link;
            // The action came in the middle of the transfer: the pages
            // left need no chance to let anything else in.
            sim().delay(c.pageEntry, 0);
        });
        const bool fpga = std::string(c.kind) == "FPGA";
        files_.answer(fpga ? ttf : xbn);
        (fpga ? form->FPGABtn : form->AppBtn)->click();
        sim().delay(c.pageEntry, 0);
        EXPECT_FALSE(enabledDuring);
        EXPECT_TRUE(linkKept);
        EXPECT_EQ(TMeterLink::link, link);
        EXPECT_TRUE(consoleHas(fpga ? "Success - New FPGA file transferred"
                                    : "Success - New Application program transferred"))
            << console().join('\n').toStdString();
        if (fpga)
            EXPECT_EQ(sim().firmwarePages(0, 1), fpga_.FPGALoader.FPGASource().wPages);
        else
            EXPECT_EQ(sim().firmwarePages(0, 0), 201);  // the header page and 200 data pages
        EXPECT_TRUE(window_->action("ResetItem")->isEnabled());
        EXPECT_TRUE(window_->action("DisconnectItem")->isEnabled());
    }
}

// The same on a Lumetto, its pages slower: Reset during the application's
// pages waits, and the meter takes every page whole.
TEST_F(ThreadedFirmwareTransfer, AResetDuringALumettoTransferWaits)
{
    start("[cable 1]\nFamily=Lumetto\nBootMs=100\n");
    TDiagnosticForm* form = diagnostics();
    TMeterLink* link = TMeterLink::link;
    sim().clearCounts();
    sim().delay("Kiv3_3_ProgramAppPage", 20);
    bool enabledDuring = true;
    whenCalled("Kiv3_3_ProgramAppPage", 30, [&] {
        enabledDuring = window_->action("ResetItem")->isEnabled();
        window_->ResetFlowmeterClick();
        sim().delay("Kiv3_3_ProgramAppPage", 0);
    });
    files_.answer(testsupport::WriteXBN(folder_, "Lumetto.XBN", 192 * 80, 0x53, TEncryptSource()));
    form->AppBtn->click();
    sim().delay("Kiv3_3_ProgramAppPage", 0);
    EXPECT_FALSE(enabledDuring);
    EXPECT_EQ(TMeterLink::link, link);
    EXPECT_TRUE(consoleHas("Success - New Application program transferred")) << console().join('\n').toStdString();
    EXPECT_EQ(sim().firmwarePages(0, 0), 81);
}

// Exit while a transfer runs asks first: No goes on, Yes stops the transfer
// at a page boundary, says what the meter holds, and then closes.
TEST_F(ThreadedFirmwareTransfer, ExitDuringATransferAsksAndStopsAtAPageBoundary)
{
    start(DorvexWorld);
    TDiagnosticForm* form = diagnostics();
    sim().delay("Kiv3_2M_ProgramFlashPage", 5);
    whenCalled("Kiv3_2M_ProgramFlashPage", 20, [this] {
        prompt_.answers = {PromptAnswer::No};
        window_->close();
        sim().delay("Kiv3_2M_ProgramFlashPage", 0);
    });
    files_.answer(fpgaFile());
    form->FPGABtn->click();
    ASSERT_EQ(prompt_.count("A firmware transfer is running."), 1);
    const auto question = prompt_.last();
    EXPECT_EQ(question.text,
              "A firmware transfer is running. Stopping it now leaves the meter without a working FPGA image. "
              "The transfer waits while this question is open.");
    EXPECT_EQ(question.buttons, platform::PromptButtons::YesNo);
    ASSERT_TRUE(question.defaultButton.has_value());
    EXPECT_EQ(*question.defaultButton, PromptAnswer::No);
    EXPECT_EQ(lastLine(), "Success - New FPGA file transferred");
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->closeSequenceDone());

    sim().clearCounts();
    sim().delay("Kiv3_2M_ProgramAppPage", 5);
    whenCalled("Kiv3_2M_ProgramAppPage", 30, [this] {
        prompt_.answers = {PromptAnswer::Yes};
        window_->close();
    });
    files_.answer(appFile());
    form->AppBtn->click();
    EXPECT_EQ(prompt_.count("without a working application."), 1);
    EXPECT_EQ(lastLine().toStdString(), "Application transfer error - operation cancelled" + AppErased);
    // The pages sent are whole pages the meter holds; far from all of them.
    const std::int32_t held = sim().firmwarePages(0, 0);
    EXPECT_EQ(static_cast<std::uint64_t>(held), sim().callCount("Kiv3_2M_ProgramAppPage"));
    EXPECT_LT(held, 100);
    ASSERT_TRUE(pumpUntil([this] { return window_->closeSequenceDone(); }, 5));
    EXPECT_FALSE(window_->isVisible());
}

// Each failure of the two tools: before the first erase the console says
// what the tool always said; after it, also what the meter now holds.
TEST_F(ThreadedFirmwareTransfer, FailureTextsSayWhatTheMeterHolds)
{
    start(DorvexWorld);
    TDiagnosticForm* form = diagnostics();
    const std::string ttf = fpgaFile(), xbn = appFile();
    struct Case {
        bool fpga;
        std::function<void()> fault;
        std::string line;
    } cases[] = {
        {true, [] { sim().failNext("Kiv3_2M_StopApp", 1, 1); },
         "Could not secure communication channel - operation cancelled"},
        {true, [] { sim().failSector(0, 0, 0x42); }, "Could not erase FPGA storage - operation cancelled"},
        {true, [] { sim().failSector(0, 10, 0x42); },
         "Could not erase FPGA storage - operation cancelled. The meter's FPGA storage was partly erased (10 of 24 "
         "sectors): transfer an FPGA image again before use."},
        {true, [] { sim().failNext("Kiv3_2M_ProgramFlashPage", 1, 2); },
         "Could not transfer FPGA - operation cancelled. The meter's FPGA image was erased and holds 0 of"},
        {true, [] { sim().failNext("Kiv3_2M_SetFPGAFileStatus", 1, 1); },
         "Could not set up FPGA storage - operation cancelled. The meter holds the new FPGA pages without their "
         "header, so its FPGA image is not valid: transfer it again before use."},
        {false, [] { sim().failNext("Kiv3_2M_StopApp", 1, 1); },
         "Could not secure communication channel - operation cancelled"},
        {false, [] { sim().failNext("Kiv3_2M_EraseApp", 1, 1); },
         "Could not erase previous Application - operation cancelled"},
        {false, [] { sim().failNext("Kiv3_2M_ProgramAppPage", 1, 1); },
         "Application transfer error - operation cancelled" + AppErased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        c.fault();
        files_.answer(c.fpga ? ttf : xbn);
        (c.fpga ? form->FPGABtn : form->AppBtn)->click();
        sim().failSector(0, -1, 0xFF);
        EXPECT_TRUE(lastLine().startsWith(QString::fromStdString(c.line))) << lastLine().toStdString();
        EXPECT_EQ(form->ProgressGauge->value(), 0);
    }
}

// A cable pulled in the middle of an application transfer: the console says
// the application is gone; plugged in again, the start-up wait ends with the
// operator told what brings the meter back (another transfer, not a start),
// and the link stays for the diagnostics tools.
TEST_F(ThreadedFirmwareTransfer, ACablePulledMidTransferIsToldAndTheStartUpWaitEnds)
{
    start(DorvexWorld);
    TDiagnosticForm* form = diagnostics();
    sim().delay("Kiv3_2M_ProgramAppPage", 5);
    whenCalled("Kiv3_2M_ProgramAppPage", 40, [] { sim().plug(0, 0); });
    files_.answer(appFile());
    form->AppBtn->click();
    sim().delay("Kiv3_2M_ProgramAppPage", 0);
    EXPECT_EQ(lastLine().toStdString(), "Application transfer error - operation cancelled" + AppErased);
    EXPECT_GE(sim().firmwarePages(0, 0), 40);
    EXPECT_LT(sim().firmwarePages(0, 0), 201);

    ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10));
    // The application is gone: after the link's start-up time (passed on
    // the fast clocks) the attempt ends with the link kept and the way back
    // named.
    setClockRate(kTimeOutClockRate);
    ASSERT_EQ(sim().plug(0, 1), 0);
    // Not "Info or Reset": the application is not whole, and only another
    // transfer brings it back.
    ASSERT_TRUE(progressPanelShows(connection_sequence::MeterApplicationIncompleteHelp, 30)) << progressPanel();
    // Nothing more, still on the fast clocks: fifteen ticks of the connect
    // timer, some eleven seconds of the connection's clock.
    const int abandoned = testsupport::sharedTraces().count("Abandoning meter connection timer1");
    const testsupport::TimerTicks ticks(window_->connectTimer());
    ASSERT_TRUE(waitFor([&ticks] { return ticks.count() >= 15; }, 10));
    setClockRate(1.0);
    screenshot(*window_, "main-application-not-running");
    EXPECT_EQ(testsupport::sharedTraces().count("Abandoning meter connection timer1"), abandoned);
    EXPECT_EQ(progressPanel(), connection_sequence::MeterApplicationIncompleteHelp);
    EXPECT_TRUE(TMeterLink::valid());
    EXPECT_TRUE(form->ToolBar->isEnabled());
}

// After a transfer the meter's application is stopped, and the main status
// bar says so until Info starts it; a meter found stopped at start-up is
// told the same way, and goes on to its settings once it runs.
TEST_F(ThreadedFirmwareTransfer, TheStoppedApplicationIsShownUntilItRunsAgain)
{
    start(DorvexWorld);
    EXPECT_EQ(window_->statusPanelText(2), "Meter running...");
    TDiagnosticForm* form = diagnostics();
    files_.answer(fpgaFile());
    form->FPGABtn->click();
    ASSERT_EQ(lastLine(), "Success - New FPGA file transferred");
    ASSERT_TRUE(progressPanelShows(connection_sequence::MeterApplicationStoppedHelp, 5)) << progressPanel();
    ASSERT_TRUE(settle());
    screenshot(*window_, "main-application-stopped");

    // Pulled out and in again with the application still stopped.
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10));
    const int reads = testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer");
    setClockRate(kTimeOutClockRate);
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(progressPanelShows(connection_sequence::MeterApplicationNotRunningHelp, 30)) << progressPanel();
    setClockRate(1.0);

    // Info starts the application: the settings are read and the meter runs.
    // The start that follows on the fast clocks.
    files_.cancelNext();  // information log
    files_.cancelNext();  // settings file
    setClockRate(kStartClockRate);
    form->InfoBtn->click();
    const bool read = pumpUntil(
        [&] { return testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer") > reads; }, 15);
    setClockRate(1.0);
    ASSERT_TRUE(read);
    ASSERT_TRUE(progressPanelShows("Meter running...", 5)) << progressPanel();
}

// The pulse-input displays report their board alone and never an
// application state: a working display is shown running, not as a meter
// whose application is missing.
TEST_F(ThreadedFirmwareTransfer, ADisplayThatReportsNoApplicationStateIsShownRunning)
{
    for (const char* family : {"Tessiq", "TessiqD", "Lumetto"}) {
        SCOPED_TRACE(family);
        start((std::string("[cable 1]\nFamily=") + family + "\nBootMs=100\n").c_str());
        EXPECT_EQ(progressPanel(), "Meter running...");
        // Several status reports later (fifteen, as in one and a half
        // seconds of real time) it still is.
        ASSERT_TRUE(seeStatusReports(15));
        EXPECT_EQ(progressPanel(), "Meter running...");
        if (std::string(family) == "Tessiq")
            screenshot(*window_, "main-tessiq-running");
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
}

// The diagnostics window offers the FPGA tool only to meters with FPGA
// storage and the App tool only to meters with an application, and its tool
// bar follows the meter while the window stays open.
TEST_F(ThreadedFirmwareTransfer, ToolsPerFamilyFollowTheMeter)
{
    struct Case {
        const char* family;
        bool fpga, app;
    } cases[] = {
        {"Lumetto", false, true},        {"Lumetto-3.2", false, true}, {"ProcessLumetto", false, true},
        {"Tessiq", false, false},        {"Dorvex", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const std::string world = std::string("[cable 1]\nFamily=") + c.family + "\nBootMs=100\n";
        start(world.c_str());
        TDiagnosticForm* form = diagnostics();
        // Its tools follow the connection as it shows.
        waitFor([form] { return form->isVisible() && form->ToolBar->isEnabled(); });
        EXPECT_EQ(form->FPGABtn->isVisible(), c.fpga);
        EXPECT_EQ(form->AppBtn->isVisible(), c.app);
        EXPECT_TRUE(form->InfoBtn->isVisible());
        EXPECT_TRUE(form->ToolBar->isEnabled());
        if (std::string(c.family) == "Dorvex") {
            ASSERT_EQ(sim().plug(0, 0), 0);
            EXPECT_TRUE(pumpUntil([form] { return !form->ToolBar->isEnabled(); }, 10));
            ASSERT_EQ(sim().plug(0, 1), 0);
            EXPECT_TRUE(pumpUntil([form] { return form->ToolBar->isEnabled() && form->FPGABtn->isVisible(); }, 20));
            screenshot(*form, "diagnostics-dorvex-tools");
        }
        form->hide();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
}

// The Hardware Control window's "Transfer FPGA" with no image loaded is
// refused before anything reaches the meter.
TEST_F(ThreadedFirmwareTransfer, TransferFPGAWithoutAnImageTouchesNothing)
{
    start(DorvexWorld);
    THardwareForm* hardware = forms_.hardwareForm.get();
    sim().clearCounts();
    hardware->FPGATransferBtn->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(sim().callCount("Kiv3_2M_StopApp"), 0u);
    EXPECT_EQ(sim().callCount("Kiv3_2M_EraseSector"), 0u);
    EXPECT_EQ(sim().erasedSectors(0), 0u);
    EXPECT_EQ(hardware->logic().State().StatusPanels[0], "No FPGA image loaded");
    EXPECT_EQ(TMeterLink::appStatus(), CAppStatus::asRunning);
}

// While a transfer runs nothing else reaches the meter: every command of
// the tool column and the menus that would is off, and so are the
// settings frame's, the advanced page's and the flow details window's
// controls; an operator who tries them all between two pages reaches
// nothing, the question of none of them opens, and the transfer takes
// every page. Afterwards they are back as they were.
TEST_F(ThreadedFirmwareTransfer, NothingElseReachesTheMeterDuringATransfer)
{
    // The older libraries' names, and the Lumetto's (Kiv3_3), whose
    // Process Lumetto stores every send.
    const std::vector<std::string> olderEntries = {"SetUserConfiguration", "StoreUserConfiguration",
                                                   "RetrieveUserConfiguration", "GetUserConfiguration",
                                                   "TestOutputs", "KeyPress", "AppKeyPress", "ZeroNullMode",
                                                   "SetAppMode"};
    const std::vector<std::string> kiv3_3Entries = {"SetUserConfig", "StoreUserConfig", "RetreiveUserConfig",
                                                    "GetUserConfig", "TestResponse", "KeyPress", "AppKeyPress",
                                                    "ZeroNullMode", "SetAppMode"};
    struct Case {
        const char* world;
        const char* library;
        bool fpga;
        const char* pageEntry;
        const std::vector<std::string>& meterEntries;
    } cases[] = {
        {"[cable 1]\nFamily=Lumetto-3.2\nBootMs=100\n", "Kiv3_2_25", false, "Kiv3_2_25_ProgramAppPage", olderEntries},
        {DorvexWorld, "Kiv3_2M", true, "Kiv3_2M_ProgramFlashPage", olderEntries},
        {DorvexWorld, "Kiv3_2M", false, "Kiv3_2M_ProgramAppPage", olderEntries},
        {"[cable 1]\nFamily=ProcessLumetto\nBootMs=100\n", "Kiv3_3", false, "Kiv3_3_ProgramAppPage", kiv3_3Entries},
    };
    const char* const commands[] = {"SendSettingsBtn", "LoadSettingsBtn",   "SaveSettingsBtn",  "retrieveSettingsBtn",
                                    "TestModeBtn",     "LoadSettingsItem",  "SaveSettingsItem", "SendSettingsItem",
                                    "EnterTestModeItem", "DisconnectItem",  "ResetItem"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + (c.fpga ? " FPGA" : " App"));
        start(c.world);
        TDiagnosticForm* form = diagnostics();
        TInterfaceFrame* frame = window_->settingsFrame();
        TLCDForm* lcd = forms_.lcdForm;
        TAdvancedUserForm* advanced = forms_.advancedUserForm;
        ScriptedModalRunner dialogs;
        const std::string file = c.fpga ? fpgaFile() : appFile();
        sim().clearCounts();
        sim().delay(c.pageEntry, 5);
        std::vector<std::string> enabledDuring;
        const int promptsBefore = static_cast<int>(prompt_.asked().size());
        whenCalled(c.pageEntry, 20, [&] {
            for (const char* name : commands)
                if (window_->action(QString::fromLatin1(name))->isEnabled())
                    enabledDuring.push_back(name);
            if (frame->AnalogModeBox->isEnabled())
                enabledDuring.push_back("AnalogModeBox");
            if (lcd && lcd->LeftButtonBtn->isEnabled())
                enabledDuring.push_back("LeftButtonBtn");
            if (advanced && advanced->ZeroNullBtn->isEnabled())
                enabledDuring.push_back("ZeroNullBtn");
            // The operator tries them all the same.
            for (const char* name : commands)
                window_->action(QString::fromLatin1(name))->trigger();
            window_->SelectPageByCaption(TInterfaceMainForm::UserSettingsCaption);
            QTest::keyClick(frame->AnalogModeBox, Qt::Key_Down);
            if (lcd)
                QTest::mouseClick(lcd->LeftButtonBtn, Qt::LeftButton);
            if (advanced)
                QTest::mouseClick(advanced->ZeroNullBtn, Qt::LeftButton);
            sim().delay(c.pageEntry, 0);
        });
        files_.answer(file);
        (c.fpga ? form->FPGABtn : form->AppBtn)->click();
        sim().delay(c.pageEntry, 0);
        EXPECT_TRUE(enabledDuring.empty()) << ::testing::PrintToString(enabledDuring);
        for (const std::string& entry : c.meterEntries) {
            const std::string qualified = std::string(c.library) + "_" + entry;
            EXPECT_EQ(sim().callCount(qualified.c_str()), 0u) << qualified;
        }
        EXPECT_TRUE(dialogs.ran.empty()) << ::testing::PrintToString(dialogs.ran);
        EXPECT_EQ(static_cast<int>(prompt_.asked().size()), promptsBefore);
        EXPECT_TRUE(consoleHas(c.fpga ? "Success - New FPGA file transferred"
                                      : "Success - New Application program transferred"))
            << console().join('\n').toStdString();
        if (c.fpga)
            EXPECT_EQ(sim().firmwarePages(0, 1), fpga_.FPGALoader.FPGASource().wPages);
        else
            EXPECT_EQ(sim().firmwarePages(0, 0), 201);
        // Back as they were, once the tool has ended.
        for (const char* name : {"SendSettingsItem", "TestModeBtn", "retrieveSettingsBtn", "ResetItem"})
            EXPECT_TRUE(window_->action(QString::fromLatin1(name))->isEnabled()) << name;
        EXPECT_TRUE(frame->AnalogModeBox->isEnabled());
        form->hide();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
}

// Exit once the last page is in (the pause after the success line, the
// application details) asks nothing: the transfer is over. The program
// closes when the tool has ended, its details all written.
TEST_F(ThreadedFirmwareTransfer, ExitAfterTheSuccessLineAsksNothing)
{
    struct Case {
        bool fpga;
        const char* success;
        const char* lastOfTool;
    } cases[] = {
        {true, "Success - New FPGA file transferred", "Success - New FPGA file transferred"},
        {false, "Success - New Application program transferred", "No errors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.success);
        start(DorvexWorld);
        TDiagnosticForm* form = diagnostics();
        bool closedInPause = false;
        auto* poller = new QTimer(window_);
        poller->setInterval(5);
        QObject::connect(poller, &QTimer::timeout, poller, [&, poller] {
            if (lastLine() != QString::fromLatin1(c.success))
                return;
            poller->stop();
            window_->close();
            closedInPause = !window_->closeSequenceDone();
        });
        poller->start();
        files_.answer(c.fpga ? fpgaFile() : appFile());
        (c.fpga ? form->FPGABtn : form->AppBtn)->click();
        EXPECT_TRUE(closedInPause);
        EXPECT_EQ(prompt_.count("A firmware transfer is running."), 0);
        EXPECT_EQ(lastLine(), QString::fromLatin1(c.lastOfTool)) << console().join('\n').toStdString();
        EXPECT_TRUE(pumpUntil([this] { return window_->closeSequenceDone(); }, 5));
        form->hide();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
}

// The advice the main status bar gives follows what the meter holds after
// each kind of cut: an FPGA image left incomplete, an application erased
// and cut, the same application started by Info (which now says it is not
// whole), and a whole transfer afterwards. Every advice fits its panel.
TEST_F(ThreadedFirmwareTransfer, TheAdviceFollowsWhatTheMeterHolds)
{
    const auto panelFits = [this] {
        const TStatusPanel* panel = window_->statusBar()->findChild<TStatusPanel*>(QStringLiteral("StatusPanel2"));
        return panel != nullptr && panel->toolTip().isEmpty();
    };
    // A page that fails half-way, the cable staying in (the FPGA loader
    // tries a page twice).
    const auto cutAt = [this](const char* entry, int times) {
        sim().clearCounts();
        sim().delay(entry, 2);
        whenCalled(entry, 30, [entry, times] {
            sim().failNext(entry, 1, times);
            sim().delay(entry, 0);
        });
    };
    {
        SCOPED_TRACE("FPGA cut");
        start(DorvexWorld);
        TDiagnosticForm* form = diagnostics();
        cutAt("Kiv3_2M_ProgramFlashPage", 2);
        files_.answer(fpgaFile());
        form->FPGABtn->click();
        ASSERT_TRUE(lastLine().startsWith("Could not transfer FPGA - operation cancelled")) << lastLine().toStdString();
        EXPECT_TRUE(progressPanelShows(connection_sequence::MeterFPGAIncompleteHelp, 5)) << progressPanel();
        EXPECT_TRUE(panelFits());
        // Transferred whole: the application (whole all along) only waits
        // for a start.
        files_.answer(fpgaFile());
        form->FPGABtn->click();
        ASSERT_EQ(lastLine(), "Success - New FPGA file transferred");
        EXPECT_TRUE(progressPanelShows(connection_sequence::MeterApplicationStoppedHelp, 5)) << progressPanel();
        form->hide();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
    SCOPED_TRACE("App cut on a Process Lumetto");
    start("[cable 1]\nFamily=ProcessLumetto\nBootMs=100\n");
    TDiagnosticForm* form = diagnostics();
    cutAt("Kiv3_3_ProgramAppPage", 1);
    files_.answer(testsupport::WriteXBN(folder_, "Process.XBN", 192 * 80, 0x54, TEncryptSource()));
    form->AppBtn->click();
    ASSERT_EQ(lastLine().toStdString(), "Application transfer error - operation cancelled" + AppErased);
    EXPECT_TRUE(progressPanelShows(connection_sequence::MeterApplicationIncompleteHelp, 5)) << progressPanel();
    EXPECT_TRUE(panelFits());
    // Info starts what the meter holds, and says it is not whole.
    files_.cancelNext();  // information log
    files_.cancelNext();  // settings file
    form->InfoBtn->click();
    EXPECT_TRUE(consoleHas(TDiagnosticTools::IncompleteApplicationText)) << console().join('\n').toStdString();
    EXPECT_NE(lastLine(), "No errors");
    EXPECT_TRUE(progressPanelShows(connection_sequence::MeterRunningIncompleteHelp, 5)) << progressPanel();
    EXPECT_TRUE(panelFits());
    // Programmed whole again: running, and nothing more to say.
    files_.answer(testsupport::WriteXBN(folder_, "Process.XBN", 192 * 80, 0x54, TEncryptSource()));
    form->AppBtn->click();
    ASSERT_TRUE(consoleHas("Success - New Application program transferred"));
    EXPECT_EQ(lastLine(), "No errors");
    EXPECT_TRUE(progressPanelShows("Meter running...", 5)) << progressPanel();
}

// A transfer goes on with the diagnostics window closed; when it fails
// meanwhile (a page refused, the cable pulled) a message says so with the
// console's failure line, which says what the meter holds, and the window
// opened again shows the transfer's lines.
TEST_F(ThreadedFirmwareTransfer, AFailureWithTheWindowClosedIsToldAndShownOnReopening)
{
    struct Case {
        const char* name;
        bool fpga;
        const char* pageEntry;
        std::function<void()> fault;
        std::string failure;
    } cases[] = {
        {"App page refused", false, "Kiv3_2M_ProgramAppPage", [] { sim().failNext("Kiv3_2M_ProgramAppPage", 1, 1); },
         "Application transfer error - operation cancelled" + AppErased},
        {"App cable pulled", false, "Kiv3_2M_ProgramAppPage", [] { sim().plug(0, 0); },
         "Application transfer error - operation cancelled" + AppErased},
        {"FPGA page refused", true, "Kiv3_2M_ProgramFlashPage",
         [] { sim().failNext("Kiv3_2M_ProgramFlashPage", 1, 2); },
         "Could not transfer FPGA - operation cancelled. The meter's FPGA image was erased and holds "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(DorvexWorld);
        TDiagnosticForm* form = diagnostics();
        sim().clearCounts();
        sim().delay(c.pageEntry, 5);
        const int messagesBefore = prompt_.count(TDiagnosticFormLogic::HiddenFailureCaption);
        whenCalled(c.pageEntry, 20, [form] { form->hide(); });
        whenCalled(c.pageEntry, 40, [&c] {
            c.fault();
            sim().delay(c.pageEntry, 0);
        });
        files_.answer(c.fpga ? fpgaFile() : appFile());
        (c.fpga ? form->FPGABtn : form->AppBtn)->click();
        sim().delay(c.pageEntry, 0);
        ASSERT_FALSE(form->isVisible());
        ASSERT_EQ(prompt_.count(TDiagnosticFormLogic::HiddenFailureCaption), messagesBefore + 1);
        const std::string message = prompt_.last().text;
        EXPECT_NE(message.find(c.failure), std::string::npos) << message;
        // Opened again: the transfer's lines, its failure last.
        diagnostics();
        EXPECT_TRUE(consoleHas(c.fpga ? "Transferring FPGA..." : "Transferring Application..."))
            << console().join('\n').toStdString();
        EXPECT_TRUE(lastLine().startsWith(QString::fromStdString(c.failure))) << lastLine().toStdString();
        form->hide();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
    // A whole transfer with the window closed asks nothing; opened again it
    // shows its success.
    start(DorvexWorld);
    TDiagnosticForm* form = diagnostics();
    sim().delay("Kiv3_2M_ProgramAppPage", 5);
    whenCalled("Kiv3_2M_ProgramAppPage", 20, [form] {
        form->hide();
        sim().delay("Kiv3_2M_ProgramAppPage", 0);
    });
    const int asked = static_cast<int>(prompt_.asked().size());
    files_.answer(appFile());
    form->AppBtn->click();
    EXPECT_EQ(static_cast<int>(prompt_.asked().size()), asked);
    diagnostics();
    EXPECT_TRUE(consoleHas("Success - New Application program transferred")) << console().join('\n').toStdString();
}

// A cable pulled while a diagnostics tool waits in its file dialog: the
// main status bar follows the link meanwhile (not "Meter running..."), and
// each panel shows its whole text.
TEST_F(ThreadedFirmwareTransfer, APulledCableIsShownWhileAToolWaitsInItsFileDialog)
{
    class PullingDialogs final : public platform::FileDialogs {
    public:
        explicit PullingDialogs(std::function<void()> whileOpen) : whileOpen_(std::move(whileOpen))
        {
            platform::setFileDialogs(this);
        }
        ~PullingDialogs() override { platform::setFileDialogs(nullptr); }
        platform::FileDialogResult choose(const platform::FileDialogRequest& request) override
        {
            whileOpen_();
            platform::FileDialogResult cancelled;
            cancelled.filterIndex = request.filterIndex;
            return cancelled;
        }

    private:
        std::function<void()> whileOpen_;
    };
    // A long cable serial: the meter panel's text is wider than the panel.
    start("[cable 1]\nFamily=Lumetto\nSerial=VS836LUMETTO0001\nBootMs=100\n");
    TDiagnosticForm* form = diagnostics();
    ASSERT_EQ(progressPanel(), "Meter running...");
    QStringList cut;
    const auto lookForCutTexts = [&] {
        for (int i = 2; i < TInterfaceMainForm::StatusPanelCount; ++i) {
            const TStatusPanel* panel = window_->statusBar()->findChild<TStatusPanel*>(QStringLiteral("StatusPanel%1").arg(i));
            const int needs = panel->fontMetrics().horizontalAdvance(panel->text()) + 2 * panel->frameWidth();
            if (!panel->text().isEmpty() && panel->contentsRect().width() + 2 * panel->frameWidth() < needs)
                cut << panel->text();
        }
    };
    ASSERT_EQ(window_->statusPanelText(3), "Meter : VS836LUMETTO0001");
    lookForCutTexts();
    std::string panel2, panel3;
    PullingDialogs dialogs([&] {
        sim().plug(0, 0);
        pumpUntil([&] { return window_->statusPanelText(3) == "Meter:disconnected" && progressPanel() != "Meter running..."; },
                  5);
        panel2 = progressPanel();
        panel3 = window_->statusPanelText(3).toStdString();
        lookForCutTexts();
    });
    form->AppBtn->click();
    EXPECT_EQ(lastLine(), "No Application file selected - operation cancelled");
    EXPECT_EQ(panel2, "Waiting for connection ...");
    EXPECT_EQ(panel3, "Meter:disconnected");
    EXPECT_TRUE(cut.isEmpty()) << cut.join('|').toStdString();
}

}  // namespace

namespace {

// Two Dorvex meters, each behind a cable of its own; the second one out.
const char* const TwoDorvexWorld = "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n"
                                   "[cable 2]\nFamily=Dorvex\nSerial=FTDOR002\nBootMs=100\nPlugged=0\n";

class ThreadedIncompleteImages : public ThreadedFirmwareTransfer {
protected:
    // The running transfer of `fpga` (or the application) fails half-way,
    // the cable staying in (the FPGA loader tries a page twice).
    void cutTransfer(TDiagnosticForm* form, bool fpga)
    {
        const char* entry = fpga ? "Kiv3_2M_ProgramFlashPage" : "Kiv3_2M_ProgramAppPage";
        sim().clearCounts();
        sim().delay(entry, 2);
        whenCalled(entry, 30, [entry, fpga] {
            sim().failNext(entry, 1, fpga ? 2 : 1);
            sim().delay(entry, 0);
        });
        files_.answer(fpga ? fpgaFile() : appFile());
        (fpga ? form->FPGABtn : form->AppBtn)->click();
        ASSERT_TRUE(lastLine().startsWith(fpga ? "Could not transfer FPGA - operation cancelled"
                                               : "Application transfer error - operation cancelled"))
            << lastLine().toStdString();
    }
    // Cable `out` pulled and cable `in` plugged, until the link to its
    // meter stands and its panel 2 shows `panel` (the start-up wait of a
    // meter without a whole application on the fast clocks).
    void swapCables(int out, int in, const std::string& panel)
    {
        sim().plug(out, 0);
        ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10));
        ASSERT_NO_FATAL_FAILURE(setClockRate(kTimeOutClockRate));
        sim().plug(in, 1);
        const bool shown = pumpUntil(
            [&] { return TMeterLink::valid() && TMeterLink::connected && progressPanel() == panel; }, 30);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(shown) << progressPanel();
        ASSERT_TRUE(settle()) << "the windows never caught up with the connection";
    }
    // Info with both of its files cancelled, on the fast clocks until the
    // application it starts has run long enough for the settings to be read.
    void info(TDiagnosticForm* form)
    {
        const int reads = testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer");
        files_.cancelNext();  // information log
        files_.cancelNext();  // settings file
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        form->InfoBtn->click();
        const bool read = pumpUntil(
            [&] {
                return testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer") > reads;
            },
            15);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(read);
    }
};

// What a cut transfer left in a meter belongs to that meter: a cut on a
// second meter, behind another cable, leaves the first one's note, so the
// first one, back on its cable, is told to program again (not to start),
// and Info says what it holds and does not end with "No errors"; once it
// runs, panel 2 says that running is not working.
TEST_F(ThreadedIncompleteImages, ACutOnASecondMeterLeavesTheFirstOnesNote)
{
    struct Case {
        bool fpga;
        std::string stopped, running, infoLine;
    } cases[] = {
        {false, connection_sequence::MeterApplicationIncompleteHelp, connection_sequence::MeterRunningIncompleteHelp,
         TDiagnosticTools::IncompleteApplicationText},
        {true, connection_sequence::MeterFPGAIncompleteHelp, connection_sequence::MeterRunningFPGAIncompleteHelp,
         TDiagnosticTools::IncompleteFPGAText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fpga ? "FPGA" : "App");
        start(TwoDorvexWorld);
        TDiagnosticForm* form = diagnostics();
        ASSERT_NO_FATAL_FAILURE(cutTransfer(form, c.fpga));
        ASSERT_TRUE(progressPanelShows(c.stopped, 5)) << progressPanel();
        ASSERT_NO_FATAL_FAILURE(swapCables(0, 1, "Meter running..."));
        ASSERT_EQ(TMeterLink::USBSerial(), "FTDOR002");
        ASSERT_NO_FATAL_FAILURE(cutTransfer(form, c.fpga));
        ASSERT_TRUE(progressPanelShows(c.stopped, 5)) << progressPanel();

        // The first meter again.
        ASSERT_NO_FATAL_FAILURE(swapCables(1, 0, c.stopped));
        ASSERT_EQ(TMeterLink::USBSerial(), "FTDOR001");
        ASSERT_NO_FATAL_FAILURE(info(form));
        const QStringList lines = console();
        EXPECT_TRUE(lines.contains(QString::fromStdString(c.infoLine))) << lines.join('\n').toStdString();
        EXPECT_NE(lastLine(), "No errors") << lines.join('\n').toStdString();
        EXPECT_TRUE(progressPanelShows(c.running, 5)) << progressPanel();
        form->hide();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
    }
}

// An FPGA transfer cut, then the meter reset: its application runs again,
// on an FPGA image that is not valid, and panel 2 says so rather than
// "Meter running...".
TEST_F(ThreadedIncompleteImages, AfterACutFPGATransferAResetDoesNotShowTheMeterJustRunning)
{
    start(DorvexWorld);
    TDiagnosticForm* form = diagnostics();
    ASSERT_NO_FATAL_FAILURE(cutTransfer(form, true));
    ASSERT_TRUE(progressPanelShows(connection_sequence::MeterFPGAIncompleteHelp, 5)) << progressPanel();
    const int reads = testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer");
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    window_->ResetFlowmeterClick();
    const bool read = pumpUntil(
        [&] { return testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer") > reads; },
        30);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    ASSERT_TRUE(read) << progressPanel();
    EXPECT_EQ(TMeterLink::appStatus(), CAppStatus::asRunning);
    EXPECT_TRUE(progressPanelShows(connection_sequence::MeterRunningFPGAIncompleteHelp, 5)) << progressPanel();
    // Several status reports later it still says so.
    ASSERT_TRUE(seeStatusReports(5));
    EXPECT_EQ(progressPanel(), connection_sequence::MeterRunningFPGAIncompleteHelp);
}

// The cable pulled while the application details are read after a whole
// transfer: the console says the read was cut, not that the application is
// missing, since the meter holds every page.
TEST_F(ThreadedIncompleteImages, APullDuringTheAppDetailsSaysTheReadWasCut)
{
    start(DorvexWorld);
    TDiagnosticForm* form = diagnostics();
    sim().clearCounts();
    // The details' read waits a while; meanwhile the cable goes.
    sim().delay("Kiv3_2M_GetAppInfoEx", 300);
    std::atomic<bool> stop{false};
    std::thread puller([&stop] {
        while (!stop && sim().callCount("Kiv3_2M_GetAppInfoEx") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!stop)
            sim().plug(0, 0);
    });
    files_.answer(appFile());
    form->AppBtn->click();
    stop = true;
    puller.join();
    sim().delay("Kiv3_2M_GetAppInfoEx", 0);
    const QStringList lines = console();
    ASSERT_TRUE(lines.contains("Success - New Application program transferred")) << lines.join('\n').toStdString();
    EXPECT_EQ(sim().firmwarePages(0, 0), 201);
    EXPECT_TRUE(lines.contains(TDiagnosticTools::AppDetailsCutText)) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.contains("Application invalid or missing")) << lines.join('\n').toStdString();
}

}  // namespace

namespace {

// A transfer cut by a pulled cable, the cable plugged in again and the
// transfer done again whole: the connection goes on from where it waited
// for the meter's application, as after a whole transfer on a meter that
// had started. The advice to program again is gone, the settings are read,
// an edit is sent and the display shows the meter's flow. An FPGA transfer
// leaves the application stopped, and panel 2 says what starts it; the App
// tool starts what it programmed.
TEST_F(ThreadedIncompleteImages, ATransferRedoneAfterAPullResumesTheConnection)
{
    struct Case {
        const char* name;
        std::string world;
        bool fpga;
        const char* pageEntry;
        // Done again while the start-up wait still runs, not once it has
        // ended with the link kept.
        bool duringStartUpWait;
        const char* incomplete;  // panel 2 once the meter is back
        const char* redone;      // and once the transfer has been done again
    } cases[] = {
        {"Dorvex FPGA", std::string(DorvexWorld) + "Ripple=0\n", true, "Kiv3_2M_ProgramFlashPage", false,
         connection_sequence::MeterFPGAIncompleteHelp, connection_sequence::MeterApplicationStoppedHelp},
        {"Dorvex FPGA in the start-up wait", std::string(DorvexWorld) + "Ripple=0\n", true,
         "Kiv3_2M_ProgramFlashPage", true, "Waiting for meter to start...",
         connection_sequence::MeterApplicationStoppedHelp},
        {"Dorvex App", std::string(DorvexWorld) + "Ripple=0\n", false, "Kiv3_2M_ProgramAppPage", false,
         connection_sequence::MeterApplicationIncompleteHelp, "Meter running..."},
        {"Lumetto App", "[cable 1]\nFamily=Lumetto\nBootMs=100\nRipple=0\n", false, "Kiv3_3_ProgramAppPage", false,
         connection_sequence::MeterApplicationIncompleteHelp, "Meter running..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.world.c_str());
        if (HasFatalFailure())
            return;
        TDiagnosticForm* form = diagnostics();
        const std::string file = c.fpga ? fpgaFile() : appFile();
        QToolButton* tool = c.fpga ? form->FPGABtn : form->AppBtn;

        sim().clearCounts();
        sim().delay(c.pageEntry, 5);
        whenCalled(c.pageEntry, 40, [] { sim().plug(0, 0); });
        files_.answer(file);
        tool->click();
        sim().delay(c.pageEntry, 0);
        ASSERT_TRUE(lastLine().startsWith(c.fpga ? "Could not transfer FPGA - operation cancelled"
                                                 : "Application transfer error - operation cancelled"))
            << lastLine().toStdString();
        ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10));

        const int reads = settingsReads();
        const auto redo = [&] {
            files_.answer(file);
            tool->click();
        };
        const int waits = testsupport::sharedTraces().count(connection_sequence::MeterApplicationNotRunning);
        if (c.duringStartUpWait) {
            // The attempt's wait runs inside the connect timer's tick: the
            // operator's click comes from there too, once the tools follow
            // the meter back on its cable.
            bool redone = false;
            int waitsEnded = -1;
            QTimer poller;
            poller.setInterval(5);
            QObject::connect(&poller, &QTimer::timeout, &poller, [&] {
                if (progressPanel() != c.incomplete || !TMeterLink::connected || !form->ToolBar->isEnabled())
                    return;
                poller.stop();
                waitsEnded = testsupport::sharedTraces().count(connection_sequence::MeterApplicationNotRunning) - waits;
                redo();
                // The rest of the wait on the fast clocks.
                sim().setClockRate(kTimeOutClockRate);
                SetCoreWaitRate(kTimeOutClockRate);
                redone = true;
            });
            poller.start();
            ASSERT_EQ(sim().plug(0, 1), 0);
            ASSERT_TRUE(pumpUntil([&] { return redone; }, 30)) << progressPanel();
            EXPECT_EQ(waitsEnded, 0) << "the start-up wait had ended";
        } else {
            // Back on its cable: the start-up wait ends with the link kept
            // and the way back named (on the fast clocks).
            ASSERT_NO_FATAL_FAILURE(setClockRate(kTimeOutClockRate));
            ASSERT_EQ(sim().plug(0, 1), 0);
            const bool waiting = pumpUntil(
                [&] {
                    return testsupport::sharedTraces().count(connection_sequence::MeterApplicationNotRunning) > waits &&
                           TMeterLink::valid() && TMeterLink::connected;
                },
                30);
            ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
            ASSERT_TRUE(waiting) << progressPanel();
            ASSERT_TRUE(diagnosticsShown());
            ASSERT_EQ(progressPanel(), c.incomplete);
            redo();
        }
        ASSERT_TRUE(consoleHas(c.fpga ? "Success - New FPGA file transferred"
                                      : "Success - New Application program transferred"))
            << console().join('\n').toStdString();
        // On the fast clocks: the start-up wait may still have to end.
        ASSERT_NO_FATAL_FAILURE(setClockRate(kTimeOutClockRate));
        const bool resumed = pumpUntil([&] { return settingsReads() > reads && progressPanel() == c.redone; }, 30);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        EXPECT_TRUE(resumed) << progressPanel() << ", settings read " << settingsReads() - reads << " times";
        ASSERT_TRUE(settle());

        // An edit reaches the meter.
        TInterfaceFrame* frame = window_->settingsFrame();
        window_->SelectPageByCaption(TInterfaceMainForm::UserSettingsCaption);
        typeIntoAndEnter(frame->SetFactorEdit, QStringLiteral("1.5"));
        EXPECT_TRUE(waitFor([] { return meterCopy(0).Cal.fScale == 1.5f; }))
            << frame->statusPanelText(2).toStdString();
        EXPECT_EQ(frame->statusPanelText(2).toStdString().find(TMeterLink::SettingsNotReadText), std::string::npos)
            << frame->statusPanelText(2).toStdString();

        // The display shows the meter's flow, once the application runs
        // (after an FPGA transfer Info starts it, as panel 2 says).
        ASSERT_EQ(sim().setFlow(0, 2.5f), 0);
        if (c.fpga) {
            files_.cancelNext();  // information log
            files_.cancelNext();  // settings file
            form->InfoBtn->click();
        }
        window_->SelectPageByCaption(TLCDForm::Caption);
        const TLCDFormLogic& lcd = forms_.lcdForm->logic();
        const auto showsTheMetersFlow = [&] {
            const TTableRow* row = lcd.flowRow();
            const std::optional<TRowValue> meter = lcd.ValueOf(row, TMeterLink::flowInfo());
            return row->bHasValue && row->fValue > 0 && meter && row->sValue == meter->text;
        };
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        const bool flows = pumpUntil(showsTheMetersFlow, 20);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        EXPECT_TRUE(flows) << lcd.flowRow()->sValue;
        EXPECT_TRUE(progressPanelShows("Meter running...", 5)) << progressPanel();
        form->hide();
    }
}

}  // namespace
