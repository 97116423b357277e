#include "core/StartupCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/DqtUtils.h"
#include "core/ReadPath.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLineEnd = "\r\n";

bool IsSeparatorBlank(char c)
{
    return c >= 1 && c <= ' ';
}

// Comma text as the list's authors wrote it: blanks and commas separate
// fields, double quotes enclose a field (a doubled quote stands for one, a
// missing closing quote takes the rest of the line), a comma at the very
// end adds an empty last field. The line holds no zero byte (SplitLines
// ends it there); every turn of the loop still consumes at least one
// character, so no byte can hold it in place.
std::vector<std::string> SplitCommaText(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t p = 0;
    const std::size_t n = line.size();
    auto skipBlanks = [&] {
        while (p < n && IsSeparatorBlank(line[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        const std::size_t turnStart = p;
        std::string field;
        if (line[p] == '"') {
            ++p;
            while (p < n) {
                if (line[p] == '"') {
                    if (p + 1 < n && line[p + 1] == '"') {
                        field += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                field += line[p++];
            }
        } else {
            const std::size_t start = p;
            while (p < n && static_cast<unsigned char>(line[p]) > ' ' && line[p] != ',')
                ++p;
            field.assign(line.substr(start, p - start));
        }
        fields.push_back(std::move(field));
        skipBlanks();
        if (p < n && line[p] == ',') {
            if (p + 1 == n)
                fields.emplace_back();
            ++p;
            skipBlanks();
        }
        if (p == turnStart)
            ++p;  // a character that is neither field nor separator
    }
    return fields;
}

// The list's bytes as UTF-8 text: UTF-16 (little- or big-endian, told by its
// byte order mark) is converted, a UTF-8 byte order mark dropped, anything
// else taken as it stands.
std::string ListText(std::string_view bytes)
{
    const bool little = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool big = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (little || big) {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]);
            const auto b = static_cast<unsigned char>(bytes[i + 1]);
            units += static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b);
        }
        // An odd last byte is half a character, which a damaged file may end in.
        if (bytes.size() % 2 != 0)
            units += u'\uFFFD';
        return Utf16ToUtf8(units);
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return std::string(bytes);
}

// Lines split at LF, a CR before it dropped; a zero byte ends its line.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        line = line.substr(0, line.find('\0'));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string AbsolutePath(std::string path, const std::string& folder)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.front() != '/')
        path = folder + "/" + path;
    return path;
}

// The local calendar date of the file's last change.
bool FileDate(const std::string& path, int& year, int& month, int& day)
{
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec)
        return false;
    const auto system = std::chrono::file_clock::to_sys(written);
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return false;
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    return true;
}

std::string Part(const std::string& text, std::size_t from, std::size_t count)
{
    return from < text.size() ? text.substr(from, count) : std::string();
}

}  // namespace

std::vector<std::vector<std::string>> RequiredFilesEntries(std::string_view content)
{
    std::vector<std::vector<std::string>> entries;
    const std::string text = ListText(content);
    for (const std::string_view line : SplitLines(text)) {
        std::vector<std::string> fields = SplitCommaText(line);
        // A line without a path lists nothing.
        if (!fields.empty() && !fields[0].empty())
            entries.push_back(std::move(fields));
    }
    return entries;
}

namespace {

void CheckEntries(const std::vector<std::vector<std::string>>& entries, const std::string& folder,
                  TRequiredFilesCheck& check)
{
    std::error_code ec;
    for (const std::vector<std::string>& fields : entries) {
        const std::string path = AbsolutePath(fields[0], folder);

        if (path.back() == '/') {
            if (!fs::is_directory(path, ec))
                check.sFindings += "Required directory missing:" + path + kLineEnd;
            continue;
        }

        if (!fs::exists(path, ec) || fs::is_directory(path, ec)) {
            check.sFindings += "Required file missing: " + path + kLineEnd;
            continue;
        }
        if (fields.size() < 2)
            continue;

        const std::string& listed = fields[1];
        const auto wanted = std::make_tuple(SafeStrToInt(Part(listed, 0, 4)),
                                            SafeStrToInt(Part(listed, 4, 2)),
                                            SafeStrToInt(Part(listed, 6, 2)));
        int year = 0, month = 0, day = 0;
        if (!FileDate(path, year, month, day))
            continue;
        if (std::make_tuple(year, month, day) < wanted)
            check.sFindings += "File: " + path + " is dated too early" + kLineEnd;
    }
}

}  // namespace

TRequiredFilesCheck CheckRequiredFiles(const std::string& folderArg)
{
    TRequiredFilesCheck check;
    std::string listPath = RequiredFilesName;
    // The check stands before every window and promises not to raise: any
    // failure on the way is a finding, never an escape.
    try {
        std::string folder = folderArg.empty() ? platform::programFolder() : folderArg;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        listPath = folder + "/" + RequiredFilesName;

        std::string content;
        std::string why;
        TReadRefusal refusal = TReadRefusal::None;
        if (!ReadOutsideFile(listPath, TReadKind::RequiredFileList, content, why, &refusal)) {
            if (refusal == TReadRefusal::Missing)
                return check;
            // A list that is no plain file (a folder, or a pipe that would
            // never end) or cannot be read fails the check, saying why.
            check.bListFound = true;
            check.bPassed = false;
            check.sFindings = "Required file list could not be read: " + listPath + " (" + why + ")" + kLineEnd;
            return check;
        }
        check.bListFound = true;
        CheckEntries(RequiredFilesEntries(content), folder, check);
        check.bPassed = check.sFindings.empty();
    } catch (const std::exception& e) {
        check.bListFound = true;
        check.bPassed = false;
        check.sFindings += "Required file list could not be read: " + listPath + " (" + e.what() + ")" + kLineEnd;
    }
    return check;
}

std::string RequiredFilesMessage(const TRequiredFilesCheck& check)
{
    return check.sFindings + ProgramExitingText;
}

void CheckRequiredFilesOrExit(const std::string& folder)
{
    const TRequiredFilesCheck check = CheckRequiredFiles(folder);
    if (check.bPassed)
        return;
    platform::ask("VarsenInterfaceSoftware", RequiredFilesMessage(check), platform::PromptButtons::Ok,
                  platform::PromptIcon::None);
    std::exit(1);
}
