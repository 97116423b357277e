// The FTDI wrapper's serial line, CBUS and memory operations, answered by
// the D2XX stand-in on the simulated cable's converter: what each does to
// the cable, that each answers False without an open device (calling
// nothing) and when its D2XX call fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/drivers/D2XXApi.h"
#include "core/drivers/D2XXDriver.h"
#include "sim/metersim/MeterSimControl.h"

using namespace std::chrono_literals;

namespace {

// One Lumetto cable, which the metersim calls here name as index 0.
constexpr const char* kWorld = "[cable 1]\nFamily=Lumetto\nSerial=FTLUM9\n";
constexpr const char* kSerial = "FTLUM9";

class FTD2XXCable : public ::testing::Test {
protected:
    // Fails the test when the D2XX library did not load, showing the driver's error text.
    void SetUp() override
    {
        ASSERT_EQ(metersim_reset(kWorld), 0) << metersim_last_error();
        ASSERT_TRUE(driver.Loaded()) << driver.Error();
    }
    void TearDown() override { metersim_reset(nullptr); }

    // The default open: 9600 baud, one stop bit and no flow control, as the rows' checks show for
    // these argument forms.
    bool open() { return driver.OpenUSBSerialID(kSerial, 9600, 1, false); }

    MeterSimUsbLine line()
    {
        MeterSimUsbLine l{};
        EXPECT_EQ(metersim_usb_line(0, &l), 0);
        return l;
    }

    // Appends bytes to what the converter has waiting to be read.
    void feed(const std::string& bytes) { ASSERT_EQ(metersim_usb_feed(0, bytes.data(), bytes.size()), 0); }

    // Only these bytes wait to be read.
    void received(const std::string& bytes)
    {
        ASSERT_EQ(metersim_usb_purge(0, 1), 0);
        feed(bytes);
    }

    std::string written()
    {
        // 200000 bytes is more than the 70000-byte text the long write reads back. Taking the
        // written bytes also clears them, which is why the WriteUSBString row calls this in its
        // arrange step.
        std::vector<char> out(200000);
        std::uint32_t got = 0;
        EXPECT_EQ(metersim_usb_take_written(0, out.data(), out.size(), &got), 0);
        return std::string(out.data(), got);
    }

    std::uint32_t queued()
    {
        std::uint32_t n = 0;
        EXPECT_EQ(metersim_usb_queue(0, &n), 0);
        return n;
    }

    // Sums the call counts of every function in VARSEN_D2XX_FUNCTIONS, so a total of 0 shows that
    // no D2XX entry point was called.
    std::uint64_t ftCalls()
    {
        std::uint64_t n = 0;
#define FTD2XX_TEST_COUNT(field, name, type) n += metersim_call_count("ftd2xx." #name);
        VARSEN_D2XX_FUNCTIONS(FTD2XX_TEST_COUNT)
#undef FTD2XX_TEST_COUNT
        return n;
    }

    TD2XXDriverObject driver;
};

}  // namespace

