// One gate to the meter, tried through the program's own windows against
// the simulated meters: while a firmware transfer owns the meter, what
// reaches it without a button stays out of its pages: the settings frame's
// typing pause firing, the diagnostics window closed with its data log
// running. What was held back goes afterwards only when still wanted, and
// says so; until then it has no side effects (a data log goes on, no box,
// the frame's state says the meter does not hold it). A message box that the
// operator's own action raises over a transfer says that the transfer
// waits, and the transfer does wait; one that a timer, posted work or a
// library's thread asks for is not shown: its text goes to the status bar
// and the communications panel, and the transfer keeps its pace.
#include "core/MeterLink.h"
#include "core/Scrambler.h"
#include "firmware/FPGASupport.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/DataLogDialog.h"
#include "ui/Communications.h"
#include "ui/DataLogPage.h"
#include "ui/InterfacePanel.h"
#include "ui/PinIO.h"
#include "ui/SystemDiagnostics.h"
#include "ui/TestOutputsDlg.h"
#include "ui/UserMain.h"
#include "ui/controls/DqLists.h"
#include "ui/logic/DiagnosticTools.h"
#include "ui/logic/InterfaceFrameLogic.h"
#include "ui/logic/LinkOperation.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const DorvexWorld = "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n";
const char* const LumettoWorld = "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nBootMs=100\n";

