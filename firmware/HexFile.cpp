/*
 * Holds the firmware image in one byte vector and fills it from Intel HEX, Motorola S-record or
 * raw binary input, or renders it back to text and writes that text to disk. Each loader clears
 * lastError_ and reads lines through TTrimmedLines. The lines come from TFileLines for a file name
 * or from TMemoryLines for text already in memory, so both paths go through the same template
 * parser. A bad record goes through Fail, which records the line number and reason and makes the
 * loader answer 0. Writers build the whole text in a string and hand it to WriteOrThrow.
 */
#include "firmware/HexFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ios>
#include <new>

namespace {

void WriteOrThrow(const std::string& sFileName, const std::string& text)
{
    // WriteWholeFile already throws when the file cannot be created; this turns its other failure,
    // an incomplete write, into an exception too, so the Save methods that use it have no return
    // value to check.
    if (!WriteWholeFile(sFileName, text.data(), text.size()))
        throw std::ios_base::failure("Cannot write file <" + sFileName + ">");
}

}  // namespace

namespace {

// Nibble value of a hexadecimal digit, 0xFF for any other character.
struct THexDigits {
    std::uint8_t v[256];
    // The constexpr constructor builds the table at compile time; v() zero-initialises the array
    // first, as a constexpr constructor must leave no member uninitialised.
    constexpr THexDigits() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = 0xFF;
        for (int i = 0; i < 10; ++i)
            v['0' + i] = static_cast<std::uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<std::uint8_t>(10 + i);
            v['a' + i] = static_cast<std::uint8_t>(10 + i);
        }
    }
};
// 0xFF can mark a non-digit because every real digit value is at most 15.
constexpr THexDigits kHex;

// A fixed-width hexadecimal field that lies wholly inside the line. As with
// SafeHexToInt, a field holding any character that is not a hexadecimal
// digit reads as 0.
inline std::uint32_t HexField(const char* p, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const std::uint8_t d = kHex.v[static_cast<unsigned char>(p[i])];
        // A bad character anywhere voids the whole field: "1G" reads as 0, not as 1.
        if (d == 0xFF)
            return 0;
        // Widths up to 8 fit in 32 bits, since the first digit's four bits are shifted left at
        // most 28 places.
        value = (value << 4) | d;
    }
    return value;
}

// The lines of a source (TFileLines, TMemoryLines), each trimmed of blanks
// and control characters at both ends, counted from 1.
template <class Source>
class TTrimmedLines {
public:
    explicit TTrimmedLines(Source& source) : source_(source) {}

    bool Next(const char*& line, std::size_t& length)
    {
        std::string_view raw;
        if (!source_.Next(raw))
            return false;
        const char* b = raw.data();
        const char* e = b + raw.size();
        // Every byte at or below a space counts as blank, so the CR that the line sources keep
        // before LF goes too. Bytes at 0x80 and above are compared unsigned and stay.
        while (b < e && static_cast<unsigned char>(*b) <= ' ')
            ++b;
        while (e > b && static_cast<unsigned char>(e[-1]) <= ' ')
            --e;
        line = b;
        length = static_cast<std::size_t>(e - b);
        // Blank lines are counted as well, so the numbers in LastError() match the lines of the
        // file.
        ++lineNo_;
        return true;
    }

    std::size_t LineNo() const { return lineNo_; }

private:
    Source& source_;
    std::size_t lineNo_ = 0;
};

const char kUpperDigits[] = "0123456789ABCDEF";

inline void AppendHex(std::string& out, std::uint32_t value, int digits)
{
    // Writes the most significant digit first and keeps only `digits` nibbles: 0x1A with 4 digits
    // gives "001A", and 0x1234 with 2 digits gives "34".
    for (int i = digits - 1; i >= 0; --i)
        out += kUpperDigits[(value >> (4 * i)) & 15];
}

}  // namespace

// ---------------------------------------------------------------------------
// Image access

