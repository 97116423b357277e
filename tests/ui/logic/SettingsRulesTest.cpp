// The hysteresis steps of the relay and of a pin alarm (with their field
// ranges) and the "0.##" number text.
#include "ui/logic/SettingsRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A starting value and the results expected from one step up and one step down.
struct TStep {
    int from, up, down;
};

TEST(HysteresisSteps, RelayStepsAreCoarseFarFromZeroAndStayWithinRange)
{
    // Relay steps are 1 near zero, 5 from 10 and 10 from 30, held within -90 to 90: 0 goes to 1 or
    // -1, 30 to 40 or 25, and the out-of-range 95 and -100 both come back inside.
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
    // Alarm steps follow the same sizes but stay between 0 and 90: 0 cannot go lower, -5 rises to
    // 0, and 200 falls to 90.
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
    // Rounds to two decimals and drops trailing zeros; -0.001 gives "0", with no minus sign.
    EXPECT_EQ(FormatUpToTwoDecimals(416.666666), "416.67");
    EXPECT_EQ(FormatUpToTwoDecimals(2.5), "2.5");
    EXPECT_EQ(FormatUpToTwoDecimals(40.0), "40");
    EXPECT_EQ(FormatUpToTwoDecimals(0.001), "0");
    EXPECT_EQ(FormatUpToTwoDecimals(-0.001), "0");
    EXPECT_EQ(FormatUpToTwoDecimals(100.0), "100");
    EXPECT_EQ(PinLevelText(0), "Logic LOW");
    EXPECT_EQ(PinLevelText(1), "Logic HIGH");
}

}  // namespace
