// Small rules shared by the settings frame and its pin frames: the steps of
// the two hysteresis buttons, the number formats of their texts, the names
// of the pin levels. The number fields' ranges and their reader
// (TNumberRange, ReadNumberField) live in core, since the user settings
// file's keys take the same ranges.
#pragma once

#include "core/NumberField.h"

#include <string>

// The relay hysteresis buttons (percent, -90..90): coarse steps far from
// zero, single steps near it. The result never leaves the field's range.
int RelayHysteresisStepUp(int v);
int RelayHysteresisStepDown(int v);

// The pin alarm hysteresis buttons (percent, 0..90).
int AlarmHysteresisStepUp(int v);
int AlarmHysteresisStepDown(int v);

// "0.##": at most two decimals, trailing zeros and a bare point dropped.
std::string FormatUpToTwoDecimals(double value);

// Pin level 0 "Logic LOW", 1 "Logic HIGH" (any other level reads HIGH).
std::string PinLevelText(int level);
