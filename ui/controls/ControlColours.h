// Window colours ($00BBGGRR, as the meter links and the forms give them) for
// Qt painting.
#pragma once

#include "core/MeterLink.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

// clBtnFace is the palette's button colour; any other value is its low 24
// bits read as blue, green, red.
inline QColor ToQColor(TColor colour)
{
    if (colour == clBtnFace)
        return QGuiApplication::palette().color(QPalette::Button);
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}
