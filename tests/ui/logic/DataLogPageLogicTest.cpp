// The data logging page's logic on a recording view, a scripted link and the
// real flow details rows: the columns offered, their inclusion and order, the
// three schedules on a fake clock, new / overwritten / appended files, the
// header and row texts, the checks before a start, a settings change, a
// rebuild of the rows while logging, and a row that cannot be written.
#include "ui/logic/DataLogPageLogic.h"

#include "core/FormatSettings.h"
#include "tests/support/FakeLink.h"
#include "tests/support/FakeWindowHost.h"
#include "tests/support/PlatformFixture.h"
#include "core/SavePath.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadNote.h"
#include "ui/logic/LinkOperation.h"
#include "ui/logic/LCDDisplayLogic.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class TTableView final : public ILCDFormView {
public:
    void setLeftKeyCaption(const std::string&) override {}
    void setKeyVisible(bool, bool) override {}
    void setKeyEnabled(bool, bool) override {}
    void showLCD(const SLCDData&, TColor) override {}
    void setGridRows(int, int) override {}
    void invalidateGrid() override {}
};

// Every call notes its thread: the page's work belongs to the main thread,
// whichever thread the listener ran on.
class TPageView final : public IDataLogPageView, public testsupport::TThreadNote {
public:
    TDataLogControls set;
    std::vector<TColumnRow> rows;
    TDataLogControlStates states;
    std::string status[3];
    std::string caption = "Start Logging";
    std::deque<CExistingFileAnswer> answers;
    std::vector<std::string> questions;

    TDataLogControls controls() const override
    {
        note();
        return set;
    }
    void showColumns(const std::vector<TColumnRow>& r) override
    {
        note();
        rows = r;
    }
    void showControlStates(const TDataLogControlStates& s) override
    {
        note();
        states = s;
    }
    void setStatusText(int panel, const std::string& text) override
    {
        note();
        status[panel] = text;
        if (paceClock)
            shownAt.push_back(paceClock());
    }
    // When each status text was shown, on the page's pace clock.
    std::vector<std::int64_t> shownAt;
    // The trailing refresh the page asked for: due on the page's pace
    // clock (-1: none asked).
    std::int64_t refreshDue = -1;
    std::function<std::int64_t()> paceClock;
    void startStatusRefresh(int ms) override
    {
        note();
        refreshDue = paceClock() + ms;
    }
    void setLoggingCaption(const std::string& c) override
    {
        note();
        caption = c;
    }
    CExistingFileAnswer askExistingFile(const std::string& text) override
    {
        note();
        questions.push_back(text);
        CExistingFileAnswer a = answers.empty() ? CExistingFileAnswer::Cancel : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    // The question without Append: asked like the other, its answers from
    // the same script.
    CExistingFileAnswer askOverwriteOrOtherName(const std::string& text) override
    {
        return askExistingFile(text);
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const TColumnRow& r : rows)
            out.push_back(r.name);
        return out;
    }
    std::vector<std::string> numbers() const
    {
        std::vector<std::string> out;
        for (const TColumnRow& r : rows)
            out.push_back(r.number);
        return out;
    }
};

class TMeter final : public TFakeLink {
public:
    std::vector<std::string> pins = {"Pin 7 (NPN)"};
    CBoardType BoardType() override { return CBoardType::bd836_001; }
    std::int32_t numberOfPins() override { return static_cast<std::int32_t>(pins.size()); }
    std::string pinName(std::int32_t i) override { return pins.at(static_cast<std::size_t>(i)); }
};

