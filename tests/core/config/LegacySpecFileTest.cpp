// The sensor specification file of the legacy model (".SSF"): the defaults
// against a golden file written from the layout's tables, conversions,
// fallbacks and overrides, the three older layouts, dispatch by file name
// and board type, and saving beside a binary settings file.
#include "ConfigTestSupport.h"

#include "core/DqtUtils.h"
#include "core/config/BinarySettingsFile.h"
#include "core/config/ConfigAccess.h"
#include "core/config/LegacyConfiguration.h"
#include "core/config/SensorSpecFile.h"
#include "tests/support/TextFiles.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

// The fixed moment is both what the models' clocks return in the save tests and the date in the
// companion file's name.
const TDateTime Moment = EncodeDateTime(2024, 5, 3, 14, 5, 9, 0);

// Fixture files live in a config folder below the one VARSEN_TEST_FIXTURES names.
std::string Fixture(const std::string& name) { return std::string(VARSEN_TEST_FIXTURES) + "/config/" + name; }

// Read loads the text into a fresh model, reports a failure together with the text if the load
// refuses, and returns the record. dorvex chooses which reader handles an older layout.
SLegacyConfiguration Read(const std::string& text, bool dorvex = false)
{
    TLegacyConfiguration model;
    EXPECT_TRUE(model.LoadFromText(text, dorvex)) << text;
    return model.SysConfig;
}

// The value of a key in the text written for a record.
std::string Written(const SLegacyConfiguration& c, const char* section, const char* key)
{
    // The record is saved into an empty in-memory ini. "(none)" stands for a key Save did not
    // write, so a missing key is told apart from an empty value.
    TLegacyConfiguration m(c);
    TMemIniFile ini;
    EXPECT_TRUE(m.Save(ini));
    return ini.ValueExists(section, key) ? ini.ReadString(section, key, "") : std::string("(none)");
}

class LegacySpecFile : public TConfigTest {};

TEST_F(LegacySpecFile, TheTablesBuild)
{
    // Building each key table must not throw.
    EXPECT_NO_THROW(LegacySpecMap());
    EXPECT_NO_THROW(LegacyFullCurveMap());
    EXPECT_NO_THROW(Legacy3225Map());
    EXPECT_NO_THROW(Legacy32MMap());
    EXPECT_NO_THROW(LegacyQTXMap());
}

TEST_F(LegacySpecFile, TheDefaultsAreTheGoldenFile)
{
    TLegacyConfiguration model;
    FillBytes(model.SysConfig, 3);
    const SLegacyConfiguration before = model.SysConfig;
    // [PreProcess] alone selects the current layout, so every key it lacks takes its default over
    // the seed-3 fill. The load counts as one settings change.
    ASSERT_TRUE(model.LoadFromText("[PreProcess]\r\n", false));
    EXPECT_EQ(settingsChanged, 1);
    const SLegacyConfiguration& c = model.SysConfig;
    EXPECT_EQ(val(c.PingSignal.wPeriod), 2083);
    EXPECT_EQ(val(c.PingSignal.byGain), 100);
    EXPECT_EQ(c.Capture.Sampling, CSamplingRate::sr2MHz);
    EXPECT_EQ(val(c.Process.byPhaseWndWidth), 24);
    EXPECT_EQ(val(c.PreProcess.byAuxFilterIndex), 255);
    EXPECT_EQ(val(c.PostProcess.Linearisation.fEnd), 10.0f);
    EXPECT_EQ(val(c.PostProcess.Linearisation.fTension), 0.15f);
    EXPECT_EQ(c.PostProcess.Linearisation.Method, CLinearisationMethod::lmArray);
    EXPECT_EQ(val(c.PostProcess.SoS.fParams[22]), 0.0f);
    EXPECT_EQ(c.ToF.Method1.Method, CToFMethod::tfmThreshold);
    EXPECT_EQ(c.ToF.Method2.Method, CToFMethod::tfmMonopole);
    // Reference point 99 defaults to 9900.
    EXPECT_EQ(val(c.ToF.Reference.wPoints[99]), 9900);
    EXPECT_EQ(val(c.Auto.byAGCLimit), 2);
    // Fields no key carries keep their values.
    EXPECT_EQ(val(c.wChecksum), val(before.wChecksum));
    // The checksum, the sampling rate in MHz and the whole Method4 block are such fields here.
    EXPECT_EQ(val(c.Capture.fSamplingRateMHz), val(before.Capture.fSamplingRateMHz));
    EXPECT_EQ(std::memcmp(&c.ToF.Method4, &before.ToF.Method4, sizeof c.ToF.Method4), 0);

    // The defaults of a zero record, written into an empty ini, are the
    // golden file byte for byte; file -> record -> file gives it back.
    SLegacyConfiguration zero{};
    TLegacyConfiguration defaults(zero);
    ASSERT_TRUE(defaults.LoadFromText("[PreProcess]", false));
    const std::string golden = testsupport::fileText(Fixture("defaults.SSF"));
    ASSERT_FALSE(golden.empty());
    // Writing goes into an empty ini, so the output must equal the golden file byte for byte.
    EXPECT_EQ(defaults.SaveToText(), golden);
    TLegacyConfiguration again(zero);
    // Loading the golden file and writing it again gives the same text and the same record bytes
    // as the defaults path.
    ASSERT_TRUE(again.Load(Fixture("defaults.SSF"), false));
    EXPECT_EQ(again.SaveToText(), golden);
    EXPECT_TRUE(SameBytes(again.SysConfig, defaults.SysConfig));
}

