// The ini class. Input: the ini text, optionally followed by a zero byte and
// the values of one typed write each (a 32-bit integer, a 64-bit and a
// 32-bit real, a string). Properties: the text the class writes reads back to the same
// sections, keys and text; values written through the typed writers read
// back as themselves once the text has been written and read again.
#include "core/IniFile.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

void SameContents(const TIniFile& a, const TIniFile& b)
{
    FUZZ_CHECK(a.ReadSections() == b.ReadSections());
    for (const std::string& section : a.ReadSections())
        FUZZ_CHECK(a.ReadSectionValues(section) == b.ReadSectionValues(section), "[%s]", section.c_str());
}

// A value the ini text can carry whole: printable ASCII and a few
// multi-byte characters, no blank at either end.
std::string PrintableValue(std::string_view bytes)
{
    std::string s;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u < 0x7F)
            s += c;
        else if (u >= 0xC0)
            s += "\xC3\xA9";  // e acute
        else
            s += ' ';
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    return s;
}

// A real read back is the real written (any NaN for a NaN).
template <class Real>
void SameReal(Real written, Real back, const std::string& text)
{
    if (std::isnan(written))
        FUZZ_CHECK(std::isnan(back));
    else
        FUZZ_CHECK(back == written, "%.17g read back as %.17g (%s)", static_cast<double>(written),
                   static_cast<double>(back), text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const std::string text(in.TakeUntil(0));

    TIniFile first;
    first.SetText(text);
    const std::string written = first.GetText();
    TIniFile second;
    second.SetText(written);
    SameContents(first, second);
    FUZZ_CHECK(second.GetText() == written);

    if (in.Remaining() == 0)
        return 0;
    const auto integer = in.Take<std::int32_t>();
    const auto real = in.Take<double>();
    const auto single = in.Take<float>();
    const std::string value = PrintableValue(in.Rest());
    const std::string section = "Fuzz Section";
    second.WriteInteger(section, "Integer", integer);
    second.WriteFloat(section, "Real", real);
    second.WriteSingle(section, "Single", single);
    second.WriteString(section, "Text", value);
    second.WriteBool(section, "Flag", integer & 1);

    TIniFile third;
    third.SetText(second.GetText());
    SameContents(second, third);
    FUZZ_CHECK(third.ReadInteger(section, "Integer", ~integer) == integer);
    FUZZ_CHECK(third.ReadBool(section, "Flag", !(integer & 1)) == bool(integer & 1));
    FUZZ_CHECK(third.ReadString(section, "Text", value + "x") == value, "'%s'", value.c_str());
    SameReal(single, third.ReadSingle(section, "Single", 0.5f), third.ReadString(section, "Single", ""));
    SameReal(real, third.ReadFloat(section, "Real", 0.5), third.ReadString(section, "Real", ""));
    return 0;
}
