// The sensor specification file of the Kiv3_3 model: the defaults of a bare
// file against a golden file written from the layout's tables, the number
// forms and conversions, the older layouts, dispatch by file name, and a
// file sent through the simulated meter and read back as the same text.
#include "ConfigTestSupport.h"

#include "core/DqtUtils.h"
#include "core/config/ConfigAccess.h"
#include "core/config/Kiv3_3Configuration.h"
#include "core/config/SensorSpecFile.h"
#include "core/drivers/Kiv3_3Component.h"
#include "core/links/LumettoKiv3_3Link.h"
#include "tests/support/SimControl.h"
#include "tests/support/TextFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

// A fixed time that the models' Clock returns, so any file name built from the time comes out the
// same on every run; the companion file name in the saving test depends on it.
const TDateTime Moment = EncodeDateTime(2024, 5, 3, 14, 5, 9, 0);

// Builds a path in the config folder under VARSEN_TEST_FIXTURES; for example,
// Fixture("defaults.SS3") gives that folder plus "/config/defaults.SS3".
std::string Fixture(const std::string& name)
{
    return std::string(VARSEN_TEST_FIXTURES) + "/config/" + name;
}

// Loads the text into a model that starts from `start` and returns a copy of the record. Keys
// missing from the text leave the starting values in place. A failed load is reported together
// with the text but does not stop the test, so callers still get a record to compare.
SKiv3_3Configuration Read(const std::string& text, const SKiv3_3Configuration& start = {})
{
    TKiv3_3Configuration model;
    model.SysConfig = start;
    EXPECT_TRUE(model.LoadFromText(text)) << text;
    return model.SysConfig;
}

class SensorSpecFile : public TConfigTest {};

TEST_F(SensorSpecFile, TheTablesBuild)
{
    // Building either key table must not throw, because every load and save below depends on both
    // of them.
    EXPECT_NO_THROW(Kiv3_3SpecMap());
    EXPECT_NO_THROW(Kiv3_3OlderSpecMap());
}

