/*
 * Keeps the process-wide access state and decides access from it: the logged-on PIN, the
 * data-logging flag with its stop hook, and the installation's service PIN. The service PIN is
 * held in one lazily loaded static object. FromFolder reads the file and passes its text to
 * FromText, which checks layout, sections and keys before decoding the hex salt and the SHA-256
 * digest. ServicePIN() calls ReloadServicePIN on first use. TPinAccess combines the meter PIN word
 * from the shared settings with LoggedOnPIN and the service PIN, so its lock answers depend on the
 * link state and on earlier log-ons.
 */
#include "ui/logic/PinAccess.h"

#include "core/DqtUtils.h"
#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "core/ReadPath.h"
#include "platform/Platform.h"

#include <cctype>
#include <filesystem>

std::uint16_t LoggedOnPIN = 0;
std::atomic<bool> DataLoggingActive{false};
std::function<void(const std::string& told, bool unattended)> DataLoggingStop;

void StopDataLogging(const std::string& told, bool unattended)
{
    // The flag is cleared before the page's stop runs, so the flow listener on the library's
    // thread stops forwarding records before the file is closed.
    DataLoggingActive = false;
    // With no page hook, an attended stop that has a message falls back to a plain prompt; an
    // unattended stop or an empty message shows nothing here.
    if (DataLoggingStop)
        DataLoggingStop(told, unattended);
    else if (!told.empty() && !unattended)
        platform::ask("", told);
}

