// How the meter behind the link stands to the meter an operation started
// on: its own serial decides where both sides know it, its cable where one
// does not; a meter behind another cable is another key, and is said to be
// the same meter when its serial says so.
#include "core/MeterKey.h"

#include <gtest/gtest.h>

namespace {

TEST(MeterKey, TheMeterStartedOnIsFoundByItsSerialsOrItsCable)
{
    const TMeterKey a{"FTA", "MA"};
    struct Case {
        const char* name;
        TMeterKey started;
        TMeterKey now;
        bool connected;
        CMeterMatch match;
        const char* text;
    } cases[] = {
        {"the same", a, a, true, CMeterMatch::Same, ""},
        {"not connected", a, a, false, CMeterMatch::NotThere, "the meter (cable FTA, meter MA) is not connected"},
        {"no cable", a, {"", ""}, true, CMeterMatch::NotThere, "the meter (cable FTA, meter MA) is not connected"},
        {"another meter, same cable", a, {"FTA", "MB"}, true, CMeterMatch::Other,
         "another meter is now connected (cable FTA, meter MB)"},
        {"another cable, another meter", a, {"FTB", "MB"}, true, CMeterMatch::Other,
         "another meter is now connected (cable FTB, meter MB)"},
        {"the same meter, another cable", a, {"FTB", "MA"}, true, CMeterMatch::SameOnOtherCable,
         "the same meter (meter MA) is now behind another cable (FTB)"},
        // No status yet behind the same cable: taken by its cable.
        {"serial not reported yet", a, {"FTA", ""}, true, CMeterMatch::Same, ""},
        {"started before its serial came", {"FTA", ""}, a, true, CMeterMatch::Same, ""},
        // Behind another cable an unknown serial cannot say it is the same.
        {"another cable, serial not reported", a, {"FTB", ""}, true, CMeterMatch::Other,
         "another meter is now connected (cable FTB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchMeter(c.started, c.now, c.connected), c.match);
        EXPECT_EQ(MeterChangeText(c.started, c.now, c.match), c.text);
    }
}

}  // namespace
