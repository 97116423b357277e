// The reader of number fields: what it takes, what it refuses, and the hint
// that names a range.
#include "core/NumberField.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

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
        // Beyond what a 64-bit real holds: below its smallest, the 0 it
        // rounds to; above its largest, none.
        {"1e-400", &real, true, 0},    {"-0,001e-99999999999999", &real, true, 0},
        {"-0", &real, true, 0},
        {"1e-400", &positive, false, 0}, {"1e400", &real, false, 0},
        {"0.001e312", &real, false, 0}, {"1000e-330", &real, true, 0},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.text);
        double value = -1234;
        EXPECT_EQ(ReadNumberField(k.text, *k.range, value), k.ok);
        EXPECT_EQ(value, k.ok ? k.value : -1234);
        // A number that rounds to 0 is +0.
        EXPECT_FALSE(value == 0 && std::signbit(value));
    }
    EXPECT_EQ(NumberRangeHint(whole), "Enter a whole number from -90 to 90");
    // Every bound reads as a number, the large ones too.
    EXPECT_EQ(NumberRangeHint({0, 1e9, true, false}), "Enter a number above 0 and up to 1e9");
    EXPECT_EQ(NumberRangeHint({-1e9, 1e9}), "Enter a number from -1e9 to 1e9");
    EXPECT_EQ(NumberRangeHint({-0.5, 2.25}), "Enter a number from -0.5 to 2.25");
    EXPECT_EQ(NumberRangeHint({-1250000, 999999, false, true}), "Enter a whole number from -125e4 to 999999");
    // The largest 32-bit real with its power of ten, not as an overflow.
    EXPECT_EQ(NumberRangeHint({-3.4028234663852886e38, 3.4028234663852886e38}),
              "Enter a number from -3.40282e38 to 3.40282e38");
}

// A field that holds a 32-bit real checks the value it will hold: a number
// that rounds to 0, to a subnormal or past the largest real is refused
// where the range refuses 0 or needs a finite number, and the value given
// back is the 32-bit one, a subnormal being the +0 it was checked as.
TEST(NumberField, ASingleFieldChecksTheValueItWillHold)
{
    const TNumberRange positive = SingleRange({0, 1e9, true, false});
    const TNumberRange any = SingleRange({-3.5e38, 3.5e38, false, false});
    const TNumberRange wide{0, 1e9, true, false};  // a 64-bit field
    struct TCase {
        const char* text;
        const TNumberRange* range;
        bool ok;
        double value;
    };
    const TCase cases[] = {
        {"1e-46", &positive, false, 0},
        {"1e-40", &positive, false, 0},
        {"-1e-46", &positive, false, 0},
        {"1.1754944e-38", &positive, true, static_cast<float>(1.1754944e-38)},
        {"0.7", &positive, true, static_cast<double>(0.7f)},
        {"1e-46", &wide, true, 1e-46},
        {"3.4028235e38", &any, true, static_cast<double>(3.4028235e38f)},
        {"3.41e38", &any, false, 0},
        {"1e39", &any, false, 0},
        {"1e-40", &any, true, 0},
        {"-1e-40", &any, true, 0},
        {"-1e-46", &any, true, 0},
        {"1.1754942e-38", &any, true, 0},  // the largest subnormal
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.text);
        SCOPED_TRACE(k.range == &wide ? "64-bit" : "32-bit");
        double value = -1234;
        EXPECT_EQ(ReadNumberField(k.text, *k.range, value), k.ok);
        EXPECT_EQ(value, k.ok ? k.value : -1234);
        EXPECT_FALSE(value == 0 && std::signbit(value));
    }
}

}  // namespace
