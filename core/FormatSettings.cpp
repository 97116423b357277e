/*
 * Loads the separators from the user's numeric locale once and keeps them in one shared
 * TFormatSettings. The getter and the setter both pass through the same call_once, so a value set
 * before any read is never later replaced by the locale.
 */
#include "core/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace {

TFormatSettings FromEnvironment()
{
    TFormatSettings s;
    // The program's own C locale stays "C"; read the user's numeric locale
    // without switching to it.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        const char* dec = nl_langinfo_l(RADIXCHAR, loc);
        const char* thou = nl_langinfo_l(THOUSEP, loc);
        // Only one-byte separators are taken; e.g. a ',' decimal with no usable thousands
        // separator gets '.'.
        if (dec && dec[0] && !dec[1]) s.DecimalSeparator = dec[0];
        if (thou && thou[0] && !thou[1] && thou[0] != s.DecimalSeparator) s.ThousandSeparator = thou[0];
        else if (s.DecimalSeparator == ',') s.ThousandSeparator = '.';
        freelocale(loc);
    }
    return s;
}

std::once_flag g_once;
TFormatSettings g_settings;

void EnsureLoaded()
{
    std::call_once(g_once, [] { g_settings = FromEnvironment(); });
}

}  // namespace

const TFormatSettings& FormatSettings()
{
    EnsureLoaded();
    return g_settings;
}

void SetFormatSettings(const TFormatSettings& settings)
{
    EnsureLoaded();
    g_settings = settings;
}
