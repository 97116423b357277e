// All key material of the program's scrambler in one place: the six key
// rows of TScrambler, the page generator's seed and taps, the source text of
// the firmware page key table and the one-byte key of each kind of scrambled
// data. The scrambling is file obfuscation, nothing more: anyone holding the
// program holds these values.
//
// The built-in defaults serve unless an installation places a key file
// "ScramblerKeys.ini" beside the program. Its format (ini text, hexadecimal
// with "$" or "0x", otherwise decimal; every key optional, a missing one keeps
// its default):
//
//   [Rows]
//   Row0=<start>,<tap>,<tap>,<tap>,<tap>,<tap>     ; Row0 .. Row5
//   [PageGenerator]
//   Seed=<start>
//   Taps=<tap>,<tap>,<tap>,<tap>,<tap>
//   [PageSource]
//   Text=<at least 256 characters>
//   [Users]
//   BinarySettings=<key byte>
//   AppExport=<key byte>
//   DiagnosticLog=<key byte>
//
// A tap is a register bit number; only its low five bits count. A file whose
// rows (or page generator) start at 0 or repeat a tap, whose page source text
// is shorter than 256 characters, whose user keys share a key row, that names
// a section or key not listed here, or holds a value that is no number, is
// refused as a whole with a message naming the fault; the material in use
// then stays as it was. Data scrambled with one set of key material can be
// read back only with the same set.
//
// Like the scramblers that use it, the key material belongs to the main
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr int ScramblerKeyRowCount = 6;
inline constexpr int ScramblerTapCount = 5;

struct SScramblerKeyRow {
    std::uint32_t dwStart = 0;                                 // the register's start value
    std::array<std::uint32_t, ScramblerTapCount> dwTaps{};    // bit numbers (low five bits)
};

struct TScramblerKeys {
    std::array<SScramblerKeyRow, ScramblerKeyRowCount> Rows{};
    SScramblerKeyRow PageGenerator;   // seed and taps of the page key table's generator
    std::u16string sPageSource;       // source text of the page key table (>= 256 characters)
    std::uint8_t byBinarySettingsKey = 0;   // binary settings files of both configuration models
    std::uint8_t byAppExportKey = 0;        // application export files (".XBN"), writer and reader
    std::uint8_t byDiagnosticLogKey = 0;    // diagnostic data log records
};

// The built-in key material.
const TScramblerKeys& DefaultScramblerKeys();

// The key material in use. On first use it is the installation's key file
// when one lies beside the program and is sound (a refused file is reported
// through the prompt service), otherwise the built-in defaults.
const TScramblerKeys& ScramblerKeys();

// Checks a set of key material; on a fault answers False with the reason.
bool ValidateScramblerKeys(const TScramblerKeys& keys, std::string& sError);

// Reads a key file on top of `base` into `out`. False, with the reason, when
// the file cannot be read or the result is refused; `out` is then untouched.
bool ReadScramblerKeysFile(const std::string& sFileName, const TScramblerKeys& base,
                           TScramblerKeys& out, std::string& sError);

// Replaces the key material in use by the contents of a key file (on top of
// the built-in defaults). On refusal answers False with the reason and keeps
// the material in use.
bool LoadScramblerKeys(const std::string& sFileName, std::string& sError);

// Replaces the key material in use (validated first; False keeps it).
bool SetScramblerKeys(const TScramblerKeys& keys, std::string& sError);

// Back to the built-in defaults.
void ResetScramblerKeys();

// Where the installation's key file is looked for.
std::string ScramblerKeysFileName();
