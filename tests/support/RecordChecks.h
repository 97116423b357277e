// Small checks the link and stand-in tests share: a record filled with a
// byte pattern (every field set, so a field copied from the wrong place or
// left out shows), two records equal byte for byte (packed wire records
// have no padding, so the bytes are the record),
// a packed field read as a value (a packed member cannot bind to the
// reference a matcher takes), and the text a link call raises.
#pragma once

#include "core/MeterLink.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

namespace testsupport {

// Byte i becomes seed + i x step (mod 256).
template <class T>
void fillBytes(T& record, unsigned seed, unsigned step)
{
    auto* b = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        b[i] = static_cast<unsigned char>(seed + i * step);
}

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
