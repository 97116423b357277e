// The Kiv3_3 model on its own and on a scripted link: the log table, the
// safety pass before a send, send and check outcomes, the hexadecimal form
// and the printed summary.
#include "core/config/Kiv3_3Configuration.h"

#include "ConfigTestSupport.h"
#include "core/Checksum.h"
#include "core/DqtUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

class Kiv3_3Configuration : public TConfigTest {
protected:
    TKiv3_3Configuration model;
};

TEST_F(Kiv3_3Configuration, NewModelAndItsTables)
{
    const SKiv3_3Configuration zero{};
    EXPECT_TRUE(SameBytes(model.SysConfig, zero));
    EXPECT_EQ(model.BinaryConfigDate, 0.0);
    EXPECT_EQ(model.fLoadedTension, 0.0f);
    // The log table is read at two known points: 192 holds 1.0 and 144 holds 0.1. The legacy test
    // adds 48 → 0.001 and 0 → 0.0001. Every checked point equals 10^((i − 192) / 48); for example,
    // (144 − 192) / 48 = −1 gives 0.1.
    EXPECT_EQ(model.GetLogTable(192), 1.0f);
    EXPECT_EQ(model.GetLogTable(144), 0.1f);
    // Indices outside the table are held to its ends.
    EXPECT_EQ(model.LogTable(-7), model.GetLogTable(0));
    // LogTable clamps its index, so −7 reads entry 0 and 200 reads entry 199, the last one.
    // GetLogTable is only given indices inside the table here.
    EXPECT_EQ(model.LogTable(200), model.GetLogTable(199));
    // The record's address must be a multiple of 4, checked through the remainder of the pointer
    // value.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(model.pSysConfig()) % 4, 0u);

    SKiv3_3Configuration filled;
    FillBytes(filled, 3);
    // Building a model from a record takes its bytes as they stand, so the seed-3 fill comes
    // through unchanged.
    TKiv3_3Configuration copy(filled);
    EXPECT_TRUE(SameBytes(copy.SysConfig, filled));
    // Both the date and the tension are set on the copy, so the checks after Assign can tell which
    // of the two it carries over.
    copy.BinaryConfigDate = 45000.5;
    copy.fLoadedTension = 0.7f;
    model.Assign(copy);
    EXPECT_TRUE(SameBytes(model.SysConfig, filled));
    EXPECT_EQ(model.BinaryConfigDate, 45000.5);
    EXPECT_EQ(model.fLoadedTension, 0.0f) << "Assign copies the record and the date only";
    // Clear zeroes the record only; the date that came in through Assign outlives it.
    model.Clear();
    EXPECT_TRUE(SameBytes(model.SysConfig, zero));
    EXPECT_EQ(model.BinaryConfigDate, 45000.5);

    // SetPosition(100, 25) sets the capture delay to 87.5 and the ToF initial value to the first
    // argument, 100.
    model.SetPosition(100, 25);
    EXPECT_EQ(val(model.SysConfig.Capture.fCaptureDelay), 87.5f);
    EXPECT_EQ(val(model.SysConfig.Kiv3_3ToF.fInitialValue), 100.0f);
    // SetGain writes its argument straight into the pre-process gain byte.
    model.SetGain(9);
    EXPECT_EQ(val(model.SysConfig.PreProcess.byGain), 9);
}

