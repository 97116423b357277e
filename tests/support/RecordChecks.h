// Small checks the link and stand-in tests share: two records equal byte for
// byte (packed wire records have no padding, so the bytes are the record),
// a packed field read as a value (a packed member cannot bind to the
// reference a matcher takes), and the text a link call raises.
#pragma once

#include "core/MeterLink.h"

#include <cstring>
#include <functional>
#include <string>

namespace testsupport {

template <class T>
bool sameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
T val(T field)
{
    return field;
}

// The message of the EMeterLinkError `call` raises, or "(nothing raised)".
inline std::string raisedText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EMeterLinkError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

}  // namespace testsupport
