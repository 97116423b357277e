// User settings files: a file written and read back restores the settings
// and the pulse-input table exactly (both forms of the table), missing and
// damaged keys give their defaults, and what the file does not hold stays.
#include "tests/support/FakeLink.h"
#include "tests/support/PinnedFormat.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextFiles.h"

#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "core/UserSettingsFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode, so the text reaches the file byte for byte, line ends included.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The table codes as the pulse-input page stores a typed value.
std::uint16_t pageCode(int offset, float typed)
{
    // The value passes through the text the page shows and back before it is encoded, so the code
    // is the one a typed entry would give.
    return EncodeFloat16Rounded(offset, static_cast<float>(SafeStrToFloat(NiceNumberStr(typed))));
}

// Settings with no key at its default, and bytes the file does not hold
// (spares, PIN, checksum) set to marks.
SUserConfig sampleSettings()
{
    SUserConfig s{};
    s.wOption = 0x1234;
    s.Display.Mode = CDisplayMode::dmLED;
    s.Display.byOptions = 0xA5;
    s.Display.Units = CUnitType::utkg;
    s.Display.Rate = CRatePer::rtHour;
    s.Display.LCD.LCDMode = CLCDMode::lcmCycle3;
    s.Display.LCD.Filter = CViewingFilter::vfF5;
    s.Display.LCD.byRateDPPos = 2;
    s.Display.LCD.byTotalDPPos = 3;
    s.Display.LED.fRateFSD = 123.456f;
    s.Cal.fDensity = 0.7f;
    s.Cal.fScale = 1.0001f;
    s.Cal.fCutOff = 0.015f;
    s.Cal.sbOffset = -12;
    s.Cal.bySpare = 0xC3;
    for (int n = 0; n < 3; ++n) {
        SDigitalPinSettings& p = s.Pins[n];
        p.PinMode = CPinType::ptOutput;
        // n + 2 and n + 1 give each pin different enumeration values, so a pin read into the wrong
        // slot shows.
        p.InputMode = static_cast<CInputType>(n + 2);
        p.byFixedWidth = static_cast<std::uint8_t>(200 + n);
        p.OutputMode = static_cast<COutputType>(n + 1);
        p.byOptions = static_cast<std::uint8_t>(0x80 | n);
        p.byHysteresis = static_cast<std::uint8_t>(88 + n);
        // These values differ per pin and run from 1e-5 to over 3e7.
        p.fPulsePerUnit = 1e-5f * (n + 1);
        p.fFlowThresholdHigh = 3.3e7f + n;
        p.fFlowThresholdLow = -2.5f * (n + 1);
    }
    s.Relay.RelayMode = CRelayMode::rmBatch;
    s.Relay.sbHysteresis = -5;
    s.Relay.wBatchControl = 0xFEDC;
    s.Relay.fFlowThreshold = 42.125f;
    s.Analog.Mode = CAnalogMode::an0_10V;
    s.Analog.bySpare = 0x3C;
    s.Analog.fLowEndpointRate = -1.5f;
    s.Analog.fHighEndpointRate = 99999.9f;
    s.Advanced.wAdditionalSettings = 0x0B01;
    s.Advanced.byNoLiquidTC = 17;
    s.Advanced.byMedianFilterSize = 9;
    s.Advanced.fSpare = 6.5f;
    // Rates are encoded with offset 11 and k-factors with offset 9, as on the page.
    const float rates[6] = {0.5f, 2.0f, 12.5f, 100.0f, 1234.0f, 29990.0f};
    const float kFactors[6] = {1.0f, 45.6f, 450.0f, 1000.0f, 9995.0f, 110000.0f};
    for (int i = 0; i < 6; ++i) {
        s.Advanced.Correction[i][0] = pageCode(11, rates[i]);
        s.Advanced.Correction[i][1] = pageCode(9, kFactors[i]);
    }
    // The password and checksum are bytes the file does not hold, so their marks must survive a
    // read.
    s.Advanced.wPassword = 0x4321;
    s.wChecksum = 0xBEEF;
    return s;
}

SAdjustment sampleTable()
{
    // Points rise in x (0.1·i² + 0.001) and fall in y (1000/(i+3)); point 2 is (0.401, 200).
    SAdjustment t{};
    t.Method = CLinearisationMethod::lmParametric;
    t.bySpare = 0x77;
    t.fTension = 0.3f;
    t.fStart = 1.25f;
    t.fEnd = 2.75f;
    for (int i = 0; i < 20; ++i)
        t.Points[i] = {0.1f * static_cast<float>(i * i) + 0.001f, 1000.0f / static_cast<float>(i + 3)};
    // A spare word is set, so a read that clears the whole table shows.
    t.dwSpare[1] = 0x12345678;
    return t;
}

