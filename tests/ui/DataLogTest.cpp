// The two data logs in the real main window against the simulated world:
// the data logging page writes ten seconds of the Lumetto to a CSV file
// under a "," locale; an existing file asks Append / Overwrite / Cancel in
// the real dialog; a settings change stops the rows; closing the program
// closes both logs; the "Diagnostic Data Log Filename" dialog starts an
// ".XLF" log that the stand-in's measurements fill and that reads back to
// exactly the records sent.
//
// With VARSEN_SCREENSHOT_DIR set, the tests leave pictures of the page and
// the dialogs there, and the files they wrote (run under a real X server, e.g. xvfb-run, with
// QT_QPA_PLATFORM=xcb).
#include "core/DelayedRunner.h"
#include "core/FormatSettings.h"
#include "core/MeterLink.h"
#include "core/ScramblerKeys.h"
#include "platform/Platform.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "tests/support/LinkCore.h"
#include "tests/support/MemorySettingsStore.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCollector.h"
#include "ui/AppendDialog.h"
#include "ui/DataLogDialog.h"
#include "ui/DataLogPage.h"
#include "ui/controls/FeaturePages.h"
#include "ui/InterfacePanel.h"
#include "ui/LCDDisplay.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramForms.h"
#include "firmware/ProgramFPGA.h"
#include "ui/UserMain.h"
#include "ui/VolatileActionDlg.h"
#include "ui/controls/DqLists.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using testsupport::screenshot;

// With pictures asked for, the files written go beside them.
void keepFile(const std::string& path)
{
    const char* dir = std::getenv("VARSEN_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    std::error_code ignored;
    std::filesystem::copy_file(path, std::filesystem::path(dir) / std::filesystem::path(path).filename(),
                               std::filesystem::copy_options::overwrite_existing, ignored);
}

// An RFC 4180 reader: the records of a text with CR LF line ends. A record
// line without its CR, or a stray quote, fails the test.
std::vector<std::vector<std::string>> readCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            EXPECT_TRUE(field.empty() && !wasQuoted) << "a quote inside an unquoted field at " << i;
            quoted = wasQuoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
            wasQuoted = false;
        } else if (c == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF at " << i;
            ++i;
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            wasQuoted = false;
        } else {
            EXPECT_NE(c, '\n') << "LF without CR at " << i;
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "an open quote at the end";
    EXPECT_TRUE(record.empty() && field.empty()) << "the last line has no CR LF";
    return records;
}

// Copies every measurement the stand-in delivers and logs it, on the
// library's thread, as the diagnostics window does.
class TMeasurementFeed {
public:
    explicit TMeasurementFeed(TDataLoggingDlg& dialog) : dialog_(dialog) {}
    void ProcessMeterResultsMEx()
    {
        SMeasurementExt m = TMeterLink::latestMeasurementCopy();
        std::lock_guard<std::mutex> guard(lock_);
        if (dialog_.LogData(&m, true) > static_cast<int>(sent_.size()))
            sent_.push_back(m);
    }
    std::vector<SMeasurementExt> sent() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_;
    }

private:
    TDataLoggingDlg& dialog_;
    mutable std::mutex lock_;
    std::vector<SMeasurementExt> sent_;
};

class DataLogInWindow : public testsupport::ProgramInWorld {
protected:
    void SetUp() override
    {
        ProgramInWorld::SetUp();
        savedFormat_ = FormatSettings();
    }
    void TearDown() override
    {
        SetFormatSettings(savedFormat_);
        if (window_) {
            // The program's own close; settings left in the meter's RAM are
            // undone, never waited on.
            if (!window_->closeSequenceDone()) {
                ScriptedModalRunner runner;
                runner.then([](QDialog& d) {
                    if (auto* choose = dynamic_cast<TVolatileActionDlgForm*>(&d))
                        choose->btrestore->click();
                    return d.result();
                });
                window_->FormCloseQuery();
            }
            shutdownDelayedRunner();
            QCoreApplication::processEvents();
            FreeProgramForms(forms_);
            window_ = nullptr;
            testsupport::FreeCurrentLink();
        }
        ProgramInWorld::TearDown();
    }

