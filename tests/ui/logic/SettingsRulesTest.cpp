// The hysteresis steps of the relay and of a pin alarm (with their field
// ranges) and the "0.##" number text.
#include "ui/logic/SettingsRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TStep {
    int from, up, down;
};

TEST(HysteresisSteps, RelayStepsAreCoarseFarFromZeroAndStayWithinRange)
{
    const TStep steps[] = {
        {-10, -9, -15}, {30, 40, 25}, {95, 90, 90},   {85, 90, 75},  {-85, -75, -90}, {-90, -80, -90},
        {-95, -90, -90}, {0, 1, -1},   {10, 15, 9},    {-30, -25, -40}, {90, 90, 80},  {-100, -90, -90},
        {12, 17, 7},     {-12, -7, -17}, {-40, -30, -50},
    };
    for (const TStep& s : steps) {
        EXPECT_EQ(RelayHysteresisStepUp(s.from), s.up) << "relay up from " << s.from;
        EXPECT_EQ(RelayHysteresisStepDown(s.from), s.down) << "relay down from " << s.from;
    }
}

TEST(HysteresisSteps, AlarmStepsStayBetweenZeroAndNinety)
{
    const TStep steps[] = {
        {0, 1, 0},   {3, 4, 2},    {10, 15, 9},  {12, 17, 7},   {30, 40, 25},
        {85, 90, 75}, {90, 90, 80}, {95, 90, 90}, {-5, 0, 0},    {200, 90, 90},
    };
    for (const TStep& s : steps) {
        EXPECT_EQ(AlarmHysteresisStepUp(s.from), s.up) << "alarm up from " << s.from;
        EXPECT_EQ(AlarmHysteresisStepDown(s.from), s.down) << "alarm down from " << s.from;
    }
}

TEST(SettingsText, UpToTwoDecimalsDropsTrailingZeros)
{
    EXPECT_EQ(FormatUpToTwoDecimals(416.666666), "416.67");
    EXPECT_EQ(FormatUpToTwoDecimals(2.5), "2.5");
    EXPECT_EQ(FormatUpToTwoDecimals(40.0), "40");
    EXPECT_EQ(FormatUpToTwoDecimals(0.001), "0");
    EXPECT_EQ(FormatUpToTwoDecimals(-0.001), "0");
    EXPECT_EQ(FormatUpToTwoDecimals(100.0), "100");
    EXPECT_EQ(PinLevelText(0), "Logic LOW");
    EXPECT_EQ(PinLevelText(1), "Logic HIGH");
}

// What a number field of the settings takes, and what it refuses.
TEST(NumberField, TakesFiniteNumbersInRangeWithEitherSeparator)
{
    const TNumberRange real{-10, 10, false, false};
    const TNumberRange positive{0, 10, true, false};
    const TNumberRange whole{-90, 90, false, true};
    struct TCase {
        const char* text;
        const TNumberRange* range;
        bool ok;
        double value;
    };
    const TCase cases[] = {
        {"1.5", &real, true, 1.5},     {"1,5", &real, true, 1.5},     {" -2 ", &real, true, -2},
        {"+3", &real, true, 3},        {"1e1", &real, true, 10},      {".5", &real, true, 0.5},
        {"5.", &real, true, 5},        {"abc", &real, false, 0},      {"", &real, false, 0},
        {"1e40", &real, false, 0},     {"inf", &real, false, 0},      {"nan", &real, false, 0},
        {"1,234.5", &real, false, 0},  {"1.2.3", &real, false, 0},    {"12x", &real, false, 0},
        {"11", &real, false, 0},       {"0", &positive, false, 0},    {"0.001", &positive, true, 0.001},
        {"12.7", &whole, false, 0},    {"-90", &whole, true, -90},    {"91", &whole, false, 0},
        {"1e1", &whole, false, 0},     {"-", &real, false, 0},        {"1e", &real, false, 0},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.text);
        double value = -1234;
        EXPECT_EQ(ReadNumberField(k.text, *k.range, value), k.ok);
        EXPECT_EQ(value, k.ok ? k.value : -1234);
    }
    EXPECT_EQ(NumberRangeHint(whole), "Enter a whole number from -90 to 90");
}

}  // namespace
