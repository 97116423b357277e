// Intel HEX, both forms (24-bit program words and 16-bit words).
// Input: flags (bit 0: the 16-bit form, bit 1: through a file as well),
// image size, window start and length (16 bits each), then the file text.
// Properties: the loader answers within the image and gives a reason when it
// fails; a file loads as its text in memory does; an image written as Intel
// HEX reads back as itself (the program's writer for the 16-bit form, the
// processor tools' layout for the 24-bit form).
#include "firmware/HexFile.h"

#include "FuzzSupport.h"

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMaxImage = 3072;

const char kDigits[] = "0123456789ABCDEF";

void Hex(std::string& out, std::uint32_t v, int digits)
{
    for (int i = digits - 1; i >= 0; --i)
        out += kDigits[(v >> (4 * i)) & 15];
}

// Three bytes per word, four words per record, the phantom byte 0, a type
// 04 record for each 64 KB of file addresses.
std::string Image24Text(const std::uint8_t* image, std::size_t size)
{
    std::string out;
    std::uint32_t segment = 0xFFFFFFFF;
    const std::size_t words = size / 3;
    for (std::size_t w = 0; w < words; w += 4) {
        const std::uint32_t fileAddress = static_cast<std::uint32_t>(4 * w);
        if ((fileAddress >> 16) != segment) {
            segment = fileAddress >> 16;
            out += ":02000004";
            Hex(out, segment, 4);
            Hex(out, (0x100 - ((6 + (segment >> 8) + (segment & 0xFF)) & 0xFF)) & 0xFF, 2);
            out += "\r\n";
        }
        const std::size_t n = std::min<std::size_t>(4, words - w);
        const std::uint32_t address = fileAddress & 0xFFFF;
        std::uint32_t sum = static_cast<std::uint32_t>(4 * n) + (address >> 8) + (address & 0xFF);
        out += ':';
        Hex(out, static_cast<std::uint32_t>(4 * n), 2);
        Hex(out, address, 4);
        out += "00";
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* b = image + 3 * (w + k);
            Hex(out, b[0], 2);
            Hex(out, b[1], 2);
            Hex(out, b[2], 2);
            out += "00";
            sum += b[0] + b[1] + b[2];
        }
        Hex(out, (0x100 - (sum & 0xFF)) & 0xFF, 2);
        out += "\r\n";
    }
    return out + ":00000001FF\r\n";
}

std::vector<std::uint8_t> ImageOf(const THexFile& hex)
{
    const std::uint8_t* p = hex.pbyImage();
    return p ? std::vector<std::uint8_t>(p, p + hex.dwImageSize()) : std::vector<std::uint8_t>();
}

void RoundTrips(const std::vector<std::uint8_t>& image)
{
    // 16-bit form: the program's own writer, with and without the leading
    // extended address record.
    const std::uint32_t even = static_cast<std::uint32_t>(image.size() & ~std::size_t{1});
    THexFile written;
    FUZZ_CHECK(written.SetSize(even));
    written.WriteBlock(0, image.data(), even);
    for (const bool extendedFirst : {false, true}) {
        const std::string text = written.HexText(0, extendedFirst);
        THexFile back;
        FUZZ_CHECK(back.SetSize(even));
        const std::uint32_t n = back.LoadFromHexText(text.data(), text.size(), 0, even);
        FUZZ_CHECK(n == even, "loaded %u of %u: %s", n, even, back.LastError().c_str());
        FUZZ_CHECK(ImageOf(back) == ImageOf(written));
    }

    // 24-bit form.
    const std::uint32_t whole = static_cast<std::uint32_t>(image.size() - image.size() % 3);
    const std::string text = Image24Text(image.data(), whole);
    THexFile back;
    FUZZ_CHECK(back.SetSize(whole));
    const std::uint32_t n = back.Load24From32BitHexText(text.data(), text.size(), 0, whole / 3 * 2);
    FUZZ_CHECK(n == whole, "loaded %u of %u: %s", n, whole, back.LastError().c_str());
    FUZZ_CHECK(std::equal(image.begin(), image.begin() + whole, ImageOf(back).begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const auto flags = in.Take<std::uint8_t>();
    const std::uint32_t imageSize = in.Take<std::uint16_t>() % (kMaxImage + 1);
    const std::uint32_t start = in.Take<std::uint16_t>();
    const std::uint32_t end = start + in.Take<std::uint16_t>();
    const fuzz::TExactCopy text(in.Rest());
    const bool words16 = flags & 1;

    THexFile hex;
    FUZZ_CHECK(hex.SetSize(imageSize));
    const std::uint32_t n = words16 ? hex.LoadFromHexText(text.data(), text.size(), start, end)
                                    : hex.Load24From32BitHexText(text.data(), text.size(), start, end);
    FUZZ_CHECK(n <= imageSize);
    FUZZ_CHECK(n == 0 || hex.LastError().empty());
    FUZZ_CHECK(hex.dwImageSize() == imageSize);

    if (flags & 2) {
        const std::string file = fuzz::ScratchFile("image.hex", std::string_view(text.data(), text.size()));
        THexFile fromFile;
        FUZZ_CHECK(fromFile.SetSize(imageSize));
        const std::uint32_t m = words16 ? fromFile.LoadFromHex(file, start, end)
                                        : fromFile.Load24From32BitHex(file, start, end);
        FUZZ_CHECK(m == n && fromFile.LastError() == hex.LastError() && ImageOf(fromFile) == ImageOf(hex));
    }

    RoundTrips(ImageOf(hex));
    return 0;
}