TEST_F(LegacySpecFile, AFullRecordComesBackFromItsText)
{
    // Every key given a value of its own, read, written and read again.
    SLegacyConfiguration c = Read("[PreProcess]");
    // Each field set here differs from its default, so a key dropped by Save or Load would show in
    // the byte comparison.
    c.RunParameters.wRunCtrl = 0x1234;
    c.RunParameters.fPhaseOffset = -0.25f;
    c.PingSignal.sbSymmetry = -5;
    c.PingSignal.iPhase = -300;
    c.PingSignal.wPeriod = 1000;
    // Sampling value 4 is written as SamplingRateIndex=2, given the offset of 2 checked further
    // down.
    c.Capture.Sampling = static_cast<CSamplingRate>(4);
    c.Process.sbPhaseWndOffset = -7;
    c.Process.byPhaseWndWidth = 200;
    c.PostProcess.Linearisation.Points[9].fXPosition = 12.5f;
    c.PostProcess.SoS.fParams[0] = 3.25f;
    c.PostProcess.SoS.fParams[22] = -1.5f;
    c.ToF.Method2.wNoiseFloor = 321;
    c.ToF.Reference.wPoints[42] = 65535;
    c.Averaging.wThresholds[6] = 0x0400;
    c.Auto.byRecFdbck = 99;
    c.Controls.fReal[29] = 1e-7f;
    c.Controls.iInteger[29] = -32768;
    TLegacyConfiguration first(c);
    const std::string text = first.SaveToText();
    SLegacyConfiguration zero{};
    // The reader starts from a zero record, so every byte must come from the text.
    TLegacyConfiguration second(zero);
    ASSERT_TRUE(second.LoadFromText(text, false));
    EXPECT_TRUE(SameBytes(second.SysConfig, c));
    // Saving the loaded record gives the first text back, so writing is stable.
    EXPECT_EQ(second.SaveToText(), text);
}

