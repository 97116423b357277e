// The CabrixFTDI stand-in as the program reaches it: TessiqLink2_0 loaded by
// name from the output folder loads the stand-in from beside itself, and
// its exports carry the display's commands as frames through it to the
// simulated display. A few checks of the parameter block go to the stand-in
// directly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Checksum.h"
#include "tests/support/RecordChecks.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"
#include "tessiqlink/CabrixFTDIApi.h"
#include "core/drivers/TessiqLink2_0Api.h"

using namespace std::chrono_literals;

namespace {

// A field of a byte-packed record as a value: the test macros take their
// arguments by reference, which a packed field may not give.
template <typename T>
T val(T v)
{
    return v;
}

// A single Tessiq cable; the flow test expects its Flow value of 0.5 back as fFlowLPS.
constexpr const char* kWorld = "[cable 1]\nFamily=Tessiq\nSerial=FTTSQ001\nRipple=0\nFlow=0.5\nBootMs=100\n";

// One function pointer per TessiqLink2_0 export, generated from the same
// VARSEN_TESSIQLINK2_0_EXPORTS list as the API header so the fields match it; bind looks each one
// up by its export name.
struct Tessiq {
#define CABRIX_TEST_FIELD(name, result, params) TessiqLink2_0Api::name##_fn* name = nullptr;
    VARSEN_TESSIQLINK2_0_EXPORTS(CABRIX_TEST_FIELD)
#undef CABRIX_TEST_FIELD
    void bind(platform::Library* lib)
    {
#define CABRIX_TEST_BIND(name, result, params) \
    name = reinterpret_cast<TessiqLink2_0Api::name##_fn*>(platform::librarySymbol(lib, #name));
        VARSEN_TESSIQLINK2_0_EXPORTS(CABRIX_TEST_BIND)
#undef CABRIX_TEST_BIND
    }
};

// What reached the host's callbacks.
struct Host {
    // Guards every field below: the callbacks write them through record and the tests read them
    // under this lock.
    std::mutex lock;
    // Notified after each recorded callback so waitFor can re-check its predicate.
    std::condition_variable changed;
    std::vector<std::string> connects, sysMessages;
    std::vector<std::pair<std::uint32_t, std::string>> messages;
    // callbacks counts every callback of any kind; CloseStopsTheCallbacks compares it across a
    // pause after Close.
    int disconnects = 0, statuses = 0, flows = 0, callbacks = 0;
    SBoardInfo lastBoard{};
    SFlowInfo lastFlow{};

    // Returns true as soon as pred holds under the lock, or false if it still fails when the
    // timeout runs out; the predicate receives the Host itself.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = 3000ms)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, timeout, [&] { return pred(*this); });
    }

    template <typename F>
    static void record(void* context, F&& f)
    {
        auto& h = *static_cast<Host*>(context);
        {
            std::lock_guard<std::mutex> l(h.lock);
            ++h.callbacks;
            f(h);
        }
        h.changed.notify_all();
    }

    // Builds a callback block whose Context is this Host; the lambdas capture nothing, so they
    // convert to plain function pointers, and each one recovers the Host from ctx. Null strings
    // are recorded as empty strings.
    TessiqLink2_0Api::SHostCallbacks cells()
    {
        TessiqLink2_0Api::SHostCallbacks c{};
        c.Context = this;
        c.Connect = [](void* ctx, const char* serial) {
            record(ctx, [&](Host& h) { h.connects.emplace_back(serial ? serial : ""); });
        };
        c.Disconnect = [](void* ctx) { record(ctx, [](Host& h) { ++h.disconnects; }); };
        c.Message = [](void* ctx, std::uint32_t code, std::uint32_t, const char* data) {
            record(ctx, [&](Host& h) { h.messages.emplace_back(code, data ? data : ""); });
        };
        c.SysMessage = [](void* ctx, const char* text) {
            record(ctx, [&](Host& h) { h.sysMessages.emplace_back(text ? text : ""); });
        };
        c.Status = [](void* ctx, const SBoardInfo* board) {
            record(ctx, [&](Host& h) {
                ++h.statuses;
                // Only the latest board record is kept, along with a count of how many arrived.
                h.lastBoard = *board;
            });
        };
        c.FlowStatus = [](void* ctx, const SFlowInfo* flow) {
            record(ctx, [&](Host& h) {
                ++h.flows;
                h.lastFlow = *flow;
            });
        };
        return c;
    }
};

