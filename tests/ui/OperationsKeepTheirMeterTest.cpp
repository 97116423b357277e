// Every operation that belongs to the meter it started on, walked through
// the program's own windows with the meter swapped under it: the operation
// started on the meter behind cable 1, that cable pulled and cable 2 plugged
// with another meter of the same family. Nothing of the operation reaches
// the second meter (no command of its library that changes a meter, once
// that meter is connected; its RAM and non-volatile settings, its last
// output test and its firmware as they were), and the operation ends and
// says what became of its meter.
//
// The table (Operations()) is the one place an operation is added: a row
// names it, gives its world and walks it, calling swap() (or pullAndPlug()
// and secondMeterHere()) at the moment the meter goes from under it, and
// checks what is its own (what it told, what it left).
#include "core/MeterKey.h"
#include "core/MeterLink.h"
#include "core/Scrambler.h"
#include "core/drivers/Kiv3_2MApi.h"
#include "core/drivers/Kiv3_3Api.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/ReadEntries.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextFiles.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "ui/AppendDialog.h"
#include "ui/DataLogDialog.h"
#include "ui/DataLogPage.h"
#include "ui/InterfacePanel.h"
#include "ui/LCDDisplay.h"
#include "ui/SystemDiagnostics.h"
#include "ui/TestOutputsDlg.h"
#include "ui/UserMain.h"
#include "ui/controls/DqLists.h"
#include "ui/logic/LinkOperation.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

class ThreadedOperationsKeepTheirMeter;

struct TOperation {
    const char* name;  // the row's name in the test's (letters and digits only)
    // Two cables of one family, the second one out.
    const char* world;
    std::function<void(ThreadedOperationsKeepTheirMeter&)> walk;
};

void PrintTo(const TOperation& op, std::ostream* out)
{
    *out << op.name;
}

