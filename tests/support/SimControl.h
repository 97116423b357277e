// The simulated world's control panel for tests that reach the world
// through the program's own code (links, factory, windows): the control API
// of the library the stand-ins themselves use (the one beside the program),
// so the tests and the stand-ins see the same world.
//
//     ASSERT_TRUE(sim().bound) << sim().error;
//     sim().reset("[cable 1]\nFamily=Dorvex\n");
//     sim().plug(0, 0);                          // pull the cable out
//
// Each member is the function of sim/metersim/MeterSimControl.h of that
// name. Tests of the stand-ins themselves link metersim instead.
#pragma once

#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"

#include <string>

#define LINKTEST_SIM_FUNCTIONS(X)                                                                  \
    X(reset, metersim_reset) X(lastError, metersim_last_error) X(plug, metersim_plug)              \
    X(setVersions, metersim_set_versions) X(setSilent, metersim_set_silent)                        \
    X(readUserSettings, metersim_read_user_settings) X(failNext, metersim_fail_next)                \
    X(fail, metersim_fail)                                                                         \
    X(delay, metersim_delay) X(release, metersim_release) X(callCount, metersim_call_count)        \
    X(clearCounts, metersim_clear_counts) X(total, metersim_total)                                 \
    X(internalSerial, metersim_internal_serial) X(openChannels, metersim_open_channels)            \
    X(protocol, metersim_protocol) X(forceAppStatus, metersim_force_app_status)                   \
    X(writeUserSettings, metersim_write_user_settings) X(reboot, metersim_reboot)             \
    X(readConfiguration, metersim_read_configuration) X(setCheckAnswer, metersim_set_check_answer)   \
    X(firmwarePages, metersim_firmware_pages) X(erasedSectors, metersim_erased_sectors)            \
    X(failSector, metersim_fail_sector) X(setClockRate, metersim_set_clock_rate)                   \
    X(lastTest, metersim_last_test) X(setFlow, metersim_set_flow)                                 \
    X(flood, metersim_flood) X(flowRate, metersim_flow_rate) X(sent, metersim_sent)

struct TSimControl {
#define LINKTEST_SIM_MEMBER(member, function) decltype(&::function) member = nullptr;
    LINKTEST_SIM_FUNCTIONS(LINKTEST_SIM_MEMBER)
#undef LINKTEST_SIM_MEMBER
    std::string error;
    bool bound = false;
    // Kept so the handle stays reachable: the world stays loaded to the end.
    platform::Library* library = nullptr;

    TSimControl()
    {
        library = platform::loadLibrary("metersim", {}, &error);
        if (library == nullptr)
            return;
        bound = true;
#define LINKTEST_SIM_BIND(member, function)                                                        \
    member = reinterpret_cast<decltype(member)>(platform::librarySymbol(library, #function));     \
    if (member == nullptr) {                                                                       \
        bound = false;                                                                             \
        error += std::string(#function) + " missing; ";                                            \
    }
        LINKTEST_SIM_FUNCTIONS(LINKTEST_SIM_BIND)
#undef LINKTEST_SIM_BIND
    }
};

// One control panel per test program.
inline TSimControl& sim()
{
    static TSimControl control;
    return control;
}