// The check word the library expects with a table, summed by WordSum16 over the table's first 92
// bytes.
std::uint16_t tableCheck(const SAdjustment& table)
{
    return WordSum16(&table, 92);
}

using testsupport::sameBytes;

class ThreadedCabrixStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the one-cable world; a nonzero answer fails the test and shows the
        // simulator's last error text.
        ASSERT_EQ(metersim_reset(kWorld), 0) << metersim_last_error();
        std::string error;
        library = platform::loadLibrary(TessiqLink2_0Api::LibraryFileName, {}, &error);
        ASSERT_NE(library, nullptr) << error;
        lib.bind(library);
        // A non-null Initialise is taken as the sign that bind found the library's exports.
        ASSERT_NE(lib.Initialise, nullptr);
    }

    void TearDown() override
    {
        // metersim_release runs before Close and unload. The channel is closed only when a test
        // opened one and has not already closed it (CloseStopsTheCallbacks sets it back to 0), and
        // the world is cleared last.
        metersim_release();
        if (channel > 0)
            lib.Close(channel);
        if (library)
            platform::unloadLibrary(library);
        metersim_reset(nullptr);
    }

    // Initialised and connected, the board reporting.
    void connect()
    {
        {
            // c is a local whose bytes are overwritten with 0xA5 right after Initialise, so the
            // callbacks that follow can only come from a copy the library took during the call.
            TessiqLink2_0Api::SHostCallbacks c = host.cells();
            ASSERT_EQ(lib.Initialise(&c, &channel, "VS836-900 Tessiq Link", "FTTSQ001"), 0);
            std::memset(&c, 0xA5, sizeof c);
        }
        ASSERT_GT(channel, 0);
        // Waits up to the default 3000 ms for a connect together with at least one status report
        // and one flow report.
        ASSERT_TRUE(host.waitFor([](Host& h) { return !h.connects.empty() && h.statuses > 0 && h.flows > 0; }));
    }

    // Reads the meter's user settings for copy nv: the tests see SetUserConfig change copy 0 and
    // StoreUserConfig change copy 1.
    SUserConfig meterUser(int nv)
    {
        SUserConfig c{};
        EXPECT_EQ(metersim_read_user_settings(0, nv, &c), 0);
        return c;
    }

    // Reads the meter's PulseInput record for copy nv, with copy 0 and copy 1 used in the same way
    // as in meterUser.
    SAdjustment meterTable(int nv)
    {
        SAdjustment t{};
        EXPECT_EQ(metersim_read_record(0, nv, "PulseInput", &t, sizeof t), 0);
        return t;
    }

    platform::Library* library = nullptr;
    Tessiq lib;
    Host host;
    // Stays 0 until Initialise assigns a channel; TearDown closes it only when it is positive.
    std::int32_t channel = 0;
};

}  // namespace

TEST_F(ThreadedCabrixStandIn, ConnectsAndReportsBoardStatusAndFlowAtTheDisplaysRate)
{
    connect();
    // The counts at connect are kept as baselines, so only the reports that arrive during the 2000
    // ms sleep are measured.
    int statuses0, flows0;
    {
        std::lock_guard<std::mutex> l(host.lock);
        EXPECT_EQ(host.connects[0], "FTTSQ001");
        statuses0 = host.statuses;
        flows0 = host.flows;
    }
    ASSERT_EQ(metersim_post_message(0, 7, "pulse input ready"), 0);
    ASSERT_EQ(metersim_post_sys_message(0, "open comms"), 0);
    std::this_thread::sleep_for(2000ms);
    std::lock_guard<std::mutex> l(host.lock);
    // About 20 reports in 2 s, give or take 7: roughly ten a second for each kind.
    EXPECT_NEAR(host.statuses - statuses0, 20, 7);
    EXPECT_NEAR(host.flows - flows0, 20, 7);
    // The board type sits in the high byte of wHardware.
    EXPECT_EQ(val(host.lastBoard.wHardware) >> 8, Ordinal(CBoardType::bd836_900));
    EXPECT_EQ(val(host.lastBoard.wSoftware), 0x1203);
    EXPECT_FLOAT_EQ(val(host.lastFlow.fFlowLPS), 0.5f);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, 7u);
    EXPECT_EQ(host.messages[0].second, "pulse input ready");
    ASSERT_EQ(host.sysMessages.size(), 1u) << "the host's own callback, called directly";
    EXPECT_EQ(host.sysMessages[0], "open comms");
}

