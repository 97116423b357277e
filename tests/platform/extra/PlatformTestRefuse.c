/* A library whose entry callback refuses the attach. */
#include <stdint.h>

#include "TestExport.h"

static int attaches;
static int detaches;

TEST_EXPORT int DllMain(void* module, uint32_t reason, void* reserved)
{
    (void)module;
    (void)reserved;
    /* Reason 1 is counted and then refused by returning 0; every other reason is accepted. */
    if (reason == 1) {
        ++attaches;
        return 0;
    }
    if (reason == 0)
        ++detaches;
    return 1;
}

/* Answers -1 for any reason other than 1 or 0. */
TEST_EXPORT int PlatformTestCalls(int reason)
{
    return reason == 1 ? attaches : reason == 0 ? detaches : -1;
}
