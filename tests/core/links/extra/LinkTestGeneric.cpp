// One weak definition per entry point: note the call, answer the status.
#include "tests/core/links/extra/LinkTestLibrary.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define LINK_TEST_GENERIC(name, result, params)                          \
    LINK_TEST_EXPORT __attribute__((weak)) result name params            \
    {                                                                    \
        return static_cast<result>(linktest::Call(#name));               \
    }
LINK_TEST_ENTRY_POINTS(LINK_TEST_GENERIC)
#undef LINK_TEST_GENERIC

#pragma GCC diagnostic pop
