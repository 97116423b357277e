// The sensor specification files, ".SS3" (Kiv3_3) and ".SSF" (the previous
// generation), in every layout their models read: the current ones, the
// older Kiv3_3 layout without [PreProcess], the Kiv3_2_25 / Kiv3_2M layouts
// and the QTX layout. The first byte picks the model (bit 0: legacy, bit 1:
// a legacy Dorvex), the rest is the file's text. Properties: a file the
// model takes, written out and read by a fresh model, is taken again and
// writes the same text; a file refused leaves the record as it was.
#include "core/config/Kiv3_3Configuration.h"
#include "core/config/LegacyConfiguration.h"

#include "FuzzSupport.h"

#include <cstring>
#include <string>

namespace {

template <class Model, class... Args>
void RoundTrip(const std::string& text, Args... args)
{
    Model model;
    const auto before = model.SysConfig;
    if (!model.LoadFromText(text, args...)) {
        FUZZ_CHECK(std::memcmp(&before, &model.SysConfig, sizeof before) == 0, "a refused file changed the record");
        return;
    }
    const std::string written = model.SaveToText();
    FUZZ_CHECK(!written.empty(), "a record read could not be written");
    Model again;
    FUZZ_CHECK(again.LoadFromText(written, args...), "the text written is refused:\n%s", written.c_str());
    const std::string rewritten = again.SaveToText();
    FUZZ_CHECK(rewritten == written, "first written:\n%s\nthen:\n%s", written.c_str(), rewritten.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const auto pick = in.Take<std::uint8_t>();
    const std::string text(in.Rest());
    if ((pick & 1) == 0)
        RoundTrip<TKiv3_3Configuration>(text);
    else
        RoundTrip<TLegacyConfiguration>(text, (pick & 2) != 0);
    return 0;
}
