// The operations that the links on both older libraries (Kiv3_2M for the
// Dorvex, Kiv3_2_25 for the older Lumetto) hand on one to one: each reaches
// its entry exactly once, with its arguments, and answers what the entry
// returned, for success and for each failure status.
//
//     ExpectForwardedOneToOne(*link, *library);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/MeterRecords.h"
#include "tests/core/links/extra/LinkTestControls.h"

// Checks that a link passes each listed operation straight to the test library. For every status
// in the list, each row's call runs after ClearCalls, must return ResponseOfLibraryStatus of that
// status, and must leave exactly one recorded call equal to the row's entry. Where the entry
// carries values, as in "StartBatch 0.25" or "SetVectorIndex 2C", the recorded call must show
// those arguments too; the other rows check only the name. The structure arguments are
// value-initialised locals that the lambdas capture by reference. The status is set before each
// inner loop and put back to 0 at the end, so later checks see success.
template <class Link>
void ExpectForwardedOneToOne(Link& link, LinkTestLibrary& library)
{
    SMemoryBlockHeader header{};
    SByteData data{};
    SMemoryBlock block{};
    SAppHeaderEx appHeader{};
    SProgramPage page{};
    SProgramPageDW pageDW{};
    SUserConfig config{};
    std::uint16_t crc = 0;
    SDateTime when{};
    STestValues values{};
    struct Forwarded {
        const char* what;
        std::function<CResponse(Link&)> call;
        const char* entry;  // the library's call as the stand-in notes it
    };
    const Forwarded table[] = {
        {"GetDateTimeToSDT", [&](Link& l) { return l.GetDateTimeToSDT(when); }, "GetDateTime"},
        {"SetDateTimeFromSDT", [&](Link& l) { return l.SetDateTimeFromSDT(when); }, "SetDateTime"},
        {"ReadMemory", [&](Link& l) { return l.ReadMemory(header, data); }, "ReadMemory"},
        {"WriteMemory", [&](Link& l) { return l.WriteMemory(block); }, "WriteMemory"},
        {"EraseApp", [](Link& l) { return l.EraseApp(); }, "EraseApp"},
        {"StopApp", [](Link& l) { return l.StopApp(); }, "StopApp"},
        {"GetAppInfoEx", [&](Link& l) { return l.GetAppInfoEx(appHeader); }, "GetAppInfoEx"},
        {"SetAppMode", [](Link& l) { return l.SetAppMode(2); }, "SetAppMode"},
        {"AppKeyPress", [](Link& l) { return l.AppKeyPress(CKeyCode{}); }, "AppKeyPress"},
        {"ProgramFlashPage", [&](Link& l) { return l.ProgramFlashPage(page); }, "ProgramFlashPage"},
        {"ProgramAppPage", [&](Link& l) { return l.ProgramAppPage(pageDW); }, "ProgramAppPage"},
        {"NullCommand", [](Link& l) { return l.NullCommand(); }, "NullCommand"},
        {"Configure", [](Link& l) { return l.Configure(3); }, "Configure"},
        {"ResetTotal", [](Link& l) { return l.ResetTotal(); }, "ResetTotal"},
        {"StartBatch", [](Link& l) { return l.StartBatch(0.25f); }, "StartBatch 0.25"},
        {"StopBatch", [](Link& l) { return l.StopBatch(); }, "StopBatch"},
        {"SetUserConfiguration", [&](Link& l) { return l.SetUserConfiguration(config); }, "SetUserConfiguration"},
        {"StoreUserConfiguration", [&](Link& l) { return l.StoreUserConfiguration(config); },
         "StoreUserConfiguration"},
        {"RetrieveUserConfiguration", [&](Link& l) { return l.RetrieveUserConfiguration(config); },
         "RetrieveUserConfiguration"},
        {"EraseExtended", [](Link& l) { return l.EraseExtended(); }, "EraseExtended"},
        {"ProgramExtended", [&](Link& l) { return l.ProgramExtended(pageDW); }, "ProgramExtended"},
        {"ReadExtended", [&](Link& l) { return l.ReadExtended(header, data); }, "ReadExtended"},
        {"CheckExtended", [&](Link& l) { return l.CheckExtended(crc); }, "CheckExtended"},
        {"SetVectorIndex", [](Link& l) { return l.SetVectorIndex(0x2C); }, "SetVectorIndex 2C"},
        {"ProgramOS", [](Link& l) { return l.ProgramOS(0xABCD); }, "ProgramOS ABCD"},
        {"TestOutputs", [&](Link& l) { return l.TestOutputs(values); }, "TestOutputs"},
        {"RequestCheck", [](Link& l) { return l.RequestCheck(4); }, "RequestCheck"},
        {"ZeroNullMode", [](Link& l) { return l.ZeroNullMode(2, 0x10); }, "ZeroNullMode 2 10"},
    };
    for (std::int32_t status : {0, 1, 2, 3, 4, 9, -1}) {
        library.SetStatus(status);
        for (const Forwarded& f : table) {
            library.ClearCalls();
            EXPECT_EQ(f.call(link), ResponseOfLibraryStatus(status)) << f.what << ", status " << status;
            EXPECT_EQ(library.CallsSinceClear(), std::vector<std::string>{f.entry}) << f.what;
        }
    }
    library.SetStatus(0);
}
