// A commit that changes nothing of the settings: nothing goes to the meter,
// and settings the meter has stored stay "stored", so closing asks nothing.
#include "core/MeterLink.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/InterfacePanel.h"
#include "ui/UserMain.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <cstdint>
#include <functional>
#include <string>

namespace {

const char* const DorvexWorld = "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n";
const char* const StoredText = "Settings match meter non-volatile memory";

class SettingsUnchangedInWindow : public testsupport::ProgramInWorld {
protected:
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    // Sends to the meter's RAM, whichever library the meter speaks through.
    static std::uint64_t sends()
    {
        return sim().callCount("Kiv3_3_SetUserConfig") + sim().callCount("Kiv3_2M_SetUserConfiguration") +
               sim().callCount("Kiv3_2_25_SetUserConfiguration");
    }
    // After `commit`, nothing was sent, the state still says stored and
    // closing the program asks nothing.
    void expectNothingSent(const std::function<void()>& commit)
    {
        ASSERT_TRUE(nextReportsShown());
        ASSERT_EQ(window_->settingsStateText().toStdString(), StoredText);
        const std::uint64_t before = sends();
        commit();
        ASSERT_TRUE(nextReportsShown());
        EXPECT_EQ(sends(), before) << "a commit that changed nothing was sent";
        EXPECT_EQ(window_->settingsStateText().toStdString(), StoredText);
        ScriptedModalRunner runner;
        EXPECT_TRUE(window_->close());
        EXPECT_TRUE(runner.ran.empty()) << "closing asked " << runner.ran.front();
    }
    // The operator picks the item `list` shows already.
    static void pickAgain(QComboBox* list)
    {
        const int shown = list->currentIndex();
        ASSERT_GE(shown, 0);
        list->setCurrentIndex(shown);
        emit list->activated(shown);
    }
};

TEST_F(SettingsUnchangedInWindow, PickingTheShownListItemSendsNothing)
{
    struct Case {
        const char* name;
        const char* world;
        std::function<void(SUserConfig&)> meterHolds;
        std::function<QComboBox*(TInterfaceFrame&)> list;
        QString shown;
    };
    const Case cases[] = {
        {"units on a Dorvex", DorvexWorld, [](SUserConfig& s) { s.Display.Units = CUnitType::utLtr; },
         [](TInterfaceFrame& f) { return f.UnitList; }, {}},
        {"mode on a Lumetto", nullptr, [](SUserConfig& s) { s.Display.LCD.LCDMode = CLCDMode::lcmBoth; },
         [](TInterfaceFrame& f) { return f.ModeList; }, QStringLiteral("Both")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.world);
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(meterHolds(c.meterHolds));
        QComboBox* list = c.list(frame());
        if (!c.shown.isEmpty()) {
            ASSERT_EQ(list->currentText(), c.shown);
        }
        expectNothingSent([list] { pickAgain(list); });
    }
}

// A send that puts back what the meter has stored leaves nothing unstored.
TEST_F(SettingsUnchangedInWindow, SendingBackTheStoredSettingsSaysStored)
{
    start();
    if (HasFatalFailure())
        return;
    // Stored as the window spells it (an input's unset edge reads back as
    // rising, and is sent so with the first real edit).
    ASSERT_NO_FATAL_FAILURE(meterHolds([](SUserConfig& s) {
        s.Display.Units = CUnitType::utLtr;
        for (SDigitalPinSettings& pin : s.Pins)
            if (pin.PinMode == CPinType::ptInput && (pin.byOptions & PinEdgeBits) == 0)
                pin.byOptions |= PinEdgeRising;
    }));
    QComboBox* units = frame().UnitList;
    units->setCurrentIndex(Ordinal(CUnitType::utGalUS));
    emit units->activated(Ordinal(CUnitType::utGalUS));
    waitFor([this] { return window_->settingsStateText() == "Settings match meter RAM"; });
    ASSERT_EQ(window_->settingsStateText().toStdString(), "Settings match meter RAM");
    ASSERT_EQ(meterCopy(0).Display.Units, CUnitType::utGalUS);

    units->setCurrentIndex(Ordinal(CUnitType::utLtr));
    emit units->activated(Ordinal(CUnitType::utLtr));
    waitFor([this] { return window_->settingsStateText() == StoredText; });
    EXPECT_EQ(meterCopy(0).Display.Units, CUnitType::utLtr);
    EXPECT_EQ(window_->settingsStateText().toStdString(), StoredText);
    ScriptedModalRunner runner;
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(runner.ran.empty()) << "closing asked " << runner.ran.front();
}

// The operator types over a field, takes it back with Undo and leaves it.
TEST_F(SettingsUnchangedInWindow, LeavingAFieldAfterUndoSendsNothing)
{
    start();
    if (HasFatalFailure())
        return;
    QLineEdit* edit = frame().LowFlowCutOffEdit;
    const QString was = edit->text();
    expectNothingSent([this, edit, was] {
        typeInto(edit, QStringLiteral("7"));
        edit->undo();
        ASSERT_EQ(edit->text(), was);
        frame().SetFactorEdit->setFocus();
        // The field's leaving is its commit, whether or not the window has
        // the keyboard focus.
        if (edit->hasFocus())
            edit->clearFocus();
    });
}

}  // namespace