// The lines of a file (CR LF checked: a line without its CR fails).
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back("<no CR LF>" + text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

constexpr double Second = 1.0 / 86400.0;

class DataLogPageLogic : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        freeLinkOnTearDown = false;
        saved_ = FormatSettings();
        SetFormatSettings({'.', ','});
        meter.sw = TSoftwareFeatures{SoftwareFeatures::hasTotal, SoftwareFeatures::hasFilteredFlow};
        TMeterLink::link = &meter;
        TMeterLink::connected = true;
        SUserConfig& s = TMeterLink::userSettings;
        s.Display.Units = CUnitType::utLtr;
        s.Display.Rate = CRatePer::rtMinute;
        s.Pins[0].PinMode = CPinType::ptOutput;
        s.Pins[0].OutputMode = COutputType::otAlarmSingle;
        table = std::make_unique<TLCDFormLogic>(tableView);
        page = std::make_unique<TDataLogPageLogic>(view);
        page->setFlowDetails([this] { return table.get(); });
        page->now = [this] { return clock; };
        // The status panels' pace on the same clock as the rows.
        view.paceClock = [this] { return static_cast<std::int64_t>(std::llround(clock * 86400000.0)); };
        page->statusPace.clock = view.paceClock;
        program = std::make_unique<testsupport::FakeWindowHost>();
        program->add(*table);
        program->add(*page);
        table->SetTableCaptions();
        view.set.fileName = folder.file("log.CSV");
    }
    void TearDown() override
    {
        program.reset();
        page.reset();
        table.reset();
        TMeterLink::link = nullptr;
        DataLoggingActive = false;
        SetFormatSettings(saved_);
        PlatformTest::TearDown();
    }

    // Includes the columns with these names, in this order.
    void include(const std::vector<std::string>& names)
    {
        std::vector<bool> checked;
        for (const TColumnRow& r : view.rows)
            checked.push_back(std::find(names.begin(), names.end(), r.name) != names.end());
        page->ColumnBoxClick(checked);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto rows = view.names();
            const int at = static_cast<int>(std::find(rows.begin(), rows.end(), names[i]) - rows.begin());
            page->ColumnsGridRowMoved(at + 1, static_cast<int>(i) + 1);
        }
    }
    // A flow record shown in the table, then handed to the page.
    void record(float flow, float filtered = 0, std::uint8_t pinState = 1)
    {
        SFlowInfo f{};
        f.fFlow = flow;
        f.fFilteredFlow = filtered;
        f.fTotal = 1234.5f;
        f.Digital[0].byState = pinState;
        table->ShowFlowInfo(f);
        page->ProcessFlowRecord(f);
        clock += 0.1 * Second;
    }
    std::vector<std::string> fileLines() const { return linesOf(folder.read("log.CSV")); }
    // The view's timer, when the page asked for it and its time has come (or
    // with `wait`, the clock moved on to it first): the page's tick.
    bool runStatusRefresh(bool wait = false)
    {
        if (view.refreshDue < 0 || (!wait && view.paceClock() < view.refreshDue))
            return false;
        if (view.paceClock() < view.refreshDue)
            clock = static_cast<double>(view.refreshDue) / 86400000.0;
        view.refreshDue = -1;
        page->StatusRefreshTick();
        return true;
    }

    testsupport::TempFolder folder;
    TTableView tableView;
    TPageView view;
    TMeter meter;
    std::unique_ptr<TLCDFormLogic> table;
    std::unique_ptr<TDataLogPageLogic> page;
    // The program both are part of: the table's rebuilds reach the page.
    std::unique_ptr<testsupport::FakeWindowHost> program;
    TDateTime clock = EncodeDateTime(2018, 12, 25, 14, 3, 7, 0);
    TFormatSettings saved_;
};

TEST_F(DataLogPageLogic, ColumnsFollowTheFlowDetailsRows)
{
    const struct {
        const char* what;
        TSoftwareFeatures sw;
        std::vector<std::string> columns;
    } cases[] = {
        {"with filtered flow",
         TSoftwareFeatures{SoftwareFeatures::hasTotal, SoftwareFeatures::hasFilteredFlow},
         {"Flow", "Filtered Flow (l/min)", "Total (litre)", "Pin 7 (NPN)", "Date/Time :"}},
        {"without filtered flow and total", TSoftwareFeatures{}, {"Flow", "Pin 7 (NPN)", "Date/Time :"}},
    };
    for (const auto& c : cases) {
        meter.sw = c.sw;
        table->SetTableCaptions();
        EXPECT_EQ(view.names(), c.columns) << c.what;
        for (int i = 0; i < page->ColumnsList().Count(); ++i) {
            const TColumnInfo* col = page->column(i);
            EXPECT_FALSE(col->bInclude);
            EXPECT_EQ(col->iPosition, i + 1);
            EXPECT_EQ(col->bBase, col->iGraphRow != -1);
            EXPECT_EQ(col->oTableInfo != nullptr, col->bBase);
        }
        EXPECT_EQ(view.numbers(), std::vector<std::string>(c.columns.size(), "-")) << c.what;
    }
    const TColumnInfo* flow = page->column(0);
    EXPECT_EQ(flow->StatusType, CLogInfo::liRate);
    EXPECT_EQ(flow->iGraphRow, 1);
    EXPECT_EQ(page->column(1)->StatusType, CLogInfo::liOther);
    EXPECT_EQ(page->column(1)->iGraphRow, 2);
    EXPECT_EQ(page->column(2)->StatusType, CLogInfo::liDateTime);
}

