/*
 * Drives an external boot-loader host library loaded at run time. TBootLoader loads the library,
 * resolves its entry points and registers the message and debug callbacks. Each erase, verify or
 * program closes any connection, opens the first USB device matching the channel descriptor, runs
 * the library call with a progress callback and reports the decoded status, then closes again. The
 * C callbacks reach the user interface through two file-level pointers. The most recent
 * constructor sets them, and the destructor clears them only while that instance still owns them.
 * Callbacks also run the message pump so the host stays responsive during long library calls.
 */
#include "firmware/BootLoaderUtils.h"

#include <algorithm>

#include <cstring>
#include <exception>

#include "core/DqtUtils.h"
#include "platform/Platform.h"

using namespace BootLoaderHostApi;

namespace {

// The boot-loader the host library's callbacks report through: the last
// one made (the callbacks carry no context of their own).
TBootLoader* callbackOwner = nullptr;
// Null makes the callbacks report nothing; the message pump still runs through callbackOwner.
TReporter* callbackReporter = nullptr;

// Upper-case hexadecimal, at least `digits` digits.
std::string HexAtLeast(std::uint32_t value, int digits)
{
    // Counts the hex digits the value needs, so a longer value is never cut. 0x1A3 needs 3, so 4
    // is asked for; 0x12345 needs 5, and 5 is asked for.
    int n = 1;
    for (std::uint32_t v = value >> 4; v != 0; v >>= 4)
        ++n;
    return HexDigits(value, n > digits ? n : digits);
}

std::string CodeText(std::int32_t code)
{
    switch (code) {
    case CyDone: return "Completed successfully";
    case CyFileAccess: return "File is not accessable";
    case CyEndOfFile: return "Reached the end of the file";
    case CyLength: return "The amount of data available is outside the expected range";
    case CyData: return "The data is not of the proper form";
    case CyCommand: return "The command is not recognized";
    case CyDevice: return "The expected device does not match the detected device";
    case CyVersion: return "The bootloader version detected is not supported";
    case CyChecksum: return "The checksum does not match the expected value";
    case CyArray: return "The flash array is not valid";
    case CyRow: return "The flash row is not valid";
    case CyNotReady: return "The bootloader is not ready to process data";
    case CyActive: return "The application is currently marked as active";
    case CyUnknown: return "An unknown error occured";
    case CyAbort: return "The operation was aborted";
    // A code with no text shows as bracketed hexadecimal of at least four digits.
    default: return "[" + HexAtLeast(static_cast<std::uint32_t>(code), 4) + "]";
    }
}

std::string TextOf(const char* text)
{
    // A null text from the library becomes an empty string; other text is converted from Latin-1.
    return text ? Latin1ToUtf8(text) : std::string();
}

// The callbacks handed to the host library. No exception may reach it.
template <class F>
void Reported(F&& report) noexcept
{
    // Exceptions are logged in red rather than let out into the C library; with no reporter
    // nothing is shown.
    try {
        if (callbackReporter)
            report(*callbackReporter);
    } catch (const std::exception& e) {
        SendDebugMessageMulti(clRed, std::string("Boot-loader callback failed: ") + e.what());
    } catch (...) {
        SendDebugMessageMulti(clRed, "Boot-loader callback failed");
    }
}

void PumpFromCallback() noexcept
{
    // Lets the host handle its own events while a library call is running; the constructor's
    // default pump is DelaySeconds(0).
    try {
        if (callbackOwner && callbackOwner->processMessages)
            callbackOwner->processMessages();
    } catch (...) {
        SendDebugMessageMulti(clRed, "Boot-loader callback: the message pump failed");
    }
}

extern "C" std::int32_t ProgressCallback(std::uint8_t byID, std::uint16_t wRow, std::uint16_t wFirstRow,
                                         std::uint16_t wLastRow)
{
    // For rows 10 to 110 and row 60 the bar shows (60 - 10) * 100 / 100 = 50. Equal first and last
    // rows would divide by zero, so the ID and row are shown as text instead.
    Reported([&](TReporter& r) {
        // A row outside the file's rows, or rows given in reverse, is the
        // library's mistake; the bar stays between empty and full.
        if (wLastRow != wFirstRow)
            r.ShowProgress(std::clamp((int(wRow) - int(wFirstRow)) * 100 / (int(wLastRow) - int(wFirstRow)), 0, 100));
        else
            r.ShowMessage(0, clBlue, "Update ID=" + std::to_string(byID) + "  Row=" + std::to_string(wRow));
    });
    PumpFromCallback();
    return 0;
}

extern "C" void MessageCallback(std::uint8_t byCode, const char* text)
{
    // Library messages appear in navy, and the host is pumped after each one.
    Reported([&](TReporter& r) { r.ShowMessage(byCode, clNavy, TextOf(text)); });
    PumpFromCallback();
}

extern "C" void DebugCallback(std::uint8_t byCode, const char* text)
{
    // Debug text goes to the reporter's debug output, and no pump is run here.
    Reported([&](TReporter& r) { r.DebugMessage(byCode, TextOf(text)); });
}

}  // namespace

