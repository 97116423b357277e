// ".TTF" FPGA image texts and the two codecs. The input is the text.
// Properties: every value reads as one image byte; the image written back as
// ".TTF" text reads as itself; both codecs expand back to the image; the
// decoders take any bytes (a damaged stream) without reading or writing past
// their buffers; a compressed image expands to the image it replaced.
#include "firmware/ACEX.h"

#include "FuzzSupport.h"

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> ImageOf(const TACEX& acex)
{
    const std::uint8_t* p = acex.pbyImage();
    return p ? std::vector<std::uint8_t>(p, p + acex.GetImageSize()) : std::vector<std::uint8_t>();
}

std::string AsTTF(const std::vector<std::uint8_t>& image)
{
    std::string text;
    for (std::size_t i = 0; i < image.size(); ++i) {
        text += std::to_string(image[i]);
        text += i % 16 == 15 ? ",\r\n" : ", ";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TExactCopy text(std::string_view(reinterpret_cast<const char*>(data), size));
    TACEX acex;
    FUZZ_CHECK(acex.LoadTTFText(text.data(), text.size()));
    const std::vector<std::uint8_t> image = ImageOf(acex);
    FUZZ_CHECK(acex.dwExpandedSize == image.size() && acex.dwCompressedSize == 0);
    FUZZ_CHECK(image.size() <= size);

    // Written back and read again.
    const std::string written = AsTTF(image);
    TACEX again;
    FUZZ_CHECK(again.LoadTTFText(written.data(), written.size()));
    FUZZ_CHECK(ImageOf(again) == image);

    // Both codecs, with room to grow, expand back to the image.
    const std::size_t room = 2 * image.size() + 16;
    std::vector<std::uint8_t> packed, unpacked;
    FUZZ_CHECK(TACEX::Encode7Bit(image.data(), image.size(), room, packed));
    FUZZ_CHECK(TACEX::Expand7Bit(packed.data(), packed.size(), image.size(), unpacked));
    FUZZ_CHECK(unpacked == image);
    acex.GetUsageStats();
    const std::uint8_t escape = acex.LeastUsedbyte();
    if (escape != 0) {
        FUZZ_CHECK(TACEX::EncodeByte(image.data(), image.size(), escape, room, packed));
        FUZZ_CHECK(TACEX::ExpandByte(packed.data(), packed.size(), image.size(), unpacked));
        FUZZ_CHECK(unpacked == image);
    }

    // The decoders over the raw input, as a damaged stream.
    for (const std::size_t expanded : {std::size_t{0}, size / 2, size * 3 + 7}) {
        std::vector<std::uint8_t> out;
        const bool ok7 = TACEX::Expand7Bit(data, size, expanded, out);
        FUZZ_CHECK(out.size() == expanded || !ok7);
        const bool okByte = TACEX::ExpandByte(data, size, expanded, out);
        FUZZ_CHECK(okByte ? out.size() == expanded : out.size() <= expanded);
    }

    // The class's own compression replaces the image only by a shorter one
    // that expands back to it.
    if (acex.Compress(CCODEC_Type::ct7Bit)) {
        FUZZ_CHECK(acex.dwCompressedSize < image.size() && acex.dwExpandedSize == image.size());
        FUZZ_CHECK(TACEX::Expand7Bit(acex.pbyImage(), acex.GetImageSize(), image.size(), unpacked));
        FUZZ_CHECK(unpacked == image);
        FUZZ_CHECK(!acex.Compress(CCODEC_Type::ct7Bit));
    } else {
        FUZZ_CHECK(ImageOf(acex) == image && acex.dwCompressedSize == 0);
    }
    return 0;
}
