// The data logging page's file keeps one unit per column, in the real main
// window against the simulated world: a unit changed in the meter itself
// while its cable is out (nothing of it passes through the program) stops the
// log at the re-plug, before any row in the new unit lands under the header
// that names the old one, and the message names the change; Append after a
// unit change reads the file's header and refuses to add rows under it. A
// re-plug logs every frame of the new connection (or counts it, under a
// flood), each row at the time its frame came, with one row for the gap.
#include "core/GlobalTypes.h"
#include "core/MeterLink.h"
#include "core/MeterRecords.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/AppendDialog.h"
#include "ui/DataLogPage.h"
#include "ui/LCDDisplay.h"
#include "ui/controls/DqLists.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The lines of a file with CR LF line ends, each split at its commas (the
// page writes no field that holds one here).
std::vector<std::vector<std::string>> csvLines(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "the last line has no CR LF";
        if (end == std::string::npos)
            break;
        std::vector<std::string> fields;
        std::size_t from = at;
        for (std::size_t comma; (comma = text.find(',', from)) < end; from = comma + 1)
            fields.push_back(text.substr(from, comma - from));
        fields.push_back(text.substr(from, end - from));
        lines.push_back(std::move(fields));
        at = end + 2;
    }
    return lines;
}

struct TUnitChange {
    const char* family;
    // The world: a steady flow (litres per second) and total (millilitres).
    const char* world;
    // The column logged (its caption in the grid), and its header before
    // and after the change.
    const char* column;
    const char* headerBefore;
    const char* headerAfter;
    // What the meter is set to while its cable is out.
    CUnitType units;
    CRatePer rate;
    // Every row under the old header holds this value (the flow in l/min,
    // the total in litres).
    double value;
};

const TUnitChange UnitChanges[] = {
    // 0.25 l/s: 15 l/min, 0.066 US gal/s.
    {"Lumetto", "Flow=0.25\nRipple=0\n", "Flow", "Flow (l/min)", "Flow (US gal/s)", CUnitType::utGalUS,
     CRatePer::rtSecond, 15.0},
    // No flow, 2 litres: 2000 grams.
    {"Dorvex", "Flow=0\nRipple=0\nTotal=2000\n", "Total (litre)", "Total (litre)", "Total (g)", CUnitType::utgm,
     CRatePer::rtMinute, 2.0},
};