TEST_F(DataLogPageLogic, InclusionNumbersAndOrderAfterAMove)
{
    page->ColumnBoxClick({true, false, true, false, true});
    EXPECT_EQ(view.numbers(), (std::vector<std::string>{"1", "-", "2", "-", "3"}));
    EXPECT_EQ(view.states.ColumnsGridHint, std::string(TDataLogPageLogic::ColumnsGridBaseHint) +
                                               "\r\n3 columns selected so far.");
    EXPECT_TRUE(view.states.DateTimeFormatEdit);

    // Date/Time dragged to the top.
    page->ColumnsGridRowMoved(5, 1);
    EXPECT_EQ(view.names(), (std::vector<std::string>{"Date/Time :", "Flow", "Filtered Flow (l/min)",
                                                      "Total (litre)", "Pin 7 (NPN)"}));
    EXPECT_EQ(view.numbers(), (std::vector<std::string>{"1", "2", "-", "3", "-"}));
    // The check boxes follow the grid rows.
    page->ColumnBoxClick({false, true, false, false, false});
    EXPECT_EQ(view.numbers(), (std::vector<std::string>{"-", "1", "-", "-", "-"}));
    EXPECT_EQ(view.states.ColumnsGridHint,
              std::string(TDataLogPageLogic::ColumnsGridBaseHint) + "\r\nOne column selected so far.");
    EXPECT_FALSE(view.states.DateTimeFormatEdit) << "no date column logged";

    // A rebuild of the rows keeps the operator's order and ticks; a column
    // new to the list takes its default place after its neighbour.
    table->SetTableCaptions();
    EXPECT_EQ(view.names(), (std::vector<std::string>{"Date/Time :", "Flow", "Filtered Flow (l/min)",
                                                      "Total (litre)", "Pin 7 (NPN)"}));
    EXPECT_EQ(view.numbers(), (std::vector<std::string>{"-", "1", "-", "-", "-"}));
    meter.pins.push_back("Pin 9 (NPN)");
    table->SetTableCaptions();
    EXPECT_EQ(view.names(), (std::vector<std::string>{"Date/Time :", "Flow", "Filtered Flow (l/min)",
                                                      "Total (litre)", "Pin 7 (NPN)", "Pin 9 (NPN)"}));
    EXPECT_EQ(view.numbers(), (std::vector<std::string>{"-", "1", "-", "-", "-", "-"}));
}

TEST_F(DataLogPageLogic, HeaderTitleAndRowTexts)
{
    const struct {
        const char* what;
        bool includeTitle;
        std::string title;
        std::vector<std::string> head;
    } cases[] = {
        {"a title", true, "  Tank 3, inlet  ", {"\"Tank 3, inlet\""}},
        {"a title of blanks", true, "   ", {}},
        {"a title not asked for", false, "Tank 3", {}},
    };
    for (const auto& c : cases) {
        view.set.includeTitle = c.includeTitle;
        view.set.title = c.title;
        include({"Flow", "Total (litre)", "Pin 7 (NPN)", "Date/Time :"});
        std::remove(view.set.fileName.c_str());
        page->LoggingBtnClick();
        ASSERT_TRUE(page->bLogFileOpen()) << c.what << prompt().last().text;
        record(12.5f);
        page->LoggingBtnClick();
        std::vector<std::string> expected = c.head;
        expected.push_back("Flow (l/min),Total (litre),Pin 7 (NPN),Date/Time");
        expected.push_back("12.5,1234.50,On,Tue 25 Dec 2018 14:03:07");
        EXPECT_EQ(fileLines(), expected) << c.what;
    }
}

// A frame that leaves a pin's value as it was (a state outside the table's
// list) logs the value of the last frame that gave one, whether or not the
// flow details table (hidden, or showing only the newest of several frames)
// showed that frame.
TEST_F(DataLogPageLogic, AValueLeftAsItWasIsTheLastLoggedFramesNotTheTables)
{
    include({"Flow", "Pin 7 (NPN)"});
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen()) << prompt().last().text;
    record(1.0f, 0, 0);  // the table shows "Off"
    for (const std::uint8_t state : {std::uint8_t{1}, std::uint8_t{99}}) {
        SFlowInfo f{};  // logged, not shown
        f.fFlow = 2.0f;
        f.Digital[0].byState = state;
        page->ProcessFlowRecord(f);
    }
    page->LoggingBtnClick();
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Flow (l/min),Pin 7 (NPN)", "1,Off", "2,On", "2,On"}));
}

TEST_F(DataLogPageLogic, NumbersUseThePointUnderACommaLocaleAndTextsAreQuoted)
{
    SetFormatSettings({',', '.'});
    view.set.dateTimeFormat = "dd mmm, hh:nn:ss";
    include({"Flow", "Filtered Flow (l/min)", "Total (litre)", "Pin 7 (NPN)", "Date/Time :"});
    page->LoggingBtnClick();
    record(12.345678f, 11.5f, 5);
    page->LoggingBtnClick();
    EXPECT_EQ(fileLines(), (std::vector<std::string>{
                               "Flow (l/min),Filtered Flow (l/min),Total (litre),Pin 7 (NPN),Date/Time",
                               "12.3457,11.5,1234.50,On (Latched),\"25 Dec, 14:03:07\"",
                           }));
}

