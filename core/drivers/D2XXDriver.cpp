#include "core/drivers/D2XXDriver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/DqtUtils.h"
#include "core/WaitClock.h"
#include "platform/Platform.h"

namespace {

// Device texts are read into a zeroed buffer far larger than any D2XX text
// (a description from the cable's memory may hold 64 characters) and cut at
// the first zero byte, so a long description can neither overrun the buffer
// nor run on past it.
constexpr std::size_t kTextBufferSize = 256;

// The serial travels to OpenEx in a buffer of this size (49 bytes and
// the NUL); at most this many bytes are read or written in one call.
constexpr std::size_t kSerialBufferSize = 50;
constexpr std::size_t kLineChunk = 65536;
// A line without its delimiter ends at this many characters.
constexpr std::size_t kLongestLine = 101;

// A USB host gives each device on its bus a 7-bit address, 0 only while it
// is being enumerated: 127 devices at most, hubs included. A library that
// reports more is wrong, and trusting it would walk billions of indices
// (seconds of waiting for each one that does not answer); the list stops
// there.
constexpr std::uint32_t kMostUSBDevices = 127;

constexpr int kDescriptionTries = 3;
constexpr int kListAttempts = 4;
constexpr double kListRetryWait = 1.0;
constexpr double kOpenWait = 0.1;

// The power cycle of a port is a feature of FTDI's Windows driver; their
// Linux library does not export FT_CyclePort in every release. There a
// library without it still binds, and CyclePort answers False.
bool OptionalFunction(const char* name)
{
#ifdef _WIN32
    (void)name;
    return false;
#else
    return std::strcmp(name, "FT_CyclePort") == 0;
#endif
}

// With ListByIndex the device index travels in the first argument itself.
void* IndexArgument(std::int32_t index)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(index)));
}

}  // namespace

void TUSBItem::Assign(const TObjectID& source)
{
    TObjectID::Assign(source);
    if (const auto* item = dynamic_cast<const TUSBItem*>(&source)) {
        iIndex = item->iIndex;
        sSerial = item->sSerial;
        sDescription = item->sDescription;
    }
}

TD2XXDriverObject::TD2XXDriverObject(std::string libraryFile) : libraryFile_(std::move(libraryFile))
{
    Create();
}

TD2XXDriverObject::~TD2XXDriverObject()
{
    Destroy();
}

