// A scriptable stand-in for the older communication libraries, for the link
// tests: built once as Kiv3_2_25 (LINK_TEST_LIBRARY=3225) and once as Kiv3_2M
// (LINK_TEST_LIBRARY=32). Every entry point answers the status the test
// sets and notes its call in a log; the entries the links hand arguments or
// records to note those too. LinkTest_ controls let the test script the
// erase, read what the library was given and raise the library's callbacks.
//
// The entries without a behaviour of their own come from one generic
// definition each (LinkTestGeneric.cpp, weak symbols); LinkTestSpecial.cpp
// defines the others again, and its definitions win at link time.
#pragma once

#include <cstdint>
#include <string>

#define LINK_TEST_EXPORT extern "C" __attribute__((visibility("default")))

#if LINK_TEST_LIBRARY == 3225
#include "core/drivers/Kiv3_2_25Api.h"
namespace LinkTestApi = Kiv3_2_25Api;
#define LINK_TEST_ENTRY_POINTS VARSEN_KIV3_2_25_ENTRY_POINTS
#define LINK_TEST_PREFIX "Kiv3_2_25_"
#elif LINK_TEST_LIBRARY == 32
#include "core/drivers/Kiv3_2MApi.h"
namespace LinkTestApi = Kiv3_2MApi;
#define LINK_TEST_ENTRY_POINTS VARSEN_KIV3_2M_ENTRY_POINTS
#define LINK_TEST_PREFIX "Kiv3_2M_"
#else
#error "LINK_TEST_LIBRARY must name a library"
#endif

namespace linktest {

// Notes a call ("ResetTotal", the library's prefix dropped, then any
// arguments) and answers the status scripted for it.
std::int32_t Call(const char* entryName, const std::string& arguments = {});

}  // namespace linktest
