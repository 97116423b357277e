#include "ui/logic/NumberEdits.h"

#include "core/DqtUtils.h"
#include "core/FormatSettings.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

std::string NumberEditText(double value)
{
    std::string text = SigDigitsStr(6, value);
    // Six digits after the point give no digit of a value this small ("0"
    // for 1.17549e-38) and none before it of one this large ("Ovf"): those
    // are shown with their power of ten, so the field says what the meter
    // holds.
    const bool noDigit = text.find_first_of("123456789") == std::string::npos;
    if (std::isfinite(value) && value != 0 && (noDigit || text == "Ovf")) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
        text = buffer;
        for (char& ch : text)
            if (ch == '.')
                ch = FormatSettings().DecimalSeparator;
    }
    return text;
}

namespace {

// Whether the digits before the exponent hold one that is not 0: a text
// such as "1e-400" that a 64-bit real reads as 0 is not the 0 it reads as.
bool HasNonZeroDigit(const std::string& text)
{
    const std::string mantissa = text.substr(0, text.find_first_of("eE"));
    return mantissa.find_first_of("123456789") != std::string::npos;
}

// Any finite number of the rule's form, whole where the field is.
TNumberRange widest(const TNumberRange& range)
{
    return TNumberRange{-DBL_MAX, DBL_MAX, false, range.whole, false};
}

}  // namespace

bool NumberTextReadsAs(const std::string& text, const TNumberRange& range, double (*held)(double),
                       bool (*same)(double typed, const void* context), const void* context)
{
    double typed = 0;
    if (!ReadNumberField(text, widest(range), typed))
        return false;
    if (held && held(typed) != typed)
        return false;
    // The text is the held value itself, or the field shows the value held:
    // no rounding to 32 bits ("999999950" is held as 999999936), no
    // underflow ("1e-400"), no "-0" for 0 and no subnormal held as 0.
    if (typed == 0 && (text.find('-') < text.find_first_of("eE") || HasNonZeroDigit(text)))
        return false;
    if (range.single && typed != 0 &&
        (std::fabs(typed) < FLT_MIN || std::fabs(typed) > FLT_MAX || static_cast<double>(static_cast<float>(typed)) != typed))
        return false;
    return same(typed, context);
}

void ShowNumberRefused(TEditState& edit, const TNumberRange& range)
{
    edit.colour = clErrorColour;
    edit.hint = NumberRangeHint(range);
}

void ClearNumberRefused(TEditState& edit, const TNumberRange& range, const char* plainHint)
{
    if (edit.hint == NumberRangeHint(range)) {
        edit.hint = plainHint;
        if (edit.colour == clErrorColour)
            edit.colour = clWindow;
    }
}

bool ReadNumberEdit(const TEditState& edit, const TNumberRange& range, double (*held)(double),
                    const std::string& shownText, double current, double& value)
{
    // The meter's own value, as the display wrote it, goes back unchanged.
    if (edit.text == shownText) {
        value = current;
        return true;
    }
    double typed = 0;
    if (!ReadNumberField(edit.text, widest(range), typed))
        return false;
    return NumberInRange(held ? held(typed) : typed, range, value);
}
