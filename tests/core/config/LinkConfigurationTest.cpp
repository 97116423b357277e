// The links' configuration objects against the simulated meters: each link
// reads its meter's configuration into its model, sends and stores it, keeps
// the model when a read fails, and stores a loaded binary settings file so
// that the meter's non-volatile copy holds exactly what the link sent.
#include "ConfigTestSupport.h"

#include "core/Checksum.h"
#include "core/CubicSpline.h"
#include "core/config/ConfigAccess.h"
#include "core/config/Kiv3_3Configuration.h"
#include "core/config/LegacyConfiguration.h"
#include "core/drivers/Kiv3_2MComponent.h"
#include "core/drivers/Kiv3_2_25Component.h"
#include "core/drivers/Kiv3_3Component.h"
#include "core/links/DorvexLink.h"
#include "core/links/Lumetto3_2_25Link.h"
#include "core/links/LumettoKiv3_3Link.h"
#include "core/links/ProcessLumettoLink.h"
#include "core/links/TessiqLinkLink.h"
#include "core/drivers/TessiqLink2_0Component.h"
#include "tests/support/SimControl.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr TColor Purple = 0x800080;
constexpr TColor Blue = 0xFF0000;
const TDateTime Moment = EncodeDateTime(2024, 5, 3, 14, 5, 9, 0);

// Checks the condition before each pause and returns true the moment it holds, including on the
// very first check. Between checks it sleeps 10 ms, so the default 3000 ms allows roughly 300
// checks before it gives up and returns false.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3000ms)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The deadline is tested only after a failed check, so the condition is always checked
        // once more before the function returns false.
        if (std::chrono::steady_clock::now() > until)
            return false;
        DelaySeconds(0.01);
    }
    return true;
}

// Fills a zeroed Record with the simulator's copy number nv. The tests use 0 as the meter's RAM
// copy and 1 as the non-volatile copy. A non-zero answer is only a non-fatal expectation, so the
// record is still returned and later comparisons fail instead of the test stopping.
template <class Record>
Record MeterCopy(int nv)
{
    Record r{};
    EXPECT_EQ(sim().readConfiguration(0, nv, &r, sizeof r), 0);
    return r;
}

// A linearisation with knots, so that the older meters' table is no flat 1.0.
void Knots(SAdjustment& lin)
{
    // Three knots at x = 2, 5 and 10 with y values that are not all 1.0. Tests later expect the
    // knot at x = 5 to reach the meter, and a sampled entry of the spline table built from these
    // knots to differ from 1.0.
    lin.Method = CLinearisationMethod::lmArray;
    lin.fTension = 0.15f;
    lin.fStart = 0.0f;
    lin.fEnd = 10.0f;
    lin.Points[0] = {2.0f, 1.1f};
    lin.Points[1] = {5.0f, 1.0f};
    lin.Points[2] = {10.0f, 0.98f};
}

// Base fixture that requires the simulator to be bound before any test runs. Its TearDown releases
// the simulator and clears the global link pointer. It then lets the subclass destroy its link and
// wrapper, and only afterwards counts open channels and resets the world.
class LinkConfigurationBase : public TConfigTest {
protected:
    void SetUp() override
    {
        TConfigTest::SetUp();
        ASSERT_TRUE(sim().bound) << "the simulated world is not beside the program: " << sim().error;
    }
    void TearDown() override
    {
        if (sim().bound)
            sim().release();
        // Cleared before dropLink frees the link, so the global pointer is never left pointing at
        // a destroyed link.
        TMeterLink::link = nullptr;
        dropLink();
        if (sim().bound) {
            // Counted only after dropLink, because the link and its library wrapper must be gone
            // before their channels can be closed.
            EXPECT_EQ(sim().openChannels(), 0) << "a channel outlived its library";
            sim().reset(nullptr);
        }
        TConfigTest::TearDown();
    }
    // Each fixture frees its own link and wrapper here. The call sits between clearing
    // TMeterLink::link and the open-channel check.
    virtual void dropLink() = 0;

    // Shared across tests, so each test clears it before the calls whose trace lines it counts.
    testsupport::TraceCollector& trace = testsupport::sharedTraces();
};

