#include "core/drivers/D2XXDriver.h"

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/DqtUtils.h"
#include "platform/Platform.h"

namespace {

// Device texts are read into a zeroed buffer far larger than any D2XX text
// (a description from the cable's memory may hold 64 characters) and cut at
// the first zero byte, so a long description can neither overrun the buffer
// nor run on past it.
constexpr std::size_t kTextBufferSize = 256;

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
    TObjectList list;
    if (!bLoaded)
        return list;

    const std::int32_t count = GetDeviceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        int attempts = 0;
        while (attempts < kListAttempts) {
            RUSBInfo info;
            if (!GetDeviceInfo(i, info)) {
                DelaySeconds(kListRetryWait);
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
