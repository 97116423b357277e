// A meter application on its way from an Intel HEX file to the meter: the
// image (three bytes per 24-bit program word), the header derived from it,
// the 258-byte pages (one header page, then data pages of 192 image bytes)
// and the ".XBN" export file, a ready-to-send copy of all pages passed
// through the scrambler with one key stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CRC16.h"
#include "core/FirmwareRecords.h"

class THexFile;
class TEncryptSource;

// Program-memory address units an application spans, and the image bytes
// they load into (two units per word, three bytes per word).
inline constexpr std::uint32_t AppAddressSpan = 65536;
inline constexpr std::uint32_t AppHexImageSize = AppAddressSpan / 2 * 3;  // 98,304
// The application starts this many address units after the code base; the
// first 192 image bytes (64 words) are its version block.
inline constexpr std::uint32_t AppVersionBlockOffset = 128;
inline constexpr std::uint32_t AppVersionBlockSize = 192;
inline constexpr std::uint32_t AppPageBytes = 192;  // image bytes per data page
inline constexpr std::size_t AppCodeSegmentSize = 196608;

struct SAppImage {
    std::int32_t dwAppSize = 0;  // one past the highest byte loaded
    std::array<std::uint8_t, AppCodeSegmentSize> byCodeSegment{};
};

// Loads an application: sizes HexFile to AppHexImageSize, clears it and
// reads the file over the window codeBase + 128 .. codeBase + 65,536; the
// image is copied into the zeroed code segment. An image of fewer than 192
// bytes (nothing after the version block) is refused. False with the reason
// in sError; a file that cannot be opened throws std::ios_base::failure.
bool LoadAppImage(THexFile& HexFile, const std::string& sFileName, std::uint32_t dwCodeBase,
                  SAppImage& AppImage, std::string& sError);

// The header of a loaded image: date and version from the version block,
// code size in address units, CRC-16 of the code, the validation number and
// the file's base name. False (header untouched) for an image of fewer than
// 192 bytes or more than the code segment holds.
bool BuildAppHeader(const SAppImage& AppImage, const std::string& sFileName, std::uint32_t dwValidation,
                    const TCRC16& CRC16, SAppHeaderEx& AppHdrEx, std::string& sError);

// Data pages of an image of n bytes: (n - 1) div 192 + 1 (1 for n = 0).
std::uint32_t AppPageCount(std::int32_t n);

// The pages before scrambling: the header page (wPage 0, one 16-bit header
// word per page word) and data page p (wPage p + 1, three image bytes per
// word, top byte 0).
void BuildHeaderPage(const SAppHeaderEx& AppHdrEx, SProgramPageDW& Page);
void BuildDataPage(const SAppImage& AppImage, std::uint32_t p, SProgramPageDW& Page);

// Every page of the application as the meter takes it: header page first,
// each passed through the page key table.
std::vector<SProgramPageDW> BuildAppPages(const SAppImage& AppImage, const SAppHeaderEx& AppHdrEx,
                                          const TEncryptSource& PageKeys);

// ".XBN": the file beside the program for a source file's base name.
std::string AppBinaryFileName(const std::string& sSourceFile);

// Writes the ".XBN" export to sOutFile (replacing it only once it is whole):
// every page of BuildAppPages, each scrambled with the application export
// key, one key stream through the file. False with the reason in sError.
bool SaveAppBinary(const std::string& sOutFile, const SAppImage& AppImage, const SAppHeaderEx& AppHdrEx,
                   const TEncryptSource& PageKeys, std::string& sError);

// Reads an ".XBN" back: the pages in the form the meter takes them. A file
// that is empty, not a whole number of records, whose records are out of
// order or whose words carry anything in their top byte (wrong key material
// or a damaged file) is refused with the reason.
bool DecodeAppBinary(const void* data, std::size_t size, std::vector<SProgramPageDW>& Pages,
                     std::string& sError);
bool ReadAppBinary(const std::string& sFileName, std::vector<SProgramPageDW>& Pages, std::string& sError);
