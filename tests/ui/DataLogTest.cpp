// The two data logs in the real main window against the simulated world:
// the data logging page writes ten seconds of the Lumetto to a CSV file
// under a "," locale; an existing file asks Append / Overwrite / Cancel in
// the real dialog; a settings change stops the log; rows come one per new
// frame; a lost file and a full disk are told and leave whole lines; a
// plain name goes to the default folder; closing the program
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
#include "core/OpenLogFiles.h"
#include "core/SavePath.h"
#include "core/ScramblerKeys.h"
#include "platform/Platform.h"
#include "tests/support/OtherProcess.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "tests/support/FileSizeLimit.h"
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
#include "ui/SystemDiagnostics.h"
#include "ui/ProgramForms.h"
#include "firmware/ProgramFPGA.h"
#include "ui/UserMain.h"
#include "ui/VolatileActionDlg.h"
#include "ui/controls/DqLists.h"
#include "ui/controls/StatusPanel.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QGroupBox>
#include <QRadioButton>
#include <QToolButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // its rows built and live values shown. The meter's start-up is not
    // what these tests look at: it passes on the fast clocks, then both are
    // back on real time.
    void start(const std::string& config = "[cable 1]\nFamily=Lumetto\nRipple=0\n")
    {
        makeWindows(config.c_str(), kStartClockRate);
        if (HasFatalFailure())
            return;
        const bool live = pumpUntil(
            [this] {
                const TLCDFormLogic& l = window_->lcdForm()->logic();
                // The flow details show records only while in sight.
                if (TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM && !window_->lcdForm()->isVisible())
                    window_->SelectPageByCaption(TLCDForm::Caption);
                return TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM && l.rowCount() > 0 &&
                       l.flowRow() && !l.flowRow()->sValue.empty() && page().ColumnsGrid->rowCount() > 1;
            },
            30);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(live) << "no live values";
        ASSERT_TRUE(settle()) << "the windows never caught up with the meter";
    }
    // Rows and records count the meter's frames (ten a second) and
    // measurements (one a second) of the meter's own time, not seconds of
    // the program: these waits let `worldSeconds` of it pass on clocks
    // `rate` times as fast, then put both back on real time.
    static constexpr double kLogClockRate = 5.0;
    void pumpWorldFor(double worldSeconds, double rate = kLogClockRate)
    {
        pumpWorldUntil([] { return false; }, worldSeconds, rate);
    }
    bool pumpWorldUntil(const std::function<bool()>& done, double worldSeconds, double rate = kLogClockRate)
    {
        setClockRate(rate);
        const bool met = pumpUntil(done, worldSeconds / rate);
        setClockRate(1.0);
        return met;
    }
    TDataLogForm& page() { return *window_->dataLogForm(); }
    // The rows the page's count shows ("Logging sample <n>"), 0 before any.
    int rowsShown()
    {
        const QString text = page().statusPanelText(0);
        const QString prefix = QStringLiteral("Logging sample ");
        return text.startsWith(prefix) ? text.mid(prefix.size()).toInt() : 0;
    }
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
    ASSERT_TRUE(waitFor([this] { return page().isVisible(); }));
    screenshot(*window_, "data-logging-setup");
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    EXPECT_EQ(page().LoggingBtn->text(), "Stop Logging");
    EXPECT_FALSE(page().ColumnsGrid->isEnabled());
    pumpWorldFor(10);
    window_->SelectPageByCaption(TDataLogForm::Caption);
    waitFor([this] { return page().isVisible() && !window_->lcdForm()->isVisible(); });
    screenshot(*window_, "data-logging-lumetto");
    EXPECT_FALSE(window_->lcdForm()->isVisible()) << "only the current page shows";
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    // Read as the log stops: while it runs the panel is refreshed at a
    // bounded rate and may trail the newest row by a refresh.
    const std::string panel = page().statusPanelText(0).toStdString();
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
    EXPECT_EQ(records[1], (std::vector<std::string>{"Date/Time", "Flow (l/min)", "Filtered Flow (l/min)", "Total (litre)",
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
    const std::string name = folder_.write("run.CSV", "Flow (l/min),Date/Time\r\n1,Tue 25 Dec 2018 14:03:07\r\n");
    // Flow and the date (8th) ticked, the date left in its place.
    tick({"Flow", "Date/Time :"});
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
    pumpWorldFor(1);

    // The operator changes a setting: the log stops, and the page is in its
    // stopped state, with the columns as the operator left them.
    const std::vector<std::string> order = gridNames();
    typeAndLeave(window_->settingsFrame()->SetFactorEdit, QStringLiteral("1.5"));
    waitFor([this] { return prompt_.count("Logging has been stopped due to change of settings") > 0; });
    EXPECT_EQ(prompt_.count("Logging has been stopped due to change of settings"), 1);
    const std::string atStop = folder_.read("run.CSV");
    pumpWorldFor(1);
    EXPECT_EQ(folder_.read("run.CSV"), atStop) << "no rows after the change";
    EXPECT_FALSE(page().logic().bLogFileOpen());
    EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
    const std::vector<QWidget*> controls = {page().ColumnsGrid, page().ScheduleGroup,
                                            static_cast<QWidget*>(page().FilenameEdit), page().TitleBox};
    for (QWidget* control : controls)
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(gridNames(), order);
    QTableWidget* grid = page().ColumnsGrid;
    for (int r = 0; r < grid->rowCount(); ++r)
        EXPECT_EQ(grid->item(r, 2)->checkState() == Qt::Checked, grid->item(r, 1)->text() == "Date/Time :" ||
                                                                     grid->item(r, 1)->text() == "Flow")
            << grid->item(r, 1)->text().toStdString();

    const auto records = readCsv(atStop);
    ASSERT_GE(records.size(), 2u + 5u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"Flow (l/min)", "Date/Time"}));
    EXPECT_EQ(records[1], (std::vector<std::string>{"1", "Tue 25 Dec 2018 14:03:07"})) << "appended: no second header";
    ASSERT_EQ(records[2].size(), 2u);
    EXPECT_EQ(records[2][0], "15");
}