// ---------------------------------------------------------------------------
// Kiv3_3

class ThreadedKiv3_3LinkConfiguration : public LinkConfigurationBase {
protected:
    // Builds a one-cable Lumetto world and a Kiv3_3 link with a short poll interval. It then
    // publishes the link and takes the link's accessor and model as borrowed pointers. Unlike the
    // older fixture, it never starts the driver thread.
    void SetUp() override
    {
        LinkConfigurationBase::SetUp();
        // A non-zero answer from the simulator stops the test and prints the simulator's last
        // error.
        ASSERT_EQ(sim().reset("[cable 1]\nFamily=Lumetto\nSerial=FTCFG33\nBootMs=200\nRipple=0\n"), 0)
            << sim().lastError();
        dll = std::make_unique<TKiv3_3>();
        link = std::make_unique<TLumettoKiv3_3Link>(dll.get(), "FTCFG33");
        link->detector().setPollSeconds(0.02);
        // Ensures the link stays on the Kiv3_3 path rather than choosing the 3.2.25 driver.
        ASSERT_FALSE(link->shouldChangeToKiv3_2_25Driver(false, false));
        TMeterLink::link = link.get();
        // Set directly, because nothing here waits for a driver thread to report a connection.
        TMeterLink::connected = true;
        access = link->oConfiguration();
        // The cast relies on the Kiv3_3 link's accessor being a TKiv3_3ConfigAccess, which the
        // lifecycle test confirms with dynamic_cast.
        model = static_cast<TKiv3_3ConfigAccess*>(access)->oConfiguration;
    }
    void dropLink() override
    {
        // The link goes first because it holds a raw pointer to dll.
        link.reset();
        dll.reset();
    }

    std::unique_ptr<TKiv3_3> dll;
    std::unique_ptr<TLumettoKiv3_3Link> link;
    // Both pointers are owned by the link and dangle once dropLink has run.
    TConfigAccess* access = nullptr;
    TKiv3_3Configuration* model = nullptr;
};

TEST_F(ThreadedKiv3_3LinkConfiguration, RetrieveSendAndAFailedRetrieve)
{
    trace.clear();
    ASSERT_EQ(link->RetrieveConfiguration(), CResponse::rsOK);
    // Read after a successful retrieve: the model's record must match the meter's RAM copy byte
    // for byte.
    const auto ram = MeterCopy<SKiv3_3Configuration>(0);
    EXPECT_TRUE(SameBytes(model->SysConfig, ram));
    EXPECT_TRUE(trace.has("LumettoKiv3_3Link calling dll.getConfiguration", Purple));
    EXPECT_TRUE(trace.has("LumettoKiv3_3Link returned from calling dll.getConfiguration", Purple));
    // Exactly one copy message per successful retrieve.
    EXPECT_EQ(trace.countExact("LumettoKiv3_3Link copied received config to sysconfig", Purple), 1);

    // A failed read leaves the model as it was, and says nothing of a copy.
    FillBytes(model->SysConfig, 4);
    // Snapshot taken after filling the record with a known pattern, so any write by the failing
    // read would show up.
    const SKiv3_3Configuration before = model->SysConfig;
    // Arms a failure on the GetConfig entry so that the next retrieve answers rsFail.
    sim().failNext("Kiv3_3_GetConfig", 1, 1);
    trace.clear();
    EXPECT_EQ(link->RetrieveConfiguration(), CResponse::rsFail);
    EXPECT_TRUE(SameBytes(model->SysConfig, before));
    EXPECT_TRUE(trace.has("LumettoKiv3_3Link returned from calling dll.getConfiguration", Purple));
    EXPECT_EQ(trace.countExact("LumettoKiv3_3Link copied received config to sysconfig", Purple), 0);

    // A send makes the record safe first; the meter holds what it was given.
    model->SysConfig = ram;
    // The threshold must reach the meter unchanged. The averaging number 3 is expected to read
    // back as 0 in the model, which shows the send edits the model in place before sending it.
    model->SysConfig.RunParameters.wAmpThreshold = 4321;
    model->SysConfig.Averaging.byNumber = 3;
    ASSERT_EQ(link->SendConfiguration(), CResponse::rsOK);
    EXPECT_EQ(val(model->SysConfig.Averaging.byNumber), 0);
    // Compared after the send, so the meter must hold the adjusted record, with byNumber 0 rather
    // than the 3 set above.
    EXPECT_TRUE(SameBytes(MeterCopy<SKiv3_3Configuration>(0), model->SysConfig));
    EXPECT_EQ(val(MeterCopy<SKiv3_3Configuration>(0).RunParameters.wAmpThreshold), 4321);

    // Uses try/catch rather than EXPECT_THROW so that the exception's text can be checked as well
    // as its type.
    try {
        link->CheckConfiguration();
        ADD_FAILURE() << "CheckConfiguration answered";
    } catch (const EMeterLinkError& e) {
        EXPECT_STREQ(e.what(), "CheckConfiguration not supported by Kiv3_3");
    }
}