// The checksum aside: the meter sets its own.
bool sameSettings(const SUserConfig& a, const SUserConfig& b)
{
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

// What the simulated world holds of the meter behind a cable.
struct TMeterState {
    SUserConfig ram{}, nv{};
    STestValues lastTest{};
    int appPages = 0, fpgaPages = 0;
    std::uint64_t erased = 0;
};

TMeterState stateOf(int cable)
{
    TMeterState s;
    EXPECT_EQ(sim().readUserSettings(cable, 0, &s.ram), 0);
    EXPECT_EQ(sim().readUserSettings(cable, 1, &s.nv), 0);
    EXPECT_EQ(sim().lastTest(cable, &s.lastTest), 0);
    s.appPages = sim().firmwarePages(cable, 0);
    s.fpgaPages = sim().firmwarePages(cable, 1);
    s.erased = sim().erasedSectors(cable);
    return s;
}

class ThreadedOperationsKeepTheirMeter : public testsupport::ProgramInWorld,
                                         public testing::WithParamInterface<TOperation> {
public:
    // --- For the rows -------------------------------------------------------
    using ProgramInWorld::nextReportsShown;
    using ProgramInWorld::pumpUntil;
    using ProgramInWorld::settle;
    using ProgramInWorld::typeInto;
    using ProgramInWorld::waitFor;
    using ProgramInWorld::whenCalled;
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    TInterfaceMainForm& mainWindow() { return *window_; }
    testsupport::ScriptedPrompt& prompt() { return prompt_; }
    // The meter the operation started on, and the cable of the other.
    const TMeterKey& firstMeter() const { return first_; }
    // The library of the family the row's world has ("Kiv3_2M", "Kiv3_3").
    const std::string& library() const { return library_; }
    const std::string& secondCable() const { return secondCable_; }
    // The meter behind a cable, as the simulated world holds it.
    static SUserConfig copyOf(int cable, int nv)
    {
        SUserConfig c{};
        EXPECT_EQ(sim().readUserSettings(cable, nv, &c), 0);
        return c;
    }

    // Cable 1 out, until the program has seen it go, and cable 2 in. The
    // program finds the second meter by itself, once nothing keeps the link
    // (a transfer does, to its end).
    void pullAndPlug()
    {
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        sim().plug(0, 0);
        const bool gone = pumpUntil([] { return !TMeterLink::connected; }, 10);
        readsAtPlug_ = settingsReads();
        sim().plug(1, 1);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(gone) << "the pulled cable was never seen";
    }
    // Until the second meter is connected, known by its own serial (in a
    // family that has one) and its settings read; from then on every call
    // of the meter's library reaches that meter, and they are counted
    // afresh.
    void secondMeterHere()
    {
        if (secondHere_)
            return;
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        const bool here = pumpUntil(
            [this] {
                const TMeterKey now = TMeterLink::currentMeter();
                return TMeterLink::valid() && now.cableSerial == secondCable_ &&
                       now.meterSerial.empty() == first_.meterSerial.empty() && settingsReads() > readsAtPlug_;
            },
            30);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(here) << "the second meter was never read";
        ASSERT_TRUE(settle()) << "the windows never caught up with the second meter";
        sim().clearCounts();
        secondHere_ = true;
    }
    void swap()
    {
        ASSERT_NO_FATAL_FAILURE(pullAndPlug());
        ASSERT_NO_FATAL_FAILURE(secondMeterHere());
    }
    // A text the operation showed where only the row can read it (a
    // dialog's status before the dialog closes).
    void heard(const std::string& text) { heard_.push_back(text); }

    testsupport::TempFolder& folder() { return folder_; }
    ScriptedFileDialogs& files() { return files_; }
    TProgramForms& forms() { return forms_; }
    TDiagnosticForm& diagnostics()
    {
        window_->DiagToolsBtnClick();
        QCoreApplication::processEvents();
        return *forms_.diagnosticForm;
    }
    // The data logging page with its columns built from the flow details
    // (which build their rows only while in sight) and "Flow" ticked.
    TDataLogForm& dataLogPageLoggingFlow()
    {
        TDataLogForm& page = *window_->dataLogForm();
        window_->SelectPageByCaption(TLCDForm::Caption);
        const bool built = waitFor([&page] { return page.ColumnsGrid->rowCount() > 1; }, 10);
        EXPECT_TRUE(built) << "the data logging page has no columns";
        const auto found = page.ColumnsGrid->findItems(QStringLiteral("Flow"), Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1);
        if (found.size() == 1)
            page.ColumnsGrid->item(found.front()->row(), 2)->setCheckState(Qt::Checked);
        return page;
    }

    // --- The walk -----------------------------------------------------------
    void walkAndCheck(const TOperation& op)
    {
        start(op.world);
        if (HasFatalFailure())
            return;
        // A family without an internal serial (the Dorvex) is known by its
        // cable alone.
        first_ = TMeterLink::currentMeter();
        library_ = TMeterLink::link->BoardType() == CBoardType::bd836_361 ? "Kiv3_2M" : "Kiv3_3";
        const TMeterState before = stateOf(1);
        // The second cable's serial as the row's world gives it.
        const std::string world = op.world;
        const std::size_t second = world.find("[cable 2]");
        const std::size_t serial = world.find("Serial=", second);
        ASSERT_TRUE(second != std::string::npos && serial != std::string::npos) << "the world names no second cable";
        secondCable_ = world.substr(serial + 7, world.find('\n', serial) - serial - 7);

        op.walk(*this);
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(secondMeterHere());
        // Whatever the operation would still send has gone by then.
        ASSERT_TRUE(nextReportsShown(5));

        std::vector<std::string> reached;
        EXPECT_EQ(writesOf(library_, &reached), 0u)
            << "reached the second meter: " << testing::PrintToString(reached);
        const TMeterState after = stateOf(1);
        EXPECT_TRUE(sameSettings(after.ram, before.ram)) << "the second meter's RAM changed (analogue mode "
                                                         << int(after.ram.Analog.Mode) << ")";
        EXPECT_TRUE(sameSettings(after.nv, before.nv)) << "the second meter's stored settings changed (analogue mode "
                                                       << int(after.nv.Analog.Mode) << ")";
        EXPECT_EQ(std::memcmp(&after.lastTest, &before.lastTest, sizeof after.lastTest), 0)
            << "the second meter was given an output test";
        EXPECT_EQ(after.appPages, before.appPages);
        EXPECT_EQ(after.fpgaPages, before.fpgaPages);
        EXPECT_EQ(after.erased, before.erased);
        const std::vector<std::string> texts = everythingSaid();
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [this](const std::string& t) { return tellsOfFirst(t); }))
            << "nothing said what became of the meter (" << MeterName(first_)
            << "); said: " << testing::PrintToString(texts);
    }