    // The program's windows in their order, connected to the Lumetto, with
    // its rows built and live values shown.
    void start()
    {
        makeWindows("[cable 1]\nFamily=Lumetto\nRipple=0\n");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pumpUntil(
            [this] {
                const TLCDFormLogic& l = window_->lcdForm()->logic();
                return TMeterLink::valid() && TMeterLink::userSettingsState >= 2 && l.rowCount() > 0 &&
                       l.flowRow() && !l.flowRow()->sValue.empty() && page().ColumnsGrid->rowCount() > 1;
            },
            30))
            << "no live values";
        pumpFor(0.5);
    }
    TDataLogForm& page() { return *window_->dataLogForm(); }
    void typeAndLeave(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        if (auto* name = qobject_cast<TDqFilenameEdit*>(edit))
            name->EditFinished();
    }
    // Ticks the "Logged" boxes of these columns the way the operator does
    // (the current row and Space).
    void tick(const std::vector<std::string>& names)
    {
        QTableWidget* grid = page().ColumnsGrid;
        for (const std::string& name : names) {
            const auto found = grid->findItems(QString::fromStdString(name), Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1) << name;
            grid->setFocus();
            grid->setCurrentCell(found.front()->row(), 1);
            QTest::keyClick(grid, Qt::Key_Space);
        }
    }
    std::vector<std::string> gridNames()
    {
        std::vector<std::string> names;
        for (int r = 0; r < page().ColumnsGrid->rowCount(); ++r)
            names.push_back(page().ColumnsGrid->item(r, 1)->text().toStdString());
        return names;
    }

    testsupport::TempFolder folder_;
    TFormatSettings savedFormat_;
};

TEST_F(DataLogInWindow, TenSecondsOfTheLumettoAsRfc4180WithPointNumbersUnderACommaLocale)
{
    SetFormatSettings({',', '.'});
    start();
    EXPECT_TRUE(window_->featurePages()->isDocked(&page()));
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"Flow", "Filtered Flow (l/min)", "Total (litre)",
                                                     "Pin 7 (NPN)", "Pin 6 (PNP)", "Relay", "Analog Current ",
                                                     "Date/Time :"}));
    tick({"Flow", "Filtered Flow (l/min)", "Total (litre)", "Pin 6 (PNP)", "Analog Current ", "Date/Time :"});
    // The date column first: drag its number to the top.
    QTableWidget* grid = page().ColumnsGrid;
    const int dateRow = grid->findItems(QStringLiteral("Date/Time :"), Qt::MatchExactly).front()->row();
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(dateRow, 0)).center());
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(0, 0)).center());
    EXPECT_EQ(gridNames().front(), "Date/Time :");

    page().TitleBox->setChecked(true);
    typeAndLeave(page().TitleEdit, QStringLiteral("Lumetto, bench \"A\""));
    typeAndLeave(page().DateTimeFormatEdit, QStringLiteral("dd mmm yyyy hh:nn:ss"));
    page().FilenameEdit->SetInitialDir(folder_.path() + "/");
    typeAndLeave(page().FilenameEdit, QStringLiteral("bench"));
    EXPECT_EQ(page().FilenameEdit->sFileName(), folder_.file("bench.CSV"));

    window_->SelectPageByCaption(TDataLogForm::Caption);
    pumpFor(0.2);
    screenshot(*window_, "data-logging-setup");
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    EXPECT_EQ(page().LoggingBtn->text(), "Stop Logging");
    EXPECT_FALSE(page().ColumnsGrid->isEnabled());
    pumpFor(10);
    window_->SelectPageByCaption(TDataLogForm::Caption);
    pumpFor(0.3);
    screenshot(*window_, "data-logging-lumetto");
    EXPECT_FALSE(window_->lcdForm()->isVisible()) << "only the current page shows";
    const std::string panel = page().statusPanelText(0).toStdString();
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_FALSE(page().logic().bLogFileOpen());
    EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
    EXPECT_TRUE(prompt_.empty()) << prompt_.size() << ": " << prompt_.last().text;

    // The screen shows the user's separator; the file the point.
    EXPECT_NE(window_->lcdForm()->logic().flowRow()->sValue.find(','), std::string::npos);
    keepFile(folder_.file("bench.CSV"));
    const auto records = readCsv(folder_.read("bench.CSV"));
    ASSERT_GE(records.size(), 2u + 80u) << "about ten rows a second";
    EXPECT_LE(records.size(), 2u + 130u);
    EXPECT_EQ(records[0], std::vector<std::string>{"Lumetto, bench \"A\""});
    EXPECT_EQ(records[1], (std::vector<std::string>{"Date/Time", "Flow", "Filtered Flow (l/min)", "Total (litre)",
                                                    "Pin 6 (PNP)", "Analog Current"}));
    EXPECT_EQ(panel, "Logging sample " + std::to_string(records.size() - 2));
    const std::regex date(R"(\d\d [A-Z][a-z][a-z] 20\d\d \d\d:\d\d:\d\d)");
    const std::regex number(R"(-?\d+(\.\d+)?)");
    const std::regex twoDecimals(R"(-?\d+\.\d\d)");
    for (std::size_t i = 2; i < records.size(); ++i) {
        const auto& r = records[i];
        ASSERT_EQ(r.size(), 6u) << "row " << i;
        EXPECT_TRUE(std::regex_match(r[0], date)) << r[0];
        EXPECT_TRUE(std::regex_match(r[1], number)) << r[1];
        EXPECT_TRUE(std::regex_match(r[2], number)) << r[2];
        EXPECT_TRUE(std::regex_match(r[3], twoDecimals)) << r[3];
        EXPECT_EQ(r[4], "On") << "the alarm above 5 l/min";
        EXPECT_TRUE(std::regex_match(r[5], twoDecimals)) << r[5];
    }
    EXPECT_EQ(records[2][1], "15") << "0.25 l/s";
    EXPECT_EQ(records[2][2], "15") << "the filtered flow in the flow's own units";
}