TEST_F(Kiv3_3Configuration, MakeSafeResetsAnUnusableCurveAndAlwaysClearsBlockAveraging)
{
    // The usable curve uses the array method and runs from 0 to 10, with first point (2, 3): a
    // positive finite x and a non-negative y. Clear has left the correction control at zero.
    // make_safe must leave such a curve byte for byte as it is.
    const auto usable = [](SKiv3_3Configuration& c) {
        SAdjustment& lin = c.Kiv3_3PostProcess.Linearisation;
        lin.Method = CLinearisationMethod::lmArray;
        lin.fTension = 0.3f;
        lin.fStart = 0.0f;
        lin.fEnd = 10.0f;
        lin.Points[0] = {2.0f, 3.0f};
        lin.Points[1] = {4.0f, 5.0f};
    };
    // Each case changes one field of the usable curve and says whether make_safe must replace it.
    // The curve counts as unusable with a set correction control, an end equal to the start, the
    // parametric method, a first x of 0, a negative first y, or any start, end or first point that
    // is not finite.
    const struct {
        const char* what;
        std::function<void(SKiv3_3Configuration&)> change;
        bool reset;
    } cases[] = {
        {"usable", [](SKiv3_3Configuration&) {}, false},
        {"correction control set", [](SKiv3_3Configuration& c) { c.Kiv3_3PostProcess.wCorCtrl = 1; }, true},
        {"end at start", [](SKiv3_3Configuration& c) { c.Kiv3_3PostProcess.Linearisation.fEnd = 0.0f; }, true},
        {"parametric", [](SKiv3_3Configuration& c) {
             c.Kiv3_3PostProcess.Linearisation.Method = CLinearisationMethod::lmParametric;
         }, true},
        {"first x at 0", [](SKiv3_3Configuration& c) { c.Kiv3_3PostProcess.Linearisation.Points[0].fXPosition = 0; }, true},
        {"first y negative", [](SKiv3_3Configuration& c) { c.Kiv3_3PostProcess.Linearisation.Points[0].fYValue = -1; }, true},
        {"start not a number", [](SKiv3_3Configuration& c) { c.Kiv3_3PostProcess.Linearisation.fStart = NaN; }, true},
        {"end infinite", [](SKiv3_3Configuration& c) { c.Kiv3_3PostProcess.Linearisation.fEnd = Inf; }, true},
        {"first x not a number", [](SKiv3_3Configuration& c) {
             c.Kiv3_3PostProcess.Linearisation.Points[0].fXPosition = NaN;
         }, true},
        {"first y infinite", [](SKiv3_3Configuration& c) { c.Kiv3_3PostProcess.Linearisation.Points[0].fYValue = Inf; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clear, then usable, then the change: each case's record differs from the usable one in a
        // single field, and nothing left by the previous case carries over.
        model.Clear();
        usable(model.SysConfig);
        c.change(model.SysConfig);
        // Every averaging field gets a non-zero value. That lets the checks below separate the
        // three fields make_safe zeroes (control word, block count, offset) from the three it
        // keeps (auxiliary count, coefficient, threshold).
        SBlocks& blocks = model.SysConfig.Averaging;
        blocks.wBlockCtrl = 0x1234;
        blocks.byNumber = 5;
        blocks.byAuxNumber = 6;
        blocks.fOffset = 2.5f;
        blocks.fCoeff = 0.75f;
        blocks.wThresholds[3] = 0x4321;
        // The copy taken before make_safe serves the byte comparison of a kept curve and the
        // correction control check.
        SKiv3_3Configuration before = model.SysConfig;

        model.make_safe();

        const SAdjustment& lin = model.SysConfig.Kiv3_3PostProcess.Linearisation;
        // The reset curve is the array method from 0 to 1 with its first point at (1, 1). The
        // tension and the points after the first are outside the reset, as the checks after this
        // branch show.
        if (c.reset) {
            EXPECT_EQ(lin.Method, CLinearisationMethod::lmArray);
            EXPECT_EQ(val(lin.fStart), 0.0f);
            EXPECT_EQ(val(lin.fEnd), 1.0f);
            EXPECT_EQ(val(lin.Points[0].fXPosition), 1.0f);
            EXPECT_EQ(val(lin.Points[0].fYValue), 1.0f);
        } else {
            EXPECT_TRUE(SameBytes(lin, before.Kiv3_3PostProcess.Linearisation));
        }
        // The tension and the later points stay either way.
        EXPECT_EQ(val(lin.fTension), 0.3f);
        EXPECT_EQ(val(lin.Points[1].fXPosition), 4.0f);
        // The correction control keeps its value even in the case where that value forced the
        // reset, so a reset record still carries it.
        EXPECT_EQ(val(model.SysConfig.Kiv3_3PostProcess.wCorCtrl), val(before.Kiv3_3PostProcess.wCorCtrl));
        EXPECT_EQ(val(blocks.wBlockCtrl), 0);
        EXPECT_EQ(val(blocks.byNumber), 0);
        EXPECT_EQ(val(blocks.fOffset), 0.0f);
        EXPECT_EQ(val(blocks.byAuxNumber), 6);
        EXPECT_EQ(val(blocks.fCoeff), 0.75f);
        EXPECT_EQ(val(blocks.wThresholds[3]), 0x4321);
        // make_safe ends by recomputing the checksum, so the record matches its checksum whichever
        // branch ran.
        EXPECT_EQ(val(model.SysConfig.wChecksum), RecordChecksum(model.SysConfig));
    }
}

TEST_F(Kiv3_3Configuration, SendAndStoreOutcomes)
{
    // One fake link serves every case; its send and store counters are zeroed at the top of each
    // case.
    TConfigFakeLink link;
    // A record whose words sum to $00AB.
    const auto prepare = [&] {
        model.Clear();
        // Every other word is zero after Clear, so the word sum is 0x00AB. The success messages
        // print it as four hex digits.
        model.SysConfig.RunParameters.wRunCtrl = 0x00AB;
        model.SysConfig.wChecksum = 0x5555;  // stale: Send refreshes it
    };
    // Each case gives the connected flag, whether the link reports the Kiv3_3 generation, store or
    // send only, and the link's answer. It also gives the expected result, message, call counts
    // and whether the mismatch prompt appears.
    const struct {
        const char* what;
        bool connected, kiv3_3, store;
        CResponse answer;
        bool result;
        const char* text;
        int sends, stores;
        bool mismatch;
    } cases[] = {
        {"not connected", false, true, true, CResponse::rsOK, false, "Locked", 0, 0, false},
        {"another generation's link", true, false, true, CResponse::rsOK, false, "Locked", 0, 0, true},
        {"stored", true, true, true, CResponse::rsOK, true, "Configuration Stored 00AB", 0, 1, false},
        {"store refused", true, true, true, CResponse::rsFail, false, "CONFIG STORE ERROR", 0, 1, false},
        {"sent", true, true, false, CResponse::rsOK, true, "Configuration Sent 00AB", 1, 0, false},
        {"send timed out", true, true, false, CResponse::rsTimeOut, false, "Locked", 1, 0, false},
    };
    // A store calls only the store operation (one store, no sends). "Locked" covers a disconnected
    // link, a link of another generation and a timed-out send. Only the wrong generation raises
    // the mismatch prompt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        link.sends = link.stores = 0;
        link.kiv3_3 = c.kiv3_3;
        // Both answers get the same value, so the case holds whichever operation Send calls.
        link.sendAnswer = link.storeAnswer = c.answer;
        prompt().clear();
        // The link pointer and the connected flag are static members of TMeterLink that Send
        // reads, so each case sets them again.
        TMeterLink::link = &link;
        TMeterLink::connected = c.connected;
        // The placeholder shows that every outcome, each failure included, writes the message.
        std::string sError = "(untouched)";
        EXPECT_EQ(model.Send(c.store, sError), c.result);
        EXPECT_EQ(sError, c.text);
        EXPECT_EQ(link.sends, c.sends);
        EXPECT_EQ(link.stores, c.stores);
        EXPECT_EQ(prompt().texts(), c.mismatch ? std::vector<std::string>{"Mismatch of configuration and link"}
                                           : std::vector<std::string>{});
        // The stale 0x5555 is replaced in every case, even the ones refused before the link is
        // called, so the checksum is refreshed ahead of those checks.
        EXPECT_EQ(val(model.SysConfig.wChecksum), 0x00AB);
    }
}

TEST_F(Kiv3_3Configuration, TheTextShowsTheChecksumOfTheRecordTheLinkSent)
{
    TConfigFakeLink link;
    // The fake's onSend hook runs inside the link's send and calls make_safe there. That changes
    // the zero record after Send has already refreshed the checksum.
    useLink(link);
    // As the real link makes the record safe before it hands it over.
    link.onSend = [&] { model.make_safe(); };
    std::string sError;
    ASSERT_TRUE(model.Send(true, sError));
    // HexDigits with width 4 builds the expected message from the checksum of the record as
    // make_safe left it, not the one computed at the start of Send.
    EXPECT_EQ(sError, "Configuration Stored " + HexDigits(RecordChecksum(model.SysConfig), 4));
    EXPECT_NE(sError, "Configuration Stored 0000") << "the zero record changed on its way";
}

TEST_F(Kiv3_3Configuration, ALinkWithoutTheOperationRaisesThroughSendAndCheck)
{
    TFakeLink plain;  // keeps the interface's raising defaults
    // This fake claims the Kiv3_3 generation, so Send gets past the generation check and reaches a
    // link operation the fake does not override. The interface's raising default then runs, and
    // EMeterLinkError leaves both Send and Check uncaught.
    struct TKiv3_3Fake : TFakeLink {
        bool isKiv3_3() override { return true; }
    } fake;
    TMeterLink::link = &fake;
    TMeterLink::connected = true;
    std::string sError;
    EXPECT_THROW(model.Send(false, sError), EMeterLinkError);
    EXPECT_THROW(model.Check(), EMeterLinkError);
    // The plain fake reports another generation, so Send refuses at the generation check and never
    // calls the raising operation.
    TMeterLink::link = &plain;
    EXPECT_FALSE(model.Send(false, sError)) << "mismatch: nothing reaches the link";
}

TEST_F(Kiv3_3Configuration, CheckNeedsAValidLink)
{
    TConfigFakeLink link;
    // wRunCtrl = 7 is the record's only non-zero word, so the refreshed checksum is 7.
    model.SysConfig.RunParameters.wRunCtrl = 7;
    // No link is installed yet, so Check refuses, but only after refreshing the checksum.
    EXPECT_FALSE(model.Check());
    EXPECT_EQ(val(model.SysConfig.wChecksum), 7) << "refreshed before anything else";
    useLink(link);
    // With a valid link, Check returns the link's own answer, false and then true, and the fake
    // counts each call.
    link.checkAnswer = false;
    EXPECT_FALSE(model.Check());
    link.checkAnswer = true;
    EXPECT_TRUE(model.Check());
    EXPECT_EQ(link.checks, 2);
    // Once the fake reports its library as not loaded, Check refuses before calling it, so the
    // count stays at 2.
    link.loaded = false;  // no library: the link is not valid
    EXPECT_FALSE(model.Check());
    EXPECT_EQ(link.checks, 2);
}

TEST_F(Kiv3_3Configuration, HexRoundTripAndRefusals)
{
    // The count 0x0518 is 1304 bytes at two hex digits each, so a zero record is "0518:" followed
    // by 2608 zeros.
    const std::string zeros = "0518:" + std::string(2608, '0');
    EXPECT_EQ(model.SaveToHex(), zeros);
    FillBytes(model.SysConfig, 11);
    const std::string text = model.SaveToHex();
    ASSERT_EQ(text.size(), 5u + 2608u);
    // A seed-11 fill starts with byte 11, written as upper-case 0B right after the colon.
    EXPECT_EQ(text.substr(0, 7), "0518:0B");

    TKiv3_3Configuration other;
    EXPECT_TRUE(other.LoadFromHex(text));
    EXPECT_TRUE(SameBytes(other.SysConfig, model.SysConfig));
    // A text of zeros loads too, replacing the filled bytes with zeros.
    EXPECT_TRUE(other.LoadFromHex(zeros));
    EXPECT_TRUE(SameBytes(other.SysConfig, SKiv3_3Configuration{}));

    // The lower-cased copy checks that digits are read in either case. The leading blanks and the
    // words after the last byte check that blanks before the count are skipped and nothing past
    // 1304 bytes is read.
    std::string lower = text;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(other.LoadFromHex("  " + lower + "  trailing text is not read"));
    EXPECT_TRUE(SameBytes(other.SysConfig, model.SysConfig));

    // Refused whole: the record keeps what it held.
    std::string badLast = text;
    // Spoiling the final digit and the first data digit (index 5, just after "0518:") shows the
    // loader checks every digit before it stores any byte.
    badLast.back() = 'G';
    std::string badFirst = text;
    badFirst[5] = '%';
    // A wrong shape returns false: a count other than 0518 (even the legacy 0564), a short or
    // missing body, no colon, or empty text. A non-hex digit anywhere, including the count, raises
    // EConvertError.
    const struct {
        const char* what;
        std::string text;
        bool raises;
    } refusals[] = {
        {"wrong count", "0517:" + text.substr(5), false},
        {"count of the legacy record", "0564:" + text.substr(5) + "0000000000000000000000000000000000", false},
        {"one byte short", text.substr(0, text.size() - 2), false},
        {"no colon", text.substr(5), false},
        {"empty", "", false},
        {"bad last digit", badLast, true},
        {"bad first digit", badFirst, true},
        {"bad count digit", "05Z8:" + text.substr(5), true},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        TKiv3_3Configuration target;
        // The seed-99 fill means that a refusal which wrote even one byte would show up in the
        // comparison at the end.
        FillBytes(target.SysConfig, 99);
        const SKiv3_3Configuration before = target.SysConfig;
        if (r.raises) {
            try {
                target.LoadFromHex(r.text);
                ADD_FAILURE() << "nothing raised";
            } catch (const EConvertError& e) {
                EXPECT_STREQ(e.what(), "Illegal Hexadecimal Character");
            }
        } else {
            EXPECT_FALSE(target.LoadFromHex(r.text));
        }
        EXPECT_TRUE(SameBytes(target.SysConfig, before));
    }
    EXPECT_EQ(settingsChanged, 0) << "the hexadecimal form notifies nobody";
}

TEST_F(Kiv3_3Configuration, PrintedSummary)
{
    SKiv3_3Configuration& c = model.SysConfig;
    c.Kiv3_3PingSignal.wPingCtrl = 0x0006;  // output type 1, window 2
    c.Kiv3_3PingSignal.byCycles = 4;
    c.Kiv3_3PingSignal.iPhase = -90;
    // A period of 2083 prints as Freq=240.04kHz, since 500000 / 2083 ≈ 240.038. The legacy text
    // form writes the same quotient in full.
    c.Kiv3_3PingSignal.wPeriod = 2083;
    // The gain byte prints divided by 100 (150 → 1.5) and the signed offset divided by 10 (−15 →
    // −1.5).
    c.Kiv3_3PingSignal.byGain = 150;
    c.Kiv3_3PingSignal.sbOffset = -15;
    c.Kiv3_3PingSignal.byAttack = 50;
    c.Capture.Sampling = CSamplingRate::sr2MHz;
    c.Capture.byAccumulations = 16;
    // The delay prints with one decimal, so 60.25 shows as 60.3.
    c.Capture.fCaptureDelay = 60.25f;
    c.Capture.wInterPingDelay = 1400;
    c.Capture.wAcqCtrl = 3;
    // A block number of 3 prints as Blocks=8, and filter index 6 prints as Filter=100kHz.
    c.Averaging.byNumber = 3;
    c.PreProcess.byFilterIndex = 6;
    c.Kiv3_3ToF.wToFCtrl = 0x8001;
    c.Kiv3_3ToF.fInitialValue = 60.0f;
    // Each method's filter prints as 1 over its recursive factor, so 0.25 gives Filter=1/4. The
    // selection word prints in hex as BEEF.
    c.Kiv3_3ToF.Threshold.fRecursive = 0.25f;
    c.Kiv3_3ToF.Threshold.wSelection = 0xBEEF;
    c.Kiv3_3ToF.Threshold.byThreshold = 40;
    c.Kiv3_3ToF.Monopole.fRecursive = 0.0f;  // division by 0 prints 0
    c.Kiv3_3ToF.Sideband.iPhaseSep = -5;
    c.Kiv3_3ToF.Sideband.byRepeat = 30;
    c.Kiv3_3Process.fDMFreqkHz = 240.0f;
    c.Kiv3_3Process.sbPhaseWndOffset = -3;
    c.Kiv3_3PostProcess.Linearisation.fTension = 0.5f;
    c.Kiv3_3PostProcess.Linearisation.fEnd = 10.0f;
    c.Kiv3_3PostProcess.Linearisation.Points[0] = {2.0f, 1.125f};

    TLineCollector prn;
    // The collector already holds a line. The count of 39 and the Ping line at index 0 show that
    // Print empties the collector before writing.
    prn.Add(0, "an old line");
    model.Print(prn);
    ASSERT_EQ(prn.lines.size(), 39u);
    const std::vector<std::string> head = {
        "Ping: Ctl=[0000 0000 0000 0110]",
        "  Cycles=4 Phase Offset=-90° Freq=240.04kHz",
        "  Ping Gain=1.5 Ping Offset=-1.5%° Slope=50%",
        "  Output Type=±[a,b], 0 (two resistor)",
        "  Window=Raised Cosine",
        "Capture: Ctl=[0000 0000 0000 0011]",
        "  Accumulations=16 Sampling Rate=2.000MHz",
        "  Offset=60.3μs Demod Freq=240.00kHz",
        "  Interping=1400μs Blocks=8",
        "  Noise Cancellation=Cyclic (8 member group fully symmetric)",
        "Filter:",
        "  Filter=100kHz Gain Setting Index=0.0",
        "ToF: Ctl=[1000 0000 0000 0001] Initial=60.0μs",
        "  Method 1: (Threshold) Ctl=[0000 0000 0000 0000]",
        "    Filter=1/4 Sel=BEEF Offset=0.0μs",
        "    Threshold=40%",
        "  Method 2: (Monpole) Ctl=[0000 0000 0000 0000]",
        "    Filter=1/0 Sel=0 Offset=0.0μs",
        "    Width=0 samples, Floor=0",
        "  Method 4: (Sideband) Ctl=[0000 0000 0000 0000]",
        "    Filter=1/0 Sel=0 Offset=0.0μs",
        "    FilterIndx=0 PhaseAdj=-5% Rpt=30",
        "Analysis: Ctl=[0000 0000 0000 0000]",
        "  WndOff=-3 WndWidth=0",
        "  DMFreq=240.0kHz",
        "Calibration: Ctl=[0000 0000 0000 0000]",
        "Output Adjustment:",
        "  Tension=0.5 Str=0.0μs End=10.0μs",
        "  (2.00, 1.13)",
        "  (0.00, 0.00)",
    };
    for (std::size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(prn.lines[i].second, head[i]) << "line " << i;
    EXPECT_EQ(prn.lines.back().second, "Speed of Sound Adjustment: TBD");
    // Each section in its hue.
    EXPECT_EQ(prn.lines[0].first, HueToColour(120, 100));
    EXPECT_EQ(prn.lines[5].first, HueToColour(280, 100));
    EXPECT_EQ(prn.lines[12].first, HueToColour(600, 100));
    EXPECT_EQ(prn.lines[19].first, HueToColour(465, 100));
    EXPECT_EQ(prn.lines.back().first, HueToColour(1240, 100));

    // Values no table holds, and the automatic block count.
    c.Kiv3_3PingSignal.wPingCtrl = 0x000C;
    // A zero period prints 0.00kHz instead of a quotient.
    c.Kiv3_3PingSignal.wPeriod = 0;
    // Block number 9, filter index 40 and output control 0x000C have no entry, so each prints as
    // "?".
    c.Averaging.byNumber = 9;
    c.PreProcess.byFilterIndex = 40;
    // Printing again into the same collector replaces its lines, so the indices mean what they did
    // in the first run.
    model.Print(prn);
    EXPECT_EQ(prn.lines[1].second, "  Cycles=4 Phase Offset=-90° Freq=0.00kHz");
    EXPECT_EQ(prn.lines[3].second, "  Output Type=?");
    EXPECT_EQ(prn.lines[8].second, "  Interping=1400μs Blocks=?");
    EXPECT_EQ(prn.lines[11].second, "  Filter=? Gain Setting Index=0.0");
    // Bit 0x80 of the run control makes the block count print as Auto whatever byNumber holds, and
    // filter index 255 prints as Off.
    c.RunParameters.wRunCtrl = 0x80;
    c.PreProcess.byFilterIndex = 255;
    model.Print(prn);
    EXPECT_EQ(prn.lines[8].second, "  Interping=1400μs Blocks=Auto");
    EXPECT_EQ(prn.lines[11].second, "  Filter=Off Gain Setting Index=0.0");
}

}  // namespace
