/*
 * Turns a date-time serial into text under a letter pattern, using day and month names taken from
 * a locale through std::time_put. DateNamesOf asks the locale's facet for each name and returns
 * UTF-8, rereading bytes as Latin-1 when they are not valid UTF-8. The process-wide names load
 * lazily under a once flag on the first DateNames or SetDateNames call. FormatDateTime decodes the
 * value, then walks the pattern, measuring each run of one letter and emitting a number or a name
 * for it.
 */
#include "core/DateTimeFormat.h"

#include <cctype>
#include <ctime>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace {

// Text a locale's facet wrote, as UTF-8.
std::string AsUtf8(const std::string& text)
{
    // Valid UTF-8 survives the round trip through UTF-16 unchanged, while a malformed byte turns
    // into U+FFFD and breaks the comparison; only then are the bytes reread as Latin-1.
    if (Utf16ToUtf8(Utf8ToUtf16(text)) == text)
        return text;
    return Latin1ToUtf8(text);
}

std::string NameOf(const std::locale& locale, const std::tm& when, char conversion)
{
    std::ostringstream out;
    out.imbue(locale);
    const auto& facet = std::use_facet<std::time_put<char>>(locale);
    facet.put(std::ostreambuf_iterator<char>(out), out, ' ', &when, conversion);
    return AsUtf8(out.str());
}

std::once_flag g_once;
TDateNames g_names;

void EnsureLoaded()
{
    std::call_once(g_once, [] {
        try {
            // std::locale("") takes the environment's locale and throws runtime_error when it
            // names one the system lacks.
            g_names = DateNamesOf(std::locale(""));
        } catch (const std::runtime_error&) {
            // The environment names a locale this system does not have.
            g_names = DateNamesOf(std::locale::classic());
        }
    });
}

void AppendNumber(std::string& out, int value, int minDigits)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
    out += digits;
}

}  // namespace

TDateNames DateNamesOf(const std::locale& locale)
{
    TDateNames names;
    std::tm when{};
    when.tm_year = 2018 - 1900;
    when.tm_mday = 1;
    for (int d = 0; d < 7; ++d) {
        when.tm_wday = d;
        names.ShortDayNames[d] = NameOf(locale, when, 'a');
        names.LongDayNames[d] = NameOf(locale, when, 'A');
    }
    for (int m = 0; m < 12; ++m) {
        when.tm_mon = m;
        names.ShortMonthNames[m] = NameOf(locale, when, 'b');
        names.LongMonthNames[m] = NameOf(locale, when, 'B');
    }
    return names;
}

const TDateNames& DateNames()
{
    EnsureLoaded();
    return g_names;
}

void SetDateNames(const TDateNames& names)
{
    // Loading first means the lazy load has already run, so it can never later overwrite the names
    // set here.
    EnsureLoaded();
    g_names = names;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value)
{
    return FormatDateTime(pattern, value, DateNames());
}

std::string FormatDateTime(std::string_view pattern, TDateTime value, const TDateNames& names)
{
    int year, month, day, hour, minute, second, ms;
    if (!DecodeDateTime(value, year, month, day, hour, minute, second, ms))
        return {};
    // DayOfWeek counts 1 for Sunday, so this is the index into the name arrays.
    const int weekday = DayOfWeek(value) - 1;

    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // An unclosed quote copies the rest of the pattern.
        if (c == '"' || c == '\'') {
            const std::size_t close = pattern.find(c, i + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t run = 1;
        while (i + run < pattern.size() &&
               std::tolower(static_cast<unsigned char>(pattern[i + run])) == letter)
            ++run;
        std::size_t used = 0;
        switch (letter) {
        case 'd':
        case 'm': {
            // Runs longer than four are taken four at a time: "ddddd" gives the long day name,
            // then the day number without padding.
            used = run < 4 ? run : 4;
            const int number = letter == 'd' ? day : month;
            if (used <= 2)
                AppendNumber(out, number, static_cast<int>(used));
            else if (letter == 'd')
                out += used == 3 ? names.ShortDayNames[weekday] : names.LongDayNames[weekday];
            else
                out += used == 3 ? names.ShortMonthNames[month - 1] : names.LongMonthNames[month - 1];
            break;
        }
        case 'y':
            used = run < 4 ? run : 4;
            // One or two y give the last two digits and three or four the padded year, so "y"
            // gives "18" for 2018.
            if (used <= 2)
                AppendNumber(out, year % 100, 2);
            else
                AppendNumber(out, year, 4);
            break;
        case 'h':
        case 'n':
        case 's':
            used = run < 2 ? run : 2;
            AppendNumber(out, letter == 'h' ? hour : letter == 'n' ? minute : second, static_cast<int>(used));
            break;
        default:
            // Other characters, even the rest of a run of unknown letters, pass one at a time in
            // their own case.
            out += c;
            used = 1;
            break;
        }
        i += used;
    }
    return out;
}
