// The number field reader (core/NumberField) and the number edit rows built
// on it (ui/logic/NumberEdits), on any text. The input is one byte that
// chooses the range (one of the ranges the settings file's keys and the pin
// frame's edits use, or, past those, a range taken from the next bytes),
// then the text.
// Properties: a text taken is a finite number within the range as the
// field holds it (for a 32-bit field the nearest 32-bit real, worked out
// here from its two neighbours rather than by the field's own conversion,
// a subnormal being 0), never -0, and a whole number where the range says so; it is the
// number the text writes, and every text written as the rule says whose
// number the range holds is taken; "." and "," read alike; a refused text
// leaves the value, and through a row it leaves the record.
#include "core/UserSettingsFile.h"
#include "ui/logic/NumberEdits.h"
#include "ui/logic/PinFrameLogic.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::vector<TNumberRange>& KnownRanges()
{
    static const std::vector<TNumberRange> ranges = [] {
        std::vector<TNumberRange> all;
        auto add = [&all](const TNumberRange& r) {
            for (const TNumberRange& k : all)
                if (k.lo == r.lo && k.hi == r.hi && k.aboveLo == r.aboveLo && k.whole == r.whole &&
                    k.single == r.single)
                    return;
            all.push_back(r);
        };
        for (const TIniRecordMap::TEntry& entry : UserSettingsFileMap().Entries())
            if (entry.Row.RangeKind == TIniRangeKind::Within)
                add(entry.Row.Range);
        for (const TPinNumberRow& row : TPinFrameLogic::NumberRows())
            add(row.range);
        // The settings frame's own edits.
        add(SingleRange({0.0, 1e9, true, false}));
        add(SingleRange({-1e9, 1e9, false, false}));
        add({-90, 90, false, true});
        return all;
    }();
    return ranges;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The rule, written out on its own: blanks or tabs around an optional sign,
// digits with at most one "." or "," among them, an optional exponent (none
// of the two for a whole number). Answers the text as C's reader takes it.
bool Grammar(const std::string& text, bool whole, std::string& plain)
{
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    std::size_t i = b;
    plain.clear();
    if (i < e && (text[i] == '+' || text[i] == '-'))
        plain += text[i++];
    int digits = 0, separators = 0;
    for (; i < e && (Digit(text[i]) || text[i] == '.' || text[i] == ','); ++i) {
        if (Digit(text[i])) {
            ++digits;
            plain += text[i];
        } else {
            ++separators;
            plain += '.';
        }
    }
    if (digits == 0 || separators > 1 || (whole && separators))
        return false;
    if (i == e)
        return true;
    if (whole || (text[i] != 'e' && text[i] != 'E'))
        return false;
    plain += text[i++];
    if (i < e && (text[i] == '+' || text[i] == '-'))
        plain += text[i++];
    const std::size_t exponent = i;
    for (; i < e && Digit(text[i]); ++i)
        plain += text[i];
    return i > exponent && i == e;
}

// The 32-bit real nearest to `v` (of two equally near, the one with an even
// last digit), found from the two neighbours that bracket it, not by a
// conversion; False when it lies half a step or more past the largest one.
bool NearestSingle(double v, double& nearest)
{
    const double a = std::fabs(v);
    int e = 0;
    std::frexp(a, &e);
    // A step of the 24-bit significand at this size; below the smallest
    // normal real, the subnormals' one step.
    const double step = std::ldexp(1.0, std::max(e - 24, -149));
    const double below = std::floor(a / step) * step;
    const double above = below + step;
    const double toBelow = a - below, toAbove = above - a;
    const bool belowEven = std::fmod(below / step, 2.0) == 0.0;
    double chosen = toBelow < toAbove || (toBelow == toAbove && belowEven) ? below : above;
    // Past the largest real the next step up is infinity.
    if (chosen > static_cast<double>(FLT_MAX))
        return false;
    nearest = std::copysign(chosen, v);
    return true;
}

// What the field holds of a number, and whether the range takes it: a
// 32-bit field holds the nearest 32-bit real, and a subnormal one is 0,
// against the range and as it is held; a zero is +0.
bool Holds(double v, const TNumberRange& r, double& held)
{
    if (!std::isfinite(v))
        return false;
    double checked = v;
    if (r.single) {
        if (!NearestSingle(v, v))
            return false;
        checked = std::fabs(v) < static_cast<double>(FLT_MIN) ? 0.0 : v;
    }
    if (checked < r.lo || checked > r.hi || (r.aboveLo && checked == r.lo))
        return false;
    if (r.whole && v != std::trunc(v))
        return false;
    held = checked == 0 ? 0.0 : v;
    return true;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Swapped(std::string s)
{
    for (char& c : s)
        c = c == '.' ? ',' : c == ',' ? '.' : c;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const std::vector<TNumberRange>& known = KnownRanges();
    const std::size_t which = in.Take<std::uint8_t>();
    TNumberRange range;
    if (which < known.size()) {
        range = known[which];
    } else {
        range.lo = in.Take<double>();
        range.hi = in.Take<double>();
        const auto flags = in.Take<std::uint8_t>();
        range.aboveLo = flags & 1;
        range.whole = flags & 2;
        range.single = flags & 4;
        if (std::isnan(range.lo) || std::isnan(range.hi))
            return 0;
    }
    const std::string text(in.Rest());

    constexpr double Untouched = -12345.6875;
    double value = Untouched;
    const bool taken = ReadNumberField(text, range, value);
    if (!taken) {
        FUZZ_CHECK(SameBits(value, Untouched), "refused, yet the value became %.17g", value);
    } else {
        double held = 0;
        FUZZ_CHECK(Holds(value, range, held) && SameBits(held, value), "\"%s\" taken as %.17g", text.c_str(), value);
    }

    // "." and "," alike.
    double swapped = Untouched;
    const bool swappedTaken = ReadNumberField(Swapped(text), range, swapped);
    FUZZ_CHECK(swappedTaken == taken && SameBits(swapped, value), "\"%s\": %d %.17g, swapped %d %.17g", text.c_str(),
               taken, value, swappedTaken, swapped);

    // Against the rule written out and C's own reader (the process runs in
    // the C locale).
    std::string plain;
    const bool written = Grammar(text, range.whole, plain);
    FUZZ_CHECK(written || !taken, "\"%s\" taken, though the rule refuses its form", text.c_str());
    if (written && text.find('\0') == std::string::npos) {
        errno = 0;
        const double number = std::strtod(plain.c_str(), nullptr);
        double held = 0;
        const bool holds = Holds(number, range, held);
        if (taken)
            FUZZ_CHECK(holds && SameBits(held, value), "\"%s\" read as %.17g, C reads %.17g", text.c_str(), value,
                       number);
        else
            FUZZ_CHECK(!holds, "\"%s\" refused, though it writes %.17g, which the range holds", text.c_str(), number);
    }

    // Through the pin frame's rows: a refused text leaves the record; a
    // text taken sets the field as the row holds it.
    SDigitalPinSettings pin{};
    pin.fPulsePerUnit = 10.0f;
    pin.byFixedWidth = 5;
    pin.fFlowThresholdLow = 0.3f;
    pin.fFlowThresholdHigh = 0.7f;
    for (const TPinNumberRow& row : TPinFrameLogic::NumberRows()) {
        TPinFrameControls controls;
        TEditState& edit = controls.*row.edit;
        edit.visible = edit.enabled = true;
        edit.text = text;
        SDigitalPinSettings record = pin;
        const bool rowTaken = ReadNumberRow(controls, record, row);
        // What the text becomes in the field meets the range.
        double typed = 0;
        const TNumberRange any{-DBL_MAX, DBL_MAX, false, row.range.whole};
        const bool fieldTaken = ReadNumberField(text, any, typed) &&
                                NumberInRange(row.held ? row.held(typed) : typed, row.range, typed);
        if (text == NumberRowText(row, pin)) {
            FUZZ_CHECK(rowTaken && std::memcmp(&record, &pin, sizeof pin) == 0, "%s: its own text", row.name);
            continue;
        }
        FUZZ_CHECK(rowTaken == fieldTaken, "%s: \"%s\"", row.name, text.c_str());
        SDigitalPinSettings expected = pin;
        if (fieldTaken && typed != row.get(pin))
            row.set(expected, typed);
        FUZZ_CHECK(std::memcmp(&record, &expected, sizeof pin) == 0, "%s: \"%s\"", row.name, text.c_str());
        FUZZ_CHECK(std::isfinite(row.get(record)), "%s", row.name);
    }
    return 0;
}