TEST_F(DataLogPageLogic, ColonsGoFromTheHeaderAndMissingRowsGiveQuestionMarks)
{
    meter.pins = {"Pin: 7 :A"};
    table->SetTableCaptions();
    include({"Pin: 7 :A", "Date/Time :"});
    page->LoggingBtnClick();
    record(1.0f);
    // The table loses its pin row and the page is not told.
    program.reset();
    meter.pins = {};
    table->SetTableCaptions();
    record(1.0f);
    page->LoggingBtnClick();
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Pin 7 A,Date/Time", "On,Tue 25 Dec 2018 14:03:07",
                                                     "???,Tue 25 Dec 2018 14:03:07"}));
}

TEST_F(DataLogPageLogic, Schedules)
{
    const struct {
        const char* what;
        CLogSchedule schedule;
        const char* every;
        bool average;
        int records;
        std::vector<std::string> rows;
    } cases[] = {
        {"every sample", CLogSchedule::EverySample, "", false, 3, {"1", "2", "3"}},
        {"every sample ignores averaging", CLogSchedule::EverySample, "", true, 2, {"1", "2"}},
        {"an empty count writes every record", CLogSchedule::EveryNSamples, "", false, 3, {"1", "2", "3"}},
        // The first record only opens the count; rows at the 4th, 7th ...
        {"every 3 samples, averaged", CLogSchedule::EveryNSamples, "3", true, 10, {"3", "6", "9"}},
        {"every 3 samples, the closing one", CLogSchedule::EveryNSamples, "3", false, 10, {"4", "7", "10"}},
        // Records come every 0.1 s: a row each second.
        {"every second, averaged", CLogSchedule::EveryTSeconds, "1", true, 25, {"6.5", "16.5"}},
        {"every second, the closing one", CLogSchedule::EveryTSeconds, "1", false, 25, {"11", "21"}},
    };
    for (const auto& c : cases) {
        view.set.schedule = c.schedule;
        view.set.samplesText = view.set.secondsText = c.every;
        view.set.average = c.average;
        include({"Flow"});
        std::remove(view.set.fileName.c_str());
        page->LoggingBtnClick();
        ASSERT_TRUE(page->bLogFileOpen()) << c.what;
        // Records between the tenths of a second, so none falls on an
        // interval's end.
        clock += 0.05 * Second;
        for (int i = 1; i <= c.records; ++i)
            record(static_cast<float>(i));
        EXPECT_EQ(page->iLogCount, static_cast<int>(c.rows.size())) << c.what;
        EXPECT_EQ(view.status[0], "Logging sample " + std::to_string(c.rows.size())) << c.what;
        page->LoggingBtnClick();
        std::vector<std::string> expected{"Flow (l/min)"};
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(fileLines(), expected) << c.what;
    }
    // Between rows the page counts the interval's records.
    view.set.schedule = CLogSchedule::EveryNSamples;
    view.set.samplesText = "5";
    std::remove(view.set.fileName.c_str());
    page->LoggingBtnClick();
    record(1);
    record(2);
    EXPECT_EQ(view.status[1], "Accumulating sample 1");
    page->LoggingBtnClick();
}

// A stall of the records or the clock set forward gives one row for the
// intervals passed, then a row a second again on the same beat (not a row
// per record until the schedule has caught up); the clock set back keeps
// the beat too (rows do not stop until it has caught up again).
TEST_F(DataLogPageLogic, TimedRowsKeepTheirPaceAcrossAClockJump)
{
    const struct {
        const char* what;
        double jump;  // days
    } cases[] = {
        {"records stalled for a minute", 60 * Second},
        {"the clock set an hour forward", 1.0 / 24},
        {"the clock set an hour back", -1.0 / 24},
    };
    for (const auto& c : cases) {
        view.set.schedule = CLogSchedule::EveryTSeconds;
        view.set.secondsText = "1";
        view.set.average = false;
        include({"Flow"});
        std::remove(view.set.fileName.c_str());
        page->LoggingBtnClick();
        ASSERT_TRUE(page->bLogFileOpen()) << c.what;
        clock += 0.05 * Second;
        for (int i = 1; i <= 15; ++i)
            record(static_cast<float>(i));
        clock += c.jump;
        for (int i = 16; i <= 45; ++i)
            record(static_cast<float>(i));
        page->LoggingBtnClick();
        const std::vector<std::string> expected =
            c.jump > 0 ? std::vector<std::string>{"Flow (l/min)", "11", "16", "21", "31", "41"}
                       : std::vector<std::string>{"Flow (l/min)", "11", "21", "31", "41"};
        EXPECT_EQ(fileLines(), expected) << c.what;
    }
}