// Every byte the file holds changed, the others kept; the table's points
// cleared, its other fields kept. `keepCorrection` also keeps the 16-bit
// table, which the separate form does not hold.
SUserConfig scrambled(const SUserConfig& s, bool keepCorrection)
{
    SUserConfig out;
    // Every byte, padding included, starts as 0x5A, so the byte compares catch any byte a read
    // fails to set.
    std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
    out.Cal.bySpare = s.Cal.bySpare;
    out.Analog.bySpare = s.Analog.bySpare;
    out.Advanced.fSpare = s.Advanced.fSpare;
    out.Advanced.wPassword = s.Advanced.wPassword;
    out.wChecksum = s.wChecksum;
    // Only in the separate form, whose file holds no 16-bit table.
    if (keepCorrection)
        std::memcpy(out.Advanced.Correction, s.Advanced.Correction, sizeof out.Advanced.Correction);
    return out;
}

SAdjustment withoutPoints(const SAdjustment& t)
{
    SAdjustment out = t;
    // -9 marks every point, so a point the read skips still differs.
    for (auto& p : out.Points)
        p = {-9.0f, -9.0f};
    return out;
}

// Whole-record byte compares, so a real restored to a nearly equal value still fails.
bool same(const SUserConfig& a, const SUserConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const SAdjustment& a, const SAdjustment& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The byte offsets at which two records differ, for a readable failure.
std::string differences(const SUserConfig& a, const SUserConfig& b)
{
    // One " offset" per differing byte, e.g. " 12 13" when two adjacent bytes differ.
    std::string out;
    const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
    for (std::size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i])
            out += " " + std::to_string(i);
    return out;
}

class UserSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from a cleared link state and leaves one behind.
        testsupport::ResetLinkCore();
    }
    void TearDown() override
    {
        testsupport::ResetLinkCore();
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void useLink(bool separate)
    {
        // The feature flag decides whether the pulse-input table is saved as separate float points
        // or as the six pairs of the user settings.
        link_.sw = separate ? TSoftwareFeatures{SoftwareFeatures::hasSeparatePulseInputConfig} : TSoftwareFeatures{};
        // The fake link becomes the one the settings code consults until the next ResetLinkCore.
        TMeterLink::link = &link_;
    }

    testsupport::PinnedFormat format_;
    TFakeLink link_;
    // folder_ is declared before dir_, and members are built in declaration order, so dir_ reads
    // the path of a folder that already exists.
    testsupport::TempFolder folder_{"varsen-fsf"};
    std::string dir_{folder_.path()};
};

// ---------------------------------------------------------------------------
// Golden files: what a save writes, byte for byte

// The sample settings with reals at the edges of their range (a threshold's
// is the largest 32-bit real the settings fields show, below 1e9; the least
// magnitude a field holds as itself is the least normal real, a subnormal
// being 0).
SUserConfig goldenSettings()
{
    SUserConfig s = sampleSettings();
    // 999999936 is the largest float below 1e9; floats in that range lie 64 apart.
    s.Pins[2].fFlowThresholdHigh = 999999936.0f;
    s.Pins[2].fFlowThresholdLow = -999999936.0f;
    // Zero, and below it the least normal float.
    s.Pins[1].fPulsePerUnit = 0;
    s.Pins[0].fPulsePerUnit = std::numeric_limits<float>::min();
    // 2^24 + 1 has no float, so the literal rounds to 16777216, the point above which floats skip
    // odd integers.
    s.Relay.fFlowThreshold = 16777217.0f;
    return s;
}

SAdjustment goldenTable()
{
    SAdjustment t = sampleTable();
    // The largest float, and the least normal float made negative.
    t.Points[19] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::min()};
    return t;
}

std::string fixture(const std::string& name)
{
    // VARSEN_TEST_FIXTURES is the folder of stored fixture files, given as a macro when the tests
    // are built.
    return std::string(VARSEN_TEST_FIXTURES) + "/usersettings/" + name;
}