// A source model with a fixed clock saves a binary file built from the meter's non-volatile copy
// plus changes. The accessor then loads the file and stores it. The test checks the date, the
// trace, the non-volatile bytes, the checksum text and the number of set calls. A refused store
// must leave the meter untouched.
TEST_F(ThreadedKiv3_3LinkConfiguration, StoringALoadedBinaryFileReachesTheNonVolatileCopy)
{
    TKiv3_3Configuration source;
    source.Clock = [] { return Moment; };
    source.SysConfig = MeterCopy<SKiv3_3Configuration>(1);
    source.SysConfig.Controls.fReal[5] = 12.5f;
    Knots(source.SysConfig.Kiv3_3PostProcess.Linearisation);
    source.SysConfig.Kiv3_3PostProcess.wCorCtrl = 0;
    const std::string file = folder.file("meter.BSF");
    ASSERT_TRUE(source.SaveBinary(file));

    // As the diagnostics window does it.
    ASSERT_TRUE(access->LoadBinary(file));
    // The date equals Moment only if it was read back from the file written by source.
    EXPECT_EQ(model->BinaryConfigDate, Moment);
    std::string sError;
    trace.clear();
    // Passing true makes this a store; sError carries the status text even on success.
    ASSERT_TRUE(access->Send(true, sError)) << sError;
    EXPECT_TRUE(trace.has("link.storeConfiguration response=:0", Blue));
    const auto nv = MeterCopy<SKiv3_3Configuration>(1);
    EXPECT_TRUE(SameBytes(nv, model->SysConfig)) << "the non-volatile copy is what the link sent";
    EXPECT_EQ(val(nv.Controls.fReal[5]), 12.5f);
    EXPECT_EQ(val(nv.Kiv3_3PostProcess.Linearisation.Points[1].fXPosition), 5.0f);
    // Expects the stored text followed by the record's checksum as four hex digits, for example a
    // checksum of 0x1A2B gives four digits for 1A2B.
    EXPECT_EQ(sError, "Configuration Stored " + HexDigits(val(nv.wChecksum), 4));
    EXPECT_EQ(val(nv.wChecksum), RecordChecksum(nv));
    // A single set call shows the store went through the library exactly once.
    EXPECT_EQ(sim().callCount("Kiv3_3_SetConfig"), 1u);

    // A library that refuses: the text says so and nothing reached the meter.
    sim().failNext("Kiv3_3_SetConfig", 1, 1);
    // Changed after the failure is armed; the meter's copy must not pick up 99.
    model->SysConfig.Controls.fReal[5] = 99.0f;
    EXPECT_FALSE(access->Send(true, sError));
    EXPECT_EQ(sError, "CONFIG STORE ERROR");
    EXPECT_EQ(val(MeterCopy<SKiv3_3Configuration>(1).Controls.fReal[5]), 12.5f);
    // The Kiv3_3 accessor throws EConfigAccessError, while the Kiv3_3 link itself threw
    // EMeterLinkError above.
    EXPECT_THROW(access->Check(), EConfigAccessError);
}

// ---------------------------------------------------------------------------
// The two older libraries

template <class Traits>
class ThreadedOlderLinkConfiguration : public LinkConfigurationBase {
protected:
    using Record = typename Traits::Record;

