// Date and time under the patterns of files and the data log, with the day
// and month names pinned.
#include "core/DateTimeFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <string>

namespace {

class DateTimeFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = DateNames();
        SetDateNames(DateNamesOf(std::locale::classic()));
    }
    void TearDown() override { SetDateNames(saved); }

    TDateNames saved;
};

TEST_F(DateTimeFormat, PatternsOfTheFilesAndTheLog)
{
    const TDateTime christmas = EncodeDateTime(2018, 12, 25, 14, 3, 7, 250);  // a Tuesday
    const TDateTime may = EncodeDateTime(2024, 5, 3, 5, 4, 9, 0);             // a Friday
    const struct {
        const char* pattern;
        TDateTime when;
        const char* text;
    } cases[] = {
        {"hh:nn:ss ddd dd mmmm yyyy", christmas, "14:03:07 Tue 25 December 2018"},
        {"dd-mm-yy[hh.nn]", may, "03-05-24[05.04]"},
        {"ddd dd mmm yyyy hh:nn:ss", christmas, "Tue 25 Dec 2018 14:03:07"},
        {"hh:nn:ss dddd dd mmmm yyyy", may, "05:04:09 Friday 03 May 2024"},
        {"yyyymmddhhnnss", may, "20240503050409"},
        {"d/m/yy h:n:s", may, "3/5/24 5:4:9"},
        {"d m", christmas, "25 12"},
        {"DD-MM-YYYY", may, "03-05-2024"},        // letters in either case
        {"y yyy", may, "24 2024"},                 // a lone y reads as yy, yyy as yyyy
        {"ddddd", may, "Friday3"},                 // longer runs: four, then the rest
        {"'day' d, \"month\" m", may, "day 3, month 5"},
        {"'unclosed d", may, "unclosed d"},
        {"at [x] #", may, "at [x] #"},             // other characters stand
        {"", may, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, c.when), c.text) << c.pattern;
}

TEST_F(DateTimeFormat, WeekdaysAcrossTheEpochAndBeforeIt)
{
    // Day 0 is Saturday 30 December 1899; before it the whole days count
    // down while the time of day still counts up.
    EXPECT_EQ(FormatDateTime("dddd dd mmm yyyy hh:nn", 0.0), "Saturday 30 Dec 1899 00:00");
    EXPECT_EQ(FormatDateTime("dddd dd mmm yyyy hh:nn", -1.25), "Friday 29 Dec 1899 06:00");
    EXPECT_EQ(FormatDateTime("ddd dd", EncodeDateTime(2000, 2, 29, 0, 0, 0, 0)), "Tue 29");
    EXPECT_EQ(FormatDateTime("ddd", EncodeDateTime(2023, 1, 1, 0, 0, 0, 0)), "Sun");
}

TEST_F(DateTimeFormat, NamesAreInjectedAndAValueThatIsNoDateGivesNothing)
{
    TDateNames german = DateNamesOf(std::locale::classic());
    german.ShortDayNames[2] = "Di";
    german.LongMonthNames[11] = "Dezember";
    german.ShortMonthNames[2] = "Mär";
    const TDateTime christmas = EncodeDateTime(2018, 12, 25, 14, 3, 7, 0);
    EXPECT_EQ(FormatDateTime("ddd dd mmmm", christmas, german), "Di 25 Dezember");
    SetDateNames(german);
    EXPECT_EQ(FormatDateTime("mmm", EncodeDateTime(2018, 3, 1, 0, 0, 0, 0)), "Mär");

    EXPECT_EQ(FormatDateTime("dd", std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(FormatDateTime("dd", 1e9), "");
}

TEST_F(DateTimeFormat, TheClassicLocaleGivesTheEnglishNames)
{
    const TDateNames names = DateNamesOf(std::locale::classic());
    EXPECT_EQ(names.ShortDayNames[0], "Sun");
    EXPECT_EQ(names.LongDayNames[6], "Saturday");
    EXPECT_EQ(names.ShortMonthNames[0], "Jan");
    EXPECT_EQ(names.LongMonthNames[8], "September");
}

}  // namespace
