// The one rule and the one look of every number edit whose value reaches a
// meter, whichever window holds it: the text is a finite number within the
// field's range as the field will hold it ("." or "," as the decimal
// separator, core/NumberField.h); a text that is not stays on screen in the
// error colour with a hint naming the range, and its field keeps its value.
//
// A window describes each of its plain number controls by one row (the
// edit, the record field, how the field is shown and how a typed value
// becomes the field's, the range), and both its passes walk the same rows:
//
//     const TNumberEditRow<TPinFrameControls, SDigitalPinSettings> Rows[] = {...};
//     ShowNumberRow(controls, pin, row);            // record to controls
//     if (!ReadNumberRow(controls, pin, row)) ...   // controls to record: refused
//     ShowNumberRefused(controls.*row.edit, row.range);  // its look, last
//
// The text the display wrote for a field gives the field's value back as it
// is, whatever it is: only what the operator typed is checked, so a value a
// meter reports outside a range is shown and kept, never changed by a pass
// through the window. A typed text is checked by what the field will hold
// (a magnitude, a step of the record), and once taken the edit shows that.
#pragma once

#include "core/NumberField.h"
#include "ui/logic/ControlState.h"

#include <string>

// One plain number control of `Controls` and its field in `Record`.
template <typename Controls, typename Record>
struct TNumberEditRow {
    // What the status calls the field when its text was refused.
    const char* name;
    TEditState Controls::*edit;
    // The field's value (in the units typed), and a value the field holds
    // into the field.
    double (*get)(const Record&);
    void (*set)(Record&, double);
    // The values the field holds (core/SettingFields.h: the one range of the
    // field, which a file's key meets too).
    TNumberRange range;
    // The field's value as the display writes it; six significant digits
    // when null.
    std::string (*text)(const Record&) = nullptr;
    // What a typed number becomes in the field (a magnitude, a step); the
    // number itself when null. The range is met by what it becomes.
    double (*held)(double typed) = nullptr;
};

// Six significant digits, as the windows show a real.
std::string NumberEditText(double value);

// The edit's text is a number (by the number rule at its widest) that the
// field holds as it stands, no conversion changing it (`held`) and no
// rounding to 32 bits taking it to 0, and that `same` says leaves the field
// as it is.
bool NumberTextReadsAs(const std::string& text, const TNumberRange& range, double (*held)(double),
                       bool (*same)(double typed, const void* context), const void* context);

// The look of a refused text (the error colour, the range hint), which the
// display pass puts on last; and its end, which the display pass starts
// with (a hint of the window's own, `plainHint`, comes back).
void ShowNumberRefused(TEditState& edit, const TNumberRange& range);
void ClearNumberRefused(TEditState& edit, const TNumberRange& range, const char* plainHint = "");

// Reads one edit: True with `value` as the field will hold it (the shown
// text gives `current`); False when the rule refuses the text or what it
// becomes in the field (`held`) is outside the range.
bool ReadNumberEdit(const TEditState& edit, const TNumberRange& range, double (*held)(double),
                    const std::string& shownText, double current, double& value);

template <typename Controls, typename Record>
std::string NumberRowText(const TNumberEditRow<Controls, Record>& row, const Record& record)
{
    return row.text ? row.text(record) : NumberEditText(row.get(record));
}

// Record to controls: the edit shows the field, unless the operator's own
// text already is its value (an empty edit, text that is no number, and
// text the field holds converted, such as "-5" of a magnitude, show the
// value the field holds).
template <typename Controls, typename Record>
void ShowNumberRow(Controls& controls, const Record& record, const TNumberEditRow<Controls, Record>& row)
{
    TEditState& edit = controls.*row.edit;
    struct TContext {
        const Record& record;
        const TNumberEditRow<Controls, Record>& row;
    } context{record, row};
    auto same = [](double typed, const void* p) {
        const auto& k = *static_cast<const TContext*>(p);
        Record copy = k.record;
        k.row.set(copy, typed);
        return k.row.get(copy) == k.row.get(k.record);
    };
    if (!NumberTextReadsAs(edit.text, row.range, row.held, same, &context))
        edit.text = NumberRowText(row, record);
}

// Controls to record: False when the text is refused (the field keeps its
// value; the caller remembers the refusal for the display pass's look). An
// edit hidden or disabled is not read.
template <typename Controls, typename Record>
bool ReadNumberRow(const Controls& controls, Record& record, const TNumberEditRow<Controls, Record>& row)
{
    const TEditState& edit = controls.*row.edit;
    // A field the operator cannot reach keeps its value, whatever its edit
    // was left holding.
    if (!edit.visible || !edit.enabled)
        return true;
    const double current = row.get(record);
    double value = 0;
    if (!ReadNumberEdit(edit, row.range, row.held, NumberRowText(row, record), current, value))
        return false;
    if (value != current)
        row.set(record, value);
    return true;
}