bool THexFile::SetSize(std::uint32_t dwSize)
{
    // Asks to release the old buffer before the new one is allocated, so the old and new images
    // need not both be held at once.
    image_.clear();
    image_.shrink_to_fit();
    try {
        // assign throws bad_alloc when memory runs out and length_error when dwSize exceeds
        // max_size; both leave the image empty and answer false.
        image_.assign(dwSize, 0xFF);
    } catch (const std::bad_alloc&) {
        image_.clear();
        return false;
    } catch (const std::length_error&) {
        image_.clear();
        return false;
    }
    return true;
}

void THexFile::Clear(std::uint8_t byVal)
{
    std::fill(image_.begin(), image_.end(), byVal);
}

std::uint8_t THexFile::ReadByte(std::uint32_t dwAddress) const
{
    return dwAddress < image_.size() ? image_[dwAddress] : 0;
}

void THexFile::ReadBlock(std::uint32_t dwAddress, std::uint8_t* pbyBuff, std::uint32_t dwCount) const
{
    if (!pbyBuff)
        return;
    // The part inside the image in one copy, the rest reads as 0.
    std::uint32_t inside = 0;
    // Worked case: with a 10-byte image, address 8 and count 5, inside is 2; two bytes are copied
    // and three are zeroed.
    if (dwAddress < image_.size())
        inside = static_cast<std::uint32_t>(std::min<std::uint64_t>(dwCount, image_.size() - dwAddress));
    if (inside)
        std::memcpy(pbyBuff, image_.data() + dwAddress, inside);
    if (dwCount > inside)
        std::memset(pbyBuff + inside, 0, dwCount - inside);
}

void THexFile::WriteByte(std::uint32_t dwAddress, std::uint8_t byVal)
{
    if (dwAddress < image_.size())
        image_[dwAddress] = byVal;
}

void THexFile::WriteBlock(std::uint32_t dwAddress, const std::uint8_t* pbyBuff, std::uint32_t dwCount)
{
    if (!pbyBuff)
        return;
    // Goes byte by byte through WriteByte, so the part of the block past the end of the image is
    // dropped.
    for (std::uint32_t i = 0; i < dwCount; ++i)
        WriteByte(dwAddress + i, pbyBuff[i]);
}

void THexFile::WriteBlock24Bit(std::uint32_t dwAddress, const std::uint8_t* pbyBuff, std::uint16_t wCount)
{
    if (!pbyBuff)
        return;
    for (std::uint16_t i = 0; i < wCount; ++i) {
        // Traced from address 2 with three bytes: the first byte goes to 2, a 0 goes to 3, and the
        // other two bytes go to 4 and 5. So each aligned group of four addresses holds three data
        // bytes and a zero fourth byte.
        if ((dwAddress & 3) == 3) {
            WriteByte(dwAddress, 0);
            ++dwAddress;
        }
        WriteByte(dwAddress, pbyBuff[i]);
        ++dwAddress;
    }
}

std::uint32_t THexFile::CheckSum(std::uint32_t dwSize) const
{
    const std::size_t n = std::min<std::size_t>(dwSize, image_.size());
    std::uint32_t sum = 0;
    // The sum is kept in 32 bits and wraps on overflow.
    for (std::size_t i = 0; i < n; ++i)
        sum += image_[i];
    return sum;
}

std::uint16_t THexFile::CalculateCRC(std::uint32_t dwOffset, std::uint32_t dwEndOffset) const
{
    const std::size_t end = std::min<std::size_t>(dwEndOffset, image_.size());
    // An empty image or an empty or inverted range gives the CRC of zero bytes. Otherwise the end
    // is clamped: offset 16 and end 0x1000 on a 0x100-byte image covers bytes 16 to 0x100.
    if (image_.empty() || dwOffset >= end)
        return CRC16.Calculate(image_.data(), 0);
    return CRC16.Calculate(image_.data() + dwOffset, end - dwOffset);
}

// ---------------------------------------------------------------------------
// Intel HEX loaders

std::uint32_t THexFile::Fail(std::size_t lineNo, const char* why)
{
    // Always answers 0, so a loader can write `return Fail(...)` and give its failure answer in
    // one step.
    lastError_ = "line " + std::to_string(lineNo) + ": " + why;
    return 0;
}

