// Pins the user's number format for the life of the object and puts the
// previous one back, so that tests of number text do not depend on the
// machine's locale.
#pragma once

#include "core/FormatSettings.h"

class TPinnedFormat {
public:
    explicit TPinnedFormat(char decimal = '.') : saved_(FormatSettings()) { Pin(decimal); }
    ~TPinnedFormat() { SetFormatSettings(saved_); }
    TPinnedFormat(const TPinnedFormat&) = delete;
    TPinnedFormat& operator=(const TPinnedFormat&) = delete;

    // The decimal separator, and the other of "." and "," as the thousands one.
    static void Pin(char decimal) { SetFormatSettings({decimal, decimal == ',' ? '.' : ','}); }

private:
    TFormatSettings saved_;
};
