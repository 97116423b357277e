// The FTDI driver wrapper: loads FTDI's D2XX library by name, binds its
// functions and offers what the program does with the interface cables:
// list them (description and serial of each), open one, power-cycle its USB
// port and close it.
//
// The cable selector makes one object per listing and frees it right after;
// the link core makes one to power-cycle the current cable's port. All
// calls are meant for the main thread: the waits between retries pump
// window messages (DelaySeconds), so timers and operator actions run
// meanwhile. The object never raises; a missing library or function leaves
// it unloaded with the reason in Error(), and every operation then answers
// False, -1 or an empty list without calling into the library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/ObjectList.h"
#include "core/drivers/D2XXApi.h"

namespace platform {
struct Library;
}

// One listed cable. `iIndex` is the D2XX device index at the time of
// listing; plugging or unplugging a cable can change it.
class TUSBItem : public TObjectID {
public:
    TUSBItem() = default;
    TUSBItem(std::int32_t index, std::string serial, std::string description)
        : iIndex(index), sSerial(std::move(serial)), sDescription(std::move(description))
    {
    }
    void Assign(const TObjectID& source) override;

    std::int32_t iIndex = 0;
    std::string sSerial;
    std::string sDescription;
};

// The texts of one device, trimmed of blanks and control characters.
struct RUSBInfo {
    std::string sSerial;
    std::string sDescription;
};

class TD2XXDriverObject {
public:
    // Loads and binds at once (see Loaded / Error). `libraryFile` is the name
    // the library is loaded by: beside the program first (as given, then as
    // libftd2xx.so), then the system's search for libftd2xx.so, so FTDI's
    // own Linux library serves when no stand-in sits beside the program. A
    // name holding a "/" is a path and only that folder is tried.
    explicit TD2XXDriverObject(std::string libraryFile = D2XXApi::LibraryFileName);
    // Closes a device still open, then frees the library.
    ~TD2XXDriverObject();
    TD2XXDriverObject(const TD2XXDriverObject&) = delete;
    TD2XXDriverObject& operator=(const TD2XXDriverObject&) = delete;

    // The library is loaded and its functions are bound.
    bool Loaded() const { return bLoaded; }
    // Why loading failed: "Can not load D2XX driver from Kernel", or
    // "Can not load function <FT_...>" naming the first function missing in
    // binding order; empty after a successful load.
    const std::string& Error() const { return sError; }
    // A device is open.
    bool IsOpen() const { return FileHandle != nullptr; }
    bool StreamConnected() const { return bLoaded && IsOpen(); }

    // The cables connected now, each as a line holding its serial and owning
    // its TUSBItem (list.ObjectAs<TUSBItem>(i)), in device order. With a
    // non-empty `sDeviceDescription` only cables of exactly that description
    // (after trimming) are listed. A device whose texts do not read is tried
    // four times, 1 s apart, and then left out, so a cable being plugged in
    // or out is skipped instead of failing the listing. The vendor and
    // product ids are accepted for the callers' sake and not used.
    TObjectList GetUSBDeviceList(std::uint16_t wVID, std::uint16_t wPID,
                                 const std::string& sDeviceDescription);

    // Opens the first device whose description and serial equal the texts
    // exactly. False without calling the library when either text is empty.
    bool OpenUSB(std::uint16_t wVID, std::uint16_t wPID, const std::string& sDeviceDescription,
                 const std::string& sSerial);
    // Closes the open device, waits 0.1 s and opens device `iDevice`. A
    // failed open leaves no device open; so does a device that would not
    // close (it stays open, and nothing new is opened).
    bool OpenUSB(std::int32_t iDevice);

    // Power-cycles the open device's USB port and closes the device; True
    // when the cycle succeeded. False when no device is open. Traces
    // "cyclePort1", "cyclePort2", "cyclePort3" on its way.
    bool CyclePort();

    // Closes the open device; the handle is forgotten only when the close
    // succeeds.
    void CloseUSB();

    // The number of devices, -1 when it cannot be read (or nothing is loaded).
    std::int32_t GetDeviceCount();
    // One read of device i's texts: up to three tries for the description,
    // one for the serial. False when either fails (the description may
    // already be set then).
    bool GetDeviceInfo(std::int32_t i, RUSBInfo& info);

private:
    void Create();
    void Destroy();

    std::string libraryFile_;

    platform::Library* DLLHandle = nullptr;
    D2XXApi::TD2XXHandle FileHandle = nullptr;

#define VARSEN_D2XX_FIELD(field, name, type) D2XXApi::type* field = nullptr;
    VARSEN_D2XX_FUNCTIONS(VARSEN_D2XX_FIELD)
#undef VARSEN_D2XX_FIELD

    bool bLoaded = false;
    std::string sError;
};
