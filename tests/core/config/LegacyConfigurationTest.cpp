// The older generation's model: its conversions through the driver records,
// send and check outcomes, the hexadecimal form, the dump and the printed
// summary.
#include "core/config/LegacyConfiguration.h"

#include "ConfigTestSupport.h"
#include "core/Checksum.h"
#include "core/CubicSpline.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class LegacyConfiguration : public TConfigTest {
protected:
    // After the base setup, the model gets a three-point curve from 0 to 10 with tension 0.15. The
    // spline it yields is therefore not flat, which gives the table checks below something to
    // find.
    void SetUp() override
    {
        TConfigTest::SetUp();
        SAdjustment& lin = model.SysConfig.PostProcess.Linearisation;
        lin.fTension = 0.15f;
        lin.fEnd = 10.0f;
        lin.Points[0] = {2.0f, 1.1f};
        lin.Points[1] = {5.0f, 1.0f};
        lin.Points[2] = {10.0f, 0.98f};
    }

    TLegacyConfiguration model;
};

TEST_F(LegacyConfiguration, NewModel)
{
    // A second, untouched model, because SetUp has already given `model` a curve.
    TLegacyConfiguration fresh;
    EXPECT_TRUE(SameBytes(fresh.SysConfig, SLegacyConfiguration{}));
    EXPECT_TRUE(SameBytes(fresh.AdjTable3225, SAdjustmentTable3225{}));
    EXPECT_EQ(fresh.LogTable(192), 1.0f);
    EXPECT_EQ(fresh.LogTable(48), 0.001f);
    // Index 0 is compared within float rounding, while 192 and 48 match exactly; index 1000 clamps
    // to the last entry, 199.
    EXPECT_FLOAT_EQ(fresh.LogTable(0), 0.0001f);
    EXPECT_EQ(fresh.LogTable(1000), fresh.LogTable(199));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fresh.pSysConfig()) % 4, 0u);
    // pAdjTableRef points at the model's own table, not at a copy.
    EXPECT_EQ(fresh.pAdjTableRef(), &fresh.AdjTable3225);
}

TEST_F(LegacyConfiguration, DriverRecordsCarryARealAdjustmentTableAndAValidChecksum)
{
    // The free CalculateCubicSpline over the same curve gives the reference table for both driver
    // records.
    const SAdjustment curve = model.SysConfig.PostProcess.Linearisation;
    SAdjustmentTable3225 expected{};
    CalculateCubicSpline(curve, expected);

    // SysConfig3225() runs the spline into AdjTable3225 and puts that table into the record, so
    // both match the reference.
    const SConfiguration3225 r3225 = model.SysConfig3225();
    EXPECT_TRUE(SameBytes(r3225.OutputAdjust, expected));
    EXPECT_TRUE(SameBytes(model.AdjTable3225, expected));
    // Entry 170 differs from 1.0, which shows the table came from the curve and is not flat.
    EXPECT_NE(val(r3225.OutputAdjust.fValue[170]), 1.0f);
    EXPECT_EQ(val(r3225.wChecksum), RecordChecksum(r3225));

    // Clearing the table first shows that SysConfig32M runs the spline itself and does not copy a
    // stale table.
    model.AdjTable3225 = SAdjustmentTable3225{};
    const SConfiguration32M r32M = model.SysConfig32M();
    EXPECT_TRUE(SameBytes(r32M.OutputAdjust, expected));
    EXPECT_EQ(val(r32M.wChecksum), RecordChecksum(r32M));

    // Writing a driver record back leaves a valid checksum; the 3225 record
    // also hands over its table, the 32M record does not.
    SConfiguration3225 in3225 = r3225;
    // Both setters refresh the model's checksum. Only the 3225 setter copies the output table into
    // AdjTable3225, so the 0.5 it stored survives the 32M write of 0.25.
    in3225.OutputAdjust.fValue[0] = 0.5f;
    model.SysConfig3225(in3225);
    EXPECT_EQ(val(model.SysConfig.wChecksum), RecordChecksum(model.SysConfig));
    EXPECT_EQ(model.AdjTable3225.fValue[0], 0.5f);
    SConfiguration32M in32M = r32M;
    in32M.OutputAdjust.fValue[0] = 0.25f;
    model.SysConfig32M(in32M);
    EXPECT_EQ(val(model.SysConfig.wChecksum), RecordChecksum(model.SysConfig));
    EXPECT_EQ(model.AdjTable3225.fValue[0], 0.5f);

    // The model's own spline fills its table; a null curve changes nothing.
    model.AdjTable3225 = SAdjustmentTable3225{};
    // Through the member function, a null curve leaves the zero table alone, and the fixture curve
    // fills it exactly as the free function did.
    model.CalculateCubicSpline(nullptr);
    EXPECT_TRUE(SameBytes(model.AdjTable3225, SAdjustmentTable3225{}));
    model.CalculateCubicSpline(&curve);
    EXPECT_TRUE(SameBytes(model.AdjTable3225, expected));
}

