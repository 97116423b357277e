// Date and time as text under a pattern the operator or a file format gives,
// with the day and month names of the user's locale:
//
//     FormatDateTime("hh:nn:ss ddd dd mmmm yyyy", Now())   // "14:03:07 Tue 25 December 2018"
//     FormatDateTime("dd-mm-yy[hh.nn]", Now())             // "25-12-18[14.03]"
//
// Pattern letters, matched without regard to case, the longest run first:
//   d     day 1-31                 dd    day 01-31
//   ddd   short day name ("Tue")   dddd  long day name ("Tuesday")
//   m     month 1-12               mm    month 01-12
//   mmm   short month name ("Dec") mmmm  long month name ("December")
//   yy    year 00-99               yyyy  year with four digits (y, yyy alike)
//   h     hour 0-23                hh    hour 00-23
//   n     minute 0-59              nn    minute 00-59
//   s     second 0-59              ss    second 00-59
// "m" always means the month: minutes are "n". A run longer than four letters
// is taken four (or two) at a time. Text between double or single quotes is
// copied without its quotes; every other character, other letters included,
// stands as it is.
//
// The names come from the user's locale (LC_TIME of the environment) on
// first use, as UTF-8; tests and the program may pin them with SetDateNames.
// Reading and replacing the names belong to the main thread.
#pragma once

#include "core/DqtUtils.h"

#include <array>
#include <locale>
#include <string>
#include <string_view>

struct TDateNames {
    // Index 0 is Sunday.
    std::array<std::string, 7> ShortDayNames;
    std::array<std::string, 7> LongDayNames;
    // Index 0 is January.
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
};

// The names of a C++ locale (std::locale::classic() gives the English ones).
// Names the locale gives in another encoding than UTF-8 are taken as
// Latin-1.
TDateNames DateNamesOf(const std::locale& locale);
// The names in use: the user's locale, or the English names when the
// environment names no usable locale.
const TDateNames& DateNames();
void SetDateNames(const TDateNames& names);

// `value` under `pattern` with the names in use, or with `names`. A value
// that is no date-time (see DecodeDateTime) gives an empty text.
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TDateNames& names);