TEST_F(UserSettingsFileTest, SavedFilesAreTheGoldenFiles)
{
    // Separate.FSF is saved with the separate table, Params.FSF with the six pairs.
    for (const auto& [name, separate] : {std::pair{"Separate.FSF", true}, std::pair{"Params.FSF", false}}) {
        SCOPED_TRACE(name);
        useLink(separate);
        TMeterLink::userSettings = goldenSettings();
        TMeterLink::pulseInputLinearisation = goldenTable();
        const std::string file = path(name);
        TMeterLink::SaveUserSettings(file);
        const std::string golden = testsupport::fileText(fixture(name));
        ASSERT_FALSE(golden.empty()) << fixture(name);
        EXPECT_EQ(testsupport::fileText(file), golden);
        // The text form must be the very bytes of the saved file.
        EXPECT_EQ(TMeterLink::getUserSettingsAsText(), golden);
    }
    // Each reads back as what was saved, reals at the edges of their range
    // included.
    useLink(true);
    // Marked records force the read to set every byte the file holds.
    TMeterLink::userSettings = scrambled(goldenSettings(), true);
    TMeterLink::pulseInputLinearisation = withoutPoints(goldenTable());
    TMeterLink::getUserSettingsFromFile(fixture("Separate.FSF"));
    EXPECT_TRUE(same(TMeterLink::userSettings, goldenSettings()))
        << "bytes differ at" << differences(TMeterLink::userSettings, goldenSettings());
    EXPECT_TRUE(same(TMeterLink::pulseInputLinearisation, goldenTable()));
    // The file of the pairs gives every code back.
    useLink(false);
    // The pairs file must rebuild the 16-bit table from its pairs, so none of that table is kept
    // beforehand.
    TMeterLink::userSettings = scrambled(goldenSettings(), false);
    TMeterLink::getUserSettingsFromFile(fixture("Params.FSF"));
    EXPECT_TRUE(same(TMeterLink::userSettings, goldenSettings()))
        << "bytes differ at" << differences(TMeterLink::userSettings, goldenSettings());
}

// ---------------------------------------------------------------------------
// Written and read back

TEST_F(UserSettingsFileTest, SavedFileRestoresTheSettingsAndTheTableByteForByte)
{
    struct Case {
        const char* name;
        bool separate;
        char decimal;
    };
    const Case cases[] = {
        {"separate table", true, '.'},
        {"separate table, decimal comma", true, ','},
        {"table in the user settings", false, '.'},
        {"table in the user settings, decimal comma", false, ','},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pins the decimal separator, so each form is written and read with both a point and a
        // comma.
        testsupport::PinnedFormat::Pin(c.decimal);
        useLink(c.separate);
        const SUserConfig settings = sampleSettings();
        const SAdjustment table = sampleTable();
        TMeterLink::userSettings = settings;
        TMeterLink::pulseInputLinearisation = table;
        // e.g. "round-s,.FSF" for the separate table with a decimal comma.
        const std::string file = path(std::string("round-") + (c.separate ? "s" : "p") + c.decimal + ".FSF");
        TMeterLink::SaveUserSettings(file);

        // The separate form keeps its 16-bit table, because its file holds none.
        TMeterLink::userSettings = scrambled(settings, c.separate);
        TMeterLink::pulseInputLinearisation = withoutPoints(table);
        TMeterLink::getUserSettingsFromFile(file);

        EXPECT_TRUE(same(TMeterLink::userSettings, settings))
            << "bytes differ at" << differences(TMeterLink::userSettings, settings);
        if (c.separate) {
            EXPECT_TRUE(same(TMeterLink::pulseInputLinearisation, table));
        } else {
            // The six pairs also fill the float table; the rest is empty.
            for (int i = 0; i < 20; ++i) {
                const SAdjStep& p = TMeterLink::pulseInputLinearisation.Points[i];
                // DecodeFloat16 with offsets 11 and 9 gives the values the pairs stand for; points
                // 6 to 19 are 0.
                EXPECT_EQ(p.fXPosition, i < 6 ? DecodeFloat16(settings.Advanced.Correction[i][0], 11) : 0.0f) << i;
                EXPECT_EQ(p.fYValue, i < 6 ? DecodeFloat16(settings.Advanced.Correction[i][1], 9) : 0.0f) << i;
            }
        }
    }
}

TEST_F(UserSettingsFileTest, PairsAreWrittenAtTheFileScaleWithDigitsEnoughForTheirCode)
{
    useLink(false);
    struct Case {
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {EncodeFloat16Rounded(11, 100.0f), "204800"},  // a rate of 100 is 100 x 2^11 in the file
        {EncodeFloat16Rounded(9, 450.0f), "230400"},   // a k-factor of 450 is 450 x 2^9
        {EncodeFloat16Rounded(11, 0.25f), "512.0"},
        {EncodeFloat16Rounded(9, 12.5f), "6400"},
        {0x0001, "1.000"},                             // the smallest code is no "0.000"
        {0x8001, "-1.000"},
        {0x07FF, "2047"},                              // four digits would say 2048, the next code
        {0x11C5, "5002"},                              // and here 5000, the code below
        {0x0000, "0"},
    };
    for (const Case& c : cases) {
        // Every case sets the same slot, Y of pair 3, and reads the text written for it.
        TMeterLink::userSettings.Advanced.Correction[3][1] = c.code;
        TMemIniFile ini;
        ini.SetText(TMeterLink::getUserSettingsAsText());
        // 12.5 × 2^9 = 6400 follows the same rule as the 100 and 450 above.
        EXPECT_EQ(ini.ReadString("ADVANCED", "Param3_Y", ""), c.text) << std::hex << c.code;
        // This link has no separate table, so no [PULSEINPUT] section is written.
        EXPECT_FALSE(ini.SectionExists("PULSEINPUT"));
    }
}