TEST_F(LegacySpecFile, ConversionsFallbacksAndOverrides)
{
    const auto with = [](const std::string& more) { return Read("[PreProcess]\n" + more); };
    // 240 kHz becomes period 2083, since 500000 / 240 ≈ 2083.3.
    EXPECT_EQ(val(with("[PingSignal]\nSymmetry=0\nFrequency_kHz=240").PingSignal.wPeriod), 2083);
    // Zero, negative, non-finite and unreadable frequencies fall back to 2083. So does 0.001 kHz,
    // whose quotient would be 500000000.
    for (const char* bad : {"0", "-5", "nan", "inf", "0.001", "abc"})
        EXPECT_EQ(val(with(std::string("[PingSignal]\nSymmetry=0\nFrequency_kHz=") + bad).PingSignal.wPeriod), 2083)
            << bad;
    SLegacyConfiguration c = with("");
    // The written frequency is 500000 / 2083 in full, 15 significant digits.
    EXPECT_EQ(Written(c, "PingSignal", "Frequency_kHz"), "240.038406144983");
    // A zero period writes no frequency key, and reading that text back gives the default period.
    c.PingSignal.wPeriod = 0;
    EXPECT_EQ(Written(c, "PingSignal", "Frequency_kHz"), "(none)");
    {
        TLegacyConfiguration m(c);
        EXPECT_EQ(val(Read(m.SaveToText()).PingSignal.wPeriod), 2083);
    }
    // SamplingRateIndex is the sampling value less 2: −2 reads as 0 and 3 as 5. Each writes back
    // as the index it came from.
    for (int index = -2; index <= 3; ++index) {
        const SLegacyConfiguration r = with("[Capture]\nSamplingRateIndex=" + std::to_string(index));
        EXPECT_EQ(static_cast<int>(r.Capture.Sampling), index + 2);
        EXPECT_EQ(Written(r, "Capture", "SamplingRateIndex"), std::to_string(index));
    }
    c = with("");
    c.Capture.Sampling = static_cast<CSamplingRate>(2);
    // The phase window width is written scaled by the sampling rate: 12 at sampling value 2 writes
    // PhaseDetWidth=6. The QTX reader below multiplies by SamplingRateToMHz instead.
    c.Process.byPhaseWndWidth = 12;
    EXPECT_EQ(Written(c, "Process", "PhaseDetWidth"), "6");
    // The auxiliary filter index keeps its default 255 and writes it as it is.
    EXPECT_EQ(Written(with(""), "PreProcess", "AuxIndex"), "255");

    struct Fallback {
        const char* text;
        float start, end, tension;
    } fallbacks[] = {
        {"", 0.0f, 10.0f, 0.15f},
        {"[Adjustment]\nOrigin=1.5\nFSV=25\nTension=0.4\n", 1.5f, 25.0f, 0.4f},
        {"[Adjustment]\nFSV=25\n[PostProcess]\nAdjEnd=30\n", 0.0f, 30.0f, 0.15f},
    };
    // With no keys, the curve runs from 0 to 10 with tension 0.15. When [PostProcess] gives no
    // start, end or tension, [Adjustment] Origin, FSV and Tension supply them. [PostProcess]
    // AdjEnd wins over FSV, so the end is 30, not 25.
    for (const Fallback& f : fallbacks) {
        const SAdjustment a = with(f.text).PostProcess.Linearisation;
        EXPECT_EQ(val(a.fStart), f.start) << f.text;
        EXPECT_EQ(val(a.fEnd), f.end) << f.text;
        EXPECT_EQ(val(a.fTension), f.tension) << f.text;
    }
    // Threshold3=1.0 stores 0x0400 and writes back as 1. [SoSSpare] Value22 and Value28 fill
    // thresholds 0 and 6 through EncodeFloat16 with 10.
    c = with("[Blocks]\nThreshold3=1.0\n[SoSSpare]\nValue22=2\nValue28=0.5\n");
    EXPECT_EQ(val(c.Averaging.wThresholds[3]), 0x0400);
    EXPECT_EQ(Written(c, "Blocks", "Threshold3"), "1");
    EXPECT_EQ(val(c.Averaging.wThresholds[0]), EncodeFloat16(10, 2.0f));
    EXPECT_EQ(val(c.Averaging.wThresholds[6]), EncodeFloat16(10, 0.5f));
    // [AutoSetUp] Mode gives the check control unless [Check] Control is present, which wins (1
    // over 6).
    EXPECT_EQ(val(with("[AutoSetUp]\nMode=6\n").Auto.byCheckCtrl), 6);
    EXPECT_EQ(val(with("[AutoSetUp]\nMode=6\n[Check]\nControl=1\n").Auto.byCheckCtrl), 1);

    // The offset, linear and quadratic overrides stand for SoS parameters 0, 1 and 2 and are
    // applied after the parameters themselves are read.
    c = with("[PostProcess]\nSoSAdjParam0=4\nSoSAdjParam1=0.5\nSoSAdjParam2=9\nSoSAdjLinear=0.7\nSoSAdjQuadratic=x\n");
    EXPECT_EQ(val(c.PostProcess.SoS.fParams[0]), 4.0f) << "no override: the parameter stays";
    EXPECT_EQ(val(c.PostProcess.SoS.fParams[1]), 0.7f);
    EXPECT_EQ(val(c.PostProcess.SoS.fParams[2]), 9.0f) << "an unreadable override gives the parameter";
    EXPECT_EQ(Written(c, "PostProcess", "SoSAdjLinear"), "(none)") << "the overrides are never written";

    // Saved over an older file that holds them: they go, so the file reads
    // back what was saved.
    TMemIniFile older;
    older.SetText("[PostProcess]\nSoSAdjOffset=5\nSoSAdjLinear=6\nSoSAdjQuadratic=7\nKeep=1\n");
    c = with("[PostProcess]\nSoSAdjOffset=5\n");
    ASSERT_EQ(val(c.PostProcess.SoS.fParams[0]), 5.0f);
    c.PostProcess.SoS.fParams[0] = 7.0f;
    TLegacyConfiguration saved(c);
    // Saving over a file that holds the three override keys removes them. Otherwise the stale
    // SoSAdjOffset=5 would win over the saved 7 on the next read. The unrelated Keep key in the
    // same section stays.
    ASSERT_TRUE(saved.Save(older));
    for (const char* key : {"SoSAdjOffset", "SoSAdjLinear", "SoSAdjQuadratic"})
        EXPECT_FALSE(older.ValueExists("PostProcess", key)) << key;
    EXPECT_TRUE(older.ValueExists("PostProcess", "Keep"));
    EXPECT_EQ(val(Read(older.GetText()).PostProcess.SoS.fParams[0]), 7.0f);
}

