/*
 * Checks TDqSpinValue, the value behind a spin box. The tests cover how a stored value is rendered
 * as text for each value type, with its decimals, thousands grouping and decimal separator, and
 * which typed strings store() accepts within MinValue and MaxValue. They also cover how stepUp and
 * stepDown move by the increment that the modifier selects, and which characters acceptsChar lets
 * through. Every test sets the public fields before calling setValue or store.
 */
#include "ui/logic/DqSpinValue.h"

#include <gtest/gtest.h>

namespace {

// Sets only the type and the two limits; every other field keeps its default.
TDqSpinValue limited(TValueType type, long double lo, long double hi)
{
    TDqSpinValue v;
    v.ValueType = type;
    v.MinValue = lo;
    v.MaxValue = hi;
    return v;
}

// For vtInt, halves round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. 12.25 with one
// decimal gives 12.2 by the same rule. vtHex prints upper-case digits, so 42 gives 2A.
TEST(DqSpinValue, TextFollowsTheValueType)
{
    struct Case {
        TValueType type;
        int decimals;
        bool thousands;
        char decimal;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {TValueType::vtInt, 0, false, '.', 2.5f, "2"},       // half to even
        {TValueType::vtInt, 0, false, '.', 3.5f, "4"},
        {TValueType::vtInt, 0, false, '.', -2.5f, "-2"},
        {TValueType::vtInt, 0, true, '.', 1234567.0f, "1,234,567"},
        {TValueType::vtInt, 0, true, '.', -1234.0f, "-1,234"},
        {TValueType::vtInt, 0, true, '.', 999.0f, "999"},
        {TValueType::vtFloat, 1, false, '.', 12.25f, "12.2"},
        {TValueType::vtFloat, 2, false, ',', 3.5f, "3,50"},
        {TValueType::vtFloat, 0, false, '.', 7.0f, "7"},
        {TValueType::vtHex, 0, false, '.', 42.0f, "2A"},
        {TValueType::vtHex, 0, false, '.', 255.0f, "FF"},
    };
    // Each row gets a fresh value, so no setting from an earlier row carries over.
    for (const Case& c : cases) {
        TDqSpinValue v;
        v.ValueType = c.type;
        v.Decimal = c.decimals;
        v.Thousands = c.thousands;
        v.separators.decimal = c.decimal;
        v.setValue(c.value);
        EXPECT_EQ(v.text(), c.text) << c.value;
    }
}

TEST(DqSpinValue, TypedTextIsStoredOnlyWhenReadableAndWithinTheLimits)
{
    struct Case {
        TValueType type;
        char decimal;
        const char* typed;
        bool stored;
        float value;
    };
    const Case cases[] = {
        {TValueType::vtHex, '.', "2A", true, 42.0f},
        {TValueType::vtHex, '.', "2a", true, 42.0f},
        {TValueType::vtHex, '.', "2G", false, 5.0f},
        {TValueType::vtInt, '.', "17", true, 17.0f},
        {TValueType::vtInt, '.', "+17", true, 17.0f},
        {TValueType::vtInt, '.', "-3", true, -3.0f},
        {TValueType::vtInt, '.', "101", false, 5.0f},      // above the maximum
        {TValueType::vtInt, '.', "100", true, 100.0f},     // the maximum itself
        {TValueType::vtInt, '.', "", false, 5.0f},
        {TValueType::vtInt, '.', "abc", false, 5.0f},
        {TValueType::vtFloat, ',', "12,5", true, 12.5f},
        {TValueType::vtFloat, ',', "12.5", false, 5.0f},   // not this locale's separator
        {TValueType::vtFloat, '.', " 1.5 ", true, 1.5f},
    };
    for (const Case& c : cases) {
        // The limits are -10 to 100. The value starts at 5, so every refused row expects 5 to be
        // left in place.
        TDqSpinValue v = limited(c.type, -10, 100);
        v.separators.decimal = c.decimal;
        v.setValue(5.0f);
        EXPECT_EQ(v.store(c.typed), c.stored) << c.typed;
        EXPECT_FLOAT_EQ(v.fValue(), c.value) << c.typed;
    }
}

// With default limits, a step from 0 either way stays at 0, and any typed value other than 0 is
// refused.
TEST(DqSpinValue, DefaultLimitsHoldTheValueAtZero)
{
    TDqSpinValue v;
    v.stepUp(TDqSpinValue::Step::Plain);
    v.stepDown(TDqSpinValue::Step::Plain);
    EXPECT_EQ(v.fValue(), 0.0f);
    EXPECT_FALSE(v.store("3"));
    EXPECT_TRUE(v.store("0"));
}

// Traced: 9+2=11 passes 10 and is refused, leaving 9. Shift: 9-5=4. Ctrl down: 4-10=-6 is below 0;
// Ctrl up: 4+10=14 is above 10. Both are refused, not clamped, so the value stays at 4. Two plain
// steps down give 2, then 0.
TEST(DqSpinValue, StepsStayWithinTheLimitsAndFollowTheModifier)
{
    TDqSpinValue v = limited(TValueType::vtInt, 0, 10);
    v.Increment = 2;
    v.ShiftIncrement = 5;
    v.CtrlIncrement = 10;
    v.setValue(9);
    v.stepUp(TDqSpinValue::Step::Plain);
    EXPECT_EQ(v.fValue(), 9.0f);  // 11 would pass the maximum
    v.stepDown(TDqSpinValue::Step::Shift);
    EXPECT_EQ(v.fValue(), 4.0f);
    v.stepDown(TDqSpinValue::Step::Ctrl);
    EXPECT_EQ(v.fValue(), 4.0f);
    v.stepUp(TDqSpinValue::Step::Ctrl);
    EXPECT_EQ(v.fValue(), 4.0f);
    v.stepDown(TDqSpinValue::Step::Plain);
    v.stepDown(TDqSpinValue::Step::Plain);
    EXPECT_EQ(v.fValue(), 0.0f);  // the minimum itself is allowed
}

// vtFloat accepts only the configured separator, here ',', and not '.'. vtHex accepts hex letters
// in either case but no minus sign.
TEST(DqSpinValue, TypedCharactersFollowTheValueType)
{
    TDqSpinValue v;
    v.separators.decimal = ',';
    v.ValueType = TValueType::vtInt;
    EXPECT_TRUE(v.acceptsChar(U'7'));
    EXPECT_TRUE(v.acceptsChar(U'-'));
    EXPECT_FALSE(v.acceptsChar(U','));
    EXPECT_FALSE(v.acceptsChar(U'a'));
    v.ValueType = TValueType::vtFloat;
    EXPECT_TRUE(v.acceptsChar(U','));
    EXPECT_FALSE(v.acceptsChar(U'.'));
    v.ValueType = TValueType::vtHex;
    EXPECT_TRUE(v.acceptsChar(U'f'));
    EXPECT_TRUE(v.acceptsChar(U'F'));
    EXPECT_FALSE(v.acceptsChar(U'g'));
    EXPECT_FALSE(v.acceptsChar(U'-'));
}

}  // namespace