TEST_F(ThreadedCabrixStandIn, UserSettingsInRamAndNvm)
{
    connect();
    SUserConfig c{};
    ASSERT_EQ(lib.TessiqLink2_0_RetrieveUserConfiguration(channel, &c), 0);
    // Retrieve fills c from the meter with a checksum that already matches its contents.
    EXPECT_TRUE(UserConfigChecksumValid(c));
    // The NVM copy before any change, for comparison after the Set.
    const SUserConfig stored = meterUser(1);

    c.Display.LCD.byRateDPPos = 3;
    // The checksum is recomputed after the edit; the bad case below shows that a Set without it is
    // refused.
    SetUserConfigChecksum(c);
    ASSERT_EQ(lib.TessiqLink2_0_SetUserConfig(channel, &c), 0);
    // The Set changes copy 0 only.
    EXPECT_TRUE(sameBytes(meterUser(0), c));
    SUserConfig fromNvm{};
    ASSERT_EQ(lib.TessiqLink2_0_GetUserConfig(channel, &fromNvm), 0);
    EXPECT_TRUE(sameBytes(fromNvm, stored)) << "GetUserConfig reads the NVM copy";

    SUserConfig bad = c;
    bad.Display.LCD.byRateDPPos = 1;  // checksum left as it was
    // A checksum that no longer matches gives status 1, from Set and from Store alike.
    EXPECT_EQ(lib.TessiqLink2_0_SetUserConfig(channel, &bad), 1);
    EXPECT_EQ(lib.TessiqLink2_0_StoreUserConfig(channel, &bad), 1);

    // Store writes copy 1, and after it GetUserConfig returns the new settings.
    ASSERT_EQ(lib.TessiqLink2_0_StoreUserConfig(channel, &c), 0);
    EXPECT_TRUE(sameBytes(meterUser(1), c));
    ASSERT_EQ(lib.TessiqLink2_0_GetUserConfig(channel, &fromNvm), 0);
    EXPECT_TRUE(sameBytes(fromNvm, c));
}

TEST_F(ThreadedCabrixStandIn, OlderFirmwareKnowsOnlyItsNvmCommands)
{
    connect();
    const struct {
        std::uint16_t app;
        bool newer;
    } versions[] = {{0x1203, true}, {0x1100, true}, {0x9100, true}, {0x10FF, false}, {0x8FFF, false}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.app);
        // From row to row only v.app changes among the versions set here.
        ASSERT_EQ(metersim_set_versions(0, 0, v.app, 0, 0x0810), 0);
        SUserConfig c{};
        const std::int32_t retrieve = lib.TessiqLink2_0_RetrieveUserConfiguration(channel, &c);
        EXPECT_EQ(retrieve, v.newer ? 0 : 1);
        // c is refilled from the meter's copy 0 because an older-firmware row gets status 1 from
        // Retrieve, and the Store below still needs real settings.
        c = meterUser(0);
        EXPECT_EQ(lib.TessiqLink2_0_SetUserConfig(channel, &c), v.newer ? 0 : 1);
        // Retrieve, Set and CloseComms all answer 1 on older firmware.
        EXPECT_EQ(lib.TessiqLink2_0_CloseComms(channel), v.newer ? 0 : 1);
        // Both generations store and read their NVM copy.
        EXPECT_EQ(lib.TessiqLink2_0_StoreUserConfig(channel, &c), 0);
        SUserConfig back{};
        EXPECT_EQ(lib.TessiqLink2_0_GetUserConfig(channel, &back), 0);
        EXPECT_TRUE(sameBytes(back, c));
    }
}

