#include "ui/logic/NumberEdits.h"

#include "core/DqtUtils.h"

std::string NumberEditText(double value)
{
    return SigDigitsStr(6, value);
}

bool NumberTextReadsAs(const std::string& text, bool (*same)(double typed, const void* context), const void* context)
{
    // Whatever a 32-bit field could hold.
    static constexpr TNumberRange Any = SingleRange({-3.5e38, 3.5e38, false, false});
    double typed = 0;
    return ReadNumberField(text, Any, typed) && same(typed, context);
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

bool ReadNumberEdit(const TEditState& edit, const TNumberRange& range, const std::string& shownText, double current,
                    double& value)
{
    // The meter's own value, as the display wrote it, goes back unchanged.
    if (edit.text == shownText) {
        value = current;
        return true;
    }
    return ReadNumberField(edit.text, range, value);
}
