// The main window's commands that reach the meter, and its access text,
// follow the cable: off and "No meter connected" while it is pulled, back
// with the meter.
#include "core/MeterLink.h"
#include "tests/support/SimControl.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/UserMain.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QString>

#include <string>

namespace {

class MeterCommandsInWindow : public testsupport::ProgramInWorld {
protected:
    // Each command that needs the meter, by its action's name, and whether
    // it is enabled.
    std::string commandsEnabled() const
    {
        std::string text;
        for (const char* name : {"SendSettingsBtn", "retrieveSettingsBtn", "SendSettingsItem", "DisconnectItem",
                                 "ResetItem", "TestModeBtn", "EnterTestModeItem"}) {
            const QAction* command = window_->action(QString::fromLatin1(name));
            text += std::string(name) + (command && command->isEnabled() ? " on; " : " off; ");
        }
        return text;
    }
    static constexpr const char* AllOn =
        "SendSettingsBtn on; retrieveSettingsBtn on; SendSettingsItem on; DisconnectItem on; ResetItem on; "
        "TestModeBtn on; EnterTestModeItem on; ";
    static constexpr const char* AllOff =
        "SendSettingsBtn off; retrieveSettingsBtn off; SendSettingsItem off; DisconnectItem off; ResetItem off; "
        "TestModeBtn off; EnterTestModeItem off; ";
};

TEST_F(MeterCommandsInWindow, ThePulledCableTurnsTheMeterCommandsOffAndSaysSo)
{
    start();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(commandsEnabled(), AllOn);
    EXPECT_EQ(window_->statusPanelText(4).toStdString(), "All Controls enabled");

    ASSERT_EQ(sim().plug(0, 0), 0);
    waitFor([this] { return !TMeterLink::connected && commandsEnabled() == AllOff; });
    EXPECT_EQ(commandsEnabled(), AllOff);
    EXPECT_EQ(window_->statusPanelText(4).toStdString(), "No meter connected");
    // Still so once the connect timer has let the link go.
    waitFor([] { return TMeterLink::link == nullptr; }, 10);
    EXPECT_EQ(commandsEnabled(), AllOff);
    EXPECT_EQ(window_->statusPanelText(4).toStdString(), "No meter connected");

    const int reads = settingsReads();
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(pumpUntil([reads] { return settingsReads() > reads && TMeterLink::valid(); }, 20));
    ASSERT_TRUE(nextReportsShown());
    EXPECT_EQ(commandsEnabled(), AllOn);
    EXPECT_EQ(window_->statusPanelText(4).toStdString(), "All Controls enabled");
}

}  // namespace
