// The user's number format: the decimal and thousands separators that text
// shown to the operator and ini files use. Taken from the environment's
// numeric locale on first use; tests pin it with SetFormatSettings.
#pragma once

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
};

const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);
