// The number fields of the user settings that the operator types or a file
// loads, each with its one range: the values as the meter holds them, in the
// units the field is typed in. The settings page's number edits check what a
// typed text becomes in the meter against it (and name it in their hint),
// the user settings file's table checks a loaded key against it and limits
// what a save writes to it, so a value the editors would refuse never comes
// in through a file either.
//
// A field may convert what it is given before it holds it (`Held`): a step
// (the pulse width in tenths of a millisecond, the least of them one
// tenth). A minus sign is never dropped: where the range has no negatives
// "-5" is refused, typed or loaded, and a save limits a negative value the
// meter holds to the range as it limits any other. The range is checked on the
// value held, and the edit then shows that value. A file holds the field in
// the record's units (`FileScale` of the typed units: the width's tenths);
// `Unset` is one more value a meter holds outside the range, as "not set"
// (the width of a pin with no fixed width, the density of a meter measuring
// volume), which a file carries and an operator cannot type.
#pragma once

#include "core/IniRecordMap.h"
#include "core/NumberField.h"

#include <cmath>

struct TSettingField {
    TNumberRange Range;
    double (*Held)(double value) = nullptr;
    double FileScale = 1;
    bool HasUnset = false;
    double Unset = 0;

    // The value a typed (or loaded) number becomes in the meter.
    double held(double value) const { return Held ? Held(value) : value; }
    // The range of the file's key, in the record's units.
    constexpr TNumberRange fileRange() const
    {
        TNumberRange r = Range;
        r.lo *= FileScale;
        r.hi *= FileScale;
        if (FileScale != 1)
            r.whole = true;
        return r;
    }
};

namespace settingfield {

// Tenths of a millisecond; a width below one tenth holds one tenth.
inline double tenthOfMs(double ms)
{
    const double tenths = std::nearbyint(ms * 10.0);
    return (ms >= 0 && tenths < 1 ? 1.0 : tenths) / 10.0;
}

// The largest magnitude a page shows as a number (six significant digits
// of 1e9 are "Ovf"): the largest 32-bit real below 1e9, so that the bound
// the hint names is a value the field holds. The bound is checked on the
// value held, after rounding to 32 bits, in typing and loading alike: up to
// 999999967 rounds to it and is taken, 999999968 rounds to 1e9 and is not.
inline constexpr double Largest = 999999936;

inline constexpr TSettingField Real{SingleRange({-Largest, Largest, false, false})};
inline constexpr TSettingField Scale{SingleRange({0, Largest, true, false})};
inline constexpr TSettingField Density{SingleRange({0, Largest, true, false}), nullptr, 1, true, 0};
inline constexpr TSettingField CutOff{SingleRange({0, Largest, false, false})};
inline constexpr TSettingField PulsesPerUnit{SingleRange({0, Largest, false, false})};
inline constexpr TSettingField PulseWidth{{0.1, 25, false, false}, tenthOfMs, 10, true, 0};
inline constexpr TSettingField RelayHysteresis{{-90, 90, false, true}};
// In percent, stepped by the alarm's buttons.
inline constexpr TSettingField AlarmHysteresis{{0, 90, false, true}};

}  // namespace settingfield

// A file row holding `field`: its range, the field's own conversion for a
// save's limiting (in the record's units), and its unset value.
constexpr TIniRow Holding(TIniRow row, const TSettingField& field)
{
    row = row.Within(field.fileRange());
    if (field.FileScale == 1)
        row.Limit = field.Held;
    row.HasUnset = field.HasUnset;
    row.Unset = field.Unset * field.FileScale;
    return row;
}
