// Puts the program-wide state of the windows' logic back to its state at
// program start, for a test's set-up and tear-down (as ResetLinkCore does
// for the link core): the board information of a board never seen, with
// no change hook left pointing at a window of an earlier test. Needs
// `uilogic`.
#pragma once

#include "ui/logic/BoardInformation.h"
#include "core/WaitClock.h"

namespace testsupport {

inline void ResetWindowLogic()
{
    BoardInformation().setChanged(nullptr);
    BoardInformation().Reset();
    SetCoreWaitRate(1.0);
}

}  // namespace testsupport
