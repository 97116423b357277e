// Settings files through the window's File > Load against the simulated
// world: every file the program writes from a record a meter can report
// loads back unchanged (the golden files, records at each end of every
// range, an output in its error state, density 0), and a value that the
// connected meter's editors cannot show is refused with its key named.
#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextFiles.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/UserMain.h"

#include <gtest/gtest.h>

#include <QAction>

#include <cfloat>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

std::string fixture(const std::string& name)
{
    return std::string(VARSEN_TEST_FIXTURES) + "/usersettings/" + name;
}

// The bytes a settings file holds: all but the PIN and the checksum.
bool sameFileBytes(SUserConfig a, SUserConfig b)
{
    a.Advanced.wPassword = b.Advanced.wPassword = 0;
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

class SettingsFileLoad : public testsupport::ProgramInWorld {
protected:
    // File > Load Settings... with `path` chosen; the prompt's questions and
    // messages are left in prompt_.
    void load(const std::string& path)
    {
        prompt_.clear();
        files_.answer(path);
        window_->action("LoadSettingsBtn")->trigger();
        // Loaded (or refused) at once; what it handed to the windows, done.
        EXPECT_TRUE(settle());
    }
    // The program started again, against a world of one meter of `family`.
    void startAnew(const char* family)
    {
        restart((std::string("[cable 1]\nFamily=") + family + "\n").c_str());
    }
    // The settings shown saved to `file` and loaded back over `between`,
    // without a word: the same settings again.
    void expectSavedFileLoadsBack(const std::string& file, const SUserConfig& between)
    {
        const std::string shown = TMeterLink::getUserSettingsAsText();
        TMeterLink::SaveUserSettings(file);
        TMeterLink::userSettings = between;
        load(file);
        EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
        EXPECT_EQ(TMeterLink::getUserSettingsAsText(), shown);
    }
    static constexpr const char* EveryFamily[] = {"Lumetto", "Lumetto-3.2", "ProcessLumetto",
                                                  "Dorvex",  "Tessiq",      "TessiqD"};
    ScriptedFileDialogs files_;
};

// The project's golden files, each loaded by a meter whose table has the
// file's form: the record they load writes the same file again.
TEST_F(SettingsFileLoad, TheGoldenFilesLoadBackUnchanged)
{
    const struct {
        const char* file;
        const char* config;
    } cases[] = {{"Separate.FSF", "[cable 1]\nFamily=TessiqD\n"},
                 {"Params.FSF", "[cable 1]\nFamily=TessiqD\nAppVersion=0x1005\n"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        restart(k.config);
        if (HasFatalFailure())
            return;
        const std::string golden = testsupport::fileText(fixture(k.file));
        ASSERT_FALSE(golden.empty());
        load(fixture(k.file));
        EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
        EXPECT_EQ(window_->settingsStateText(), "Settings do not match meter");
        // Every key comes back but one: the frame shows a relay in batch
        // control with the display in batch mode and writes that into the
        // record (the golden record's relay is in batch control, its display
        // cycling).
        std::string shown = golden;
        const std::size_t at = shown.find("LCDMode=4");
        ASSERT_NE(at, std::string::npos);
        shown.replace(at, 9, "LCDMode=3");
        EXPECT_EQ(TMeterLink::getUserSettingsAsText(), shown);
    }
}

// A relay in batch control puts the display in batch mode on every family,
// one whose Mode list lacks "Batch" too: a file with such a relay loads, and
// the file saved from what the window then shows loads again as it stands.
TEST_F(SettingsFileLoad, ARelayInBatchControlSavesAndLoadsAgainOnEveryFamily)
{
    for (const char* family : EveryFamily) {
        SCOPED_TRACE(family);
        startAnew(family);
        if (HasFatalFailure())
            return;
        testsupport::TempFolder folder;
        const SUserConfig meter = TMeterLink::userSettings;
        SUserConfig batch = meter;
        batch.Relay.RelayMode = CRelayMode::rmBatch;
        TMeterLink::userSettings = batch;
        const std::string first = folder.file("batch.FSF");
        TMeterLink::SaveUserSettings(first);
        TMeterLink::userSettings = meter;
        load(first);
        EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
        EXPECT_EQ(TMeterLink::userSettings.Relay.RelayMode, CRelayMode::rmBatch);

        expectSavedFileLoadsBack(folder.file("shown.FSF"), meter);
    }
}

// A partial file's missing keys take their defaults (a median filter size
// of 0, which the editor shows as "1 (No filter)", as the frame's cleared
// settings hold it): the file saved afterwards loads again, on every family.
TEST_F(SettingsFileLoad, APartialFilesDefaultsSaveAFileThatLoadsAgain)
{
    for (const char* family : EveryFamily) {
        SCOPED_TRACE(family);
        startAnew(family);
        if (HasFatalFailure())
            return;
        testsupport::TempFolder folder;
        const std::string full = folder.file("full.FSF");
        TMeterLink::SaveUserSettings(full);
        TMemIniFile ini;
        ini.SetText(testsupport::fileText(full));
        ini.DeleteKey("ADVANCED", "MedianFilterSize");
        const std::string partial = folder.file("partial.FSF");
        ASSERT_TRUE(ini.SaveToFile(partial));
        prompt_.answers = {platform::PromptAnswer::Yes};
        load(partial);
        ASSERT_EQ(prompt_.size(), 1);
        EXPECT_NE(prompt_.firstText().find("Load it anyway?"), std::string::npos) << prompt_.firstText();
        EXPECT_EQ(TMeterLink::userSettings.Advanced.byMedianFilterSize, 0);

        expectSavedFileLoadsBack(folder.file("saved.FSF"), TMeterLink::userSettings);
    }
}

// Records at each end of every range (the settings fields' own ranges, which
// the editors take too, the least magnitude a 32-bit field holds as itself,
// and the meter's own states: an output in its error state, density 0, no
// fixed width), written by the program and loaded through the window, come
// back byte for byte.
TEST_F(SettingsFileLoad, RecordsAtEachRangeEndLoadBackUnchanged)
{
    start();
    if (HasFatalFailure())
        return;
    testsupport::TempFolder folder;
    const SUserConfig meter = TMeterLink::userSettings;
    const float big = 999999936.0f, tiny = FLT_MIN;
    const struct {
        const char* name;
        std::function<void(SUserConfig&)> set;
    } records[] = {
        {"low ends",
         [&](SUserConfig& s) {
             s.wOption = 0;
             s.Display.byOptions = 0;
             s.Display.LCD.LCDMode = CLCDMode::lcmRate;
             s.Display.LED.fRateFSD = -big;
             s.Cal.fScale = FLT_MIN;
             s.Cal.fDensity = 0;
             s.Cal.fCutOff = 0;
             s.Cal.sbOffset = -128;
             s.Analog.fLowEndpointRate = -big;
             s.Analog.fHighEndpointRate = -big;
             for (SDigitalPinSettings& p : s.Pins) {
                 p.PinMode = CPinType::ptNotUsed;
                 p.InputMode = CInputType::itNone;
                 p.OutputMode = COutputType::otNone;
                 p.byFixedWidth = p.byOptions = p.byHysteresis = 0;
                 p.fPulsePerUnit = 0;
                 p.fFlowThresholdHigh = p.fFlowThresholdLow = -big;
             }
             s.Relay.RelayMode = CRelayMode::rmNone;
             s.Relay.sbHysteresis = -90;
             s.Relay.wBatchControl = 0;
             s.Relay.fFlowThreshold = -big;
             s.Advanced.wAdditionalSettings = 0;
             s.Advanced.byNoLiquidTC = 0;
             s.Advanced.byMedianFilterSize = 1;
         }},
        {"high ends",
         [&](SUserConfig& s) {
             s.wOption = 65535;
             s.Display.byOptions = 255;
             s.Display.LCD.LCDMode = CLCDMode::lcmBatch;
             s.Display.LED.fRateFSD = big;
             s.Cal.fScale = big;
             s.Cal.fDensity = big;
             s.Cal.fCutOff = big;
             s.Cal.sbOffset = 127;
             s.Analog.fLowEndpointRate = big;
             s.Analog.fHighEndpointRate = tiny;
             for (SDigitalPinSettings& p : s.Pins) {
                 p.PinMode = CPinType::ptOutput;
                 p.InputMode = CInputType::itDual_Swap_Reset;
                 p.OutputMode = COutputType::otError;
                 p.byOptions = 255;
                 p.byHysteresis = 90;
                 p.byFixedWidth = 250;
                 p.fPulsePerUnit = tiny;
                 p.fFlowThresholdHigh = p.fFlowThresholdLow = big;
             }
             s.Relay.RelayMode = CRelayMode::rmBatch;  // with the display in batch mode
             s.Relay.sbHysteresis = 90;
             s.Relay.wBatchControl = 65535;
             s.Relay.fFlowThreshold = big;
             s.Advanced.wAdditionalSettings = 65535;
             s.Advanced.byNoLiquidTC = 31;
             s.Advanced.byMedianFilterSize = 21;
         }},
        {"the meter's own states",
         [&](SUserConfig& s) {
             s.Cal.fDensity = 0;
             s.Pins[0].OutputMode = COutputType::otError;
             s.Pins[1].PinMode = CPinType::ptOutput;
             s.Pins[1].OutputMode = COutputType::otAlarmDual;
         }},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        SUserConfig record = meter;
        r.set(record);
        TMeterLink::userSettings = record;
        const std::string file = folder.file(std::string(r.name) + ".FSF");
        TMeterLink::SaveUserSettings(file);
        TMeterLink::userSettings = meter;
        TMeterLink::notifyListeners(nUserSettingsChanged);
        ASSERT_TRUE(settle()) << "the windows never showed the meter's record";
        load(file);
        EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
        EXPECT_TRUE(sameFileBytes(TMeterLink::userSettings, record));
        // The window's display of it changes nothing either, nor do the
        // passes of the meter's next reports.
        ASSERT_TRUE(nextReportsShown());
        EXPECT_TRUE(sameFileBytes(TMeterLink::userSettings, record));
    }
}

// A value in the file's range that this meter's editors cannot show is
// refused with its key named: nothing changes in the window or the meter.
TEST_F(SettingsFileLoad, ValuesTheMetersEditorsCannotShowAreRefused)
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
    } cases[] = {{"LCD", "LCDMode", "5"},
                 {"LCD", "LCDMode", "4"},
                 {"ADVANCED", "MedianFilterSize", "200"},
                 {"ADVANCED", "MedianFilterSize", "4"},
                 {"ADVANCED", "NoLiquidTimeConstant", "200"},
                 {"ADVANCED", "NoLiquidTimeConstant", "32"}};
    const SUserConfig before = TMeterLink::userSettings;
    const SUserConfig ram = [] {
        SUserConfig c{};
        EXPECT_EQ(sim().readUserSettings(0, 0, &c), 0);
        return c;
    }();
    const std::string state = window_->settingsStateText().toStdString();
    for (const auto& k : cases) {
        const std::string named = std::string("[") + k.section + "] " + k.key + " = " + k.value;
        SCOPED_TRACE(named);
        TMemIniFile ini;
        ini.SetText(goodText);
        ini.WriteString(k.section, k.key, k.value);
        const std::string file = folder.file("one.FSF");
        ASSERT_TRUE(ini.SaveToFile(file));
        load(file);
        ASSERT_EQ(prompt_.size(), 1);
        EXPECT_NE(prompt_.firstText().find(named), std::string::npos) << prompt_.firstText();
        EXPECT_TRUE(sameFileBytes(TMeterLink::userSettings, before));
        EXPECT_EQ(window_->settingsStateText().toStdString(), state);
    }
    SUserConfig after{};
    EXPECT_EQ(sim().readUserSettings(0, 0, &after), 0);
    EXPECT_EQ(std::memcmp(&after, &ram, sizeof after), 0);
    // The good file still loads.
    load(good);
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
}

}  // namespace