TEST_F(DataLogPageLogic, NewOverwrittenAndAppendedFiles)
{
    include({"Flow"});
    page->LoggingBtnClick();
    record(1);
    page->LoggingBtnClick();
    EXPECT_TRUE(view.questions.empty());

    view.answers = {CExistingFileAnswer::Append};
    page->LoggingBtnClick();
    record(2);
    page->LoggingBtnClick();
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0], "File : log\r\n(" + view.set.fileName +
                                     ")\r\nalready exists. Please select to overwrite or append.");
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Flow (l/min)", "1", "2"})) << "rows only";

    view.answers = {CExistingFileAnswer::Overwrite};
    view.set.includeTitle = true;
    view.set.title = "Second run";
    page->LoggingBtnClick();
    record(3);
    page->LoggingBtnClick();
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Second run", "Flow (l/min)", "3"}));

    // Cancel: nothing opens, nothing is said.
    view.answers = {CExistingFileAnswer::Cancel};
    page->LoggingBtnClick();
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_EQ(view.caption, "Start Logging");
    EXPECT_TRUE(prompt().empty());
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Second run", "Flow (l/min)", "3"}));
}

// Append reads the file's header (the second line with a title) and
// compares it with the columns logged now, field by field. A header that
// differs is said, and only Overwrite or another name is offered; an empty
// file takes title and header as a new one.
TEST_F(DataLogPageLogic, AppendComparesTheFilesHeaderWithTheColumnsLoggedNow)
{
    const std::string flowRow = "Flow (l/min)";
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> columns;
        std::string title;
        // Empty: the header fits and rows are appended.
        std::string why;
    } cases[] = {
        {"the same columns", "Flow (l/min)\r\n1\r\n", {"Flow"}, "", ""},
        {"the same columns, LF only and no last line end", "Flow (l/min)", {"Flow"}, "", ""},
        {"a title and the same columns", "\"Bench, \"\"A\"\"\"\r\nFlow (l/min)\r\n1\r\n", {"Flow"}, "Bench, \"A\"",
         ""},
        {"a file from before the flow had its unit", "Flow\r\n1\r\n", {"Flow"}, "",
         "the column \"Flow\" now reads \"Flow (l/min)\""},
        {"another unit", "Flow (US gal/s)\r\n0.066\r\n", {"Flow"}, "",
         "the column \"Flow (US gal/s)\" now reads \"Flow (l/min)\""},
        {"a title now, none in the file", "Flow (l/min)\r\n1\r\n", {"Flow"}, "Run",
         "the column \"1\" now reads \"Flow (l/min)\""},
        {"a title now, and nothing after it", "Run\r\n", {"Flow"}, "Run", "it has no header line after its title"},
        {"a column more in the file", "Flow (l/min),Total (litre)\r\n", {"Flow"}, "",
         "its column \"Total (litre)\" is not logged now"},
        {"a column more logged now", "Flow (l/min)\r\n", {"Flow", "Total (litre)"}, "",
         "it has no column \"Total (litre)\""},
        {"a first line longer than is read", std::string(LogHeadMaxBytes + 10, 'x'), {"Flow"}, "",
         "it has no header line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        include(c.columns);
        view.set.includeTitle = !c.title.empty();
        view.set.title = c.title;
        const std::string name = folder.write("log.CSV", c.file);
        view.questions.clear();
        // Append; then, when asked again, Cancel.
        view.answers = {CExistingFileAnswer::Append, CExistingFileAnswer::Cancel};
        const int told = prompt().size();
        page->LoggingBtnClick();
        EXPECT_EQ(prompt().size(), told) << prompt().last().text;
        if (c.why.empty()) {
            EXPECT_EQ(view.questions.size(), 1u);
            ASSERT_TRUE(page->bLogFileOpen());
            page->LoggingBtnClick();
            EXPECT_EQ(folder.read("log.CSV").substr(0, c.file.size()), c.file) << "appended to";
            continue;
        }
        ASSERT_EQ(view.questions.size(), 2u);
        EXPECT_EQ(view.questions[1], AppendRefusedQuestion(name, c.why));
        EXPECT_FALSE(page->bLogFileOpen());
        EXPECT_FALSE(DataLoggingActive);
        EXPECT_EQ(view.caption, "Start Logging");
        EXPECT_EQ(folder.read("log.CSV"), c.file) << "touched";
    }

    // Overwrite instead: a new file, with the header of the columns now.
    include({"Flow"});
    view.set.includeTitle = false;
    folder.write("log.CSV", "Flow\r\n1\r\n");
    view.answers = {CExistingFileAnswer::Append, CExistingFileAnswer::Overwrite};
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen()) << prompt().last().text;
    record(2);
    page->LoggingBtnClick();
    EXPECT_EQ(fileLines(), (std::vector<std::string>{flowRow, "2"}));

    // An empty file has no header to compare: it gets title and header.
    folder.write("log.CSV", "");
    view.set.includeTitle = true;
    view.set.title = "Run";
    view.answers = {CExistingFileAnswer::Append};
    view.questions.clear();
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen()) << prompt().last().text;
    record(3);
    page->LoggingBtnClick();
    EXPECT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Run", flowRow, "3"}));
}