// A settings change while frames wait for a busy main thread: they came
// before the change, so they are the file's last rows, and the stop says
// the settings frame's words alone, not that frames came too fast.
TEST_F(DataLogInWindow, ASettingsChangeWithFramesWaitingWritesThemAndSaysOnlyWhyItStopped)
{
    start();
    tick({"Flow"});
    const std::string csv = folder_.file("change.CSV");
    page().FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    ASSERT_TRUE(pumpWorldUntil([this] { return page().logic().iLogCount >= 3; }, 10)) << "no rows";
    ASSERT_TRUE(settle());
    // The main thread held up (the test's own thread does not pump): the
    // meter's next frames wait for it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (page().logic().waitingFrames() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const std::size_t waiting = page().logic().waitingFrames();
    ASSERT_GE(waiting, 2u) << "no frame came";
    const int rowsBefore = page().logic().iLogCount;
    typeAndLeave(window_->settingsFrame()->SetFactorEdit, QStringLiteral("1.5"));
    ASSERT_TRUE(waitFor([this] { return !page().logic().bLogFileOpen(); }));
    EXPECT_EQ(prompt_.texts(), std::vector<std::string>{"Logging has been stopped due to change of settings"});
    EXPECT_GE(page().logic().iLogCount, rowsBefore + static_cast<int>(waiting)) << "the frames that waited";
    const auto rows = readCsv(folder_.read("change.CSV"));
    EXPECT_EQ(rows.size(), 1u + static_cast<std::size_t>(page().logic().iLogCount));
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
    ASSERT_TRUE(pumpWorldUntil([&] { return feed.sent().size() >= 3; }, 10)) << "measurements at about 1 Hz";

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
    EXPECT_EQ(page[0], std::vector<std::string>{"Flow (l/min)"});
}


// Watches the flow frames the stand-in delivers (a measurement's nFlowInfo
// repeats the last frame's count and is no frame): each frame's count and
// its total as a log row writes it.
class TFrameWatch {
public:
    void FlowInfo()
    {
        const SFlowInfo f = TMeterLink::flowInfo();
        std::lock_guard<std::mutex> guard(lock_);
        if (!totals_.empty() && f.Stats.byCount == lastCount_)
            return;
        lastCount_ = f.Stats.byCount;
        totals_.push_back(WithDecimalPoint(TLCDFormLogic::FormatValue(f.fTotal)));
    }
    std::vector<std::string> totals() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return totals_;
    }

private:
    mutable std::mutex lock_;
    std::uint8_t lastCount_ = 0;
    std::vector<std::string> totals_;
};

using testsupport::TFileSizeLimit;

class DataLogSchedules : public DataLogInWindow,
                         public testing::WithParamInterface<std::tuple<const char*, int>> {};

// One row per new flow frame, each holding that frame's total: counted
// against the frames the stand-in delivered, a row never repeats a frame
// (the measurement of each second is none) and never lags the table.
TEST_P(DataLogSchedules, RowsComeFromNewFramesOnly)
{
    const auto [samples, step] = GetParam();
    start();
    tick({"Total (litre)"});
    if (step > 1) {
        page().NSamplesSel->click();
        typeAndLeave(page().NumberSamplesEdit, QString::fromLatin1(samples));
    }
    page().FilenameEdit->SetsFileName(folder_.file("frames.CSV"));
    TFrameWatch watch;
    TMeterLink::addListener(nFlowInfo, MakeProc<&TFrameWatch::FlowInfo>(&watch));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(4.5);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    TMeterLink::removeListener(nFlowInfo, MakeProc<&TFrameWatch::FlowInfo>(&watch));

    const auto records = readCsv(folder_.read("frames.CSV"));
    const std::vector<std::string> frames = watch.totals();
    ASSERT_GE(records.size(), 1u + 30u / static_cast<std::size_t>(step)) << "about ten frames a second";
    EXPECT_EQ(records[0], std::vector<std::string>{"Total (litre)"});
    // The rows are the frames first, first + step, first + 2 step, ... for
    // one first frame. They are matched by their text, and two frames can
    // hold the same total to two decimals (on a busy machine the world's
    // thread wakes late, sends a frame, and sends the next a few
    // milliseconds of the world's time later), so every first frame is
    // tried rather than the first frame of a row's text taken.
    const std::size_t rows = records.size() - 1;
    for (std::size_t i = 1; i < records.size(); ++i)
        ASSERT_EQ(records[i].size(), 1u) << "row " << i;
    const auto rowsFrom = [&](std::size_t first) {
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t k = first + i * static_cast<std::size_t>(step);
            if (k >= frames.size() || frames[k] != records[i + 1][0])
                return false;
        }
        return true;
    };
    bool found = false;
    for (std::size_t first = 0; first < frames.size() && !found; ++first)
        found = rowsFrom(first);
    if (!found) {
        std::string rowTexts, frameTexts;
        for (std::size_t i = 1; i < records.size(); ++i)
            rowTexts += records[i][0] + " ";
        for (const std::string& f : frames)
            frameTexts += f + " ";
        ADD_FAILURE() << "the rows are not every " << step << " frame(s) in order\nrows:   " << rowTexts
                      << "\nframes: " << frameTexts;
    }
}

INSTANTIATE_TEST_SUITE_P(EverySampleAndEveryThird, DataLogSchedules,
                         testing::Values(std::make_tuple("", 1), std::make_tuple("3", 3)));

// Counts the paints of every widget but the ones named.
class TPaintCount : public QObject {
public:
    explicit TPaintCount(QWidget& root) : root_(root) { qApp->installEventFilter(this); }
    ~TPaintCount() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == &root_ || root_.isAncestorOf(static_cast<QWidget*>(watched))))
            ++counts[watched->objectName().toStdString()];
        return false;
    }
    std::map<std::string, int> counts;

private:
    QWidget& root_;
};

// Logging with the page shown repaints what a row changes (the row count's
// panel), not the page's group boxes at every row.
TEST_F(DataLogInWindow, ARowRepaintsOnlyItsCount)
{
    start();
    tick({"Flow", "Date/Time :"});
    page().FilenameEdit->SetsFileName(folder_.file("paint.CSV"));
    window_->SelectPageByCaption(TDataLogForm::Caption);
    ASSERT_TRUE(waitFor([this] { return page().isVisible(); }));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen());
    // The start's own repaints are over once a few rows are shown; then
    // twenty rows more, counting the paints.
    ASSERT_TRUE(pumpUntil([this] { return rowsShown() >= 5; }, 10)) << page().statusPanelText(0).toStdString();
    std::map<std::string, int> counts;
    {
        TPaintCount paints(page());
        const int first = rowsShown();
        ASSERT_TRUE(pumpUntil([this, first] { return rowsShown() >= first + 20; }, 10));
        counts = paints.counts;
    }
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    const auto rows = readCsv(folder_.read("paint.CSV")).size();
    ASSERT_GE(rows, 20u);
    EXPECT_GE(counts["StatusPanel0"], 5) << "the count is shown";
    for (const auto& [name, count] : counts) {
        if (name != "StatusPanel0") {
            EXPECT_LE(count, 2) << name << " painted again and again";
        }
    }
}