void TD2XXDriverObject::Create()
{
    bLoaded = false;
    sError.clear();

    DLLHandle = platform::loadLibrary(libraryFile_);
    if (DLLHandle == nullptr) {
        sError = "Can not load D2XX driver from Kernel";
        return;
    }

    // Binding stops at the first function the library lacks.
    bool complete = true;
    auto bind = [&](auto*& slot, const char* name) {
        if (!complete)
            return;
        void* address = platform::librarySymbol(DLLHandle, name);
        if (address == nullptr) {
            if (OptionalFunction(name))
                return;
            complete = false;
            sError = std::string("Can not load function <") + name + ">";
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
#define VARSEN_D2XX_BIND(field, name, type) bind(field, #name);
    VARSEN_D2XX_FUNCTIONS(VARSEN_D2XX_BIND)
#undef VARSEN_D2XX_BIND

    if (!complete) {
#define VARSEN_D2XX_FORGET(field, name, type) field = nullptr;
        VARSEN_D2XX_FUNCTIONS(VARSEN_D2XX_FORGET)
#undef VARSEN_D2XX_FORGET
        platform::unloadLibrary(DLLHandle);
        DLLHandle = nullptr;
        return;
    }

    FileHandle = nullptr;
    bLoaded = true;
}

void TD2XXDriverObject::Destroy()
{
    // A device left open would keep the cable busy for the next listing.
    CloseUSB();
    bLoaded = false;
#define VARSEN_D2XX_FORGET(field, name, type) field = nullptr;
    VARSEN_D2XX_FUNCTIONS(VARSEN_D2XX_FORGET)
#undef VARSEN_D2XX_FORGET
    if (DLLHandle != nullptr) {
        platform::unloadLibrary(DLLHandle);
        DLLHandle = nullptr;
    }
    FileHandle = nullptr;
}

std::int32_t TD2XXDriverObject::GetDeviceCount()
{
    if (!bLoaded)
        return -1;
    std::uint32_t count = 0;
    if (FTListDevs(&count, nullptr, D2XXApi::ListNumberOnly) != D2XXApi::StatusOK)
        return -1;
    if (count > kMostUSBDevices) {
        SendDebugText("D2XX reports " + std::to_string(count) + " devices; a USB host holds at most " +
                      std::to_string(kMostUSBDevices) + ", only the first " + std::to_string(kMostUSBDevices) +
                      " are listed");
        count = kMostUSBDevices;
    }
    return static_cast<std::int32_t>(count);
}

bool TD2XXDriverObject::GetDeviceInfo(std::int32_t i, RUSBInfo& info)
{
    if (!bLoaded || i < 0)
        return false;
    std::array<char, kTextBufferSize> buffer{};

    bool read = false;
    for (int attempt = 0; attempt < kDescriptionTries && !read; ++attempt) {
        buffer.fill(0);
        read = FTListDevs(IndexArgument(i), buffer.data(),
                          D2XXApi::ListByIndex | D2XXApi::OpenByDescription) == D2XXApi::StatusOK;
    }
    if (!read)
        return false;
    info.sDescription = Trim(BytesToStr(buffer.data(), buffer.size()));

    buffer.fill(0);
    if (FTListDevs(IndexArgument(i), buffer.data(),
                   D2XXApi::ListByIndex | D2XXApi::OpenBySerialNumber) != D2XXApi::StatusOK)
        return false;
    info.sSerial = Trim(BytesToStr(buffer.data(), buffer.size()));
    return true;
}

TObjectList TD2XXDriverObject::GetUSBDeviceList(std::uint16_t wVID, std::uint16_t wPID,
                                                const std::string& sDeviceDescription)
{
    (void)wVID;
    (void)wPID;
    return ListDevices(sDeviceDescription, kListAttempts, kListRetryWait);
}

TObjectList TD2XXDriverObject::GetDeviceList(std::uint16_t wVID, std::uint16_t wPID,
                                             const std::string& sDeviceDescription)
{
    (void)wVID;
    (void)wPID;
    return ListDevices(sDeviceDescription, 1, 0.0);
}

TObjectList TD2XXDriverObject::ListDevices(const std::string& sDeviceDescription, int tries, double wait)
{
    TObjectList list;
    if (!bLoaded)
        return list;

    const std::int32_t count = GetDeviceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        int attempts = 0;
        while (attempts < tries) {
            RUSBInfo info;
            if (!GetDeviceInfo(i, info)) {
                if (wait > 0.0)
                    DelaySeconds(CoreWaitSeconds(wait));
                ++attempts;
                continue;
            }
            if (!sDeviceDescription.empty() && sDeviceDescription != info.sDescription) {
                ++attempts;
                continue;
            }
            list.AddObject(info.sSerial,
                           std::make_unique<TUSBItem>(i, info.sSerial, info.sDescription));
            break;
        }
    }
    return list;
}

bool TD2XXDriverObject::OpenUSB(std::uint16_t wVID, std::uint16_t wPID,
                                const std::string& sDeviceDescription, const std::string& sSerial)
{
    (void)wVID;
    (void)wPID;
    if (!bLoaded || sDeviceDescription.empty() || sSerial.empty())
        return false;
    const std::int32_t count = GetDeviceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        RUSBInfo info;
        if (!GetDeviceInfo(i, info))
            continue;
        // The first match that opens is kept: opening a later one would
        // close it again.
        if (info.sDescription == sDeviceDescription && info.sSerial == sSerial && OpenUSB(i))
            return true;
    }
    return false;
}

bool TD2XXDriverObject::OpenUSB(std::int32_t iDevice)
{
    if (!bLoaded)
        return false;
    CloseUSB();
    // A device that would not close keeps its handle, so it can still be
    // closed later; opening another over it would lose that handle.
    if (IsOpen())
        return false;
    DelaySeconds(kOpenWait);
    sLine.clear();
    // A failed open may leave anything in the handle it was given.
    D2XXApi::TD2XXHandle handle = nullptr;
    if (FTOpen(iDevice, &handle) != D2XXApi::StatusOK)
        return false;
    FileHandle = handle;
    return IsOpen();
}

bool TD2XXDriverObject::CyclePort()
{
    SendDebugText("cyclePort1");
    if (!IsOpen())
        return false;
    SendDebugText("cyclePort2");
    bool cycled = false;
    if (bLoaded && FT_CyclePort != nullptr)
        cycled = FT_CyclePort(FileHandle) == D2XXApi::StatusOK;
    SendDebugText("cyclePort3");
    CloseUSB();
    return cycled;
}

void TD2XXDriverObject::CloseUSB()
{
    if (!bLoaded || !IsOpen())
        return;
    if (FTClose(FileHandle) == D2XXApi::StatusOK)
        FileHandle = nullptr;
}

// ---------------------------------------------------------------------------
// The serial line

