/*
 * Stores a raw settings record in ini text and gets it back. The writer puts a readable time, a
 * numeric stamp and the byte count in [DETAIL], and the record, scrambled under that stamp, as
 * uppercase hexadecimal in [CONFIG] Data. The reader takes the stamp and size back, decodes
 * exactly that many bytes and applies the same scrambling with the stamp it read. The file helpers
 * fix the extension, load an existing file first and build a companion file's name.
 */
#include "core/config/BinarySettingsFile.h"

#include "core/DateTimeFormat.h"
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"

#include <cctype>
#include <limits>
#include <string_view>

namespace {

constexpr const char* Detail = "DETAIL";
constexpr const char* Config = "CONFIG";

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of hexadecimal text holding exactly `count` bytes; false for
// anything else.
bool DecodeHexBytes(std::string_view text, std::size_t count, std::vector<std::uint8_t>& out)
{
    if (text.size() != 2 * count)
        return false;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        // On a bad digit the output is emptied; on a length mismatch it is left as it was.
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        // Either case of letter is accepted, so "0aFF" with count 2 gives 0x0A and 0xFF.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Works in place: the bytes go into the stream, which is rewound, seeded with the stamp, encoded
// and read back over the same buffer.
void Scramble(std::vector<std::uint8_t>& bytes, std::uint32_t stamp)
{
    TEncryptStream stream(ScramblerKeys().byBinarySettingsKey);
    stream.Write(bytes.data(), bytes.size());
    stream.SetPosition(0);
    stream.Initialise(stamp);
    stream.Encode();
    stream.Read(bytes.data(), bytes.size());
}

}  // namespace

void WriteBinarySettings(TMemIniFile& fIniFile, const void* record, std::size_t size, TDateTime now)
{
    const std::uint32_t stamp = DateTimeToSDateTime(now);
    fIniFile.WriteString(Detail, "When", FormatDateTime("hh:nn:ss ddd dd mmmm yyyy", now));
    fIniFile.WriteString(Detail, "Stamp", std::to_string(stamp));
    fIniFile.WriteInteger(Detail, "Size", static_cast<std::int32_t>(size));
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    std::vector<std::uint8_t> data(bytes, bytes + size);
    // The stamp that seeds the scrambling is the one written to Stamp, so the reader scrambles
    // with the same value.
    Scramble(data, stamp);
    std::string hex;
    hex.reserve(2 * size);
    static const char digits[] = "0123456789ABCDEF";
    for (std::uint8_t b : data) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    fIniFile.WriteString(Config, "Data", hex);
}

TBinarySettings ReadBinarySettings(const TMemIniFile& fIniFile)
{
    TBinarySettings file;
    // The stamp is a 31-bit pattern; text that is no such number counts as 0.
    const std::string stampText = Trim(fIniFile.ReadString(Detail, "Stamp", "0"));
    std::uint32_t stamp = 0;
    // Ten digits at most keeps stoull in range; a ten-digit value above 4294967295, such as
    // 4294967296, still leaves the stamp 0.
    bool digitsOnly = !stampText.empty() && stampText.size() <= 10;
    for (char c : stampText)
        digitsOnly = digitsOnly && std::isdigit(static_cast<unsigned char>(c));
    if (digitsOnly) {
        const unsigned long long value = std::stoull(stampText);
        if (value <= std::numeric_limits<std::uint32_t>::max())
            stamp = static_cast<std::uint32_t>(value);
    }
    file.stamp = stamp;
    file.size = fIniFile.ReadInteger(Detail, "Size", 0);
    // With no positive size, or Data that is not exactly 2*size hex digits, data stays empty and
    // nothing is scrambled.
    if (file.size > 0 && DecodeHexBytes(fIniFile.ReadString(Config, "Data", ""),
                                        static_cast<std::size_t>(file.size), file.data))
        Scramble(file.data, file.stamp);
    return file;
}

bool IsBinarySettingsFile(const std::string& sFileName, bool acceptBCF)
{
    if (!FileExists(sFileName))
        return false;
    const std::string ext = ExtractFileExt(sFileName);
    // The extensions are compared as exact text; the configuration extension counts only when
    // acceptBCF is set.
    return ext == BinarySettingsExtension || (acceptBCF && ext == BinaryConfigurationExtension);
}

bool WriteBinarySettingsFile(const std::string& sFileName, const void* record, std::size_t size, TDateTime now)
{
    const std::string name = ChangeFileExt(sFileName, BinarySettingsExtension);
    TMemIniFile ini;
    // An existing file that cannot be loaded makes the call fail before anything is written; a
    // loaded file keeps the keys this writer does not set.
    if (FileExists(name) && !ini.LoadFromFile(name, nullptr, TReadKind::ConfigurationFile))
        return false;
    ini.SetFileName(name);
    WriteBinarySettings(ini, record, size, now);
    return ini.UpdateFile();
}

std::string BinaryCompanionName(const std::string& sFileName, TDateTime now, const char* extension)
{
    // The folder and base name are kept, followed by "(BSFSource", the time as dd-mm-yy[hh.nn],
    // ")" and the given extension.
    return ExtractFilePath(sFileName) + FileBaseName(sFileName) + "(BSFSource" +
           FormatDateTime("dd-mm-yy[hh.nn]", now) + ")" + extension;
}
