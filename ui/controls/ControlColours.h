// The one way from the program's colours (core/Palette.h) to Qt's: a named
// colour (TRgb) or a window colour value ($00BBGGRR, as the meter links and
// the forms give them) becomes a QColor here, and a QColor of the palette
// becomes a window colour for the code that stores one.
#pragma once

#include "core/Palette.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <cstdint>

inline QColor ColourToQt(TRgb colour)
{
    return QColor(colour.r, colour.g, colour.b);
}

// A window colour (the Windows layout $00BBGGRR: $0000FF is red) as a Qt
// colour. System colours ($FF0000nn, such as clBtnFace) take the matching
// colour of the application's palette; an unknown one is the window colour.
inline QColor ColourToQt(TColor colour)
{
    if ((colour & 0xFF000000u) == 0)
        return ColourToQt(RgbOf(colour));
    const QPalette palette = QGuiApplication::palette();
    switch (colour & 0xFFu) {
    case 0x05: return palette.color(QPalette::Base);             // clWindow
    case 0x08: return palette.color(QPalette::Text);             // clWindowText
    case 0x0D: return palette.color(QPalette::Highlight);        // clHighlight
    case 0x0E: return palette.color(QPalette::HighlightedText);  // clHighlightText
    case 0x0F: return palette.color(QPalette::Button);           // clBtnFace
    case 0x10: return palette.color(QPalette::Dark);             // clBtnShadow
    case 0x11: return palette.color(QPalette::Disabled, QPalette::Text);  // clGrayText
    case 0x12: return palette.color(QPalette::ButtonText);       // clBtnText
    case 0x14: return palette.color(QPalette::Light);            // clBtnHighlight
    case 0x17: return palette.color(QPalette::ToolTipText);      // clInfoText
    case 0x18: return palette.color(QPalette::ToolTipBase);      // clInfoBk
    default: return palette.color(QPalette::Window);
    }
}

// A Qt colour (of the application's palette, say) as a window colour.
inline TColor WindowColourOf(const QColor& colour)
{
    return Win(TRgb{static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                    static_cast<std::uint8_t>(colour.blue())});
}
