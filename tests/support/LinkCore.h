// Puts the link core back to its state at program start, for a test's
// set-up and tear-down: delayed notifications still waiting are dropped,
// work posted to the main thread is run, the bus is made empty, no link
// (the link object itself is not freed: a test may own it), every flag and
// shared record cleared, the core's waits on real time again.
#pragma once

#include "core/DelayedRunner.h"
#include "core/WaitClock.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"

#include <cstring>

namespace testsupport {

inline void ResetLinkCore()
{
    shutdownDelayedRunner();
    platform::processPosted();
    TMeterLink::removeAllListeners();
    TMeterLink::link = nullptr;
    std::memset(static_cast<void*>(&TMeterLink::userSettings), 0, sizeof(SUserConfig));
    std::memset(static_cast<void*>(&TMeterLink::pulseInputLinearisation), 0, sizeof(SAdjustment));
    TMeterLink::initialise();
    TMeterLink::userSettingsState = ssNotConnected;
    TMeterLink::portCycling = false;
    TMeterLink::appMessageKind = 0;
    TMeterLink::ZNStoreData = nullptr;
    TMeterLink::clearLatestMeasurement();
    TMeterLink::storeOSStatus(SOSStatus{});
    TMeterLink::osStatusValid = false;
    TMeterLink::setDriverMessage("", 0);
    TMeterLink::setPortCyclerFactory(nullptr);
    SetCoreWaitRate(1.0);
}

// Frees the current link (a test that let the code under test make it).
inline void FreeCurrentLink()
{
    TMeterLink* link = TMeterLink::link;
    TMeterLink::link = nullptr;
    delete link;
}

}  // namespace testsupport
