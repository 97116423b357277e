// The FTDI driver wrapper: loads FTDI's D2XX library by name, binds its
// functions and offers what the program does with the interface cables:
// list them (description and serial of each), open one, power-cycle its USB
// port and close it. It also offers the cables' serial line (open by serial
// with line settings, read, read lines, write, flush, break, latency), their
// CBUS pins and their memory (read and program), which the program itself
// does not use.
//
// The cable selector makes one object per listing and frees it right after;
// the link core makes one to power-cycle the current cable's port. All
// calls are meant for the main thread: the waits between retries pump
// window messages (DelaySeconds), so timers and operator actions run
// meanwhile. The object never raises; a missing library or function leaves
// it unloaded with the reason in Error(), and every operation then answers
// False, -1 or an empty list without calling into the library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// The cable's memory with its four texts (at most 64 characters each).
// The text addresses in `Data` are the wrapper's own business: they are
// null in a record the wrapper hands back.
struct SFT_Configuration {
    D2XXApi::SFT_ProgramData Data{};
    std::string sManufacturer;
    std::string sManufacturerId;
    std::string sDescription;
    std::string sSerialNumber;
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

    // The same list with one read of each device and no waits, for callers
    // that must not be held up (an unreadable device is left out at once).
    TObjectList GetDeviceList(std::uint16_t wVID, std::uint16_t wPID, const std::string& sDeviceDescription);

    // ---------------------------------------------------------------------
    // The serial line, the CBUS pins and the memory of the open cable. Each
    // answers False (0 for Latency) when the library is not loaded or, but
    // for the two opens and SetBaudRate, when no device is open; True when
    // every D2XX call made answered 0.

    // Closes the open device and opens the cable with this serial (its
    // low bytes, at most 49), then sets the line as SetBaudRate does; a
    // line setting that fails leaves the device open. Forgets any part line.
    bool OpenUSBSerialID(const TUSBItem& oChannel, std::uint32_t dwBaudRate, std::uint8_t byStopBits,
                         bool bFlowControl);
    bool OpenUSBSerialID(const std::string& sSerial, std::uint32_t dwBaudRate, std::uint8_t byStopBits,
                         bool bFlowControl);
    // The speed, then 8 data bits, one stop bit (two when byStopBits is 2)
    // and no parity, then RTS/CTS flow control or none; stops at the first
    // call that fails.
    bool SetBaudRate(std::uint32_t dwBaudRate, std::uint8_t byStopBits, bool bFlowControl);
    // Empties the receive and transmit buffers.
    bool FlushUSB();
    // The number of bytes received and not yet read (0 when that fails).
    bool IsUSBString(std::int32_t& iChars);
    // Everything received so far (at most 65536 bytes), one character per
    // byte; empty when nothing waits. False only when a D2XX call fails.
    bool ReadUSBString(std::string& sVal);
    // Reads what was received and answers True with the first whole line
    // in sVal: the characters up to and including `chDelim`, or the first
    // 101 when no delimiter comes by then. Characters after that line wait
    // for the next call, which answers their first line (reading first), so
    // no line is lost. bError is True when the read failed (the answer is
    // then False).
    bool ReadUSBLine(char chDelim, std::string& sVal, bool& bError);
    // Writes the text, one byte per character, in pieces of at most 65536
    // bytes; True when every byte was written. An empty text is True
    // without a call.
    bool WriteUSBString(const std::string& sVal);
    // The CBUS pins: directions (1 an output, bits 0-3 of byDir) and the
    // levels driven (bits 0-3 of byVal); and the levels read now.
    bool SetCBUS(std::uint8_t byDir, std::uint8_t byVal);
    bool GetCBUS(std::uint8_t* pbyVal);
    bool SetBreak(bool bOn);
    // The latency timer in milliseconds (0 when it cannot be read); setting
    // it does not examine the answer.
    std::uint8_t Latency();
    void SetLatency(std::uint8_t value);
    // The cable's memory. Reading clears the record first and fills it only
    // on success; programming writes the four texts (cut to 64 characters)
    // and the words of `Data`, with the record's markers and layout version
    // set as the library wants them. Programming traces its steps (colour 0).
    bool ReadConfiguration(SFT_Configuration& CurrentConfig);
    bool ProgramConfiguration(const SFT_Configuration& CurrentConfig);

    // The number of devices, -1 when it cannot be read (or nothing is loaded);
    // never more than a USB host can hold (127), with a trace line when the
    // library reports more.
    std::int32_t GetDeviceCount();
    // One read of device i's texts: up to three tries for the description,
    // one for the serial. False when either fails (the description may
    // already be set then).
    bool GetDeviceInfo(std::int32_t i, RUSBInfo& info);

private:
    void Create();
    void Destroy();

    // The devices, each read up to `tries` times, `wait` seconds after a
    // failed read.
    TObjectList ListDevices(const std::string& sDeviceDescription, int tries, double wait);
    // What has been received, as the bytes themselves.
    bool ReadBytes(std::string& bytes);
    // The four text buffers, at the record's text addresses.
    void PointAtTextBuffers(D2XXApi::SFT_ProgramData& data);

    std::string libraryFile_;

    platform::Library* DLLHandle = nullptr;
    D2XXApi::TD2XXHandle FileHandle = nullptr;

#define VARSEN_D2XX_FIELD(field, name, type) D2XXApi::type* field = nullptr;
    VARSEN_D2XX_FUNCTIONS(VARSEN_D2XX_FIELD)
#undef VARSEN_D2XX_FIELD

    // The line's and the memory's buffers; the four text buffers in the
    // order of the record's text fields.
    static constexpr std::size_t kLineBufferSize = 65537;
    std::vector<char> FTInBuffer = std::vector<char>(kLineBufferSize);
    std::vector<char> FTOutBuffer = std::vector<char>(kLineBufferSize);
    std::array<char, D2XXApi::ProgramDataTextSize> FT_Buf_Manufacturer{};
    std::array<char, D2XXApi::ProgramDataTextSize> FT_Buf_ManufacturerId{};
    std::array<char, D2XXApi::ProgramDataTextSize> FT_Buf_Description{};
    std::array<char, D2XXApi::ProgramDataTextSize> FT_Buf_SerialNumber{};
    // Received characters (bytes) not yet handed out as a line.
    std::string sLine;

    bool bLoaded = false;
    std::string sError;
};
