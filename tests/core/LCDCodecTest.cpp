// The LCD record codec: numbers as the meter's six-place display shows them,
// values the display cannot hold, texts and the unit / rate byte.
#include "core/LCDCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

// Takes exactly six bytes from byNumbers, whatever they hold, so blanks and the 0xAA filler show
// up in comparisons.
std::string Characters(const SLCDData& d)
{
    return std::string(reinterpret_cast<const char*>(d.byNumbers), 6);
}

// What the panel shows: the point after the character whose index is byDPPos.
std::string Shown(const SLCDData& d)
{
    std::string s = Characters(d);
    // A byDPPos of 6 or more lights no point, which is how the overflow form reads; for "123456"
    // with byDPPos 2 the point goes after the third character, giving "123.456".
    if (d.byDPPos < 6) s.insert(d.byDPPos + 1, ".");
    return s;
}

SLCDData Filled()
{
    SLCDData d;
    // Every byte starts as 0xAA, a value none of the expected results use, so a byte still 0xAA
    // after a call shows the call left it alone.
    std::memset(&d, 0xAA, sizeof d);
    return d;
}

TEST(LCDCodec, NumbersAsTheDisplayShowsThem)
{
    struct Row {
        float value;
        const char* characters;
        int dpPos;
        const char* shown;
    };
    // Each row gives the value, the six characters, the point index and the panel reading; a minus
    // sign takes a character, so -1.234 keeps only four decimals, and -0.5 drops its leading zero
    // and puts the point at index 0, after the sign, reading "-.50000".
    const Row rows[] = {
        {0.0f, "000000", 0, "0.00000"},
        {1.234f, "123400", 0, "1.23400"},
        {12.5f, "125000", 1, "12.5000"},
        {123.456f, "123456", 2, "123.456"},
        {-1.234f, "-12340", 1, "-1.2340"},
        {-0.5f, "-50000", 0, "-.50000"},
        {0.001234f, "000123", 0, "0.00123"},
        {999999.4f, "999999", 5, "999999."},
        {-99999.4f, "-99999", 5, "-99999."},
        {99999.94f, "999999", 4, "99999.9"},  // the seventh place is dropped, not rounded
        // Too large for six places: the overflow form, never leading digits.
        {1234567.0f, "Ovf   ", 6, "Ovf   "},
        {12345678.0f, "Ovf   ", 6, "Ovf   "},
        {1000000.0f, "Ovf   ", 6, "Ovf   "},
        {-123456.0f, "-Ovf  ", 6, "-Ovf  "},
        {-999999.0f, "-Ovf  ", 6, "-Ovf  "},
        {3.0e38f, "Ovf   ", 6, "Ovf   "},
        {-3.0e38f, "-Ovf  ", 6, "-Ovf  "},
        {std::numeric_limits<float>::infinity(), "Ovf   ", 6, "Ovf   "},
        {-std::numeric_limits<float>::infinity(), "-Ovf  ", 6, "-Ovf  "},
        {std::numeric_limits<float>::quiet_NaN(), "Ovf   ", 6, "Ovf   "},
    };
    const TLCD_836_100_Lib lib;
    for (const Row& r : rows) {
        SLCDData d = Filled();
        // FloatToLCD reports success for every value here, the overflow form included; only the
        // null record at the end returns false.
        EXPECT_TRUE(lib.FloatToLCD(r.value, &d));
        EXPECT_EQ(Characters(d), r.characters) << r.value;
        EXPECT_EQ(d.byDPPos, r.dpPos) << r.value;
        EXPECT_EQ(Shown(d), r.shown) << r.value;
        // FloatToLCD writes only the characters and the point, so the unit and rate byte keeps its
        // filler.
        EXPECT_EQ(d.byRateUnit, 0xAA) << "the legends stay";
    }
    EXPECT_FALSE(lib.FloatToLCD(1.0f, nullptr));
}

