// Puts the program-wide state of the windows' logic back to its state at
// program start, for a test's set-up and tear-down (as ResetLinkCore does
// for the link core): the board information of a board never seen, with
// no change hook left pointing at a window of an earlier test; nobody
// logged on with a PIN, no service PIN file read, no data log running, no
// transfer noted as left incomplete.
// Needs `uilogic`.
#pragma once

#include "ui/logic/BoardInformation.h"
#include "ui/logic/LinkOperation.h"
#include "ui/logic/PinAccess.h"

namespace testsupport {

inline void ResetWindowLogic()
{
    BoardInformation().setChanged(nullptr);
    BoardInformation().Reset();
    LoggedOnPIN = 0;
    SetServicePIN(TServicePIN());
    DataLoggingActive = false;
    TLinkOperation::forgetIncomplete();
}

}  // namespace testsupport