TEST_F(LegacySpecFile, TheCurrentLayoutTracesItsFrequency)
{
    testsupport::TraceCollector& traces = testsupport::sharedTraces();
    // The shared trace collector is emptied so that only the three reads below are counted.
    traces.clear();
    // In the current layout, the trace quotes the raw [WaveformData] text, "12,5". The period
    // comes from [PingSignal]: 500000 / 250 = 2000.
    Read("[PreProcess]\n[PingSignal]\nSymmetry=0\nFrequency_kHz=250\n[WaveformData]\nFrequency_kHz=12,5\n");
    // With no [WaveformData] section, the trace says "missing" and the period keeps its default
    // 2083.
    Read("[PreProcess]\n");
    Read("[WaveformData]\nFrequency_kHz=250\n");  // an older layout traces nothing
    const auto read = traces.linesStarting("Reading frequency_kHz from ");
    const auto period = traces.linesStarting("WaveformData.wPeriod=");
    ASSERT_EQ(read.size(), 2u);
    ASSERT_EQ(period.size(), 2u);
    EXPECT_EQ(read[0].text, "Reading frequency_kHz from 12,5");
    EXPECT_EQ(read[1].text, "Reading frequency_kHz from missing");
    EXPECT_EQ(period[0].text, "WaveformData.wPeriod=2000");
    EXPECT_EQ(period[1].text, "WaveformData.wPeriod=2083");
    // The frequency trace carries colour 0.
    EXPECT_EQ(read[0].colour, 0u);
}

TEST_F(LegacySpecFile, LayoutDetection)
{
    TMemIniFile ini;
    ini.SetText("[PingSignal]\nCycles=3\n[PreProcess]\nIndex=2\n[WaveformData]\nCycles=7\n");
    // [PingSignal] Cycles together with [PreProcess] and [WaveformData] counts as QTX.
    // [PingSignal] Symmetry with [PreProcess] is neither QTX nor missing [PreProcess].
    // [WaveformData] alone is not QTX and lacks [PreProcess].
    EXPECT_TRUE(IsQTXLayout(ini));
    ini.SetText("[PingSignal]\nSymmetry=1\n[PreProcess]\n");
    EXPECT_FALSE(IsQTXLayout(ini));
    EXPECT_FALSE(IsPreProcessMissing(ini));
    ini.SetText("[WaveformData]\nCycles=7\n");
    EXPECT_FALSE(IsQTXLayout(ini));
    EXPECT_TRUE(IsPreProcessMissing(ini));

    // QTX even with [PreProcess]: the record is cleared first.
    SLegacyConfiguration qtx = Read("[PingSignal]\nCycles=3\n[PreProcess]\nIndex=2\n[WaveformData]\nCycles=7\n");
    // The QTX reader clears the record first and takes the cycles from [WaveformData] (7, not 3).
    // It ignores [PreProcess] Index=2, and the gain stays 0 rather than the current layout's 100.
    EXPECT_EQ(val(qtx.PingSignal.byCycles), 7);
    EXPECT_EQ(val(qtx.PreProcess.byFilterIndex), 6) << "QTX files keep the filter in [Filter]";
    EXPECT_EQ(val(qtx.PingSignal.byGain), 0);
    // Without [PingSignal] and [PreProcess]: Kiv3_2_25 or Kiv3_2M by the flag.
    const std::string older = "[WaveformData]\nFrequency_kHz=250\n";
    EXPECT_EQ(val(Read(older, false).PingSignal.wPeriod), 2000) << "20000 / 250 = 80 steps of 50 ns";
    EXPECT_EQ(val(Read(older, true).PingSignal.wPeriod), 2000) << "6000 / 250 = 24 steps of 1/6 us";
}

