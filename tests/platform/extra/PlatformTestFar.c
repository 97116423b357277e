/* A library found only through the system's search. */
#include "TestExport.h"

TEST_EXPORT int PlatformTestAnswer(void)
{
    return 99;
}
