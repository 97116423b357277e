// "RequiredFiles.txt", the installation's list of required files. The input
// is the list. Properties: the check ends and never raises; every entry has
// a path, and no field holds a line break or a zero byte; the entries
// written back as comma text (every field quoted) read back as themselves;
// each finding is one of the check's lines, one at most per entry.
#include "core/StartupCheck.h"

#include "FuzzSupport.h"

#include <string>
#include <vector>

namespace {

std::string Quoted(const std::string& field)
{
    std::string s = "\"";
    for (const char c : field) {
        s += c;
        if (c == '"')
            s += '"';
    }
    return s + '"';
}

bool IsFindingLine(const std::string& line)
{
    for (const char* prefix : {"Required directory missing:", "Required file missing: ", "File: ",
                               "Required file list could not be read: "})
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::vector<std::vector<std::string>> entries = RequiredFilesEntries(content);
    std::string written;
    for (const auto& fields : entries) {
        FUZZ_CHECK(!fields.empty() && !fields[0].empty());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            FUZZ_CHECK(fields[i].find('\n') == std::string::npos && fields[i].find('\0') == std::string::npos);
            written += (i ? "," : "") + Quoted(fields[i]);
        }
        written += "\r\n";
    }
    FUZZ_CHECK(RequiredFilesEntries(written) == entries);

    fuzz::ScratchFile(RequiredFilesName, content);
    const TRequiredFilesCheck check = CheckRequiredFiles(fuzz::ScratchFolder());
    FUZZ_CHECK(check.bListFound);
    FUZZ_CHECK(check.bPassed == check.sFindings.empty());
    std::size_t lines = 0;
    for (std::size_t at = 0; at < check.sFindings.size(); ++lines) {
        const std::size_t end = check.sFindings.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos, "findings end in CR LF");
        FUZZ_CHECK(IsFindingLine(check.sFindings.substr(at, end - at)));
        at = end + 2;
    }
    FUZZ_CHECK(lines <= entries.size() || lines == 1);
    return 0;
}