// The status panels paint their text themselves: a screen reader, or
// anything that reads the page's widgets, gets the same text through their
// "text" property and their accessible name, at every change.
TEST_F(DataLogInWindow, TheStatusPanelsExposeTheirText)
{
    start();
    tick({"Flow"});
    page().NSamplesSel->click();
    typeAndLeave(page().NumberSamplesEdit, QStringLiteral("3"));
    page().FilenameEdit->SetsFileName(folder_.file("panels.CSV"));
    window_->SelectPageByCaption(TDataLogForm::Caption);
    std::vector<QWidget*> panels;
    for (int i = 0; i < 2; ++i)
        panels.push_back(page().findChild<QWidget*>(QStringLiteral("StatusPanel%1").arg(i)));
    ASSERT_TRUE(panels[0] && panels[1]);
    // What a reader gets of each panel at each change.
    std::vector<std::vector<std::string>> seen(2);
    int mismatches = 0;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        QWidget* panel = panels[i];
        const int signal = panel->metaObject()->indexOfSignal("textChanged(QString)");
        ASSERT_GE(signal, 0) << "the text property announces no change";
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(panel);
        ASSERT_NE(reader, nullptr);
        QObject::connect(static_cast<TStatusPanel*>(panel), &TStatusPanel::textChanged, panel, [&, i, panel, reader] {
            const std::string property = panel->property("text").toString().toStdString();
            if (reader->text(QAccessible::Name).toStdString() != property)
                ++mismatches;
            seen[i].push_back(property);
        });
    }
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    ASSERT_TRUE(pumpWorldUntil([&] { return page().logic().iLogCount >= 2; }, 5));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_EQ(mismatches, 0);
    // The panels refresh at a bounded rate: a text that another follows
    // within the interval may never be shown, the last one always is.
    auto shownStarting = [](const std::vector<std::string>& texts, const std::string& start) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(shownStarting(seen[0], "Logging sample ")) << testing::PrintToString(seen[0]);
    EXPECT_TRUE(shownStarting(seen[1], "Accumulating sample ")) << testing::PrintToString(seen[1]);
    ASSERT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0].back(), "Logging sample " + std::to_string(page().logic().iLogCount));
    EXPECT_EQ(panels[0]->property("text").toString(), page().statusPanelText(0));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panels[0])->text(QAccessible::Name), page().statusPanelText(0));
}

// A log file deleted or replaced under its name while it is logged to: the
// next write (or the stop) says so, naming the file, and the page or the
// diagnostics window shows the log stopped.
TEST_F(DataLogInWindow, ALogFileDeletedOrReplacedStopsEitherLogWithAMessage)
{
    start();
    tick({"Flow"});
    struct Case {
        const char* name;
        bool replace;
        bool stopAtOnce;
        const char* told;
    };
    const Case cases[] = {{"deleted", false, false, "the file has been deleted"},
                          {"replaced", true, true, "the file has been replaced by another file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder_.file(std::string(c.name) + ".CSV");
        page().FilenameEdit->SetsFileName(file);
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
        pumpWorldFor(0.5);
        if (c.replace)
            std::filesystem::rename(folder_.write("other.CSV", "theirs\r\n"), file);
        else
            std::filesystem::remove(file);
        const int before = prompt_.count(file);
        if (c.stopAtOnce)
            QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        ASSERT_TRUE(pumpWorldUntil([&] { return prompt_.count(file) > before; }, 3)) << "no word of the lost file";
        EXPECT_EQ(prompt_.last().text.rfind("Error : Can not write to Log file", 0), 0u) << prompt_.last().text;
        EXPECT_NE(prompt_.last().text.find(file + ": " + c.told), std::string::npos) << prompt_.last().text;
        EXPECT_FALSE(page().logic().bLogFileOpen());
        EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
        EXPECT_TRUE(page().ColumnsGrid->isEnabled());
        if (c.replace)
            EXPECT_EQ(folder_.read(std::string(c.name) + ".CSV"), "theirs\r\n") << "the new file is not ours";
        else
            EXPECT_FALSE(std::filesystem::exists(file));
    }

    // The diagnostic data log, from the diagnostics window.
    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    ASSERT_TRUE(diagnosticsShown());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("XLF ") + c.name);
        const std::string file = folder_.file(std::string(c.name) + ".XLF");
        ScriptedModalRunner runner;
        runner.then([&](QDialog& d) {
            auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
            dlg.FilenameEdit->SetsFileName(file);
            dlg.StartLogBtn->click();
            return dlg.result();
        });
        diagnostics.ConfigLogBtn->click();
        ASSERT_TRUE(forms_.dataLoggingDlg->bLogfileOpen()) << prompt_.last().text;
        ASSERT_TRUE(pumpWorldUntil([&] { return diagnostics.statusPanelText(2).startsWith("Log Smpl"); }, 5));
        if (c.replace)
            std::filesystem::rename(folder_.write("other.XLF", "theirs\r\n"), file);
        else
            std::filesystem::remove(file);
        const int before = prompt_.count(file);
        if (c.stopAtOnce)
            diagnostics.LogBtn->click();
        ASSERT_TRUE(pumpWorldUntil([&] { return prompt_.count(file) > before; }, 4)) << "no word of the lost file";
        EXPECT_NE(prompt_.last().text.find(file + ": " + c.told), std::string::npos) << prompt_.last().text;
        waitFor([&] {
            return !forms_.dataLoggingDlg->bLogfileOpen() && !diagnostics.LogBtn->isEnabled() &&
                   diagnostics.ConfigLogBtn->isEnabled();
        });
        screenshot(diagnostics, std::string("diagnostics-log-") + c.name);
        EXPECT_FALSE(forms_.dataLoggingDlg->bLogfileOpen());
        EXPECT_NE(diagnostics.statusPanelText(2), "Logfile Stored");
        EXPECT_FALSE(diagnostics.statusPanelText(2).startsWith("Log Smpl"));
        EXPECT_FALSE(diagnostics.LogBtn->isEnabled());
        EXPECT_TRUE(diagnostics.ConfigLogBtn->isEnabled());
    }
}