    // Starts the driver, waits up to the default 3 s for the connected flag and then opens comms.
    // It waits again until the simulator reports protocol 1 on 0 before taking the accessor and
    // model.
    void SetUp() override
    {
        LinkConfigurationBase::SetUp();
        ASSERT_EQ(sim().reset(Traits::World), 0) << sim().lastError();
        dll = std::make_unique<typename Traits::Wrapper>();
        link = std::make_unique<typename Traits::Link>(dll.get(), Traits::Serial);
        link->connectDriver();
        // The driver must have loaded before the link is published globally.
        ASSERT_TRUE(link->okLoadDriver());
        TMeterLink::link = link.get();
        // The flag is set by the driver thread, so it is read atomically inside the polling
        // lambda.
        ASSERT_TRUE(waitUntil([] { return TMeterLink::connected.load(); }));
        // The older Lumetto talks text until it is told otherwise.
        link->openComms();
        ASSERT_TRUE(waitUntil([] { return sim().protocol(0) == 1; }));
        access = link->oConfiguration();
        model = static_cast<TLegacyConfigAccess*>(access)->oConfiguration;
    }
    void dropLink() override
    {
        link.reset();
        dll.reset();
    }

    // Converts the model into the meter's record type, which is what the link is expected to send.
    // The tests compare the meter's copies against it.
    Record sent() { return Traits::Read(*model); }

    std::unique_ptr<typename Traits::Wrapper> dll;
    std::unique_ptr<typename Traits::Link> link;
    TConfigAccess* access = nullptr;
    TLegacyConfiguration* model = nullptr;
};

// Each traits type supplies the world text, the serial and the Dorvex flag passed to Load. It also
// names the library entries to fail and converts between the legacy model and the meter's record.
struct Kiv3_2_25Traits {
    using Record = SConfiguration3225;
    using Wrapper = TKiv3_2_25;
    using Link = TLumetto3_2_25Link;
    static constexpr const char* World = "[cable 1]\nFamily=Lumetto-3.2\nSerial=FTCFG32\nBootMs=200\nRipple=0\n";
    static constexpr const char* Serial = "FTCFG32";
    static constexpr bool Dorvex = false;
    static constexpr const char* RetrieveEntry = "Kiv3_2_25_RetrieveConfiguration";
    static constexpr const char* StoreEntry = "Kiv3_2_25_StoreConfiguration";
    static Record Read(TLegacyConfiguration& m) { return m.SysConfig3225(); }
    static void Write(TLegacyConfiguration& m, const Record& r) { m.SysConfig3225(r); }
};

struct Kiv3_2MTraits {
    using Record = SConfiguration32M;
    using Wrapper = TKiv3_2M;
    using Link = TDorvexLink;
    static constexpr const char* World = "[cable 1]\nFamily=Dorvex\nSerial=FTCFG2M\nBootMs=200\nRipple=0\n";
    static constexpr const char* Serial = "FTCFG2M";
    static constexpr bool Dorvex = true;
    static constexpr const char* RetrieveEntry = "Kiv3_2M_RetrieveConfiguration";
    static constexpr const char* StoreEntry = "Kiv3_2M_StoreConfiguration";
    static Record Read(TLegacyConfiguration& m) { return m.SysConfig32M(); }
    static void Write(TLegacyConfiguration& m, const Record& r) { m.SysConfig32M(r); }
};

using OlderLinks = ::testing::Types<Kiv3_2_25Traits, Kiv3_2MTraits>;
// Every TYPED_TEST below runs once for each of the two traits types.
TYPED_TEST_SUITE(ThreadedOlderLinkConfiguration, OlderLinks);