private:
    // Calls of the library's entries that change a meter, since the second
    // meter came.
    static std::uint64_t writesOf(const std::string& library, std::vector<std::string>* which)
    {
        std::vector<std::string> entries;
        if (library == "Kiv3_2M")
            entries.assign(Kiv3_2MApi::EntryPointNames.begin(), Kiv3_2MApi::EntryPointNames.end());
        else
            entries.assign(Kiv3_3Api::EntryPointNames.begin(), Kiv3_3Api::EntryPointNames.end());
        std::uint64_t total = 0;
        for (const std::string& entry : entries) {
            if (testsupport::OnlyReads(entry))
                continue;
            const std::uint64_t calls = sim().callCount((library + "." + entry).c_str());
            if (calls)
                which->push_back(entry + " x" + std::to_string(calls));
            total += calls;
        }
        return total;
    }
    // What became of the first meter, in the words every operation uses
    // (core/MeterKey.h): gone, another meter there, or the same meter
    // behind the other cable.
    bool tellsOfFirst(const std::string& text) const
    {
        const bool gone = text.find("the meter (" + MeterName(first_)) != std::string::npos &&
                          text.find("is not connected") != std::string::npos;
        const bool other = text.find("another meter is now connected (cable " + secondCable_) != std::string::npos;
        const bool moved = text.find("is now behind another cable (" + secondCable_ + ")") != std::string::npos;
        return gone || other || moved;
    }
    // Every place the program tells the operator something: its boxes, the
    // status panels, the driver message, and what the rows heard.
    std::vector<std::string> everythingSaid()
    {
        std::vector<std::string> texts = heard_;
        for (const std::string& t : prompt_.texts())
            texts.push_back(t);
        for (int i = 0; i < 3; ++i)
            texts.push_back(frame().statusPanelText(i).toStdString());
        for (int i = 0; i < 5; ++i)
            texts.push_back(window_->statusPanelText(i).toStdString());
        texts.push_back(TMeterLink::driverMessage().text);
        for (const QString& line : forms_.diagnosticForm->consoleLines())
            texts.push_back(line.toStdString());
        for (int i = 0; i < 2; ++i)
            texts.push_back(window_->dataLogForm()->statusPanelText(i).toStdString());
        texts.erase(std::remove(texts.begin(), texts.end(), std::string()), texts.end());
        return texts;
    }

    void TearDown() override
    {
        sim().release();
        ProgramInWorld::TearDown();
    }

    testsupport::TempFolder folder_{"keep-their-meter"};
    ScriptedFileDialogs files_;
    TMeterKey first_;
    std::string library_;
    std::string secondCable_;
    int readsAtPlug_ = 0;
    bool secondHere_ = false;
    std::vector<std::string> heard_;
};

// --- The output test ----------------------------------------------------------

