// The FTDI wrapper (TD2XXDriverObject) on the answers of a D2XX library:
// the library is the scripted host (host/ScriptedHost.cpp), and the input
// is its script - every status, count, text and byte it answers. The
// wrapper lists the cables, opens one, reads lines and strings, writes,
// reads the cable's memory and cycles the port. Properties: no count above
// what a USB host holds, listed texts trimmed and without NUL, a filtered
// list holds only the description asked for, a line no longer than a line
// may be, the cable's memory texts within their buffers.
#include "core/drivers/D2XXDriver.h"
#include "platform/Platform.h"

#include "FuzzSupport.h"
#include "host/HostScript.h"

#include <string>

namespace {

using fuzzhost::TScriptFn;

std::string HostPath()
{
    return platform::programFolder() + "/libfuzzhost.so";
}

TScriptFn* Script()
{
    return fuzzhost::Script(HostPath());
}

bool Trimmed(const std::string& s)
{
    if (s.find('\0') != std::string::npos)
        return false;
    return s.empty() || (static_cast<unsigned char>(s.front()) > ' ' && static_cast<unsigned char>(s.back()) > ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script()(data, size);
    TD2XXDriverObject driver(HostPath());
    FUZZ_CHECK(driver.Loaded(), "%s", driver.Error().c_str());

    const std::int32_t count = driver.GetDeviceCount();
    FUZZ_CHECK(count >= -1 && count <= 127, "count %d", count);
    for (const char* filter : {"", "VS836-001 Lumetto"}) {
        const TObjectList list = driver.GetDeviceList(0x0403, 0x6001, filter);
        FUZZ_CHECK(list.Count() <= 127, "%d listed", list.Count());
        for (int i = 0; i < list.Count(); ++i) {
            const TUSBItem* item = list.ObjectAs<TUSBItem>(i);
            FUZZ_CHECK(item && Trimmed(item->sSerial) && Trimmed(item->sDescription));
            FUZZ_CHECK(item->iIndex >= 0 && item->iIndex < 127);
            FUZZ_CHECK(*filter == 0 || item->sDescription == filter, "%s", item->sDescription.c_str());
        }
    }

    if (driver.OpenUSBSerialID("FT000001", 115200, 1, false) || driver.IsOpen()) {
        for (int i = 0; i < 4; ++i) {
            std::string line;
            bool error = false;
            if (driver.ReadUSBLine('\r', line, error))
                FUZZ_CHECK(line.size() <= 2 * 101, "a line of %zu bytes", line.size());
            std::int32_t chars = -1;
            if (driver.IsUSBString(chars))
                FUZZ_CHECK(chars >= 0);
            std::string text;
            driver.ReadUSBString(text);
            FUZZ_CHECK(text.size() <= 2 * 65536);
        }
        driver.WriteUSBString(std::string(300, 'x'));
        driver.FlushUSB();
        std::uint8_t cbus = 0;
        driver.GetCBUS(&cbus);
        driver.SetCBUS(0x0F, 0x05);
        driver.SetBreak(true);
        driver.SetBreak(false);
        (void)driver.Latency();
        SFT_Configuration memory;
        if (driver.ReadConfiguration(memory)) {
            for (const std::string* text :
                 {&memory.sManufacturer, &memory.sManufacturerId, &memory.sDescription, &memory.sSerialNumber})
                FUZZ_CHECK(text->size() <= 2 * 65 && text->find('\0') == std::string::npos);
            FUZZ_CHECK(memory.Data.szManufacturer == nullptr && memory.Data.szSerialNumber == nullptr);
            driver.ProgramConfiguration(memory);
        }
        driver.CyclePort();
    }
    driver.CloseUSB();
    return 0;
}