TEST_F(DataLogPageLogic, ChecksBeforeAStartInTheirOrder)
{
    std::filesystem::create_directory(folder.file("dir.CSV"));
    const struct {
        const char* what;
        std::string name;
        bool columns;
        std::string message;
    } cases[] = {
        {"no name and no columns", "", false, "No filename specified"},
        {"no columns", folder.file("log.CSV"), false, "No columns selected"},
        {"a folder without a file name", folder.path() + "/", true, "No Log fileName"},
        {"a folder that is not there", folder.file("none/log.CSV"), true,
         "Can not access or create directory<" + folder.file("none/") + ">"},
        {"a folder where the file should be", folder.file("dir.CSV"), true,
         "Error : Can not create Log file\n" + NotRegularFileMessage(folder.file("dir.CSV"), "a folder")},
    };
    for (const auto& c : cases) {
        page->ColumnBoxClick(std::vector<bool>(view.rows.size(), c.columns));
        view.set.fileName = c.name;
        const int before = prompt().size();
        page->LoggingBtnClick();
        EXPECT_FALSE(page->bLogFileOpen()) << c.what;
        EXPECT_FALSE(DataLoggingActive) << c.what;
        EXPECT_EQ(view.caption, "Start Logging") << c.what;
        ASSERT_EQ(prompt().size(), before + 1) << c.what;
        EXPECT_EQ(prompt().last().text, c.message) << c.what;
        EXPECT_EQ(prompt().last().icon, platform::PromptIcon::Error) << c.what;
    }
    // The file name's hint says what the page found.
    view.set.fileName = folder.file("none/log.CSV");
    page->DatalogUpdateStatus();
    EXPECT_EQ(view.states.FilenameEditHint, "Enter or select log file name\r\nCurrently cannot access or create "
                                            "directory <" + folder.file("none/") + ">");
    view.set.fileName = folder.file("log.CSV");
    page->DatalogUpdateStatus();
    EXPECT_EQ(view.states.FilenameEditHint,
              "Enter or select log file name\r\nCurrent selected file is <" + folder.file("log.CSV") + ">");
}

TEST_F(DataLogPageLogic, LoggingDisablesTheSettingsAndASettingsChangeStopsTheRows)
{
    view.set.schedule = CLogSchedule::EveryNSamples;
    include({"Flow"});
    page->DatalogUpdateStatus();
    EXPECT_TRUE(view.states.NumberSamplesEdit && view.states.AverageLogBox && view.states.ColumnsGrid);

    page->LoggingBtnClick();
    EXPECT_TRUE(DataLoggingActive);
    EXPECT_EQ(view.caption, "Stop Logging");
    EXPECT_EQ(view.status[0], "Logging sample ...");
    EXPECT_FALSE(view.states.NumberSamplesEdit || view.states.AverageLogBox || view.states.ColumnsGrid ||
                 view.states.FilenameEdit || view.states.ScheduleGroup || view.states.TitleBox);
    record(1);
    record(2);

    // The settings frame clears the flag: rows stop, the file stays open.
    DataLoggingActive = false;
    record(3);
    record(4);
    EXPECT_TRUE(page->bLogFileOpen());
    EXPECT_EQ(view.caption, "Stop Logging");
    page->LoggingBtnClick();
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_EQ(view.caption, "Start Logging");
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Flow (l/min)", "1", "2"}));
}

TEST_F(DataLogPageLogic, ARebuildWhileLoggingKeepsTheLoggedColumnsOrStops)
{
    include({"Total (litre)", "Flow"});
    page->LoggingBtnClick();
    record(1);
    // The same rows again (the meter reconnected): logging goes on.
    table->SetTableCaptions();
    EXPECT_EQ(view.names().front(), "Total (litre)");
    EXPECT_EQ(view.numbers(), (std::vector<std::string>{"1", "2", "-", "-", "-"}));
    record(2);
    EXPECT_TRUE(DataLoggingActive);

    // Another unit: the file's header names the old one, so the log stops;
    // the ticks and the order stay with the renamed columns.
    TMeterLink::userSettings.Display.Units = CUnitType::utcc;
    table->SetTableCaptions();
    EXPECT_FALSE(DataLoggingActive);
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_EQ(view.caption, "Start Logging");
    EXPECT_EQ(prompt().last().text,
              "Logging has been stopped: the column \"Total (litre)\" now reads \"Total (ml)\"");
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Total (litre),Flow (l/min)", "1234.50,1", "1234.50,2"}));
    EXPECT_EQ(view.names().front(), "Total (ml)");
    EXPECT_EQ(view.numbers(), (std::vector<std::string>{"1", "2", "-", "-", "-"}));

    // A logged column the meter no longer offers at all.
    view.answers.push_back(CExistingFileAnswer::Overwrite);
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen()) << prompt().last().text;
    meter.sw = TSoftwareFeatures{SoftwareFeatures::hasFilteredFlow};
    table->SetTableCaptions();
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_EQ(prompt().last().text, "Logging has been stopped: the column \"Total (ml)\" is no longer available");
}

