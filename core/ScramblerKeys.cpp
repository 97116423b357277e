/*
 * Holds the scrambler's key material: built-in defaults, the copy in use, a reader for key files,
 * and the checks every set must pass. The first call of ScramblerKeys looks for the key file
 * beside the program once and loads it through LoadScramblerKeys. That goes through
 * ReadScramblerKeysFile, which refuses unknown names, lays each value found over the defaults, and
 * validates the whole set before handing it back. Load and Set replace the copy in use only with a
 * set that passed ValidateScramblerKeys; ResetScramblerKeys copies the defaults back.
 */
#include "core/ScramblerKeys.h"

#include "core/DqtUtils.h"
#include "core/IniFile.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

// Every default row feeds back from bit 31, so the register step is a
// bijection: a register that does not start at 0 never reaches 0.
TScramblerKeys BuildDefaults()
{
    TScramblerKeys k;
    k.Rows = {{
        {0x5A3C96E1u, {31, 27, 19, 6, 2}},
        {0x1F2E3D4Cu, {31, 25, 14, 9, 3}},
        {0xC3A5F00Fu, {31, 29, 17, 11, 5}},
        {0x6B8D2E47u, {31, 23, 16, 7, 1}},
        {0x9E3779B9u, {31, 26, 20, 12, 4}},
        {0x2545F491u, {31, 28, 21, 13, 0}},
    }};
    k.PageGenerator = {0x7F4A7C15u, {31, 24, 18, 10, 3}};
    k.sPageSource =
        u"Varsen page table source. Flow is measured by the time an ultrasonic "
        u"pulse takes to cross the pipe with and against the stream; the meter "
        u"turns the difference into a velocity, the velocity into a rate, and the "
        u"rate into a running total shown on its display. Pages of firmware travel "
        u"to the meter one at a time and are checked before they are kept.";
    // Each user key picks row key mod 6: 0x35 = 53 gives 5, 0x2C = 44 gives 2 and 0x4B = 75 gives
    // 3, three different rows as ValidateScramblerKeys demands.
    k.byBinarySettingsKey = 0x35;  // row 5
    k.byAppExportKey = 0x2C;       // row 2
    k.byDiagnosticLogKey = 0x4B;   // row 3
    return k;
}

TScramblerKeys& CurrentKeys()
{
    // Starts as a copy of the defaults. Every Set, Load and Reset assigns into it, so references
    // from ScramblerKeys() stay valid while their contents change.
    static TScramblerKeys keys = DefaultScramblerKeys();
    return keys;
}