TEST_F(UserSettingsFileTest, EveryCodeLoadsAsItWasSaved)
{
    // Twelve codes a file, all 65536 of them; the negative zero (0x8000)
    // comes back as the zero it decodes to.
    useLink(false);
    // 65536 / 12 is 5461 with 4 over, so there are 5462 files. The last holds 65532 to 65535 and
    // then 0xFFFF repeated, through the min.
    std::uint16_t sent[12] = {};
    int code = 0;
    // code reaches 65544 after the last file, which ends the loop.
    while (code <= 0xFFFF) {
        SUserConfig s{};
        for (int i = 0; i < 12; ++i)
            sent[i] = static_cast<std::uint16_t>(std::min(code + i, 0xFFFF));
        std::memcpy(s.Advanced.Correction, sent, sizeof sent);
        TMeterLink::userSettings = s;
        const std::string text = TMeterLink::getUserSettingsAsText();
        // 0xEE marks the table, so a code that the read leaves alone shows.
        std::memset(TMeterLink::userSettings.Advanced.Correction, 0xEE, sizeof s.Advanced.Correction);
        TMeterLink::getUserSettingsFromText(text);
        std::uint16_t back[12];
        std::memcpy(back, TMeterLink::userSettings.Advanced.Correction, sizeof back);
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(back[i], sent[i] == 0x8000 ? 0 : sent[i]) << std::hex << sent[i] << "\n" << text;
        code += 12;
    }
}

TEST_F(UserSettingsFileTest, AFileOfTheFileScaleLoadsIntoEitherTable)
{
    // Written by hand as every installation writes the pairs: rates 0.5, 2,
    // 12.5, 100, 1000 and 20000 times 2^11, k-factors 1, 2.5, 10, 45, 450 and
    // 1000 times 2^9.
    const float rates[6] = {0.5f, 2.0f, 12.5f, 100.0f, 1000.0f, 20000.0f};
    const float kFactors[6] = {1.0f, 2.5f, 10.0f, 45.0f, 450.0f, 1000.0f};
    const std::string golden = testsupport::fileText(fixture("PartScale.FSF"));
    // The fixture file must exist and hold text.
    ASSERT_FALSE(golden.empty());

    // A meter that keeps the pairs: they come back as the codes of those
    // values, and saving writes the same file again.
    useLink(false);
    SUserConfig before = sampleSettings();
    TMeterLink::userSettings = before;
    TMeterLink::getUserSettingsFromFile(fixture("PartScale.FSF"));
    for (int i = 0; i < 6; ++i) {
        // EncodeFloat16 without rounding, because these values have exact codes.
        EXPECT_EQ(TMeterLink::userSettings.Advanced.Correction[i][0], EncodeFloat16(11, rates[i])) << i;
        EXPECT_EQ(TMeterLink::userSettings.Advanced.Correction[i][1], EncodeFloat16(9, kFactors[i])) << i;
        EXPECT_EQ(DecodeFloat16(TMeterLink::userSettings.Advanced.Correction[i][0], 11), rates[i]) << i;
    }
    // The hysteresis is -5 after the read, and the password, which no file holds, stays.
    EXPECT_EQ(TMeterLink::userSettings.Relay.sbHysteresis, -5);
    EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, before.Advanced.wPassword);
    TMeterLink::SaveUserSettings(path("again.FSF"));
    // Saving again gives the stored file byte for byte.
    EXPECT_EQ(testsupport::fileText(path("again.FSF")), golden);

    // A meter with the separate table: the pairs at their true values fill
    // its first six points; its 16-bit table stays.
    useLink(true);
    TMeterLink::userSettings = before;
    TMeterLink::getUserSettingsFromFile(fixture("PartScale.FSF"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(TMeterLink::pulseInputLinearisation.Points[i].fXPosition, i < 6 ? rates[i] : 0.0f) << i;
        EXPECT_EQ(TMeterLink::pulseInputLinearisation.Points[i].fYValue, i < 6 ? kFactors[i] : 0.0f) << i;
    }
    // A separate-table meter keeps its 16-bit table as it was.
    EXPECT_EQ(std::memcmp(TMeterLink::userSettings.Advanced.Correction, before.Advanced.Correction,
                          sizeof before.Advanced.Correction),
              0);
}

