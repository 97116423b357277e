#include "ui/logic/NumberEdits.h"

#include "core/DqtUtils.h"

#include <cfloat>
#include <cmath>

std::string NumberEditText(double value)
{
    return SigDigitsStr(6, value);
}

namespace {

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
    // A number the 32-bit field holds as 0 shows as 0.
    if (range.single && typed != 0 && (std::fabs(typed) < FLT_MIN || std::fabs(typed) > FLT_MAX))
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