// Bootloader errors show the remainder after removing their flag, in at least two hex digits.
// Otherwise the communication flag adds a prefix to the decoded code, so CyCommunicationError |
// CyChecksum reads "Communication error: The checksum does not match the expected value". The flag
// alone gives just the prefix.
std::string StatusText(std::int32_t status)
{
    if (status & CyBootloaderError)
        return "Bootloader error: Status=" + HexAtLeast(static_cast<std::uint32_t>(status - CyBootloaderError), 2);
    std::string text;
    std::int32_t code = status;
    if (code & CyCommunicationError) {
        text = "Communication error: ";
        code &= ~CyCommunicationError;
        if (code == 0)
            return text;
    }
    return text + CodeText(code);
}

// ---------------------------------------------------------------------------

TBootLoader::TBootLoader(TReporter* HostReporter) : reporter_(HostReporter)
{
    // The default pump yields once per call; callers may replace processMessages.
    processMessages = [] { DelaySeconds(0); };
    // The newest instance takes over the callbacks from any earlier one.
    callbackOwner = this;
    callbackReporter = HostReporter;
}

TBootLoader::~TBootLoader()
{
    UnloadDLL();
    // Clearing is skipped when a newer instance owns the callbacks, so its reports keep arriving.
    if (callbackOwner == this) {
        callbackOwner = nullptr;
        callbackReporter = nullptr;
    }
}

void TBootLoader::pump() const
{
    if (processMessages)
        processMessages();
}

bool TBootLoader::LoadDLL(const std::string& sDLLName)
{
    // A library loaded already is let go first rather than leaked.
    UnloadDLL();
    // ".DLL" is always appended to the given name.
    const std::string fileName = sDLLName + ".DLL";
    std::string reason;
    DLLHandle_ = platform::loadLibrary(fileName, {}, &reason);
    if (DLLHandle_ == nullptr) {
        SendDebugMessageMulti(clRed, reason);
        platform::ask("", fileName + " not loaded", platform::PromptButtons::Ok, platform::PromptIcon::Error);
        // Resets the flags and entry table so a failed load leaves the object unloaded.
        UnloadDLL();
        return false;
    }
    std::string missing;
    // Every entry point is resolved, and the missing names are gathered into one prompt; none is
    // used unless all are found.
    for (std::size_t i = 0; i < EntryPointCount; ++i) {
        entries_[i] = platform::librarySymbol(DLLHandle_, EntryPointNames[i]);
        if (entries_[i] == nullptr)
            missing += std::string(EntryPointNames[i]) + " : DLL address faulty";
    }
    if (!missing.empty()) {
        UnloadDLL();
        platform::ask("", missing, platform::PromptButtons::Ok, platform::PromptIcon::Error);
        return false;
    }
    // The callbacks are registered before bLoaded_ is set, so a loaded library always has them.
    reinterpret_cast<SetUpMessages_fn*>(entry(eSetUpMessages))(MessageCallback, DebugCallback);
    bLoaded_ = true;
    return true;
}