class DataLogUnitsInWindow : public testsupport::ProgramInWorld {
protected:
    TDataLogForm& page() { return *window_->dataLogForm(); }
    // The program's windows on `config`, with the page's columns built.
    void startWithColumns(const std::string& config)
    {
        start(config.c_str());
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pumpUntil([this] { return page().ColumnsGrid->rowCount() > 1; }, 10)) << "no columns";
    }
    // The meter's clock `rate` times as fast until `done` holds, or until
    // `worldSeconds` of the meter's time have passed.
    bool pumpWorldUntil(const std::function<bool()>& done, double worldSeconds, double rate = 5.0)
    {
        setClockRate(rate);
        const bool met = pumpUntil(done, worldSeconds / rate);
        setClockRate(1.0);
        return met;
    }
    // Ticks the "Logged" box of the column as the operator does.
    // A Lumetto's flow logged into `csv` until `rows` rows are in.
    void logLumettoFlowInto(const std::string& csv, int rows)
    {
        startWithColumns("[cable 1]\nFamily=Lumetto\nFlow=0.25\nRipple=0\n");
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(tick("Flow"));
        page().FilenameEdit->SetsFileName(csv);
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
        ASSERT_TRUE(pumpWorldUntil([this, rows] { return page().logic().iLogCount >= rows; }, 10)) << "no rows";
    }
    void tick(const std::string& name)
    {
        QTableWidget* grid = page().ColumnsGrid;
        const auto found = grid->findItems(QString::fromStdString(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        grid->setFocus();
        grid->setCurrentCell(found.front()->row(), 1);
        QTest::keyClick(grid, Qt::Key_Space);
    }
};

// Both copies of the meter's settings (RAM and the stored one) are given the
// new unit behind the program's back; at the re-plug the program reads them
// and the flow details rows follow. The log must have stopped by then with
// the change named, and every row in the file reads in the header's unit.
TEST_F(DataLogUnitsInWindow, AUnitChangedInTheMeterWhileItsCableIsOutStopsTheLogBeforeItsRows)
{
    for (const TUnitChange& change : UnitChanges) {
        SCOPED_TRACE(change.family);
        TearDown();
        SetUp();
        prompt_.clear();
        startWithColumns(std::string("[cable 1]\nFamily=") + change.family + "\n" + change.world);
        if (HasFatalFailure())
            return;
        testsupport::TempFolder folder;
        ASSERT_NO_FATAL_FAILURE(tick(change.column));
        const std::string csv = folder.file("units.CSV");
        page().FilenameEdit->SetsFileName(csv);
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
        ASSERT_TRUE(pumpWorldUntil([this] { return page().logic().iLogCount >= 5; }, 10)) << "no rows";

        ASSERT_EQ(sim().plug(0, 0), 0);
        ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
        for (int copy : {0, 1}) {
            SUserConfig c = meterCopy(copy);
            c.Display.Units = change.units;
            c.Display.Rate = change.rate;
            SetUserConfigChecksum(c);
            ASSERT_EQ(sim().writeUserSettings(0, copy, &c), 0);
        }
        ASSERT_EQ(sim().plug(0, 1), 0);
        ASSERT_TRUE(pumpWorldUntil([this] { return !page().logic().bLogFileOpen(); }, 30)) << "logging goes on";
        // The flow details read in the new unit, and the meter's frames in it
        // keep coming: none of them may reach the file after its end.
        const std::string newUnits = TUnit(change.units).sAbreviation + "/" + TRate(change.rate).sAbreviation;
        ASSERT_TRUE(pumpWorldUntil(
            [&] {
                const TLCDFormLogic& table = window_->lcdForm()->logic();
                return TMeterLink::valid() && table.flowRow() && table.flowRow()->sUnits == newUnits;
            },
            20))
            << "the flow details never took the meter's new unit";
        const std::string logged = folder.read("units.CSV");
        const std::uint64_t sent = sim().sent(0, msFlow);
        ASSERT_TRUE(pumpWorldUntil([&] { return sim().sent(0, msFlow) >= sent + 10; }, 10)) << "no more frames";
        ASSERT_TRUE(settle());
        EXPECT_EQ(folder.read("units.CSV"), logged) << "rows written after the log stopped";

        EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
        EXPECT_EQ(prompt_.size(), 1) << testing::PrintToString(prompt_.texts());
        EXPECT_EQ(prompt_.count(std::string("Logging has been stopped: the column \"") + change.headerBefore +
                                "\" now reads \"" + change.headerAfter + "\""),
                  1)
            << prompt_.last().text;
        const auto lines = csvLines(logged);
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[0], std::vector<std::string>{change.headerBefore});
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), 1u) << "row " << i;
            EXPECT_NEAR(std::stod(lines[i][0]), change.value, 0.01) << "row " << i << " is in another unit";
        }
    }
}