// Retrieve converts the RAM copy and sets a valid checksum, and a failed retrieve leaves the model
// alone. Send writes only RAM with a spline-derived adjustment table; store then copies that
// record to the non-volatile copy.
TYPED_TEST(ThreadedOlderLinkConfiguration, RetrieveSendStoreAndAFailedRetrieve)
{
    using Record = typename TypeParam::Record;
    auto& model = *this->model;
    ASSERT_EQ(this->link->RetrieveConfiguration(), CResponse::rsOK);
    const Record ram = MeterCopy<Record>(0);
    TLegacyConfiguration expected;
    // The expected model is built through the same Write conversion, so the check covers the
    // link's conversion rather than a raw byte copy.
    TypeParam::Write(expected, ram);
    EXPECT_TRUE(SameBytes(model.SysConfig, expected.SysConfig)) << "converted from the meter's RAM copy";
    EXPECT_EQ(val(model.SysConfig.wChecksum), RecordChecksum(model.SysConfig));

    FillBytes(model.SysConfig, 8);
    const SLegacyConfiguration before = model.SysConfig;
    // With this failure armed, the older links answer rsTimeOut, whereas Kiv3_3 answered rsFail.
    sim().failNext(TypeParam::RetrieveEntry, 4, 1);
    EXPECT_EQ(this->link->RetrieveConfiguration(), CResponse::rsTimeOut);
    EXPECT_TRUE(SameBytes(model.SysConfig, before)) << "a failed read leaves the model";

    // Send: RAM only; store: both copies; each the converted record with a
    // real output-adjustment table.
    TypeParam::Write(model, ram);
    model.SysConfig.RunParameters.wDiffThreshold = 77;
    Knots(model.SysConfig.PostProcess.Linearisation);
    // Snapshot that proves the send does not touch the non-volatile copy.
    const Record nvBefore = MeterCopy<Record>(1);
    ASSERT_EQ(this->link->SendConfiguration(), CResponse::rsOK);
    const Record sentRecord = this->sent();
    EXPECT_TRUE(SameBytes(MeterCopy<Record>(0), sentRecord));
    EXPECT_TRUE(SameBytes(MeterCopy<Record>(1), nvBefore)) << "a send reached the non-volatile copy";
    EXPECT_EQ(val(sentRecord.RunParameters.wDiffThreshold), 77);
    SAdjustmentTable3225 table{};
    // Reference table computed from the same knots; the sent record's OutputAdjust must match it
    // byte for byte.
    CalculateCubicSpline(model.SysConfig.PostProcess.Linearisation, table);
    EXPECT_TRUE(SameBytes(sentRecord.OutputAdjust, table));
    // A flat table would hold 1.0 here, so this catches a table that was never computed.
    EXPECT_NE(val(sentRecord.OutputAdjust.fValue[170]), 1.0f);

    // After the store, the non-volatile copy must equal exactly what the send put in RAM.
    ASSERT_EQ(this->link->StoreConfiguration(), CResponse::rsOK);
    EXPECT_TRUE(SameBytes(MeterCopy<Record>(1), sentRecord));
}

TYPED_TEST(ThreadedOlderLinkConfiguration, StoringALoadedBinaryFileReachesTheNonVolatileCopy)
{
    using Record = typename TypeParam::Record;
    TLegacyConfiguration source;
    source.Clock = [] { return Moment; };
    // Starts from the meter's non-volatile record, converted into the legacy model.
    TypeParam::Write(source, MeterCopy<Record>(1));
    source.SysConfig.Controls.fReal[3] = 2.5f;
    Knots(source.SysConfig.PostProcess.Linearisation);
    const std::string file = this->folder.file("older.BSF");
    ASSERT_TRUE(source.SaveBinary(file));

    ASSERT_TRUE(this->access->LoadBinary(file));
    // Loading must reproduce the saved model byte for byte.
    EXPECT_TRUE(SameBytes(this->model->SysConfig, source.SysConfig));
    std::string sError;
    ASSERT_TRUE(this->access->Send(true, sError)) << sError;
    EXPECT_EQ(sError, "Configuration Stored " + HexDigits(val(this->model->SysConfig.wChecksum), 4));
    const Record nv = MeterCopy<Record>(1);
    EXPECT_TRUE(SameBytes(nv, this->sent())) << "the non-volatile copy is what the link sent";
    // fReal[3] in the model arrives as fValues[3] in the meter record, and the linearisation knots
    // arrive as OutputAdjParams.Steps.
    EXPECT_EQ(val(nv.Controls.fValues[3]), 2.5f);
    EXPECT_EQ(val(nv.OutputAdjParams.Steps[1].fXPosition), 5.0f);
    EXPECT_NE(val(nv.OutputAdjust.fValue[170]), 1.0f) << "the meter got a real adjustment table";
    EXPECT_EQ(val(nv.wChecksum), RecordChecksum(nv));

    sim().failNext(TypeParam::StoreEntry, 1, 1);
    EXPECT_FALSE(this->access->Send(true, sError));
    // The older links use this wording, not the Kiv3_3 "CONFIG STORE ERROR".
    EXPECT_EQ(sError, "Configuration Store Error");
}

