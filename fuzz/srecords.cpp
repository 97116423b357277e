// Motorola S-records. Input: flags (bit 0: through a file as well), image
// size (16 bits), the expected offset (32 bits), then the file text. Properties: the highest offset written lies
// inside the image; a failed load gives its reason; a file loads as its text
// in memory does; an image written as S-records (the program's writer)
// reads back into an erased image as itself.
#include "firmware/HexFile.h"

#include "FuzzSupport.h"

#include <vector>

namespace {

constexpr std::uint32_t kMaxImage = 3072;

std::vector<std::uint8_t> ImageOf(const THexFile& hex)
{
    const std::uint8_t* p = hex.pbyImage();
    return p ? std::vector<std::uint8_t>(p, p + hex.dwImageSize()) : std::vector<std::uint8_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const auto flags = in.Take<std::uint8_t>();
    const std::uint32_t imageSize = in.Take<std::uint16_t>() % (kMaxImage + 1);
    const auto offset = in.Take<std::uint32_t>();
    const fuzz::TExactCopy text(in.Rest());

    THexFile hex;
    FUZZ_CHECK(hex.SetSize(imageSize));
    const std::uint32_t highest = hex.LoadFromMotorolaText(text.data(), text.size(), offset);
    FUZZ_CHECK(highest == 0 || highest < imageSize);

    if (flags & 1) {
        const std::string file = fuzz::ScratchFile("image.s", std::string_view(text.data(), text.size()));
        THexFile fromFile;
        FUZZ_CHECK(fromFile.SetSize(imageSize));
        FUZZ_CHECK(fromFile.LoadFromMotorola(file, offset) == highest);
        FUZZ_CHECK(fromFile.LastError() == hex.LastError() && ImageOf(fromFile) == ImageOf(hex));
    }

    // The writer's S2 records hold 24-bit addresses.
    const std::uint32_t base = offset & 0x7FFFFF;
    const std::string written = hex.MotorolaText(base);
    THexFile back;
    FUZZ_CHECK(back.SetSize(imageSize));
    const std::uint32_t h = back.LoadFromMotorolaText(written.data(), written.size(), base);
    FUZZ_CHECK(back.LastError().empty(), "%s", back.LastError().c_str());
    FUZZ_CHECK(h == (imageSize ? imageSize - 1 : 0));
    FUZZ_CHECK(ImageOf(back) == ImageOf(hex));
    return 0;
}