TEST(LCDCodec, TextAndPointPosition)
{
    struct Row {
        const char* text;
        int iPos;
        const char* characters;
        std::uint8_t dpPos;
    };
    // byDPPos is iPos minus one kept to its low 8 bits: 1 gives 0, 0 gives 255, -1 gives 254,
    // INT_MIN gives 0xFF, INT_MAX gives 0xFE and 257 gives 0; values of 6 and up leave the point
    // dark, and the text is cut at six characters and padded with blanks.
    const Row rows[] = {
        {"ABCDEF", 1, "ABCDEF", 0},
        {"123456", 6, "123456", 5},
        {"123456", 7, "123456", 6},
        {"123456", 0, "123456", 255},
        {"123456", -1, "123456", 254},
        {"1234567", 3, "123456", 2},
        {"12", 2, "12    ", 1},  // a short text leaves blanks, which light nothing
        {"", 1, "      ", 0},
        {"\xC2\xB5" "12345", 1, "\xB5" "12345", 0},  // one byte per character
        // The extremes keep their low 8 bits without overflowing (the
        // sanitizer run checks the arithmetic).
        {"123456", std::numeric_limits<int>::min(), "123456", 0xFF},
        {"123456", std::numeric_limits<int>::max(), "123456", 0xFE},
        {"123456", 257, "123456", 0},
    };
    const TLCD_836_100_Lib lib;
    for (const Row& r : rows) {
        SLCDData d = Filled();
        lib.StringToLCD(r.text, r.iPos, &d);
        EXPECT_EQ(Characters(d), r.characters) << r.text << " at " << r.iPos;
        EXPECT_EQ(d.byDPPos, r.dpPos) << r.text << " at " << r.iPos;
        // StringToLCD leaves the unit and rate byte untouched, as FloatToLCD does.
        EXPECT_EQ(d.byRateUnit, 0xAA);
    }
}

TEST(LCDCodec, UnitsAndRatesAreCutToTheirBits)
{
    struct Row {
        std::uint8_t unit, rate, expected;
    };
    // The unit keeps its low three bits in the low nibble and the rate its low two bits in bits 4
    // and 5: 13 and 6 give 5 and 2, so 0x25, and 0xFF and 0xFF give 7 and 3, so 0x37.
    const Row rows[] = {{13, 6, 0x25}, {5, 3, 0x35}, {0, 0, 0x00}, {0xFF, 0xFF, 0x37}};
    const TLCD_836_100_Lib lib;
    for (const Row& r : rows) {
        SLCDData d = Filled();
        lib.UnitsToLCD(r.unit, r.rate, &d);
        EXPECT_EQ(d.byRateUnit, r.expected) << int(r.unit) << "/" << int(r.rate);
        // UnitsToLCD writes only byRateUnit; the characters and the point stay at filler.
        EXPECT_EQ(Characters(d), std::string(6, '\xAA'));
        EXPECT_EQ(d.byDPPos, 0xAA);
    }
}

TEST(LCDCodec, Legends)
{
    // Unit codes 1 to 5 have texts; 0, 6, 7 and 15 give an empty string, as does rate code 4.
    const char* units[] = {"", "gal", "ml", "kg", "gm", "ltr", "", ""};
    for (std::uint8_t code = 0; code < 8; ++code) EXPECT_STREQ(LCDUnitLegend(code), units[code]);
    EXPECT_STREQ(LCDUnitLegend(15), "");
    const char* rates[] = {"", "min", "hr", "sec"};
    for (std::uint8_t code = 0; code < 4; ++code) EXPECT_STREQ(LCDRateLegend(code), rates[code]);
    EXPECT_STREQ(LCDRateLegend(4), "");
}

TEST(LCDCodec, ReceivedDisplayCopiesByteForByte)
{
    // The copy below moves sizeof(SLCDData) bytes out of the received SLCDDisplay, so it depends
    // on that record storing characters, point and unit byte in the same order and on SLCDData
    // staying eight bytes.
    static_assert(sizeof(SLCDData) == 8);
    SLCDDisplay received{{'1', '2', '3', '4', '5', '6'}, 2, 0x15};
    SLCDData shown;
    std::memcpy(&shown, &received, sizeof shown);
    EXPECT_EQ(Shown(shown), "123.456");
    // 0x15 splits into unit 5 in the low nibble, "ltr", and rate 1 in the high nibble, "min", the
    // same packing UnitsToLCD produces.
    EXPECT_STREQ(LCDUnitLegend(shown.byRateUnit & 0x0F), "ltr");
    EXPECT_STREQ(LCDRateLegend(shown.byRateUnit >> 4), "min");
}

}  // namespace
