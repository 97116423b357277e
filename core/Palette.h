// Every colour the program shows or sends, each written once.
//
// A colour is written here as red, green and blue (TRgb, in the order a
// person reads "#RRGGBB"). The meter links, the trace, the window logic and
// the stored window settings speak the Windows layout 0x00BBGGRR instead
// (TColor: 0x0000FF is red), so each colour also has that form under the
// window toolkit's name (clRed), made from the same definition by Win().
// The Qt side turns either form into a QColor with the one helper in
// ui/controls/ControlColours.h. No Qt here: the logic and the links use it.
#pragma once

#include <cstdint>

// A window colour, bytes ordered 0x00BBGGRR. Values with the top byte
// 0xFF are the toolkit's system colours (below), not colours of their own.
using TColor = std::uint32_t;

struct TRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    constexpr bool operator==(const TRgb&) const = default;
};

// The Windows layout of a colour.
constexpr TColor Win(TRgb c)
{
    return static_cast<TColor>(c.r) | static_cast<TColor>(c.g) << 8 | static_cast<TColor>(c.b) << 16;
}

// The colour of a window colour value: its low 24 bits.
constexpr TRgb RgbOf(TColor c)
{
    return TRgb{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}

namespace Palette {
// The window toolkit's named colours.
inline constexpr TRgb Black{0x00, 0x00, 0x00};
inline constexpr TRgb Maroon{0x80, 0x00, 0x00};
inline constexpr TRgb Green{0x00, 0x80, 0x00};
inline constexpr TRgb Olive{0x80, 0x80, 0x00};
inline constexpr TRgb Navy{0x00, 0x00, 0x80};
inline constexpr TRgb Purple{0x80, 0x00, 0x80};
inline constexpr TRgb Teal{0x00, 0x80, 0x80};
inline constexpr TRgb Grey{0x80, 0x80, 0x80};
inline constexpr TRgb Silver{0xC0, 0xC0, 0xC0};
inline constexpr TRgb Red{0xFF, 0x00, 0x00};
inline constexpr TRgb Yellow{0xFF, 0xFF, 0x00};
inline constexpr TRgb Blue{0x00, 0x00, 0xFF};
inline constexpr TRgb Fuchsia{0xFF, 0x00, 0xFF};
inline constexpr TRgb Aqua{0x00, 0xFF, 0xFF};
inline constexpr TRgb White{0xFF, 0xFF, 0xFF};
inline constexpr TRgb MoneyGreen{0xC0, 0xDC, 0xC0};
inline constexpr TRgb SkyBlue{0xA6, 0xCA, 0xF0};
inline constexpr TRgb Cream{0xFF, 0xFB, 0xF0};
inline constexpr TRgb MedGrey{0xA0, 0xA0, 0xA4};

// The program's own.
inline constexpr TRgb PaleYellow{0xFF, 0xFF, 0x70};  // a marked cell or edit: included, latched, nulled
inline constexpr TRgb Mint{0x42, 0xFF, 0xBB};        // fixed grid cells, gradients' far end, hint windows
inline constexpr TRgb LightRed{0xFF, 0x60, 0x60};    // a value outside its allowed range
inline constexpr TRgb Pink{0xFF, 0xB0, 0xB0};        // the output test while outputs are driven
inline constexpr TRgb PaleGreen{0xA0, 0xFF, 0xD0};   // the flow details' rows
inline constexpr TRgb Violet{0x60, 0x20, 0xA0};      // the OS panel while the meter reports its boot bit
inline constexpr TRgb SeaGreen{0x2C, 0xA5, 0x7D};    // the status bars' text: running, configured
inline constexpr TRgb DarkGreen{0x00, 0x30, 0x00};   // the status bar of a silent application
inline constexpr TRgb DeepRed{0x64, 0x00, 0x00};     // trace: timings of the start-up detector
inline constexpr TRgb MidRed{0xB4, 0x00, 0x00};      // trace: the start-up detector's advice
inline constexpr TRgb Amber{0xF8, 0xB1, 0x23};       // the Dorvex's 0-10 V analogue row
inline constexpr TRgb PhaseBlue{0x1F, 0x4E, 0x9A};   // the about box's picture
inline constexpr TRgb PhaseWhite{0xE8, 0xF0, 0xFB};
inline constexpr TRgb PhaseRed{0xC0, 0x30, 0x30};
inline constexpr TRgb TessiqBlue{0x1F, 0x6F, 0xB2};  // the family marks of the settings frame
inline constexpr TRgb LumettoGreen{0x0E, 0x8A, 0x5F};
inline constexpr TRgb DorvexRed{0xA3, 0x36, 0x1C};
}  // namespace Palette

// The same colours in the Windows layout, under the toolkit's names.
inline constexpr TColor clBlack = Win(Palette::Black);
inline constexpr TColor clMaroon = Win(Palette::Maroon);
inline constexpr TColor clGreen = Win(Palette::Green);
inline constexpr TColor clOlive = Win(Palette::Olive);
inline constexpr TColor clNavy = Win(Palette::Navy);
inline constexpr TColor clPurple = Win(Palette::Purple);
inline constexpr TColor clTeal = Win(Palette::Teal);
inline constexpr TColor clGrey = Win(Palette::Grey);
inline constexpr TColor clSilver = Win(Palette::Silver);
inline constexpr TColor clRed = Win(Palette::Red);
inline constexpr TColor clYellow = Win(Palette::Yellow);
inline constexpr TColor clBlue = Win(Palette::Blue);
inline constexpr TColor clFuchsia = Win(Palette::Fuchsia);
inline constexpr TColor clAqua = Win(Palette::Aqua);
inline constexpr TColor clWhite = Win(Palette::White);
inline constexpr TColor clMoneyGreen = Win(Palette::MoneyGreen);
inline constexpr TColor clSkyBlue = Win(Palette::SkyBlue);
inline constexpr TColor clCream = Win(Palette::Cream);
inline constexpr TColor clMedGrey = Win(Palette::MedGrey);
inline constexpr TColor clPaleYellow = Win(Palette::PaleYellow);
inline constexpr TColor clMint = Win(Palette::Mint);
inline constexpr TColor clLightRed = Win(Palette::LightRed);
inline constexpr TColor clPink = Win(Palette::Pink);
inline constexpr TColor clPaleGreen = Win(Palette::PaleGreen);
inline constexpr TColor clViolet = Win(Palette::Violet);
inline constexpr TColor clSeaGreen = Win(Palette::SeaGreen);
inline constexpr TColor clDarkGreen = Win(Palette::DarkGreen);
inline constexpr TColor clDeepRed = Win(Palette::DeepRed);
inline constexpr TColor clMidRed = Win(Palette::MidRed);
inline constexpr TColor clAmber = Win(Palette::Amber);

// The toolkit's system colours: roles that the window side resolves to
// its palette (ui/controls/ControlColours.h), no 0x00BBGGRR values.
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clBtnFace = 0xFF00000F;