TEST_F(LegacySpecFile, TheQTXLayout)
{
    const SLegacyConfiguration c = Read(
        "[PingSignal]\nCycles=3\n"
        "[RunParameters]\nControl=65535\nPhaseOffset=180\n"
        "[WaveformData]\nPhase=3\nFrequency_kHz=125\n"
        "[Capture]\nAccumulations=229\nSamplingRateIndex=1\n"
        "[Analysis]\nPhaseDetOffset=-2\nPhaseDetWidth=5\nNoiseFloor=-1\nRecursive=0.5\n"
        "[Blocks]\nReciprocal=2\n");
    EXPECT_EQ(val(c.RunParameters.wRunCtrl), 0x1289) << "bits 0, 3, 9, 12 kept, bit 8 to bit 7";
    // PhaseOffset=180 is taken in degrees and stored as π radians, and Phase=3 is stored doubled
    // as 6.
    EXPECT_NEAR(val(c.RunParameters.fPhaseOffset), 3.14159265f, 1e-6);
    EXPECT_EQ(val(c.PingSignal.iPhase), 6);
    // 125 kHz gives 500000 / 125 = 4000.
    EXPECT_EQ(val(c.PingSignal.wPeriod), 4000);
    // Accumulations=229 (binary 11100101) is split: the low five bits give 5 accumulations and
    // bits 5 to 7 give 7 blocks.
    EXPECT_EQ(val(c.Capture.byAccumulations), 229 & 0x1F);
    EXPECT_EQ(val(c.Averaging.byNumber), 7) << "bits 5-7 of the same key";
    // SamplingRateIndex=1 becomes 3, the same offset of 2 as in the current layout.
    EXPECT_EQ(static_cast<int>(c.Capture.Sampling), 3);
    const double rate = SamplingRateToMHz(3);
    // The window offset and width are multiplied by the rate in MHz and rounded to the nearest
    // integer: −2 × rate and 5 × rate.
    EXPECT_EQ(val(c.Process.sbPhaseWndOffset), static_cast<std::int8_t>(std::nearbyint(-2 * rate)));
    EXPECT_EQ(val(c.Process.byPhaseWndWidth), static_cast<std::uint8_t>(std::nearbyint(5 * rate)));
    // NoiseFloor=−1 lands in the threshold byte as 255. Recursive goes to the first method's
    // factor, and Reciprocal to the block coefficient.
    EXPECT_EQ(val(c.ToF.Method1.byThreshold), 255);
    EXPECT_EQ(val(c.ToF.Method1.fRecursive), 0.5f);
    EXPECT_EQ(val(c.Averaging.fCoeff), 2.0f);
    // Thresholds, reference points and the checksum have no QTX key, so they stay zero from the
    // clear.
    EXPECT_EQ(val(c.Averaging.wThresholds[0]), 0);
    EXPECT_EQ(val(c.ToF.Reference.wPoints[1]), 0);
    EXPECT_EQ(val(c.wChecksum), 0);
    // Without Accumulations: 16 accumulations, no blocks.
    const SLegacyConfiguration d = Read("[PingSignal]\n");
    // With no Accumulations key, the record gets 16 accumulations and no blocks; with no
    // NoiseFloor, the threshold stays 0.
    EXPECT_EQ(val(d.Capture.byAccumulations), 16);
    EXPECT_EQ(val(d.Averaging.byNumber), 0);
    EXPECT_EQ(val(d.ToF.Method1.byThreshold), 0);
}

