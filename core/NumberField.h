// What a number field accepts, and its reader: the settings page's number
// edits and the ranges of the user settings file's keys (a column of its
// row table) are read by the same rules.
#pragma once

#include <string>

// What a number field accepts: a finite number from `lo`
// to `hi` (above `lo` when `aboveLo`), a whole number when `whole`. With
// `single` the field holds a 32-bit real: the number is taken to 32 bits
// before it is checked, so that nothing rounds into a value the range
// refuses ("1e-46" is 0 there, "1e39" no finite number), and a subnormal
// is the 0 it is next to (it is no setting anyone means, and a meter's
// arithmetic may flush it to 0): checked as 0 and held as 0. A number that
// rounds to 0 is +0, never -0.
struct TNumberRange {
    double lo = -1e9;
    double hi = 1e9;
    bool aboveLo = false;
    bool whole = false;
    bool single = false;
};

// The same range for a field that holds a 32-bit real.
constexpr TNumberRange SingleRange(TNumberRange range)
{
    range.single = true;
    return range;
}

// Reads a number field: optional sign, digits with at most one decimal
// separator ("." or ","; the user may type either), an optional exponent;
// nothing else (no thousands separators, no "inf" or "nan"). False, with
// `value` untouched, for any other text or a number outside `range`;
// `value` is the number as the field holds it (taken to 32 bits for a
// `single` range).
bool ReadNumberField(const std::string& text, const TNumberRange& range, double& value);
// Whether `v` (a number already read) is one the range accepts; `held` is
// it as the field holds it.
bool NumberInRange(double v, const TNumberRange& range, double& held);

// The hint of a field whose text was refused: it names the range.
std::string NumberRangeHint(const TNumberRange& range);