namespace {

// Decodes pairs of hex digits, upper or lower case, into bytes; bytes is cleared first, so any
// failure leaves it empty. Empty or odd-length text is refused: "0aFF" gives {0x0A, 0xFF}, and
// "0aF" gives false.
bool fromHex(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    if (text.empty() || text.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

TSha256Digest hashOf(const std::vector<std::uint8_t>& salt, std::uint16_t pin)
{
    std::string input(salt.begin(), salt.end());
    // Adding 10000 and dropping the first character pads the PIN to four digits: pin 42 gives
    // "10042", then "0042".
    const std::string digits = std::to_string(10000 + pin).substr(1);
    input += digits;
    return Sha256(input);
}

bool sameDigest(const TSha256Digest& a, const TSha256Digest& b)
{
    // Every byte is compared, whatever the first difference.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// Case-insensitive name comparison, byte by byte through tolower, after the lengths are checked to
// be equal.
bool equalsNoCase(const std::string& a, const char* b)
{
    const std::string other = b;
    if (a.size() != other.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

// What the ini class forgives but a service PIN file must not hold: a key
// before the first section (the class keeps it aside, so it would be
// ignored), a section written twice (the class merges it into the first)
// and a key written twice (the class takes the first). Each would leave the
// file saying something other than what is used. Empty when none.
std::string layoutFault(const std::string& text, const TIniFile& ini)
{
    // Section lines, each read through the ini class alone so that a mark,
    // blanks or Latin-1 count as they do for the whole file.
    std::vector<std::string> seen;
    std::size_t start = 0;
    // Using <= lets a last line without a trailing newline be visited; a "\r\n" pair leaves an
    // empty span between the two marks, which end > start skips.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        // Only a line holding a bracket can be a section line. Each one is parsed alone, so the
        // ini class alone decides whether it is a section, and a name already seen (case ignored)
        // is reported.
        if (end > start && text.find('[', start) < end) {
            TIniFile line;
            line.SetText(text.substr(start, end - start));
            for (const std::string& section : line.ReadSections()) {
                for (const std::string& earlier : seen)
                    if (equalsNoCase(earlier, section.c_str()))
                        return "the section [" + section + "] appears twice.";
                seen.push_back(section);
            }
        }
        start = end + 1;
    }
    // The search stops at the first line the class reads as a section; before it, any line that is
    // not a ';' comment and holds '=' is a stray key.
    for (const std::string& line : ini.GetStrings()) {
        // The lines before the first section end at the line the class
        // takes as a section, not at any line that opens with a bracket.
        if (!line.empty() && line.front() == '[') {
            TIniFile alone;
            alone.SetText(line);
            if (!alone.ReadSections().empty())
                break;
        }
        if (!line.empty() && line.front() != ';' && line.find('=') != std::string::npos)
            return "the key \"" + Trim(line.substr(0, line.find('='))) + "\" stands outside the [" +
                   TServicePIN::Section + "] section.";
    }
    // Keys are compared pairwise within each section with case ignored, so "Salt" and "SALT" count
    // as the same key.
    for (const std::string& section : ini.ReadSections()) {
        const std::vector<std::string> keys = ini.ReadSection(section);
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (equalsNoCase(keys[j], keys[i].c_str()))
                    return "the key \"" + keys[i] + "\" appears twice.";
    }
    return {};
}

struct TInstalled {
    bool loaded = false;
    TServicePIN pin;
};

// A function-local static, built on first call and shared by ServicePIN, ReloadServicePIN and
// SetServicePIN; loaded tells whether the file has been read or a PIN has been set.
TInstalled& installed()
{
    static TInstalled value;
    return value;
}

}  // namespace

// The checks run in a fixed order and the first failure wins: layout, unknown section, missing
// [ServicePIN], unknown key, Salt, Hash, then the 0000 test. Every refusal returns a default,
// unconfigured object with error set.
TServicePIN TServicePIN::FromText(const std::string& text, std::string& error)
{
    error.clear();
    TIniFile ini;
    ini.SetText(text);
    const std::string refused = std::string("The service PIN file \"") + FileName + "\" is not used: ";

    if (const std::string fault = layoutFault(text, ini); !fault.empty()) {
        error = refused + fault;
        return {};
    }

    for (const std::string& section : ini.ReadSections())
        if (!equalsNoCase(section, Section)) {
            error = refused + "unknown section [" + section + "].";
            return {};
        }
    if (!ini.SectionExists(Section)) {
        error = refused + "it has no [" + Section + "] section.";
        return {};
    }
    for (const std::string& key : ini.ReadSection(Section))
        if (!equalsNoCase(key, "Salt") && !equalsNoCase(key, "Hash")) {
            error = refused + "unknown key \"" + key + "\".";
            return {};
        }

    TServicePIN pin;
    // The salt is trimmed and decoded, and it must reach MinSaltBytes: 32 hex digits give 16 bytes
    // and pass, while 30 digits give 15 and are refused.
    if (!fromHex(Trim(ini.ReadString(Section, "Salt", "")), pin.salt_) || pin.salt_.size() < MinSaltBytes) {
        error = refused + "Salt must be at least " + std::to_string(MinSaltBytes) + " bytes in hexadecimal.";
        return {};
    }
    std::vector<std::uint8_t> hash;
    // The hash must decode to exactly the digest's length before it is copied into the fixed
    // array.
    if (!fromHex(Trim(ini.ReadString(Section, "Hash", "")), hash) || hash.size() != pin.hash_.size()) {
        error = refused + "Hash must be a SHA-256 value in hexadecimal (64 digits).";
        return {};
    }
    std::copy(hash.begin(), hash.end(), pin.hash_.begin());
    // A hash of the salt followed by "0000" is refused, because matches() never accepts 0, which
    // stands for logged off.
    if (sameDigest(hashOf(pin.salt_, 0), pin.hash_)) {
        error = refused + "0000 cannot be a service PIN.";
        return {};
    }
    pin.configured_ = true;
    return pin;
}

TServicePIN TServicePIN::FromFolder(const std::string& folder, std::string& error)
{
    error.clear();
    const std::string path = (std::filesystem::path(folder) / FileName).string();
    std::string text;
    std::string why;
    TReadRefusal refusal = TReadRefusal::None;
    // A missing file is the ordinary no-service-PIN case and leaves error empty; any other refusal
    // is reported with the reader's reason.
    if (!ReadOutsideFile(path, TReadKind::ServicePinFile, text, why, &refusal)) {
        if (refusal != TReadRefusal::Missing)
            error = std::string("The service PIN file \"") + FileName + "\" cannot be read. " + why;
        return {};
    }
    return FromText(text, error);
}

bool TServicePIN::matches(std::uint16_t pin) const
{
    // 0 means logged off, and values above 9999 do not fit in four digits, so neither is ever
    // hashed.
    if (!configured_ || pin == 0 || pin > 9999)
        return false;
    return sameDigest(hashOf(salt_, pin), hash_);
}

const TServicePIN& ServicePIN()
{
    TInstalled& state = installed();
    // The first call loads from the program folder; later calls return the cached object, even an
    // unconfigured one.
    if (!state.loaded)
        ReloadServicePIN();
    return state.pin;
}

void ReloadServicePIN(const std::string& folder)
{
    TInstalled& state = installed();
    std::string error;
    state.pin = TServicePIN::FromFolder(folder.empty() ? platform::programFolder() : folder, error);
    // loaded is set even when the file was refused, so the warning appears once and not on every
    // ServicePIN call.
    state.loaded = true;
    if (!error.empty()) {
        SendDebugMessageMulti(clRed, error);
        platform::ask("", error, platform::PromptButtons::Ok, platform::PromptIcon::Warning);
    }
}

// Marking the state loaded keeps ServicePIN() from replacing this PIN by reading the file.
void SetServicePIN(const TServicePIN& pin)
{
    installed().pin = pin;
    installed().loaded = true;
}

std::uint16_t TPinAccess::wMeterPIN()
{
    return TMeterLink::userSettings.Advanced.wPassword;
}

bool TPinAccess::MeterHasPin()
{
    // Only the PIN digit bits count; a set bit outside them does not, on its own, make a PIN.
    if (TMeterLink::valid())
        return (wMeterPIN() & MeterPinDigits) != 0;
    // Losing the link also logs the operator off, so a later link needs a new log-on.
    LoggedOnPIN = 0;
    return false;
}

bool TPinAccess::LoggedOn()
{
    return !MeterHasPin() || LoggedOnTo(wMeterPIN());
}

bool TPinAccess::LoggedOnTo(std::uint16_t pinWord)
{
    const std::uint16_t pin = pinWord & MeterPinDigits;
    // A word without PIN digits needs no log-on. Otherwise the logged-on PIN must equal those
    // digits or match the configured service PIN, so a service PIN opens any meter PIN.
    if (pin == 0 || LoggedOnPIN == pin)
        return true;
    const TServicePIN& service = ServicePIN();
    return service.configured() && service.matches(LoggedOnPIN);
}

bool TPinAccess::UserSettingsLocked()
{
    // The lock-all bit matters only while the operator is not logged on; without that bit the user
    // settings stay editable even under a meter PIN.
    return !LoggedOn() && (wMeterPIN() & MeterPinLocksAll) != 0;
}

bool TPinAccess::UserSettingsLockedBy(std::uint16_t pinWord)
{
    return !LoggedOnTo(pinWord) && (pinWord & MeterPinLocksAll) != 0;
}

bool TPinAccess::AdvancedSettingsLocked()
{
    return !LoggedOn();
}