TEST_F(LegacySpecFile, OneFileAsKiv3_2_25AndAsKiv3_2M)
{
    TMemIniFile ini;
    ini.SetText(
        "[WaveformData]\nCycles=5\nChirpCycles=9\nFrequency_kHz=200\nPhase=2\nChirpCtl=3\n"
        "[Capture]\nDelay=70.5\nMinPeak=800\nAccumulations=40\n"
        "[Filter]\nToFIndex=4\n"
        "[Reference]\nTOF=80\n"
        "[Controls]\nValue6=1.25\nValue7=9\n"
        "[Adjustment]\nXPos9=4\nYVal9=1.1\nFSV=20\nTension=0.3\n"
        "[RunParameters]\nTempOutScale=0.5\nMedianSize=3\n"
        "[Analysis]\nMomentWidth=70\nInitialDiffToF=61\nInitialToFTime=62\nChirpNoiseFloor=500\n"
        "[AutoSetUp]\nMode=130\n"
        "[SoSSpare]\nValue28=7\n");
    // Load3225 and Load32M are static. They parse the same ini into their own driver records and
    // return the tension through a separate pointer.
    SConfiguration3225 a{};
    float tensionA = 0;
    EXPECT_TRUE(TLegacyConfiguration::Load3225(ini, &a, &tensionA));
    SConfiguration32M b{};
    float tensionB = 0;
    EXPECT_TRUE(TLegacyConfiguration::Load32M(ini, &b, &tensionB));
    EXPECT_EQ(tensionA, 0.3f);
    EXPECT_EQ(tensionB, 0.3f);
    // The two readers use different period steps: 20000 / 200 = 100 for 3225 and 6000 / 200 = 30
    // for 32M.
    EXPECT_EQ(val(a.WaveformData.wPeriod), 100);
    EXPECT_EQ(val(b.WaveformData.wPeriod), 30);
    EXPECT_EQ(val(b.WaveformData.byChirpCycles), 9);
    EXPECT_EQ(val(b.WaveformData.byChirpCtrl), 3);
    EXPECT_EQ(val(a.Capture.wCaptureDelay), 70) << "halves to even";
    // MinPeak lands in the 3225 capture's spare word.
    EXPECT_EQ(val(a.Capture.wSpare), 800);
    EXPECT_EQ(val(b.Capture.byAccumulations), 40);
    EXPECT_EQ(val(a.Filter.byTOFFilterIndex), 4);
    EXPECT_EQ(val(a.Filter.byExptCount), 0);
    EXPECT_EQ(val(a.Reference.fTimeOfFlight), 80.0f);
    // With no key, the body offset is 15.
    EXPECT_EQ(val(a.Reference.fBodyOffset), 15.0f);
    EXPECT_EQ(val(a.Controls.fValues[6]), 1.25f);
    EXPECT_EQ(val(a.OutputAdjParams.Steps[9].fXPosition), 4.0f);
    EXPECT_EQ(val(a.OutputAdjParams.fFSV), 20.0f);
    // TempOutScale goes into the 3225 spare float, and MedianSize into the 32M median size.
    EXPECT_EQ(val(a.RunParameters.fSpare), 0.5f);
    EXPECT_EQ(val(b.RunParameters.byMedianSize), 3);
    // MomentWidth gives wDiffSamples in both records. InitialDiffToF goes to fInitialToF in 3225
    // and to fInitialDiffToF in 32M.
    EXPECT_EQ(val(a.Analysis.wDiffSamples), 70);
    EXPECT_EQ(val(b.Analysis.wDiffSamples), 70);
    EXPECT_EQ(val(a.Analysis.fInitialToF), 61.0f);
    EXPECT_EQ(val(b.Analysis.fInitialDiffToF), 61.0f);
    EXPECT_EQ(val(b.Analysis.fInitialToFTime), 62.0f);
    EXPECT_EQ(val(b.Analysis.wChirpNoiseFloor), 500);
    // AutoSetUp Mode=130 goes to the 3225 check control and to the 32M check mode.
    EXPECT_EQ(val(a.Check.byCheckCtrl), 130);
    EXPECT_EQ(val(b.Check.byMode), 130);
    // With no keys of their own, the 3225 SoS offset and quadratic hold 30 and 2, while Value28
    // fills the 32M padding slot 28.
    EXPECT_EQ(val(a.SoSAdjust.fOffset), 30.0f);
    EXPECT_EQ(val(a.SoSAdjust.fQuadratic), 2.0f);
    EXPECT_EQ(val(b.SoSAdjust.fPadding[28]), 7.0f);
    // [Adjustment] FSV feeds the step parameters' fFSV (20), not the output table's, which stays
    // 0.
    EXPECT_EQ(val(a.OutputAdjust.fFSV), 0.0f);

    // Through the model: the tension is held beside the record.
    TLegacyConfiguration m;
    // With neither [PingSignal] nor [PreProcess], Load with false takes the 3225 reader. The
    // tension goes to fLoadedTension, not onto the curve, and the load counts one change.
    ASSERT_TRUE(m.Load(ini, false));
    EXPECT_EQ(m.fLoadedTension, 0.3f);
    EXPECT_EQ(val(m.SysConfig.PostProcess.Linearisation.fTension), 0.0f);
    EXPECT_EQ(settingsChanged, 1);
    TLegacyConfiguration expected;
    // The expected record comes from passing a through the 3225 setter, so Load equals that reader
    // followed by that conversion; with true, the 32M pair.
    expected.SysConfig3225(a);
    EXPECT_TRUE(SameBytes(m.SysConfig, expected.SysConfig));
    TLegacyConfiguration dorvex;
    ASSERT_TRUE(dorvex.Load(ini, true));
    TLegacyConfiguration expected32M;
    expected32M.SysConfig32M(b);
    EXPECT_TRUE(SameBytes(dorvex.SysConfig, expected32M.SysConfig));
    EXPECT_EQ(dorvex.fLoadedTension, 0.3f);
}

TEST_F(LegacySpecFile, FilesThatAreNoSettingsChangeNothing)
{
    TLegacyConfiguration m;
    FillBytes(m.SysConfig, 5);
    const SLegacyConfiguration before = m.SysConfig;
    const std::string empty = folder.file("empty.SSF"), binary = folder.file("binary.SSF"),
                      sdf = folder.file("empty.SDF");
    WriteText(empty, "");
    WriteText(binary, std::string("\x00\x01\x02\xff\xfe", 5));
    WriteText(sdf, "");
    // Empty and binary files, .SSF or .SDF, each refuse with one "holds no sensor specification
    // settings" prompt.
    for (const std::string& f : {empty, binary, sdf}) {
        prompt().clear();
        EXPECT_FALSE(m.Load(f, false)) << f;
        EXPECT_EQ(prompt().count("holds no sensor specification settings"), 1) << f;
    }
    // A missing file and text with no known section also refuse. The record bytes and the change
    // counter stay as they were.
    EXPECT_FALSE(m.Load(folder.file("missing.SSF"), false));
    EXPECT_FALSE(m.LoadFromText("[Nothing]\nA=1", true));
    EXPECT_TRUE(SameBytes(m.SysConfig, before));
    EXPECT_EQ(settingsChanged, 0);
}