TEST_F(ThreadedCabrixStandIn, PulseInputTableWithItsCheckWord)
{
    connect();
    SAdjustment t{};
    ASSERT_EQ(lib.TessiqLink2_0_GetLinearisation(channel, &t), 0);
    EXPECT_FLOAT_EQ(val(t.Points[0].fXPosition), 10.0f) << "a working default table";
    EXPECT_GT(val(t.Points[0].fYValue), 0.0f);
    const SAdjustment stored = t;

    // Changing one point makes the table differ from the stored NVM copy.
    t.Points[4] = {500.0f, 102.0f};
    // The check word is computed over the edited table itself, which is the case Set accepts.
    ASSERT_EQ(lib.TessiqLink2_0_SetLinearisation(channel, &t, tableCheck(t)), 0);
    EXPECT_TRUE(sameBytes(meterTable(0), t));
    EXPECT_TRUE(sameBytes(meterTable(1), stored)) << "setting is not storing";
    SAdjustment back{};
    ASSERT_EQ(lib.TessiqLink2_0_RetrieveLinearisation(channel, &back), 0);
    EXPECT_TRUE(sameBytes(back, stored)) << "Retrieve reads the NVM copy";

    SAdjustment other = t;
    other.Points[5] = {900.0f, 99.0f};
    EXPECT_EQ(lib.TessiqLink2_0_SetLinearisation(channel, &other, tableCheck(t)), 1) << "check word of another table";
    // Store is refused when the check word is off by one.
    EXPECT_EQ(lib.TessiqLink2_0_StoreLinearisation(channel, &other, static_cast<std::uint16_t>(tableCheck(other) + 1)),
              1);
    // Copy 0 still holds t, so both refused calls left the meter untouched.
    EXPECT_TRUE(sameBytes(meterTable(0), t));

    // The check word leaves out the table's last word.
    other.dwSpare[2] = 0x12345678;
    // This Store is accepted with other's own check word even though dwSpare[2] changed, and it
    // writes the whole table, spare word included.
    ASSERT_EQ(lib.TessiqLink2_0_StoreLinearisation(channel, &other, tableCheck(other)), 0);
    EXPECT_TRUE(sameBytes(meterTable(1), other));
    ASSERT_EQ(lib.TessiqLink2_0_GetLinearisation(channel, &back), 0);
    EXPECT_TRUE(sameBytes(back, other));
}

TEST_F(ThreadedCabrixStandIn, SmallCommandsReachTheDisplay)
{
    connect();
    const struct {
        const char* what;
        // Each row pairs a call with the name metersim_read_value looks up on the display and the
        // value expected there.
        std::function<std::int32_t()> call;
        const char* value;  // the display's setting that it changes
        std::uint32_t expected;
    } commands[] = {
        {"options", [&] { return lib.TessiqLink2_0_SetOptions(channel, 0x1234); }, "Options", 0x1234},
        {"debug options", [&] { return lib.TessiqLink2_0_SetDebugOptions(channel, 0xBEEF); }, "DebugOptions", 0xBEEF},
        {"display options", [&] { return lib.TessiqLink2_0_SetDisplayOptions(channel, 0x5A); }, "DisplayOptions", 0x5A},
    };
    for (const auto& c : commands) {
        EXPECT_EQ(c.call(), 0) << c.what;
        std::uint32_t value = 0;
        ASSERT_EQ(metersim_read_value(0, c.value, &value), 0);
        EXPECT_EQ(value, c.expected) << c.what;
    }

    // The library sends the caller's 18-byte field as it is.
    const char field[18] = "TSQ-0042";
    char serial[18];
    // Filled with 'x' so the check on serial[17] shows that GetSerial wrote zeros to the end of
    // the field.
    std::memset(serial, 'x', sizeof serial);
    ASSERT_EQ(lib.TessiqLink2_0_SetSerial(channel, field), 0);
    ASSERT_EQ(lib.TessiqLink2_0_GetSerial(channel, serial), 0);
    EXPECT_STREQ(serial, "TSQ-0042");
    EXPECT_EQ(serial[17], '\0') << "zero-filled to 18 bytes";
    EXPECT_EQ(lib.TessiqLink2_0_SetSerial(channel, "ABCDEFGHIJKLMNOPQ"), 0) << "17 characters fit";
    // Eighteen characters leave no room for the zero: the display refuses.
    const char full[18] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R'};
    // The display's refusal arrives as CabrixFTDIApi::StatusFail.
    EXPECT_EQ(lib.TessiqLink2_0_SetSerial(channel, full), CabrixFTDIApi::StatusFail);
    ASSERT_EQ(lib.TessiqLink2_0_GetSerial(channel, serial), 0);
    EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOPQ") << "the display kept its serial";

    ASSERT_EQ(lib.TessiqLink2_0_KeyPress(channel, CKeyCode::kcLeft), 0);
    std::uint8_t shown = 0;
    ASSERT_EQ(metersim_display(0, nullptr, &shown), 0);
    EXPECT_EQ(shown, Ordinal(CLCDCurrentDisplay::lcdTotal)) << "left flips the display to the total";

    // A few fields are set to nonzero values; the display must then hold the whole record byte for
    // byte.
    STestValues test{};
    test.byTime = 5;
    test.fAnalogPercent = 50.0f;
    test.fFreq[1] = 100.0f;
    ASSERT_EQ(lib.TessiqLink2_0_TestResponse(channel, &test), 0);
    STestValues seen{};
    ASSERT_EQ(metersim_last_test(0, &seen), 0);
    EXPECT_TRUE(sameBytes(seen, test));

    EXPECT_EQ(lib.SendRawString(channel, u"\r\n"), 0);
    // A null string is also answered with status 0.
    EXPECT_EQ(lib.SendRawString(channel, nullptr), 0);
    EXPECT_EQ(lib.ResetSystem(channel), 0);
    EXPECT_EQ(metersim_call_count("CabrixFTDI.SendReset"), 1u);
}