template <class Lines>
std::uint32_t THexFile::LoadIntel(Lines& source, std::uint32_t dwStartAddress, std::uint32_t dwEndAddress,
                                  THexForm form)
{
    lastError_.clear();
    const bool words24 = form == THexForm::Words24;
    const std::uint64_t size = image_.size();
    std::uint8_t* image = image_.data();
    // The window is given in program-memory address units, two per word, so shifting right by one
    // turns it into word indices: a start of 0x200 is word 0x100.
    const std::uint64_t windowStart = dwStartAddress >> 1;
    const std::uint64_t windowEnd = dwEndAddress >> 1;
    std::uint64_t base = 0;
    std::uint64_t loaded = 0;
    bool endSeen = false;

    TTrimmedLines<Lines> lines(source);
    const char* s;
    std::size_t n;
    while (lines.Next(s, n)) {
        const std::size_t lineNo = lines.LineNo();
        // A blank line fails the load wherever it is, even after the end record. A final LF alone
        // does not produce one.
        if (n == 0)
            return Fail(lineNo, "empty line");
        if (s[0] != ':')
            return Fail(lineNo, "a record must start with \":\"");
        // Nine characters are the colon, count (2), address (4) and type (2). These are the fields
        // read below, before any length check that depends on the type.
        if (n < 9)
            return Fail(lineNo, "record too short");
        const std::uint32_t count = HexField(s + 1, 2);
        const std::uint32_t address = HexField(s + 3, 4);
        const std::uint32_t type = HexField(s + 7, 2) & 0xFF;
        // Intel checksums are two's complement, so all bytes of a record including the checksum
        // byte sum to 0 mod 256. For example, ":020000040001F9" sums 2+0+0+4+0+1+0xF9 = 0x100.
        std::uint32_t sum = count + (address & 0xFF) + (address >> 8) + type;

        switch (type) {
        case 0x00: {
            // The record must hold the data its count announces and the
            // checksum after it, and nothing more.
            if (n != 11 + 2 * static_cast<std::size_t>(count))
                return Fail(lineNo, "data record length does not match its count");
            // With 24-bit words, each word takes four file bytes, so the byte address divided by 4
            // is the word index. With 16-bit words, the address divided by 2 is. base holds the
            // upper part, already in words.
            const std::uint64_t index = words24 ? (address >> 2) + base : ((address & 0xFFFF) >> 1) + base;
            // Only the record's first word decides; outside the window the
            // record is skipped unchecked (configuration words and the like).
            if (index < windowStart || index >= windowEnd)
                break;
            std::size_t csPos;
            if (words24) {
                // w0 makes the 24-bit image relative to the window: with start 0x200 and record
                // address 0x400, index is 0x100 = windowStart, so the word lands at image offset
                // 0.
                const std::uint64_t w0 = index - windowStart;
                const std::uint32_t words = count >> 2;
                for (std::uint32_t k = 0; k < words; ++k) {
                    const std::uint32_t v = HexField(s + 9 + 8 * k, 8);
                    const std::uint8_t b0 = static_cast<std::uint8_t>(v >> 24);
                    const std::uint8_t b1 = static_cast<std::uint8_t>(v >> 16);
                    const std::uint8_t b2 = static_cast<std::uint8_t>(v >> 8);
                    // The fourth byte of each word is the phantom byte of the
                    // 24-bit word; it is neither stored nor summed.
                    sum += b0 + b1 + b2;
                    // Three image bytes per word. Words that would end past the image are summed
                    // for the checksum but not stored.
                    const std::uint64_t off = 3 * (w0 + k);
                    if (off + 3 <= size) {
                        image[off] = b0;
                        image[off + 1] = b1;
                        image[off + 2] = b2;
                        loaded = std::max(loaded, off + 3);
                    }
                }
                csPos = 9 + 8 * static_cast<std::size_t>(words);
            } else {
                const std::uint32_t words = count >> 1;
                for (std::uint32_t k = 0; k < words; ++k) {
                    const std::uint32_t v = HexField(s + 9 + 4 * k, 4);
                    const std::uint8_t b0 = static_cast<std::uint8_t>(v >> 8);
                    const std::uint8_t b1 = static_cast<std::uint8_t>(v);
                    sum += b0 + b1;
                    // Unlike the 24-bit form, this offset is not made relative to windowStart.
                    // Bytes land at their absolute byte address, and the window only filters
                    // records.
                    const std::uint64_t off = 2 * (index + k);
                    if (off + 2 <= size) {
                        image[off] = b0;
                        image[off + 1] = b1;
                        loaded = std::max(loaded, off + 2);
                    }
                }
                csPos = 9 + 4 * static_cast<std::size_t>(words);
            }
            // The checksum sits right after the last whole word read.
            if (((sum + HexField(s + csPos, 2)) & 0xFF) != 0)
                return Fail(lineNo, "checksum error");
            break;
        }
        case 0x01:
            // The end record only sets a flag. Any lines after it are still parsed, and a bad one
            // still fails the load.
            endSeen = true;
            break;
        case 0x04: {
            if (count != 2 || n != 15)
                return Fail(lineNo, "extended linear address record must hold two bytes");
            const std::uint32_t value = HexField(s + 9, 4);
            sum += (value >> 8) + (value & 0xFF) + HexField(s + 13, 2);
            if ((sum & 0xFF) != 0)
                return Fail(lineNo, "checksum error in extended linear address record");
            // An extended linear address gives bits 16 to 31 of the byte address. Dividing by 4
            // for 24-bit words gives value << 14 (value 1 is word 0x4000). Dividing by 2 for
            // 16-bit words gives value * 32768.
            base = words24 ? static_cast<std::uint64_t>(value & 0xFFFF) << 14
                           : static_cast<std::uint64_t>(value) * 32768;
            break;
        }
        case 0x05:
            // A type 05 record is ignored in the 24-bit form. Every other type not handled above,
            // 02 and 03 included, fails.
            if (words24)
                break;
            return Fail(lineNo, "unsupported record type 05");
        default: {
            char why[40];
            std::snprintf(why, sizeof why, "unsupported record type %02X", type);
            return Fail(lineNo, why);
        }
        }
    }
    if (!endSeen)
        return Fail(lines.LineNo(), "no end-of-file record");
    // loaded fits in 32 bits because it never exceeds the image size. A successful load that
    // stored nothing also answers 0, with LastError() empty.
    return static_cast<std::uint32_t>(loaded);
}