void TBootLoader::UnloadDLL()
{
    // Flags and entry table are reset even when no library is held, so no stale entry point
    // remains after a failure.
    bConnected_ = false;
    bLoaded_ = false;
    entries_.fill(nullptr);
    if (DLLHandle_ != nullptr) {
        platform::unloadLibrary(DLLHandle_);
        DLLHandle_ = nullptr;
    }
}

void TBootLoader::ConnectedReport()
{
    if (reporter_)
        reporter_->ShowStatusIDX(0, "Connected");
    bConnected_ = true;
    if (reporter_)
        reporter_->ShowProgress(0);
}

void TBootLoader::DisconnectedReport()
{
    if (reporter_)
        reporter_->ShowStatusIDX(0, "Disconnected");
    bConnected_ = false;
    if (reporter_)
        reporter_->ShowProgress(0);
}

bool TBootLoader::OpenConnection(const std::string& sChannelName, CHostDriver DriverType)
{
    // Messages from OpenConnection are dropped silently without a reporter.
    auto message = [this](TColor colour, const std::string& text) {
        if (reporter_)
            reporter_->ShowMessage(0, colour, text);
    };
    if (reporter_) {
        reporter_->ShowProgress(0);
        reporter_->DebugMessage(0, "Open connexion");
    }
    // The state is marked disconnected before opening, so any failure below leaves it so.
    DisconnectedReport();
    pump();
    const std::string descriptor = Trim(sChannelName);

    auto* getDeviceList = reinterpret_cast<GetDeviceList_fn*>(entry(eGetDeviceList));
    auto* openDevice = reinterpret_cast<OpenUSBSerialID_fn*>(entry(eOpenUSBSerialID));
    // Both entry points are null when no library is loaded, and the open stops here.
    if (getDeviceList == nullptr || openDevice == nullptr) {
        message(clMaroon, "Function pointers missing");
        return false;
    }

    SDeviceList list{};
    // The driver type chooses the FTDI or the Cypress vendor and product IDs for the device
    // search.
    const bool ftdi = DriverType == CHostDriver::hdFTDI;
    const std::string descriptor8 = Utf8ToLatin1(descriptor);
    // The library signals success with 1; any other value fails.
    if (getDeviceList(ftdi ? FTDIVendorID : CypressVendorID, ftdi ? FTDIProductID : CypressProductID,
                      descriptor8.c_str(), &list) != 1) {
        message(clMaroon, "GetListofDevices failed for " + sChannelName);
        return false;
    }
    // The count first: an empty list has no serial to show.
    if (list.dwCount == 0) {
        message(clMaroon, "No devices found matching the descriptor <" + descriptor + ">");
        return false;
    }
    // Only the first matching device is used. Its serial field is read up to DeviceSerialChars, so
    // an unterminated field is not overrun.
    const char* serial = list.Devices[0].szSerial;
    message(clMaroon, "Device 0 : Serial Number = " +
                      Latin1ToUtf8(std::string(serial, strnlen(serial, DeviceSerialChars))));
    if (openDevice(&list.Devices[0], OpenBaudRate, OpenArgument2, OpenArgument3) != 1) {
        message(clMaroon, "Could not open device matching the descriptor <" + descriptor + ">");
        return false;
    }
    message(clGreen, "Channel <" + descriptor + "> opened successfully");
    ConnectedReport();
    return true;
}

void TBootLoader::CloseConnection(bool bUnplug)
{
    if (reporter_) {
        reporter_->ShowProgress(0);
        reporter_->DebugMessage(0, "Close connexion");
    }
    // The USB close runs only when the library provides it, but the disconnected state is reported
    // either way.
    if (auto* closeUSB = reinterpret_cast<CloseUSB_fn*>(entry(eCloseUSB))) {
        if (reporter_)
            reporter_->ShowStatusIDX(0, "Resetting USB ports...");
        closeUSB(bUnplug ? 1 : 0);
    }
    DisconnectedReport();
    if (reporter_) {
        reporter_->ShowStatusIDX(0, "USB ports reset");
        reporter_->ShowMessage(0, clGreen, "Channel closed successfully");
    }
}

