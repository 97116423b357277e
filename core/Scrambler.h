// The program's own scrambler: a 32-bit shift-register key stream XORed into
// stored data (binary settings files, application export files, diagnostic
// log records), a codec for printable text, and the page key table that
// scrambles application firmware pages. It hides the data from a casual
// look and nothing more; the key material lives in ScramblerKeys.
//
// Every operation is an XOR with a key stream, so running it again with the
// same key, seed and length restores the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FirmwareRecords.h"

class TScrambler {
public:
    // Selects key row byKey mod 6 of the key material in use and starts the
    // register at that row's start value. The row is copied: later changes
    // to the key material do not reach an existing scrambler.
    explicit TScrambler(std::uint8_t byKey);
    ~TScrambler();
    TScrambler(const TScrambler&) = delete;
    TScrambler& operator=(const TScrambler&) = delete;

    // New seed; the key row stays.
    void Initialise(std::uint32_t dwInitialiser);

    std::uint8_t StreamEncode(std::uint8_t byVal);     // 9 steps, XOR bits 0-7
    std::uint16_t StreamEncode(std::uint16_t wVal);    // 17 steps, XOR bits 0-15
    std::uint32_t StreamEncode(std::uint32_t dwVal);   // 33 steps, XOR the register
    char16_t StreamEncode(char16_t chVal);             // printable: any character to "!".."~"
    char16_t StreamDecode(char16_t chVal);             // printable: "!".."~" back to blank.."}"

    std::u16string StringEncode(const std::u16string& sLine);
    std::u16string StringDecode(const std::u16string& sLine);

    // pbyOut[i] := StreamEncode(pbyIn[i]) for i < dwLength; the two buffers
    // may be the same. A length of 0 leaves the register alone.
    void BlockEncode(const std::uint8_t* pbyIn, std::uint8_t* pbyOut, std::size_t dwLength);

    std::uint32_t CurrentKey() const { return dwCurrentKey; }
    std::uint8_t KeyIndex() const { return byKeyIndex; }

private:
    struct TStepTables;

    // n + 1 register steps (n taken modulo 256).
    void Step(std::uint8_t n);
    const TStepTables& ByteTables();

    std::uint32_t dwCurrentKey = 0;
    std::uint8_t byKeyIndex = 0;
    std::uint32_t dwTapMask = 0;
    std::unique_ptr<TStepTables> tables_;
};

// A growable in-memory byte stream whose whole contents can be scrambled in
// place by its own scrambler.
class TEncryptStream {
public:
    explicit TEncryptStream(std::uint8_t byKey);

    void Initialise(std::uint32_t dwInitialiser) { Scrambler.Initialise(dwInitialiser); }

    // Every byte from offset 0 to Size() - 1 XORed with the key stream; the
    // position is neither used nor changed.
    void Encode();

    // Stream operations: Write grows the stream as needed; Read answers the
    // number of bytes it could give.
    std::size_t Write(const void* buffer, std::size_t count);
    std::size_t Read(void* buffer, std::size_t count);
    std::size_t Position() const { return position_; }
    void SetPosition(std::size_t position) { position_ = position; }
    std::size_t Size() const { return data_.size(); }
    void SetSize(std::size_t size);
    void Clear();
    std::uint8_t* Memory() { return data_.data(); }
    const std::uint8_t* Memory() const { return data_.data(); }

    TScrambler Scrambler;

private:
    std::vector<std::uint8_t> data_;
    std::size_t position_ = 0;
};

// The page key table of application firmware pages and its builder. One
// instance serves the program (EncryptSource()); the Hardware Control window
// builds the table before it scrambles pages.
class TEncryptSource {
public:
    // Builds the table from the key material's source text.
    void CreateStringBtnClick();

    // Builds the table from `sourceText`. A text shorter than 256 characters
    // leaves the table as it was and answers False. When `listing` is given
    // it receives the table as text ("0x12, 0x34, ...").
    bool CreateString(const std::u16string& sourceText, std::string* listing = nullptr);

    // Before application pages are loaded or sent: a meter that takes
    // scrambled pages (its UseEncryption) gets the table rebuilt from the
    // key material; otherwise the table held is kept (all zero, pages
    // unscrambled, until the first build). Answers whether it rebuilt.
    bool PrepareForPages(bool bUseEncryption);

    // XORs table bytes 3k, 3k+1, 3k+2 into the low 24 bits of word k of the
    // page; the top byte of every word and wPage stay.
    void EncodePage(SProgramPageDW& Page) const;

    const std::array<std::uint8_t, 256>& byEncryptText() const { return table_; }

private:
    std::uint32_t Generate(bool reset, std::uint32_t v);

    std::array<std::uint8_t, 256> table_{};  // all zero before the first build
    std::uint32_t generator_ = 0;
};

TEncryptSource& EncryptSource();
