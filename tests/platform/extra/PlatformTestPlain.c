/* A library without an entry callback. */
#include "TestExport.h"

TEST_EXPORT int PlatformTestAnswer(void)
{
    return 7;
}