// The same pull with nothing changed in the meter: the rows that come before
// its settings are read wait for the read, then the log goes on in the same
// file with none lost and none told.
TEST_F(DataLogUnitsInWindow, ARePlugWithTheSameUnitsGoesOnLogging)
{
    testsupport::TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(logLumettoFlowInto(folder.file("same.CSV"), 5));

    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    const int beforePull = page().logic().iLogCount;
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(pumpWorldUntil([] { return TMeterLink::settingsReadThisConnection(); }, 30)) << "never read";
    ASSERT_TRUE(pumpWorldUntil([&] { return page().logic().iLogCount >= beforePull + 10; }, 20))
        << "no rows after the re-plug: " << page().statusPanelText(1).toStdString();
    EXPECT_NE(page().statusPanelText(1).toStdString(), TDataLogPageLogic::HeldText);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
    const auto lines = csvLines(folder.read("same.CSV"));
    ASSERT_GE(lines.size(), 17u);
    EXPECT_EQ(lines[0], std::vector<std::string>{"Flow (l/min)"});
    // The time the cable was out is one row of its own, after the rows of
    // the first connection.
    std::size_t gaps = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == std::vector<std::string>{TDataLogPageLogic::GapText}) {
            ++gaps;
            EXPECT_GT(i, static_cast<std::size_t>(beforePull)) << "the gap before the rows of the pull";
            continue;
        }
        EXPECT_EQ(lines[i], std::vector<std::string>{"15"}) << "row " << i;
    }
    EXPECT_EQ(gaps, 1u);
}

// What the meter's frames were as the program got them: each new frame's
// number and the wall-clock second (of the day) it came in, on the
// library's thread, after the page's own listener.
class TFrameArrivals {
public:
    void FlowInfo()
    {
        std::uint64_t number = 0;
        TMeterLink::flowInfo(number);
        const TDateTime now = Now();
        std::lock_guard<std::mutex> guard(lock_);
        if (!frames_.empty() && frames_.back().first == number)
            return;
        frames_.emplace_back(number, static_cast<int>(std::floor((now - std::floor(now)) * 86400.0 + 1e-6)));
    }
    std::vector<std::pair<std::uint64_t, int>> frames() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::uint64_t, int>> frames_;
};

// "hh:nn:ss" as the second of the day.
int secondOfDay(const std::string& text)
{
    int h = -1, n = -1, sec = -1;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d:%d:%d", &h, &n, &sec), 3) << text;
    return h * 3600 + n * 60 + sec;
}

// A log in l/min stopped, the meter set to US gal/s (both copies, then read
// in), and Start on the same file: Append is asked for, and the file's
// header, read back, names the old unit, so the page says so and offers
// only Overwrite or another name. Cancel leaves the file as it was and
// nothing logging; Overwrite starts it afresh under the new header.
TEST_F(DataLogUnitsInWindow, AppendAfterAUnitChangeComparesTheFilesHeader)
{
    testsupport::TempFolder folder;
    const std::string csv = folder.file("day.CSV");
    ASSERT_NO_FATAL_FAILURE(logLumettoFlowInto(csv, 3));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    const std::string logged = folder.read("day.CSV");
    ASSERT_EQ(csvLines(logged).at(0), std::vector<std::string>{"Flow (l/min)"});

    ASSERT_NO_FATAL_FAILURE(meterHolds([](SUserConfig& c) {
        c.Display.Units = CUnitType::utGalUS;
        c.Display.Rate = CRatePer::rtSecond;
    }));
    ASSERT_TRUE(waitFor([this] {
        const TTableRow* flow = window_->lcdForm()->logic().flowRow();
        return flow && flow->sUnits == "US gal/s";
    })) << "the flow details never took the new unit";

    // The label breaks a long line where it must: compared without breaks.
    const auto unbroken = [](std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
                   text.end());
        return text;
    };
    std::string refused;
    bool appendShown = true, cancelDefault = false;
    {
        ScriptedModalRunner runner;
        runner.then([](QDialog& d) {
            auto& question = dynamic_cast<TAppendDlg&>(d);
            question.AppendButton->click();
            return question.result();
        });
        runner.then([&](QDialog& d) {
            auto& question = dynamic_cast<TAppendDlg&>(d);
            refused = question.InfoLabel->text().toStdString();
            appendShown = question.AppendButton->isVisibleTo(&question);
            cancelDefault = question.CancelBtn->isDefault();
            question.CancelBtn->click();
            return question.result();
        });
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
        EXPECT_EQ(runner.ran, (std::vector<std::string>{"AppendDlg", "AppendDlg"}));
    }
    EXPECT_EQ(unbroken(refused),
              unbroken(AppendRefusedQuestion(csv, "the column \"Flow (l/min)\" now reads \"Flow (US gal/s)\"")));
    EXPECT_FALSE(appendShown) << "Append offered for a file whose header names another unit";
    EXPECT_TRUE(cancelDefault) << "Return would overwrite the file";
    EXPECT_FALSE(page().logic().bLogFileOpen());
    EXPECT_EQ(page().LoggingBtn->text(), "Start Logging");
    ASSERT_TRUE(nextReportsShown());
    EXPECT_EQ(folder.read("day.CSV"), logged) << "rows appended under the old header";
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();

    {
        ScriptedModalRunner runner;
        runner.then([](QDialog& d) {
            auto& question = dynamic_cast<TAppendDlg&>(d);
            question.AppendButton->click();
            return question.result();
        });
        runner.then([](QDialog& d) {
            auto& question = dynamic_cast<TAppendDlg&>(d);
            question.OverwriteBtn->click();
            return question.result();
        });
        QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    }
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    ASSERT_TRUE(pumpWorldUntil([this] { return page().logic().iLogCount >= 3; }, 10)) << "no rows";
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    const auto lines = csvLines(folder.read("day.CSV"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::vector<std::string>{"Flow (US gal/s)"});
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_NEAR(std::stod(lines[i].at(0)), 0.066043, 0.0001) << "row " << i;
}