bool TD2XXDriverObject::OpenUSBSerialID(const TUSBItem& oChannel, std::uint32_t dwBaudRate,
                                        std::uint8_t byStopBits, bool bFlowControl)
{
    if (!bLoaded)
        return false;
    CloseUSB();
    // As OpenUSB: a device that would not close keeps its handle.
    if (IsOpen())
        return false;
    sLine.clear();
    char serial[kSerialBufferSize] = {};
    StrToBytes(serial, sizeof serial, oChannel.sSerial);
    D2XXApi::TD2XXHandle handle = nullptr;
    if (FTOpenEx(serial, D2XXApi::OpenBySerialNumber, &handle) != D2XXApi::StatusOK || handle == nullptr)
        return false;
    FileHandle = handle;
    return SetBaudRate(dwBaudRate, byStopBits, bFlowControl);
}

bool TD2XXDriverObject::OpenUSBSerialID(const std::string& sSerial, std::uint32_t dwBaudRate,
                                        std::uint8_t byStopBits, bool bFlowControl)
{
    const TUSBItem item(0, sSerial, std::string());
    return OpenUSBSerialID(item, dwBaudRate, byStopBits, bFlowControl);
}

bool TD2XXDriverObject::SetBaudRate(std::uint32_t dwBaudRate, std::uint8_t byStopBits, bool bFlowControl)
{
    if (!bLoaded)
        return false;
    const std::uint8_t stop = byStopBits == 2 ? D2XXApi::StopBitsTwo : D2XXApi::StopBitsOne;
    constexpr std::uint8_t kXonXoff = 0x20;
    return FTSetBaudRate(FileHandle, dwBaudRate) == D2XXApi::StatusOK &&
           FTSetCharacteristics(FileHandle, 8, stop, 0) == D2XXApi::StatusOK &&
           FTSetFlowControl(FileHandle, bFlowControl ? D2XXApi::FlowRtsCts : D2XXApi::FlowNone, kXonXoff,
                            kXonXoff) == D2XXApi::StatusOK;
}

bool TD2XXDriverObject::FlushUSB()
{
    return StreamConnected() && FTPurge(FileHandle, D2XXApi::PurgeRx | D2XXApi::PurgeTx) == D2XXApi::StatusOK;
}

bool TD2XXDriverObject::IsUSBString(std::int32_t& iChars)
{
    iChars = 0;
    if (!StreamConnected())
        return false;
    std::uint32_t queued = 0;
    if (FTQueueStatus(FileHandle, &queued) != D2XXApi::StatusOK)
        return false;
    iChars = static_cast<std::int32_t>(std::min<std::uint32_t>(queued, INT32_MAX));
    return true;
}

bool TD2XXDriverObject::ReadBytes(std::string& bytes)
{
    bytes.clear();
    if (!StreamConnected())
        return false;
    std::uint32_t queued = 0;
    if (FTQueueStatus(FileHandle, &queued) != D2XXApi::StatusOK)
        return false;
    if (queued == 0)
        return true;
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(queued, kLineChunk));
    std::uint32_t got = 0;
    if (FTRead(FileHandle, FTInBuffer.data(), wanted, &got) != D2XXApi::StatusOK)
        return false;
    // A library that claims more than it was asked for is not believed.
    bytes.assign(FTInBuffer.data(), std::min(got, wanted));
    return true;
}

bool TD2XXDriverObject::ReadUSBString(std::string& sVal)
{
    std::string bytes;
    const bool read = ReadBytes(bytes);
    sVal = Latin1ToUtf8(bytes);
    return read;
}

bool TD2XXDriverObject::ReadUSBLine(char chDelim, std::string& sVal, bool& bError)
{
    std::string bytes;
    const bool read = ReadBytes(bytes);
    bError = !read;
    if (!read)
        return false;
    sLine += bytes;
    // The first line: up to and including the delimiter, or the longest a
    // line may be.
    std::size_t end = sLine.find(chDelim);
    end = end == std::string::npos ? kLongestLine : std::min(end + 1, kLongestLine);
    if (end > sLine.size())
        return false;
    sVal = Latin1ToUtf8(std::string_view(sLine).substr(0, end));
    sLine.erase(0, end);
    return true;
}

bool TD2XXDriverObject::WriteUSBString(const std::string& sVal)
{
    if (!StreamConnected())
        return false;
    const std::string bytes = Utf8ToLatin1(sVal);
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(kLineChunk, bytes.size() - done);
        std::memcpy(FTOutBuffer.data(), bytes.data() + done, n);
        std::uint32_t written = 0;
        if (FTWrite(FileHandle, FTOutBuffer.data(), static_cast<std::uint32_t>(n), &written) != D2XXApi::StatusOK ||
            written != n)
            return false;
        done += n;
    }
    return true;
}

bool TD2XXDriverObject::SetBreak(bool bOn)
{
    if (!StreamConnected())
        return false;
    return (bOn ? FTSetBreakOn(FileHandle) : FTSetBreakOff(FileHandle)) == D2XXApi::StatusOK;
}

