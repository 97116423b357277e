/* A library with an entry callback that accepts and counts its calls. */
#include <stdint.h>

#include "TestExport.h"

static int attaches;
static int detaches;

TEST_EXPORT int DllMain(void* module, uint32_t reason, void* reserved)
{
    (void)module;
    (void)reserved;
    if (reason == 1)
        ++attaches;
    else if (reason == 0)
        ++detaches;
    return 1;
}

/* How often the entry callback ran with a reason (1 attach, 0 detach). */
TEST_EXPORT int PlatformTestCalls(int reason)
{
    return reason == 1 ? attaches : reason == 0 ? detaches : -1;
}

TEST_EXPORT int PlatformTestAnswer(void)
{
    return 42;
}
