// The D2XX stand-in over the simulated world: loaded by name as the program
// loads it, both through its raw functions and through the program's own
// FTDI driver wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/drivers/D2XXApi.h"
#include "core/drivers/D2XXDriver.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"

using namespace std::chrono_literals;
using namespace D2XXApi;

namespace {

// Holds one function pointer per D2XX function, declared by expanding the function-list macro with
// a member-declaring helper, plus the loaded library. Every pointer starts null, so the export
// test can tell which names were bound.
struct D2XX {
#define FTD2XX_TEST_MEMBER(field, name, type) D2XXApi::type* name = nullptr;
    VARSEN_D2XX_FUNCTIONS(FTD2XX_TEST_MEMBER)
#undef FTD2XX_TEST_MEMBER
    platform::Library* library = nullptr;

    // Loads the library under the same file name the program uses, then looks up each function by
    // name. Only a failed library load returns false and fills error. A name that is not found
    // does not fail the load; ExportsTheTwentyFunctions checks each pointer separately.
    bool load(std::string* error)
    {
        library = platform::loadLibrary(LibraryFileName, {}, error);
        if (!library)
            return false;
// The #name stringizes the member name, so the symbol looked up is the function's own exported
// name.
#define FTD2XX_TEST_BIND(field, name, type) name = reinterpret_cast<D2XXApi::type*>(platform::librarySymbol(library, #name));
        VARSEN_D2XX_FUNCTIONS(FTD2XX_TEST_BIND)
#undef FTD2XX_TEST_BIND
        return true;
    }
};

// When listing by index, FT_ListDevices takes the index in its first pointer argument. The integer
// is widened through uintptr_t into a void*, so byIndex(1) is the pointer value 1.
void* byIndex(std::uint32_t index)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
}

// Two plugged cables around an unplugged one.
constexpr const char* kWorld =
    "[cable 1]\nFamily=Lumetto\nSerial=FTLUM9\n"
    "[cable 2]\nFamily=Dorvex\nSerial=FTDVX9\nPlugged=0\n"
    "[cable 3]\nFamily=Tessiq\nSerial=FTTSQ9\n";

class FTD2XXStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the three-cable world above. A nonzero reset stops the test and
        // prints the simulator's own error text.
        ASSERT_EQ(metersim_reset(kWorld), 0) << metersim_last_error();
        std::string error;
        ASSERT_TRUE(d2xx.load(&error)) << error;
    }

    void TearDown() override
    {
        // SetUp loads the library once per test, so unloading here keeps loads and unloads paired
        // across tests.
        platform::unloadLibrary(d2xx.library);
        metersim_reset(nullptr);
    }

    std::uint32_t count()
    {
        // The 0xDEAD sentinel means a call that writes nothing yields 0xDEAD, not a leftover value
        // that might happen to match. The status is only EXPECTed, so n is still returned after a
        // failure.
        std::uint32_t n = 0xDEAD;
        EXPECT_EQ(d2xx.FT_ListDevices(&n, nullptr, ListNumberOnly), StatusOK);
        return n;
    }

    // One text by index, as the wrapper reads it: into a zeroed 256-byte
    // buffer. Answers the status; the text in `out`.
    TD2XXStatus text(std::uint32_t index, std::uint32_t kind, std::string& out)
    {
        // The buffer is zeroed so out = buffer stops at a terminator even when the call writes
        // nothing; a failed read then gives an empty string.
        char buffer[256] = {};
        // The kind, description or serial, is OR-ed with ListByIndex to choose which text is read
        // for that index.
        const TD2XXStatus status = d2xx.FT_ListDevices(byIndex(index), buffer, ListByIndex | kind);
        out = buffer;
        return status;
    }

    D2XX d2xx;
};

}  // namespace

TEST_F(FTD2XXStandIn, ExportsTheTwentyFunctions)
{
// The name is streamed with each check, so a failure names the export that has no pointer.
#define FTD2XX_TEST_PRESENT(field, name, type) EXPECT_NE(d2xx.name, nullptr) << #name;
    VARSEN_D2XX_FUNCTIONS(FTD2XX_TEST_PRESENT)
#undef FTD2XX_TEST_PRESENT
}

