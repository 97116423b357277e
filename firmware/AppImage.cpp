/*
 * Turns an Intel HEX application into meter pages and back. LoadAppImage fills an SAppImage
 * through a THexFile. BuildAppHeader derives the header from that image. BuildAppPages lays out
 * one header page plus the data pages and runs each through the page keys. SaveAppBinary scrambles
 * all pages as one byte stream into the ".XBN" file. DecodeAppBinary and ReadAppBinary undo the
 * scrambling and accept the result only when every record looks like a page.
 */
#include "firmware/AppImage.h"

#include "core/DqtUtils.h"
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"
#include "firmware/HexFile.h"
#include "platform/Platform.h"

#include <cstring>
#include <exception>

namespace {

// Assembles a little-endian word with b0 as the lowest byte, so Word(0x12, 0x34, 0, 0) is 0x3412.
inline std::uint32_t Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    return static_cast<std::uint32_t>(b0) | static_cast<std::uint32_t>(b1) << 8 |
           static_cast<std::uint32_t>(b2) << 16 | static_cast<std::uint32_t>(b3) << 24;
}

// Copies bytes at dwData's offset rather than indexing the field, so no aligned 32-bit access into
// the record is needed; i runs 0..63.
inline void SetPageWord(SProgramPageDW& Page, std::size_t i, std::uint32_t value)
{
    std::memcpy(reinterpret_cast<std::uint8_t*>(&Page) + offsetof(SProgramPageDW, dwData) + 4 * i, &value, 4);
}

inline std::uint32_t PageWord(const SProgramPageDW& Page, std::size_t i)
{
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&Page) + offsetof(SProgramPageDW, dwData) + 4 * i, 4);
    return value;
}

// n is signed so a bad size from BuildAppHeader prints as given.
std::string TooShort(std::int32_t n)
{
    return "Application image holds " + std::to_string(n) + " bytes, fewer than its " +
           std::to_string(AppVersionBlockSize) + "-byte version block";
}

}  // namespace

bool LoadAppImage(THexFile& HexFile, const std::string& sFileName, std::uint32_t dwCodeBase,
                  SAppImage& AppImage, std::string& sError)
{
    // The THexFile is sized before Clear so the load window of AppHexImageSize bytes fits.
    if (!HexFile.SetSize(AppHexImageSize)) {
        sError = "Not enough memory for the application image";
        return false;
    }
    HexFile.Clear();
    // n is one past the highest image byte loaded, counted from the version block at codeBase +
    // 128.
    const std::uint32_t n =
        HexFile.Load24From32BitHex(sFileName, dwCodeBase + AppVersionBlockOffset, dwCodeBase + AppAddressSpan);
    if (n == 0) {
        // A load that found no data but recorded an error reports that error; otherwise it reports
        // an empty file.
        sError = HexFile.LastError().empty() ? "No application data in the file" : "Intel file error, " + HexFile.LastError();
        return false;
    }
    // Below 192 bytes the code length and its CRC would run over a negative
    // number of bytes.
    if (n < AppVersionBlockSize) {
        sError = TooShort(static_cast<std::int32_t>(n));
        return false;
    }
    // Zeroing first leaves every byte past the AppHexImageSize read at 0 in the larger code
    // segment.
    AppImage.byCodeSegment.fill(0);
    HexFile.ReadBlock(0, AppImage.byCodeSegment.data(), AppHexImageSize);
    AppImage.dwAppSize = static_cast<std::int32_t>(n);
    sError.clear();
    return true;
}

bool BuildAppHeader(const SAppImage& AppImage, const std::string& sFileName, std::uint32_t dwValidation,
                    const TCRC16& CRC16, SAppHeaderEx& AppHdrEx, std::string& sError)
{
    const std::int32_t n = AppImage.dwAppSize;
    // Rechecked here because an SAppImage may be filled without LoadAppImage.
    if (n < static_cast<std::int32_t>(AppVersionBlockSize)) {
        sError = TooShort(n);
        return false;
    }
    if (static_cast<std::size_t>(n) > AppCodeSegmentSize) {
        sError = "Application image of " + std::to_string(n) + " bytes is larger than the code segment";
        return false;
    }
    const auto& b = AppImage.byCodeSegment;
    SAppHeaderEx h{};
    h.dwValidation = dwValidation;
    // The date comes from image bytes 0, 1, 3 and 4, and the version from 6, 7, 9 and 10: the two
    // low bytes of words 0 and 1, then of words 2 and 3. Bytes 2, 5, 8 and 11 are each word's top
    // byte and are skipped.
    h.dwDate = BytesToDWord(b[4], b[3], b[1], b[0]);
    h.dwVersion = BytesToDWord(b[10], b[9], b[7], b[6]);
    // Three image bytes make one word of two address units. For n = 3192 the code is 3000 bytes
    // and dwSize is 2000.
    h.dwSize = static_cast<std::uint32_t>((n - static_cast<std::int32_t>(AppVersionBlockSize)) * 2 / 3);
    // The CRC covers only the code after the version block, bytes 192 to n - 1.
    h.wCRC = CRC16.Calculate(b.data() + AppVersionBlockSize, static_cast<std::size_t>(n) - AppVersionBlockSize);
    const std::u16string name = Utf8ToUtf16(FileBaseName(sFileName));
    FillFirmwareName(h.szName, name.data(), name.size());
    // The caller's header is replaced only after every check has passed.
    AppHdrEx = h;
    sError.clear();
    return true;
}