class ThreadedOneGate : public testsupport::ProgramInWorld {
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
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    QStringList console() { return forms_.diagnosticForm->consoleLines(); }
    bool consoleHas(const QString& line) { return console().contains(line); }
    // The communications panel's list of driver messages.
    std::vector<std::string> driverLines()
    {
        std::vector<std::string> lines;
        if (auto* list = forms_.communicationsForm->findChild<QListWidget*>(QStringLiteral("DriverMemo")))
            for (int i = 0; i < list->count(); ++i)
                lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    bool driverLinesHold(const std::string& line)
    {
        const std::vector<std::string> lines = driverLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string messagePanel() const
    {
        return window_->statusPanelText(TInterfaceMainForm::MessagePanel).toStdString();
    }

    TDataLogForm& logPage() { return *window_->dataLogForm(); }
    // The Data Logging page logging Flow into `file`, started as the
    // operator starts it.
    void startLog(const std::string& file)
    {
        window_->SelectPageByCaption(QString::fromLatin1(TDataLogForm::Caption));
        ASSERT_TRUE(waitFor([this] { return logPage().isVisible(); }));
        QTableWidget* grid = logPage().ColumnsGrid;
        const auto found = grid->findItems(QStringLiteral("Flow"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        grid->setFocus();
        grid->setCurrentCell(found.front()->row(), 1);
        QTest::keyClick(grid, Qt::Key_Space);
        logPage().FilenameEdit->SetsFileName(file);
        QTest::mouseClick(logPage().LoggingBtn, Qt::LeftButton);
        ASSERT_TRUE(logPage().logic().bLogFileOpen()) << (prompt_.empty() ? "" : prompt_.last().text);
    }

    std::string fpgaFile() { return folder_.write("Image.TTF", testsupport::TTFText(120000)); }
    std::string appFile() { return testsupport::WriteXBN(folder_, "App.XBN", 192 * 200, 0x52, TEncryptSource()); }


    testsupport::TempFolder folder_{"one-gate"};
    ScriptedFileDialogs files_;
};

// An edit with a typing pause, and the field it ends in. (The pulse width
// has one too, but only the pulse-input displays show it, and they take
// no transfer from the diagnostics window.)
struct TPausedField {
    const char* name;
    COutputType output;  // what pin 1 is set to, so that the field shows
    std::function<QLineEdit*(TInterfaceFrame&)> edit;
    std::function<float(const SUserConfig&)> field;
};

const std::vector<TPausedField>& PausedFields()
{
    static const std::vector<TPausedField> fields = {
        {"Pulses per Litre", COutputType::otPulse,
         [](TInterfaceFrame& f) { return f.PinDetailFrames[0]->OutPulseRateEdit; },
         [](const SUserConfig& s) { return s.Pins[0].fPulsePerUnit; }},
        {"low threshold", COutputType::otAlarmDual,
         [](TInterfaceFrame& f) { return f.PinDetailFrames[0]->OutRateFlowEdit; },
         [](const SUserConfig& s) { return s.Pins[0].fFlowThresholdLow; }},
        {"high threshold", COutputType::otAlarmDual,
         [](TInterfaceFrame& f) { return f.PinDetailFrames[0]->OutRateFlowHighEdit; },
         [](const SUserConfig& s) { return s.Pins[0].fFlowThresholdHigh; }},
        {"scale factor", COutputType::otPulse, [](TInterfaceFrame& f) { return f.SetFactorEdit; },
         [](const SUserConfig& s) { return s.Cal.fScale; }},
    };
    return fields;
}

// A value typed into a field with a typing pause, and the transfer started
// before the pause is over: the pause ends between two firmware pages, and
// the settings do not go there. They go once the transfer has ended, when
// a read shows the meter still differs; the frame's status and the driver
// message say so.
TEST_F(ThreadedOneGate, TheTypingPauseNeverSendsBetweenTwoFirmwarePages)
{
    struct Case {
        const char* name;
        const char* world;
        bool fpga;
        const char* pageEntry;
        const char* settingsEntry;
        std::vector<std::size_t> fields;  // into PausedFields()
    } cases[] = {
        {"Dorvex App", DorvexWorld, false, "Kiv3_2M_ProgramAppPage", "Kiv3_2M_SetUserConfiguration", {0, 1, 2, 3}},
        {"Dorvex FPGA", DorvexWorld, true, "Kiv3_2M_ProgramFlashPage", "Kiv3_2M_SetUserConfiguration", {0}},
        {"Lumetto App", LumettoWorld, false, "Kiv3_3_ProgramAppPage", "Kiv3_3_SetUserConfig", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.world);
        ASSERT_FALSE(HasFatalFailure());
        TDiagnosticForm* form = diagnostics();
        const std::string file = c.fpga ? fpgaFile() : appFile();
        int typed = 20;
        for (std::size_t index : c.fields) {
            const TPausedField& f = PausedFields()[index];
            SCOPED_TRACE(f.name);
            meterHolds([&](SUserConfig& s) {
                SDigitalPinSettings& p = s.Pins[0];
                p.PinMode = CPinType::ptOutput;
                p.OutputMode = f.output;
                p.byOptions = 0;
                p.byFixedWidth = 5;
                p.fPulsePerUnit = 10;
                p.fFlowThresholdLow = 1;
                p.fFlowThresholdHigh = 90;
            });
            ASSERT_FALSE(HasFatalFailure());
            window_->SelectPageByCaption(TInterfaceMainForm::UserSettingsCaption);
            QLineEdit* edit = f.edit(frame());
            ASSERT_TRUE(edit->isVisible() && edit->isEnabled());
            ++typed;
            // Typed, never committed: the pause is what sends it.
            typeInto(edit, QString::number(typed));
            QTimer* pause = frame().updateSettingsTimer();
            ASSERT_TRUE(pause->isActive());
            sim().clearCounts();
            sim().delay(c.pageEntry, 5);
            std::uint64_t sentDuring = 99;
            bool pauseEnded = false;
            std::string statusDuring;
            // The pause ends now, in the middle of the pages.
            whenCalled(c.pageEntry, 20, [pause] { pause->start(1); });
            whenCalled(c.pageEntry, 60, [&] {
                pauseEnded = !pause->isActive();
                sentDuring = sim().callCount(c.settingsEntry);
                statusDuring = frame().statusPanelText(2).toStdString();
                sim().delay(c.pageEntry, 0);
            });
            files_.answer(file);
            (c.fpga ? form->FPGABtn : form->AppBtn)->click();
            sim().delay(c.pageEntry, 0);
            ASSERT_TRUE(consoleHas(c.fpga ? "Success - New FPGA file transferred"
                                          : "Success - New Application program transferred"))
                << console().join('\n').toStdString();
            EXPECT_TRUE(pauseEnded);
            EXPECT_EQ(sentDuring, 0u) << "the settings went between two pages";
            EXPECT_EQ(statusDuring, TMeterLink::SettingsHeldBackText);
            // Afterwards: read again, still different, sent.
            const std::string heldBack = TMeterLink::HeldBackSettingsText;
            ASSERT_TRUE(pumpUntil([&] { return TMeterLink::driverMessage().text.ends_with(heldBack); }, 5));
            if (!c.fpga) {
                EXPECT_EQ(TMeterLink::driverMessage().text, "Sent to the meter: " + heldBack);
                EXPECT_EQ(sim().callCount(c.settingsEntry), 1u);
                EXPECT_EQ(f.field(meterCopy(0)), static_cast<float>(typed));
                EXPECT_TRUE(pumpUntil([&] { return frame().statusPanelText(2).toStdString() == "Sent to the meter: " + heldBack; }, 2))
                    << frame().statusPanelText(2).toStdString();
            }
            TMeterLink::setDriverMessage("", 0);
        }
        form->hide();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
}

// The diagnostics window closed in the middle of a transfer while its own
// data log runs: the log ends, its mode change does not go between two
// pages, and after the transfer it is not sent at all: the transfer
// started the application afresh. The driver message says so.
TEST_F(ThreadedOneGate, ClosingTheDiagnosticsWindowDuringATransferLeavesItsPagesAlone)
{
    struct Case {
        const char* name;
        const char* world;
        const char* pageEntry;
        const char* modeEntry;
    } cases[] = {
        {"Dorvex", DorvexWorld, "Kiv3_2M_ProgramAppPage", "Kiv3_2M_SetAppMode"},
        {"Lumetto", LumettoWorld, "Kiv3_3_ProgramAppPage", "Kiv3_3_SetAppMode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.world);
        ASSERT_FALSE(HasFatalFailure());
        TDiagnosticForm* form = diagnostics();
        ScriptedModalRunner runner;
        forms_.dataLoggingDlg->FilenameEdit->SetsFileName(folder_.path() + "/" + c.name + ".XLF");
        runner.then([](QDialog& d) {
            auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
            dlg.StartLogBtn->click();
            return dlg.result();
        });
        form->ConfigLogBtn->click();
        ASSERT_TRUE(form->logic().bLogging()) << prompt_.last().text;
        sim().clearCounts();
        sim().delay(c.pageEntry, 5);
        std::uint64_t modeDuring = 99;
        bool loggingAfterClose = true;
        whenCalled(c.pageEntry, 20, [&] {
            form->hide();
            loggingAfterClose = form->logic().bLogging();
        });
        whenCalled(c.pageEntry, 60, [&] {
            modeDuring = sim().callCount(c.modeEntry);
            sim().delay(c.pageEntry, 0);
        });
        files_.answer(appFile());
        form->AppBtn->click();
        sim().delay(c.pageEntry, 0);
        EXPECT_FALSE(loggingAfterClose);
        EXPECT_EQ(modeDuring, 0u) << "the log's mode change went between two pages";
        EXPECT_EQ(sim().firmwarePages(0, 0), 201);
        ASSERT_TRUE(pumpUntil(
            [] { return TMeterLink::driverMessage().text == TDiagnosticFormLogic::DataLogModeNotNeededText; }, 5))
            << TMeterLink::driverMessage().text;
        // Said where the mode change was dropped; what it handed on, done.
        ASSERT_TRUE(settle());
        EXPECT_EQ(sim().callCount(c.modeEntry), 0u);
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
    }
}

// The output test owns the meter too: a value typed just before it goes
// to the meter first, and no typing pause reaches the meter while the
// test's dialog is open; the value typed is what the meter holds after.
TEST_F(ThreadedOneGate, ATypingPauseNeverReachesTheMeterDuringAnOutputTest)
{
    start("[cable 1]\nFamily=ProcessLumetto\nSerial=FTPRO001\nBootMs=100\n");
    ASSERT_FALSE(HasFatalFailure());
    meterHolds([](SUserConfig& s) {
        SDigitalPinSettings& p = s.Pins[0];
        p.PinMode = CPinType::ptOutput;
        p.OutputMode = COutputType::otPulse;
        p.fPulsePerUnit = 10;
    });
    ASSERT_FALSE(HasFatalFailure());
    QLineEdit* edit = frame().PinDetailFrames[0]->OutPulseRateEdit;
    ASSERT_TRUE(edit->isVisible());
    typeInto(edit, QStringLiteral("37"));
    QTimer* pause = frame().updateSettingsTimer();
    ASSERT_TRUE(pause->isActive());
    std::uint64_t sentDuring = 99;
    ScriptedModalRunner runner;
    runner.then([&](QDialog& shown) {
        sim().clearCounts();
        shown.show();
        // Whatever of the pause is left ends while the dialog is open.
        if (pause->isActive())
            pause->start(1);
        // Its end commits at once (or is held back): until it has fired.
        waitFor([pause] { return !pause->isActive(); });
        sentDuring = sim().callCount("Kiv3_3_SetUserConfig") + sim().callCount("Kiv3_3_StoreUserConfig");
        QTest::keyClick(&shown, Qt::Key_Escape);
        return int(QDialog::Rejected);
    });
    window_->action(QStringLiteral("TestModeBtn"))->trigger();
    ASSERT_EQ(runner.ran, std::vector<std::string>{"SysTestDialog"});
    EXPECT_EQ(sentDuring, 0u) << "the typing pause reached the meter during the test";
    waitFor([] {
        return meterCopy(0).Pins[0].fPulsePerUnit == 37.0f &&
               TMeterLink::userSettings.Pins[0].fPulsePerUnit == 37.0f;
    });
    EXPECT_EQ(meterCopy(0).Pins[0].fPulsePerUnit, 37.0f);
    EXPECT_EQ(TMeterLink::userSettings.Pins[0].fPulsePerUnit, 37.0f);
}

// A box that stands for a while, as an operator reads it: what the pump
// would run meanwhile runs, and the pages the meter took before and after
// are noted.
class TStandingPrompt final : public platform::Prompt {
public:
    explicit TStandingPrompt(const char* pageEntry) : pageEntry_(pageEntry) {}
    platform::PromptAnswer ask(const std::string&, const std::string& text, platform::PromptButtons,
                               platform::PromptIcon) override
    {
        texts.push_back(text);
        pagesBefore = sim().callCount(pageEntry_);
        DelaySeconds(0.4);
        pagesAfter = sim().callCount(pageEntry_);
        return platform::PromptAnswer::Ok;
    }
    std::vector<std::string> texts;
    std::uint64_t pagesBefore = 0, pagesAfter = 0;

private:
    const char* pageEntry_;
};

// The Data Logging page's message box that the operator's own click raises
// during a transfer says that the transfer waits, and the transfer does: no
// page goes while it stands, and the transfer then takes every page.
TEST_F(ThreadedOneGate, AMessageBoxTheOperatorRaisesOverATransferSaysTheTransferWaits)
{
    start(DorvexWorld);
    ASSERT_FALSE(HasFatalFailure());
    TDiagnosticForm* form = diagnostics();
    const char* pageEntry = "Kiv3_2M_ProgramAppPage";
    TStandingPrompt box(pageEntry);
    sim().clearCounts();
    sim().delay(pageEntry, 5);
    whenCalled(pageEntry, 20, [&] {
        platform::setPrompt(&box);
        // A file the page cannot make: its box, in answer to the click.
        TDataLogForm& page = logPage();
        window_->SelectPageByCaption(QString::fromLatin1(TDataLogForm::Caption));
        page.FilenameEdit->SetsFileName("/proc/no-such-folder/log.CSV");
        QTest::mouseClick(page.LoggingBtn, Qt::LeftButton);
        platform::setPrompt(&prompt_);
        sim().delay(pageEntry, 0);
    });
    files_.answer(appFile());
    form->AppBtn->click();
    sim().delay(pageEntry, 0);
    ASSERT_EQ(box.texts.size(), 1u);
    const std::string& text = box.texts.front();
    const std::string waits = TLinkOperation::TransferWaitsText;
    EXPECT_TRUE(text.size() > waits.size() && text.compare(text.size() - waits.size(), waits.size(), waits) == 0)
        << text;
    EXPECT_EQ(box.pagesAfter, box.pagesBefore) << "pages went while the box stood";
    EXPECT_TRUE(consoleHas("Success - New Application program transferred")) << console().join('\n').toStdString();
    EXPECT_EQ(sim().firmwarePages(0, 0), 201);
    EXPECT_EQ(messagePanel(), "");
    // Without a transfer the same box says nothing of one.
    TDataLogForm& page = logPage();
    page.FilenameEdit->SetsFileName("/proc/no-such-folder/log.CSV");
    page.LoggingBtnClick();
    ASSERT_FALSE(prompt_.asked().empty());
    EXPECT_EQ(prompt_.last().text.find(waits), std::string::npos) << prompt_.last().text;
}

// A box that nobody asked for while a transfer runs (asked by a timer, by
// work posted to the main thread, or on a library's thread) is not shown:
// no box stands over the pages, its text goes to the main window's last
// status panel and the communications panel's list, and the asker gets the
// answer that changes nothing (the default given; else that of the box
// closed without a button, No for a question).
TEST_F(ThreadedOneGate, ABoxNobodyAskedForDuringATransferGoesToTheStatusBar)
{
    using platform::PromptAnswer;
    using platform::PromptButtons;
    using platform::PromptIcon;
    // The data log page's own box, raised by a timer rather than a click.
    const auto pageBox = [this] {
        TDataLogForm& page = logPage();
        page.FilenameEdit->SetsFileName("/proc/no-such-folder/log.CSV");
        page.LoggingBtnClick();
        return PromptAnswer::Ok;
    };
    struct Case {
        const char* name;
        const char* expected;   // the status panel's line
        std::function<PromptAnswer()> ask;
        PromptAnswer answer;    // what the asker got
        bool posted;            // asked from work posted to the main thread
    } cases[] = {
        {"the page's box from a timer", "No columns selected", pageBox, PromptAnswer::Ok, false},
        {"a question from a timer", "Go on? Both lines",
         [] { return platform::ask("", "Go on?\r\nBoth lines", PromptButtons::YesNo, PromptIcon::Question); },
         PromptAnswer::No, false},
        {"a question with its default from posted work", "Warning: Store now?",
         [] {
             return platform::ask("Warning", "Store now?", PromptButtons::YesNoCancel, PromptIcon::Warning,
                                  PromptAnswer::No);
         },
         PromptAnswer::No, true},
        {"a box on a library's thread", "Lost the cable",
         [] {
             PromptAnswer got = PromptAnswer::Ignore;
             std::thread library([&got] { got = platform::ask("", "Lost the cable", PromptButtons::OkCancel); });
             library.join();
             return got;
         },
         PromptAnswer::Cancel, false},
    };
    start(DorvexWorld);
    ASSERT_FALSE(HasFatalFailure());
    TDiagnosticForm* form = diagnostics();
    const char* pageEntry = "Kiv3_2M_ProgramAppPage";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStandingPrompt box(pageEntry);
        platform::setPrompt(&box);
        sim().clearCounts();
        sim().delay(pageEntry, 5);
        std::optional<PromptAnswer> got;
        std::uint64_t pagesAsked = 0, pagesAfter = 0;
        whenCalled(pageEntry, 20, [&] {
            pagesAsked = sim().callCount(pageEntry);
            if (c.posted)
                platform::runOnMainThread([&] { got = c.ask(); });
            else
                got = c.ask();
        });
        // The pages go on at their pace after the ask.
        whenCalled(pageEntry, 40, [&] {
            pagesAfter = sim().callCount(pageEntry);
            sim().delay(pageEntry, 0);
        });
        files_.answer(appFile());
        form->AppBtn->click();
        sim().delay(pageEntry, 0);
        platform::setPrompt(&prompt_);
        EXPECT_TRUE(box.texts.empty()) << box.texts.front();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.answer);
        EXPECT_GE(pagesAfter, 40u);
        EXPECT_GE(pagesAsked, 20u);
        EXPECT_TRUE(consoleHas("Success - New Application program transferred"))
            << console().join('\n').toStdString();
        EXPECT_EQ(sim().firmwarePages(0, 0), 201);
        ASSERT_TRUE(waitFor([&] { return messagePanel() == c.expected; })) << messagePanel();
        EXPECT_TRUE(driverLinesHold(c.expected));
        EXPECT_TRUE(prompt_.empty()) << prompt_.last().text;
    }
}

// A typing pause that ends while a firmware transfer runs, with the Data
// Logging page logging: the change is held back and has no side effects
// meanwhile: no box, the log goes on, the transfer's pages keep coming, and
// the frame's state says the meter does not hold the settings. Once the
// transfer has ended the held send goes, and the state is what the meter's
// copies hold; where it changes the meter, the log stops then, said in the
// status bar and the communications panel (no box: nobody asked).
TEST_F(ThreadedOneGate, AChangeHeldBackByATransferStopsNoLogAndMatchesNothingUntilItGoes)
{
    struct Case {
        const char* name;
        const char* world;
        bool fpga;
        const char* pageEntry;
        const char* outcome;  // before the held-back settings' text
    } cases[] = {
        {"Lumetto App", LumettoWorld, false, "Kiv3_3_ProgramAppPage", "Sent to the meter: "},
        {"Dorvex App", DorvexWorld, false, "Kiv3_2M_ProgramAppPage", "Sent to the meter: "},
        {"Dorvex FPGA", DorvexWorld, true, "Kiv3_2M_ProgramFlashPage", "Sent to the meter: "},
    };
    const std::string heldBack = TMeterLink::HeldBackSettingsText;
    const std::string stopped = TInterfaceFrameLogic::LoggingStoppedText;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.world);
        ASSERT_FALSE(HasFatalFailure());
        TDiagnosticForm* form = diagnostics();
        const std::string file = c.fpga ? fpgaFile() : appFile();
        startLog(folder_.path() + "/" + c.name + ".CSV");
        ASSERT_FALSE(HasFatalFailure());
        window_->SelectPageByCaption(TInterfaceMainForm::UserSettingsCaption);
        const float cutOffBefore = TMeterLink::userSettings.Cal.fCutOff;
        // Typed into Cut Off without Return: the pause is what commits it.
        typeInto(frame().LowFlowCutOffEdit, QStringLiteral("0.75"));
        QTimer* pause = frame().updateSettingsTimer();
        ASSERT_TRUE(pause->isActive());
        sim().clearCounts();
        sim().delay(c.pageEntry, 5);
        bool pauseEnded = false, loggingDuring = false;
        std::string stateDuring, statusDuring;
        std::uint64_t pagesAtPause = 0, pagesDuring = 0;
        whenCalled(c.pageEntry, 20, [&] {
            pagesAtPause = sim().callCount(c.pageEntry);
            pause->start(1);
        });
        whenCalled(c.pageEntry, 60, [&] {
            pauseEnded = !pause->isActive();
            pagesDuring = sim().callCount(c.pageEntry);
            loggingDuring = DataLoggingActive && logPage().logic().bLogFileOpen();
            stateDuring = frame().statusPanelText(1).toStdString();
            statusDuring = frame().statusPanelText(2).toStdString();
            sim().delay(c.pageEntry, 0);
        });
        files_.answer(file);
        (c.fpga ? form->FPGABtn : form->AppBtn)->click();
        sim().delay(c.pageEntry, 0);
        ASSERT_TRUE(consoleHas(c.fpga ? "Success - New FPGA file transferred"
                                      : "Success - New Application program transferred"))
            << console().join('\n').toStdString();
        EXPECT_TRUE(pauseEnded);
        EXPECT_GE(pagesDuring, pagesAtPause + 40) << "the pages stopped coming";
        EXPECT_TRUE(loggingDuring) << "the log was stopped for a change the meter did not get";
        EXPECT_EQ(stateDuring, "Settings do not match meter");
        EXPECT_EQ(statusDuring, TMeterLink::SettingsHeldBackText);
        EXPECT_TRUE(prompt_.empty()) << prompt_.last().text;

        // Afterwards: the held send goes, and the state is the meter's.
        ASSERT_TRUE(pumpUntil([&] { return TMeterLink::driverMessage().text.ends_with(heldBack); }, 5));
        EXPECT_EQ(TMeterLink::driverMessage().text, c.outcome + heldBack);
        ASSERT_TRUE(settle());
        const SUserConfig ram = meterCopy(0), stored = meterCopy(1);
        EXPECT_NE(ram.Cal.fCutOff, cutOffBefore);
        EXPECT_EQ(ram.Cal.fCutOff, TMeterLink::userSettings.Cal.fCutOff);
        const bool bothCopies = std::memcmp(&ram, &stored, offsetof(SUserConfig, wChecksum)) == 0;
        EXPECT_EQ(frame().statusPanelText(1).toStdString(),
                  bothCopies ? "Settings match meter non-volatile memory" : "Settings match meter RAM");
        // The change reached the meter now: the log stopped with it, said
        // without a box.
        EXPECT_FALSE(DataLoggingActive);
        EXPECT_FALSE(logPage().logic().bLogFileOpen());
        EXPECT_EQ(messagePanel(), stopped);
        EXPECT_TRUE(driverLinesHold(stopped));
        EXPECT_TRUE(prompt_.empty()) << prompt_.last().text;
        TMeterLink::setDriverMessage("", 0);
    }
}

}  // namespace
