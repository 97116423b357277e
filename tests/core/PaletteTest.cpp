// The named colours keep the values the windows, the trace and the stored
// window settings have always had: each window colour below is written as
// the literal it was before the palette named it, not through the palette.
#include "core/Palette.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TNamed {
    const char* name;
    TColor colour;  // the palette's window colour
    TColor was;     // the value written in its place before
    TRgb rgb;       // red, green, blue as a person reads them
};

const TNamed Named[] = {
    {"clBlack", clBlack, 0x000000, {0x00, 0x00, 0x00}},
    {"clMaroon", clMaroon, 0x000080, {0x80, 0x00, 0x00}},
    {"clGreen", clGreen, 0x008000, {0x00, 0x80, 0x00}},
    {"clOlive", clOlive, 0x008080, {0x80, 0x80, 0x00}},
    {"clNavy", clNavy, 0x800000, {0x00, 0x00, 0x80}},
    {"clPurple", clPurple, 0x800080, {0x80, 0x00, 0x80}},
    {"clTeal", clTeal, 0x808000, {0x00, 0x80, 0x80}},
    {"clGrey", clGrey, 0x808080, {0x80, 0x80, 0x80}},
    {"clSilver", clSilver, 0xC0C0C0, {0xC0, 0xC0, 0xC0}},
    {"clRed", clRed, 255, {0xFF, 0x00, 0x00}},
    {"clYellow", clYellow, 0x00FFFF, {0xFF, 0xFF, 0x00}},
    {"clBlue", clBlue, 0xFF0000, {0x00, 0x00, 0xFF}},
    {"clFuchsia", clFuchsia, 0xFF00FF, {0xFF, 0x00, 0xFF}},
    {"clAqua", clAqua, 0xFFFF00, {0x00, 0xFF, 0xFF}},
    {"clWhite", clWhite, 0xFFFFFF, {0xFF, 0xFF, 0xFF}},
    {"clMoneyGreen", clMoneyGreen, 0xC0DCC0, {0xC0, 0xDC, 0xC0}},
    {"clSkyBlue", clSkyBlue, 0xF0CAA6, {0xA6, 0xCA, 0xF0}},
    {"clCream", clCream, 0xF0FBFF, {0xFF, 0xFB, 0xF0}},
    {"clMedGrey", clMedGrey, 0xA4A0A0, {0xA0, 0xA0, 0xA4}},
    {"clPaleYellow", clPaleYellow, 0x70FFFF, {0xFF, 0xFF, 0x70}},
    {"clMint", clMint, 0xBBFF42, {0x42, 0xFF, 0xBB}},
    {"clLightRed", clLightRed, 0x6060FF, {0xFF, 0x60, 0x60}},
    {"clPink", clPink, 0xB0B0FF, {0xFF, 0xB0, 0xB0}},
    {"clAmber", clAmber, 0x23B1F8, {0xF8, 0xB1, 0x23}},
    {"clPaleGreen", clPaleGreen, 0xD0FFA0, {0xA0, 0xFF, 0xD0}},
    {"clViolet", clViolet, 0xA02060, {0x60, 0x20, 0xA0}},
    {"clSeaGreen", clSeaGreen, 0x7DA52C, {0x2C, 0xA5, 0x7D}},
    {"clDarkGreen", clDarkGreen, 0x003000, {0x00, 0x30, 0x00}},
    {"clDeepRed", clDeepRed, 100, {100, 0x00, 0x00}},
    {"clMidRed", clMidRed, 180, {180, 0x00, 0x00}},
};

TEST(Palette, EveryNamedColourKeepsItsValueInBothForms)
{
    for (const TNamed& c : Named) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.colour, c.was);
        EXPECT_EQ(RgbOf(c.colour), c.rgb);
        EXPECT_EQ(Win(c.rgb), c.was);
    }
}

TEST(Palette, SystemColoursStayRolesForTheWindowSide)
{
    // Not colours: the top byte marks them, and the window side resolves
    // the low byte to its palette.
    EXPECT_EQ(clWindow, 0xFF000005u);
    EXPECT_EQ(clWindowText, 0xFF000008u);
    EXPECT_EQ(clBtnFace, 0xFF00000Fu);
}

TEST(Palette, AWindowColourIsItsLowThreeBytesWhateverTheTopByte)
{
    // The trace sends only the low 24 bits; a colour read back from a
    // stored value with a stray top byte is the same colour.
    EXPECT_EQ(RgbOf(0x12345678u), (TRgb{0x78, 0x56, 0x34}));
    EXPECT_EQ(Win(RgbOf(0x12345678u)), 0x345678u);
}

}  // namespace
