// Window colours ($00BBGGRR, as the meter links and the forms give them) for
// Qt painting.
#pragma once

#include "core/MeterLink.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <cstdint>

// clBtnFace is the palette's button colour; any other value is its low 24
// bits read as blue, green, red.
inline QColor ToQColor(TColor colour)
{
    if (colour == clBtnFace)
        return QGuiApplication::palette().color(QPalette::Button);
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// A meter colour (the Windows layout $00BBGGRR: $0000FF is red) as a Qt
// colour. System colours ($FF0000nn, such as clBtnFace) take the matching
// colour of the application's palette; an unknown one is the window colour.
inline QColor ColourToQt(TColor colour)
{
    if ((colour & 0xFF000000u) == 0)
        return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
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