// An SSF file is loaded and stored, and its fields must land in the meter's non-volatile record.
// An SDF file is then loaded, and the reader chosen by the board type fills a record from scratch.
// Its tension is exposed and values not in the file end up cleared.
TYPED_TEST(ThreadedOlderLinkConfiguration, SensorSpecificationFilesReachTheMeter)
{
    using Record = typename TypeParam::Record;
    std::string sError;
    // The current ".SSF" layout, stored through the link.
    const std::string ssf = this->folder.file("sensor.SSF");
    // Lines end in CRLF as in the files the meters' tools read.
    WriteText(ssf,
              "[PingSignal]\r\nSymmetry=0\r\nCycles=7\r\n[PreProcess]\r\nIndex=3\r\n"
              "[PostProcess]\r\nAdjXPos0=2\r\nAdjYVal0=1.1\r\nAdjXPos1=5\r\nAdjYVal1=0.9\r\n"
              "[Controls]\r\nValue3=2.5\r\n");
    // The second argument is the traits' Dorvex flag, which is true only for the Dorvex meter.
    ASSERT_TRUE(this->access->Load(ssf, TypeParam::Dorvex));
    ASSERT_TRUE(this->access->Send(true, sError)) << sError;
    Record nv = MeterCopy<Record>(1);
    EXPECT_TRUE(SameBytes(nv, this->sent()));
    EXPECT_EQ(val(nv.WaveformData.byCycles), 7);
    EXPECT_EQ(val(nv.Filter.byFilterIndex), 3);
    EXPECT_EQ(val(nv.Controls.fValues[3]), 2.5f);
    EXPECT_EQ(val(nv.OutputAdjParams.Steps[1].fXPosition), 5.0f);
    EXPECT_NE(val(nv.OutputAdjust.fValue[170]), 1.0f) << "the meter got a real adjustment table";

    // An ".SDF" file: the meter's board type picks its reader.
    const std::string sdf = this->folder.file("older.SDF");
    WriteText(sdf,
              "[WaveformData]\r\nCycles=5\r\n[Capture]\r\nInterPing=1200\r\n[Controls]\r\nValue2=1.5\r\n"
              "[Adjustment]\r\nXPos0=2\r\nYVal0=1\r\nFSV=20\r\nTension=0.3\r\n");
    // On failure the board type is printed, since it selects the reader.
    ASSERT_TRUE(this->access->Load(sdf, false)) << static_cast<int>(this->link->BoardType());
    EXPECT_EQ(*this->access->ploadedTension(), 0.3f);
    ASSERT_TRUE(this->access->Send(true, sError)) << sError;
    nv = MeterCopy<Record>(1);
    EXPECT_TRUE(SameBytes(nv, this->sent()));
    EXPECT_EQ(val(nv.WaveformData.byCycles), 5);
    EXPECT_EQ(val(nv.Capture.wInterPingDelay), 1200);
    EXPECT_EQ(val(nv.Controls.fValues[2]), 1.5f);
    // Value3 was 2.5 after the SSF store. The SDF reader starts from a cleared record, so it reads
    // back as 0.
    EXPECT_EQ(val(nv.Controls.fValues[3]), 0.0f) << "the older reader starts from a cleared record";
    EXPECT_EQ(val(nv.wChecksum), RecordChecksum(nv));
}

using ThreadedKiv3_2_25LinkConfiguration = ThreadedOlderLinkConfiguration<Kiv3_2_25Traits>;
using ThreadedDorvexLinkConfiguration = ThreadedOlderLinkConfiguration<Kiv3_2MTraits>;

