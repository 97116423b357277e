// The binary settings file: one configuration record, scrambled, inside ini
// text. Both configuration models write it (".BSF") and read it back (".BSF"
// and ".BCF"); the diagnostic data log writes the same sections into the
// head of each log.
//
//     [DETAIL]
//     When=14:03:07 Tue 25 December 2018      (the user's day and month names)
//     Stamp=<the packed date and time of the moment, decimal>
//     Size=<the record length: 1304 Kiv3_3, 1380 legacy>
//     [CONFIG]
//     Data=<the scrambled record, two upper-case hexadecimal digits a byte>
//
// The record is XORed with the key stream of a TEncryptStream made with the
// settings files' key (ScramblerKeys().byBinarySettingsKey) and seeded with
// Stamp; reading repeats the operation. A Stamp of 0 gives a zero key
// stream, so Data is then the plain record.
//
// Main thread only, as the key material.
#pragma once

#include "core/DqtUtils.h"
#include "core/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where a model takes "now" for the stamps and file names it writes; tests
// set a fixed moment.
using TClock = std::function<TDateTime()>;

inline constexpr const char* BinarySettingsExtension = ".BSF";
inline constexpr const char* BinaryConfigurationExtension = ".BCF";

// Writes the four keys for `record` (held as it is: its checksum is not
// refreshed) with `now` as the moment of writing. Keys already in the ini
// are replaced; everything else in it stays.
void WriteBinarySettings(TMemIniFile& fIniFile, const void* record, std::size_t size, TDateTime now);

// What a binary settings file holds.
struct TBinarySettings {
    std::uint32_t stamp = 0;      // [DETAIL] Stamp, 0 when missing or bad
    std::int32_t size = 0;        // [DETAIL] Size, 0 when missing or bad
    // The unscrambled record: empty unless [CONFIG] Data is whole hexadecimal
    // pairs holding exactly `size` bytes.
    std::vector<std::uint8_t> data;
};
TBinarySettings ReadBinarySettings(const TMemIniFile& fIniFile);

// The file exists and its extension is ".BSF", or ".BCF" too when
// `acceptBCF` (exact upper case: "x.bsf" is refused).
bool IsBinarySettingsFile(const std::string& sFileName, bool acceptBCF);

// Writes the binary settings file `sFileName` with its extension made
// ".BSF": the keys go into that file's ini (its other sections stay). False
// when an existing file cannot be read (it is then left alone) or the file
// cannot be written.
bool WriteBinarySettingsFile(const std::string& sFileName, const void* record, std::size_t size, TDateTime now);

// The sensor specification file that accompanies a binary settings file:
// its folder and base name + "(BSFSource" + `now` as "dd-mm-yy[hh.nn]" + ")"
// + `extension` (".SS3" or ".SSF"), so that C:\data\meter.BSF at 14:05 on
// 3 May 2024 has C:\data\meter(BSFSource03-05-24[14.05]).SS3.
std::string BinaryCompanionName(const std::string& sFileName, TDateTime now, const char* extension);