TEST_F(LegacySpecFile, DispatchByExtensionAndBoardType)
{
    TLegacyConfiguration source;
    source.Clock = [] { return Moment; };
    FillBytes(source.SysConfig, 9);
    const char* question = "Binary configuration data can only be used for verification";
    ASSERT_TRUE(source.SaveBinary(folder.file("cfg.BSF")));
    // The same bytes under .BCF show that both extensions take the binary path.
    std::filesystem::copy_file(folder.file("cfg.BSF"), folder.file("cfg.BCF"));
    for (const char* ext : {".BSF", ".BCF"}) {
        const std::string file = folder.file(std::string("cfg") + ext);
        TLegacyConfiguration m;
        prompt().clear();
        // The queued No answers the question, whose default button is No, and the load refuses.
        // Yes then loads the saved bytes unchanged.
        prompt().answers = {platform::PromptAnswer::No};
        EXPECT_FALSE(m.Load(file, false));
        ASSERT_EQ(prompt().count(question), 1);
        EXPECT_EQ(prompt().last().defaultButton, platform::PromptAnswer::No);
        prompt().answers = {platform::PromptAnswer::Yes};
        EXPECT_TRUE(m.Load(file, false)) << ext;
        EXPECT_TRUE(SameBytes(m.SysConfig, source.SysConfig));
        TLegacyConfiguration unattended;
        // With no prompt set the question cannot be asked, so the load refuses. The recorder is
        // put back before the next extension.
        platform::setPrompt(nullptr);
        EXPECT_FALSE(unattended.Load(file, false));
        platform::setPrompt(&prompt());
    }

    // ".SDF": the board type picks the reader; an unknown one or no link
    // refuses. The 32M and 3225 frequency steps tell which reader ran.
    const std::string sdf = folder.file("older.SDF");
    WriteText(sdf, "[WaveformData]\nFrequency_kHz=250\nCycles=6\n[PreProcess]\n[Adjustment]\nTension=0.25\n");
    struct Case {
        CBoardType board;
        bool loads;
        std::uint16_t period;
        float tension;
    } cases[] = {
        {CBoardType::bd836_650, true, 2000, 0.0f}, {CBoardType::bd836_090, true, 2000, 0.0f},
        {CBoardType::bd836_361, true, 2000, 0.25f}, {CBoardType::bd836_001, true, 2000, 0.25f},
        {CBoardType::bd836_052, true, 2000, 0.25f}, {CBoardType::bd836_060, false, 0, 0.0f},
        {CBoardType::bdUnknown, false, 0, 0.0f},
    };
    TConfigFakeLink link;
    useLink(link);
    // Boards 650 and 090 load without keeping the tension, while 361, 001 and 052 keep 0.25.
    // Boards 060 and unknown refuse with the hardware prompt and leave cycles at zero.
    for (const Case& k : cases) {
        link.board = k.board;
        TLegacyConfiguration m;
        prompt().clear();
        const int changed = settingsChanged;
        EXPECT_EQ(m.Load(sdf, false), k.loads) << static_cast<int>(k.board);
        EXPECT_EQ(settingsChanged, changed) << "an .SDF file announces nothing";
        if (k.loads) {
            EXPECT_EQ(val(m.SysConfig.PingSignal.byCycles), 6);
            EXPECT_EQ(m.fLoadedTension, k.tension);
            EXPECT_TRUE(prompt().empty());
        } else {
            EXPECT_EQ(prompt().firstText(), "Unsupported Hardware version : Please attach or reselect required version");
            EXPECT_EQ(val(m.SysConfig.PingSignal.byCycles), 0);
        }
    }
    // With no link at all, the .SDF load refuses with the same hardware prompt.
    TMeterLink::link = nullptr;
    TMeterLink::connected = false;
    TLegacyConfiguration m;
    prompt().clear();
    EXPECT_FALSE(m.Load(sdf, false));
    EXPECT_EQ(prompt().firstText(), "Unsupported Hardware version : Please attach or reselect required version");
}

