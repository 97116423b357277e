// The settings frame's state panel against what the link knows, through the
// program's windows and the simulated meter.
#include "core/MeterLink.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/InterfacePanel.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <string>

namespace {

// The meter connects on its library's thread, and the connection sequence's
// relay shows the frame on the main thread: the suite runs under the thread
// sanitizer.
class ThreadedSettingsStateInWindow : public testsupport::ProgramInWorld {};

// The frame comes up as soon as the meter is connected, while the program
// still waits for its application to run: from then on its state panel may
// not say "Not connected". The wait runs inside the connect timer's tick,
// so the look is a timer of its own that fires inside it.
TEST_F(ThreadedSettingsStateInWindow, TheFrameShownDuringTheStartUpWaitDoesNotCallTheMeterUnconnected)
{
    makeWindows(nullptr);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Not connected");
    int looksDuringTheWait = 0;
    std::string shownDuringTheWait;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!TMeterLink::connected || !window_->settingsFrame()->isVisible() ||
            window_->statusPanelText(2) != "Waiting for meter to start...")
            return;
        // Once the connection's notifications have been handled.
        if (++looksDuringTheWait == 10)
            shownDuringTheWait = window_->settingsStateText().toStdString();
    });
    look.start();
    ASSERT_TRUE(pumpUntil(
        [] { return testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer") > 0; },
        20));
    look.stop();
    ASSERT_GE(looksDuringTheWait, 10) << "the start-up wait was too short to look at";
    EXPECT_EQ(shownDuringTheWait, "Settings do not match meter");
    waitFor([this] { return window_->settingsStateText() == "Settings match meter non-volatile memory"; });
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
}

}  // namespace