TEST_F(FTD2XXStandIn, ListsThePluggedCablesByIndex)
{
    // Cable 2 is unplugged, so only cables 1 and 3 are devices, at indices 0 and 1.
    ASSERT_EQ(count(), 2u);
    std::string s;
    EXPECT_EQ(text(0, OpenByDescription, s), StatusOK);
    EXPECT_EQ(s, "VS836-001 Lumetto");
    EXPECT_EQ(text(0, OpenBySerialNumber, s), StatusOK);
    EXPECT_EQ(s, "FTLUM9");
    EXPECT_EQ(text(1, OpenByDescription, s), StatusOK) << "the unplugged cable is not a device";
    // Index 1 is the Tessiq cable, not Dorvex, because an unplugged cable takes no index.
    EXPECT_EQ(s, "VS836-900 Tessiq Link");
    // With two devices, index 2 is one past the end.
    EXPECT_NE(text(2, OpenBySerialNumber, s), StatusOK);

    // Plug positions are zero-based, so (1, 1) plugs in cable 2. It takes index 1 and pushes
    // Tessiq to index 2.
    ASSERT_EQ(metersim_plug(1, 1), 0);
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(text(1, OpenBySerialNumber, s), StatusOK);
    EXPECT_EQ(s, "FTDVX9") << "devices follow the order of the world";

    char buffer[256] = {};
    // Each row is a malformed listing call that must not return StatusOK; what labels the row in
    // the failure message.
    const struct {
        const char* what;
        void* arg1;
        void* arg2;
        std::uint32_t flags;
    } refused[] = {
        {"a count with nowhere to put it", nullptr, nullptr, ListNumberOnly},
        {"by index without saying which text", byIndex(0), buffer, ListByIndex},
        {"by index with no buffer", byIndex(0), nullptr, ListByIndex | OpenByDescription},
        {"no listing flag", byIndex(0), buffer, OpenByDescription},
    };
    for (const auto& r : refused)
        EXPECT_NE(d2xx.FT_ListDevices(r.arg1, r.arg2, r.flags), StatusOK) << r.what;
}

TEST_F(FTD2XXStandIn, TheProgramsWrapperListsAndFiltersTheCables)
{
    TD2XXDriverObject driver;
    // The wrapper loads the D2XX library by itself when it is constructed; Error() carries the
    // reason if that load failed.
    ASSERT_TRUE(driver.Loaded()) << driver.Error();
    // Vendor 0x0403, product 0x6001 and an empty description list every plugged cable. Strings
    // holds the serials, and each object is a TUSBItem with its description and device index.
    TObjectList all = driver.GetUSBDeviceList(0x0403, 0x6001, "");
    ASSERT_EQ(all.Count(), 2);
    EXPECT_EQ(all.Strings(0), "FTLUM9");
    EXPECT_EQ(all.ObjectAs<TUSBItem>(1)->sDescription, "VS836-900 Tessiq Link");
    EXPECT_EQ(all.ObjectAs<TUSBItem>(1)->iIndex, 1);

    // A non-empty description keeps only the cables whose description matches, which leaves just
    // FTTSQ9.
    TObjectList tessiq = driver.GetUSBDeviceList(0x0403, 0x6001, "VS836-900 Tessiq Link");
    ASSERT_EQ(tessiq.Count(), 1);
    EXPECT_EQ(tessiq.Strings(0), "FTTSQ9");

    // The world refusing the listing altogether.
    metersim_fail("ftd2xx.FT_ListDevices", 4);
    EXPECT_EQ(driver.GetDeviceCount(), -1);
    EXPECT_EQ(driver.GetUSBDeviceList(0x0403, 0x6001, "").Count(), 0);
    // Passing -1 clears the forced failure.
    metersim_fail("ftd2xx.FT_ListDevices", -1);
}