TEST_F(LegacyConfiguration, SendAndStoreOutcomes)
{
    TConfigFakeLink link;
    link.kiv3_3 = false;  // the legacy model does not ask which link it is
    const struct {
        const char* what;
        bool connected, store;
        CResponse answer;
        bool result;
        const char* text;
    } cases[] = {
        {"not connected", false, true, CResponse::rsOK, false, "Locked"},
        {"stored", true, true, CResponse::rsOK, true, "Configuration Stored 1A2B"},
        {"store refused", true, true, CResponse::rsError, false, "Configuration Store Error"},
        {"sent", true, false, CResponse::rsOK, true, "Configuration Sent 1A2B"},
        {"send failed", true, false, CResponse::rsWrongSize, false, "Locked"},
    };
    // Each case's record holds only Controls.iInteger[0] = 0x1A2B, so the checksum, refreshed
    // whatever the outcome, is 0x1A2B. The success messages print it as 1A2B.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model.Clear();
        model.SysConfig.Controls.iInteger[0] = 0x1A2B;
        link.sendAnswer = link.storeAnswer = c.answer;
        TMeterLink::link = &link;
        TMeterLink::connected = c.connected;
        std::string sError;
        // A refused store reports "Configuration Store Error" here, and a wrong-size send reports
        // "Locked".
        EXPECT_EQ(model.Send(c.store, sError), c.result);
        EXPECT_EQ(sError, c.text);
        EXPECT_EQ(val(model.SysConfig.wChecksum), 0x1A2B);
    }
    // No case raises the mismatch prompt, since this model runs no generation check.
    EXPECT_TRUE(prompt().empty());

    TFakeLink pulseInput;  // a link without the operations raises through Send
    TMeterLink::link = &pulseInput;
    TMeterLink::connected = true;  // (making a link clears the flag)
    std::string sError;
    // Send and Check both let EMeterLinkError out of a link that lacks the operations.
    EXPECT_THROW(model.Send(true, sError), EMeterLinkError);
    EXPECT_THROW(model.Check(), EMeterLinkError);
}

TEST_F(LegacyConfiguration, HexForm)
{
    TLegacyConfiguration fresh;
    // The count 0x0564 is 1380 bytes, so a zero record is "0564:" followed by 2760 zeros.
    EXPECT_EQ(fresh.SaveToHex(), "0564:" + std::string(2760, '0'));
    FillBytes(model.SysConfig, 5);
    const std::string text = model.SaveToHex();
    EXPECT_TRUE(fresh.LoadFromHex(text));
    EXPECT_TRUE(SameBytes(fresh.SysConfig, model.SysConfig));
    TLegacyConfiguration target;
    // The counts 0565 and the Kiv3_3 model's 0518 are both refused with false.
    EXPECT_FALSE(target.LoadFromHex("0565:" + text.substr(5)));
    EXPECT_FALSE(target.LoadFromHex("0518:" + text.substr(5)));
    // "0564:" takes 5 characters and the first 2000 digits follow, so the stray 'x' sits at index
    // 2005. It raises EConvertError, and the fresh target stays all zero.
    EXPECT_THROW(target.LoadFromHex("0564:" + text.substr(5, 2000) + "x" + text.substr(2006)), EConvertError);
    EXPECT_TRUE(SameBytes(target.SysConfig, SLegacyConfiguration{}));
}

TEST_F(LegacyConfiguration, DumpWritesTheDriverRecordByteByByte)
{
    const std::string file = folder.file("dump.txt");
    // dump writes the bytes of the SysConfig3225 record in order, each as a decimal number
    // followed by CR LF.
    ASSERT_TRUE(model.dump(file));
    const SConfiguration3225 record = model.SysConfig3225();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    std::string expected;
    for (std::size_t i = 0; i < sizeof record; ++i)
        expected += std::to_string(bytes[i]) + "\r\n";
    EXPECT_EQ(folder.read("dump.txt"), expected);
    // A folder that does not exist makes dump return false.
    EXPECT_FALSE(model.dump(folder.file("no-such-folder/dump.txt")));
}

TEST_F(LegacyConfiguration, PrintedSummaryHasNoSidebandMethod)
{
    model.SysConfig.PingSignal.wPeriod = 2083;
    model.SysConfig.Capture.Sampling = CSamplingRate::sr6MHz;
    model.SysConfig.PreProcess.byFilterIndex = 31;
    model.SysConfig.ToF.Method2.wWidth = 60;
    model.SysConfig.ToF.Method2.wNoiseFloor = 12;
    TLineCollector prn;
    model.Print(prn);
    // The summary has 36 lines, three fewer than the Kiv3_3 summary's 39, because it has no
    // sideband method block.
    ASSERT_EQ(prn.lines.size(), 36u);
    EXPECT_EQ(prn.lines[1].second, "  Cycles=0 Phase Offset=0° Freq=240.04kHz");
    EXPECT_EQ(prn.lines[6].second, "  Accumulations=0 Sampling Rate=6.000MHz");
    // Sampling value 6MHz prints as 6.000MHz, and filter index 31 prints as 1200kHz.
    EXPECT_EQ(prn.lines[11].second, "  Filter=1200kHz Gain Setting Index=0.0");
    EXPECT_EQ(prn.lines[18].second, "    Width=60 samples, Floor=12");
    // The Analysis heading therefore moves up to index 19, where the Kiv3_3 summary shows the
    // sideband method, and it takes its own hue.
    EXPECT_EQ(prn.lines[19].second, "Analysis: Ctl=[0000 0000 0000 0000]");
    EXPECT_EQ(prn.lines[19].first, HueToColour(760, 100));
    // The fixture's first curve point (2, 1.1) prints with two decimals.
    EXPECT_EQ(prn.lines[25].second, "  (2.00, 1.10)");
}

}  // namespace