std::uint32_t THexFile::Load24From32BitHexText(const char* text, std::size_t length,
                                               std::uint32_t dwStartAddress, std::uint32_t dwEndAddress)
{
    TMemoryLines lines(text, length);
    return LoadIntel(lines, dwStartAddress, dwEndAddress, THexForm::Words24);
}

std::uint32_t THexFile::LoadFromHexText(const char* text, std::size_t length, std::uint32_t dwStartAddress,
                                        std::uint32_t dwEndAddress)
{
    TMemoryLines lines(text, length);
    return LoadIntel(lines, dwStartAddress, dwEndAddress, THexForm::Words16);
}

std::uint32_t THexFile::Load24From32BitHex(const std::string& sFileName, std::uint32_t dwStartAddress,
                                           std::uint32_t dwEndAddress)
{
    TFileLines lines(sFileName);
    return LoadIntel(lines, dwStartAddress, dwEndAddress, THexForm::Words24);
}

std::uint32_t THexFile::LoadFromHex(const std::string& sFileName, std::uint32_t dwStartAddress,
                                    std::uint32_t dwEndAddress)
{
    TFileLines lines(sFileName);
    return LoadIntel(lines, dwStartAddress, dwEndAddress, THexForm::Words16);
}

// ---------------------------------------------------------------------------
// Motorola S-records, raw binary

