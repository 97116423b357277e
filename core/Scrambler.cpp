/*
 * Implements the shift-register scrambler, an in-memory byte stream that scrambles all its
 * contents in place, and the firmware page key table. TScrambler takes its start value and tap
 * mask from the key row chosen at construction. Each encode advances the register and XORs part of
 * it into the value, and BlockEncode gets the same result four bytes at a time through tables it
 * builds lazily from the tap mask. TEncryptStream only buffers bytes until Encode runs its
 * scrambler over them. TEncryptSource turns source text into a 256-byte table through its own
 * generator register, then XORs that table into program pages.
 */
#include "core/Scrambler.h"

#include "core/ScramblerKeys.h"

#include <algorithm>
#include <bit>
#include <cstring>

// EncodePage copies each page word with memcpy, so the first three bytes in memory must be the low
// 24 bits that table bytes 3k to 3k+2 go into.
static_assert(std::endian::native == std::endian::little, "page words are stored in host order");

namespace {

// Only the low five bits of each tap count, so taps 3 and 35 set the same bit, and a tap given
// twice sets its bit only once.
std::uint32_t TapMask(const SScramblerKeyRow& row)
{
    std::uint32_t mask = 0;
    for (std::uint32_t tap : row.dwTaps)
        mask |= 1u << (tap & 31);
    return mask;
}

// One register step: shift left, feedback (XOR of the tapped bits) into bit 0.
// The key material never repeats a tap, so the parity of the masked register
// is the XOR of the tap bits.
inline std::uint32_t RegisterStep(std::uint32_t reg, std::uint32_t mask)
{
    return (reg << 1) | static_cast<std::uint32_t>(std::popcount(reg & mask) & 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TScrambler

// The register step is linear over GF(2), so the register after 36 steps,
// and the key bytes it passes after 9, 18, 27 and 36 steps, are XORs of
// table entries indexed by the four bytes of the register: four lookups
// give four key bytes, where the plain register needs 36 sequential
// feedback computations. Entry: bits 0-31 the register, bits 32-63 the key
// bytes, the first in bits 32-39.
struct TScrambler::TStepTables {
    std::uint64_t t[4][256];
};

TScrambler::TScrambler(std::uint8_t byKey)
{
    const TScramblerKeys& keys = ScramblerKeys();
    // Any byte selects a row: with six rows, 0x35 (53) selects row 5 and 0x2C (44) selects row 2.
    byKeyIndex = static_cast<std::uint8_t>(byKey % ScramblerKeyRowCount);
    const SScramblerKeyRow& row = keys.Rows[byKeyIndex];
    dwCurrentKey = row.dwStart;
    // The mask is copied here once, so later changes to the key material do not reach this
    // scrambler; the step tables depend only on this mask.
    dwTapMask = TapMask(row);
}

TScrambler::~TScrambler() = default;

void TScrambler::Initialise(std::uint32_t dwInitialiser)
{
    // Only the register changes, so the tap mask and any step tables already built from it stay
    // valid.
    dwCurrentKey = dwInitialiser;
}

void TScrambler::Step(std::uint8_t n)
{
    std::uint32_t reg = dwCurrentKey;
    // The loop runs n + 1 times, so Step(8) is nine steps and Step(32) is thirty-three.
    for (unsigned i = 0; i <= n; ++i)
        reg = RegisterStep(reg, dwTapMask);
    dwCurrentKey = reg;
}

std::uint8_t TScrambler::StreamEncode(std::uint8_t byVal)
{
    Step(8);
    return static_cast<std::uint8_t>(byVal ^ (dwCurrentKey & 0xFF));
}

std::uint16_t TScrambler::StreamEncode(std::uint16_t wVal)
{
    Step(16);
    return static_cast<std::uint16_t>(wVal ^ (dwCurrentKey & 0xFFFF));
}

std::uint32_t TScrambler::StreamEncode(std::uint32_t dwVal)
{
    Step(32);
    return dwVal ^ dwCurrentKey;
}

char16_t TScrambler::StreamEncode(char16_t chVal)
{
    Step(8);
    // The key byte mod 94 is added to the character's place in blank..'}' (0..93), which gives
    // '!'..'~'. Example: a blank (x = 0) with k = 5 gives 38, '&'. Any other character is taken as
    // 95, which lands where x = 1 would, so it decodes as '!'.
    const unsigned k = (dwCurrentKey & 0xFF) % 94;
    const unsigned c = chVal;
    const unsigned x = (c >= 32 && c <= 125) ? c - 32 : 95;
    return static_cast<char16_t>((x + k) % 94 + 33);
}

char16_t TScrambler::StreamDecode(char16_t chVal)
{
    // The steps come first so that both directions stay in step whatever
    // the characters are.
    Step(8);
    const unsigned k = (dwCurrentKey & 0xFF) % 94;
    const unsigned c = chVal;
    if (c < 33 || c > 126)
        return u' ';
    // This undoes the addition: '&' (38) with k = 5 gives (5 + 94 - 5) % 94 = 0, plus 32, a blank.
    // Adding 94 keeps the unsigned subtraction from going below zero.
    return static_cast<char16_t>(((c - 33) % 94 + 94 - k) % 94 + 32);
}

std::u16string TScrambler::StringEncode(const std::u16string& sLine)
{
    // Each character advances the register nine steps, so StringDecode restores a line only when
    // it starts from the register StringEncode started from.
    std::u16string out(sLine.size(), u' ');
    for (std::size_t i = 0; i < sLine.size(); ++i)
        out[i] = StreamEncode(sLine[i]);
    return out;
}

std::u16string TScrambler::StringDecode(const std::u16string& sLine)
{
    std::u16string out(sLine.size(), u' ');
    for (std::size_t i = 0; i < sLine.size(); ++i)
        out[i] = StreamDecode(sLine[i]);
    return out;
}

const TScrambler::TStepTables& TScrambler::ByteTables()
{
    // The tables are built on the first block of four or more bytes and kept for the scrambler's
    // life. They depend only on dwTapMask, so a new seed reuses them.
    if (!tables_) {
        auto tables = std::make_unique<TStepTables>();
        std::uint64_t basis[32];
        // One column per single set bit: 36 steps from that bit alone, keeping the low byte after
        // steps 9, 18, 27 and 36. By linearity, any register's result is the XOR of the columns of
        // its set bits.
        for (int bit = 0; bit < 32; ++bit) {
            std::uint32_t reg = 1u << bit;
            std::uint64_t keys = 0;
            for (int byte = 0; byte < 4; ++byte) {
                for (int s = 0; s < 9; ++s)
                    reg = RegisterStep(reg, dwTapMask);
                keys |= static_cast<std::uint64_t>(reg & 0xFF) << (8 * byte);
            }
            basis[bit] = keys << 32 | reg;
        }
        for (int j = 0; j < 4; ++j) {
            tables->t[j][0] = 0;
            // Each entry adds one column to an entry already filled. For b = 6 (binary 110) the
            // low bit is 1, so t[j][6] = t[j][4] ^ basis[8j + 1], and t[j][4] = t[j][0] ^ basis[8j
            // + 2].
            for (unsigned b = 1; b < 256; ++b) {
                const unsigned low = static_cast<unsigned>(std::countr_zero(b));
                tables->t[j][b] = tables->t[j][b & (b - 1)] ^ basis[8 * j + low];
            }
        }
        tables_ = std::move(tables);
    }
    return *tables_;
}

void TScrambler::BlockEncode(const std::uint8_t* pbyIn, std::uint8_t* pbyOut, std::size_t dwLength)
{
    if (dwLength == 0 || !pbyIn || !pbyOut)
        return;
    std::size_t i = 0;
    if (dwLength >= 4) {
        const TStepTables& T = ByteTables();
        std::uint32_t reg = dwCurrentKey;
        // Each round gives the four key bytes that four StreamEncode calls would give, plus the
        // register 36 steps on. The register is stored back only after the loop.
        for (; i + 4 <= dwLength; i += 4) {
            const std::uint64_t x = T.t[0][reg & 0xFF] ^ T.t[1][(reg >> 8) & 0xFF] ^
                                    T.t[2][(reg >> 16) & 0xFF] ^ T.t[3][reg >> 24];
            const std::uint32_t keys = static_cast<std::uint32_t>(x >> 32);
            pbyOut[i] = static_cast<std::uint8_t>(pbyIn[i] ^ keys);
            pbyOut[i + 1] = static_cast<std::uint8_t>(pbyIn[i + 1] ^ (keys >> 8));
            pbyOut[i + 2] = static_cast<std::uint8_t>(pbyIn[i + 2] ^ (keys >> 16));
            pbyOut[i + 3] = static_cast<std::uint8_t>(pbyIn[i + 3] ^ (keys >> 24));
            reg = static_cast<std::uint32_t>(x);
        }
        dwCurrentKey = reg;
    }
    // Bytes past the last whole group of four (two of a length of 10) go through StreamEncode,
    // continuing from the register the loop left. Lengths under four never build the tables.
    for (; i < dwLength; ++i)
        pbyOut[i] = StreamEncode(pbyIn[i]);
}

// ---------------------------------------------------------------------------
// TEncryptStream

TEncryptStream::TEncryptStream(std::uint8_t byKey) : Scrambler(byKey) {}

void TEncryptStream::Encode()
{
    // Scrambles from wherever the register stands and leaves it advanced, so a second Encode
    // continues the stream rather than undoing the first. To restore the data, call Initialise
    // with the same seed first.
    Scrambler.BlockEncode(data_.data(), data_.data(), data_.size());
}

std::size_t TEncryptStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0 || !buffer)
        return 0;
    // Writing past the end grows the buffer and zero-fills any gap left by a SetPosition beyond
    // the size; writing inside the buffer overwrites it.
    if (position_ + count > data_.size())
        data_.resize(position_ + count);
    std::memcpy(data_.data() + position_, buffer, count);
    position_ += count;
    return count;
}

std::size_t TEncryptStream::Read(void* buffer, std::size_t count)
{
    if (!buffer || position_ >= data_.size())
        return 0;
    // Gives at most the bytes left after the position; a position at or past the end gives 0.
    const std::size_t n = std::min(count, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

void TEncryptStream::SetSize(std::size_t size)
{
    data_.resize(size);
    // A shrink pulls the position back to the new end.
    if (position_ > size)
        position_ = size;
}

void TEncryptStream::Clear()
{
    data_.clear();
    position_ = 0;
}

// ---------------------------------------------------------------------------
// TEncryptSource

void TEncryptSource::CreateStringBtnClick()
{
    // ScramblerKeys() may load the installation's key file here, on its first use.
    CreateString(ScramblerKeys().sPageSource);
}

bool TEncryptSource::PrepareForPages(bool bUseEncryption)
{
    // Without encryption the table is neither built nor changed.
    if (!bUseEncryption)
        return false;
    CreateStringBtnClick();
    return true;
}

std::uint32_t TEncryptSource::Generate(bool reset, std::uint32_t v)
{
    const SScramblerKeyRow& gen = ScramblerKeys().PageGenerator;
    // The mask comes from the key material in use at each call, and reset restarts the register at
    // the generator's seed.
    const std::uint32_t mask = TapMask(gen);
    if (reset)
        generator_ = gen.dwStart;
    // Each value takes 33 register steps, and only the low 16 bits of the register are XORed in.
    for (int i = 0; i < 33; ++i)
        generator_ = RegisterStep(generator_, mask);
    return v ^ (generator_ & 0xFFFF);
}

bool TEncryptSource::CreateString(const std::u16string& sourceText, std::string* listing)
{
    if (listing)
        listing->clear();
    // This check comes first, so a short text leaves table_ and generator_ as they were, though
    // the listing has already been emptied.
    if (sourceText.size() < 256)
        return false;
    static const char digits[] = "0123456789ABCDEF";
    // Only the low eight bits of each character count.
    auto at = [&](std::size_t index) -> std::uint32_t {  // 0-based; past the end reads 0
        return index < sourceText.size() ? (sourceText[index] & 0xFFu) : 0u;
    };
    for (std::size_t k = 0; k < 128; ++k) {
        // Characters 2k+2 and 2k+3 in 1-based positions.
        const std::uint32_t v = at(2 * k + 1) * 256 + at(2 * k + 2);
        // Only the first value resets the generator, so the 128 values come from one continuous
        // run. The last pair reads indexes 255 and 256; with exactly 256 characters, index 256
        // reads 0.
        const std::uint32_t g = Generate(k == 0, v);
        // Each value fills two table bytes, high byte first.
        table_[2 * k] = static_cast<std::uint8_t>((g >> 8) & 0xFF);
        table_[2 * k + 1] = static_cast<std::uint8_t>(g & 0xFF);
        if (listing) {
            // Each byte is listed as two uppercase hex digits followed by ", ", the last byte
            // included.
            for (int h = 0; h < 2; ++h) {
                const std::uint8_t b = table_[2 * k + static_cast<std::size_t>(h)];
                *listing += "0x";
                *listing += digits[b >> 4];
                *listing += digits[b & 15];
                *listing += ", ";
            }
        }
    }
    return true;
}

void TEncryptSource::EncodePage(SProgramPageDW& Page) const
{
    // The 64 words take table bytes 0 to 191; the rest of the table is not used here. Running it
    // again with the same table restores the page.
    for (std::size_t k = 0; k < 64; ++k) {
        std::uint32_t w;
        std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(&Page.dwData) + 4 * k, 4);
        w ^= static_cast<std::uint32_t>(table_[3 * k]) | static_cast<std::uint32_t>(table_[3 * k + 1]) << 8 |
             static_cast<std::uint32_t>(table_[3 * k + 2]) << 16;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&Page.dwData) + 4 * k, &w, 4);
    }
}

TEncryptSource& EncryptSource()
{
    // Built on first call; its table stays all zero until the first build.
    static TEncryptSource instance;
    return instance;
}
