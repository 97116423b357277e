// What a number field accepts, and its reader: the settings page's number
// edits and the ranges of the user settings file's keys (a column of its
// row table) are read by the same rules.
#pragma once

#include <string>

// What a number field accepts: a finite number from `lo`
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
