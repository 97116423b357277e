// One firmware image as a flat byte buffer, filled from firmware files
// (Intel HEX with 24-bit or 16-bit program words, Motorola S-records, raw
// binary) or written back to them.
//
// The loader in use, Load24From32BitHex, reads the Intel HEX files of a
// processor with 24-bit program words: each word takes two program-memory
// address units and four bytes of the file, of which the image keeps three.
//
// Loaders answer 0 when a record fails (the reason is in LastError()); the
// image keeps what was stored up to then. A file that cannot be opened or
// read throws std::ios_base::failure. Files are parsed as they are read, in
// one pass, never held whole. Every image access is bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CRC16.h"
#include "firmware/FileReading.h"

class THexFile {
public:
    THexFile() = default;
    THexFile(const THexFile&) = delete;
    THexFile& operator=(const THexFile&) = delete;

    // A new image of dwSize bytes, all $FF (erased flash). False, with the
    // image left empty, when the memory cannot be had.
    bool SetSize(std::uint32_t dwSize);
    // Fills the image with $FF / with byVal.
    void Clear() { Clear(0xFF); }
    void Clear(std::uint8_t byVal);

    // 0 past the end.
    std::uint8_t ReadByte(std::uint32_t dwAddress) const;
    void ReadBlock(std::uint32_t dwAddress, std::uint8_t* pbyBuff, std::uint32_t dwCount) const;
    // Past the end nothing is stored.
    void WriteByte(std::uint32_t dwAddress, std::uint8_t byVal);
    void WriteBlock(std::uint32_t dwAddress, const std::uint8_t* pbyBuff, std::uint32_t dwCount);
    // Stores wCount bytes, first putting a 0 pad into every address whose
    // low two bits are 3.
    void WriteBlock24Bit(std::uint32_t dwAddress, const std::uint8_t* pbyBuff, std::uint16_t wCount);

    // Plain sum of the first min(dwSize, image size) bytes.
    std::uint32_t CheckSum(std::uint32_t dwSize) const;
    // CRC-16 of the image from dwOffset up to min(dwEndOffset, image size).
    std::uint16_t CalculateCRC(std::uint32_t dwOffset, std::uint32_t dwEndOffset) const;

    // 24-bit-word Intel HEX; the window is in program-memory address units
    // and image offset 0 is the word at dwStartAddress. Answers one past the
    // highest image offset stored, 0 on failure.
    std::uint32_t Load24From32BitHex(const std::string& sFileName, std::uint32_t dwStartAddress,
                                     std::uint32_t dwEndAddress);
    // 16-bit-word Intel HEX; bytes go to their absolute byte addresses.
    std::uint32_t LoadFromHex(const std::string& sFileName, std::uint32_t dwStartAddress,
                              std::uint32_t dwEndAddress);
    // S1/S2/S3 records at address - dwExpectedOffset; a byte that is no
    // longer $FF (overlap) fails the load. Answers the highest offset written.
    std::uint32_t LoadFromMotorola(const std::string& sFileName, std::uint32_t dwExpectedOffset);
    // Raw bytes from dwOffset on; answers the number stored.
    std::uint32_t LoadFromBinary(const std::string& sFileName, std::uint32_t dwOffset);

    // The same loaders over file contents already in memory.
    std::uint32_t Load24From32BitHexText(const char* text, std::size_t length, std::uint32_t dwStartAddress,
                                         std::uint32_t dwEndAddress);
    std::uint32_t LoadFromHexText(const char* text, std::size_t length, std::uint32_t dwStartAddress,
                                  std::uint32_t dwEndAddress);
    std::uint32_t LoadFromMotorolaText(const char* text, std::size_t length, std::uint32_t dwExpectedOffset);

    // Intel HEX in 16-byte records with 16-bit addresses (start + offset);
    // extended linear address records appear only where the addresses pass
    // 64 KB.
    void SaveToHex(const std::string& sFileName, std::uint32_t dwStartAddress) const;
    // The same, opened by an extended linear address record.
    void SaveToHex32(const std::string& sFileName, std::uint32_t dwStartAddress) const;
    // S2 records of 32 bytes and an S8 record; answers the bytes written.
    std::uint32_t SaveToMotorola(const std::string& sFileName, std::uint32_t dwOffset) const;
    // The first min(dwSize, image size) bytes raw; False when they cannot be
    // written whole.
    bool SaveToBinary(const std::string& sFileName, std::uint32_t dwSize) const;

    // The text the writers produce, for callers that keep it in memory.
    std::string HexText(std::uint32_t dwStartAddress, bool bExtendedFirst) const;
    std::string MotorolaText(std::uint32_t dwOffset) const;

    const std::uint8_t* pbyImage() const { return image_.empty() ? nullptr : image_.data(); }
    std::uint32_t dwImageSize() const { return static_cast<std::uint32_t>(image_.size()); }

    // Why the last load answered 0 ("line 12: checksum error"); empty after a
    // load that succeeded.
    const std::string& LastError() const { return lastError_; }

    TCRC16 CRC16;

private:
    enum class THexForm { Words24, Words16 };
    // One parser each over the lines of a file or of text in memory.
    template <class Lines>
    std::uint32_t LoadIntel(Lines& source, std::uint32_t dwStartAddress, std::uint32_t dwEndAddress, THexForm form);
    template <class Lines>
    std::uint32_t LoadMotorola(Lines& source, std::uint32_t dwExpectedOffset);
    std::uint32_t Fail(std::size_t lineNo, const char* why);

    std::vector<std::uint8_t> image_;
    std::string lastError_;
};