// A test of 0..10V running, the meter swapped under the open dialog, then
// what an operator does who takes the dialog for the new meter's: 0..5V,
// Start Test, Cancel Test. The dialog offers the other meter nothing and
// says what became of its own; closed, it leaves the give-back due to the
// meter tested alone (kept for a later run where that meter stores what it
// is sent), and the frame shows the meter now connected as it is.
void OutputTestWalk(ThreadedOperationsKeepTheirMeter& t)
{
    const bool storesOnSend = TMeterLink::link->sendAlsoStores();
    bool startOffered = true;
    ScriptedModalRunner runner;
    runner.then([&](QDialog& shown) {
        auto& d = dynamic_cast<TSysTestDialog&>(shown);
        d.show();
        QCoreApplication::processEvents();
        d.analogModeButtons->button(2)->click();
        d.EndTestBtn->click();
        [&] {
            ASSERT_TRUE(t.pumpUntil([&] { return d.EndTestBtn->text() == QStringLiteral("Cancel Test"); }, 5))
                << "the test never ran";
            ASSERT_NO_FATAL_FAILURE(t.swap());
            // The dialog has taken the new meter in: its first records.
            ASSERT_TRUE(t.nextReportsShown(3));
            // In the words of what became of its meter: gone, another
            // meter, or the same one behind the other cable.
            const TMeterKey now = TMeterLink::currentMeter();
            EXPECT_EQ(d.statusText().toStdString(),
                      TSysTestDialogLogic::NotTestingText +
                          MeterChangeText(t.firstMeter(), now, MatchMeter(t.firstMeter(), now, true)));
            if (!now.meterSerial.empty() && now.meterSerial == t.firstMeter().meterSerial) {
                EXPECT_NE(d.statusText().toStdString().find("the same meter (meter " + now.meterSerial + ")"),
                          std::string::npos);
            }
            t.heard(d.statusText().toStdString());
            testsupport::screenshot(d, std::string("output-test-meter-swapped-") +
                                           t.GetParam().name);
            startOffered = d.EndTestBtn->isEnabled() && d.EndTestBtn->text() == QStringLiteral("Start Test");
            d.analogModeButtons->button(1)->click();
            d.EndTestBtn->click();  // "Start Test"
            if (t.pumpUntil([&] { return d.EndTestBtn->text() == QStringLiteral("Cancel Test"); }, 2))
                d.EndTestBtn->click();  // "Cancel Test"
        }();
        if (d.isVisible())
            QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    t.mainWindow().action(QStringLiteral("TestModeBtn"))->trigger();
    ASSERT_EQ(runner.ran, std::vector<std::string>{"SysTestDialog"});
    EXPECT_FALSE(startOffered) << "the dialog offered Start Test to another meter";
    ASSERT_NO_FATAL_FAILURE(t.secondMeterHere());
    ASSERT_TRUE(t.settle());
    t.heard(t.frame().statusPanelText(2).toStdString());

    // The frame shows the meter connected now, as that meter holds it.
    const SUserConfig ram = ThreadedOperationsKeepTheirMeter::copyOf(1, 0);
    const SUserConfig nv = ThreadedOperationsKeepTheirMeter::copyOf(1, 1);
    EXPECT_EQ(t.frame().AnalogModeBox->currentIndex(), static_cast<int>(ram.Analog.Mode));
    EXPECT_EQ(t.mainWindow().settingsStateText().toStdString(),
              sameSettings(ram, nv) ? "Settings match meter non-volatile memory" : "Settings match meter RAM");
    EXPECT_EQ(t.frame().statusPanelText(2).toStdString().rfind(TInterfaceFrameLogic::GiveBackDueText, 0), 0u)
        << t.frame().statusPanelText(2).toStdString();

    // What is left to give back is the tested meter's alone, and Exit's
    // note names only it.
    const std::vector<TOutputTestLeft> left = TMeterLink::outputTestsLeft();
    if (storesOnSend) {
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].meter, t.firstMeter());
        EXPECT_EQ(left[0].test, CAnalogMode::an0_10V);
    } else {
        EXPECT_TRUE(left.empty()) << left.size() << " meters, the first " << MeterName(left.front().meter);
    }
    const std::string note = TMeterLink::outputTestsLeftText();
    EXPECT_EQ(note.find("cable " + t.secondCable()), std::string::npos) << note;
    // No box but the one a pull during a test raises, on every family.
    for (const std::string& text : t.prompt().texts())
        EXPECT_EQ(text, "Meter disconnected before settings updated");
}

// --- The data logs -------------------------------------------------------------

// The lines of a text file (CR LF or LF).
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// The first meter flows 0.25 l/s (a row of 15 l/min), the second 0.75 l/s
// (45): a row of 45 is the second meter's.
void twoFlows()
{
    ASSERT_EQ(sim().setFlow(0, 0.25f), 0);
    ASSERT_EQ(sim().setFlow(1, 0.75f), 0);
}

