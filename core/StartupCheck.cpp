#include "core/StartupCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/DqtUtils.h"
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
// end adds an empty last field.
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
    }
    return fields;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A UTF-8 byte order mark is not part of the first path.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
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

TRequiredFilesCheck CheckRequiredFiles(const std::string& folderArg)
{
    TRequiredFilesCheck check;
    std::string folder = folderArg.empty() ? platform::programFolder() : folderArg;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    const std::string listPath = folder + "/" + RequiredFilesName;
    std::error_code ec;
    if (!fs::exists(listPath, ec))
        return check;
    check.bListFound = true;

    std::ifstream in(listPath, std::ios::binary);
    std::ostringstream content;
    if (in)
        content << in.rdbuf();
    if (!in || fs::is_directory(listPath, ec)) {
        check.bPassed = false;
        check.sFindings = "Required file list could not be read: " + listPath + kLineEnd;
        return check;
    }

    for (const std::string& line : SplitLines(content.str())) {
        const std::vector<std::string> fields = SplitCommaText(line);
        // A line without a path lists nothing.
        if (fields.empty() || fields[0].empty())
            continue;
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

    check.bPassed = check.sFindings.empty();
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