std::uint32_t AppPageCount(std::int32_t n)
{
    // Division truncating toward zero, as the meter's tools count.
    const std::int32_t count = (n - 1) / static_cast<std::int32_t>(AppPageBytes) + 1;
    // For n = 0, -1 / 192 truncates to 0, giving 1 page. n = 192 gives 1 page and n = 193 gives 2.
    // A negative n such as -500 gives -1, which is clamped to 0.
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

void BuildHeaderPage(const SAppHeaderEx& AppHdrEx, SProgramPageDW& Page)
{
    std::uint8_t bytes[sizeof(SAppHeaderEx)];
    std::memcpy(bytes, &AppHdrEx, sizeof bytes);
    Page.wPage = 0;
    // Each of the first sizeof(SAppHeaderEx) / 2 words holds two header bytes in its low 16 bits;
    // every later word is 0.
    for (std::size_t i = 0; i < 64; ++i)
        SetPageWord(Page, i, i < sizeof bytes / 2 ? Word(bytes[2 * i], bytes[2 * i + 1], 0, 0) : 0);
}

void BuildDataPage(const SAppImage& AppImage, std::uint32_t p, SProgramPageDW& Page)
{
    const auto& b = AppImage.byCodeSegment;
    // Reads past the code segment yield 0, so the last page is zero-padded.
    auto at = [&b](std::size_t i) -> std::uint8_t { return i < b.size() ? b[i] : 0; };
    // Page numbers start at 1 because page 0 is the header page.
    Page.wPage = static_cast<std::uint16_t>(p + 1);
    const std::size_t first = static_cast<std::size_t>(p) * AppPageBytes;
    // Word i of page p takes image bytes p*192 + 3i to p*192 + 3i + 2. For p = 2 and i = 5 that is
    // bytes 399 to 401.
    for (std::size_t i = 0; i < 64; ++i)
        SetPageWord(Page, i, Word(at(first + 3 * i), at(first + 3 * i + 1), at(first + 3 * i + 2), 0));
}

std::vector<SProgramPageDW> BuildAppPages(const SAppImage& AppImage, const SAppHeaderEx& AppHdrEx,
                                          const TEncryptSource& PageKeys)
{
    const std::uint32_t count = AppPageCount(AppImage.dwAppSize);
    // One extra slot holds the header page ahead of the count data pages.
    std::vector<SProgramPageDW> pages(count + 1);
    BuildHeaderPage(AppHdrEx, pages[0]);
    for (std::uint32_t p = 0; p < count; ++p)
        BuildDataPage(AppImage, p, pages[p + 1]);
    // Page keys are applied after all pages are laid out, header page included.
    for (SProgramPageDW& page : pages)
        PageKeys.EncodePage(page);
    return pages;
}

std::string AppBinaryFileName(const std::string& sSourceFile)
{
    std::string folder = platform::writableProgramFolder();
    // A slash is added only to a non-empty folder without one; an empty folder leaves the bare
    // name.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + FileBaseName(sSourceFile) + ".XBN";
}

bool SaveAppBinary(const std::string& sOutFile, const SAppImage& AppImage, const SAppHeaderEx& AppHdrEx,
                   const TEncryptSource& PageKeys, std::string& sError)
{
    try {
        const std::vector<SProgramPageDW> pages = BuildAppPages(AppImage, AppHdrEx, PageKeys);
        // The file is the page records back to back, with no header of its own.
        std::vector<std::uint8_t> file(pages.size() * sizeof(SProgramPageDW));
        std::memcpy(file.data(), pages.data(), file.size());
        // One scrambler for the file: the stream runs on from record to
        // record, so the file reads back only from its first byte on.
        TScrambler scrambler(ScramblerKeys().byAppExportKey);
        scrambler.BlockEncode(file.data(), file.data(), file.size());
        if (!WriteWholeFile(sOutFile, file.data(), file.size())) {
            sError = "Cannot write file <" + sOutFile + ">";
            return false;
        }
    } catch (const std::exception& e) {
        sError = e.what();
        return false;
    }
    sError.clear();
    return true;
}

bool DecodeAppBinary(const void* data, std::size_t size, std::vector<SProgramPageDW>& Pages, std::string& sError)
{
    Pages.clear();
    constexpr std::size_t record = sizeof(SProgramPageDW);
    // Pages is already cleared, so every refusal leaves the caller with no pages.
    if (size == 0 || !data) {
        sError = "Application file is empty";
        return false;
    }
    if (size % record != 0) {
        sError = "Application file of " + std::to_string(size) + " bytes is not a whole number of " +
                 std::to_string(record) + "-byte pages";
        return false;
    }
    // The size check above guarantees the copy fills the records exactly.
    std::vector<SProgramPageDW> pages(size / record);
    std::memcpy(pages.data(), data, size);
    // A fresh scrambler with the export key, run once over the whole buffer from its first byte,
    // as SaveAppBinary did.
    TScrambler scrambler(ScramblerKeys().byAppExportKey);
    auto* bytes = reinterpret_cast<std::uint8_t*>(pages.data());
    scrambler.BlockEncode(bytes, bytes, size);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        // A record passes only when its page number equals its position and every one of its 64
        // words has a zero top byte.
        bool sound = pages[k].wPage == k;
        for (std::size_t i = 0; sound && i < 64; ++i)
            sound = (PageWord(pages[k], i) >> 24) == 0;
        if (!sound) {
            sError = "Application file record " + std::to_string(k) +
                     " does not read back as a page (damaged file or other key material)";
            return false;
        }
    }
    Pages = std::move(pages);
    sError.clear();
    return true;
}

bool ReadAppBinary(const std::string& sFileName, std::vector<SProgramPageDW>& Pages, std::string& sError)
{
    TFileContents data;
    try {
        data = ReadWholeFile(sFileName);
    } catch (const std::exception& e) {
        // Pages is cleared here too, matching DecodeAppBinary's refusals.
        Pages.clear();
        sError = e.what();
        return false;
    }
    return DecodeAppBinary(data.data(), data.size(), Pages, sError);
}
