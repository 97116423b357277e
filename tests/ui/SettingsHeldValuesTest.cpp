// What the meter holds, through the real windows against the simulated
// world: a file's value meets the same range as a typed one (refused with
// its key named, or stored as the field holds it), a save says which values
// no file holds and what it wrote instead, and a text that the field holds
// converted (a magnitude, a step) is shown as the value held, after the send
// and after a read.
#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "core/UserSettingsFile.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextFiles.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/InterfacePanel.h"
#include "ui/PinIO.h"
#include "ui/UserMain.h"
#include "ui/controls/ControlColours.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace {

class SettingsHeldValues : public testsupport::ProgramInWorld {
protected:
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    void load(const std::string& path)
    {
        prompt_.clear();
        files_.answer(path);
        window_->action("LoadSettingsBtn")->trigger();
        // Loaded (or refused) at once; what it handed to the windows, done.
        EXPECT_TRUE(settle());
    }
    void save(const std::string& path)
    {
        prompt_.clear();
        files_.answer(path);
        window_->action("SaveSettingsBtn")->trigger();
        EXPECT_TRUE(settle());
    }
    std::string status() { return frame().statusPanelText(2).toStdString(); }
    ScriptedFileDialogs files_;
};

// The program's own file with one key changed, through File > Load: a value
// the field's editor would refuse is refused with the key named and changes
// nothing; a number that rounds to 0 is the 0 the check took, stored as such
// by a store.
TEST_F(SettingsHeldValues, AFilesValueMeetsTheRangeItsEditorHas)
{
    start();
    if (HasFatalFailure())
        return;
    testsupport::TempFolder folder;
    const std::string good = folder.file("good.FSF");
    TMeterLink::SaveUserSettings(good);
    const std::string goodText = testsupport::fileText(good);
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"CALIBRATION", "Scale", "5e9"},        {"CALIBRATION", "Scale", "1e9"},
        {"CALIBRATION", "Scale", "0"},
        {"CALIBRATION", "Scale", "1e-46"},      {"CALIBRATION", "Scale", "1e-40"},
        {"CALIBRATION", "Density", "1e30"},     {"CALIBRATION", "CutOff", "-5"},
        {"PIN1", "PulsesPerUnit", "-3"},        {"PIN1", "FixedWidth", "255"},
        {"PIN1", "FlowThreshLow", "2e9"},       {"RELAY", "Hysteresis", "100"},
        {"RELAY", "FlowThreshold", "NAN"},      {"ANALOG", "HighEndpoint", "INF"},
        {"LED", "RateFSD", "-INF"},             {"PIN2", "Hysteresis", "200"},
        {"PIN2", "Hysteresis", "91"},
    };
    const SUserConfig before = TMeterLink::userSettings;
    const SUserConfig ram = meterCopy(0);
    for (const auto& k : refused) {
        const std::string named = std::string("[") + k.section + "] " + k.key + " = " + k.value;
        SCOPED_TRACE(named);
        TMemIniFile ini;
        ini.SetText(goodText);
        ini.WriteString(k.section, k.key, k.value);
        const std::string file = folder.file("one.FSF");
        ASSERT_TRUE(ini.SaveToFile(file));
        load(file);
        ASSERT_EQ(prompt_.size(), 1);
        EXPECT_NE(prompt_.firstText().find("Not loaded"), std::string::npos) << prompt_.firstText();
        EXPECT_NE(prompt_.firstText().find(named), std::string::npos) << prompt_.firstText();
        EXPECT_EQ(std::memcmp(&TMeterLink::userSettings, &before, sizeof before), 0);
    }
    const SUserConfig after = meterCopy(0);
    EXPECT_EQ(std::memcmp(&after, &ram, sizeof after), 0);

    // Taken: each key as the field holds it, then stored.
    const struct {
        const char* section;
        const char* key;
        const char* value;
        std::function<float(const SUserConfig&)> field;
        float held;
    } taken[] = {
        {"CALIBRATION", "Density", "1e-400", [](const SUserConfig& s) { return s.Cal.fDensity; }, 0.0f},
        {"LED", "RateFSD", "1e-400", [](const SUserConfig& s) { return s.Display.LED.fRateFSD; }, 0.0f},
        {"PIN1", "FlowThreshLow", "1e-400", [](const SUserConfig& s) { return s.Pins[0].fFlowThresholdLow; }, 0.0f},
        {"RELAY", "FlowThreshold", "1e-46", [](const SUserConfig& s) { return s.Relay.fFlowThreshold; }, 0.0f},
        {"ANALOG", "HighEndpoint", "-0", [](const SUserConfig& s) { return s.Analog.fHighEndpointRate; }, 0.0f},
        {"CALIBRATION", "Scale", "999999936", [](const SUserConfig& s) { return s.Cal.fScale; }, 999999936.0f},
        {"CALIBRATION", "CutOff", "2,5", [](const SUserConfig& s) { return s.Cal.fCutOff; }, 2.5f},
        // A subnormal is the 0 the check took it as.
        {"LED", "RateFSD", "1e-40", [](const SUserConfig& s) { return s.Display.LED.fRateFSD; }, 0.0f},
        {"CALIBRATION", "Density", "-1e-42", [](const SUserConfig& s) { return s.Cal.fDensity; }, 0.0f},
        {"PIN2", "Hysteresis", "90", [](const SUserConfig& s) { return float(s.Pins[1].byHysteresis); }, 90.0f},
    };
    for (const auto& k : taken) {
        SCOPED_TRACE(std::string("[") + k.section + "] " + k.key + " = " + k.value);
        TMemIniFile ini;
        ini.SetText(goodText);
        ini.WriteString(k.section, k.key, k.value);
        const std::string file = folder.file("taken.FSF");
        ASSERT_TRUE(ini.SaveToFile(file));
        load(file);
        EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
        EXPECT_EQ(k.field(TMeterLink::userSettings), k.held);
        EXPECT_FALSE(std::signbit(k.field(TMeterLink::userSettings)));
        frame().SendSettingsBtnClick(&frame());
        ASSERT_TRUE(pumpUntil([] { return TMeterLink::userSettingsState == ssMatchesStored; }, 5));
        EXPECT_EQ(k.field(meterCopy(1)), k.held);
        // The page shows the number held, never "Ovf".
        EXPECT_EQ(frame().SetFactorEdit->text().toStdString().find("Ovf"), std::string::npos);
    }
}