TEST_F(FTD2XXCable, EachOperationReachesTheCableAndFailsWithItsCall)
{
    std::int32_t chars = -1;
    std::string text;
    std::uint8_t pins = 0xFF;
    SFT_Configuration config;
    struct Row {
        const char* name;
        const char* entry;  // the D2XX call whose failure fails the operation
        // opens rows open the device themselves; onOpenDevice rows need an open device;
        // checksDevice rows are also run closed first.
        enum { opens, onOpenDevice, checksDevice } kind;  // checksDevice: False, calling nothing, without one
        std::function<void()> arrange;
        std::function<bool()> operation;
        std::function<void()> check;  // what the cable shows after success
    };
    const Row rows[] = {
        {"OpenUSBSerialID by item", "FT_OpenEx", Row::opens, [] {},
         [&] { return driver.OpenUSBSerialID(TUSBItem(0, kSerial, ""), 19200, 2, true); },
         [&] {
             const MeterSimUsbLine l = line();
             EXPECT_EQ(l.baudRate, 19200u);
             EXPECT_EQ(l.wordLength, 8);
             EXPECT_EQ(l.stopBits, D2XXApi::StopBitsTwo);
             EXPECT_EQ(l.parity, 0);
             EXPECT_EQ(l.flowControl, D2XXApi::FlowRtsCts);
             EXPECT_EQ(l.xon, 0x20);
             EXPECT_EQ(l.xoff, 0x20);
             EXPECT_TRUE(driver.IsOpen());
         }},
        {"OpenUSBSerialID by serial", "FT_SetFlowControl", Row::opens, [] {},
         [&] { return driver.OpenUSBSerialID(kSerial, 115200, 1, false); },
         [&] {
             EXPECT_EQ(line().baudRate, 115200u);
             EXPECT_EQ(line().stopBits, D2XXApi::StopBitsOne);
             EXPECT_EQ(line().flowControl, D2XXApi::FlowNone);
         }},
        {"SetBaudRate", "FT_SetDataCharacteristics", Row::onOpenDevice, [] {},
         [&] { return driver.SetBaudRate(57600, 2, false); },
         [&] {
             EXPECT_EQ(line().baudRate, 57600u);
             EXPECT_EQ(line().stopBits, D2XXApi::StopBitsTwo);
         }},
        {"FlushUSB", "FT_Purge", Row::checksDevice, [&] { feed("stale"); }, [&] { return driver.FlushUSB(); },
         [&] { EXPECT_EQ(queued(), 0u); }},
        {"IsUSBString", "FT_GetQueueStatus", Row::checksDevice, [&] { received("12345"); },
         [&] { return driver.IsUSBString(chars); }, [&] { EXPECT_EQ(chars, 5); }},
        // One character per byte: E9h is an e acute.
        {"ReadUSBString", "FT_Read", Row::checksDevice, [&] { received("caf\xE9"); }, [&] { return driver.ReadUSBString(text); },
         [&] {
             // Each received byte becomes one character, returned UTF-8 encoded: E9h comes back as
             // C3h A9h, and the queue is then empty.
             EXPECT_EQ(text, "caf\xC3\xA9");
             EXPECT_EQ(queued(), 0u);
         }},
        {"WriteUSBString", "FT_Write", Row::checksDevice, [&] { written(); },
         [&] { return driver.WriteUSBString("AB\xC3\xA9"); }, [&] { EXPECT_EQ(written(), "AB\xE9"); }},
        // Pins 0 and 1 outputs driven 1 and 0; pins 2 and 3 read as the far
        // end holds them (2 high, 3 low).
        {"SetCBUS", "FT_SetBitMode", Row::checksDevice, [] { metersim_set_cbus_inputs(0, 0x04); },
         [&] { return driver.SetCBUS(0x03, 0x01); },
         [&] {
             // 0x31 is the output pins 0x03 shifted into the high nibble with the driven values
             // 0x01 in the low nibble.
             EXPECT_EQ(line().bitMask, 0x31);
             EXPECT_EQ(line().bitMode, D2XXApi::BitModeCbus);
             ASSERT_TRUE(driver.GetCBUS(&pins));
             // 0x05 is pin 0 driven 1 plus pin 2 held high by the far end; pin 1 is driven 0 and
             // pin 3 is low.
             EXPECT_EQ(pins, 0x05);
         }},
        // Every pin an input: all read as the far end holds them.
        {"GetCBUS", "FT_GetBitMode", Row::checksDevice,
         [&] {
             // With no outputs, GetCBUS reads 0x0A straight from the far end.
             ASSERT_TRUE(driver.SetCBUS(0x00, 0x0F));
             metersim_set_cbus_inputs(0, 0x0A);
         },
         [&] { return driver.GetCBUS(&pins); }, [&] { EXPECT_EQ(pins, 0x0A); }},
        {"SetBreak on", "FT_SetBreakOn", Row::checksDevice, [] {}, [&] { return driver.SetBreak(true); },
         [&] { EXPECT_EQ(line().breakOn, 1); }},
        {"SetBreak off", "FT_SetBreakOff", Row::checksDevice, [] {}, [&] { return driver.SetBreak(false); },
         [&] { EXPECT_EQ(line().breakOn, 0); }},
        // Setting does not examine its answer; reading answers 0 on failure.
        {"Latency", "FT_GetLatencyTimer", Row::checksDevice, [&] { driver.SetLatency(40); },
         [&] { return driver.Latency() == 40; }, [&] { EXPECT_EQ(line().latency, 40); }},
        {"ReadConfiguration", "FT_EE_Read", Row::checksDevice, [] {}, [&] { return driver.ReadConfiguration(config); },
         [&] {
             EXPECT_EQ(config.sManufacturer, "FTDI");
             EXPECT_EQ(config.sManufacturerId, "FT");
             EXPECT_EQ(config.sDescription, "VS836-001 Lumetto");
             EXPECT_EQ(config.sSerialNumber, kSerial);
             EXPECT_EQ(config.Data.wVendorId, 0x0403);
             EXPECT_EQ(config.Data.wProductId, 0x6001);
             EXPECT_EQ(config.Data.szDescription, nullptr) << "no address of the wrapper's is handed out";
         }},
        {"ProgramConfiguration", "FT_EE_Program", Row::checksDevice,
         [&] {
             ASSERT_TRUE(driver.ReadConfiguration(config));
             config.sDescription = "VS836-001 Lumetto B";
             config.Data.wMaxPower = 100;
             config.Data.byDIsVCP8 = 1;
         },
         [&] { return driver.ProgramConfiguration(config); },
         [&] {
             MeterSimUsbMemory memory{};
             ASSERT_EQ(metersim_usb_memory(0, &memory), 0);
             EXPECT_STREQ(memory.description, "VS836-001 Lumetto B");
             EXPECT_STREQ(memory.serial, kSerial);
             EXPECT_EQ(memory.maxPower, 100);
             // The flag set as byDIsVCP8 lands in the last byte of the memory's options.
             EXPECT_EQ(memory.options[sizeof memory.options - 1], 1);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts closed so the previous row's state cannot carry over.
        driver.CloseUSB();
        ASSERT_FALSE(driver.IsOpen());
        // With no device open the operation must answer false without any D2XX call.
        if (row.kind == Row::checksDevice) {
            metersim_clear_counts();
            EXPECT_FALSE(row.operation());
            EXPECT_EQ(ftCalls(), 0u);
        }
        // The failing run comes first and the successful one last, so row.check sees the
        // successful run's effects.
        for (const bool fail : {true, false}) {
            driver.CloseUSB();
            // Rows of kind opens start closed; every other row gets the default open first.
            if (row.kind != Row::opens) {
                ASSERT_TRUE(open());
            }
            row.arrange();
            // Forces the row's own D2XX entry to fail, which must make the operation answer false.
            if (fail)
                metersim_fail_next((std::string("ftd2xx.") + row.entry).c_str(), 4, 1);
            EXPECT_EQ(row.operation(), !fail) << (fail ? "with its call failing" : "");
        }
        row.check();
    }
}

// The returned line keeps its delimiter, and bytes after it stay buffered for the next call.
TEST_F(FTD2XXCable, LinesComeOneACallAndNoneIsLost)
{
    ASSERT_TRUE(open());
    std::string got;
    bool error = true;
    feed("ab\ncd\nef");
    ASSERT_TRUE(driver.ReadUSBLine('\n', got, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(got, "ab\n");
    // The second line of the same read comes next, without new characters.
    ASSERT_TRUE(driver.ReadUSBLine('\n', got, error));
    EXPECT_EQ(got, "cd\n");
    got = "unchanged";
    // Only the part line "ef" is left: the call answers false without an error and leaves got as
    // it was.
    EXPECT_FALSE(driver.ReadUSBLine('\n', got, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(got, "unchanged");
    feed("g\n");
    ASSERT_TRUE(driver.ReadUSBLine('\n', got, error));
    // The kept part is joined to the new bytes.
    EXPECT_EQ(got, "efg\n");

    // Without a delimiter a line ends at 101 characters.
    feed(std::string(150, 'x') + "\n");
    ASSERT_TRUE(driver.ReadUSBLine('\n', got, error));
    EXPECT_EQ(got, std::string(101, 'x'));
    ASSERT_TRUE(driver.ReadUSBLine('\n', got, error));
    // The other 49 of the 150 characters then end at the newline.
    EXPECT_EQ(got, std::string(49, 'x') + "\n");

    // A failed read says so and keeps what was waiting.
    feed("h");
    metersim_fail_next("ftd2xx.FT_GetQueueStatus", 4, 1);
    EXPECT_FALSE(driver.ReadUSBLine('\n', got, error));
    EXPECT_TRUE(error);
    feed("\r");
    // The delimiter is chosen per call; here '\r' ends the line that began with the kept "h".
    ASSERT_TRUE(driver.ReadUSBLine('\r', got, error));
    EXPECT_EQ(got, "h\r");

    // Opening again forgets a part line.
    feed("part");
    EXPECT_FALSE(driver.ReadUSBLine('\n', got, error));
    // After the reopen, "part" is gone and only the new bytes make the line.
    ASSERT_TRUE(open());
    feed("new\n");
    ASSERT_TRUE(driver.ReadUSBLine('\n', got, error));
    EXPECT_EQ(got, "new\n");
}

TEST_F(FTD2XXCable, LongTextsAreWrittenWholeInPieces)
{
    ASSERT_TRUE(open());
    written();
    const std::string text(70000, 'w');
    metersim_clear_counts();
    EXPECT_TRUE(driver.WriteUSBString(text));
    // 70000 bytes go out in two FT_Write calls and arrive whole.
    EXPECT_EQ(metersim_call_count("ftd2xx.FT_Write"), 2u);
    EXPECT_EQ(written(), text);
    metersim_clear_counts();
    EXPECT_TRUE(driver.WriteUSBString(""));
    // An empty text answers true without calling FT_Write.
    EXPECT_EQ(metersim_call_count("ftd2xx.FT_Write"), 0u);
}

TEST_F(FTD2XXCable, ProgrammedTextsListOnceTheCableEnumeratesAgain)
{
    ASSERT_TRUE(open());
    // Break on and latency 40 are set first so that the replug can be seen to clear them.
    ASSERT_TRUE(driver.SetBreak(true));
    driver.SetLatency(40);
    SFT_Configuration config;
    ASSERT_TRUE(driver.ReadConfiguration(config));
    config.sSerialNumber = "FTNEW1";
    ASSERT_TRUE(driver.ProgramConfiguration(config));
    // Until the cable enumerates again the listing keeps the old serial.
    TObjectList before = driver.GetDeviceList(0x0403, 0x6001, "");
    ASSERT_EQ(before.Count(), 1);
    EXPECT_EQ(before.Strings(0), kSerial);

    // CyclePort makes the cable enumerate again; the loop polls the list every 50 ms for up to 3 s
    // until it shows one cable.
    ASSERT_TRUE(driver.CyclePort());
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    std::string serial;
    while (std::chrono::steady_clock::now() < deadline) {
        TObjectList after = driver.GetDeviceList(0x0403, 0x6001, "");
        if (after.Count() == 1) {
            serial = after.Strings(0);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(serial, "FTNEW1");
    // Replugged: the line is back at its defaults.
    EXPECT_TRUE(driver.OpenUSBSerialID("FTNEW1", 9600, 1, false));
    EXPECT_EQ(line().breakOn, 0);
    // Latency back at 16 rather than the 40 set above.
    EXPECT_EQ(line().latency, 16);
}

// Times the list: a suite of its own that runs alone.
class FTD2XXCableTiming : public FTD2XXCable {};

TEST_F(FTD2XXCableTiming, TheQuickListReadsEachCableOnceAndWaitsForNone)
{
    // The cable's description fails its first three reads after a plug-in:
    // one whole read of it, which the quick list does not repeat.
    ASSERT_EQ(metersim_set_usb_options(0, 3, 0), 0);
    const auto started = std::chrono::steady_clock::now();
    // The first listing meets the failing reads and lists nothing, and must finish within 500 ms.
    EXPECT_EQ(driver.GetDeviceList(0x0403, 0x6001, "").Count(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    // A second listing reads the description successfully and finds the cable by it.
    TObjectList list = driver.GetDeviceList(0x0403, 0x6001, "VS836-001 Lumetto");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.ObjectAs<TUSBItem>(0)->sSerial, kSerial);
    EXPECT_EQ(driver.GetDeviceList(0x0403, 0x6001, "Other").Count(), 0);
}

TEST(FTD2XXCableUnloaded, EveryOperationAnswersFalseWithoutALibrary)
{
    // A path that does not exist, so the library never loads.
    TD2XXDriverObject driver("/nonexistent/ftd2xx.dll");
    ASSERT_FALSE(driver.Loaded());
    std::string text;
    std::int32_t chars = 7;
    bool error = false;
    std::uint8_t pins = 0;
    SFT_Configuration config;
    EXPECT_FALSE(driver.OpenUSBSerialID("FT1", 9600, 1, false));
    EXPECT_FALSE(driver.SetBaudRate(9600, 1, false));
    EXPECT_FALSE(driver.FlushUSB());
    EXPECT_FALSE(driver.IsUSBString(chars));
    // IsUSBString sets chars to 0 even when it fails.
    EXPECT_EQ(chars, 0);
    EXPECT_FALSE(driver.ReadUSBString(text));
    EXPECT_FALSE(driver.ReadUSBLine('\n', text, error));
    EXPECT_FALSE(driver.WriteUSBString("x"));
    EXPECT_FALSE(driver.SetCBUS(1, 1));
    EXPECT_FALSE(driver.GetCBUS(&pins));
    EXPECT_FALSE(driver.SetBreak(true));
    EXPECT_EQ(driver.Latency(), 0);
    EXPECT_FALSE(driver.ReadConfiguration(config));
    EXPECT_FALSE(driver.ProgramConfiguration(config));
    EXPECT_EQ(driver.GetDeviceList(0x0403, 0x6001, "").Count(), 0);
    EXPECT_FALSE(driver.StreamConnected());
}
