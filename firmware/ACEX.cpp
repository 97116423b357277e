#include "firmware/ACEX.h"

#include "firmware/HexFile.h"
#include "platform/Platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <ios>
#include <new>

namespace {

const char kUpperDigits[] = "0123456789ABCDEF";

std::string Hex2(std::uint8_t b)
{
    return {kUpperDigits[b >> 4], kUpperDigits[b & 15]};
}

inline bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// One ".TTF" value: decimal text as SafeStrToInt reads it (empty or bad text
// is 0), low 8 bits kept. Plain digit runs, nearly every value of a real
// file, are read directly.
inline std::uint8_t TTFValue(const char* b, const char* e)
{
    while (b < e && IsBlank(*b))
        ++b;
    while (e > b && IsBlank(e[-1]))
        --e;
    if (b == e)
        return 0;
    if (e - b <= 9) {
        std::uint32_t v = 0;
        const char* p = b;
        for (; p < e && *p >= '0' && *p <= '9'; ++p)
            v = v * 10 + static_cast<std::uint32_t>(*p - '0');
        if (p == e)
            return static_cast<std::uint8_t>(v);
    }
    return static_cast<std::uint8_t>(SafeStrToInt(std::string_view(b, static_cast<std::size_t>(e - b))));
}

// An output buffer that never grows to `limit` bytes: the compressed image
// must come out shorter than the image.
// The storage is reserved at once and its pages provided a block at a time
// as the output reaches them (PrepareForWriting), far cheaper than a page
// fault for each.
class TBoundedOutput {
public:
    TBoundedOutput(std::vector<std::uint8_t>& out, std::size_t limit) : out_(out), cap_(limit ? limit - 1 : 0)
    {
        out_.clear();
        out_.reserve(cap_);
    }
    bool Put(std::uint8_t b)
    {
        if (out_.size() >= ready_ && !More())
            return false;
        out_.push_back(b);
        return true;
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;

    bool More()
    {
        if (out_.size() >= cap_)
            return false;
        const std::size_t to = std::min(cap_, out_.size() + kBlock);
        PrepareForWriting(out_.data() + out_.size(), to - out_.size());
        ready_ = to;
        return true;
    }

    std::vector<std::uint8_t>& out_;
    std::size_t cap_;
    std::size_t ready_ = 0;
};

// The image as a stream of bits, each byte least significant bit first.
// Reading past the last bit gives 0 bits and consumes nothing.
class TBitReader {
public:
    TBitReader(const std::uint8_t* data, std::size_t n) : data_(data), n_(n), total_(8 * static_cast<std::uint64_t>(n)) {}

    std::uint64_t Remaining() const { return total_ - pos_; }

    // The next `count` bits (at most 57), the first in bit 0.
    unsigned Read(unsigned count)
    {
        const std::uint64_t bits = Peek(pos_) & ((1ull << count) - 1);
        pos_ = std::min<std::uint64_t>(pos_ + count, total_);
        return static_cast<unsigned>(bits);
    }

    // Zero bits from the current position, counting at most up to `limit`
    // and never past the last bit.
    std::uint64_t ZerosAhead(std::uint64_t limit) const
    {
        std::uint64_t count = 0;
        const std::uint64_t cap = std::min(limit, Remaining());
        while (count < cap) {
            const std::uint64_t w = Peek(pos_ + count);
            if (w != 0)
                return std::min(cap, count + static_cast<std::uint64_t>(std::countr_zero(w)));
            count += 57;
        }
        return cap;
    }

    void Skip(std::uint64_t count) { pos_ = std::min(pos_ + count, total_); }

private:
    // At least 57 bits from `pos` on, zero past the last bit.
    std::uint64_t Peek(std::uint64_t pos) const
    {
        if (pos >= total_)
            return 0;
        const std::size_t byte = static_cast<std::size_t>(pos >> 3);
        std::uint64_t w = 0;
        if (byte + 8 <= n_) {
            std::memcpy(&w, data_ + byte, 8);
        } else {
            for (std::size_t i = 0; byte + i < n_; ++i)
                w |= static_cast<std::uint64_t>(data_[byte + i]) << (8 * i);
        }
        return w >> (pos & 7);
    }