// A record no file holds as it stands (an erased or damaged meter's NaN and
// infinity, a scale of 0 or a subnormal one, a relay hysteresis of 100, a
// negative cut-off, a width past 25 ms): File > Save says each field and what
// it wrote instead, and the file loads back as the record but for them.
TEST_F(SettingsHeldValues, ASaveSaysWhichValuesNoFileHoldsAndTheFileLoadsBack)
{
    testsupport::TempFolder folder;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::function<void(SUserConfig&)> set;
        std::vector<std::string> said;
    } records[] = {
        {"erased",
         [&](SUserConfig& s) {
             s.Cal.fScale = nan;
             s.Cal.fCutOff = inf;
             s.Relay.fFlowThreshold = -inf;
             s.Pins[0].fFlowThresholdHigh = nan;
         },
         {"[CALIBRATION] Scale = NAN written as 1", "[CALIBRATION] CutOff = INF written as 999999936",
          "[RELAY] FlowThreshold = -INF written as -999999936", "[PIN1] FlowThreshHigh = NAN written as 0"}},
        {"beyond the ranges",
         [&](SUserConfig& s) {
             s.Cal.fScale = 0;
             s.Cal.fCutOff = -5;
             s.Relay.sbHysteresis = 100;
             s.Pins[1].fPulsePerUnit = -3;
             s.Pins[0].byFixedWidth = 255;
             s.Analog.fHighEndpointRate = 5e9f;
         },
         {"[CALIBRATION] Scale = 0 written as 1", "[CALIBRATION] CutOff = -5 written as 0",
          "[RELAY] Hysteresis = 100 written as 90", "[PIN2] PulsesPerUnit = -3 written as 0",
          "[PIN1] FixedWidth = 255 written as 250", "[ANALOG] HighEndpoint = 5000000000 written as 999999936"}},
        {"subnormals and hysteresis beyond the buttons",
         [&](SUserConfig& s) {
             s.Cal.fScale = std::numeric_limits<float>::denorm_min();
             s.Display.LED.fRateFSD = -std::numeric_limits<float>::denorm_min();
             s.Cal.fDensity = 1e-42f;
             s.Relay.sbHysteresis = -100;
             s.Pins[1].byHysteresis = 200;
         },
         {"[CALIBRATION] Scale = 1.40129846E-45 written as 1", "[LED] RateFSD = -1.40129846E-45 written as 0",
          "[CALIBRATION] Density = 1.0005271E-42 written as 0", "[RELAY] Hysteresis = -100 written as -90",
          "[PIN2] Hysteresis = 200 written as 90"}},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        // Each from a meter whose settings match its stored copy: the save
        // asks nothing before it writes.
        restart();
        if (HasFatalFailure())
            return;
        const SUserConfig meter = TMeterLink::userSettings;
        SUserConfig record = meter;
        r.set(record);
        TMeterLink::userSettings = record;
        const std::string file = folder.file("saved.FSF");
        save(file);
        ASSERT_EQ(prompt_.size(), 1);
        const std::string message = prompt_.firstText();
        for (const std::string& line : r.said)
            EXPECT_NE(message.find(line), std::string::npos) << message;
        EXPECT_NE(status().find("no settings file holds"), std::string::npos) << status();

        TMeterLink::userSettings = meter;
        load(file);
        EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
        // Field by field: the record's value, or the one the save named.
        TMemIniFile written;
        written.SetText(testsupport::fileText(file));
        const SUserConfig loaded = TMeterLink::userSettings;
        record.Advanced.wPassword = loaded.Advanced.wPassword;
        int named = 0;
        for (const TIniRecordMap::TEntry& e : UserSettingsFileMap().Entries()) {
            if (e.Field.Kind == TIniFieldKind::None || e.Field.Offset + e.Field.Width > sizeof(SUserConfig) ||
                !written.FindValue(e.Section, e.Key))
                continue;
            const auto* a = reinterpret_cast<const std::byte*>(&record) + e.Field.Offset;
            const auto* b = reinterpret_cast<const std::byte*>(&loaded) + e.Field.Offset;
            if (std::memcmp(a, b, e.Field.Width) == 0)
                continue;
            ++named;
            EXPECT_NE(message.find("[" + e.Section + "] " + e.Key + " = "), std::string::npos)
                << e.Section << " " << e.Key << " differs unnamed";
        }
        EXPECT_EQ(named, static_cast<int>(r.said.size()));
    }
}