// Both logs on one name: whichever log starts second is refused with a
// message naming the file, before any "File already exists" question, and
// both files stay whole.
TEST_F(DataLogInWindow, TwoLogsNeverShareAFile)
{
    start();
    tick({"Flow"});
    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    ASSERT_TRUE(diagnosticsShown());
    TDataLoggingDlg& dialog = *forms_.dataLoggingDlg;
    // The diagnostic data log's dialog with this name: refused while the
    // other log writes it (the dialog stays open and is cancelled), else
    // started.
    auto startXlf = [&](const std::string& file, bool refused) {
        ScriptedModalRunner runner;
        runner.then([&](QDialog& d) {
            auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
            dlg.FilenameEdit->SetsFileName(file);
            dlg.StartLogBtn->click();
            if (refused) {
                EXPECT_EQ(runner.ran, std::vector<std::string>{"DataLoggingDlg"}) << "asked about the file";
                dlg.reject();
            }
            return dlg.result();
        });
        diagnostics.ConfigLogBtn->click();
    };

    // The page first, then the diagnostic data log on its file.
    const std::string csv = folder_.file("same.CSV");
    page().FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(0.5);
    startXlf(csv, true);
    EXPECT_FALSE(dialog.bLogfileOpen());
    EXPECT_EQ(prompt_.count(LogFileInUseMessage(csv, "the Data Logging page")), 1) << prompt_.last().text;
    pumpWorldFor(0.5);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    const auto rows = readCsv(folder_.read("same.CSV"));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::vector<std::string>{"Flow (l/min)"}) << "the header kept";
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].size(), 1u) << "row " << i;

    // The diagnostic data log first, then the page on its file.
    const std::string xlf = folder_.file("same.XLF");
    startXlf(xlf, false);
    ASSERT_TRUE(dialog.bLogfileOpen()) << prompt_.last().text;
    ASSERT_TRUE(pumpWorldUntil([&] { return diagnostics.statusPanelText(2).startsWith("Log Smpl"); }, 5));
    const std::string before = folder_.read("same.XLF");
    page().FilenameEdit->SetsFileName(xlf);
    {
        ScriptedModalRunner runner;
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        EXPECT_TRUE(runner.ran.empty()) << "asked about the file";
    }
    EXPECT_FALSE(page().logic().bLogFileOpen());
    EXPECT_EQ(prompt_.count(LogFileInUseMessage(xlf, "the diagnostic data log")), 1) << prompt_.last().text;
    diagnostics.LogBtn->click();
    const std::string after = folder_.read("same.XLF");
    EXPECT_EQ(after.substr(0, before.size()), before) << "the header and first records kept";
    EXPECT_EQ(after.find("Flow ("), std::string::npos);
    EXPECT_EQ(diagnostics.statusPanelText(2), "Logfile Stored");
}

class DataLogUnits : public DataLogInWindow, public testing::WithParamInterface<const char*> {};

// A change of units renames the flow, filtered flow and total columns
// ("Total (litre)" becomes "Total (US gallon)"): every tick and the order
// stay, so the next log has every column.
TEST_P(DataLogUnits, AUnitsChangeKeepsEveryTick)
{
    start(std::string("[cable 1]\nFamily=") + GetParam() + "\nRipple=0\n");
    auto captionStarting = [this](const std::string& start) {
        for (const std::string& name : gridNames())
            if (name.rfind(start, 0) == 0)
                return name;
        return std::string();
    };
    const std::string total = captionStarting("Total (");
    ASSERT_FALSE(total.empty()) << "no total row";
    std::vector<std::string> ticked = {"Flow", total, "Date/Time :"};
    if (const std::string filtered = captionStarting("Filtered Flow ("); !filtered.empty())
        ticked.insert(ticked.begin() + 1, filtered);
    tick(ticked);
    page().FilenameEdit->SetsFileName(folder_.file("before.CSV"));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(0.5);

    // The operator picks the next unit in the settings frame.
    QComboBox* units = window_->settingsFrame()->UnitList;
    units->setFocus();
    QTest::keyClick(units, Qt::Key_Down);
    ASSERT_TRUE(pumpUntil([&] { return captionStarting("Total (") != total; }, 10)) << "the rows kept their unit";
    waitFor([this] { return !page().logic().bLogFileOpen(); });
    EXPECT_FALSE(page().logic().bLogFileOpen()) << "a settings change stops the log";

    const std::vector<std::string> names = gridNames();
    std::vector<std::string> tickedNow;
    for (int r = 0; r < page().ColumnsGrid->rowCount(); ++r)
        if (page().ColumnsGrid->item(r, 2)->checkState() == Qt::Checked)
            tickedNow.push_back(names[static_cast<std::size_t>(r)]);
    ASSERT_EQ(tickedNow.size(), ticked.size()) << "a tick lost";
    for (std::size_t i = 0; i < ticked.size(); ++i)
        EXPECT_EQ(tickedNow[i].substr(0, tickedNow[i].find('(')), ticked[i].substr(0, ticked[i].find('(')));
    EXPECT_NE(std::find(tickedNow.begin(), tickedNow.end(), captionStarting("Total (")), tickedNow.end());

    page().FilenameEdit->SetsFileName(folder_.file("after.CSV"));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(0.5);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    const auto records = readCsv(folder_.read("after.CSV"));
    ASSERT_GE(records.size(), 2u);
    // The header states every unit, the flow's too.
    const std::string flowUnits = window_->lcdForm()->logic().flowRow()->sUnits;
    ASSERT_FALSE(flowUnits.empty());
    std::vector<std::string> header;
    for (const std::string& name : tickedNow)
        header.push_back(name == "Flow" ? "Flow (" + flowUnits + ")" : Trim(RemoveChar(name, ':')));
    EXPECT_EQ(records[0], header);
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].size(), header.size()) << "row " << i;
}

INSTANTIATE_TEST_SUITE_P(LumettoAndDorvex, DataLogUnits, testing::Values("Lumetto", "Dorvex"));