TEST_F(SensorSpecFile, ABarePreProcessSectionGivesEveryDefault)
{
    TKiv3_3Configuration model;
    // Every byte is filled first, so a default that the load failed to apply would show up as a
    // leftover fill value.
    FillBytes(model.SysConfig, 3);
    const SKiv3_3Configuration before = model.SysConfig;
    ASSERT_TRUE(model.LoadFromText("[PreProcess]\r\n"));
    // One load announces one settings change; the older layout test below expects none.
    EXPECT_EQ(settingsChanged, 1);
    const SKiv3_3Configuration& c = model.SysConfig;
    EXPECT_EQ(val(c.Kiv3_3PingSignal.wPeriod), 2083);
    EXPECT_EQ(c.Capture.Sampling, CSamplingRate::sr2MHz);
    EXPECT_EQ(val(c.Kiv3_3Process.byPhaseWndWidth), 24);
    EXPECT_EQ(val(c.Kiv3_3Process.byPipePhaseWndEnd), 24);
    EXPECT_EQ(val(c.Kiv3_3ToF.wLength), 8000);
    EXPECT_EQ(val(c.PreProcess.byAuxFilterIndex), 255);
    EXPECT_EQ(val(c.Kiv3_3ToF.Reference.wPoints[0]), 0);
    // The reference points step by 100 per index, so the last of the 100 points, index 99, is
    // 9900.
    EXPECT_EQ(val(c.Kiv3_3ToF.Reference.wPoints[99]), 9900);
    EXPECT_EQ(val(c.Kiv3_3PostProcess.Linearisation.fTension), 0.15f);
    EXPECT_EQ(val(c.Kiv3_3PostProcess.Linearisation.Points[3].fYValue), 1.0f);
    EXPECT_EQ(c.Kiv3_3ToF.Sideband.Method, CToFMethod::tfmSidebandTime);
    EXPECT_EQ(val(c.Auto.wSearchEnd), 900);
    // Fields no key carries keep their values.
    EXPECT_EQ(val(c.wChecksum), val(before.wChecksum));
    EXPECT_EQ(std::memcmp(c.PreProcess.Filters, before.PreProcess.Filters, sizeof c.PreProcess.Filters), 0);

    // The defaults record written into an empty ini is the golden file, byte
    // for byte; reading that file and writing it again gives it back.
    SKiv3_3Configuration zero{};
    // The defaults record starts from all zero, so the saved text depends only on the defaults the
    // load fills in.
    TKiv3_3Configuration defaults(zero);
    // This section header has no line end, unlike the "\r\n" form above; both forms are accepted.
    ASSERT_TRUE(defaults.LoadFromText("[PreProcess]"));
    const std::string golden = testsupport::fileText(Fixture("defaults.SS3"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(defaults.SaveToText(), golden);
    TKiv3_3Configuration again;
    ASSERT_TRUE(again.Load(Fixture("defaults.SS3")));
    EXPECT_EQ(again.SaveToText(), golden);
    // SameBytes compares the two records byte by byte, so the text is tested as carrying every
    // field that the defaults set.
    EXPECT_TRUE(SameBytes(again.SysConfig, defaults.SysConfig));
}

TEST_F(SensorSpecFile, NumberFormsAndSeparators)
{
    struct Case {
        const char* key;
        const char* text;
        int expected;
    } cases[] = {
        {"Cycles", "0x1F", 31}, {"Cycles", "$1F", 31}, {"Cycles", "12x", 4},   {"Cycles", "-1", 255},
        {"Cycles", "256", 0},   {"Symmetry", "-3", -3}, {"Symmetry", "", 0},
    };
    for (const Case& k : cases) {
        // In the layout cases below, a [PingSignal] that holds Cycles but no Symmetry is read as
        // the oldest layout. Writing Symmetry=0 beside Cycles keeps each file in the current
        // layout.
        const std::string other = std::string(k.key) == "Cycles" ? "Symmetry=0\n" : "Cycles=4\n";
        const SKiv3_3Configuration c =
            Read("[PreProcess]\n[PingSignal]\n" + other + k.key + "=" + k.text + "\n");
        const int got = std::string(k.key) == "Cycles" ? c.Kiv3_3PingSignal.byCycles : c.Kiv3_3PingSignal.sbSymmetry;
        EXPECT_EQ(got, k.expected) << k.key << "=" << k.text;
    }
    // A real value is read with either a point or a comma as its decimal separator.
    for (const char* text : {"1.5", "1,5"})
        EXPECT_EQ(val(Read(std::string("[PreProcess]\n[RunParameters]\nScale=") + text).RunParameters.fScale), 1.5f)
            << text;
    // Written with the user's separator, read back with either.
    SetFormatSettings(TFormatSettings{',', '.'});
    SKiv3_3Configuration c = Read("[PreProcess]");
    c.RunParameters.fScale = 1.5f;
    TKiv3_3Configuration m(c);
    const std::string text = m.SaveToText();
    EXPECT_NE(text.find("Scale=1,5\r\n"), std::string::npos);
    EXPECT_EQ(val(Read(text).RunParameters.fScale), 1.5f);
}

TEST_F(SensorSpecFile, PingFrequencyOutsideItsRangeGivesTheDefault)
{
    const struct {
        const char* text;
        int period;
    } cases[] = {{"250", 2000}, {"0", 2083}, {"-5", 2083}, {"abc", 2083}, {"7", 2083}, {"1E300", 2083},
                 {"500000", 1},  {"7.63", 65531}};
    for (const auto& k : cases)
        EXPECT_EQ(val(Read(std::string("[PreProcess]\n[PingSignal]\nSymmetry=0\nFrequency_kHz=") + k.text)
                          .Kiv3_3PingSignal.wPeriod),
                  k.period)
            << k.text;
    // A period of 0 writes no frequency, and an existing key goes.
    SKiv3_3Configuration c = Read("[PreProcess]");
    c.Kiv3_3PingSignal.wPeriod = 0;
    TKiv3_3Configuration m(c);
    TMemIniFile ini;
    // The ini already holds content, to show that Save merges into it: the stale frequency is
    // removed and the foreign OwnKey stays.
    ini.SetText("[PingSignal]\nFrequency_kHz=100\nOwnKey=1\n");
    ASSERT_TRUE(m.Save(ini));
    EXPECT_FALSE(ini.ValueExists("PingSignal", "Frequency_kHz"));
    EXPECT_EQ(ini.ReadString("PingSignal", "OwnKey", ""), "1");
}

TEST_F(SensorSpecFile, WindowsConvertAtEverySamplingRate)
{
    const struct {
        int index;
        CSamplingRate rate;
        double mhz;
    } rates[] = {{-2, CSamplingRate::sr500kHz, 0.5}, {-1, CSamplingRate::sr1MHz, 1}, {0, CSamplingRate::sr2MHz, 2},
                 {1, CSamplingRate::sr3MHz, 3},      {2, CSamplingRate::sr4MHz, 4},  {3, CSamplingRate::sr6MHz, 6}};
    for (const auto& r : rates) {
        const SKiv3_3Configuration c = Read("[PreProcess]\n[Capture]\nSamplingRateIndex=" + std::to_string(r.index) +
                                            "\n[Process]\nPhaseDetOffset=-3\nPhaseDetWidth=10\nPipePhaseWindowEnd=1000\n");
        EXPECT_EQ(c.Capture.Sampling, r.rate) << r.index;
        // The file value is multiplied by the rate in MHz and rounded to nearest. At 0.5 MHz, -3
        // gives -1.5, which nearbyint rounds to -2 under the default ties-to-even mode, while 10
        // gives 5.
        EXPECT_EQ(val(c.Kiv3_3Process.sbPhaseWndOffset), static_cast<int>(std::nearbyint(-3 * r.mhz))) << r.index;
        EXPECT_EQ(val(c.Kiv3_3Process.byPhaseWndWidth), static_cast<int>(std::nearbyint(10 * r.mhz))) << r.index;
        // Even at the lowest rate, 1000 × 0.5 = 500, which is beyond the byte field, so the value
        // clamps to 255.
        EXPECT_EQ(val(c.Kiv3_3Process.byPipePhaseWndEnd), 255) << "clamped at " << r.index;
        // And back: the file form of the record reads as the same record.
        TKiv3_3Configuration m(c);
        // Reading back starts from c itself, so any field the text does not carry cannot cause a
        // mismatch, and SameBytes checks only what was written.
        EXPECT_TRUE(SameBytes(Read(m.SaveToText(), c), c)) << r.index;
    }
    // Reals into integer fields: not finite gives the default, too large clamps.
    EXPECT_EQ(val(Read("[PreProcess]\n[ToF]\nFluidLength=1e9").Kiv3_3ToF.wLength), 65535);
    EXPECT_EQ(val(Read("[PreProcess]\n[ToF]\nFluidLength=nan").Kiv3_3ToF.wLength), 8000);
}

TEST_F(SensorSpecFile, AFullRecordComesBackFromItsText)
{
    SKiv3_3Configuration c{};
    FillBytes(c, 11);
    // Reals that are numbers, so that the text carries them.
    auto* floats = reinterpret_cast<unsigned char*>(&c);
    (void)floats;
    // These fields are set by hand so that the record after the round trip has known values to
    // compare against.
    c.RunParameters.fScale = 1.25f;
    c.Kiv3_3PostProcess.Linearisation.fTension = 0.3f;
    c.Capture.Sampling = CSamplingRate::sr4MHz;
    c.Kiv3_3PingSignal.wPeriod = 1234;
    TKiv3_3Configuration m(c);
    const std::string once = m.SaveToText();
    ASSERT_FALSE(once.empty());
    const SKiv3_3Configuration back = Read(once);
    TKiv3_3Configuration m2(back);
    // A second save that equals the first shows that reading the text and writing it again loses
    // nothing more.
    EXPECT_EQ(m2.SaveToText(), once);
    EXPECT_EQ(val(back.Kiv3_3PingSignal.wPeriod), 1234);
    EXPECT_EQ(val(back.RunParameters.fScale), 1.25f);
    EXPECT_EQ(val(back.Kiv3_3ToF.wLength), val(c.Kiv3_3ToF.wLength));
    EXPECT_EQ(val(back.Kiv3_3Process.byPhaseWndWidth), val(c.Kiv3_3Process.byPhaseWndWidth));
    EXPECT_EQ(val(back.Controls.iInteger[29]), val(c.Controls.iInteger[29]));
}

TEST_F(SensorSpecFile, LayoutsAndFallbacks)
{
    const struct {
        const char* text;
        TSpecLayout layout;
    } cases[] = {
        {"[PreProcess]", TSpecLayout::Current},
        {"[PreProcess]\n[PingSignal]\nCycles=3", TSpecLayout::Oldest},
        {"[PingSignal]\nSymmetry=1\n[PreProcess]", TSpecLayout::Current},
        {"[WaveformData]\nCycles=3", TSpecLayout::Older},
        {"", TSpecLayout::Unknown},
        {"[Other]\nA=1", TSpecLayout::Unknown},
        {"\x01\x02\xff binary", TSpecLayout::Unknown},
    };
    for (const auto& k : cases) {
        TMemIniFile ini;
        ini.SetText(k.text);
        EXPECT_EQ(Kiv3_3SpecLayout(ini), k.layout) << k.text;
    }

    // Fallbacks of the current layout: the tension, the block thresholds and
    // the check control of older keys; the file's own keys win.
    const SKiv3_3Configuration c = Read(
        "[PreProcess]\n[Adjustment]\nTension=0.5\n[SoSSpare]\nValue22=3\nValue28=100\n[AutoSetUp]\nMode=17\n"
        "[Blocks]\nThreshold6=1\n");
    EXPECT_EQ(val(c.Kiv3_3PostProcess.Linearisation.fTension), 0.5f);
    EXPECT_EQ(val(c.Averaging.wThresholds[0]), EncodeFloat16(10, 3.0f));
    EXPECT_EQ(val(c.Averaging.wThresholds[6]), EncodeFloat16(10, 1.0f));
    EXPECT_EQ(val(c.Auto.byCheckCtrl), 17);
    EXPECT_EQ(val(Read("[PreProcess]\n[AutoSetUp]\nMode=17\n[Check]\nControl=2").Auto.byCheckCtrl), 2);
}

TEST_F(SensorSpecFile, TheOlderLayout)
{
    TKiv3_3Configuration m;
    ASSERT_TRUE(m.LoadFromText("[WaveformData]\nFrequency_kHz=250\n[Capture]\nDelay=60.6\nSamplingRateIndex=1\n"
                               "[RunParameters]\nControl=5\n[AutoSetUp]\nMode=$80\n[Analysis]\nPhaseDetOffset=2\n"
                               "PhaseDetWidth=4\n[Reference]\nBodyOffset=7\n[Adjustment]\nTension=0.4\n"));
    // A file with [WaveformData] and no [PreProcess] is read through the older key table.
    EXPECT_EQ(settingsChanged, 0) << "the older layout announces nothing";
    const SKiv3_3Configuration& c = m.SysConfig;
    EXPECT_EQ(val(c.Kiv3_3PingSignal.wPeriod), 2000);
    EXPECT_EQ(val(c.Kiv3_3PingSignal.byGain), 100);
    // A delay of 60.6 comes back as 61.0, a whole number.
    EXPECT_EQ(val(c.Capture.fCaptureDelay), 61.0f);
    EXPECT_EQ(val(c.Capture.wSpare), 900);
    EXPECT_EQ(val(c.RunParameters.wRunCtrl), 1);
    EXPECT_EQ(val(c.Auto.byCheckCtrl), 0x90);
    // SamplingRateIndex=1 selects 3 MHz, so the offset of 2 becomes 6 and the width of 4 becomes
    // 12.
    EXPECT_EQ(val(c.Kiv3_3Process.sbPhaseWndOffset), 6);
    EXPECT_EQ(val(c.Kiv3_3Process.byPhaseWndWidth), 12);
    EXPECT_EQ(val(c.Kiv3_3ToF.Reference.fOffset), 7.0f);
    EXPECT_EQ(val(c.Kiv3_3PostProcess.SoS.fParams[0]), 30.0f);
    // The [Adjustment] tension is kept on the model in fLoadedTension rather than in the record.
    EXPECT_EQ(m.fLoadedTension, 0.4f);
    // A file that holds two keys for one field: [Analysis] PhaseDetOffset
    // wins over [Process] PhaseDetOffset, [Reference] Offset over BodyOffset.
    EXPECT_EQ(val(Read("[Analysis]\nPhaseDetOffset=2\n[Process]\nPhaseDetOffset=1\n[Reference]\nBodyOffset=7\n"
                       "Offset=3\n")
                      .Kiv3_3Process.sbPhaseWndOffset),
              2);
    EXPECT_EQ(val(Read("[AutoSetUp]\nMode=16").Auto.byCheckCtrl), 0);
    EXPECT_EQ(val(Read("[Reference]\nBodyOffset=7\nOffset=3").Kiv3_3ToF.Reference.fOffset), 3.0f);
}

TEST_F(SensorSpecFile, FilesThatHoldNoSensorSettingsChangeNothing)
{
    TKiv3_3Configuration m;
    FillBytes(m.SysConfig, 5);
    const SKiv3_3Configuration before = m.SysConfig;
    const std::string empty = folder.file("empty.SS3"), binary = folder.file("binary.SS3"),
                      oldest = folder.file("oldest.SS3");
    WriteText(empty, "");
    // The length is passed explicitly because the bytes start with a NUL, where a C-string
    // constructor would stop and give an empty file.
    WriteText(binary, std::string("\x00\x01\x02\xff\xfe", 5));
    WriteText(oldest, "[PingSignal]\nCycles=2\n[PreProcess]\n");
    for (const std::string& f : {empty, binary}) {
        prompt().clear();
        EXPECT_FALSE(m.Load(f)) << f;
        EXPECT_EQ(prompt().count("holds no sensor specification settings"), 1) << f;
    }
    prompt().clear();
    EXPECT_FALSE(m.Load(oldest));
    // The oldest layout fails without any prompt, while empty and binary files each raise exactly
    // one message.
    EXPECT_TRUE(prompt().empty()) << "the oldest layout is refused quietly";
    EXPECT_FALSE(m.Load(folder.file("missing.SS3")));
    EXPECT_FALSE(m.LoadFromText("[Nothing]\nA=1"));
    // None of these failed loads, including the missing file and the text without sensor sections,
    // touches the record or announces a change.
    EXPECT_TRUE(SameBytes(m.SysConfig, before));
    EXPECT_EQ(settingsChanged, 0);
}

TEST_F(SensorSpecFile, DispatchByExtension)
{
    TKiv3_3Configuration source;
    // The fixed Clock makes the binary file's content, which may carry the time, repeatable.
    source.Clock = [] { return Moment; };
    FillBytes(source.SysConfig, 9);
    const std::string bsf = folder.file("cfg.BSF");
    ASSERT_TRUE(source.SaveBinary(bsf));
    const char* question = "Binary configuration data can only be used for verification";

    TKiv3_3Configuration m;
    prompt().answers = {platform::PromptAnswer::No};
    // A binary file only loads once the user confirms the question. Answering No refuses the load,
    // and the record keeps its own bytes.
    EXPECT_FALSE(m.Load(bsf));
    ASSERT_EQ(prompt().count(question), 1);
    EXPECT_EQ(prompt().last().buttons, platform::PromptButtons::YesNo);
    EXPECT_EQ(prompt().last().defaultButton, platform::PromptAnswer::No);
    EXPECT_FALSE(SameBytes(m.SysConfig, source.SysConfig));

    prompt().answers = {platform::PromptAnswer::Yes};
    EXPECT_TRUE(m.Load(bsf));
    EXPECT_TRUE(SameBytes(m.SysConfig, source.SysConfig));

    // With no prompt service nobody confirms: the default No holds.
    TKiv3_3Configuration unattended;
    // With the prompt service removed, nobody answers and the default No applies. The service is
    // restored so the later steps can still record prompts.
    platform::setPrompt(nullptr);
    EXPECT_FALSE(unattended.Load(bsf));
    platform::setPrompt(&prompt());
    EXPECT_FALSE(SameBytes(unattended.SysConfig, source.SysConfig));

    const std::string sdf = folder.file("cfg.SDF");
    WriteText(sdf, "[PreProcess]\n");
    prompt().clear();
    // The .SDF extension is refused by name, even though its text would read as a current-layout
    // file.
    EXPECT_FALSE(m.Load(sdf));
    EXPECT_EQ(prompt().firstText(), "Unsupported settings file format for Kiv3.3.xx");
}

TEST_F(SensorSpecFile, SavingKeepsTheFilesOtherSectionsAndWritesTheCompanion)
{
    const std::string file = folder.file("meter.SS3");
    // The file holds keys the current layout does not write, such as [Adjustment] Tension and
    // [AutoSetUp] Mode, and a foreign [Capture] key. All of them must survive the save.
    WriteText(file, "[Adjustment]\nTension=0.4\n[AutoSetUp]\nMode=3\n[Capture]\nOwn=1\n");
    TKiv3_3Configuration m;
    ASSERT_TRUE(m.LoadFromText("[PreProcess]"));
    ASSERT_TRUE(m.Save(file));
    TMemIniFile saved(file);
    EXPECT_EQ(saved.ReadString("Adjustment", "Tension", ""), "0.4");
    EXPECT_EQ(saved.ReadString("AutoSetUp", "Mode", ""), "3");
    EXPECT_EQ(saved.ReadString("Capture", "Own", ""), "1");
    // The default inter-ping value is written into the [Capture] section, next to the foreign key.
    EXPECT_EQ(saved.ReadString("Capture", "InterPing", ""), "1400");

    m.Clock = [] { return Moment; };
    const std::string bsf = folder.file("meter.BSF");
    ASSERT_TRUE(m.Save(bsf));
    // Saving as .BSF also writes a text companion whose name is the base name plus a time stamp
    // from Clock. Since m holds the bare defaults, the companion's text equals the golden file.
    const std::string companion = folder.file("meter(BSFSource03-05-24[14.05]).SS3");
    ASSERT_TRUE(FileExists(companion));
    EXPECT_EQ(testsupport::fileText(companion), testsupport::fileText(Fixture("defaults.SS3")));
    TKiv3_3Configuration back;
    ASSERT_TRUE(back.LoadBinary(bsf));
    EXPECT_TRUE(SameBytes(back.SysConfig, m.SysConfig));

    // Through the accessor too.
    TKiv3_3ConfigAccess access(&m);
    EXPECT_EQ(access.saveToText(), m.SaveToText());
    EXPECT_TRUE(access.save(folder.file("other.SS3")));
    EXPECT_TRUE(access.Load(folder.file("other.SS3"), true));
    EXPECT_TRUE(access.LoadFromText("[PreProcess]", false));
    TMemIniFile ini;
    EXPECT_TRUE(access.Save(ini));
    EXPECT_TRUE(access.Load(ini, false));
}

TEST_F(SensorSpecFile, MutatedFilesLoadWithoutHarm)
{
    const std::string golden = testsupport::fileText(Fixture("defaults.SS3"));
    // The fixed seed makes the 3000 mutations the same on every run, so any failure can be
    // repeated.
    std::mt19937 random(16);
    TKiv3_3Configuration m;
    for (int i = 0; i < 3000; ++i) {
        std::string text = golden;
        // Each copy gets one to eight edits. An edit either replaces one byte, removes up to 39
        // characters, or inserts one of twelve characters that matter to the ini and number
        // syntax.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = static_cast<char>(random()); break;
            case 1: text.erase(at, random() % 40); break;
            default: text.insert(at, 1, "=[]\n-0x$,.9e"[random() % 12]); break;
            }
            // Text that has been erased down to nothing is reset to "x", so the next position
            // drawn with % text.size() never divides by zero.
            if (text.empty())
                text = "x";
        }
        // The load result is not checked. The test passes as long as no mutated file crashes or
        // hangs the load.
        m.LoadFromText(text);
    }
    SUCCEED();
}