template <class Lines>
std::uint32_t THexFile::LoadMotorola(Lines& source, std::uint32_t dwExpectedOffset)
{
    lastError_.clear();
    std::uint32_t highest = 0;
    TTrimmedLines<Lines> lines(source);
    const char* s;
    std::size_t n;
    while (lines.Next(s, n)) {
        // Any line whose second character is not 1, 2 or 3 is skipped, so S0 headers, count and
        // end records are ignored. No checksum is verified and no end record is required.
        if (n < 2 || (s[1] != '1' && s[1] != '2' && s[1] != '3'))
            continue;
        const int addressDigits = s[1] == '1' ? 4 : s[1] == '2' ? 6 : 8;
        const std::size_t dataPos = 4 + static_cast<std::size_t>(addressDigits);
        if (n < dataPos)
            return Fail(lines.LineNo(), "S-record too short");
        const std::uint32_t count = HexField(s + 2, 2);
        const std::uint32_t address = HexField(s + 4, addressDigits);
        // The count covers the address bytes, the data and one checksum byte. For example, S1 with
        // count 0x13 holds 19 - 3 = 16 data bytes. A count below that wraps through the mask to a
        // large value and then fails the length check.
        const std::uint32_t bytes = (count - static_cast<std::uint32_t>(addressDigits / 2 + 1)) & 0xFF;
        if (n < dataPos + 2 * static_cast<std::size_t>(bytes))
            return Fail(lines.LineNo(), "S-record shorter than its count");
        for (std::uint32_t i = 0; i < bytes; ++i) {
            // Unsigned arithmetic: an address below dwExpectedOffset wraps to a huge offset and is
            // skipped like one past the end.
            const std::uint32_t offset = address + i - dwExpectedOffset;
            if (offset >= image_.size())
                continue;
            // Overlap is detected only against $FF. The image should therefore come fresh from
            // SetSize or Clear, and a byte stored as $FF can be written again without failing.
            if (image_[offset] != 0xFF)
                return Fail(lines.LineNo(), "S-record overlaps data already loaded");
            image_[offset] = static_cast<std::uint8_t>(HexField(s + dataPos + 2 * i, 2));
            highest = std::max(highest, offset);
        }
    }
    // Answers the highest offset, not one past it. A single byte at offset 0 answers 0 just as a
    // failure does, and LastError() tells the two apart.
    return highest;
}

std::uint32_t THexFile::LoadFromMotorolaText(const char* text, std::size_t length,
                                             std::uint32_t dwExpectedOffset)
{
    TMemoryLines lines(text, length);
    return LoadMotorola(lines, dwExpectedOffset);
}

std::uint32_t THexFile::LoadFromMotorola(const std::string& sFileName, std::uint32_t dwExpectedOffset)
{
    TFileLines lines(sFileName);
    return LoadMotorola(lines, dwExpectedOffset);
}

std::uint32_t THexFile::LoadFromBinary(const std::string& sFileName, std::uint32_t dwOffset)
{
    lastError_.clear();
    // The file is read before the offset is checked, so an unreadable file throws even when
    // nothing could be stored.
    const TFileContents data = ReadWholeFile(sFileName);
    if (dwOffset >= image_.size())
        return 0;
    // Worked case: with a 0x100-byte image, offset 0xF0 and a 0x40-byte file, 0x10 bytes are
    // stored and answered.
    const std::size_t n = std::min<std::size_t>(data.size(), image_.size() - dwOffset);
    if (n)
        std::memcpy(image_.data() + dwOffset, data.data(), n);
    return static_cast<std::uint32_t>(n);
}

// ---------------------------------------------------------------------------
// Writers

