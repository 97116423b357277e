#include "ui/logic/SettingsRules.h"

#include "core/DqtUtils.h"

#include <algorithm>

int RelayHysteresisStepUp(int v)
{
    int r;
    if (v >= 90)
        r = 90;
    else if (v >= 30)
        r = v + 10;
    else if (v >= 10)
        r = v + 5;
    else if (v >= -10)
        r = v + 1;
    else if (v >= -30)
        r = v + 5;
    else if (v >= -90)
        r = v + 10;
    else
        r = -90;
    return std::clamp(r, -90, 90);
}

int RelayHysteresisStepDown(int v)
{
    int r;
    if (v <= -90)
        r = -90;
    else if (v <= -30)
        r = v - 10;
    else if (v <= -10)
        r = v - 5;
    else if (v <= 10)
        r = v - 1;
    else if (v <= 30)
        r = v - 5;
    else if (v <= 90)
        r = v - 10;
    else
        r = 90;
    return std::clamp(r, -90, 90);
}

int AlarmHysteresisStepUp(int v)
{
    int r;
    if (v >= 90)
        r = 90;
    else if (v >= 30)
        r = v + 10;
    else if (v >= 10)
        r = v + 5;
    else if (v >= 0)
        r = v + 1;
    else
        r = 0;
    return std::clamp(r, 0, 90);
}

int AlarmHysteresisStepDown(int v)
{
    int r;
    if (v <= 0)
        r = 0;
    else if (v <= 10)
        r = v - 1;
    else if (v <= 30)
        r = v - 5;
    else if (v <= 90)
        r = v - 10;
    else
        r = 90;
    return std::clamp(r, 0, 90);
}

std::string FormatUpToTwoDecimals(double value)
{
    std::string text = FormatFixed(value, 2);
    // Only a number with decimals loses its zeros ("INF" and "NaN" stay).
    const std::size_t point = text.find_first_not_of("-0123456789");
    if (point == std::string::npos || point + 1 >= text.size() ||
        text.find_first_not_of("0123456789", point + 1) != std::string::npos)
        return text;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (text.size() == point + 1)
        text.pop_back();
    // A fresh string rather than `text = "0"`: GCC 12 at -O2 with the address
    // sanitizer sees an overlapping copy inside std::string's assignment from
    // a literal (-Wrestrict, a false warning, GCC bug 105329), which -Werror
    // turns into a stop.
    if (text == "-0")
        return std::string(1, '0');
    return text;
}

std::string PinLevelText(int level)
{
    return level == 0 ? "Logic LOW" : "Logic HIGH";
}
