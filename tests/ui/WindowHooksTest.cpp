// What the settings frame places in the main window for the meter it shows,
// through the real windows against the simulated world: each page's tab
// (the advanced page, the data logging page, the pulse-input page) and the
// diagnostics button follow the meter's features, and the pulse-input page
// follows the frame's PIN lock. The frame asks the program for them
// (IWindowHost, ui/logic/WindowPart.h); these tests see that the main
// window does what it was asked.
#include "core/MeterRecords.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/DataLogPage.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/UserMain.h"
#include "ui/controls/FeaturePages.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QAction>

namespace {

class WindowHooks : public testsupport::ProgramInWorld {};

// Per family: the tabs shown, and whether the diagnostics button is. A
// flow meter has no pulse input and its diagnostics; a pulse-input display
// has its page and no diagnostics; the old display firmware logs no data.
TEST_F(WindowHooks, TheTabsAndTheDiagnosticsButtonFollowTheMeter)
{
    struct TCase {
        const char* config;
        bool advanced, dataLog, pulseInput, diagnostics;
    };
    const TCase cases[] = {
        {"[cable 1]\nFamily=Lumetto\n", true, true, false, true},
        {"[cable 1]\nFamily=Tessiq\nAppVersion=0x1005\n", false, false, true, false},
        {"[cable 1]\nFamily=Tessiq\nAppVersion=0x1205\n", false, true, true, false},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.config);
        restart(k.config);
        if (HasFatalFailure())
            return;
        const TFeaturePages* pages = window_->featurePages();
        EXPECT_EQ(pages->isPageVisible(window_->advancedPage()), k.advanced);
        EXPECT_EQ(pages->isPageVisible(window_->dataLogForm()), k.dataLog);
        EXPECT_EQ(pages->isPageVisible(forms_.pulseInputForm), k.pulseInput);
        EXPECT_EQ(window_->action(QStringLiteral("DiagToolsBtn"))->isVisible(), k.diagnostics);
    }
}

// A meter whose PIN locks its settings: the pulse-input page is greyed with
// the frame, and comes back once the operator is logged on.
TEST_F(WindowHooks, ThePulseInputPageFollowsTheFramesLock)
{
    start("[cable 1]\nFamily=Tessiq\nAppVersion=0x1205\n");
    TPulseInputForm* page = forms_.pulseInputForm;
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isEnabled());
    meterHolds([](SUserConfig& c) { c.Advanced.wPassword = MeterPinLocksAll | 4821; });
    ASSERT_EQ(LoggedOnPIN, 0);
    EXPECT_TRUE(pumpUntil([page] { return !page->isEnabled(); }, 5)) << "the page stays open under the lock";
    EXPECT_TRUE(window_->settingsFrame()->isVisible());

    LoggedOnPIN = 4821;
    EXPECT_TRUE(seeStatusReports(2));
    EXPECT_TRUE(pumpUntil([page] { return page->isEnabled(); }, 5)) << "logged on, the page stays greyed";
    LoggedOnPIN = 0;
}

}  // namespace
