// The binary settings files (".BSF", ".BCF") of both configuration models
// and the record's hexadecimal form ("0518:..."). The first byte picks the
// model (bit 0) and the reader (bit 1: the hexadecimal form, else the
// file's ini text, written to a ".BSF" or, with bit 2, a ".BCF" file).
// Properties: a refused input leaves the record as it was; a record taken
// is exactly the file's Data unscrambled (ReadBinarySettings) and, written
// as a binary settings file or in hexadecimal and read back, is itself.
#include "core/DqtUtils.h"
#include "core/config/BinarySettingsFile.h"
#include "core/config/Kiv3_3Configuration.h"
#include "core/config/LegacyConfiguration.h"

#include "FuzzSupport.h"

#include <cstring>
#include <string>

namespace {

const TDateTime Moment = EncodeDateTime(2024, 5, 3, 14, 5, 8, 0);

template <class Model>
bool Same(const Model& a, const Model& b)
{
    return std::memcmp(&a.SysConfig, &b.SysConfig, sizeof a.SysConfig) == 0;
}

template <class Model>
void Check(std::uint8_t pick, const std::string& text)
{
    Model model;
    model.Clock = [] { return Moment; };
    const Model before;
    bool taken = false;
    if (pick & 2) {
        try {
            taken = model.LoadFromHex(text);
        } catch (const EConvertError&) {
            // A bad digit is raised by design; the record must be unchanged.
            taken = false;
        }
    } else {
        const std::string file = fuzz::ScratchFile((pick & 4) ? "in.BCF" : "in.BSF", text);
        taken = model.LoadBinary(file);
        if (taken) {
            const TBinarySettings read = ReadBinarySettings(TMemIniFile(file));
            FUZZ_CHECK(read.data.size() == sizeof model.SysConfig &&
                           std::memcmp(read.data.data(), &model.SysConfig, sizeof model.SysConfig) == 0,
                       "the record taken is not the file's data");
        }
    }
    if (!taken) {
        FUZZ_CHECK(Same(model, before), "a refused input changed the record");
        return;
    }

    Model fromHex;
    FUZZ_CHECK(fromHex.LoadFromHex(model.SaveToHex()), "the record's hexadecimal form is refused");
    FUZZ_CHECK(Same(fromHex, model), "the hexadecimal form does not read back");

    const std::string out = fuzz::ScratchFolder() + "/out.BSF";
    std::remove(out.c_str());
    FUZZ_CHECK(model.SaveBinary(out), "the binary settings file cannot be written");
    Model fromFile;
    FUZZ_CHECK(fromFile.LoadBinary(out), "the binary settings file written is refused");
    FUZZ_CHECK(Same(fromFile, model), "the binary settings file does not read back");
    FUZZ_CHECK(fromFile.BinaryConfigDate == Moment, "the stamp does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const auto pick = in.Take<std::uint8_t>();
    const std::string text(in.Rest());
    if (pick & 1)
        Check<TLegacyConfiguration>(pick, text);
    else
        Check<TKiv3_3Configuration>(pick, text);
    return 0;
}