TEST_F(DataLogInWindow, AnExistingFileAsksAndASettingsChangeStopsTheRows)
{
    start();
    const std::string name = folder_.write("run.CSV", "Flow\r\n1\r\n");
    tick({"Flow"});
    page().FilenameEdit->SetsFileName(name);
    ScriptedModalRunner runner;
    std::string asked;
    runner.then([&asked](QDialog& dialog) {
        auto& question = dynamic_cast<TAppendDlg&>(dialog);
        asked = question.InfoLabel->text().toStdString();
        question.show();
        QCoreApplication::processEvents();
        screenshot(question, "append-question");
        question.AppendButton->click();
        return question.result();
    });
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_EQ(runner.ran, std::vector<std::string>{"AppendDlg"});
    EXPECT_EQ(asked, "File : run\n(" + name + ")\nalready exists. Please select to overwrite or append.");
    ASSERT_TRUE(page().logic().bLogFileOpen());
    pumpFor(1);

    // The operator changes a setting: the rows stop, the file stays open.
    typeAndLeave(window_->settingsFrame()->SetFactorEdit, QStringLiteral("1.5"));
    pumpFor(0.5);
    EXPECT_EQ(prompt_.count("Logging has been stopped due to change of settings"), 1);
    const std::string atStop = folder_.read("run.CSV");
    pumpFor(1);
    EXPECT_EQ(folder_.read("run.CSV"), atStop) << "no rows after the change";
    EXPECT_TRUE(page().logic().bLogFileOpen());
    EXPECT_EQ(page().LoggingBtn->text(), "Stop Logging");
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_FALSE(page().logic().bLogFileOpen());

    const auto records = readCsv(atStop);
    ASSERT_GE(records.size(), 2u + 5u);
    EXPECT_EQ(records[0], std::vector<std::string>{"Flow"});
    EXPECT_EQ(records[1], std::vector<std::string>{"1"}) << "appended: no second header";
    EXPECT_EQ(records[2], std::vector<std::string>{"15"});
}

