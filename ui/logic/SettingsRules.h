// Small rules shared by the settings frame and its pin frames: the steps of
// the two hysteresis buttons, the number formats of their texts, the names
// of the pin levels.
#pragma once

#include <string>

// The relay hysteresis buttons (percent, -90..90): coarse steps far from
// zero, single steps near it. The result never leaves the field's range.
int RelayHysteresisStepUp(int v);
int RelayHysteresisStepDown(int v);

// The pin alarm hysteresis buttons (percent, 0..90).
int AlarmHysteresisStepUp(int v);
int AlarmHysteresisStepDown(int v);

// "0.##": at most two decimals, trailing zeros and a bare point dropped.
std::string FormatUpToTwoDecimals(double value);

// Pin level 0 "Logic LOW", 1 "Logic HIGH" (any other level reads HIGH).
std::string PinLevelText(int level);

// What a number field of the settings accepts: a finite number from `lo`
// to `hi` (above `lo` when `aboveLo`), a whole number when `whole`.
struct TNumberRange {
    double lo = -1e9;
    double hi = 1e9;
    bool aboveLo = false;
    bool whole = false;
};

// Reads a number field: optional sign, digits with at most one decimal
// separator ("." or ","; the user may type either), an optional exponent;
// nothing else (no thousands separators, no "inf" or "nan"). False, with
// `value` untouched, for any other text or a number outside `range`.
bool ReadNumberField(const std::string& text, const TNumberRange& range, double& value);

// The hint of a field whose text was refused: it names the range.
std::string NumberRangeHint(const TNumberRange& range);