TEST_F(ThreadedCabrixStandIn, StatusesForMissingLateAndAbsentDisplays)
{
    connect();
    char serial[18] = {};
    // metersim_fail with a status makes that one command answer it; the -1 below removes the
    // forced status.
    metersim_fail("CabrixFTDI.ccGetSerial", 1);
    EXPECT_EQ(lib.TessiqLink2_0_GetSerial(channel, serial), 1) << "one command made to fail";
    EXPECT_EQ(lib.TessiqLink2_0_SetOptions(channel, 1), 0) << "the others go on";
    metersim_fail("CabrixFTDI.ccGetSerial", -1);

    // A reply later than the 600 ms TessiqLink2_0 waits.
    metersim_delay("CabrixFTDI.ccRetrieveUserConfiguration", 700);
    SUserConfig c{};
    // A reply that arrives too late gives status 4; delay 0 then restores a normal reply.
    EXPECT_EQ(lib.TessiqLink2_0_RetrieveUserConfiguration(channel, &c), 4);
    metersim_delay("CabrixFTDI.ccRetrieveUserConfiguration", 0);
    EXPECT_EQ(lib.TessiqLink2_0_RetrieveUserConfiguration(channel, &c), 0);

    // An unknown channel gives status 3, for command calls and SendRawString alike.
    EXPECT_EQ(lib.TessiqLink2_0_SetOptions(channel + 100, 1), 3) << "no such channel";
    EXPECT_EQ(lib.SendRawString(channel + 100, u"\r\n"), 3);

    // Unplugging the cable brings a Disconnect callback, and after it commands answer 4.
    ASSERT_EQ(metersim_plug(0, 0), 0);
    ASSERT_TRUE(host.waitFor([](Host& h) { return h.disconnects > 0; }));
    EXPECT_EQ(lib.TessiqLink2_0_GetSerial(channel, serial), 4) << "no display behind the cable";
}

TEST_F(ThreadedCabrixStandIn, BufferDepthFollowsACommandUnderWay)
{
    connect();
    // Waits for a few flow reports before checking that the depth is 0 between commands.
    ASSERT_TRUE(host.waitFor([](Host& h) { return h.flows > 2; }));
    EXPECT_EQ(lib.GetCBXBufferDepth(), 0);
    // Each DoCommand is held for 500 ms so the command stays queued long enough to be seen.
    metersim_delay("CabrixFTDI.DoCommand", 500);
    // launch::async runs the command on its own thread, which leaves this one free to poll the
    // depth.
    auto command = std::async(std::launch::async, [&] {
        SAdjustment t{};
        return lib.TessiqLink2_0_GetLinearisation(channel, &t);
    });
    auto until = std::chrono::steady_clock::now() + 2s;
    // Polls every 10 ms for up to 2 s.
    while (lib.GetCBXBufferDepth() != 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lib.GetCBXBufferDepth(), 1) << "a command waits in the interface system";
    EXPECT_EQ(command.get(), 0) << "500 ms is within the time the library waits";
    // Once the delay is removed the depth is expected to drop back to 0, polled in the same way.
    metersim_delay("CabrixFTDI.DoCommand", 0);
    until = std::chrono::steady_clock::now() + 2s;
    while (lib.GetCBXBufferDepth() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lib.GetCBXBufferDepth(), 0);
}

