// The stand-in for the boot-loader host libraries: the eleven entry points
// of core/drivers/BootLoaderHostApi.h on the simulated world. One source
// serves both libraries; BOOTLOADER_LIBRARY names the one being built
// ("DqtFTDIBuildUtils" or "DqtCypBuildUtils"), so that tests can bend each
// one's entry points apart (metersim_fail("DqtFTDIBuildUtils.CyBtldr_Program", ...)).
//
// The device search lists the plugged cables whose description is the
// descriptor asked for, behind the FTDI identifiers $0403/$6001 (there is
// no device behind the Cypress ones). ResetUSB(1, x) puts the opened
// board into boot-loader mode and ResetUSB(0, x) restarts its
// application. The three boot-loader operations read a ".CYACD" file:
//
//     1E8B11A80000                    header: silicon id, revision, checksum type 00
//     :000010000402030405AB           rows: ":" array id (2), row (4), length (4),
//                                     data, checksum (2)
//
// all hexadecimal; a row's checksum is the two's complement of the sum of
// every byte before it. They answer 1 for a file that cannot be read, 4 for
// a row (or header) that is not of that form, 8 for a row whose checksum is
// wrong (and for a row that Verify finds different on the board), 11 when
// the board is not in boot-loader mode, and 0x2000 when no device is open.
// Program keeps the rows on the board, Verify compares them, Erase clears
// them. The library makes no thread: the progress, message and debug
// callbacks come from inside the call, on the caller's thread, and never
// while the library holds its lock.
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/drivers/BootLoaderHostApi.h"
#include "sim/metersim/MeterSim.h"

#ifndef BOOTLOADER_LIBRARY
#error "BOOTLOADER_LIBRARY must name the library being built"
#endif

using namespace BootLoaderHostApi;

#define BOOTLOADER_DECLARE(name, result, params) \
    extern "C" __attribute__((visibility("default"))) result name params;
VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(BOOTLOADER_DECLARE)
#undef BOOTLOADER_DECLARE

namespace {

constexpr const char* kLibrary = BOOTLOADER_LIBRARY;
// The longest line and row the reader takes.
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxRowData = 1024;

std::mutex stateLock;
std::int32_t openCable = -1;
TMessageCallback* messageCallback = nullptr;
TDebugCallback* debugCallback = nullptr;

std::int32_t OpenCable()
{
    std::lock_guard<std::mutex> guard(stateLock);
    return openCable;
}

void Message(std::uint8_t code, const std::string& text)
{
    TMessageCallback* cb;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        cb = messageCallback;
    }
    if (cb)
        cb(code, text.c_str());
}

void Debug(const std::string& text)
{
    TDebugCallback* cb;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        cb = debugCallback;
    }
    if (cb)
        cb(0, text.c_str());
}

bool CableInfo(std::int32_t cable, MeterSimCableInfo& info)
{
    return metersim_cable_info(cable, &info) == 0;
}

// ---------------------------------------------------------------------------
// The ".CYACD" reader

struct Row {
    std::uint8_t arrayId = 0;
    std::uint16_t row = 0;
    std::vector<std::uint8_t> data;
};