// A cable pulled while the page logs: the page stays the current one, the
// log can be stopped while the cable is out (its file whole), the page can
// be chosen again while the cable is out, and it is still the current one
// after the cable is back.
TEST_F(DataLogInWindow, ACablePullKeepsThePageAndStopWorks)
{
    start();
    tick({"Flow"});
    page().FilenameEdit->SetsFileName(folder_.file("pull.CSV"));
    window_->SelectPageByCaption(TDataLogForm::Caption);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(0.5);
    TFeaturePages& pages = *window_->featurePages();
    ASSERT_EQ(pages.currentWidget(), &page());

    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    // The windows have followed the pull.
    ASSERT_TRUE(waitFor([this] { return window_->settingsStateText() == "Not connected"; }));
    EXPECT_EQ(pages.currentWidget(), &page()) << "the page was taken away";
    // Chosen again (the operator's tab click) while the cable is out.
    pages.setCurrentIndex(0);
    window_->SelectPageByCaption(TDataLogForm::Caption);
    // Connection attempts come and go: two of them find no cable.
    const auto failedAttempts = [] { return testsupport::sharedTraces().count("OKMAKEMETERCONNECTION FALSE"); };
    const int attemptsBefore = failedAttempts();
    ASSERT_TRUE(waitFor([&] { return failedAttempts() >= attemptsBefore + 2; }, 10));
    EXPECT_EQ(pages.currentWidget(), &page()) << "cannot be shown while the cable is out";
    EXPECT_TRUE(page().isVisible());
    EXPECT_TRUE(page().LoggingBtn->isEnabled());
    EXPECT_EQ(page().LoggingBtn->text(), "Stop Logging");
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_FALSE(page().logic().bLogFileOpen());
    EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
    const auto rows = readCsv(folder_.read("pull.CSV"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::vector<std::string>{"Flow (l/min)"});

    const int readsBefore = settingsReads();
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(
        pumpUntil([] { return TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM; }, 20));
    // The re-plug's display pass over: the settings read and shown.
    ASSERT_TRUE(waitFor([&] { return settingsReads() > readsBefore; }, 20));
    EXPECT_EQ(pages.currentWidget(), &page()) << "moved away after the re-plug";
}

// A full disk: the write that does not fit is taken out again, so both logs
// end in their last whole line, and the operator is told.
TEST_F(DataLogInWindow, AFullDiskLeavesBothLogsEndingInWholeLines)
{
    start();
    tick({"Flow", "Total (litre)", "Date/Time :"});
    const std::string csv = folder_.file("full.CSV");
    page().FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen());
    {
        TFileSizeLimit limit(std::filesystem::file_size(csv) + 700);
        ASSERT_TRUE(pumpWorldUntil([&] { return !page().logic().bLogFileOpen(); }, 10)) << "never full";
    }
    EXPECT_EQ(prompt_.count("Error : Can not write to Log file"), 1);
    EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
    const std::string text = folder_.read("full.CSV");
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "a cut row at the end";
    const auto records = readCsv(text);
    ASSERT_GE(records.size(), 5u);
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].size(), 3u) << "row " << i;

    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    diagnostics.show();
    const std::string xlf = folder_.file("full.XLF");
    ScriptedModalRunner runner;
    runner.then([&](QDialog& d) {
        auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
        dlg.FilenameEdit->SetsFileName(xlf);
        dlg.StartLogBtn->click();
        return dlg.result();
    });
    diagnostics.ConfigLogBtn->click();
    ASSERT_TRUE(forms_.dataLoggingDlg->bLogfileOpen()) << prompt_.last().text;
    {
        // One record and a half.
        TFileSizeLimit limit(std::filesystem::file_size(xlf) + 17017 + 8000);
        ASSERT_TRUE(pumpWorldUntil([&] { return !forms_.dataLoggingDlg->bLogfileOpen(); }, 10)) << "never full";
    }
    waitFor([&] {
        return prompt_.count("Error : Can not write to Log file") >= 2 &&
               diagnostics.statusPanelText(2) == "Log stopped";
    });
    EXPECT_EQ(prompt_.count("Error : Can not write to Log file"), 2);
    EXPECT_EQ(diagnostics.statusPanelText(2), "Log stopped");
    EXPECT_FALSE(diagnostics.LogBtn->isEnabled());
    const std::string log = folder_.read("full.XLF");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "a cut record at the end";
    const std::size_t last = log.rfind("\r\n", log.size() - 3);
    ASSERT_NE(last, std::string::npos);
    TScrambler reader(ScramblerKeys().byDiagnosticLogKey);
    std::uint32_t key = 0;
    int ms = 0;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(XlfReadRecordLine(std::string_view(log).substr(last + 2), &reader, key, ms, bytes));
    EXPECT_EQ(bytes.size(), sizeof(SMeasurementExt));
}

// A plain file name goes to the default folder, made when logging starts
// while it is missing; one that cannot be made is said.
TEST_F(DataLogInWindow, APlainNameLogsIntoTheDefaultFolderMadeWhenMissing)
{
    start();
    EXPECT_EQ(page().FilenameEdit->InitialDir(), platform::writableProgramFolder() + "/CSV/");
    tick({"Flow"});
    // The file dialog opens in it, made first.
    page().setDefaultFolder(folder_.file("CSV"));
    {
        ScriptedFileDialogs files;
        files.cancelNext();
        page().FilenameEdit->RightButtonClick();
        ASSERT_EQ(files.requests.size(), 1u);
        EXPECT_EQ(files.requests[0].initialDir, folder_.file("CSV") + "/");
        EXPECT_TRUE(std::filesystem::is_directory(folder_.file("CSV")));
        std::filesystem::remove(folder_.file("CSV"));
    }
    typeAndLeave(page().FilenameEdit, QStringLiteral("plain"));
    EXPECT_EQ(page().FilenameEdit->sFileName(), folder_.file("CSV/plain.CSV"));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(0.5);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_TRUE(prompt_.empty()) << prompt_.last().text;
    EXPECT_GE(readCsv(folder_.read("CSV/plain.CSV")).size(), 2u);

    // Under a file no folder can be made.
    const std::string blocked = folder_.write("blocker", "") + "/CSV";
    page().setDefaultFolder(blocked);
    typeAndLeave(page().FilenameEdit, QStringLiteral("plain"));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_FALSE(page().logic().bLogFileOpen());
    EXPECT_EQ(prompt_.count("Can not access or create directory<" + blocked + "/>"), 1) << prompt_.last().text;
}