// Check follows the meter's answer: true after a retrieve, false once the simulator answers 38.
// With 39 it is still false when the library call itself fails.
TEST_F(ThreadedKiv3_2_25LinkConfiguration, CheckAnswersTheMetersVerdict)
{
    ASSERT_EQ(link->RetrieveConfiguration(), CResponse::rsOK);
    EXPECT_TRUE(link->CheckConfiguration());
    EXPECT_TRUE(access->Check());
    // Changes the simulator's check answer to 38; both the link and the accessor must then report
    // false.
    ASSERT_EQ(sim().setCheckAnswer(0, 38), 0);
    EXPECT_FALSE(link->CheckConfiguration());
    EXPECT_FALSE(access->Check());
    ASSERT_EQ(sim().setCheckAnswer(0, 39), 0);
    sim().failNext("Kiv3_2_25_CheckConfiguration", 1, 1);
    EXPECT_FALSE(link->CheckConfiguration()) << "39 only counts with rsOK";
}

// Both the link and its accessor reject a check with EMeterLinkError; the accessor does not wrap
// it in EConfigAccessError.
TEST_F(ThreadedDorvexLinkConfiguration, TheDorvexMeterOffersNoCheck)
{
    EXPECT_THROW(link->CheckConfiguration(), EMeterLinkError);
    EXPECT_THROW(access->Check(), EMeterLinkError);
}

// ---------------------------------------------------------------------------
// Lifecycle

class LinkConfigurationLifecycle : public TConfigTest {};

TEST_F(LinkConfigurationLifecycle, EachLinkOwnsItsModelAndAccessor)
{
    // Library names that do not exist, so every move below answers rsMissing instead of reaching a
    // meter.
    TKiv3_3 kiv33("NoSuchKiv3_3.DLL");
    TKiv3_2_25 kiv3225("NoSuchKiv3_2_25.DLL");
    TKiv3_2M kiv32M("NoSuchKiv3_2M.DLL");
    TTessiqLink2_0 tessiq("NoSuchTessiqLink2_0.DLL");
    // Three rounds build and destroy each link against the same wrappers, so construction and
    // destruction must repeat cleanly.
    for (int round = 0; round < 3; ++round) {
        auto a = std::make_unique<TLumettoKiv3_3Link>(&kiv33, "FT1");
        auto b = std::make_unique<TLumetto3_2_25Link>(&kiv3225, "FT2");
        auto c = std::make_unique<TDorvexLink>(&kiv32M, "FT3");
        auto d = std::make_unique<TTessiqLinkLink>(&tessiq, "FT4", false);
        EXPECT_NE(dynamic_cast<TKiv3_3ConfigAccess*>(a->oConfiguration()), nullptr);
        for (TMeterLink* l : {static_cast<TMeterLink*>(b.get()), static_cast<TMeterLink*>(c.get()),
                              static_cast<TMeterLink*>(d.get())})
            EXPECT_NE(dynamic_cast<TLegacyConfigAccess*>(l->oConfiguration()), nullptr) << l->linkID();
        // Distinct accessors show that each link has its own rather than a shared one.
        EXPECT_NE(a->oConfiguration(), b->oConfiguration());
        // The models are usable for the link's life; without a library the
        // moves answer rsMissing.
        *a->oConfiguration()->pToFInitialValue() = 50.0f;
        *d->oConfiguration()->pToFInitialValue() = 50.0f;
        EXPECT_EQ(a->RetrieveConfiguration(), CResponse::rsMissing);
        EXPECT_EQ(b->SendConfiguration(), CResponse::rsMissing);
        // Without a library, a check gives false rather than throwing.
        EXPECT_FALSE(b->CheckConfiguration());
        EXPECT_EQ(c->StoreConfiguration(), CResponse::rsMissing);
        // The display moves no record.
        EXPECT_THROW(d->SendConfiguration(), EMeterLinkError);
        EXPECT_THROW(d->CheckConfiguration(), EMeterLinkError);
    }
    // The Process Lumetto link over the same Kiv3_3 wrapper throws this text when asked for its
    // configuration.
    TProcessLumettoLink process(&kiv33, "FT5");
    try {
        process.oConfiguration();
        ADD_FAILURE() << "the Process Lumetto link answered a configuration";
    } catch (const EMeterLinkError& e) {
        EXPECT_STREQ(e.what(), "OConfiguration not implemented");
    }
}

}  // namespace