TEST_F(FTD2XXStandIn, DescriptionsThatReadLateOrFillTheCablesMemory)
{
    const std::string lumetto = "VS836-001 Lumetto";
    const std::string sixtyFour(64, 'D');
    const struct {
        const char* what;
        std::string world;   // empty: a plain cable, then the control API
        int failures, pad;   // for the control API
        int failingReads;    // description reads that fail before one reads
        std::string raw;     // the text read once one does
        std::string listed;  // the description the program's wrapper keeps
    } cases[] = {
        {"a cable that reads at once", "", 0, 0, 0, lumetto, lumetto},
        {"two failing reads, from the control API", "", 2, 0, 2, lumetto, lumetto},
        {"two failing reads, from the world", "[cable 1]\nDescriptionFailures=2\n", 0, 0, 2, lumetto, lumetto},
        {"padded to 64, from the control API", "", 0, 1, 0, lumetto + std::string(64 - lumetto.size(), ' '),
         lumetto},
        {"padded to 64, from the world", "[cable 1]\nPadDescription=1\n", 0, 0, 0,
         lumetto + std::string(64 - lumetto.size(), ' '), lumetto},
        {"64 characters of its own", "[cable 1]\nFamily=Lumetto\nDescription=" + sixtyFour + "\n", 0, 0, 0,
         sixtyFour, sixtyFour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty world falls back to one bare cable. From the checks below, its description is
        // the Lumetto one and its serial is FTLUM001.
        ASSERT_EQ(metersim_reset(c.world.empty() ? "[cable 1]\n" : c.world.c_str()), 0) << metersim_last_error();
        if (c.world.empty()) {
            // The failure count and padding are set on cable 0 through the control API, and only
            // in the bare-cable cases.
            ASSERT_EQ(metersim_set_usb_options(0, c.failures, c.pad), 0);
        }
        std::string s;
        // Each forced failure costs one description read; the read after the last failure
        // succeeds.
        for (int i = 0; i < c.failingReads; ++i)
            EXPECT_NE(text(0, OpenByDescription, s), StatusOK) << "read " << i;
        EXPECT_EQ(text(0, OpenBySerialNumber, s), StatusOK) << "the serial always reads";
        ASSERT_EQ(text(0, OpenByDescription, s), StatusOK);
        // In the padded cases the raw text is the 17-character description plus 47 spaces, 64 in
        // all. The wrapper's listed value drops those spaces.
        EXPECT_EQ(s, c.raw);

        // A new plug-in brings the failures back; the wrapper's retries
        // (three reads in a row) get past two of them without waiting.
        ASSERT_EQ(metersim_plug(0, 0), 0);
        // Unplugging and replugging cable 0 rearms the description failures before the wrapper
        // reads.
        ASSERT_EQ(metersim_plug(0, 1), 0);
        TD2XXDriverObject driver;
        RUSBInfo info;
        // GetDeviceInfo reads device 0; its repeated reads absorb the two forced failures.
        ASSERT_TRUE(driver.GetDeviceInfo(0, info));
        EXPECT_EQ(info.sDescription, c.listed);
        EXPECT_EQ(info.sSerial, "FTLUM001");
    }
    // Sixty-four characters fit in a description, but 65 ("D" times 64 plus "E") make reset return
    // -1.
    EXPECT_EQ(metersim_reset(("[cable 1]\nDescription=" + sixtyFour + "E\n").c_str()), -1)
        << "a cable's memory holds no more than 64 characters";
}

TEST_F(FTD2XXStandIn, OpensByIndexSerialOrDescriptionOneHandleAtATime)
{
    TD2XXHandle lumetto = nullptr, tessiq = nullptr, again = nullptr;
    // Index 0 is the Lumetto cable.
    ASSERT_EQ(d2xx.FT_Open(0, &lumetto), StatusOK);
    ASSERT_NE(lumetto, nullptr);
    EXPECT_NE(d2xx.FT_Open(0, &again), StatusOK) << "the device is busy";
    // While the index-0 handle holds the cable, opening it by description is refused as well.
    EXPECT_NE(d2xx.FT_OpenEx(const_cast<char*>("VS836-001 Lumetto"), OpenByDescription, &again), StatusOK);
    // A different cable opens alongside the first and gets a distinct handle.
    ASSERT_EQ(d2xx.FT_OpenEx(const_cast<char*>("FTTSQ9"), OpenBySerialNumber, &tessiq), StatusOK);
    EXPECT_NE(tessiq, lumetto);
    // These statuses are computed as the array is initialised, in order, while Lumetto and Tessiq
    // are both still open.
    const struct {
        const char* what;
        TD2XXStatus status;
    } refused[] = {
        {"no such index", d2xx.FT_Open(2, &again)},
        {"a negative index", d2xx.FT_Open(-1, &again)},
        {"no such serial", d2xx.FT_OpenEx(const_cast<char*>("FTNONE"), OpenBySerialNumber, &again)},
        {"the unplugged cable's serial", d2xx.FT_OpenEx(const_cast<char*>("FTDVX9"), OpenBySerialNumber, &again)},
        {"no handle cell", d2xx.FT_Open(0, nullptr)},
    };
    for (const auto& r : refused)
        EXPECT_NE(r.status, StatusOK) << r.what;

    // The line settings of an open device.
    std::uint8_t latency = 0;
    EXPECT_EQ(d2xx.FT_SetLatencyTimer(lumetto, 32), StatusOK);
    EXPECT_EQ(d2xx.FT_GetLatencyTimer(lumetto, &latency), StatusOK);
    EXPECT_EQ(latency, 32);
    // A baud rate of 0 is refused; 1000000 is accepted.
    EXPECT_NE(d2xx.FT_SetBaudRate(lumetto, 0), StatusOK);
    EXPECT_EQ(d2xx.FT_SetBaudRate(lumetto, 1000000), StatusOK);
    std::uint32_t moved = 99;
    char buffer[8];
    // The read succeeds and overwrites moved, 99 before, with 0, so no bytes were waiting.
    EXPECT_EQ(d2xx.FT_Read(lumetto, buffer, sizeof buffer, &moved), StatusOK);
    EXPECT_EQ(moved, 0u);

    EXPECT_EQ(d2xx.FT_Close(lumetto), StatusOK);
    // Once closed, the handle value is stale: a second close and any query through it are refused.
    EXPECT_NE(d2xx.FT_Close(lumetto), StatusOK) << "a closed handle is stale";
    EXPECT_NE(d2xx.FT_GetLatencyTimer(lumetto, &latency), StatusOK);
    EXPECT_EQ(d2xx.FT_Open(0, &again), StatusOK) << "free again once closed";
    EXPECT_EQ(d2xx.FT_Close(again), StatusOK);
    EXPECT_EQ(d2xx.FT_Close(tessiq), StatusOK);

    // The program's wrapper opens by description and serial together.
    TD2XXDriverObject driver;
    // The wrapper's OpenUSB needs the description and the serial to match the same cable.
    EXPECT_TRUE(driver.OpenUSB(0x0403, 0x6001, "VS836-900 Tessiq Link", "FTTSQ9"));
    EXPECT_TRUE(driver.IsOpen());
    // Tessiq's description with Lumetto's serial matches no cable, so a fresh wrapper fails to
    // open.
    EXPECT_FALSE(TD2XXDriverObject().OpenUSB(0x0403, 0x6001, "VS836-900 Tessiq Link", "FTLUM9"));
}

TEST_F(FTD2XXStandIn, CyclingThePortReplugsTheSimulatedCable)
{
    TD2XXHandle handle = nullptr;
    // Index 1 is the Tessiq cable.
    ASSERT_EQ(d2xx.FT_Open(1, &handle), StatusOK);
    ASSERT_EQ(d2xx.FT_CyclePort(handle), StatusOK);
    // Straight after the cycle the cable counts as unplugged, leaving only Lumetto listed.
    EXPECT_EQ(count(), 1u) << "the cable is gone while its port is off";
    std::uint32_t moved = 0;
    char buffer[4];
    // Reads through the cycled handle fail while the cable is away.
    EXPECT_NE(d2xx.FT_Read(handle, buffer, sizeof buffer, &moved), StatusOK);
    EXPECT_EQ(d2xx.FT_Close(handle), StatusOK) << "a cycled handle still closes";

    // Polls every 50 ms for up to 3 s for the simulator to plug the cable back in.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (count() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(), 2u) << "the cable comes back";
    std::string s;
    EXPECT_EQ(text(1, OpenBySerialNumber, s), StatusOK);
    EXPECT_EQ(s, "FTTSQ9");

    // The program's port power cycle, end to end.
    TD2XXDriverObject driver;
    ASSERT_TRUE(driver.OpenUSB(0x0403, 0x6001, "VS836-001 Lumetto", "FTLUM9"));
    // The wrapper's cycle leaves it closed and leaves cable 0 unplugged. The call count of 2
    // covers the raw cycle above plus this one.
    EXPECT_TRUE(driver.CyclePort());
    EXPECT_FALSE(driver.IsOpen());
    MeterSimCableInfo info{};
    ASSERT_EQ(metersim_cable_info(0, &info), 0);
    EXPECT_EQ(info.plugged, 0);
    EXPECT_EQ(metersim_call_count("ftd2xx.FT_CyclePort"), 2u);
}