std::string Upper(std::string s)
{
    // Used so that section and key names match whatever their case.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A number of the key file: decimal, or hexadecimal with "$" or "0x".
bool ParseNumber(const std::string& text, std::uint32_t& value)
{
    std::int32_t v = 0;
    if (!TIniFile::TextToInteger(text, v))
        return false;
    // A negative number wraps: -1 becomes 0xFFFFFFFF, so a [Users] value of -1 fails the check
    // against 255.
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool ParseList(const std::string& text, std::size_t count, std::vector<std::uint32_t>& out)
{
    out.clear();
    std::stringstream ss(text);
    std::string item;
    // Items are split at commas and each must be a number. The count must match exactly, so six
    // numbers where five taps are asked for are refused.
    while (std::getline(ss, item, ',')) {
        std::uint32_t v;
        if (!ParseNumber(item, v))
            return false;
        out.push_back(v);
    }
    return out.size() == count;
}

bool ValidateRow(const SScramblerKeyRow& row, const std::string& name, std::string& sError)
{
    // A zero register stays zero under the step (zero shifted, and the parity of zero), so it
    // would give a stream of zero keys.
    if (row.dwStart == 0) {
        sError = name + ": the start value is 0, which gives no key stream";
        return false;
    }
    // Taps are compared by their low five bits, as TapMask uses them, so 3 and 35 count as the
    // same tap.
    for (int i = 0; i < ScramblerTapCount; ++i)
        for (int j = i + 1; j < ScramblerTapCount; ++j)
            if ((row.dwTaps[static_cast<std::size_t>(i)] & 31) == (row.dwTaps[static_cast<std::size_t>(j)] & 31)) {
                sError = name + ": tap " + std::to_string(row.dwTaps[static_cast<std::size_t>(i)] & 31) +
                         " is given twice, and a repeated tap cancels itself";
                return false;
            }
    return true;
}

}  // namespace

const TScramblerKeys& DefaultScramblerKeys()
{
    static const TScramblerKeys defaults = BuildDefaults();
    return defaults;
}

bool ValidateScramblerKeys(const TScramblerKeys& keys, std::string& sError)
{
    for (int r = 0; r < ScramblerKeyRowCount; ++r)
        if (!ValidateRow(keys.Rows[static_cast<std::size_t>(r)], "Key row " + std::to_string(r), sError))
            return false;
    if (!ValidateRow(keys.PageGenerator, "Page generator", sError))
        return false;
    // The length is counted in UTF-16 code units.
    if (keys.sPageSource.size() < 256) {
        sError = "Page source text has " + std::to_string(keys.sPageSource.size()) +
                 " characters; at least 256 are needed";
        return false;
    }
    // Keys are compared by the row they select, so 6 and 12 both select row 0 and are refused.
    const int a = keys.byBinarySettingsKey % ScramblerKeyRowCount;
    const int b = keys.byAppExportKey % ScramblerKeyRowCount;
    const int c = keys.byDiagnosticLogKey % ScramblerKeyRowCount;
    if (a == b || a == c || b == c) {
        sError = "The user keys (BinarySettings, AppExport, DiagnosticLog) must select three different key rows";
        return false;
    }
    // The error text is cleared only on success.
    sError.clear();
    return true;
}

bool ReadScramblerKeysFile(const std::string& sFileName, const TScramblerKeys& base,
                           TScramblerKeys& out, std::string& sError)
{
    TIniFile ini;
    std::string why;
    if (!ini.LoadFromFile(sFileName, &why)) {
        sError = "Key file <" + sFileName + "> cannot be read: " + why;
        return false;
    }
    auto fault = [&](const std::string& what) {
        sError = "Key file <" + sFileName + "> refused: " + what;
        return false;
    };
    // A misspelt name would otherwise leave a default in place unnoticed.
    static const std::map<std::string, std::vector<std::string>> known = {
        {"ROWS", {"ROW0", "ROW1", "ROW2", "ROW3", "ROW4", "ROW5"}},
        {"PAGEGENERATOR", {"SEED", "TAPS"}},
        {"PAGESOURCE", {"TEXT"}},
        {"USERS", {"BINARYSETTINGS", "APPEXPORT", "DIAGNOSTICLOG"}},
    };
    // Every name is checked before any value is read, so a file with one unknown name is refused
    // with none of its values taken.
    for (const std::string& section : ini.ReadSections()) {
        const auto it = known.find(Upper(section));
        if (it == known.end())
            return fault("unknown section [" + section + "]");
        for (const std::string& key : ini.ReadSection(section))
            if (std::find(it->second.begin(), it->second.end(), Upper(key)) == it->second.end())
                return fault("unknown key " + key + " in [" + section + "]");
    }

    // Values go into a copy of base, and out changes only after the whole set has passed
    // validation.
    TScramblerKeys k = base;
    std::vector<std::uint32_t> list;
    std::uint32_t v = 0;
    for (int r = 0; r < ScramblerKeyRowCount; ++r) {
        const std::string name = "Row" + std::to_string(r);
        if (!ini.ValueExists("Rows", name))
            continue;
        // A row named in the file needs all six numbers; a row not named keeps base's values.
        if (!ParseList(ini.ReadString("Rows", name, ""), 1 + ScramblerTapCount, list))
            return fault(name + " needs a start value and five taps, as numbers");
        SScramblerKeyRow& row = k.Rows[static_cast<std::size_t>(r)];
        row.dwStart = list[0];
        std::copy(list.begin() + 1, list.end(), row.dwTaps.begin());
    }
    if (ini.ValueExists("PageGenerator", "Seed")) {
        if (!ParseNumber(ini.ReadString("PageGenerator", "Seed", ""), v))
            return fault("[PageGenerator] Seed is not a number");
        k.PageGenerator.dwStart = v;
    }
    if (ini.ValueExists("PageGenerator", "Taps")) {
        if (!ParseList(ini.ReadString("PageGenerator", "Taps", ""), ScramblerTapCount, list))
            return fault("[PageGenerator] Taps needs five numbers");
        std::copy(list.begin(), list.end(), k.PageGenerator.dwTaps.begin());
    }
    if (ini.ValueExists("PageSource", "Text"))
        k.sPageSource = Utf8ToUtf16(ini.ReadString("PageSource", "Text", ""));
    // Member pointers let one loop read, check and store the three user keys.
    const std::pair<const char*, std::uint8_t TScramblerKeys::*> users[] = {
        {"BinarySettings", &TScramblerKeys::byBinarySettingsKey},
        {"AppExport", &TScramblerKeys::byAppExportKey},
        {"DiagnosticLog", &TScramblerKeys::byDiagnosticLogKey},
    };
    for (const auto& [name, field] : users) {
        if (!ini.ValueExists("Users", name))
            continue;
        // The range is checked before the byte cast, which would otherwise wrap, so 256 is refused
        // rather than taken as 0.
        if (!ParseNumber(ini.ReadString("Users", name, ""), v) || v > 255)
            return fault(std::string("[Users] ") + name + " needs a number from 0 to 255");
        k.*field = static_cast<std::uint8_t>(v);
    }
    if (!ValidateScramblerKeys(k, why))
        return fault(why);
    out = std::move(k);
    sError.clear();
    return true;
}

bool SetScramblerKeys(const TScramblerKeys& keys, std::string& sError)
{
    if (!ValidateScramblerKeys(keys, sError))
        return false;
    CurrentKeys() = keys;
    return true;
}

bool LoadScramblerKeys(const std::string& sFileName, std::string& sError)
{
    TScramblerKeys k;
    // The file is read over the built-in defaults, not over the material in use, so keys an
    // earlier load set and this file leaves out fall back to their defaults.
    if (!ReadScramblerKeysFile(sFileName, DefaultScramblerKeys(), k, sError))
        return false;
    CurrentKeys() = std::move(k);
    return true;
}

void ResetScramblerKeys()
{
    // The defaults are copied back without validation.
    CurrentKeys() = DefaultScramblerKeys();
}

std::string ScramblerKeysFileName()
{
    std::string folder = platform::programFolder();
    // A '/' is added unless the folder already ends with one; an empty folder gives the bare name,
    // relative to the working directory.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "ScramblerKeys.ini";
}

const TScramblerKeys& ScramblerKeys()
{
    static std::once_flag once;
    // Runs once per process, so the file is never read again. A Set or Load made before the first
    // call here is overwritten when a sound file is found.
    std::call_once(once, [] {
        const std::string name = ScramblerKeysFileName();
        // Only a file that is there is loaded (a missing one is no fault);
        // the load refuses what is no regular file.
        struct stat there {};
        // Any stat failure, not only a missing file, keeps the current material without a message.
        if (::stat(name.c_str(), &there) != 0)
            return;
        std::string sError;
        // A refused file is reported once through the prompt, and the material in use stays as it
        // was.
        if (!LoadScramblerKeys(name, sError))
            platform::ask("Scrambler keys", sError + "\nThe built-in key material is used.",
                          platform::PromptButtons::Ok, platform::PromptIcon::Warning);
    });
    return CurrentKeys();
}