// A pull and a re-plug while the page logs, the meter's clock on real time:
// every frame the meter sent in the new connection is a row (none is lost
// before the program sees it, none is told), each row carries the time its
// frame came, not the time the connection's settings were read and the
// held rows written, and one row of GapText stands for the time the meter
// was away.
TEST_F(DataLogUnitsInWindow, ARePlugLogsEveryFrameAtTheTimeItCameAndMarksTheGap)
{
    startWithColumns("[cable 1]\nFamily=Lumetto\nFlow=0.25\nRipple=0\n");
    if (HasFatalFailure())
        return;
    testsupport::TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(tick("Flow"));
    ASSERT_NO_FATAL_FAILURE(tick("Date/Time :"));
    typeIntoAndEnter(page().DateTimeFormatEdit, QStringLiteral("hh:nn:ss"));
    const std::string csv = folder.file("replug.CSV");
    page().FilenameEdit->SetsFileName(csv);
    TFrameArrivals arrivals;
    TMeterLink::addListener(nFlowInfo, MakeProc<&TFrameArrivals::FlowInfo>(&arrivals));
    struct TRemove {
        TFrameArrivals& a;
        ~TRemove() { TMeterLink::removeListener(nFlowInfo, MakeProc<&TFrameArrivals::FlowInfo>(&a)); }
    } remove{arrivals};
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    ASSERT_TRUE(pumpUntil([this] { return page().logic().iLogCount >= 5; }, 10)) << "no rows";

    // No frame in flight at either end of the connection counted: the
    // cable is out before each count.
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    ASSERT_TRUE(settle());
    const int rowsBefore = page().logic().iLogCount;
    const std::uint64_t sentBefore = sim().sent(0, msFlow);
    const std::size_t framesBefore = arrivals.frames().size();
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::settingsReadThisConnection(); }, 30)) << "never read";
    ASSERT_TRUE(pumpUntil([&] { return page().logic().iLogCount >= rowsBefore + 40; }, 20))
        << "no rows after the re-plug: " << page().statusPanelText(1).toStdString();
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    ASSERT_TRUE(settle());
    const int rowsAfter = page().logic().iLogCount;
    const std::uint64_t sentAfter = sim().sent(0, msFlow);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();

    EXPECT_EQ(static_cast<std::uint64_t>(rowsAfter - rowsBefore), sentAfter - sentBefore)
        << "frames of the new connection neither logged nor counted";
    const auto lines = csvLines(folder.read("replug.CSV"));
    ASSERT_EQ(lines.size(), 1u + static_cast<std::size_t>(rowsAfter) + 1u) << "the header, the rows and one gap";
    EXPECT_EQ(lines[0], (std::vector<std::string>{"Flow (l/min)", "Date/Time"}));
    const auto gap = static_cast<std::size_t>(rowsBefore) + 1;
    EXPECT_EQ(lines[gap], (std::vector<std::string>{TDataLogPageLogic::GapText, TDataLogPageLogic::GapText}));

    // The rows after the gap are the frames of the new connection, in order;
    // the page stamps a frame as it comes, just before the watch does.
    const auto frames = arrivals.frames();
    ASSERT_EQ(frames.size() - framesBefore, static_cast<std::size_t>(rowsAfter - rowsBefore));
    std::set<int> seconds;
    for (std::size_t i = gap + 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 2u) << "row " << i;
        EXPECT_EQ(lines[i][0], "15") << "row " << i;
        const int came = frames[framesBefore + (i - gap - 1)].second;
        const int stamped = secondOfDay(lines[i][1]);
        const int late = (came - stamped + 86400) % 86400;
        EXPECT_LE(late, 1) << "row " << i << " stamped " << lines[i][1] << ", its frame came at second " << came << " of the day";
        seconds.insert(stamped);
    }
    EXPECT_GE(seconds.size(), 4u) << "the rows of four seconds of frames share their stamps";
}