// The file name's hint says what Start will do with the folder, and the
// name field shows the whole path when a plain name goes somewhere else than
// the "CSV" folder beside the program (a program folder that takes no files
// sends it to the user's data folder).
TEST_F(DataLogInWindow, TheFileHintSaysWhatStartWillDo)
{
    start();
    tick({"Flow"});
    auto hint = [this] { return page().FilenameEdit->toolTip().toStdString(); };
    const std::string selected = "Enter or select log file name\nCurrent selected file is <";

    const std::string fallback = folder_.file("data/CSV");
    page().setDefaultFolder(fallback);
    typeAndLeave(page().FilenameEdit, QStringLiteral("plain"));
    EXPECT_EQ(hint(), selected + fallback + "/plain.CSV>\nThe folder <" + fallback +
                          "/> does not exist yet: it is made when logging starts");
    EXPECT_EQ(page().FilenameEdit->text().toStdString(), fallback + "/plain.CSV") << "the name hides where it goes";
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_EQ(hint(), selected + fallback + "/plain.CSV>");

    const struct {
        const char* name;
        std::string typed;
        std::string told;
    } cases[] = {
        {"a missing folder of the operator's", folder_.file("none/x.CSV"),
         "Enter or select log file name\nCurrently cannot access or create directory <" + folder_.file("none/") + ">"},
        {"an existing folder", folder_.file("x.CSV"), selected + folder_.file("x.CSV") + ">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        typeAndLeave(page().FilenameEdit, QString::fromStdString(c.typed));
        EXPECT_EQ(hint(), c.told);
        EXPECT_EQ(page().FilenameEdit->text().toStdString(), "x.CSV");
    }

    // A default folder that cannot be made (under a file).
    const std::string blocked = folder_.write("blocker", "") + "/CSV";
    page().setDefaultFolder(blocked);
    typeAndLeave(page().FilenameEdit, QStringLiteral("plain"));
    EXPECT_EQ(hint(), "Enter or select log file name\nCurrently cannot access or create directory <" + blocked + "/>");

    // The "CSV" folder beside the program: the name alone says where.
    page().setDefaultFolder(platform::programFolder() + "/CSV");
    typeAndLeave(page().FilenameEdit, QStringLiteral("plain"));
    EXPECT_EQ(page().FilenameEdit->text().toStdString(), "plain.CSV");

    // A folder that takes no files (not for a user every folder takes).
    if (::geteuid() != 0) {
        const std::string locked = folder_.file("locked");
        std::filesystem::create_directory(locked);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        typeAndLeave(page().FilenameEdit, QString::fromStdString(locked + "/x.CSV"));
        EXPECT_EQ(hint(), selected + locked + "/x.CSV>\nThe folder <" + locked +
                              "/> cannot be written to: logging cannot start there");
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
}

// The diagnostic data log's dialog: what is typed replaces the name shown,
// a name that cannot be logged to is said and keeps the dialog open, and
// hiding the diagnostics window stops the log and shows it stopped.
TEST_F(DataLogInWindow, TheDiagnosticLogNamesAndAHiddenWindowShowOneTrueState)
{
    store_.write(std::string(TInterfaceMainForm::RegistryKey) + "DataLogging\\File", folder_.file("old.XLF"));
    start();
    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    ASSERT_TRUE(diagnosticsShown());
    struct Case {
        const char* typed;  // null: the field emptied
        const char* message;
    };
    const Case bad[] = {{nullptr, "No filename specified"},
                        {"/no/such/folder/x", "Can not access or create directory</no/such/folder/>"}};
    std::vector<std::string> shownNames;
    ScriptedModalRunner runner;
    runner.then([&](QDialog& d) {
        auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
        dlg.show();
        QCoreApplication::processEvents();
        for (const Case& c : bad) {
            dlg.FilenameEdit->selectAll();
            if (c.typed)
                QTest::keyClicks(dlg.FilenameEdit, QString::fromLatin1(c.typed));
            else
                QTest::keyClick(dlg.FilenameEdit, Qt::Key_Delete);
            dlg.StartLogBtn->click();
            EXPECT_EQ(prompt_.count(c.message), 1) << prompt_.last().text;
            EXPECT_TRUE(dlg.isVisible()) << c.message;
        }
        dlg.reject();
        return dlg.result();
    });
    runner.then([&](QDialog& d) {
        auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
        dlg.show();
        QCoreApplication::processEvents();
        shownNames.push_back(dlg.FilenameEdit->text().toStdString());
        // The operator types a new name straight away: it replaces the old.
        EXPECT_EQ(dlg.FilenameEdit->selectedText(), dlg.FilenameEdit->text());
        QTest::keyClicks(dlg.FilenameEdit, QStringLiteral("new"));
        dlg.StartLogBtn->click();
        return dlg.result();
    });
    TDataLoggingDlg* dlg = forms_.dataLoggingDlg.get();
    dlg->FilenameEdit->SetsFileName(folder_.file("old.XLF"));
    diagnostics.ConfigLogBtn->click();
    EXPECT_FALSE(dlg->bLogfileOpen());
    dlg->FilenameEdit->SetsFileName(folder_.file("old.XLF"));
    diagnostics.ConfigLogBtn->click();
    ASSERT_EQ(shownNames, std::vector<std::string>{"old.XLF"});
    ASSERT_TRUE(dlg->bLogfileOpen()) << prompt_.last().text;
    EXPECT_TRUE(std::filesystem::exists(folder_.file("new.XLF")));
    ASSERT_TRUE(pumpWorldUntil([&] { return diagnostics.statusPanelText(2).startsWith("Log Smpl"); }, 5));

    // Hidden, the log stops; shown again, it says so.
    diagnostics.hide();
    pumpWorldFor(1.5);  // more than a measurement's interval
    EXPECT_FALSE(dlg->bLogfileOpen());
    diagnostics.show();
    waitFor([&] { return diagnostics.statusPanelText(2) == "Logfile Stored"; });
    screenshot(diagnostics, "diagnostics-log-stopped-while-hidden");
    EXPECT_EQ(diagnostics.statusPanelText(2), "Logfile Stored");
    EXPECT_FALSE(diagnostics.LogBtn->isEnabled());
    EXPECT_TRUE(diagnostics.ConfigLogBtn->isEnabled());
}

// A real click into the ".XLF" name field and then typing replaces the old
// name too (as typing straight away does); a second click places the cursor.
TEST_F(DataLogInWindow, TheDiagnosticLogNameIsReplacedAfterAClick)
{
    start();
    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    ASSERT_TRUE(diagnosticsShown());
    TDataLoggingDlg* dlg = forms_.dataLoggingDlg.get();
    dlg->FilenameEdit->SetsFileName(folder_.file("old.XLF"));
    dlg->FilenameEdit->SetDefaultExt(".XLF");
    std::vector<std::string> texts;
    ScriptedModalRunner runner;
    runner.then([&](QDialog& d) {
        auto& dialog = dynamic_cast<TDataLoggingDlg&>(d);
        dialog.show();
        QCoreApplication::processEvents();
        TDqFilenameEdit* edit = dialog.FilenameEdit;
        // Between "old" and ".XLF".
        const QPoint inside(edit->contentsRect().left() + edit->fontMetrics().horizontalAdvance(QStringLiteral("ol")) + 4,
                            edit->height() / 2);
        QTest::mouseClick(edit, Qt::LeftButton, {}, inside);
        QTest::keyClicks(edit, QStringLiteral("xb"));
        texts.push_back(edit->text().toStdString());
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
        QTest::keyClicks(edit, QStringLiteral("2"));
        texts.push_back(edit->text().toStdString());
        dialog.StartLogBtn->click();
        return dialog.result();
    });
    diagnostics.ConfigLogBtn->click();
    EXPECT_EQ(texts, (std::vector<std::string>{"xb", "xb2"}));
    EXPECT_TRUE(dlg->bLogfileOpen()) << prompt_.last().text;
    EXPECT_TRUE(std::filesystem::exists(folder_.file("xb2.XLF")));
    EXPECT_FALSE(std::filesystem::exists(folder_.file("old.XLF")));
    diagnostics.LogBtn->click();
}

// A second process holding a file as this program's save path holds it: it
// opens it for appending and takes the exclusive lock (only calls that are
// safe after a fork), and keeps it until the test lets it go; or, as a probe,
// it only tries and tells.
struct TOtherProgram : testsupport::TOtherProcess {
    TOtherProgram(const std::string& file, bool keep)
        : TOtherProcess(
              [name = file.c_str()] {
                  const int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
                  return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
              },
              keep)
    {
    }
};

// Diagnostics > Info's "Save Log file" on the file the page is logging to is
// refused with a message naming the page, before anything of it is emptied:
// the page's file keeps its header and whole rows, with no zero bytes. The
// information log's own file is refused to the page the same way.
TEST_F(DataLogInWindow, TheInformationLogNeverTakesALogsFile)
{
    start();
    tick({"Flow"});
    const std::string csv = folder_.file("running.CSV");
    page().FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(0.5);
    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    ASSERT_TRUE(diagnosticsShown());
    auto infoDone = [&] { return diagnostics.consoleLines().contains("Information collection complete"); };
    {
        ScriptedFileDialogs files;
        files.answer(csv);
        files.cancelNext();  // the settings
        diagnostics.InfoBtn->click();
        ASSERT_TRUE(pumpUntil(infoDone, 30)) << diagnostics.consoleLines().join('\n').toStdString();
    }
    EXPECT_EQ(prompt_.count(LogFileInUseMessage(csv, TDataLogPageLogic::Writer)), 1) << prompt_.last().text;
    EXPECT_FALSE(diagnostics.logic().bRedirectLog());
    pumpWorldFor(0.5);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    const std::string text = folder_.read("running.CSV");
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a hole of zero bytes";
    const auto rows = readCsv(text);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].at(0).rfind("Flow", 0), 0u) << "the header kept";
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].size(), 1u) << "row " << i;

    // The information log first: the page is refused its file.
    const std::string log = folder_.file("session.LOG");
    {
        ScriptedFileDialogs files;
        files.answer(log);
        files.cancelNext();
        diagnostics.InfoBtn->click();
        ASSERT_TRUE(pumpUntil(infoDone, 30));
    }
    ASSERT_TRUE(diagnostics.logic().bRedirectLog()) << prompt_.last().text;
    const std::string before = folder_.read("session.LOG");
    page().FilenameEdit->SetsFileName(log);
    {
        ScriptedModalRunner runner;
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        EXPECT_TRUE(runner.ran.empty()) << "asked about the file";
    }
    EXPECT_FALSE(page().logic().bLogFileOpen());
    EXPECT_EQ(prompt_.count(LogFileInUseMessage(log, TDiagnosticFormLogic::InformationLogWriter)), 1)
        << prompt_.last().text;
    EXPECT_EQ(folder_.read("session.LOG").substr(0, before.size()), before);
}