std::string THexFile::HexText(std::uint32_t dwStartAddress, bool bExtendedFirst) const
{
    std::string out;
    // Two characters per byte, plus 13 per 16-byte record (colon, count, address, type, checksum,
    // CRLF), plus slack for the address and end records.
    out.reserve(image_.size() * 2 + image_.size() / 16 * 13 + 64);
    auto extended = [&out](std::uint32_t segment) {
        out += ":02000004";
        AppendHex(out, segment, 4);
        // Example: segment 1 sums to 2+4+0+1 = 7, giving ":020000040001F9".
        const std::uint32_t sum = 2 + 4 + (segment >> 8) + (segment & 0xFF);
        AppendHex(out, (0x100 - (sum & 0xFF)) & 0xFF, 2);
        out += "\r\n";
    };
    std::uint64_t segment = 0;
    // Without this record, segment starts at 0, so a start at or above 64 KB still gets an
    // extended record before its first data record.
    if (bExtendedFirst) {
        segment = dwStartAddress >> 16;
        extended(static_cast<std::uint32_t>(segment));
    }
    std::size_t off = 0;
    while (off < image_.size()) {
        const std::uint64_t address = static_cast<std::uint64_t>(dwStartAddress) + off;
        // A record never crosses a 64 KB boundary, and each new segment is
        // announced, so images past 64 KB read back where they were.
        const std::size_t toBoundary = static_cast<std::size_t>(0x10000 - (address & 0xFFFF));
        // Worked case: start 0x1FFF8 with a 0x20-byte image. This gives 8 bytes at FFF8 after a
        // segment 1 record, then a segment 2 record, 16 bytes at 0000, and 8 bytes at 0010.
        const std::size_t len = std::min<std::size_t>({16, image_.size() - off, toBoundary});
        if ((address >> 16) != segment) {
            segment = address >> 16;
            extended(static_cast<std::uint32_t>(segment & 0xFFFF));
        }
        const std::uint32_t a = static_cast<std::uint32_t>(address & 0xFFFF);
        std::uint32_t sum = static_cast<std::uint32_t>(len) + (a >> 8) + (a & 0xFF);
        out += ':';
        AppendHex(out, static_cast<std::uint32_t>(len), 2);
        AppendHex(out, a, 4);
        out += "00";
        for (std::size_t i = 0; i < len; ++i) {
            const std::uint8_t b = image_[off + i];
            sum += b;
            AppendHex(out, b, 2);
        }
        // The outer mask turns 0x100 into 00 when the sum is already 0 mod 256.
        AppendHex(out, (0x100 - (sum & 0xFF)) & 0xFF, 2);
        out += "\r\n";
        off += len;
    }
    // The end-of-file record is always written, even for an empty image.
    out += ":00000001FF\r\n";
    return out;
}

void THexFile::SaveToHex(const std::string& sFileName, std::uint32_t dwStartAddress) const
{
    WriteOrThrow(sFileName, HexText(dwStartAddress, false));
}

void THexFile::SaveToHex32(const std::string& sFileName, std::uint32_t dwStartAddress) const
{
    WriteOrThrow(sFileName, HexText(dwStartAddress, true));
}

std::string THexFile::MotorolaText(std::uint32_t dwOffset) const
{
    std::string out;
    std::size_t off = 0;
    while (off < image_.size()) {
        const std::size_t len = std::min<std::size_t>(32, image_.size() - off);
        // S2 records carry 24-bit addresses, so offsets at or above 16 MB wrap.
        const std::uint32_t address = static_cast<std::uint32_t>(dwOffset + off) & 0xFFFFFF;
        // The count covers the three address bytes, the data and one checksum byte.
        const std::uint32_t count = static_cast<std::uint32_t>(len) + 4;
        std::uint32_t sum = count + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF);
        out += "S2";
        AppendHex(out, count, 2);
        AppendHex(out, address, 6);
        for (std::size_t i = 0; i < len; ++i) {
            sum += image_[off + i];
            AppendHex(out, image_[off + i], 2);
        }
        // S-record checksums are the one's complement of the low byte of the sum, unlike Intel's
        // two's complement.
        AppendHex(out, ~sum & 0xFF, 2);
        out += "\r\n";
        off += len;
    }
    // The S8 record ends the file and carries dwOffset as its address. An empty image yields this
    // record alone.
    const std::uint32_t a = dwOffset & 0xFFFFFF;
    out += "S804";
    AppendHex(out, a, 6);
    AppendHex(out, ~(4 + (a >> 16) + ((a >> 8) & 0xFF) + (a & 0xFF)) & 0xFF, 2);
    out += "\r\n";
    return out;
}

std::uint32_t THexFile::SaveToMotorola(const std::string& sFileName, std::uint32_t dwOffset) const
{
    WriteOrThrow(sFileName, MotorolaText(dwOffset));
    // Answers the image size whatever the text held. A write failure has already thrown by this
    // point.
    return dwImageSize();
}

bool THexFile::SaveToBinary(const std::string& sFileName, std::uint32_t dwSize) const
{
    const std::size_t n = std::min<std::size_t>(dwSize, image_.size());
    // A file that cannot be created throws. An incomplete write answers false.
    return WriteWholeFile(sFileName, image_.data(), n);
}