void expectNoRowOfTheSecondMeter(const std::string& text)
{
    const std::vector<std::string> lines = linesOf(text);
    EXPECT_GE(lines.size(), 2u) << "no row of the first meter either";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("45")), 0) << text;
}

// The Data Logging page's CSV log, running on the first meter.
void DataLogPageWalk(ThreadedOperationsKeepTheirMeter& t)
{
    ASSERT_NO_FATAL_FAILURE(twoFlows());
    TDataLogForm& page = t.dataLogPageLoggingFlow();
    ASSERT_FALSE(t.HasFailure());
    const std::string csv = t.folder().file("page.CSV");
    page.FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page.LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page.logic().bLogFileOpen()) << t.prompt().last().text;
    ASSERT_TRUE(t.pumpUntil([&page] { return page.logic().iLogCount >= 3; }, 10));
    ASSERT_NO_FATAL_FAILURE(t.swap());
    ASSERT_TRUE(t.nextReportsShown(10));
    EXPECT_FALSE(page.logic().bLogFileOpen()) << "the log went on with another meter";
    if (page.logic().bLogFileOpen())
        QTest::mouseClick(page.LoggingBtn, Qt::LeftButton);
    expectNoRowOfTheSecondMeter(t.folder().read("page.CSV"));
}

// Start Logging on a file that is there: the meter is swapped while the
// "File already exists" question stands, and Append is answered.
void AppendWalk(ThreadedOperationsKeepTheirMeter& t)
{
    ASSERT_NO_FATAL_FAILURE(twoFlows());
    TDataLogForm& page = t.dataLogPageLoggingFlow();
    ASSERT_FALSE(t.HasFailure());
    page.FilenameEdit->SetsFileName(t.folder().write("append.CSV", "Flow (l/min)\r\n15\r\n"));
    ScriptedModalRunner runner;
    runner.then([&t](QDialog& d) {
        auto& question = dynamic_cast<TAppendDlg&>(d);
        [&t] { ASSERT_NO_FATAL_FAILURE(t.swap()); }();
        question.AppendButton->click();
        return question.result();
    });
    QTest::mouseClick(page.LoggingBtn, Qt::LeftButton);
    ASSERT_EQ(runner.ran, std::vector<std::string>{"AppendDlg"});
    ASSERT_TRUE(t.nextReportsShown(10));
    EXPECT_FALSE(page.logic().bLogFileOpen()) << "the log appends the other meter's rows";
    if (page.logic().bLogFileOpen())
        QTest::mouseClick(page.LoggingBtn, Qt::LeftButton);
    expectNoRowOfTheSecondMeter(t.folder().read("append.CSV"));
}

// The diagnostics window's ".XLF" log of the meter's measurements (one a
// second of the meter's time): none of the second meter's.
void DiagnosticsLogWalk(ThreadedOperationsKeepTheirMeter& t)
{
    TDiagnosticForm& form = t.diagnostics();
    const std::string xlf = t.folder().file("diagnostics.XLF");
    t.forms().dataLoggingDlg->FilenameEdit->SetsFileName(xlf);
    {
        ScriptedModalRunner runner;
        runner.then([](QDialog& d) {
            auto& dialog = dynamic_cast<TDataLoggingDlg&>(d);
            dialog.StartLogBtn->click();
            return dialog.result();
        });
        form.ConfigLogBtn->click();
    }
    ASSERT_TRUE(form.logic().bLogging()) << t.prompt().last().text;
    const auto records = [&xlf] { return linesOf(testsupport::fileText(xlf)).size(); };
    const std::size_t header = records();
    // Two measurements of the first meter: twenty statuses, two seconds of
    // its time.
    ASSERT_TRUE(t.nextReportsShown(20));
    ASSERT_GT(records(), header) << "the first meter's measurements were not logged";
    ASSERT_NO_FATAL_FAILURE(t.pullAndPlug());
    const std::size_t firstMeters = records();
    ASSERT_NO_FATAL_FAILURE(t.secondMeterHere());
    // Three of the second meter's measurements.
    ASSERT_TRUE(t.nextReportsShown(30));
    EXPECT_EQ(records(), firstMeters) << "the second meter's measurements were logged";
    EXPECT_FALSE(form.logic().bLogging()) << "the log went on with another meter";
}