// A second program holding a file (its lock taken) keeps both logs off it,
// with a message naming the file and nothing of it emptied; a file the page
// logs to is refused to the second program; and a log emptied from outside
// goes on at its new end, never after a hole of zero bytes.
TEST_F(DataLogInWindow, ASecondProgramNeverSharesALogsFile)
{
    start();
    tick({"Flow"});
    const std::string theirs = folder_.write("theirs.CSV", "their header\r\n");
    {
        TOtherProgram other(theirs, true);
        ASSERT_TRUE(other.holds());
        page().FilenameEdit->SetsFileName(theirs);
        ScriptedModalRunner runner;
        runner.then([](QDialog& d) {
            auto& question = dynamic_cast<TAppendDlg&>(d);
            question.OverwriteBtn->click();
            return question.result();
        });
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        EXPECT_FALSE(page().logic().bLogFileOpen());
        EXPECT_NE(prompt_.last().text.find(FileHeldElsewhereMessage(theirs)), std::string::npos)
            << prompt_.last().text;
        EXPECT_EQ(folder_.read("theirs.CSV"), "their header\r\n");
    }

    const std::string csv = folder_.file("ours.CSV");
    page().FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    pumpWorldFor(0.5);
    {
        TOtherProgram other(csv, false);
        EXPECT_FALSE(other.holds()) << "a second program took the file the page logs to";
    }
    // Emptied from outside (a second program's Overwrite without the lock):
    // the rows go on at the new end.
    const auto rowsBefore = page().logic().iLogCount;
    ASSERT_EQ(::truncate(csv.c_str(), 0), 0);
    ASSERT_TRUE(pumpWorldUntil([&] { return page().logic().iLogCount > rowsBefore + 2; }, 5));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    const std::string text = folder_.read("ours.CSV");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a hole of zero bytes";
    for (const auto& row : readCsv(text))
        EXPECT_EQ(row.size(), 1u);
    TOtherProgram free(csv, false);
    EXPECT_TRUE(free.holds()) << "the lock outlived the log";
}

