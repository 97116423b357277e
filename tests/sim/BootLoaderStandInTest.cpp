// The boot-loader host stand-ins over the simulated world, through their raw
// entry points: the device list's layout, the board's boot-loader mode, the
// unplug on close, and the callbacks coming inside the call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/drivers/BootLoaderHostApi.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"

using namespace BootLoaderHostApi;
using namespace std::chrono_literals;

namespace {

struct THost {
#define BOOTHOST_MEMBER(name, result, params) name##_fn* name = nullptr;
    VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(BOOTHOST_MEMBER)
#undef BOOTHOST_MEMBER
    platform::Library* library = nullptr;

    bool load(const char* name, std::string* error)
    {
        library = platform::loadLibrary(std::string(name) + ".DLL", {}, error);
        if (!library)
            return false;
#define BOOTHOST_BIND(name, result, params) \
    name = reinterpret_cast<name##_fn*>(platform::librarySymbol(library, #name));
        VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(BOOTHOST_BIND)
#undef BOOTHOST_BIND
        return true;
    }
};

// Two Tessiq cables around an unplugged one and a Lumetto.
constexpr const char* kWorld =
    "[cable 1]\nFamily=Tessiq\nSerial=FTTSQ1\n"
    "[cable 2]\nFamily=Tessiq\nSerial=FTTSQ2\nPlugged=0\n"
    "[cable 3]\nFamily=Lumetto\nSerial=FTLUM3\n"
    "[cable 4]\nFamily=Tessiq\nSerial=FTTSQ4\n";

std::vector<std::string> messages;
std::thread::id callbackThread;

extern "C" void RecordMessage(std::uint8_t code, const char* text)
{
    callbackThread = std::this_thread::get_id();
    messages.push_back(std::to_string(code) + ":" + (text ? text : ""));
}

extern "C" void RecordDebug(std::uint8_t, const char*)
{
}

class BootLoaderStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(metersim_reset(kWorld), 0) << metersim_last_error();
        std::string error;
        ASSERT_TRUE(host.load(FTDILibraryName, &error)) << error;
        messages.clear();
        host.SetUpMessages(RecordMessage, RecordDebug);
    }
    void TearDown() override
    {
        host.CloseUSB(0);
        host.SetUpMessages(nullptr, nullptr);
        platform::unloadLibrary(host.library);
        metersim_reset(nullptr);
    }
    THost host;
};

TEST_F(BootLoaderStandIn, DeviceListHoldsThePluggedCablesOfTheDescriptor)
{
    SDeviceList list{};
    ASSERT_EQ(host.GetDeviceList(FTDIVendorID, FTDIProductID, "VS836-900 Tessiq Link", &list), 1);
    ASSERT_EQ(list.dwCount, 2u);
    // The serial text sits 2 bytes into each entry.
    const auto* bytes = reinterpret_cast<const char*>(&list);
    EXPECT_STREQ(bytes + 4 + 2, "FTTSQ1");
    EXPECT_STREQ(bytes + 4 + sizeof(SDeviceEntry) + 2, "FTTSQ4");
    EXPECT_EQ(list.Devices[1].wIndex, 3);

    const struct {
        std::uint16_t vid, pid;
        const char* descriptor;
        std::uint32_t count;
    } cases[] = {
        {CypressVendorID, CypressProductID, "VS836-900 Tessiq Link", 0},
        {FTDIVendorID, FTDIProductID, "VS836-001 Lumetto", 1},
        {FTDIVendorID, FTDIProductID, "VS836-900 Tessiq", 0},  // whole descriptors only
    };
    for (const auto& c : cases) {
        SDeviceList other{};
        other.dwCount = 99;  // the library writes the count whatever it finds
        EXPECT_EQ(host.GetDeviceList(c.vid, c.pid, c.descriptor, &other), 1) << c.descriptor;
        EXPECT_EQ(other.dwCount, c.count) << c.descriptor;
    }
    EXPECT_EQ(host.GetDeviceList(FTDIVendorID, FTDIProductID, nullptr, &list), 0);
}

TEST_F(BootLoaderStandIn, ResetSwitchesTheOpenedBoardAndCloseCanUnplugIt)
{
    SDeviceList list{};
    ASSERT_EQ(host.GetDeviceList(FTDIVendorID, FTDIProductID, "VS836-900 Tessiq Link", &list), 1);
    ASSERT_EQ(host.OpenUSBSerialID(&list.Devices[1], OpenBaudRate, OpenArgument2, OpenArgument3), 1);
    host.ResetUSB(1, 0);
    EXPECT_EQ(metersim_boot_state(3), 1);
    EXPECT_EQ(metersim_boot_state(0), 0);  // only the opened board
    host.ResetUSB(0, 0);
    EXPECT_EQ(metersim_boot_state(3), 0);

    // An entry for a cable that is not plugged in opens nothing.
    SDeviceEntry unplugged{};
    std::strcpy(unplugged.szSerial, "FTTSQ2");
    EXPECT_EQ(host.OpenUSBSerialID(&unplugged, OpenBaudRate, 2, 0), 0);
    EXPECT_EQ(host.OpenUSBSerialID(nullptr, OpenBaudRate, 2, 0), 0);

    host.CloseUSB(1);
    MeterSimCableInfo info{};
    ASSERT_EQ(metersim_cable_info(3, &info), 0);
    EXPECT_EQ(info.plugged, 0);  // unplugged for a moment ...
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(metersim_cable_info(3, &info), 0);
    EXPECT_EQ(info.plugged, 1);  // ... and back
    // Closed: a reset reaches no board.
    host.ResetUSB(1, 0);
    EXPECT_EQ(metersim_boot_state(3), 0);
}

TEST_F(BootLoaderStandIn, CallbacksComeInsideTheCallOnTheCallersThread)
{
    SDeviceList list{};
    ASSERT_EQ(host.GetDeviceList(FTDIVendorID, FTDIProductID, "VS836-900 Tessiq Link", &list), 1);
    ASSERT_EQ(host.OpenUSBSerialID(&list.Devices[0], OpenBaudRate, 2, 0), 1);
    host.ResetUSB(1, 0);
    static int rows;
    rows = 0;
    auto progress = [](std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t) -> std::int32_t {
        ++rows;
        return 0;
    };
    callbackThread = {};
    const std::string file = std::string(VARSEN_TEST_FIXTURES) + "/TessiqApp.cyacd";
    EXPECT_EQ(host.CyBtldr_Program(file.c_str(), nullptr, progress), 0);
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
    // The first row adds a line, the later ones replace it.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "0:Silicon ID 1E8B11A8 rev 00");
    EXPECT_EQ(messages[1], "0:Row 1 of 8");
    EXPECT_EQ(messages.back(), "1:Row 8 of 8");
    EXPECT_EQ(metersim_boot_row_count(0), 8);

    // A forced status comes back as the answer; the board is untouched.
    metersim_fail("DqtFTDIBuildUtils.CyBtldr_Erase", 0x2001);
    EXPECT_EQ(host.CyBtldr_Erase(file.c_str(), progress), 0x2001);
    metersim_fail("DqtFTDIBuildUtils.CyBtldr_Erase", -1);
    EXPECT_EQ(metersim_boot_row_count(0), 8);
    // Without an open device: a communication error.
    host.CloseUSB(0);
    EXPECT_EQ(host.CyBtldr_Verify(file.c_str(), progress), CyCommunicationError);
}

}  // namespace
