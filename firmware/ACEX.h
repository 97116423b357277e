// One FPGA configuration image: read from a ".TTF" text file (one decimal
// byte value per comma-separated field), compressed with one of the
// system's two codecs, checked with CRC-16, and written out as a binary file
// with a 40-byte header, as a C header or as a C source file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CRC16.h"
#include "core/DqtUtils.h"
#include "core/GlobalTypes.h"

enum class TEndian : std::uint8_t { teLittleEndian, teBigEndian };

class TACEX {
public:
    TACEX() = default;
    TACEX(const TACEX&) = delete;
    TACEX& operator=(const TACEX&) = delete;

    // Frees the image; both sizes 0, no source file.
    void Clear();

    // Reads a ".TTF" file. False when it does not exist, cannot be read or
    // its buffer cannot be had (the image is then empty).
    bool LoadTTF(const std::string& sFileName);
    // The same over text already in memory (the date is left as it was).
    bool LoadTTFText(const char* text, std::size_t length);

    // Replaces the image by its compressed form; True only when that is
    // shorter than the image. ctNone, no image, an image already compressed,
    // or an output that would not shrink answer False and change nothing.
    // ctByte also writes the statistics file "Stats.TXT" beside the program
    // on a best-effort basis.
    bool Compress(CCODEC_Type CODEC);

    std::uint32_t GetImageSize() const { return dwCompressedSize != 0 ? dwCompressedSize : dwExpandedSize; }
    // Address of image byte dwOffset; null past the image or without one.
    const std::uint8_t* GetBlockBase(std::uint32_t dwOffset) const;
    std::uint16_t ImageCRC() const;
    // "<base name> : Sz <compressed> => <expanded>"
    std::string Info() const;

    // Counts each byte value over the image as it stands.
    const std::array<std::int32_t, 256>& GetUsageStats();
    // The value with the smallest count (the lowest of equals).
    std::uint8_t LeastUsedbyte() const;

    // The writers throw std::ios_base::failure when a file cannot be created.
    bool SaveBinary(const std::string& sFileName);
    bool SaveBinary(const std::string& sFileName, std::uint32_t dwBase);
    bool SaveHeader(const std::string& sFileName, bool bFull);
    bool SaveSource(const std::string& sFileName);
    // The bytes and texts those writers produce.
    std::vector<std::uint8_t> BinaryBytes(bool withBase, std::uint32_t dwBase) const;
    std::string HeaderText(bool bFull) const;
    std::string SourceText() const;

    // The codecs themselves. Encoders answer False when the output would
    // reach `limit` bytes; decoders stop at `expandedSize` bytes and answer
    // False for a stream that is damaged or too short.
    static bool Encode7Bit(const std::uint8_t* in, std::size_t n, std::size_t limit, std::vector<std::uint8_t>& out);
    static bool Expand7Bit(const std::uint8_t* in, std::size_t n, std::size_t expandedSize,
                           std::vector<std::uint8_t>& out);
    static bool EncodeByte(const std::uint8_t* in, std::size_t n, std::uint8_t E, std::size_t limit,
                           std::vector<std::uint8_t>& out);
    static bool ExpandByte(const std::uint8_t* in, std::size_t n, std::size_t expandedSize,
                           std::vector<std::uint8_t>& out);

    // The statistics text written after a ctByte encoding.
    std::string StatsText(std::size_t encodedLength, std::uint8_t E) const;

    // Published properties.
    std::string Validation() const { return HexDigits(dwValidation, 8); }
    void SetValidation(const std::string& text) { dwValidation = SafeHexToInt(text); }
    std::string FileValidation() const { return HexDigits(dwFileValidation, 8); }
    void SetFileValidation(const std::string& text) { dwFileValidation = SafeHexToInt(text); }
    const std::uint8_t* pbyImage() const { return image_.empty() ? nullptr : image_.data(); }

    TEndian teEndian = TEndian::teLittleEndian;
    std::uint32_t dwValidation = 0;
    std::uint32_t dwFileValidation = 0;
    std::uint32_t dwCompressedSize = 0;
    std::uint32_t dwExpandedSize = 0;
    TDateTime DateTime = 0.0;
    std::string sSourceFile;
    std::string sACEXName;
    std::string sPrefix;
    std::string sSourceDef;
    std::array<std::int32_t, 256> iUsageStats{};
    TCRC16 oCRC16;

private:
    std::vector<std::uint8_t> image_;
};