TEST_F(DataLogPageLogic, ARowThatCannotBeWrittenStopsLogging)
{
    include({"Flow"});
    const std::string full = folder.write("full.CSV", "");
    view.set.fileName = full;
    view.answers = {CExistingFileAnswer::Append};
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen()) << prompt().last().text;
    {
        testsupport::TFileSizeLimit limit(0);
        record(1);
    }
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_FALSE(DataLoggingActive);
    EXPECT_EQ(view.caption, "Start Logging");
    EXPECT_EQ(page->iLogCount, 0);
    EXPECT_EQ(prompt().last().text, "Error : Can not write to Log file\n" + full + ": File too large");
    record(2);
    EXPECT_EQ(prompt().count("Can not write"), 1);

    // A new file whose header cannot be written is refused at the start.
    view.answers = {CExistingFileAnswer::Overwrite};
    {
        testsupport::TFileSizeLimit limit(0);
        page->LoggingBtnClick();
    }
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_EQ(prompt().last().text, "Error : Can not create Log file\n" + full + ": File too large");
}

// The test with a second thread (the sanitizer run picks it by name).
class ThreadedDataLogPageLogic : public DataLogPageLogic {};

TEST_F(ThreadedDataLogPageLogic, ListenerRecordsReachTheMainThreadInOrder)
{
    include({"Flow"});
    page->LoggingBtnClick();
    std::thread library([this] {
        for (int i = 1; i <= 5; ++i) {
            SFlowInfo f{};
            f.fFlow = static_cast<float>(i);
            TMeterLink::setFlowInfo(f);
            page->LogData();
        }
    });
    library.join();
    // Nothing of the page was touched on the listener's thread: the rows
    // wait for the main thread.
    EXPECT_FALSE(view.offThread());
    EXPECT_EQ(page->iLogCount, 0);
    const int callsBefore = view.calls;
    platform::processPosted();
    EXPECT_EQ(page->iLogCount, 5);
    EXPECT_GT(view.calls, callsBefore) << "the row count is shown once the rows are written";
    page->LoggingBtnClick();
    EXPECT_FALSE(view.offThread());
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Flow (l/min)", "1", "2", "3", "4", "5"}));
}

// A flood of frames while the main thread is busy: the queue keeps at most
// MaxWaitingFrames of them, every frame beyond is counted, the rows of the
// frames kept are all written in order, and the count is said on the panel
// and again when the log stops.
TEST_F(ThreadedDataLogPageLogic, AFloodKeepsBoundedMemoryAndCountsWhatItCannotLog)
{
    include({"Flow"});
    page->LoggingBtnClick();
    const std::size_t kept = TDataLogPageLogic::MaxWaitingFrames;
    const std::size_t sent = kept + 5000;
    std::thread library([&] {
        for (std::size_t i = 1; i <= sent; ++i) {
            SFlowInfo f{};
            f.fFlow = static_cast<float>(i);
            TMeterLink::setFlowInfo(f);
            page->LogData();
        }
    });
    library.join();
    EXPECT_FALSE(view.offThread());
    EXPECT_EQ(page->waitingFrames(), kept);
    EXPECT_EQ(page->lostFrames(), sent - kept);
    // One drain at a time takes a share, then lets other work run.
    platform::processPosted();
    EXPECT_EQ(page->waitingFrames(), kept - TDataLogPageLogic::MaxFramesPerDrain);
    for (int drains = 1; page->waitingFrames() > 0 && drains < 100; ++drains)
        platform::processPosted();
    EXPECT_EQ(page->waitingFrames(), 0u);
    EXPECT_EQ(page->iLogCount, static_cast<int>(kept));
    // The count comes with the panel's next refresh.
    runStatusRefresh(true);
    EXPECT_EQ(view.status[0], "Logging sample " + std::to_string(kept) + " (5000 frames too fast, not logged)");
    page->LoggingBtnClick();
    EXPECT_FALSE(view.offThread());
    EXPECT_EQ(prompt().last().text,
              "Logging has stopped. 5000 flow frames came faster than they could be logged and are not in the file");
    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 1 + kept);
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], CsvSigDigits(6, static_cast<float>(i))) << "row " << i;
}