TEST_F(UserSettingsFileTest, SavingWithoutALinkUsesTheSixPairs)
{
    // No useLink here, so the link state is the cleared one from SetUp.
    TMeterLink::userSettings.Advanced.Correction[2][0] = EncodeFloat16Rounded(11, 8.0f);
    TMemIniFile ini;
    ini.SetText(TMeterLink::getUserSettingsAsText());
    // 8 × 2^11 = 16384.
    EXPECT_EQ(ini.ReadString("ADVANCED", "Param2_X", ""), "16384");
    EXPECT_FALSE(ini.SectionExists("PULSEINPUT"));
    // And reads them back the same way.
    TMeterLink::userSettings.Advanced.Correction[2][0] = 0;
    TMeterLink::getUserSettingsFromText(ini.GetText());
    EXPECT_EQ(TMeterLink::userSettings.Advanced.Correction[2][0], EncodeFloat16Rounded(11, 8.0f));
}

TEST_F(UserSettingsFileTest, SixPairsLoadedForAMeterWithASeparateTableFillItsFirstPoints)
{
    useLink(false);
    const SUserConfig saved = sampleSettings();
    TMeterLink::userSettings = saved;
    const std::string text = TMeterLink::getUserSettingsAsText();

    useLink(true);
    SUserConfig current = sampleSettings();
    // 0x11 marks every byte of the 16-bit table, so any change shows.
    std::memset(current.Advanced.Correction, 0x11, sizeof current.Advanced.Correction);
    TMeterLink::userSettings = current;
    TMeterLink::pulseInputLinearisation = sampleTable();
    TMeterLink::getUserSettingsFromText(text);

    // The values the meter held, exactly.
    const SAdjustment& t = TMeterLink::pulseInputLinearisation;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t.Points[i].fXPosition, DecodeFloat16(saved.Advanced.Correction[i][0], 11)) << i;
        EXPECT_EQ(t.Points[i].fYValue, DecodeFloat16(saved.Advanced.Correction[i][1], 9)) << i;
    }
    // Pair 3's rate in sampleSettings is 100, which its code holds exactly.
    EXPECT_EQ(t.Points[3].fXPosition, 100.0f);
    for (int i = 6; i < 20; ++i) {
        EXPECT_EQ(t.Points[i].fXPosition, 0.0f) << i;
        EXPECT_EQ(t.Points[i].fYValue, 0.0f) << i;
    }
    // This meter does not keep its table in the user settings: untouched.
    EXPECT_EQ(std::memcmp(TMeterLink::userSettings.Advanced.Correction, current.Advanced.Correction,
                          sizeof current.Advanced.Correction),
              0);
}

TEST_F(UserSettingsFileTest, RelayHysteresisIsASignedByte)
{
    TMeterLink::userSettings.Relay.sbHysteresis = -5;
    TMemIniFile ini;
    ini.SetText(TMeterLink::getUserSettingsAsText());
    // Written as a signed number.
    EXPECT_EQ(ini.ReadString("RELAY", "Hysteresis", ""), "-5");

    TMeterLink::userSettings.Relay.sbHysteresis = 0;
    TMeterLink::getUserSettingsFromText(ini.GetText());
    EXPECT_EQ(TMeterLink::userSettings.Relay.sbHysteresis, -5);

    // Values are cut to the field's width as a byte (and a word) holds them.
    TMeterLink::getUserSettingsFromText("[RELAY]\r\nHysteresis=251\r\n[SYSTEM]\r\nOption=65544\r\n"
                                        "[DISPLAY]\r\nUnits=258\r\n");
    // 251 as a signed byte is 251 - 256 = -5. 65544 as a word is 65544 - 65536 = 8, and 258 as a
    // byte is 2.
    EXPECT_EQ(TMeterLink::userSettings.Relay.sbHysteresis, -5);
    EXPECT_EQ(TMeterLink::userSettings.wOption, 8);
    EXPECT_EQ(Ordinal(TMeterLink::userSettings.Display.Units), 2);
}

