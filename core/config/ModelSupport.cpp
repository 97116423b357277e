/*
 * Converts a raw configuration record to and from a length-prefixed hexadecimal text. It also runs
 * a meter link's send or store and reports the outcome through the caller's error string. Sensor
 * specification ini files are opened and saved here, with any failure shown through the platform
 * prompt service. SaveSpecFile fixes the order load, fill, write and then binary, while the
 * caller's callbacks decide what is written.
 */
#include "core/config/ModelSupport.h"

#include "core/DqtUtils.h"
#include "core/config/BinarySettingsFile.h"
#include "platform/Platform.h"

#include <cstring>
#include <vector>

namespace {


// Accepts digits in either case; a space, a sign or any other character fails.
bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string RecordToHex(const void* record, std::size_t size)
{
    // The length prefix comes first and is four digits wide, so a 1304-byte record starts "0518:".
    std::string text = HexDigits(static_cast<std::uint32_t>(size), 4) + ":";
    // Room for the four digits, the colon and two digits per byte, so the loop never regrows the
    // string.
    text.reserve(5 + 2 * size);
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    for (std::size_t i = 0; i < size; ++i)
        text += HexDigits(bytes[i], 2);
    return text;
}

bool RecordFromHex(std::string_view sHexData, void* record, std::size_t size)
{
    std::string left, right;
    SplitTrimmed(sHexData, ":", left, right);
    if (left.empty())
        return false;
    // Only the low 16 bits of the count are compared, matching the four-digit width RecordToHex
    // writes.
    if ((HexToInt(left) & 0xFFFF) != size)
        return false;
    if (right.size() < 2 * size)
        return false;
    // Every digit is checked before any is decoded, so a bad character throws while `record` is
    // still untouched.
    for (std::size_t i = 0; i < 2 * size; ++i)
        if (!IsHexDigit(right[i]))
            throw EConvertError("Illegal Hexadecimal Character");
    // Decoding fills a scratch buffer, and only a fully decoded record is copied over the
    // caller's.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(HexToInt(std::string_view(right).substr(2 * i, 2)));
    std::memcpy(record, bytes.data(), size);
    return true;
}

bool SendOnLink(TMeterLink& link, bool bStore, std::string& sError, const void* pwChecksum,
                const char* storeErrorText)
{
    const CResponse r = bStore ? link.StoreConfiguration() : link.SendConfiguration();
    SendDebugMessageMulti(clBlue, std::string(bStore ? "link.storeConfiguration" : "link.sendConfiguration") +
                                         " response=:" + std::to_string(static_cast<int>(r)));
    if (r == CResponse::rsOK) {
        std::uint16_t checksum = 0;
        // memcpy because pwChecksum carries no alignment promise; it is read only here, after the
        // link's call has returned.
        std::memcpy(&checksum, pwChecksum, sizeof checksum);
        sError = std::string(bStore ? "Configuration Stored " : "Configuration Sent ") + HexDigits(checksum, 4);
        return true;
    }
    if (bStore)
        sError = storeErrorText;
    return false;
}

bool ConfirmBinaryLoad()
{
    return platform::ask("",
                         "Binary configuration data can only be used for verification as it does not contain "
                         "source parameters. Continue?",
                         platform::PromptButtons::YesNo, platform::PromptIcon::Question,
                         platform::PromptAnswer::No) == platform::PromptAnswer::Yes;
}

bool OpenSpecFile(const std::string& sFileName, TMemIniFile& ini, bool (*known)(const TIniFile&))
{
    std::string why;
    if (!ini.LoadFromFile(sFileName, &why, TReadKind::ConfigurationFile)) {
        // A loader that fails without giving a reason still puts a reason in the prompt.
        if (why.empty()) why = "the file cannot be read";
    } else if (!known(ini)) {
        why = "it holds no sensor specification settings";
    } else {
        return true;
    }
    platform::ask("", "Cannot load \"" + sFileName + "\": " + why, platform::PromptButtons::Ok,
                  platform::PromptIcon::Warning);
    return false;
}

bool SaveSpecFile(const std::string& sFileName, const char* extension, TDateTime now,
                  const std::function<bool(TMemIniFile&)>& write, const std::function<bool()>& saveBinary)
{
    // A binary target keeps its settings in a companion ini named from the extension and the time.
    // The binary file itself is left to saveBinary.
    const bool binary = ExtractFileExt(sFileName) == BinarySettingsExtension;
    const std::string name = binary ? BinaryCompanionName(sFileName, now, extension) : sFileName;
    TMemIniFile ini;
    if (FileExists(name) && !ini.LoadFromFile(name, nullptr, TReadKind::ConfigurationFile))
        return false;  // an unreadable file is not overwritten with our sections alone
    ini.SetFileName(name);
    if (!write(ini) || !ini.UpdateFile())
        return false;
    // saveBinary runs only after the ini reached disk, so a failed ini write never produces a
    // binary file.
    return !binary || saveBinary();
}