TEST_F(DataLogInWindow, TheDiagnosticLogRecordsTheStandInsMeasurementsAndClosingTheProgramClosesBothLogs)
{
    store_.write(std::string(TInterfaceMainForm::RegistryKey) + "DataLogging\\File", " " + folder_.file("old.XLF"));
    start();
    TDataLoggingDlg& dialog = *forms_.dataLoggingDlg;
    EXPECT_EQ(dialog.FilenameEdit->sFileName(), folder_.file("old.XLF")) << "the registry's name";
    dialog.FilenameEdit->SetFilter("Extended Log File|*.XLF|All Files|*.*");
    dialog.FilenameEdit->SetDefaultExt(".XLF");

    ScriptedModalRunner runner;
    runner.then([this](QDialog& d) {
        auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
        dlg.show();
        QCoreApplication::processEvents();
        typeAndLeave(dlg.FilenameEdit, QStringLiteral("diag"));
        QCoreApplication::processEvents();
        screenshot(dlg, "diagnostic-data-log-filename");
        dlg.StartLogBtn->click();
        return dlg.result();
    });
    ASSERT_EQ(runModal(dialog), QDialog::Accepted) << prompt_.last().text;
    EXPECT_EQ(dialog.windowTitle(), "Diagnostic Data Log Filename");
    ASSERT_TRUE(dialog.bLogfileOpen());

    TMeasurementFeed feed(dialog);
    TMeterLink::addListener(nWaveForm, MakeProc<&TMeasurementFeed::ProcessMeterResultsMEx>(&feed));
    // The data logging page logs at the same time.
    tick({"Flow"});
    page().FilenameEdit->SetsFileName(folder_.file("page.CSV"));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen());
    ASSERT_TRUE(pumpUntil([&] { return feed.sent().size() >= 3; }, 10)) << "measurements at about 1 Hz";

    // Closing the program closes both.
    ASSERT_TRUE(window_->FormCloseQuery());
    EXPECT_FALSE(dialog.bLogfileOpen());
    EXPECT_FALSE(page().logic().bLogFileOpen());
    std::string kept;
    EXPECT_TRUE(store_.read(std::string(TInterfaceMainForm::RegistryKey) + "DataLogging\\File", kept));
    EXPECT_EQ(kept, folder_.file("diag.XLF"));
    TMeterLink::removeListener(nWaveForm, MakeProc<&TMeasurementFeed::ProcessMeterResultsMEx>(&feed));

    keepFile(folder_.file("diag.XLF"));
    const std::string text = folder_.read("diag.XLF");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines[0], ":INITIALISATION START =========") << "the Kiv3_3 link has no check: the header has it";
    EXPECT_EQ(lines[1].front(), '[');
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != ":LOGGING START ================")
        ++at;
    ASSERT_LT(at + 2, lines.size());
    EXPECT_EQ(lines[at + 1].rfind("Log File created : ", 0), 0u);
    EXPECT_EQ(lines[at + 2], "3.2(1.0) : Size 2136");

    const std::vector<SMeasurementExt> sent = feed.sent();
    ASSERT_EQ(lines.size() - (at + 3), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        TScrambler reader(ScramblerKeys().byDiagnosticLogKey);
        std::uint32_t key = 0;
        int ms = 0;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(XlfReadRecordLine(lines[at + 3 + i], &reader, key, ms, bytes)) << i;
        ASSERT_EQ(bytes.size(), sizeof(SMeasurementExt));
        EXPECT_EQ(std::memcmp(bytes.data(), &sent[i], bytes.size()), 0) << "record " << i;
        EXPECT_NE(key, 0u);
    }
    const auto page = readCsv(folder_.read("page.CSV"));
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page[0], std::vector<std::string>{"Flow"});
}

}  // namespace

// A long path has no blanks to wrap at: the question still shows every
// line whole, inside the screen.
TEST(AppendQuestion, ALongPathIsShownWhole)
{
    TAppendDlg dialog;
    const std::string name = "/home/operator/flow-meter-logs/" + std::string(150, 'x') + "/bench.CSV";
    bool fits = false;
    std::string shown;
    ScriptedModalRunner runner;
    runner.then([&](QDialog& d) {
        auto& question = dynamic_cast<TAppendDlg&>(d);
        question.show();
        QCoreApplication::processEvents();
        screenshot(question, "append-question-long-path");
        shown = question.InfoLabel->text().toStdString();
        // The label wraps at blanks only: every word must fit its width.
        const QFontMetrics metrics = question.InfoLabel->fontMetrics();
        const int inside = question.InfoLabel->contentsRect().width();
        fits = question.width() <= question.screen()->availableGeometry().width() &&
               question.rect().contains(question.InfoLabel->geometry());
        for (const QString& word : question.InfoLabel->text().split(QRegularExpression(QStringLiteral("[ \\n]"))))
            fits = fits && metrics.horizontalAdvance(word) <= inside;
        question.CancelBtn->click();
        return question.result();
    });
    EXPECT_EQ(dialog.ask(ExistingFileQuestion(name)), CExistingFileAnswer::Cancel);
    // Broken where it must be, nothing lost.
    std::string whole = ExistingFileQuestion(name);
    std::erase(whole, '\r');
    std::erase(whole, '\n');
    std::erase(shown, '\n');
    EXPECT_EQ(shown, whole);
    EXPECT_TRUE(fits) << "the question is cut off";
}