// A flood of frames through a re-plug: the connection's first frames wait
// for the program to take the meter on, and then for its settings, and more
// come than either wait keeps; every frame the meter sent is a row of the
// file or in the count the stop tells.
TEST_F(DataLogUnitsInWindow, AFloodThroughARePlugLogsOrCountsEveryFrame)
{
    testsupport::TempFolder folder;
    const std::string csv = folder.file("flood.CSV");
    ASSERT_NO_FATAL_FAILURE(logLumettoFlowInto(csv, 5));
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    ASSERT_TRUE(settle());
    const int rowsBefore = page().logic().iLogCount;
    const std::uint64_t sentBefore = sim().sent(0, msFlow);

    ASSERT_EQ(sim().flood(0, 1), 0);
    ASSERT_EQ(sim().plug(0, 1), 0);
    const bool read = pumpUntil([] { return TMeterLink::settingsReadThisConnection(); }, 60);
    const bool logged = read && pumpUntil([&] { return page().logic().iLogCount >= rowsBefore + 1000; }, 30);
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_EQ(sim().flood(0, 0), 0);
    ASSERT_TRUE(read) << "never read";
    ASSERT_TRUE(logged) << "no rows after the re-plug: " << page().statusPanelText(1).toStdString();
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    ASSERT_TRUE(pumpUntil([this] { return page().logic().waitingFrames() == 0; }, 60));
    ASSERT_TRUE(settle());
    const int rowsAfter = page().logic().iLogCount;
    const std::uint64_t sentAfter = sim().sent(0, msFlow);
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);

    std::uint64_t counted = 0;
    for (const std::string& told : prompt_.texts()) {
        std::smatch m;
        if (std::regex_search(told, m, std::regex("Logging has stopped\\. ([0-9]+) flow frames? came")))
            counted += std::stoull(m[1].str());
        else
            ADD_FAILURE() << "told: " << told;
    }
    EXPECT_GT(counted, 0u) << "the flood never filled a wait";
    EXPECT_EQ(static_cast<std::uint64_t>(rowsAfter - rowsBefore) + counted, sentAfter - sentBefore)
        << rowsAfter - rowsBefore << " rows and " << counted << " counted";
    const auto lines = csvLines(folder.read("flood.CSV"));
    EXPECT_EQ(lines.size(), 1u + static_cast<std::size_t>(rowsAfter) + 1u) << "the header, the rows and one gap";
}

}  // namespace
