// ".XBN" application export files. The input is the file itself.
// Properties: a file that reads back gives whole pages in order which,
// scrambled again with the export key, are the file; a refused file gives
// its reason and no pages; an application (its image taken from the input)
// exported to a file reads back as the pages it was made of.
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"
#include "firmware/AppImage.h"
#include "firmware/HexFile.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const TEncryptSource& PageKeys()
{
    static const TEncryptSource keys = [] {
        TEncryptSource k;
        k.CreateStringBtnClick();
        return k;
    }();
    return keys;
}

void ExportReadsBack(const std::uint8_t* data, std::size_t size)
{
    // One image for the process: only the bytes an input used are cleared.
    static const auto app = std::make_unique<SAppImage>();
    static std::size_t used = 0;
    std::memset(app->byCodeSegment.data(), 0, used);
    const std::size_t n = std::min<std::size_t>(size, AppHexImageSize);
    if (n)
        std::memcpy(app->byCodeSegment.data(), data, n);
    used = n;
    app->dwAppSize = static_cast<std::int32_t>(n);
    SAppHeaderEx header{};
    std::string why;
    TCRC16 crc;
    if (!BuildAppHeader(*app, "fuzz.hex", 0x12345678, crc, header, why)) {
        FUZZ_CHECK(n < AppVersionBlockSize && !why.empty());
        return;
    }
    const std::vector<SProgramPageDW> pages = BuildAppPages(*app, header, PageKeys());
    const std::string file = fuzz::ScratchFolder() + "/fuzz.XBN";
    FUZZ_CHECK(SaveAppBinary(file, *app, header, PageKeys(), why), "%s", why.c_str());
    std::vector<SProgramPageDW> back;
    FUZZ_CHECK(ReadAppBinary(file, back, why), "%s", why.c_str());
    FUZZ_CHECK(back.size() == pages.size() && back.size() == AppPageCount(app->dwAppSize) + 1);
    FUZZ_CHECK(std::memcmp(back.data(), pages.data(), pages.size() * sizeof(SProgramPageDW)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<SProgramPageDW> pages;
    std::string why;
    if (DecodeAppBinary(data, size, pages, why)) {
        FUZZ_CHECK(why.empty());
        FUZZ_CHECK(pages.size() * sizeof(SProgramPageDW) == size);
        for (std::size_t k = 0; k < pages.size(); ++k)
            FUZZ_CHECK(pages[k].wPage == k);
        std::vector<std::uint8_t> again(size);
        std::memcpy(again.data(), pages.data(), size);
        TScrambler scrambler(ScramblerKeys().byAppExportKey);
        scrambler.BlockEncode(again.data(), again.data(), again.size());
        FUZZ_CHECK(std::memcmp(again.data(), data, size) == 0);
    } else {
        FUZZ_CHECK(!why.empty() && pages.empty());
    }
    ExportReadsBack(data, size);
    return 0;
}