TEST_F(UserSettingsFileTest, SavingKeepsWhatTheFileHeldBesideTheSettings)
{
    const std::string file = path("kept.FSF");
    // A file with a section of its own, a key the settings do not use, and a table section.
    writeFile(file,
              "[PULSEINPUT]\r\nRate_0=7\r\nKFactor_0=70\r\n\r\n[MYNOTES]\r\nOperator=Ann\r\n\r\n"
              "[DISPLAY]\r\nUnits=1\r\nColour=blue\r\n");
    useLink(false);
    const SUserConfig settings = sampleSettings();
    TMeterLink::userSettings = settings;
    // Saving into an existing file updates the settings keys and keeps everything else.
    TMeterLink::SaveUserSettings(file);

    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("PULSEINPUT", "Rate_0", ""), "7");
    EXPECT_EQ(ini.ReadString("PULSEINPUT", "KFactor_0", ""), "70");
    EXPECT_EQ(ini.ReadString("MYNOTES", "Operator", ""), "Ann");
    EXPECT_EQ(ini.ReadString("DISPLAY", "Colour", ""), "blue");
    // Units is overwritten with the sample's 3.
    EXPECT_EQ(ini.ReadInteger("DISPLAY", "Units", -1), 3);
    EXPECT_TRUE(ini.ValueExists("ADVANCED", "Param0_X"));
    // The file keeps "\r\n" line ends.
    EXPECT_NE(testsupport::fileText(file).find("\r\n"), std::string::npos);

    // Reading it takes the [PULSEINPUT] values into the float table, the
    // pairs where that section has none; the 16-bit table comes from the pairs.
    TMeterLink::userSettings = scrambled(settings, false);
    TMeterLink::getUserSettingsFromFile(file);
    const SAdjustment& t = TMeterLink::pulseInputLinearisation;
    EXPECT_EQ(t.Points[0].fXPosition, 7.0f);
    EXPECT_EQ(t.Points[0].fYValue, 70.0f);
    // Point 1 comes from pair 1, a rate of 2 carried through its code, so only near equality is
    // asked.
    EXPECT_FLOAT_EQ(t.Points[1].fXPosition, 2.0f);
    // The 16-bit table, cleared by scrambled, comes back from the pairs.
    EXPECT_TRUE(same(TMeterLink::userSettings, settings))
        << "bytes differ at" << differences(TMeterLink::userSettings, settings);
}

TEST_F(UserSettingsFileTest, AFileWithoutThePairsLeavesTheSixteenBitTableAlone)
{
    useLink(false);
    SUserConfig current = sampleSettings();
    TMeterLink::userSettings = current;
    // A file with only [PULSEINPUT] sets point 0 and leaves the pairs alone.
    TMeterLink::getUserSettingsFromText("[PULSEINPUT]\r\nRate_0=3\r\nKFactor_0=30\r\n");
    EXPECT_EQ(std::memcmp(TMeterLink::userSettings.Advanced.Correction, current.Advanced.Correction,
                          sizeof current.Advanced.Correction),
              0);
    EXPECT_EQ(TMeterLink::pulseInputLinearisation.Points[0].fXPosition, 3.0f);
}

// ---------------------------------------------------------------------------
// Defaults, damage, failures

void expectDefaults(const SUserConfig& s)
{
    // Values a read gives each key that is absent or unreadable. Most are 0, but wOption is 8, the
    // viewing filter is 3, several scales are 1, the low flow threshold is 1 and the relay
    // hysteresis is 10.
    EXPECT_EQ(s.wOption, 8);
    EXPECT_EQ(Ordinal(s.Display.Mode), 0);
    EXPECT_EQ(Ordinal(s.Display.Units), 0);
    EXPECT_EQ(Ordinal(s.Display.Rate), 0);
    EXPECT_EQ(s.Display.byOptions, 0);
    EXPECT_EQ(Ordinal(s.Display.LCD.LCDMode), 0);
    EXPECT_EQ(s.Display.LCD.byRateDPPos, 0);
    EXPECT_EQ(s.Display.LCD.byTotalDPPos, 0);
    EXPECT_EQ(Ordinal(s.Display.LCD.Filter), 3);
    EXPECT_EQ(s.Display.LED.fRateFSD, 1.0f);
    EXPECT_EQ(s.Cal.fScale, 1.0f);
    EXPECT_EQ(s.Cal.fDensity, 1.0f);
    EXPECT_EQ(s.Cal.fCutOff, 0.0f);
    EXPECT_EQ(s.Cal.sbOffset, 0);
    EXPECT_EQ(Ordinal(s.Analog.Mode), 0);
    EXPECT_EQ(s.Analog.fLowEndpointRate, 0.0f);
    EXPECT_EQ(s.Analog.fHighEndpointRate, 1.0f);
    for (int n = 0; n < 3; ++n) {
        const SDigitalPinSettings& p = s.Pins[n];
        EXPECT_EQ(Ordinal(p.PinMode), 0) << n;
        EXPECT_EQ(Ordinal(p.InputMode), 0) << n;
        EXPECT_EQ(p.byFixedWidth, 0) << n;
        EXPECT_EQ(Ordinal(p.OutputMode), 0) << n;
        EXPECT_EQ(p.byOptions, 0) << n;
        EXPECT_EQ(p.byHysteresis, 0) << n;
        EXPECT_EQ(p.fPulsePerUnit, 0.0f) << n;
        EXPECT_EQ(p.fFlowThresholdHigh, 0.0f) << n;
        EXPECT_EQ(p.fFlowThresholdLow, 1.0f) << n;
    }
    EXPECT_EQ(Ordinal(s.Relay.RelayMode), 0);
    EXPECT_EQ(s.Relay.sbHysteresis, 10);
    EXPECT_EQ(s.Relay.wBatchControl, 0);
    EXPECT_EQ(s.Relay.fFlowThreshold, 1.0f);
    EXPECT_EQ(s.Advanced.wAdditionalSettings, 0);
    EXPECT_EQ(s.Advanced.byNoLiquidTC, 0);
    EXPECT_EQ(s.Advanced.byMedianFilterSize, 0);
}