// A settings change (StopDataLogging with its text) while frames wait for
// the main thread: they came before it and are written; only the frames
// that found the queue full are counted, after the settings frame's words,
// in the same message.
TEST_F(ThreadedDataLogPageLogic, ASettingsChangeWritesTheWaitingFramesAndAddsOnlyTheLostToItsText)
{
    include({"Flow"});
    page->LoggingBtnClick();
    const std::size_t sent = TDataLogPageLogic::MaxWaitingFrames + 3;
    std::thread library([&] {
        for (std::size_t i = 1; i <= sent; ++i) {
            SFlowInfo f{};
            f.fFlow = static_cast<float>(i);
            TMeterLink::setFlowInfo(f);
            page->LogData();
        }
    });
    library.join();
    ASSERT_EQ(page->waitingFrames(), TDataLogPageLogic::MaxWaitingFrames);
    StopDataLogging("Logging has been stopped due to change of settings");
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_EQ(view.caption, "Start Logging");
    ASSERT_EQ(prompt().size(), 1);
    EXPECT_EQ(prompt().last().text, "Logging has been stopped due to change of settings\n3 flow frames came faster "
                                    "than they could be logged and are not in the file");
    EXPECT_EQ(fileLines().size(), 1 + TDataLogPageLogic::MaxWaitingFrames);

    // With nothing lost, the text alone.
    view.answers = {CExistingFileAnswer::Overwrite};
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen()) << prompt().last().text;
    SFlowInfo f{};
    f.fFlow = 7;
    TMeterLink::setFlowInfo(f);
    page->LogData();
    StopDataLogging("Logging has been stopped due to change of settings");
    ASSERT_EQ(prompt().size(), 2);
    EXPECT_EQ(prompt().last().text, "Logging has been stopped due to change of settings");
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"Flow (l/min)", "7"}));

    // The stop of a send held back by an operation, going once it has
    // ended: nobody asked for it, so its count is told, never boxed.
    std::vector<std::string> told;
    TLinkOperation::setUnattendedSink([&told](const std::string& line) { told.push_back(line); });
    view.answers = {CExistingFileAnswer::Overwrite};
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen()) << prompt().last().text;
    std::thread flood([&] {
        for (std::size_t i = 1; i <= sent; ++i) {
            SFlowInfo g{};
            g.fFlow = static_cast<float>(i);
            TMeterLink::setFlowInfo(g);
            page->LogData();
        }
    });
    flood.join();
    StopDataLogging({}, true);
    TLinkOperation::setUnattendedSink(nullptr);
    EXPECT_FALSE(page->bLogFileOpen());
    EXPECT_EQ(prompt().size(), 2) << "a box: " << prompt().last().text;
    EXPECT_EQ(told, std::vector<std::string>{"Logging has stopped. 3 flow frames came faster than they could be "
                                             "logged and are not in the file"});
}

// Frames far faster than anyone can read (6,000 a second, each drained as
// it comes): the status panels refresh at most 20 times a second of the
// page's clock, and at least 10 while rows are written; the last count comes
// with the trailing refresh after the last frame, and it is the rows the file
// holds.
TEST_F(DataLogPageLogic, AFloodRefreshesTheStatusAtABoundedRateAndShowsTheLastCount)
{
    include({"Flow"});
    page->LoggingBtnClick();
    ASSERT_TRUE(page->bLogFileOpen());
    view.shownAt.clear();
    const std::int64_t start = view.paceClock();
    constexpr int kRate = 6000, kSeconds = 3;
    for (int i = 1; i <= kRate * kSeconds; ++i) {
        SFlowInfo f{};
        f.fFlow = static_cast<float>(i);
        TMeterLink::setFlowInfo(f);
        page->LogData();
        platform::processPosted();
        clock += Second / kRate;
        runStatusRefresh();
    }
    const int written = kRate * kSeconds;
    EXPECT_EQ(page->iLogCount, written);
    EXPECT_NE(view.status[0], "Logging sample " + std::to_string(written)) << "shown at once, not paced";
    EXPECT_TRUE(runStatusRefresh(true)) << "no trailing refresh after the last frame";
    EXPECT_EQ(view.status[0], "Logging sample " + std::to_string(written));

    // Refreshes (one or both panels at one moment) per second of the clock.
    std::vector<int> perSecond(kSeconds + 1, 0);
    std::int64_t last = -1;
    for (const std::int64_t at : view.shownAt) {
        if (at != last)
            ++perSecond[static_cast<std::size_t>(std::min<std::int64_t>((at - start) / 1000, kSeconds))];
        last = at;
    }
    for (int second = 0; second < kSeconds; ++second) {
        EXPECT_LE(perSecond[static_cast<std::size_t>(second)], 20) << "second " << second;
        EXPECT_GE(perSecond[static_cast<std::size_t>(second)], 10) << "second " << second;
    }
    page->LoggingBtnClick();
    EXPECT_EQ(view.status[0], "Logging sample " + std::to_string(written));
    EXPECT_EQ(fileLines().size(), static_cast<std::size_t>(written) + 1);
}

}  // namespace
