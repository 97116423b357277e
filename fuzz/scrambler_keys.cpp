// The scrambler's key file "ScramblerKeys.ini". The input is the file.
// Properties: a refused file gives its reason and leaves the result as it
// was; accepted key material passes the validation and, written out in the
// key file's form, reads back as itself.
#include "core/DqtUtils.h"
#include "core/ScramblerKeys.h"

#include "FuzzSupport.h"

#include <string>

namespace {

std::string Row(const SScramblerKeyRow& row, bool withStart)
{
    std::string s = withStart ? "$" + HexDigits(row.dwStart, 8) : "";
    for (std::size_t i = 0; i < row.dwTaps.size(); ++i)
        s += (s.empty() ? "$" : ",$") + HexDigits(row.dwTaps[i], 8);
    return s;
}

bool SameRow(const SScramblerKeyRow& a, const SScramblerKeyRow& b)
{
    return a.dwStart == b.dwStart && a.dwTaps == b.dwTaps;
}

// The page source text can be written as an ini value when it has no line
// break and no blank at either end (the reader trims values).
bool Writable(const std::string& text)
{
    if (text.find_first_of("\r\n") != std::string::npos)
        return false;
    return text.empty() || (static_cast<unsigned char>(text.front()) > ' ' &&
                            static_cast<unsigned char>(text.back()) > ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file =
        fuzz::ScratchFile("ScramblerKeys.ini", std::string_view(reinterpret_cast<const char*>(data), size));
    TScramblerKeys keys;
    keys.byAppExportKey = 0xA5;  // a mark: a refused file leaves it
    std::string why;
    if (!ReadScramblerKeysFile(file, DefaultScramblerKeys(), keys, why)) {
        FUZZ_CHECK(!why.empty());
        FUZZ_CHECK(keys.byAppExportKey == 0xA5 && keys.sPageSource.empty());
        return 0;
    }
    FUZZ_CHECK(why.empty());
    FUZZ_CHECK(ValidateScramblerKeys(keys, why), "%s", why.c_str());

    const std::string source = Utf16ToUtf8(keys.sPageSource);
    std::string text = "[Rows]\r\n";
    for (int r = 0; r < ScramblerKeyRowCount; ++r)
        text += "Row" + std::to_string(r) + "=" + Row(keys.Rows[static_cast<std::size_t>(r)], true) + "\r\n";
    text += "[PageGenerator]\r\nSeed=0x" + HexDigits(keys.PageGenerator.dwStart, 8) + "\r\nTaps=" +
            Row(keys.PageGenerator, false) + "\r\n";
    if (Writable(source))
        text += "[PageSource]\r\nText=" + source + "\r\n";
    text += "[Users]\r\nBinarySettings=" + std::to_string(keys.byBinarySettingsKey) +
            "\r\nAppExport=" + std::to_string(keys.byAppExportKey) +
            "\r\nDiagnosticLog=" + std::to_string(keys.byDiagnosticLogKey) + "\r\n";
    const std::string again = fuzz::ScratchFile("ScramblerKeysAgain.ini", text);
    TScramblerKeys back;
    FUZZ_CHECK(ReadScramblerKeysFile(again, keys, back, why), "%s\n%s", why.c_str(), text.c_str());
    for (int r = 0; r < ScramblerKeyRowCount; ++r)
        FUZZ_CHECK(SameRow(back.Rows[static_cast<std::size_t>(r)], keys.Rows[static_cast<std::size_t>(r)]));
    FUZZ_CHECK(SameRow(back.PageGenerator, keys.PageGenerator));
    FUZZ_CHECK(back.sPageSource == keys.sPageSource);
    FUZZ_CHECK(back.byBinarySettingsKey == keys.byBinarySettingsKey && back.byAppExportKey == keys.byAppExportKey &&
               back.byDiagnosticLogKey == keys.byDiagnosticLogKey);
    return 0;
}