TEST_F(LegacySpecFile, SavingKeepsTheFilesOtherSectionsAndWritesTheCompanion)
{
    const std::string file = folder.file("meter.SSF");
    WriteText(file, "[Adjustment]\nTension=0.4\nFSV=3\n[AutoSetUp]\nMode=3\n[PingSignal]\nOwn=1\n");
    SLegacyConfiguration zero{};
    TLegacyConfiguration m(zero);
    ASSERT_TRUE(m.LoadFromText("[PreProcess]", false));
    ASSERT_TRUE(m.Save(file));
    TMemIniFile saved(file);
    // Save merges into the file: sections and keys it does not write stay as they were, and its
    // own keys, such as the default Cycles=4, are added.
    EXPECT_EQ(saved.ReadString("Adjustment", "Tension", ""), "0.4");
    EXPECT_EQ(saved.ReadString("Adjustment", "FSV", ""), "3");
    EXPECT_EQ(saved.ReadString("AutoSetUp", "Mode", ""), "3");
    EXPECT_EQ(saved.ReadString("PingSignal", "Own", ""), "1");
    EXPECT_EQ(saved.ReadString("PingSignal", "Cycles", ""), "4");

    // [FullCurve] is the table as it stands (no spline run first).
    m.AdjTable3225.fFSV = 12.5f;
    // The full curve is written from the table as it stands, without running the spline first.
    m.AdjTable3225.fValue[199] = 0.75f;
    TMemIniFile ini;
    ASSERT_TRUE(m.Save(ini));
    EXPECT_EQ(ini.ReadString("FullCurve", "FSV", ""), "12.5");
    EXPECT_EQ(ini.ReadString("FullCurve", "P199", ""), "0.75");
    // The table is cleared so the companion written below matches the golden file.
    m.AdjTable3225 = {};

    m.Clock = [] { return Moment; };
    const std::string bsf = folder.file("meter.BSF");
    // Saving to .BSF writes the binary form and a companion .SSF whose name holds the file's name
    // and the clock's moment. It holds the defaults, so it equals the golden file.
    ASSERT_TRUE(m.Save(bsf));
    const std::string companion = folder.file("meter(BSFSource03-05-24[14.05]).SSF");
    ASSERT_TRUE(FileExists(companion));
    EXPECT_EQ(testsupport::fileText(companion), testsupport::fileText(Fixture("defaults.SSF")));
    TLegacyConfiguration back;
    // LoadBinary gives back the same record bytes.
    ASSERT_TRUE(back.LoadBinary(bsf));
    EXPECT_TRUE(SameBytes(back.SysConfig, m.SysConfig));

    // An unreadable file is not overwritten.
    const std::string locked = folder.file("locked.SSF");
    WriteText(locked, "[PreProcess]\n");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // The check runs only where the file really cannot be read, since some processes can still
    // read it despite the permissions.
    if (!TMemIniFile().LoadFromFile(locked)) {
        // Save returns false for a file it cannot read, and the file keeps its contents.
        EXPECT_FALSE(m.Save(locked));
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
        EXPECT_EQ(testsupport::fileText(locked), "[PreProcess]\n");
    }

    // Through the accessor.
    TLegacyConfigAccess access(&m);
    // The accessor passes each call to the model it was given. Its LoadFromText with true takes
    // the 32M reader for the older layout and gives period 2000.
    EXPECT_EQ(access.saveToText(), m.SaveToText());
    EXPECT_TRUE(access.save(folder.file("other.SSF")));
    EXPECT_TRUE(access.Load(folder.file("other.SSF"), true));
    EXPECT_TRUE(access.LoadFromText("[WaveformData]\nFrequency_kHz=250\n", true));
    EXPECT_EQ(val(m.SysConfig.PingSignal.wPeriod), 2000);
    TMemIniFile out;
    EXPECT_TRUE(access.Save(out));
    EXPECT_TRUE(access.Load(out, false));
    // After saving into an ini and loading it back, the ini's text equals the model's own text.
    EXPECT_EQ(out.GetText(), m.SaveToText());
}

TEST_F(LegacySpecFile, MutatedFilesLoadWithoutHarm)
{
    const std::string golden = testsupport::fileText(Fixture("defaults.SSF"));
    // A fixed seed gives the same 3000 mutations on every run.
    std::mt19937 random(16);
    TLegacyConfiguration m;
    for (int i = 0; i < 3000; ++i) {
        std::string text = golden;
        // Each round makes between 1 and 8 edits.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
            // An edit overwrites one character with a random byte, erases up to 39 characters, or
            // inserts one of twelve separator and digit characters.
            case 0: text[at] = static_cast<char>(random()); break;
            case 1: text.erase(at, random() % 40); break;
            default: text.insert(at, 1, "=[]\n-0x$,.9e"[random() % 12]); break;
            }
            // When erasing empties the text, "x" takes its place, because the next random() %
            // text.size() would divide by zero.
            if (text.empty())
                text = "x";
        }
        // The result is ignored, and the flag alternates so both older readers run. The test fails
        // only if a load throws or crashes.
        m.LoadFromText(text, (i & 1) != 0);
    }
    // Getting through all the rounds is the pass.
    SUCCEED();
}

}  // namespace