// --- The transfers ------------------------------------------------------------

// A firmware transfer (the application, or the FPGA image) cut by the
// swap half-way: the second meter's firmware stays as it was, and what the
// cut left is noted for the first meter, not for the one connected after.
void TransferWalk(ThreadedOperationsKeepTheirMeter& t, bool fpga)
{
    TDiagnosticForm& form = t.diagnostics();
    // Literals: the poller may outlive the walk.
    const bool kiv3_3 = t.library() == "Kiv3_3";
    const char* page = fpga ? (kiv3_3 ? "Kiv3_3_ProgramFlashPage" : "Kiv3_2M_ProgramFlashPage")
                            : (kiv3_3 ? "Kiv3_3_ProgramAppPage" : "Kiv3_2M_ProgramAppPage");
    sim().clearCounts();
    sim().delay(page, 5);
    t.whenCalled(page, 40, [&t, page] {
        sim().delay(page, 0);
        t.pullAndPlug();
    });
    t.files().answer(fpga ? t.folder().write("Image.TTF", testsupport::TTFText(120000))
                          : testsupport::WriteXBN(t.folder(), "App.XBN", 192 * 200, 0x52, TEncryptSource()));
    (fpga ? form.FPGABtn : form.AppBtn)->click();
    sim().delay(page, 0);
    const QStringList console = form.consoleLines();
    EXPECT_FALSE(console.contains(fpga ? QStringLiteral("Success - New FPGA file transferred")
                                       : QStringLiteral("Success - New Application program transferred")))
        << console.join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(t.secondMeterHere());
    const TLinkOperation::Kind kind = fpga ? TLinkOperation::Kind::FPGA : TLinkOperation::Kind::Application;
    EXPECT_TRUE(TLinkOperation::leftIncomplete(kind, t.firstMeter()));
    EXPECT_FALSE(TLinkOperation::leftIncomplete(kind, TMeterLink::currentMeter()))
        << "the cut is noted for " << MeterName(TMeterLink::currentMeter());
}

void AppTransferWalk(ThreadedOperationsKeepTheirMeter& t)
{
    TransferWalk(t, false);
}

void FPGATransferWalk(ThreadedOperationsKeepTheirMeter& t)
{
    TransferWalk(t, true);
}

// --- The settings sent by themselves --------------------------------------------

// The scale factor typed, not committed: the typing pause runs out with
// the second meter behind the link.
void TypingPauseWalk(ThreadedOperationsKeepTheirMeter& t)
{
    QTimer* pause = t.frame().updateSettingsTimer();
    ThreadedOperationsKeepTheirMeter::typeInto(t.frame().SetFactorEdit, QStringLiteral("2.5"));
    ASSERT_TRUE(pause->isActive()) << "typing started no pause";
    // On the fast clocks, well inside the pause (the window's own timer,
    // on real time).
    ASSERT_NO_FATAL_FAILURE(t.swap());
    ASSERT_TRUE(t.pumpUntil([pause] { return !pause->isActive(); },
                            TInterfaceFrame::UpdateSettingsInterval_ms / 1000.0 + 1.0));
    ASSERT_TRUE(t.settle());
}

// A send held back while the output test owns the meter (the typing pause
// ran out in the dialog's loop), the meter swapped while it waits, the
// dialog closed.
void HeldSendWalk(ThreadedOperationsKeepTheirMeter& t)
{
    QTimer* pause = t.frame().updateSettingsTimer();
    ScriptedModalRunner runner;
    runner.then([&](QDialog& shown) {
        shown.show();
        [&] {
            ThreadedOperationsKeepTheirMeter::typeInto(t.frame().SetFactorEdit, QStringLiteral("2.5"));
            ASSERT_TRUE(pause->isActive()) << "typing started no pause";
            pause->start(1);
            ASSERT_TRUE(t.waitFor([pause] { return !pause->isActive(); }));
            ASSERT_EQ(t.frame().statusPanelText(2).toStdString(), TMeterLink::SettingsHeldBackText)
                << "the send was not held back";
            ASSERT_NO_FATAL_FAILURE(t.swap());
        }();
        QTest::keyClick(&shown, Qt::Key_Escape);
        return int(QDialog::Rejected);
    });
    t.mainWindow().action(QStringLiteral("TestModeBtn"))->trigger();
    ASSERT_EQ(runner.ran, std::vector<std::string>{"SysTestDialog"});
    ASSERT_TRUE(t.settle());
}

