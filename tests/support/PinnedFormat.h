// The user's number format pinned for one scope, the previous one put back
// when the object goes, so that tests of number text do not depend on the
// machine's locale:
//
//     testsupport::PinnedFormat format;          // "." decimal, "," thousands
//     testsupport::PinnedFormat::Pin(',');       // now "," and "."
#pragma once

#include "core/FormatSettings.h"

namespace testsupport {

class PinnedFormat {
public:
    explicit PinnedFormat(char decimal = '.') : saved_(FormatSettings()) { Pin(decimal); }
    ~PinnedFormat() { SetFormatSettings(saved_); }
    PinnedFormat(const PinnedFormat&) = delete;
    PinnedFormat& operator=(const PinnedFormat&) = delete;

    // The decimal separator, and the other of "." and "," as the thousands one.
    static void Pin(char decimal) { SetFormatSettings({decimal, decimal == ',' ? '.' : ','}); }

private:
    TFormatSettings saved_;
};

}  // namespace testsupport