// ---------------------------------------------------------------------------
// Through the simulated meter

class SensorSpecThroughTheMeter : public TConfigTest {
protected:
    void SetUp() override
    {
        TConfigTest::SetUp();
        ASSERT_TRUE(sim().bound) << sim().error;
        // The simulated world has one Lumetto cable whose serial matches the link below. The reset
        // must return 0, meaning the world was built.
        ASSERT_EQ(sim().reset("[cable 1]\nFamily=Lumetto\nSerial=FTSPEC33\nBootMs=200\nRipple=0\n"), 0)
            << sim().lastError();
        dll = std::make_unique<TKiv3_3>();
        link = std::make_unique<TLumettoKiv3_3Link>(dll.get(), "FTSPEC33");
        // The detector polls every 0.02 s, which keeps the detection short.
        link->detector().setPollSeconds(0.02);
        // The link must stay on the Kiv3_3 driver, or the configuration access below would belong
        // to another driver.
        ASSERT_FALSE(link->shouldChangeToKiv3_2_25Driver(false, false));
        // The link is installed as the current, connected one, so code that reaches it through
        // TMeterLink sees it.
        TMeterLink::link = link.get();
        TMeterLink::connected = true;
        access = link->oConfiguration();
    }
    void TearDown() override
    {
        // The global pointers are cleared before the link is freed, and the link is freed before
        // the driver it was built with.
        TMeterLink::link = nullptr;
        TMeterLink::connected = false;
        link.reset();
        dll.reset();
        if (sim().bound)
            sim().release();
        TConfigTest::TearDown();
    }
    std::unique_ptr<TKiv3_3> dll;
    std::unique_ptr<TLumettoKiv3_3Link> link;
    TConfigAccess* access = nullptr;
};