    const std::uint8_t* data_;
    std::size_t n_;
    std::uint64_t total_;
    std::uint64_t pos_ = 0;
};

TDateTime FileDate(const std::string& sFileName)
{
    struct stat st {};
    if (::stat(sFileName.c_str(), &st) != 0)
        return 0.0;
    std::tm local{};
    const std::time_t t = st.st_mtime;
    if (!::localtime_r(&t, &local))
        return 0.0;
    TDateTime value = 0.0;
    if (!TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec, 0, value))
        return 0.0;
    return value;
}

std::string Define(const std::string& prefix, const char* name, const std::string& value)
{
    // The values line up in one column after the longest name.
    std::string padded = name;
    padded.resize(std::max<std::size_t>(padded.size() + 1, 24), ' ');
    return "#define " + prefix + padded + value + "\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Image

void TACEX::Clear()
{
    image_.clear();
    image_.shrink_to_fit();
    dwCompressedSize = 0;
    dwExpandedSize = 0;
    sSourceFile.clear();
}

namespace {

// The values of a run of ".TTF" lines, in order. Every comma closes one
// value, even an empty one; what follows the last comma of a line is a value
// only when it is not blank; a line without a comma is one value unless it
// is empty (its line break, CR LF or LF, not counted).
// "0,0,0,0," read as one little-endian word.
constexpr std::uint64_t kFourZeros = 0x2C302C302C302C30ull;

template <class Emit>
void TTFValues(const char* p, const char* const end, Emit&& emit)
{
    static_assert(std::endian::native == std::endian::little, "the zero runs are read as words in host order");
    while (p < end) {
        const char* const lineStart = p;
        bool comma = false;
        for (;;) {
            // Zero bytes come in long runs in a configuration image: four of
            // their values at a time.
            if (end - p >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                if (w == kFourZeros) {
                    emit(0);
                    emit(0);
                    emit(0);
                    emit(0);
                    comma = true;
                    p += 8;
                    continue;
                }
            }
            // Fastest path, nearly every value of a real file: one to three
            // digits and a comma straight after them.
            if (end - p >= 4) {
                const unsigned d0 = static_cast<unsigned char>(p[0]) - '0';
                const unsigned d1 = static_cast<unsigned char>(p[1]) - '0';
                const unsigned d2 = static_cast<unsigned char>(p[2]) - '0';
                if (d0 < 10) {
                    if (p[1] == ',') {
                        emit(static_cast<std::uint8_t>(d0));
                        comma = true;
                        p += 2;
                        continue;
                    }
                    if (d1 < 10 && p[2] == ',') {
                        emit(static_cast<std::uint8_t>(d0 * 10 + d1));
                        comma = true;
                        p += 3;
                        continue;
                    }
                    if (d1 < 10 && d2 < 10 && p[3] == ',') {
                        emit(static_cast<std::uint8_t>(d0 * 100 + d1 * 10 + d2));
                        comma = true;
                        p += 4;
                        continue;
                    }
                }
            }
            // Fast path: blanks, up to nine digits, blanks, then a comma or
            // the line's end. Anything else goes to SafeStrToInt.
            const char* q = p;
            while (q < end && *q != '\n' && IsBlank(*q))
                ++q;
            std::uint32_t v = 0;
            int digits = 0;
            while (q < end && *q >= '0' && *q <= '9' && digits < 10) {
                v = v * 10 + static_cast<std::uint32_t>(*q - '0');
                ++digits;
                ++q;
            }
            while (q < end && *q != '\n' && IsBlank(*q))
                ++q;
            bool blank = digits == 0;
            if (!(digits <= 9 && (q == end || *q == '\n' || *q == ','))) {
                q = p;
                while (q < end && *q != '\n' && *q != ',')
                    ++q;
                v = TTFValue(p, q);
                blank = true;
                for (const char* c = p; c < q && blank; ++c)
                    blank = IsBlank(*c);
            }
            if (q < end && *q == ',') {
                emit(static_cast<std::uint8_t>(v));
                comma = true;
                p = q + 1;
                continue;
            }
            const char* lineEnd = q;
            if (lineEnd > lineStart && lineEnd[-1] == '\r')
                --lineEnd;
            if (comma ? !blank : lineEnd > lineStart)
                emit(static_cast<std::uint8_t>(v));
            p = q < end ? q + 1 : end;
            break;
        }
    }
}

// Every value of the lines, in order, into `values`; False without memory.
template <class Lines>
bool ReadTTFValues(Lines& lines, std::vector<std::uint8_t>& values)
{
    try {
        // A value takes at least one character of its line, so the text's
        // size bounds their number; the storage is reserved, not filled, so
        // only what the values use is ever touched.
        values.clear();
        values.reserve(static_cast<std::size_t>(lines.SizeHint()));
        // The pages just ahead of the values are provided a block at a time,
        // far cheaper than a page fault for each.
        constexpr std::size_t kBlock = 256 * 1024;
        std::size_t prepared = 0;
        // The values of a piece of text go to a small buffer of ours first
        // and into `values` at once: appended one by one, each would reload
        // the vector's end, since a byte written may alias it.
        constexpr std::size_t kPiece = 64 * 1024;
        std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[kPiece]);
        std::size_t scratchSize = kPiece;
        std::string_view run;
        while (lines.NextLines(run)) {
            while (!run.empty()) {
                // Whole lines of at most kPiece characters where there are
                // any; a longer line goes whole.
                std::size_t take = run.size();
                if (take > kPiece) {
                    const void* lf = ::memrchr(run.data(), '\n', kPiece);
                    if (!lf)
                        lf = std::memchr(run.data() + kPiece, '\n', run.size() - kPiece);
                    if (lf)
                        take = static_cast<std::size_t>(static_cast<const char*>(lf) - run.data()) + 1;
                }
                if (take > scratchSize) {
                    scratch.reset(new std::uint8_t[take]);
                    scratchSize = take;
                }
                if (values.size() + take > prepared && prepared < values.capacity()) {
                    const std::size_t to = std::min(values.capacity(), values.size() + take + kBlock);
                    PrepareForWriting(values.data() + prepared, to - prepared);
                    prepared = to;
                }
                std::uint8_t* out = scratch.get();
                TTFValues(run.data(), run.data() + take, [&out](std::uint8_t v) { *out++ = v; });
                values.insert(values.end(), scratch.get(), out);
                run.remove_prefix(take);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace

bool TACEX::LoadTTFText(const char* text, std::size_t length)
{
    image_.clear();
    dwCompressedSize = 0;
    dwExpandedSize = 0;
    TMemoryLines lines(text, length);
    std::vector<std::uint8_t> values;
    if (!ReadTTFValues(lines, values))
        return false;
    image_ = std::move(values);
    dwExpandedSize = static_cast<std::uint32_t>(image_.size());
    return true;
}

bool TACEX::LoadTTF(const std::string& sFileName)
{
    struct stat st {};
    if (::stat(sFileName.c_str(), &st) != 0)
        return false;
    Clear();
    std::vector<std::uint8_t> values;
    try {
        TFileLines lines(sFileName);
        if (!ReadTTFValues(lines, values))
            return false;
    } catch (const std::exception&) {
        Clear();
        return false;
    }
    image_ = std::move(values);
    dwExpandedSize = static_cast<std::uint32_t>(image_.size());
    DateTime = FileDate(sFileName);
    sSourceFile = sFileName;
    return true;
}

const std::uint8_t* TACEX::GetBlockBase(std::uint32_t dwOffset) const
{
    if (image_.empty() || dwOffset >= GetImageSize() || dwOffset >= image_.size())
        return nullptr;
    return image_.data() + dwOffset;
}

std::uint16_t TACEX::ImageCRC() const
{
    if (image_.empty())
        return 0;
    return oCRC16.Calculate(image_.data(), std::min<std::size_t>(GetImageSize(), image_.size()));
}

std::string TACEX::Info() const
{
    return FileBaseName(sSourceFile) + " : Sz " + std::to_string(dwCompressedSize) + " => " +
           std::to_string(dwExpandedSize);
}

const std::array<std::int32_t, 256>& TACEX::GetUsageStats()
{
    iUsageStats.fill(0);
    // Only the bytes the image holds: once compressed it is shorter than
    // dwExpandedSize.
    const std::size_t n = std::min<std::size_t>(dwExpandedSize, image_.size());
    for (std::size_t i = 0; i < n; ++i)
        ++iUsageStats[image_[i]];
    return iUsageStats;
}

std::uint8_t TACEX::LeastUsedbyte() const
{
    std::size_t best = 0;
    for (std::size_t b = 1; b < 256; ++b)
        if (iUsageStats[b] < iUsageStats[best])
            best = b;
    return static_cast<std::uint8_t>(best);
}

// ---------------------------------------------------------------------------
// Codecs

bool TACEX::Encode7Bit(const std::uint8_t* in, std::size_t n, std::size_t limit, std::vector<std::uint8_t>& out)
{
    static_assert(std::endian::native == std::endian::little, "the bit reader loads words in host order");
    TBoundedOutput o(out, limit);
    TBitReader bits(in, n);
    bool pendingOne = false;
    // A 1 that ends the very last zero run still needs a group of its own,
    // or the expanded image would lose its last set bit.
    while (bits.Remaining() > 0 || pendingOne) {
        const unsigned group = pendingOne ? 1u | bits.Read(6) << 1 : bits.Read(7);
        pendingOne = false;
        if (group != 0) {
            if (!o.Put(static_cast<std::uint8_t>(group)))
                return false;
            continue;
        }
        // Seven zero bits open a run. Bit by bit: read a bit; while bits
        // remain, k < 126 and the bit is 0, count it and read the next. A
        // closing 1 becomes bit 0 of the next group; a closing 0 counts too.
        const std::uint64_t remaining = bits.Remaining();
        const std::uint64_t zeros = bits.ZerosAhead(127);
        unsigned k;
        if (zeros < remaining && zeros <= 126) {
            k = static_cast<unsigned>(zeros);
            bits.Skip(zeros + 1);
            pendingOne = true;
        } else {
            const std::uint64_t read = std::min<std::uint64_t>(remaining, 127);
            k = static_cast<unsigned>(std::max<std::uint64_t>(read, 1));
            bits.Skip(read);
        }
        if (!o.Put(static_cast<std::uint8_t>(0x80 + k)))
            return false;
    }
    return out.size() < limit;  // nothing is shorter than an empty image
}

bool TACEX::Expand7Bit(const std::uint8_t* in, std::size_t n, std::size_t expandedSize, std::vector<std::uint8_t>& out)
{
    out.assign(expandedSize, 0);
    const std::uint64_t total = 8 * static_cast<std::uint64_t>(expandedSize);
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < n && pos < total; ++i) {
        const std::uint8_t b = in[i];
        if (b & 0x80) {
            pos += 7 + (b & 0x7F);  // zeros are already there
        } else {
            for (unsigned k = 0; k < 7 && pos < total; ++k, ++pos)
                if ((b >> k) & 1)
                    out[pos >> 3] = static_cast<std::uint8_t>(out[pos >> 3] | (1u << (pos & 7)));
        }
    }
    return pos >= total;
}

bool TACEX::EncodeByte(const std::uint8_t* in, std::size_t n, std::uint8_t E, std::size_t limit,
                       std::vector<std::uint8_t>& out)
{
    TBoundedOutput o(out, limit);
    if (!o.Put(E))
        return false;
    unsigned z = 0;
    auto flush = [&]() {
        bool ok = true;
        if (z == 1)
            ok = o.Put(0);
        else if (z >= 2)
            ok = o.Put(E) && o.Put(static_cast<std::uint8_t>(z));
        z = 0;
        return ok;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        if (b == 0) {
            if (++z == 255 && !flush())
                return false;
            continue;
        }
        if (!flush())
            return false;
        if (b == E) {
            if (!o.Put(E) || !o.Put(0))
                return false;
        } else if (!o.Put(b)) {
            return false;
        }
    }
    return flush();
}

bool TACEX::ExpandByte(const std::uint8_t* in, std::size_t n, std::size_t expandedSize, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (n == 0)
        return expandedSize == 0;
    const std::uint8_t E = in[0];
    out.reserve(expandedSize);
    for (std::size_t i = 1; i < n && out.size() < expandedSize; ++i) {
        if (in[i] != E) {
            out.push_back(in[i]);
            continue;
        }
        if (++i >= n)
            return false;
        const std::uint8_t count = in[i];
        if (count == 0)
            out.push_back(E);
        else if (count == 1 || out.size() + count > expandedSize)
            return false;
        else
            out.insert(out.end(), count, 0);
    }
    return out.size() == expandedSize;
}

std::string TACEX::StatsText(std::size_t encodedLength, std::uint8_t E) const
{
    std::string s = std::to_string(dwExpandedSize) + "\r\n" + std::to_string(encodedLength) + "\r\n" + "Code=" +
                    Hex2(E) + "\r\n";
    for (int b = 0; b < 256; ++b)
        s += Hex2(static_cast<std::uint8_t>(b)) + " : " + std::to_string(iUsageStats[static_cast<std::size_t>(b)]) +
             "\r\n";
    return s;
}

bool TACEX::Compress(CCODEC_Type CODEC)
{
    if (image_.empty() || dwCompressedSize != 0)
        return false;
    const std::size_t n = std::min<std::size_t>(dwExpandedSize, image_.size());
    std::vector<std::uint8_t> out;
    bool ok = false;
    try {
        switch (CODEC) {
        case CCODEC_Type::ct7Bit:
            ok = Encode7Bit(image_.data(), n, n, out);
            break;
        case CCODEC_Type::ctByte: {
            GetUsageStats();
            const std::uint8_t E = LeastUsedbyte();
            if (E == 0)
                return false;  // a zero escape could not tell runs from literals
            ok = EncodeByte(image_.data(), n, E, n, out);
            // The statistics are a by-product for the image's author; not
            // being able to write them never stops a load.
            try {
                std::string folder = platform::writableProgramFolder();
                if (!folder.empty() && folder.back() != '/')
                    folder += '/';
                const std::string stats = StatsText(out.size(), E);
                WriteWholeFile(folder + "Stats.TXT", stats.data(), stats.size());
            } catch (const std::exception&) {
            }
            break;
        }
        default:
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ok)
        return false;
    // Kept at the capacity reserved for it: untouched storage costs no
    // memory, and a copy to fit would.
    image_ = std::move(out);
    dwCompressedSize = static_cast<std::uint32_t>(image_.size());
    return true;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// The binary file's header: 40 bytes, 44 with the address word.
std::vector<std::uint8_t> BinaryHeader(const TACEX& acex, bool withBase, std::uint32_t dwBase)
{
    std::vector<std::uint8_t> out;
    out.reserve(44);
    auto put32 = [&out](std::uint32_t v, bool bigEndian) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
    };
    const bool big = acex.teEndian == TEndian::teBigEndian;
    put32(acex.dwFileValidation, big);
    const std::u16string name = Utf8ToUtf16(acex.sACEXName);
    for (std::size_t i = 0; i < 24; ++i)
        out.push_back(i < 23 && i < name.size() ? static_cast<std::uint8_t>(name[i] & 0xFF) : 0);
    put32(DateTimeToSDateTime(acex.DateTime), big);
    put32(acex.dwCompressedSize, big);
    put32(acex.dwExpandedSize, big);
    if (withBase && dwBase + 44 != 0)
        put32(dwBase + 44, false);
    return out;
}

}  // namespace

std::vector<std::uint8_t> TACEX::BinaryBytes(bool withBase, std::uint32_t dwBase) const
{
    std::vector<std::uint8_t> out = BinaryHeader(*this, withBase, dwBase);
    const std::size_t n = std::min<std::size_t>(GetImageSize(), image_.size());
    out.insert(out.end(), image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

bool TACEX::SaveBinary(const std::string& sFileName)
{
    if (image_.empty())
        return false;
    const std::vector<std::uint8_t> header = BinaryHeader(*this, false, 0);
    return WriteWholeFile(sFileName, {{header.data(), header.size()},
                                      {image_.data(), std::min<std::size_t>(GetImageSize(), image_.size())}});
}

bool TACEX::SaveBinary(const std::string& sFileName, std::uint32_t dwBase)
{
    if (image_.empty())
        return false;
    const std::vector<std::uint8_t> header = BinaryHeader(*this, true, dwBase);
    return WriteWholeFile(sFileName, {{header.data(), header.size()},
                                      {image_.data(), std::min<std::size_t>(GetImageSize(), image_.size())}});
}

std::string TACEX::HeaderText(bool bFull) const
{
    std::string s = Define(sPrefix, "_FILE_VALIDATION_NUMBER", "0x" + HexDigits(dwFileValidation, 8) + "L");
    s += Define(sPrefix, "_VALIDATION_NUMBER", "0x" + HexDigits(dwValidation, 8) + "L");
    if (bFull) {
        s += "\r\n";
        s += Define(sPrefix, "_NAME", "\"" + sACEXName + "\"");
        s += Define(sPrefix, "_FILENAME", "\"" + FileBaseName(sSourceFile) + "\"");
        s += Define(sPrefix, "_DATE", "0x" + HexDigits(DateTimeToSDateTime(DateTime), 8) + "L");
        s += Define(sPrefix, "_FILESIZE", std::to_string(dwCompressedSize) + "L");
        s += Define(sPrefix, "_RAW_FILESIZE", std::to_string(dwExpandedSize) + "L");
    }
    return s;
}

bool TACEX::SaveHeader(const std::string& sFileName, bool bFull)
{
    const std::string text = HeaderText(bFull);
    if (!WriteWholeFile(sFileName, text.data(), text.size()))
        throw std::ios_base::failure("Cannot write file <" + sFileName + ">");
    return true;
}

std::string TACEX::SourceText() const
{
    std::string s = HeaderText(true);
    s += "\r\n";
    s += "#ifdef " + sSourceDef + "   // Only include if source file defined\r\n";
    s += "const BYTE " + sPrefix + "_Data[] =  {\r\n";
    const std::size_t n = std::min<std::size_t>(GetImageSize(), image_.size());
    s.reserve(s.size() + n * 6 + n / 16 * 2 + 128);
    for (std::size_t i = 0; i < n; i += 16) {
        const std::size_t end = std::min(n, i + 16);
        for (std::size_t k = i; k < end; ++k) {
            s += "0x";
            s += Hex2(image_[k]);
            s += k + 1 < end ? ", " : ",";
        }
        s += "\r\n";
    }
    s += "0x00, 0x00, 0x00, 0x00, 0x00, 0x00};\r\n";
    s += "#endif    // " + sSourceDef + "\r\n";
    return s;
}

bool TACEX::SaveSource(const std::string& sFileName)
{
    if (image_.empty())
        return false;
    const std::string text = SourceText();
    if (!WriteWholeFile(sFileName, text.data(), text.size()))
        throw std::ios_base::failure("Cannot write file <" + sFileName + ">");
    return true;
}
