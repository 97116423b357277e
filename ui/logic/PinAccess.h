// Who may change what: the meter PIN in the user settings, the PIN the
// operator logged on with, and the installation's service PIN.
//
//     if (TPinAccess::UserSettingsLocked()) ...   // the settings frame is read-only
//     if (!TPinAccess::LoggedOn()) ...            // a settings file may not be loaded
//
// The meter PIN is bits 0-13 of the shared settings' Advanced.wPassword (0:
// none); bit 14 extends the protection from the advanced page to the whole
// settings frame. A PIN is never traced, logged or shown.
//
// The service PIN is an installation setting: the file "ServicePIN.ini" in
// the program folder (nowhere else), section [ServicePIN], keys Salt (hex,
// at least 16 bytes) and Hash (hex SHA-256 of the salt bytes followed by
// the four digits of the PIN in ASCII). No file: no service PIN, and there
// is no built-in one. A file with bad, missing or unknown keys, a key
// outside [ServicePIN], a key or a section written twice, or one that
// hashes 0000, is refused with a message and gives no service PIN.
//
// Main thread only.
#pragma once

#include "core/Sha256.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The PIN the operator logged on with; 0: logged off.
extern std::uint16_t LoggedOnPIN;
// The data logging page is writing its file; a settings change stops it.
// Written on the main thread; the data logging page's flow listener reads
// it on the library's thread, so that no record goes to the main thread
// while nothing is logged.
extern std::atomic<bool> DataLoggingActive;
// Stops data logging: DataLoggingActive cleared, then the page's own stop
// (DataLoggingStop: its file closed, its controls in their stopped state),
// which the page sets while it exists. `told` (when given) is what the
// operator is told of the stop; the page adds to it the count of any frame
// that is not in the file, in the same message. Without a page it is told
// as it is.
// `unattended`: the stop comes from work nobody is looking at (a send held
// back by an operation, going once it has ended): what it says goes into
// the status and the console, never a box (the caller tells `told`
// itself when no page is there to).
void StopDataLogging(const std::string& told = {}, bool unattended = false);
extern std::function<void(const std::string& told, bool unattended)> DataLoggingStop;

// A service PIN as the installation stores it.
class TServicePIN {
public:
    static constexpr const char* FileName = "ServicePIN.ini";
    static constexpr const char* Section = "ServicePIN";
    static constexpr std::size_t MinSaltBytes = 16;

    // No service PIN.
    TServicePIN() = default;

    // Reads "ServicePIN.ini" of `folder`. No file: none, no error. A file
    // that is refused: none, and `error` says why.
    static TServicePIN FromFolder(const std::string& folder, std::string& error);
    // The same from the file's text.
    static TServicePIN FromText(const std::string& text, std::string& error);

    bool configured() const { return configured_; }
    // `pin` written as four digits hashes to the stored hash (0 and values
    // above 9999 never match).
    bool matches(std::uint16_t pin) const;

private:
    bool configured_ = false;
    std::vector<std::uint8_t> salt_;
    TSha256Digest hash_{};
};

// The installation's service PIN: read from the program folder on first
// use (a refused file is reported once through the prompt service).
const TServicePIN& ServicePIN();
// Tests: read it anew from `folder` (an empty folder: the program folder).
void ReloadServicePIN(const std::string& folder = {});
// Tests: use this one.
void SetServicePIN(const TServicePIN& pin);

// The access model on the shared settings and the current link.
class TPinAccess {
public:
    // Advanced.wPassword of the shared settings.
    static std::uint16_t wMeterPIN();
    // With a valid link: the meter has a PIN. Without one: logs the
    // operator off and answers False.
    static bool MeterHasPin();
    // The meter has no PIN, the operator logged on with it, or with the
    // configured service PIN.
    static bool LoggedOn();
    // Not logged on, and bit 14 of the meter PIN set.
    static bool UserSettingsLocked();
    // The same for a PIN word the meter holds (one a send found there,
    // before the shared settings hold it): the operator logged on to its
    // PIN, or the word has none.
    static bool LoggedOnTo(std::uint16_t pinWord);
    static bool UserSettingsLockedBy(std::uint16_t pinWord);
    static bool AdvancedSettingsLocked();
};