std::uint8_t TD2XXDriverObject::Latency()
{
    std::uint8_t timer = 0;
    if (!StreamConnected() || FTGetLatencyTimer(FileHandle, &timer) != D2XXApi::StatusOK)
        return 0;
    return timer;
}

void TD2XXDriverObject::SetLatency(std::uint8_t value)
{
    if (StreamConnected())
        FTSetLatencyTimer(FileHandle, value);
}

// ---------------------------------------------------------------------------
// CBUS pins

bool TD2XXDriverObject::SetCBUS(std::uint8_t byDir, std::uint8_t byVal)
{
    if (!StreamConnected())
        return false;
    const auto mask = static_cast<std::uint8_t>(((byDir << 4) & 0xF0) | (byVal & 0x0F));
    return FTSetBitMode(FileHandle, mask, D2XXApi::BitModeCbus) == D2XXApi::StatusOK;
}

bool TD2XXDriverObject::GetCBUS(std::uint8_t* pbyVal)
{
    return pbyVal != nullptr && StreamConnected() && FTGetBitMode(FileHandle, pbyVal) == D2XXApi::StatusOK;
}

// ---------------------------------------------------------------------------
// The cable's memory

void TD2XXDriverObject::PointAtTextBuffers(D2XXApi::SFT_ProgramData& data)
{
    data.szManufacturer = FT_Buf_Manufacturer.data();
    data.szManufacturerId = FT_Buf_ManufacturerId.data();
    data.szDescription = FT_Buf_Description.data();
    data.szSerialNumber = FT_Buf_SerialNumber.data();
}

bool TD2XXDriverObject::ReadConfiguration(SFT_Configuration& CurrentConfig)
{
    CurrentConfig = SFT_Configuration{};
    for (auto* buffer : {&FT_Buf_Manufacturer, &FT_Buf_ManufacturerId, &FT_Buf_Description, &FT_Buf_SerialNumber})
        buffer->fill(0);
    if (!StreamConnected())
        return false;
    D2XXApi::SFT_ProgramData data{};
    data.dwSignature1 = D2XXApi::ProgramDataSignature1;
    data.dwSignature2 = D2XXApi::ProgramDataSignature2;
    data.dwVersion = D2XXApi::ProgramDataVersion;
    PointAtTextBuffers(data);
    if (FT_EE_Read(FileHandle, &data) != D2XXApi::StatusOK)
        return false;
    // The caller's record keeps no address of ours.
    data.szManufacturer = data.szManufacturerId = data.szDescription = data.szSerialNumber = nullptr;
    CurrentConfig.Data = data;
    CurrentConfig.sManufacturer = BytesToStr(FT_Buf_Manufacturer.data(), FT_Buf_Manufacturer.size());
    CurrentConfig.sManufacturerId = BytesToStr(FT_Buf_ManufacturerId.data(), FT_Buf_ManufacturerId.size());
    CurrentConfig.sDescription = BytesToStr(FT_Buf_Description.data(), FT_Buf_Description.size());
    CurrentConfig.sSerialNumber = BytesToStr(FT_Buf_SerialNumber.data(), FT_Buf_SerialNumber.size());
    return true;
}

bool TD2XXDriverObject::ProgramConfiguration(const SFT_Configuration& CurrentConfig)
{
    SendDebugText("TD2XXDriverObject ProgramConfiguration 1");
    if (!StreamConnected())
        return false;
    StrToBytes(FT_Buf_Manufacturer.data(), FT_Buf_Manufacturer.size(), CurrentConfig.sManufacturer);
    StrToBytes(FT_Buf_ManufacturerId.data(), FT_Buf_ManufacturerId.size(), CurrentConfig.sManufacturerId);
    StrToBytes(FT_Buf_Description.data(), FT_Buf_Description.size(), CurrentConfig.sDescription);
    StrToBytes(FT_Buf_SerialNumber.data(), FT_Buf_SerialNumber.size(), CurrentConfig.sSerialNumber);
    SendDebugText("TD2XXDriverObject ProgramConfiguration 2");
    D2XXApi::SFT_ProgramData data = CurrentConfig.Data;
    data.dwSignature1 = D2XXApi::ProgramDataSignature1;
    data.dwSignature2 = D2XXApi::ProgramDataSignature2;
    if (data.dwVersion == 0)
        data.dwVersion = D2XXApi::ProgramDataVersion;
    PointAtTextBuffers(data);
    SendDebugText("TD2XXDriverObject ProgramConfiguration 3");
    const D2XXApi::TD2XXStatus status = FT_EE_Program(FileHandle, &data);
    SendDebugText("TD2XXDriverObject ProgramConfiguration FT_EE_Program=" + std::to_string(status));
    SendDebugText("TD2XXDriverObject ProgramConfiguration 4");
    return status == D2XXApi::StatusOK;
}