// A named pipe (with a reader, so that an open would not wait) or a device
// at the name: both logs refuse it with a message that says what is there,
// and nothing reaches the pipe.
TEST_F(DataLogInWindow, APipeOrADeviceIsNoLogFile)
{
    start();
    tick({"Flow"});
    const std::string fifo = folder_.file("pipe.CSV");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    page().FilenameEdit->SetsFileName(fifo);
    {
        ScriptedModalRunner runner;
        runner.then([](QDialog& d) {
            auto& question = dynamic_cast<TAppendDlg&>(d);
            question.AppendButton->click();
            return question.result();
        });
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    }
    const bool refused = !page().logic().bLogFileOpen();
    if (!refused)
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_TRUE(refused);
    EXPECT_NE(prompt_.last().text.find(NotRegularFileMessage(fifo, "a named pipe")), std::string::npos)
        << prompt_.last().text;
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the pipe";
    ::close(reader);

    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    ASSERT_TRUE(diagnosticsShown());
    ScriptedModalRunner runner;
    runner.then([&](QDialog& d) {
        auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
        dlg.FilenameEdit->SetsFileName("/dev/null");
        dlg.StartLogBtn->click();
        dlg.reject();
        return dlg.result();
    });
    runner.then([](QDialog& d) {
        if (auto* question = dynamic_cast<TAppendDlg*>(&d))
            question->AppendButton->click();
        return d.result();
    });
    diagnostics.ConfigLogBtn->click();
    EXPECT_FALSE(forms_.dataLoggingDlg->bLogfileOpen());
    EXPECT_NE(prompt_.last().text.find(NotRegularFileMessage("/dev/null", "a device")), std::string::npos)
        << prompt_.last().text;
}

// Stop while a flood of frames waits for the main thread (held up, as by a
// busy window): every frame the log took is either a row of the file or in
// the count the stop tells, counted by frame, exactly; and the message comes
// when the button reads "Start Logging" again.
TEST_F(DataLogInWindow, StopDuringAFloodWritesOrCountsEveryFrame)
{
    start();
    tick({"Flow"});
    const std::string csv = folder_.file("flood.CSV");
    page().FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    const std::uint64_t first = sim().sent(0, msFlow);
    // The main thread does nothing meanwhile: the frames wait in the queue,
    // and more come than it holds.
    ASSERT_EQ(sim().flood(0, 1), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sim().sent(0, msFlow) < first + 30000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sim().flood(0, 0), 0);
    // No frame in flight from here on.
    ASSERT_EQ(sim().plug(0, 0), 0);
    std::uint64_t last = sim().sent(0, msFlow);
    for (int i = 0; i < 100 && page().logic().waitingFrames() > 0; ++i) {
        std::this_thread::sleep_for(5ms);
        if (sim().sent(0, msFlow) == last)
            break;
        last = sim().sent(0, msFlow);
    }
    ASSERT_GE(last - first, 30000u);
    std::string captionAtMessage;
    prompt_.answerFor = [&](const testsupport::ScriptedPrompt::Question&) {
        captionAtMessage = page().LoggingBtn->text().toStdString();
        return platform::PromptAnswer::Ok;
    };
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    prompt_.answerFor = nullptr;
    EXPECT_FALSE(page().logic().bLogFileOpen());
    const std::string told = prompt_.last().text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(told, m, std::regex("Logging has stopped\\. ([0-9]+) flow frames"))) << told;
    EXPECT_EQ(captionAtMessage, "Start Logging") << "the message came before the button was idle";
    const std::uint64_t counted = std::stoull(m[1].str());
    const auto rows = readCsv(folder_.read("flood.CSV"));
    ASSERT_GE(rows.size(), 2u);
    const std::uint64_t written = rows.size() - 1;
    EXPECT_GT(written, 19000u) << "the frames waiting were not written";
    // One frame of the start may fall on either side of the first count.
    EXPECT_NEAR(static_cast<double>(written + counted), static_cast<double>(last - first), 1.0)
        << written << " rows and " << counted << " counted of " << (last - first) << " frames";
}

// A log belongs to the meter it started on: with two cables, the logging
// meter's cable pulled, the program goes over to the other meter by itself,
// and the log stops before any row of that meter, saying which meters.
TEST_F(DataLogInWindow, ALogFollowsOneMeter)
{
    start("[cable 1]\nFamily=Lumetto\nRipple=0\n[cable 2]\nFamily=Lumetto\nSerial=FTLUM777\nRipple=0\nPlugged=0\n");
    tick({"Flow"});
    ASSERT_EQ(sim().setFlow(0, 0.25f), 0);
    ASSERT_EQ(sim().setFlow(1, 0.75f), 0);
    const std::string csv = folder_.file("one-meter.CSV");
    page().FilenameEdit->SetsFileName(csv);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    ASSERT_TRUE(pumpWorldUntil([&] { return page().logic().iLogCount >= 3; }, 10));
    ASSERT_EQ(sim().plug(1, 1), 0);
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return !page().logic().bLogFileOpen(); }, 30)) << "logging goes on";
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::valid(); }, 20));
    EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
    const std::string told = prompt_.last().text;
    EXPECT_NE(told.find("Logging has been stopped: the log was started on the meter (cable FTLUM001"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("another meter is now connected (cable FTLUM777"), std::string::npos) << told;
    pumpWorldFor(1.0);
    const auto rows = readCsv(folder_.read("one-meter.CSV"));
    ASSERT_GE(rows.size(), 4u);
    // 0.25 l/s is 15 l/min; the other meter's 45 never shows.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], std::vector<std::string>{"15"}) << "row " << i;
}

// A name typed into the "Diagnostic Data Log Filename" dialog and then
// cancelled is gone when the dialog comes again: the field shows the name
// of the log as it was.
TEST_F(DataLogInWindow, ACancelledDiagnosticLogNameIsNotKept)
{
    start();
    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    ASSERT_TRUE(diagnosticsShown());
    const std::string kept = folder_.file("kept.XLF");
    forms_.dataLoggingDlg->FilenameEdit->SetsFileName(kept);
    std::string shownAgain;
    {
        ScriptedModalRunner runner;
        runner.then([&](QDialog& d) {
            auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
            typeAndLeave(dlg.FilenameEdit, QString::fromStdString(folder_.file("typed.XLF")));
            return static_cast<int>(QDialog::Rejected);
        });
        runner.then([&](QDialog& d) {
            auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
            shownAgain = dlg.FilenameEdit->sFileName();
            return static_cast<int>(QDialog::Rejected);
        });
        diagnostics.ConfigLogBtn->click();
        diagnostics.ConfigLogBtn->click();
    }
    EXPECT_EQ(shownAgain, kept);
    EXPECT_FALSE(forms_.dataLoggingDlg->bLogfileOpen());
    EXPECT_FALSE(std::filesystem::exists(folder_.file("typed.XLF")));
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