// A converting send: the field shows the value the meter holds, after the
// send and after Retrieve, and a refused text's hint names the values the
// field can hold.
TEST_F(SettingsHeldValues, AConvertedTextShowsTheValueTheMeterHolds)
{
    const struct {
        const char* name;
        const char* family;
        std::function<QLineEdit*(TInterfaceFrame&)> edit;
        const char* typed;
        const char* shown;
        std::function<double(const SUserConfig&)> field;
        double held;
        const char* hint;  // of a refused text
    } cases[] = {
        // The hint's end is taken; a number that rounds to it shows it.
        {"the largest cut-off", "Lumetto", [](TInterfaceFrame& f) { return f.LowFlowCutOffEdit; }, "999999936",
         "999999936", [](const SUserConfig& s) { return s.Cal.fCutOff; }, 999999936,
         "Enter a number from 0 to 999999936"},
        {"a cut-off rounded to 32 bits", "Lumetto", [](TInterfaceFrame& f) { return f.LowFlowCutOffEdit; },
         "999999950", "999999936", [](const SUserConfig& s) { return s.Cal.fCutOff; }, 999999936,
         "Enter a number from 0 to 999999936"},
        {"pulses per litre -0", "Lumetto",
         [](TInterfaceFrame& f) { return f.PinDetailFrames[0]->OutPulseRateEdit; }, "-0", "0",
         [](const SUserConfig& s) { return s.Pins[0].fPulsePerUnit; }, 0, "Enter a number from 0 to 999999936"},
        {"a threshold that underflows", "Lumetto",
         [](TInterfaceFrame& f) { return f.RelayRateFlowBatchTotalEdit; }, "1e-400", "0",
         [](const SUserConfig& s) { return s.Relay.fFlowThreshold; }, 0, "Enter a number from -999999936 to 999999936"},
        {"TessiqD pulse width 0", "TessiqD", [](TInterfaceFrame& f) { return f.PinDetailFrames[0]->pulseWidthEdit; },
         "0", "0.1", [](const SUserConfig& s) { return s.Pins[0].byFixedWidth; }, 1, "Enter a number from 0.1 to 25"},
        {"TessiqD pulse width below a tenth", "TessiqD",
         [](TInterfaceFrame& f) { return f.PinDetailFrames[0]->pulseWidthEdit; }, "0.04", "0.1",
         [](const SUserConfig& s) { return s.Pins[0].byFixedWidth; }, 1, "Enter a number from 0.1 to 25"},
        {"pulse width to the tenth", "TessiqD", [](TInterfaceFrame& f) { return f.PinDetailFrames[0]->pulseWidthEdit; },
         "2.46", "2.5", [](const SUserConfig& s) { return s.Pins[0].byFixedWidth; }, 25,
         "Enter a number from 0.1 to 25"},
        {"a threshold that rounds to 0", "Lumetto",
         [](TInterfaceFrame& f) { return f.RelayRateFlowBatchTotalEdit; }, "1e-46", "0",
         [](const SUserConfig& s) { return s.Relay.fFlowThreshold; }, 0, "Enter a number from -999999936 to 999999936"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        restart((std::string("[cable 1]\nFamily=") + k.family + "\n").c_str());
        if (HasFatalFailure())
            return;
        meterHolds([](SUserConfig& s) {
            SDigitalPinSettings& p = s.Pins[0];
            p.PinMode = CPinType::ptOutput;
            p.OutputMode = COutputType::otPulse;
            p.byOptions = PinSynchronous | PinFixedWidth;
            p.byFixedWidth = 10;
            p.fPulsePerUnit = 10;
            s.Relay.RelayMode = CRelayMode::rmRate;
            s.Relay.fFlowThreshold = 50;
            s.Cal.fCutOff = 1;
        });
        QLineEdit* edit = k.edit(frame());
        ASSERT_TRUE(edit->isVisible());
        typeIntoAndEnter(edit, QString::fromLatin1(k.typed));
        ASSERT_TRUE(pumpUntil([&] { return k.field(meterCopy(0)) == k.held; }, 5)) << k.field(meterCopy(0));
        EXPECT_TRUE(pumpUntil([&] { return edit->text().toStdString() == k.shown; }, 2)) << edit->text().toStdString();
        frame().RetrieveSettingsBtnClick(nullptr);
        waitFor([&] {
            return edit->text().toStdString() == k.shown && k.field(TMeterLink::userSettings) == k.held;
        });
        EXPECT_EQ(edit->text().toStdString(), k.shown);
        EXPECT_EQ(k.field(TMeterLink::userSettings), k.held);
        // Refused: the hint names what the field holds.
        typeIntoAndEnter(edit, QStringLiteral("5e12"));
        EXPECT_TRUE(pumpUntil([&] { return edit->toolTip().toStdString() == k.hint; }, 2))
            << edit->toolTip().toStdString();
        typeIntoAndEnter(edit, QString::fromLatin1(k.shown));
        waitFor([&] { return k.field(meterCopy(0)) == k.held; });
    }
}

// The smaller ones: each refused field named with its own range, a pin's
// fields under the pin's name; the advanced page's refused time-out in the
// error fill every refused edit has; a file loaded with no meter plugged in
// and replaced by the meter's settings at plug-in is said to be.
TEST_F(SettingsHeldValues, EachRefusedFieldIsNamedWithItsOwnRange)
{
    start();
    if (HasFatalFailure())
        return;
    // Each refusal is said at once, where its send would go.
    const auto said = [this](const char* part) { return status().find(part) != std::string::npos; };
    typeIntoAndEnter(frame().SetFactorEdit, QStringLiteral("0"));
    waitFor([&] { return said("Scale factor ("); });
    typeIntoAndEnter(frame().RelayHysteresisEdit, QStringLiteral("200"));
    waitFor([&] { return said("Relay hysteresis ("); });
    typeIntoAndEnter(frame().PinDetailFrames[0]->OutPulseRateEdit, QStringLiteral("abc"));
    waitFor([&] { return said(": pulses per unit ("); });
    const std::string text = status();
    EXPECT_NE(text.find("Scale factor (Enter a number above 0 and up to 999999936)"), std::string::npos) << text;
    EXPECT_NE(text.find("Relay hysteresis (Enter a whole number from -90 to 90)"), std::string::npos) << text;
    EXPECT_NE(text.find(TMeterLink::link->pinName(0) + ": pulses per unit (Enter a number from 0 to 999999936)"),
              std::string::npos)
        << text;
}

TEST_F(SettingsHeldValues, TheAdvancedPagesRefusedTimeOutHasTheErrorFill)
{
    start();
    if (HasFatalFailure())
        return;
    TAdvancedUserForm* page = forms_.advancedUserForm;
    window_->SelectPageByCaption("Advanced");
    ASSERT_TRUE(pumpUntil([page] { return page->isVisible(); }, 5));
    QLineEdit* edit = page->leFlowDetectionTimeout;
    edit->setFocus();
    edit->selectAll();
    edit->insert(QStringLiteral("40"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([edit] { return edit->palette().color(QPalette::Base) == ColourToQt(clErrorColour); }, 2))
        << edit->palette().color(QPalette::Base).name().toStdString();
    // The same fill as a refused edit of the settings page.
    typeIntoAndEnter(frame().SetFactorEdit, QStringLiteral("0"));
    ASSERT_TRUE(pumpUntil(
        [this] { return frame().SetFactorEdit->palette().color(QPalette::Base) == ColourToQt(clErrorColour); }, 2));
    EXPECT_FALSE(edit->autoFillBackground());
}

TEST_F(SettingsHeldValues, AFileReplacedByTheMeterAtPlugInIsSaidToBe)
{
    testsupport::TempFolder folder;
    const std::string file = folder.file("before.FSF");
    TMeterLink::SaveUserSettings(file);
    ASSERT_NO_FATAL_FAILURE(makeWindows("[cable 1]\nFamily=Lumetto\nPlugged=0\n", kStartClockRate));
    // The connection has looked for the meter and found none.
    ASSERT_TRUE(waitFor([] { return testsupport::sharedTraces().count("OKMAKEMETERCONNECTION FALSE") > 0; }, 10));
    ASSERT_FALSE(TMeterLink::valid());
    load(file);
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
    EXPECT_EQ(status(), "Loaded settings from file");
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(pumpUntil(
        [] {
            return testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer") > 0 &&
                   TMeterLink::valid();
        },
        30));
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    EXPECT_TRUE(pumpUntil([this] { return status() == TInterfaceFrameLogic::FileReplacedText; }, 5)) << status();
    EXPECT_TRUE(frame().statusPanelText(0).isEmpty());
}

}  // namespace