TEST_F(SensorSpecThroughTheMeter, AFileComesBackAsTheSameText)
{
    // The defaults with a first point make_safe keeps.
    std::string text = testsupport::fileText(Fixture("defaults.SS3"));
    const std::string from = "AdjXPos0=0\r\n";
    text.replace(text.find(from), from.size(), "AdjXPos0=2\r\n");
    const std::string file = folder.file("sensor.SS3");
    WriteText(file, text);

    ASSERT_TRUE(access->Load(file, false));
    std::string sError;
    // Send writes the loaded record to the simulated meter; sError holds the reason when it fails.
    ASSERT_TRUE(access->Send(false, sError)) << sError;
    // The access handed out by this Kiv3_3 link is the Kiv3_3 kind, which the cast relies on to
    // reach the model.
    TKiv3_3Configuration* model = static_cast<TKiv3_3ConfigAccess*>(access)->oConfiguration;
    // The model is scrambled before retrieval, so matching text can only come from what the meter
    // sent back.
    FillBytes(model->SysConfig, 1);
    ASSERT_EQ(link->RetrieveConfiguration(), CResponse::rsOK);
    EXPECT_EQ(access->saveToText(), text);
    const std::string out = folder.file("back.SS3");
    ASSERT_TRUE(access->save(out));
    // Saving to a file gives the same bytes as the text, which in turn equals the file that was
    // sent.
    EXPECT_EQ(testsupport::fileText(out), text);
}

}  // namespace