void TBootLoader::ResetUSB(const std::string& sChannelName, CHostDriver DriverType, bool bActivateBootloader,
                           bool bOneWireMode)
{
    // Without a loaded library a reset does nothing and reports nothing.
    if (!bLoaded_)
        return;
    if (reporter_) {
        reporter_->ShowProgress(0);
        reporter_->DebugMessage(0, "Restarting USB channel");
        reporter_->ShowStatusIDX(1, "Resetting...");
    }
    // The close, open, reset and close sequence means the reset call always runs on a freshly
    // opened device.
    CloseConnection(false);
    if (!OpenConnection(sChannelName, DriverType)) {
        if (reporter_)
            reporter_->ShowStatusIDX(1, "Reset error");
        return;
    }
    if (auto* resetUSB = reinterpret_cast<ResetUSB_fn*>(entry(eResetUSB)))
        resetUSB(bActivateBootloader ? 1 : 0, bOneWireMode ? 1 : 0);
    CloseConnection(false);
    if (reporter_)
        reporter_->ShowStatusIDX(1, "Reset Complete");
}

std::uint8_t TBootLoader::StatusUSB()
{
    // 0xFF stands for "no status entry point"; otherwise the library fills the byte.
    auto* statusUSB = reinterpret_cast<StatusUSB_fn*>(entry(eStatusUSB));
    if (statusUSB == nullptr)
        return 0xFF;
    std::uint8_t status = 0;
    statusUSB(&status);
    return status;
}

bool TBootLoader::RunOperation(COperation op, const std::string& sFile, const std::string& sChannelName,
                               CHostDriver DriverType)
{
    if (reporter_)
        reporter_->ShowProgress(0);
    // Each operation starts from a freshly reopened connection.
    CloseConnection(false);
    if (!OpenConnection(sChannelName, DriverType))
        return false;
    // Any operation other than erase or verify selects programming.
    const EntryIndex index = op == COperation::opErase    ? eCyBtldr_Erase
                             : op == COperation::opVerify ? eCyBtldr_Verify
                                                          : eCyBtldr_Program;
    void* fn = entry(index);
    if (fn == nullptr)
        return false;
    const char* what = op == COperation::opErase    ? "Erasing..."
                       : op == COperation::opVerify ? "Verifying..."
                                                    : "Programming...";
    if (reporter_) {
        reporter_->ShowMessage(0, clGreen, what);
        reporter_->ShowStatusIDX(1, what);
    }
    // The library takes the file name as Latin-1 text.
    const std::string file8 = Utf8ToLatin1(sFile);
    std::int32_t status = 0;
    switch (op) {
    case COperation::opErase:
        status = reinterpret_cast<CyBtldr_Erase_fn*>(fn)(file8.c_str(), ProgressCallback);
        break;
    case COperation::opVerify:
        status = reinterpret_cast<CyBtldr_Verify_fn*>(fn)(file8.c_str(), ProgressCallback);
        break;
    case COperation::opProgram:
        // Programming takes an extra argument, passed as null here.
        status = reinterpret_cast<CyBtldr_Program_fn*>(fn)(file8.c_str(), nullptr, ProgressCallback);
        break;
    }
    const std::string text = StatusText(status);
    if (reporter_) {
        // The response is black only for status 0 and red otherwise, with the raw code in at least
        // four hex digits.
        reporter_->ShowMessage(0, status == 0 ? clBlack : clRed,
                               "Response := " + HexAtLeast(static_cast<std::uint32_t>(status), 4) + " : " + text);
        reporter_->ShowStatusIDX(1, text);
    }
    // The connection is closed after the call whatever its status.
    CloseConnection(false);
    return status == CyDone;
}

bool TBootLoader::CyErase(const std::string& sFile, const std::string& sChannelName, CHostDriver DriverType)
{
    // The three public operations differ only in the COperation given to RunOperation.
    return RunOperation(COperation::opErase, sFile, sChannelName, DriverType);
}

bool TBootLoader::CyVerify(const std::string& sFile, const std::string& sChannelName, CHostDriver DriverType)
{
    return RunOperation(COperation::opVerify, sFile, sChannelName, DriverType);
}

bool TBootLoader::CyProgram(const std::string& sFile, const std::string& sChannelName, CHostDriver DriverType)
{
    return RunOperation(COperation::opProgram, sFile, sChannelName, DriverType);
}
