// The data logging page's file keeps one unit per column, in the real main
// window against the simulated world: a unit changed in the meter itself
// while its cable is out (nothing of it passes through the program) stops the
// log at the re-plug, before any row in the new unit lands under the header
// that names the old one, and the message names the change.
#include "core/GlobalTypes.h"
#include "core/MeterLink.h"
#include "core/MeterRecords.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/DataLogPage.h"
#include "ui/LCDDisplay.h"
#include "ui/controls/DqLists.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstdint>
#include <functional>
#include <string>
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
    startWithColumns("[cable 1]\nFamily=Lumetto\nFlow=0.25\nRipple=0\n");
    if (HasFatalFailure())
        return;
    testsupport::TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(tick("Flow"));
    page().FilenameEdit->SetsFileName(folder.file("same.CSV"));
    QTest::mouseClick(page().LoggingBtn, Qt::LeftButton);
    ASSERT_TRUE(page().logic().bLogFileOpen()) << prompt_.last().text;
    ASSERT_TRUE(pumpWorldUntil([this] { return page().logic().iLogCount >= 5; }, 10)) << "no rows";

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
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[0], std::vector<std::string>{"Flow (l/min)"});
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], std::vector<std::string>{"15"}) << "row " << i;
}

}  // namespace
