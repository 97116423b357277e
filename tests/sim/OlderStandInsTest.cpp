// The stand-ins for the two older communication libraries, Kiv3_2_25 and
// Kiv3_2M, as their links meet them: loaded by name, entry points bound by
// name, callbacks through the twelve-cell block. Their records are read
// back through the links' own conversions, so a record laid out otherwise
// than the links expect shows as wrong values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/Checksum.h"
#include "tests/support/RecordChecks.h"
#include "core/DqtUtils.h"
#include "core/drivers/Kiv3_2MApi.h"
#include "core/drivers/Kiv3_2_25Api.h"
#include "core/links/OlderFrameConversion.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"

using namespace std::chrono_literals;

namespace {

// A field of a byte-packed record as a value: the test macros take their
// arguments by reference, which a packed field may not give.
template <typename T>
T val(T v)
{
    // Returns a copy of the field, so the test macros bind their reference to a temporary instead
    // of to the packed member.
    return v;
}

// The calls the tests make, under one name for both libraries.
#define OLDER_TEST_COMMON(P)                                                                                     \
    std::int32_t NullCommand(std::int32_t c) { return P##_NullCommand(c); }                                    \
    std::int32_t SetUser(std::int32_t c, const SUserConfig* u) { return P##_SetUserConfiguration(c, u); }      \
    std::int32_t StoreUser(std::int32_t c, const SUserConfig* u) { return P##_StoreUserConfiguration(c, u); }  \
    std::int32_t RetrieveUser(std::int32_t c, SUserConfig* u) { return P##_RetrieveUserConfiguration(c, u); }  \
    std::int32_t SendConfig(std::int32_t c, const Config* r) { return P##_SendConfiguration(c, r); }           \
    std::int32_t StoreConfig(std::int32_t c, const Config* r) { return P##_StoreConfiguration(c, r); }         \
    std::int32_t RetrieveConfig(std::int32_t c, std::uint8_t m, Config* r) { return P##_RetrieveConfiguration(c, m, r); } \
    std::int32_t CheckConfig(std::int32_t c, const Config* r, std::uint8_t* ok) { return P##_CheckConfiguration(c, r, ok); } \
    std::int32_t EraseSector(std::int32_t c, std::uint8_t d, std::uint8_t s, std::uint8_t* st) { return P##_EraseSector(c, d, s, st); } \
    std::int32_t AppSetColour(std::int32_t c, std::uint8_t b, std::uint8_t r, std::uint8_t g) { return P##_AppSetColour(c, b, r, g); } \
    std::int32_t ZeroNullMode(std::int32_t c, std::uint8_t m, std::uint8_t b) { return P##_ZeroNullMode(c, m, b); } \
    std::int32_t GetFPGAStatus(std::int32_t c, SFPGAInfo* i) { return P##_GetFPGAStatus(c, i); }

// Describes Kiv3_2_25 for the typed tests. It gives the record types, the file to load, and the
// identifier and serial passed to Initialise. It also gives a world whose one cable matches, the
// board and protocol expected, and the settings sector numbers. bind fills in one function pointer
// per entry point.
struct Lib3225 {
    using Callbacks = Kiv3_2_25Api::SLibraryCallbacks;
    using Flow = SFlowInfo3225;
    using Measurement = SMeasurement3225;
    using Config = SConfiguration3225;
    using Cell6 = SOSStatus;
    static constexpr const char* kFile = Kiv3_2_25Api::LibraryFileName;
    static constexpr const char* kIdentifier = "VS836-001 Lumetto";
    static constexpr const char* kSerial = "FTOLD001";
    // A flow of 0.5 in this world is what the tests read back as 0.5 l/s, as 30 per minute in the
    // flow frame, and as 500 mL/s from zero-null mode.
    static constexpr const char* kWorld = "[cable 1]\nFamily=Lumetto-3.2\nSerial=FTOLD001\nBootMs=200\nRipple=0\nFlow=0.5\n";
    static constexpr CBoardType kBoard = CBoardType::bd836_001;
    static constexpr bool kTextProtocol = true;
    // The configuration sector is the last one: erasing kConfigSector + 1 is refused as past the
    // end. The user settings sit in the sector just before it.
    static constexpr std::uint8_t kConfigSector = 15, kUserSector = 14;

// Expands the entry-point list into one null pointer per entry, each typed by the header's
// name##_fn signature.
#define OLDER_TEST_MEMBER(name, result, params) Kiv3_2_25Api::name##_fn* name = nullptr;
    VARSEN_KIV3_2_25_ENTRY_POINTS(OLDER_TEST_MEMBER)
#undef OLDER_TEST_MEMBER
    OLDER_TEST_COMMON(Kiv3_2_25)

    static const auto& names() { return Kiv3_2_25Api::EntryPointNames; }
    // The stringised macro name is the exported symbol looked up. A member and the export it binds
    // to therefore always share one spelling.
    void bind(platform::Library* lib)
    {
#define OLDER_TEST_BIND(name, result, params) \
    name = reinterpret_cast<Kiv3_2_25Api::name##_fn*>(platform::librarySymbol(lib, #name));
        VARSEN_KIV3_2_25_ENTRY_POINTS(OLDER_TEST_BIND)
#undef OLDER_TEST_BIND
    }
    // Converts through the link's own conversion function. A record whose layout differs from the
    // one the link expects then shows up as wrong values rather than passing.
    static SFlowInfo flowOf(const Flow& f, const Measurement& m) { return FlowInfoFrom3225(f, m); }
    static void measurementOf(const Measurement& m, const SOSStatus& s, SMeasurementExt& out)
    {
        MeasurementFrom3225(m, s, out);
    }
    // The lambda captures nothing, so it converts to the plain function pointer the block stores.
    // The template parameter lets it reach Recorder::cell6 without any capture. The field it fills
    // is named differently in each library.
    template <typename Recorder>
    static void setCell6(Callbacks& b)
    {
        b.OSStatusInfo = [](void* c, const SOSStatus* s) { Recorder::cell6(c, *s); };
    }
};

// Describes Kiv3_2M, the Dorvex library. It speaks binary from the start, and its settings sectors
// are 31 and 30.
struct Lib32M {
    using Callbacks = Kiv3_2MApi::SLibraryCallbacks;
    using Flow = SFlowInfo32M;
    using Measurement = SMeasurement32M;
    using Config = SConfiguration32M;
    using Cell6 = SSysStatus;
    static constexpr const char* kFile = Kiv3_2MApi::LibraryFileName;
    static constexpr const char* kIdentifier = "VS836-361 Dorvex";
    static constexpr const char* kSerial = "FTDVX001";
    static constexpr const char* kWorld = "[cable 1]\nFamily=Dorvex\nSerial=FTDVX001\nBootMs=200\nRipple=0\nFlow=0.5\n";
    static constexpr CBoardType kBoard = CBoardType::bd836_361;
    static constexpr bool kTextProtocol = false;
    static constexpr std::uint8_t kConfigSector = 31, kUserSector = 30;

#define OLDER_TEST_MEMBER(name, result, params) Kiv3_2MApi::name##_fn* name = nullptr;
    VARSEN_KIV3_2M_ENTRY_POINTS(OLDER_TEST_MEMBER)
#undef OLDER_TEST_MEMBER
    OLDER_TEST_COMMON(Kiv3_2M)

    static const auto& names() { return Kiv3_2MApi::EntryPointNames; }
    void bind(platform::Library* lib)
    {
#define OLDER_TEST_BIND(name, result, params) \
    name = reinterpret_cast<Kiv3_2MApi::name##_fn*>(platform::librarySymbol(lib, #name));
        VARSEN_KIV3_2M_ENTRY_POINTS(OLDER_TEST_BIND)
#undef OLDER_TEST_BIND
    }
    static SFlowInfo flowOf(const Flow& f, const Measurement& m) { return FlowInfoFrom32M(f, m); }
    static void measurementOf(const Measurement& m, const SOSStatus& s, SMeasurementExt& out)
    {
        MeasurementFrom32M(m, s, out);
    }
    template <typename Recorder>
    static void setCell6(Callbacks& b)
    {
        // The callback receives an SSysStatus, which is passed on to the recorder unchanged.
        b.OSStatus = [](void* c, const SSysStatus* s) { Recorder::cell6(c, *s); };
    }
};

#undef OLDER_TEST_COMMON

// What the callbacks delivered, copied as they came.
template <typename Lib>
struct Recorder {
    // All fields below are guarded by this single mutex. Callbacks write them on the library's
    // thread and the test thread reads them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> connects, sysMessages;
    int cell6s = 0, statusExes = 0, flows = 0, measurements = 0, callbacks = 0;
    typename Lib::Cell6 lastCell6{};
    SSysStatusEx lastStatusEx{};
    typename Lib::Flow lastFlow{};
    // The measurement is held through a pointer and assigned in place. The recorder's own size
    // therefore does not grow with the measurement's.
    std::unique_ptr<typename Lib::Measurement> lastMeasurement = std::make_unique<typename Lib::Measurement>();
    // Collects each address the ZNStore callback received. A set of size one proves the library
    // reused a single cell.
    std::set<const std::int16_t*> zeroNullCells;
    std::int16_t lastZeroNull = 0;
    int zeroNulls = 0;

    // Evaluates the predicate on the recorder under the lock each time the recorder is woken. It
    // returns false if the timeout, 3 s by default, passes first.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = 3000ms)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, timeout, [&] { return pred(*this); });
    }

    // The context is the Recorder set as Context by block(). Every callback, whatever its kind,
    // increments callbacks, which the Close test uses to detect stragglers.
    template <typename F>
    static void record(void* context, F&& f)
    {
        auto& r = *static_cast<Recorder*>(context);
        {
            std::lock_guard<std::mutex> l(r.lock);
            ++r.callbacks;
            f(r);
        }
        // Waiters are notified after the lock is released, so a woken waiter does not immediately
        // block on it.
        r.changed.notify_all();
    }

    static void cell6(void* c, const typename Lib::Cell6& s)
    {
        record(c, [&](Recorder& r) {
            ++r.cell6s;
            r.lastCell6 = s;
        });
    }

    // Builds the block by value with Context pointing at this recorder. The recorder must
    // therefore outlive any channel opened with the block. A null serial or text is recorded as an
    // empty string, and cells not assigned stay null from value-initialisation.
    typename Lib::Callbacks block()
    {
        typename Lib::Callbacks b{};
        b.Context = this;
        b.Connect = [](void* c, const char* serial) {
            record(c, [&](Recorder& r) { r.connects.emplace_back(serial ? serial : ""); });
        };
        b.SysMessage = [](void* c, const char* text) {
            record(c, [&](Recorder& r) { r.sysMessages.emplace_back(text ? text : ""); });
        };
        Lib::template setCell6<Recorder>(b);
        b.OSStatusEx = [](void* c, const SSysStatusEx* s) {
            record(c, [&](Recorder& r) {
                ++r.statusExes;
                r.lastStatusEx = *s;
            });
        };
        b.FlowInfo = [](void* c, const typename Lib::Flow* f) {
            record(c, [&](Recorder& r) {
                ++r.flows;
                r.lastFlow = *f;
            });
        };
        b.AppMeasurement = [](void* c, const typename Lib::Measurement* m) {
            record(c, [&](Recorder& r) {
                ++r.measurements;
                *r.lastMeasurement = *m;
            });
        };
        // The library passes a pointer here, not a value. Its address is recorded along with the
        // value read through it.
        b.ZNStore = [](void* c, std::int16_t* value) {
            record(c, [&](Recorder& r) {
                ++r.zeroNulls;
                r.zeroNullCells.insert(value);
                r.lastZeroNull = *value;
            });
        };
        return b;
    }
};

template <typename Lib>
class ThreadedOlderStandIn : public ::testing::Test {
protected:
    using Config = typename Lib::Config;

    // The world is set before the library is loaded, so the library finds the described cable when
    // a channel is opened.
    void SetUp() override
    {
        ASSERT_EQ(metersim_reset(Lib::kWorld), 0) << metersim_last_error();
        std::string error;
        library = platform::loadLibrary(Lib::kFile, {}, &error);
        ASSERT_NE(library, nullptr) << error;
        lib.bind(library);
    }

    void TearDown() override
    {
        // Release is called while the library is still loaded. Unloading happens only if a test
        // has not already unloaded it and set library to null.
        metersim_release();
        if (library)
            platform::unloadLibrary(library);
        metersim_reset(nullptr);
    }

    // Initialise with a block that goes out of scope at once: the library
    // must have copied it.
    std::int32_t open()
    {
        std::int32_t channel = -1;
        {
            // The fill byte 0xA5 scrambles every pointer and the Context in the block. A library
            // still reading the caller's block would then go visibly wrong instead of passing.
            typename Lib::Callbacks b = rec.block();
            EXPECT_EQ(lib.Initialise(&b, &channel, Lib::kIdentifier, Lib::kSerial), 0);
            std::memset(&b, 0xA5, sizeof b);
        }
        return channel;
    }

    // Connected and talking binary, the flow coming.
    std::int32_t openBinary()
    {
        // Counts are taken before opening. The waits then require a new connect and a new flow
        // frame, not ones left over from an earlier channel.
        std::size_t connects;
        int flows;
        {
            std::lock_guard<std::mutex> l(rec.lock);
            connects = rec.connects.size();
            flows = rec.flows;
        }
        const std::int32_t channel = open();
        EXPECT_TRUE(rec.waitFor([&](auto& r) { return r.connects.size() > connects; }));
        // The null command is sent after the connect. From then on, status and flow frames arrive,
        // as ReportsThroughTheCellsTheLinksListenTo checks.
        EXPECT_EQ(lib.NullCommand(channel), 0);
        EXPECT_TRUE(rec.waitFor([&](auto& r) { return r.flows > flows; }));
        return channel;
    }

    // Reads the meter's own copy through the control panel, bypassing the library under test. nv 0
    // is the RAM copy and 1 the stored copy.
    Config meterConfig(int nv)
    {
        Config c{};
        EXPECT_EQ(metersim_read_configuration(0, nv, &c, sizeof c), 0);
        return c;
    }

    SUserConfig meterUser(int nv)
    {
        SUserConfig c{};
        EXPECT_EQ(metersim_read_user_settings(0, nv, &c), 0);
        return c;
    }

    platform::Library* library = nullptr;
    Lib lib;
    Recorder<Lib> rec;
};

using OlderLibraries = ::testing::Types<Lib3225, Lib32M>;
// Every typed test below runs once with Lib3225 and once with Lib32M.
TYPED_TEST_SUITE(ThreadedOlderStandIn, OlderLibraries);

using testsupport::sameBytes;

}  // namespace

TYPED_TEST(ThreadedOlderStandIn, ExportsTheBoundNamesOnly)
{
    // Each name on the library's entry-point list must resolve in the loaded file.
    for (const char* name : TypeParam::names())
        EXPECT_NE(platform::librarySymbol(this->library, name), nullptr) << name;
    const bool twin = std::is_same_v<TypeParam, Lib32M>;
    // Kiv3_2M has no close-comms and no set-serial entry.
    EXPECT_EQ(platform::librarySymbol(this->library, "Kiv3_2M_CloseComms"), nullptr);
    EXPECT_EQ(platform::librarySymbol(this->library, "Kiv3_2M_SetSerial"), nullptr);
    // twin is false only for Lib3225, so Kiv3_2_25_CloseComms must be exported there and absent
    // from the Kiv3_2M file.
    EXPECT_EQ(platform::librarySymbol(this->library, "Kiv3_2_25_CloseComms") != nullptr, !twin);
}

TYPED_TEST(ThreadedOlderStandIn, ReportsThroughTheCellsTheLinksListenTo)
{
    auto& rec = this->rec;
    const std::int32_t channel = this->open();
    // A successful Initialise hands back a positive channel number.
    ASSERT_GT(channel, 0);
    ASSERT_TRUE(rec.waitFor([](auto& r) { return !r.connects.empty(); }));
    if (TypeParam::kTextProtocol) {
        ASSERT_TRUE(rec.waitFor([](auto& r) { return !r.sysMessages.empty(); }));
        SUserConfig c{};
        // Before the switch to binary, a binary request on a text-protocol channel returns 4 and
        // delivers no record.
        EXPECT_EQ(this->lib.RetrieveUser(channel, &c), 4) << "no binary answer on the text protocol";
        std::lock_guard<std::mutex> l(rec.lock);
        EXPECT_EQ(rec.statusExes + rec.flows, 0) << "reports before the binary protocol";
    }
    EXPECT_EQ(this->lib.NullCommand(channel), 0);
    ASSERT_TRUE(rec.waitFor([](auto& r) { return r.statusExes > 0 && r.flows > 0; }));
    // The counts start from this snapshot, so frames sent before the two-second window do not
    // count.
    int statuses0, flows0, measurements0;
    {
        std::lock_guard<std::mutex> l(rec.lock);
        EXPECT_EQ(rec.connects[0], TypeParam::kSerial);
        statuses0 = rec.statusExes;
        flows0 = rec.flows;
        measurements0 = rec.measurements;
    }
    std::this_thread::sleep_for(2000ms);
    std::lock_guard<std::mutex> l(rec.lock);
    // Ten a second and one a second, with room for a slow machine.
    EXPECT_NEAR(rec.statusExes - statuses0, 20, 7);
    EXPECT_NEAR(rec.flows - flows0, 20, 7);
    EXPECT_NEAR(rec.measurements - measurements0, 2, 1);
    // Cell 6 and the extended status are counted separately. The two may differ by one if the
    // window edge falls between them.
    EXPECT_NEAR(rec.cell6s, rec.statusExes, 1) << "cell 6 comes with every status";

    EXPECT_EQ(rec.lastStatusEx.Board, TypeParam::kBoard);
    // Only the low nibble of byAppStatus holds the application state.
    EXPECT_EQ(rec.lastStatusEx.byAppStatus & 0x0F, Ordinal(CAppStatus::asRunning));
    if constexpr (std::is_same_v<TypeParam, Lib32M>) {
        EXPECT_EQ(rec.lastCell6.byAppStatus, rec.lastStatusEx.byAppStatus);
        EXPECT_EQ(rec.lastCell6.byFPGAStatus, Ordinal(CFPGAStatus::fsConfigured));
    } else {
        EXPECT_EQ(val(rec.lastCell6.wAppVer), val(rec.lastStatusEx.wAppVer));
        EXPECT_LT(val(rec.lastCell6.wAppVer), 0x3300) << "the firmware that calls for this library";
    }

    // The flow frame in the library's layout: 0.5 l/s, shown per minute.
    EXPECT_FLOAT_EQ(val(rec.lastFlow.fFlowLPS), 0.5f);
    // 0.5 l/s times 60 gives 30 per minute.
    EXPECT_FLOAT_EQ(val(rec.lastFlow.fFlow), 30.0f);
    EXPECT_EQ(rec.lastFlow.byGain, 2) << "the gain index alone";
    EXPECT_NE(rec.lastFlow.LCD.byNumbers[0], 0);

    // The measurement read back as its link reads it.
    ASSERT_GT(rec.measurements, 0);
    const auto& m = *rec.lastMeasurement;
    EXPECT_EQ(m.AppStatus, CAppStatus::asRunning);
    // The flow frame embedded in the measurement is passed together with the measurement, as the
    // link does.
    const SFlowInfo info = TypeParam::flowOf(m.Info, m);
    EXPECT_FLOAT_EQ(val(info.fFlowLPS), 0.5f);
    // The gain 2 seen in the flow frame fills the low nibble, and the measurement supplies block
    // index 3 in the high nibble, giving 0x32.
    EXPECT_EQ(info.byBlockGain, 0x32) << "gain from the frame, block index from the measurement";
    EXPECT_NEAR(val(info.fPhase), 0.025f, 1e-4f);
    EXPECT_FLOAT_EQ(val(info.fTemp), 21.5f);
    EXPECT_GT(val(info.Board.fWhen), 0.0f);

    SOSStatus status{};
    auto ext = std::make_unique<SMeasurementExt>();
    // The status is zero-initialised, so only the measurement's own content decides the expected
    // values below.
    TypeParam::measurementOf(m, status, *ext);
    EXPECT_EQ(ext->ToF.Monopole.byStart, 30) << "the window where the meter has it";
    EXPECT_EQ(ext->ToF.Monopole.byEnd, 70);
    EXPECT_FLOAT_EQ(val(ext->ToF.fToF), 50.1f);
    // The difference amplitude peaks at 4000 at index 50, the middle, and stays below 400 at the
    // edge.
    EXPECT_EQ(val(ext->Channels.Difference.iAmplitude[50]), 4000) << "the middle of the difference channel";
    EXPECT_LT(val(ext->Channels.Difference.iAmplitude[0]), 400);
    // The difference phase at the middle: 150 / 10000 radians.
    EXPECT_NEAR(DecodeFloat16(static_cast<std::uint16_t>(ext->Channels.Difference.iPhase[50]), 16), 0.015f, 1e-4f);
    // Capture data is carried over unchanged: index 75 of the up channel equals the raw
    // measurement's.
    EXPECT_EQ(val(ext->Channels.Capture.Up.iData[75]), val(m.Channels.iUpData[75]));
}

TYPED_TEST(ThreadedOlderStandIn, UserSettingsGoToRamAndAreStoredApart)
{
    const std::int32_t channel = this->openBinary();
    SUserConfig c{};
    ASSERT_EQ(this->lib.RetrieveUser(channel, &c), 0);
    EXPECT_TRUE(UserConfigChecksumValid(c));
    // The stored copy is kept from before SetUser, to show later that sending leaves it untouched.
    const SUserConfig stored = this->meterUser(1);

    c.Cal.fScale = 1.25f;
    // The checksum is recomputed after the edit, so only the intended field differs from the
    // retrieved record.
    SetUserConfigChecksum(c);
    ASSERT_EQ(this->lib.SetUser(channel, &c), 0);
    EXPECT_TRUE(sameBytes(this->meterUser(0), c));
    EXPECT_TRUE(sameBytes(this->meterUser(1), stored)) << "sending is not storing";

    SUserConfig bad = c;
    bad.Cal.fScale = 2.0f;  // checksum left as it was
    // A record whose checksum no longer matches is refused with status 1, both by SetUser and by
    // StoreUser.
    EXPECT_EQ(this->lib.SetUser(channel, &bad), 1);
    EXPECT_EQ(this->lib.StoreUser(channel, &bad), 1);
    EXPECT_TRUE(sameBytes(this->meterUser(0), c)) << "a refused record changes nothing";

    ASSERT_EQ(this->lib.StoreUser(channel, &c), 0);
    EXPECT_TRUE(sameBytes(this->meterUser(1), c));
    SUserConfig back{};
    ASSERT_EQ(this->lib.RetrieveUser(channel, &back), 0);
    // Reading back after storing returns the same bytes, checksum included.
    EXPECT_TRUE(sameBytes(back, c));
}

TYPED_TEST(ThreadedOlderStandIn, ConfigurationRecordsCarryAValidChecksum)
{
    using Config = typename TestFixture::Config;
    const std::int32_t channel = this->openBinary();
    Config c{};
    // In a fresh world both copies are equal. The stored copy must carry a valid checksum and
    // usable defaults.
    ASSERT_EQ(this->lib.RetrieveConfig(channel, 1, &c), 0);
    EXPECT_EQ(val(c.wChecksum), RecordChecksum(c));
    EXPECT_FLOAT_EQ(val(c.RunParameters.fScale), 1.0f) << "a working default, not zeros";
    EXPECT_GT(val(c.WaveformData.wPeriod), 0);
    std::uint8_t ok = 0;
    ASSERT_EQ(this->lib.CheckConfig(channel, &c, &ok), 0);
    EXPECT_EQ(ok, 39) << "the answer the links count as good";

    const Config stored = c;
    // The checksum is recomputed after the change, so only wAmpThreshold differs and the record is
    // accepted.
    c.RunParameters.wAmpThreshold = 3000;
    c.wChecksum = RecordChecksum(c);
    ASSERT_EQ(this->lib.SendConfig(channel, &c), 0);
    EXPECT_TRUE(sameBytes(this->meterConfig(0), c));
    EXPECT_TRUE(sameBytes(this->meterConfig(1), stored)) << "sending is not storing";
    Config fromNv{};
    ASSERT_EQ(this->lib.RetrieveConfig(channel, 0, &fromNv), 0);
    // Mode 0 returns the stored record even though the RAM copy was just replaced by SendConfig.
    EXPECT_TRUE(sameBytes(fromNv, stored)) << "mode 0 reads the stored record";
    ASSERT_EQ(this->lib.StoreConfig(channel, &c), 0);
    EXPECT_TRUE(sameBytes(this->meterConfig(1), c));

    Config bad = c;
    ++bad.wChecksum;
    // A braced initializer evaluates its elements left to right, so the four refused calls run in
    // the order listed. Check therefore writes ok after Store.
    const struct {
        const char* what;
        std::int32_t status;
    } refused[] = {
        {"send", this->lib.SendConfig(channel, &bad)},
        {"store", this->lib.StoreConfig(channel, &bad)},
        {"check", this->lib.CheckConfig(channel, &bad, &ok)},
        {"an unknown read mode", this->lib.RetrieveConfig(channel, 7, &bad)},
    };
    for (const auto& r : refused)
        EXPECT_EQ(r.status, 1) << r.what;
    // The refused check must not leave the good answer in ok.
    EXPECT_NE(ok, 39) << "a bad record is not answered as good";
    EXPECT_TRUE(sameBytes(this->meterConfig(0), c));

    // A meter whose check finds fault with a record it can read.
    ASSERT_EQ(metersim_set_check_answer(0, 38), 0);
    ASSERT_EQ(this->lib.CheckConfig(channel, &c, &ok), 0);
    EXPECT_EQ(ok, 38);
}

TYPED_TEST(ThreadedOlderStandIn, ErasingTheSettingsSectorsClearsTheStoredCopies)
{
    const std::int32_t channel = this->openBinary();
    std::uint8_t status = 0x55;
    // On a successful erase, the status byte is cleared from its 0x55 start value to 0.
    ASSERT_EQ(this->lib.EraseSector(channel, 0, TypeParam::kConfigSector, &status), 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(this->lib.EraseSector(channel, 0, TypeParam::kUserSector, &status), 0);
    const auto config = this->meterConfig(1);
    const auto user = this->meterUser(1);
    const auto* cb = reinterpret_cast<const std::uint8_t*>(&config);
    const auto* ub = reinterpret_cast<const std::uint8_t*>(&user);
    // An erased sector reads back as all 0xFF bytes, in every byte of both stored records.
    EXPECT_TRUE(std::all_of(cb, cb + sizeof config, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(ub, ub + sizeof user, [](std::uint8_t b) { return b == 0xFF; }));
    // Erased sectors form a bitmask with one bit per sector. For Lib3225 that is (1<<15)|(1<<14) =
    // 0xC000.
    EXPECT_EQ(metersim_erased_sectors(0),
              (std::uint64_t{1} << TypeParam::kConfigSector) | (std::uint64_t{1} << TypeParam::kUserSector));
    // Sector kConfigSector + 1 is past the end. The call fails and sets the status byte to 0xFF.
    EXPECT_NE(this->lib.EraseSector(channel, 0, TypeParam::kConfigSector + 1, &status), 0) << "past the last sector";
    EXPECT_EQ(status, 0xFF);
    EXPECT_NE(this->lib.EraseSector(channel, 1, 0, &status), 0) << "no such device";

    // Storing the settings writes their sector again.
    SUserConfig c = this->meterUser(0);
    // Storing the user settings writes their sector again, so only the configuration sector's bit
    // stays set.
    ASSERT_EQ(this->lib.StoreUser(channel, &c), 0);
    EXPECT_EQ(metersim_erased_sectors(0), std::uint64_t{1} << TypeParam::kConfigSector);
}

TYPED_TEST(ThreadedOlderStandIn, DebugOptionsTravelAsAColour)
{
    const std::int32_t channel = this->openBinary();
    // As the Kiv3_2_25 link sends options 1234h: low byte blue, high byte red.
    ASSERT_EQ(this->lib.AppSetColour(channel, 0x34, 0x12, 1), 0);
    std::uint32_t value = 0;
    ASSERT_EQ(metersim_read_value(0, "DebugOptions", &value), 0);
    EXPECT_EQ(value, 0x1234u);
}

TYPED_TEST(ThreadedOlderStandIn, ZeroNullModeReportsThroughOneLastingCell)
{
    auto& rec = this->rec;
    const std::int32_t channel = this->openBinary();
    // The reports follow the measurements, one a second of the world's
    // clock; what they say is what counts here: the clock ten times as fast.
    ASSERT_EQ(metersim_set_clock_rate(10.0), 0);
    ASSERT_EQ(this->lib.ZeroNullMode(channel, 1, 0), 0);
    // One report after each measurement while the mode is on.
    ASSERT_TRUE(rec.waitFor([](auto& r) { return r.zeroNulls >= 2; }, 4000ms));
    std::lock_guard<std::mutex> l(rec.lock);
    // Every report went through the same address, so the set holds one pointer.
    EXPECT_EQ(rec.zeroNullCells.size(), 1u) << "the address is the library's own, kept";
    // 0.5 l/s is 500 mL/s.
    EXPECT_EQ(rec.lastZeroNull, 500) << "0.5 l/s read as zero, in mL/s";
}

TYPED_TEST(ThreadedOlderStandIn, CloseAndUnloadingStopTheCallbacks)
{
    auto& rec = this->rec;
    const std::int32_t channel = this->openBinary();
    // The count is taken after openBinary, so it includes this channel. Both Close and unloading
    // must reduce it by one.
    const std::int32_t open = metersim_open_channels();
    EXPECT_EQ(this->lib.Close(channel), 0);
    EXPECT_EQ(metersim_open_channels(), open - 1);
    int after = 0;
    {
        std::lock_guard<std::mutex> l(rec.lock);
        after = rec.callbacks;
    }
    // The callback count is compared across 300 ms. Any increase means a callback arrived after
    // Close returned.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> l(rec.lock);
        EXPECT_EQ(rec.callbacks, after) << "a callback after Close";
    }
    // Closing the same channel a second time is answered with 1.
    EXPECT_EQ(this->lib.Close(channel), 1) << "a channel closes once";

    // Unloading with a channel still open closes it.
    this->openBinary();
    EXPECT_EQ(metersim_open_channels(), open);
    // library is set to null after unloading, so TearDown does not unload it a second time.
    platform::unloadLibrary(this->library);
    this->library = nullptr;
    EXPECT_EQ(metersim_open_channels(), open - 1);
}

// The Dorvex link erases its FPGA image sector by sector and stops at the
// first that fails, reporting the library's status byte.
TEST(ThreadedOlderStandInDorvex, FpgaSectorEraseStopsAtTheFailingSector)
{
    const struct {
        const char* what;
        const char* world;
        int failing;  // -1: none
        std::uint8_t statusByte;
    } cases[] = {
        {"sector 5 from the world", "[cable 1]\nFamily=Dorvex\nFailSector=5\nFailSectorStatus=0x42\n", 5, 0x42},
        {"sector 0 from the control API", "[cable 1]\nFamily=Dorvex\n", 0, 0x81},
        {"every sector erases", "[cable 1]\nFamily=Dorvex\n", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(metersim_reset(c.world), 0) << metersim_last_error();
        // The case's label decides whether the failure is set through the control API after the
        // reset.
        if (std::strstr(c.what, "control API")) {
            ASSERT_EQ(metersim_fail_sector(0, c.failing, c.statusByte), 0);
        }
        Recorder<Lib32M> rec;
        std::string error;
        platform::Library* library = platform::loadLibrary(Kiv3_2MApi::LibraryFileName, {}, &error);
        ASSERT_NE(library, nullptr) << error;
        // Unloading closes the channel, whichever way the case ends.
        const std::unique_ptr<platform::Library, void (*)(platform::Library*)> unload(library,
                                                                                    &platform::unloadLibrary);
        Lib32M lib;
        lib.bind(library);
        std::int32_t channel = 0;
        auto block = rec.block();
        // An empty serial is passed, and the world's cable is found by the identifier.
        ASSERT_EQ(lib.Initialise(&block, &channel, Lib32M::kIdentifier, ""), 0);
        ASSERT_TRUE(rec.waitFor([](auto& r) { return r.statusExes > 0; }));

        int erased = 0;
        std::uint8_t status = 0xFF;
        std::int32_t answer = 0;
        // Sectors 0 to 23 are erased in order, stopping at the first nonzero answer. erased counts
        // the successes before it.
        for (int sector = 0; sector < 24; ++sector) {
            answer = lib.EraseSector(channel, 0, static_cast<std::uint8_t>(sector), &status);
            if (answer != 0)
                break;
            ++erased;
        }
        if (c.failing < 0) {
            EXPECT_EQ(erased, 24);
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_EQ(erased, c.failing);
            EXPECT_EQ(answer, 1);
            EXPECT_EQ(status, c.statusByte);
        }
        // With sector 5 failing, erased is 5 and the mask is (1<<5)-1 = 0x1F, bits 0 to 4. With no
        // failure, all 24 low bits are set.
        EXPECT_EQ(metersim_erased_sectors(0), (std::uint64_t{1} << erased) - 1) << "the sectors before it stay erased";
        SFPGAInfo fpga{};
        ASSERT_EQ(lib.GetFPGAStatus(channel, &fpga), 0);
        // byStatus is 1 only when nothing was erased, which is the case where sector 0 itself
        // fails.
        EXPECT_EQ(fpga.byStatus, erased > 0 ? 0 : 1) << "an erased image no longer configures";

        EXPECT_EQ(lib.Close(channel), 0);
    }
    metersim_reset(nullptr);
}

TEST(ThreadedOlderStandInDorvex, WorldKeysOfTheCheckAndTheSectors)
{
    // Each of these values is refused by the world parser, and the reset returns -1: CheckAnswer
    // 256, FailSector 64 and -1, FailSectorStatus 0x100.
    const char* refused[] = {
        "[cable 1]\nFamily=Dorvex\nCheckAnswer=256\n",
        "[cable 1]\nFamily=Dorvex\nFailSector=64\n",
        "[cable 1]\nFamily=Dorvex\nFailSectorStatus=0x100\n",
        "[cable 1]\nFamily=Dorvex\nFailSector=-1\n",
    };
    for (const char* world : refused)
        EXPECT_EQ(metersim_reset(world), -1) << world;

    // CheckAnswer in the world has the same effect as metersim_set_check_answer: a valid record is
    // answered with 38.
    ASSERT_EQ(metersim_reset("[cable 1]\nFamily=Dorvex\nCheckAnswer=38\n"), 0) << metersim_last_error();
    Recorder<Lib32M> rec;
    std::string error;
    platform::Library* library = platform::loadLibrary(Kiv3_2MApi::LibraryFileName, {}, &error);
    ASSERT_NE(library, nullptr) << error;
    const std::unique_ptr<platform::Library, void (*)(platform::Library*)> unload(library, &platform::unloadLibrary);
    Lib32M lib;
    lib.bind(library);
    std::int32_t channel = 0;
    auto block = rec.block();
    ASSERT_EQ(lib.Initialise(&block, &channel, Lib32M::kIdentifier, ""), 0);
    ASSERT_TRUE(rec.waitFor([](auto& r) { return r.statusExes > 0; }));
    SConfiguration32M c{};
    ASSERT_EQ(lib.RetrieveConfig(channel, 1, &c), 0);
    std::uint8_t ok = 0;
    ASSERT_EQ(lib.CheckConfig(channel, &c, &ok), 0);
    EXPECT_EQ(ok, 38);
    EXPECT_EQ(lib.Close(channel), 0);
    // This test has no fixture, so it returns the default world itself.
    metersim_reset(nullptr);
}