TEST_F(UserSettingsFileTest, NoKeysGiveTheDefaultsAndKeepWhatNoKeySets)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> read;
    };
    // Four ways of reading nothing that the settings use.
    const Case cases[] = {
        {"empty text", [](const std::string&) { TMeterLink::getUserSettingsFromText(""); }},
        {"missing file", [](const std::string& dir) { TMeterLink::getUserSettingsFromFile(dir + "/none.FSF"); }},
        {"empty file",
         [](const std::string& dir) {
             writeFile(dir + "/empty.FSF", "");
             TMeterLink::getUserSettingsFromFile(dir + "/empty.FSF");
         }},
        {"other sections only", [](const std::string&) { TMeterLink::getUserSettingsFromText("[X]\r\nA=1\r\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SUserConfig before = sampleSettings();
        const SAdjustment table = sampleTable();
        TMeterLink::userSettings = before;
        TMeterLink::pulseInputLinearisation = table;

        c.read(dir_);

        const SUserConfig& s = TMeterLink::userSettings;
        expectDefaults(s);
        // Bytes that no key sets keep their marks: the 16-bit table, the password, the checksum
        // and the spares.
        EXPECT_EQ(std::memcmp(s.Advanced.Correction, before.Advanced.Correction, sizeof s.Advanced.Correction), 0);
        EXPECT_EQ(s.Advanced.wPassword, before.Advanced.wPassword);
        EXPECT_EQ(s.wChecksum, before.wChecksum);
        EXPECT_EQ(s.Cal.bySpare, before.Cal.bySpare);
        EXPECT_EQ(s.Analog.bySpare, before.Analog.bySpare);
        EXPECT_EQ(s.Advanced.fSpare, before.Advanced.fSpare);
        const SAdjustment& t = TMeterLink::pulseInputLinearisation;
        // Table points are cleared to 0, while the table's tension and spare words keep their
        // values.
        for (const SAdjStep& p : t.Points) {
            EXPECT_EQ(p.fXPosition, 0.0f);
            EXPECT_EQ(p.fYValue, 0.0f);
        }
        EXPECT_EQ(t.fTension, table.fTension);
        EXPECT_EQ(t.dwSpare[1], table.dwSpare[1]);
    }
}

TEST_F(UserSettingsFileTest, DamagedFilesGiveTheDefaultOfEachBadKey)
{
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const SUserConfig&)> check;
    };
    // Each bad key falls back to its own default and good keys still load. The junk case gives its
    // length, 18, because it starts with a zero byte. Keys that come before any section are
    // ignored.
    const Case cases[] = {
        {"cut off in the middle of a line", "[DISPLAY]\r\nUnits=3\r\nRate=",
         [](const SUserConfig& s) {
             EXPECT_EQ(Ordinal(s.Display.Units), 3);
             EXPECT_EQ(Ordinal(s.Display.Rate), 0);
             EXPECT_EQ(s.wOption, 8);
         }},
        {"cut off in a section name", "[CALIBRATION]\nScale=2.5\n[REL",
         [](const SUserConfig& s) {
             EXPECT_EQ(s.Cal.fScale, 2.5f);
             EXPECT_EQ(s.Relay.sbHysteresis, 10);
         }},
        {"text where numbers belong", "[CALIBRATION]\nScale=abc\nDensity=1,5\n[LCD]\nViewingFilter=two\n",
         [](const SUserConfig& s) {
             // "abc" gives the default 1, "1,5" reads as 1.5, and "two" leaves the filter at its
             // default 3.
             EXPECT_EQ(s.Cal.fScale, 1.0f);
             EXPECT_EQ(s.Cal.fDensity, 1.5f);
             EXPECT_EQ(Ordinal(s.Display.LCD.Filter), 3);
         }},
        // A key with a range reads its number as the file check does: "NAN"
        // is no number (the key's default), "1e-400" the 0 it rounds to.
        {"numbers beyond the fields",
         "[LED]\nRateFSD=1e300\n[ANALOG]\nLowEndpoint=-1e300\nHighEndpoint=NAN\n[CALIBRATION]\nDensity=1e-400\n",
         [](const SUserConfig& s) {
             // 1e300 and -1e300 lie beyond the float range and are stored as infinity of their
             // sign.
             EXPECT_TRUE(std::isinf(s.Display.LED.fRateFSD) && s.Display.LED.fRateFSD > 0);
             EXPECT_TRUE(std::isinf(s.Analog.fLowEndpointRate) && s.Analog.fLowEndpointRate < 0);
             EXPECT_EQ(s.Analog.fHighEndpointRate, 1.0f);
             EXPECT_EQ(s.Cal.fDensity, 0.0f);
         }},
        {"binary junk", std::string("\x00\xFF\xFE[PIN2]\x01=\x02\n\xC3\x28=\x80\n", 18),
         [](const SUserConfig& s) { expectDefaults(s); }},
        {"keys without a section", "Option=3\nUnits=2\n",
         [](const SUserConfig& s) { expectDefaults(s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMeterLink::userSettings = sampleSettings();
        const std::string file = path("damaged.FSF");
        writeFile(file, c.text);
        // None of these files may throw.
        ASSERT_NO_THROW(TMeterLink::getUserSettingsFromFile(file));
        c.check(TMeterLink::userSettings);
        // The password, which no file holds, keeps the sample's mark 0x4321 in every case.
        EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, 0x4321);
    }
}

TEST_F(UserSettingsFileTest, ReadingTextUsesNoTemporaryFile)
{
    const char* old = std::getenv("TMPDIR");
    // TMPDIR will point to a folder that does not exist, so any temporary file would fail.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", (dir_ + "/no-such-folder").c_str(), 1);
    TMeterLink::getUserSettingsFromText("[DISPLAY]\r\nUnits=2\r\n[RELAY]\r\nHysteresis=-3\r\n");
    // The variable is restored before any check runs.
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(Ordinal(TMeterLink::userSettings.Display.Units), 2);
    EXPECT_EQ(TMeterLink::userSettings.Relay.sbHysteresis, -3);
    // Nothing was written in the test folder.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(UserSettingsFileTest, AFileThatCannotBeWrittenRaisesAClearError)
{
    struct Case {
        const char* name;
        std::string file;
    };
    fs::create_directory(path("a-folder"));
    const Case cases[] = {
        {"folder missing", path("missing/settings.FSF")},
        {"name of a folder", path("a-folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TMeterLink::SaveUserSettings(c.file);
            ADD_FAILURE() << "no exception";
        } catch (const EFCreateError& e) {
            // The error names the file that could not be created.
            EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
        }
    }
    // A failed save leaves an existing folder of that name in place.
    EXPECT_TRUE(fs::is_directory(path("a-folder")));
    // Nothing half-written is left behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_))
        left.push_back(entry.path().filename().string());
    // Only the folder made above is left.
    EXPECT_EQ(left, (std::vector<std::string>{"a-folder"}));
}

// ---------------------------------------------------------------------------
// Ranges: a column of the one table, checked before a file is read

// A number the file's reader takes either has a range or says on purpose
// that it has none, so a key added to the file cannot slip past the check
// of a loaded file.
TEST_F(UserSettingsFileTest, EveryNumericRowHasARangeOrSaysItHasNone)
{
    int ranged = 0;
    for (const TIniRecordMap::TEntry& entry : UserSettingsFileMap().Entries()) {
        // Text keys and keys that are only written are not held to a range.
        if (entry.Row.Form == TIniKeyForm::Text || entry.Row.Access == TIniAccess::WriteOnly)
            continue;
        EXPECT_NE(entry.Row.RangeKind, TIniRangeKind::Unset) << "[" << entry.Section << "] " << entry.Key;
        ranged += entry.Row.RangeKind == TIniRangeKind::Within;
    }
    // At least one key must have a real range.
    EXPECT_GT(ranged, 0);
}

// What the program writes passes its own check whole, in either form of the
// pulse-input points, and an empty file holds nothing of the table.
TEST_F(UserSettingsFileTest, ASavedFilePassesTheCheckInEitherForm)
{
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "separate table" : "six pairs");
        useLink(separate);
        // From cleared settings, the saved text must hold a section, refuse no key and miss none.
        TMeterLink::clearUserSettings();
        TMemIniFile ini;
        ini.SetText(TMeterLink::getUserSettingsAsText());
        const TIniRecordMap::TCheck check = UserSettingsFileMap().Check(ini);
        EXPECT_TRUE(check.HoldsASection);
        EXPECT_EQ(check.Refused, nullptr) << check.Refused->Section << " " << check.Refused->Key;
        EXPECT_EQ(check.Missing, 0) << check.FirstMissing->Section << " " << check.FirstMissing->Key;
    }
    // An empty file holds no section, and all 51 settings keys count as missing.
    const TIniRecordMap::TCheck empty = UserSettingsFileMap().Check(TMemIniFile());
    EXPECT_FALSE(empty.HoldsASection);
    EXPECT_EQ(empty.Missing, 51);  // every key of the settings; the points are in one form or the other
}

}  // namespace