// --- The table ----------------------------------------------------------------

const std::vector<TOperation>& Operations()
{
    static const std::vector<TOperation> operations = {
        {"OutputTestLumetto",
         "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\n[cable 2]\nFamily=Lumetto\nSerial=FTLUM002\nPlugged=0\n",
         OutputTestWalk},
        {"OutputTestProcessLumetto",
         "[cable 1]\nFamily=ProcessLumetto\nSerial=FTPRO001\n"
         "[cable 2]\nFamily=ProcessLumetto\nSerial=FTPRO002\nPlugged=0\n",
         OutputTestWalk},
        {"OutputTestDorvex",
         "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n"
         "[cable 2]\nFamily=Dorvex\nSerial=FTDOR002\nBootMs=100\nPlugged=0\n",
         OutputTestWalk},
        // The same meter (its own serial) on the other cable is told as
        // such, and is not the meter tested either: the test's key is both.
        {"OutputTestSameMeterOnTheOtherCable",
         "[cable 1]\nFamily=ProcessLumetto\nSerial=FTPRO001\n"
         "[cable 2]\nFamily=ProcessLumetto\nSerial=FTPRO002\nMeterSerial=MFTPRO001\nPlugged=0\n",
         OutputTestWalk},
        {"DataLogPage",
         "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nRipple=0\n"
         "[cable 2]\nFamily=Lumetto\nSerial=FTLUM002\nRipple=0\nPlugged=0\n",
         DataLogPageWalk},
        // Its own serial behind the other cable: told as the same meter,
        // and another key all the same.
        {"DataLogPageSameMeterOnTheOtherCable",
         "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nRipple=0\n"
         "[cable 2]\nFamily=Lumetto\nSerial=FTLUM002\nMeterSerial=MFTLUM001\nRipple=0\nPlugged=0\n",
         DataLogPageWalk},
        {"Append",
         "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nRipple=0\n"
         "[cable 2]\nFamily=Lumetto\nSerial=FTLUM002\nRipple=0\nPlugged=0\n",
         AppendWalk},
        {"DiagnosticsLog",
         "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n"
         "[cable 2]\nFamily=Dorvex\nSerial=FTDOR002\nBootMs=100\nPlugged=0\n",
         DiagnosticsLogWalk},
        {"AppTransfer",
         "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n"
         "[cable 2]\nFamily=Dorvex\nSerial=FTDOR002\nBootMs=100\nPlugged=0\n",
         AppTransferWalk},
        {"AppTransferLumetto",
         "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nBootMs=100\n"
         "[cable 2]\nFamily=Lumetto\nSerial=FTLUM002\nBootMs=100\nPlugged=0\n",
         AppTransferWalk},
        {"FPGATransfer",
         "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n"
         "[cable 2]\nFamily=Dorvex\nSerial=FTDOR002\nBootMs=100\nPlugged=0\n",
         FPGATransferWalk},
        {"TypingPause",
         "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\n[cable 2]\nFamily=Lumetto\nSerial=FTLUM002\nPlugged=0\n",
         TypingPauseWalk},
        {"HeldSend",
         "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\n[cable 2]\nFamily=Lumetto\nSerial=FTLUM002\nPlugged=0\n",
         HeldSendWalk},
    };
    return operations;
}

std::string RowName(const testing::TestParamInfo<TOperation>& info)
{
    return info.param.name;
}

TEST_P(ThreadedOperationsKeepTheirMeter, NothingOfItReachesTheMeterSwappedUnderIt)
{
    walkAndCheck(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Holding, ThreadedOperationsKeepTheirMeter, testing::ValuesIn(Operations()), RowName);

}  // namespace
