// The end of a window test that built the program's windows
// (ui/ProgramForms.h) and did not close them the operator's way: the
// connection timer stopped, so no attempt starts while they go; the link
// disconnected and nothing left in the delayed runner or the event queue
// to reach a window being destroyed; the windows gone in the program's
// order; the current link freed. Needs the `ui` library.
#pragma once

#include "core/DelayedRunner.h"
#include "core/MeterLink.h"
#include "tests/support/LinkCore.h"
#include "ui/ProgramForms.h"
#include "ui/UserMain.h"

#include <QCoreApplication>
#include <QTimer>

namespace testsupport {

inline void AbandonProgramForms(TProgramForms& forms)
{
    if (forms.mainForm)
        forms.mainForm->connectTimer()->stop();
    TMeterLink::disconnectLink();
    shutdownDelayedRunner();
    QCoreApplication::processEvents();
    FreeProgramForms(forms);
    FreeCurrentLink();
}

}  // namespace testsupport