TEST_F(ThreadedCabrixStandIn, CloseStopsTheCallbacks)
{
    connect();
    const std::int32_t open = metersim_open_channels();
    ASSERT_EQ(lib.Close(channel), 0);
    EXPECT_EQ(metersim_open_channels(), open - 1);
    int after = 0;
    {
        std::lock_guard<std::mutex> l(host.lock);
        after = host.callbacks;
    }
    // A callback arriving during these 300 ms would raise the count.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> l(host.lock);
        EXPECT_EQ(host.callbacks, after) << "a callback after Close";
    }
    EXPECT_EQ(lib.Close(channel), 3) << "a closed channel is missing";
    // Set to 0 so TearDown does not close it a second time.
    channel = 0;
}

// The parameter block straight into the stand-in, as no caller of ours
// would hand it over.
TEST(ThreadedCabrixStandInBlock, InitDLLCopiesOnlyABlockItCanRead)
{
    ASSERT_EQ(metersim_reset(kWorld), 0);
    std::string error;
    platform::Library* cabrix = platform::loadLibrary(CabrixFTDIApi::LibraryFileName, {}, &error);
    ASSERT_NE(cabrix, nullptr) << error;
    auto* initDLL = reinterpret_cast<CabrixFTDIApi::InitDLL_fn*>(platform::librarySymbol(cabrix, "InitDLL"));
    auto* closeChannel =
        reinterpret_cast<CabrixFTDIApi::CloseChannel_fn*>(platform::librarySymbol(cabrix, "CloseChannel"));
    ASSERT_NE(initDLL, nullptr);
    ASSERT_NE(closeChannel, nullptr);

    // Static so the captureless OnConnect lambda can reach it; atomic because the test polls it
    // while the callback may run on another thread.
    static std::atomic<int> connects{0};
    connects = 0;
    // Builds a fresh valid block on each call: current version, frame protocol, an unterminated
    // descriptor and only OnConnect set.
    auto block = [] {
        CabrixFTDIApi::SInitDLLParams p{};
        p.wParamsVersion = CabrixFTDIApi::ParamsVersion;
        p.wProtocol = CabrixFTDIApi::ProtocolFrames;
        // A descriptor that fills its field without an end: read as its
        // first 119 characters.
        std::memset(p.szDescriptor, 'V', sizeof p.szDescriptor);
        p.OnConnect = [](void*, const char*) { ++connects; };
        // Every other callback left null, the raw-receive one included.
        return p;
    };

    std::int32_t handle = -7;
    CabrixFTDIApi::SInitDLLParams other = block();
    // A version other than ParamsVersion is refused.
    other.wParamsVersion = 0x1000;
    EXPECT_EQ(initDLL(&other, &handle), 1) << "a block of another layout";
    EXPECT_EQ(handle, -7) << "no channel, handle untouched";
    CabrixFTDIApi::SInitDLLParams good = block();
    // A null handle pointer or a null block is also refused with 1.
    EXPECT_EQ(initDLL(&good, nullptr), 1);
    EXPECT_EQ(initDLL(nullptr, &handle), 1);

    {
        CabrixFTDIApi::SInitDLLParams p = block();
        ASSERT_EQ(initDLL(&p, &handle), 0);
        // As in connect, the block is wiped at once, so a later connect proves that InitDLL copied
        // it.
        std::memset(&p, 0xA5, sizeof p);  // the caller's block is gone
    }
    ASSERT_GT(handle, 0);
    const auto until = std::chrono::steady_clock::now() + 3s;
    // Polls every 10 ms for up to 3 s.
    while (connects == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(connects, 1) << "connected to the display the world has, reporting with null callbacks";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(closeChannel(handle), 0);
    platform::unloadLibrary(cabrix);
    metersim_reset(nullptr);
}
