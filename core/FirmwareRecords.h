// The records that carry firmware to the meter: application headers, the
// 258-byte program pages of applications and FPGA images, and the FPGA file
// header the meter keeps beside its image. Byte-packed and little-endian
// like every wire record, except SAppHeaderEx, whose two trailing bytes are
// padding (always 0) that the meter's copy of the header carries too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/GlobalTypes.h"
#include "core/MeterRecords.h"

#pragma pack(push, 1)

struct SAppHeader {
    std::uint32_t dwValidation;
    char szName[36];
    std::uint32_t dwDate;     // packed date and time
    std::uint32_t dwVersion;
};

struct SAppHeaderEx {
    std::uint32_t dwValidation;  // marks a valid header
    char szName[36];             // source file's base name, blank padded, byte 35 = 0
    std::uint32_t dwDate;        // build date from the image, packed
    std::uint32_t dwVersion;     // major bits 24-31, minor 16-23, build 0-15
    std::uint32_t dwSize;        // code length in program-memory address units
    std::uint16_t wCRC;          // CRC-16 of the code bytes
    std::uint8_t byPadding[2];   // always 0
};

// An FPGA flash page.
struct SProgramPage {
    std::uint16_t wPage;
    std::uint8_t byData[256];
};

// An application page: 64 words, each carrying one 24-bit program word in
// its low three bytes.
struct SProgramPageDW {
    std::uint16_t wPage;
    std::uint32_t dwData[64];  // unaligned
};

struct SFPGAFileHeader {
    SDateTime When;            // the image file's date, packed
    std::uint16_t wPages;      // 256-byte pages sent
    std::uint8_t CODEC;        // CCODEC_Type of the image bytes
    std::uint8_t byReserved;   // 0
    std::uint32_t dwLength;    // image length as sent (compressed)
    std::uint32_t dwFullSize;  // image length before compression
    std::uint16_t wCRC;        // CRC-16 of the image as sent
    char szName[36];           // base name, same rule as SAppHeaderEx.szName
};

#pragma pack(pop)

static_assert(sizeof(SAppHeader) == 48 && std::is_trivially_copyable_v<SAppHeader>);
static_assert(offsetof(SAppHeader, dwDate) == 40 && offsetof(SAppHeader, dwVersion) == 44);
static_assert(sizeof(SAppHeaderEx) == 56 && std::is_trivially_copyable_v<SAppHeaderEx>);
static_assert(offsetof(SAppHeaderEx, szName) == 4 && offsetof(SAppHeaderEx, dwDate) == 40 &&
              offsetof(SAppHeaderEx, dwVersion) == 44 && offsetof(SAppHeaderEx, dwSize) == 48 &&
              offsetof(SAppHeaderEx, wCRC) == 52);
static_assert(sizeof(SProgramPage) == 258 && offsetof(SProgramPage, byData) == 2);
static_assert(sizeof(SProgramPageDW) == 258 && offsetof(SProgramPageDW, dwData) == 2);
static_assert(sizeof(SFPGAFileHeader) == 54 && std::is_trivially_copyable_v<SFPGAFileHeader>);
static_assert(offsetof(SFPGAFileHeader, wPages) == 4 && offsetof(SFPGAFileHeader, CODEC) == 6 &&
              offsetof(SFPGAFileHeader, dwLength) == 8 && offsetof(SFPGAFileHeader, dwFullSize) == 12 &&
              offsetof(SFPGAFileHeader, wCRC) == 16 && offsetof(SFPGAFileHeader, szName) == 18);

// A header read back from FPGA storage whose sector was erased and never
// written again: every byte 0xFF. Its fields describe no image, so nothing
// may be shown as if the meter held one.
inline bool FPGAHeaderErased(const SFPGAFileHeader& header)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    for (std::size_t i = 0; i < sizeof header; ++i)
        if (bytes[i] != 0xFF)
            return false;
    return true;
}

// The fixed-width name field of SAppHeaderEx and SFPGAFileHeader: the low 8
// bits of the first 35 characters of `baseName` (UTF-16 code units), a 0 right
// after a shorter name, blanks after that, and byte 35 always 0.
inline void FillFirmwareName(char (&field)[36], const char16_t* baseName, std::size_t length)
{
    for (std::size_t i = 0; i < 35; ++i) {
        if (i < length)
            field[i] = static_cast<char>(baseName[i] & 0xFF);
        else if (i == length)
            field[i] = 0;
        else
            field[i] = ' ';
    }
    field[35] = 0;
}