struct Image {
    std::uint32_t siliconId = 0;
    std::uint8_t revision = 0;
    std::vector<Row> rows;
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of a text of hexadecimal digit pairs; false for anything else.
bool HexBytes(const std::string& text, std::size_t from, std::vector<std::uint8_t>& out)
{
    if ((text.size() - from) % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = from; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::string Trimmed(const std::string& line)
{
    std::size_t b = 0, e = line.size();
    while (b < e && static_cast<unsigned char>(line[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ')
        --e;
    return line.substr(b, e - b);
}

// Reads the file: 0, or the status of what is wrong with it.
std::int32_t ReadImage(const char* fileName, Image& image)
{
    if (fileName == nullptr || *fileName == '\0')
        return CyFileAccess;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return CyFileAccess;
    std::string line;
    bool header = true;
    std::vector<std::uint8_t> bytes;
    while (std::getline(in, line)) {
        if (line.size() > kMaxLine)
            return CyData;
        line = Trimmed(line);
        if (line.empty())
            continue;
        if (header) {
            if (line.size() != 12 || !HexBytes(line, 0, bytes))
                return CyData;
            image.siliconId = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                              (std::uint32_t{bytes[2]} << 8) | bytes[3];
            image.revision = bytes[4];
            if (bytes[5] != 0)  // only the summed checksum is known here
                return CyData;
            header = false;
            continue;
        }
        if (line[0] != ':' || !HexBytes(line, 1, bytes) || bytes.size() < 6)
            return CyData;
        const std::size_t length = (std::size_t{bytes[3]} << 8) | bytes[4];
        if (length > kMaxRowData || bytes.size() != 5 + length + 1)
            return CyData;
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + bytes[i]);
        if (static_cast<std::uint8_t>(sum + bytes.back()) != 0)
            return CyChecksum;
        Row row;
        row.arrayId = bytes[0];
        row.row = static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]);
        row.data.assign(bytes.begin() + 5, bytes.end() - 1);
        image.rows.push_back(std::move(row));
    }
    if (in.bad())
        return CyFileAccess;
    if (header)
        return CyData;
    if (image.rows.empty())
        return CyLength;
    return CyDone;
}

std::string Hex(std::uint32_t value, int digits)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        s[static_cast<std::size_t>(i)] = d[value & 15];
    return s;
}

enum class Operation { Erase, Verify, Program };

std::int32_t Run(const char* entryName, Operation op, const char* fileName, TProgressCallback* progress)
{
    const std::int32_t forced = metersim_enter(kLibrary, entryName);
    if (forced >= 0)
        return forced;
    Image image;
    if (const std::int32_t status = ReadImage(fileName, image); status != CyDone)
        return status;
    const std::int32_t cable = OpenCable();
    if (cable < 0)
        return CyCommunicationError;
    if (metersim_boot_state(cable) != 1)
        return CyNotReady;

    Message(0, "Silicon ID " + Hex(image.siliconId, 8) + " rev " + Hex(image.revision, 2));
    if (op == Operation::Erase && metersim_boot_erase(cable) != 0)
        return CyCommunicationError;
    const std::uint16_t first = image.rows.front().row, last = image.rows.back().row;
    std::vector<std::uint8_t> held;
    std::size_t done = 0;
    for (const Row& row : image.rows) {
        if (op == Operation::Program) {
            if (metersim_boot_write_row(cable, row.arrayId, row.row, row.data.data(),
                                        static_cast<std::uint32_t>(row.data.size())) != 0)
                return CyCommunicationError;
        } else if (op == Operation::Verify) {
            held.assign(kMaxRowData, 0);
            const std::int32_t n = metersim_boot_read_row(cable, row.arrayId, row.row, held.data(),
                                                          static_cast<std::uint32_t>(held.size()));
            if (n == -1)
                return CyCommunicationError;
            if (n != static_cast<std::int32_t>(row.data.size()) ||
                std::memcmp(held.data(), row.data.data(), row.data.size()) != 0) {
                Debug("Row " + std::to_string(row.row) + " differs");
                return CyChecksum;
            }
        }
        ++done;
        // The first row adds a line, each later one replaces it.
        Message(done == 1 ? 0 : 1, "Row " + std::to_string(done) + " of " + std::to_string(image.rows.size()));
        if (progress)
            progress(row.arrayId, row.row, first, last);
    }
    Debug(std::string(entryName) + ": " + std::to_string(done) + " rows");
    return CyDone;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

extern "C" std::int32_t GetDeviceList(std::uint16_t wVendorID, std::uint16_t wProductID, const char* descriptor,
                                      SDeviceList* deviceList)
{
    const std::int32_t forced = metersim_enter(kLibrary, "GetDeviceList");
    if (forced >= 0)
        return forced;
    if (descriptor == nullptr || deviceList == nullptr)
        return 0;
    std::memset(deviceList, 0, sizeof *deviceList);
    if (wVendorID != FTDIVendorID || wProductID != FTDIProductID)
        return 1;
    const std::int32_t cables = metersim_cable_count();
    for (std::int32_t i = 0; i < cables && deviceList->dwCount < DeviceListCapacity; ++i) {
        MeterSimCableInfo info{};
        if (!CableInfo(i, info) || !info.plugged || std::strcmp(info.description, descriptor) != 0)
            continue;
        SDeviceEntry& entry = deviceList->Devices[deviceList->dwCount++];
        entry.wIndex = static_cast<std::uint16_t>(i);
        std::strncpy(entry.szSerial, info.serial, sizeof entry.szSerial - 1);
    }
    return 1;
}

extern "C" std::int32_t OpenUSBSerialID(const SDeviceEntry* device, std::uint32_t baudRate, std::int32_t,
                                        std::int32_t)
{
    const std::int32_t forced = metersim_enter(kLibrary, "OpenUSBSerialID");
    if (forced >= 0)
        return forced;
    if (device == nullptr || baudRate == 0)
        return 0;
    const std::string serial(device->szSerial, strnlen(device->szSerial, sizeof device->szSerial));
    const std::int32_t cables = metersim_cable_count();
    for (std::int32_t i = 0; i < cables; ++i) {
        MeterSimCableInfo info{};
        if (CableInfo(i, info) && info.plugged && serial == info.serial) {
            {
                std::lock_guard<std::mutex> guard(stateLock);
                openCable = i;
            }
            Debug("Opened " + serial + " at " + std::to_string(baudRate) + " Bd");
            return 1;
        }
    }
    return 0;
}

extern "C" void CloseUSB(std::int32_t unplug)
{
    if (metersim_enter(kLibrary, "CloseUSB") >= 0)
        return;
    std::int32_t cable;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        cable = openCable;
        openCable = -1;
    }
    // Unplugging the port makes the cable go away and come back.
    if (unplug && cable >= 0)
        metersim_cycle_port(cable, 200);
}

extern "C" void ResetUSB(std::int32_t activateBootloader, std::int32_t oneWireMode)
{
    if (metersim_enter(kLibrary, "ResetUSB") >= 0)
        return;
    const std::int32_t cable = OpenCable();
    if (cable < 0)
        return;
    metersim_boot_mode(cable, activateBootloader ? 1 : 0);
    Debug(std::string(activateBootloader ? "Boot-loader mode" : "Run mode") +
          (oneWireMode ? " (one-wire)" : ""));
}

extern "C" std::int32_t ReadData(std::uint8_t*, std::int32_t)
{
    const std::int32_t forced = metersim_enter(kLibrary, "ReadData");
    return forced >= 0 ? forced : 0;
}

extern "C" std::int32_t WriteData(const std::uint8_t*, std::int32_t size)
{
    const std::int32_t forced = metersim_enter(kLibrary, "WriteData");
    return forced >= 0 ? forced : (size < 0 ? -1 : size);
}

extern "C" void StatusUSB(std::uint8_t* status)
{
    const std::int32_t forced = metersim_enter(kLibrary, "StatusUSB");
    if (status == nullptr)
        return;
    if (forced >= 0) {
        *status = static_cast<std::uint8_t>(forced);
        return;
    }
    const std::int32_t cable = OpenCable();
    std::uint8_t value = 0;
    if (cable >= 0) {
        value |= StatusOpen;
        if (metersim_boot_state(cable) == 1)
            value |= StatusBootloader;
    }
    *status = value;
}

extern "C" std::int32_t CyBtldr_Verify(const char* fileName, TProgressCallback* progress)
{
    return Run("CyBtldr_Verify", Operation::Verify, fileName, progress);
}

extern "C" std::int32_t CyBtldr_Erase(const char* fileName, TProgressCallback* progress)
{
    return Run("CyBtldr_Erase", Operation::Erase, fileName, progress);
}

extern "C" std::int32_t CyBtldr_Program(const char* fileName, const std::uint8_t*, TProgressCallback* progress)
{
    return Run("CyBtldr_Program", Operation::Program, fileName, progress);
}

extern "C" void SetUpMessages(TMessageCallback* message, TDebugCallback* debug)
{
    metersim_enter(kLibrary, "SetUpMessages");
    std::lock_guard<std::mutex> guard(stateLock);
    messageCallback = message;
    debugCallback = debug;
}
