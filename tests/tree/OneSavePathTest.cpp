// Every file the program writes goes through one save path
// (core/SavePath.cpp), which claims it, locks it and writes only regular
// files. This test reads every source of the program's folders and fails on
// a writer outside it: fopen with a writing mode (or a mode that is not a
// plain text), an output file stream, a POSIX open or creat that writes, a
// Qt file opened for writing or a QSaveFile, a copy of a file, an archive
// opened for writing. A second test shows that the finder sees each form.
#include "tests/support/TempFolder.h"
#include "tests/tree/ProgramSources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using treetests::code;

// The save path itself.
const char* const SavePathFile = "core/SavePath.cpp";

// The writers on these lines of text, as "<line>: <text>".
std::vector<std::string> writersIn(const std::string& text)
{
    static const std::vector<std::regex> patterns = {
        // fopen / freopen / fdopen with a mode that writes, or one not
        // given as a literal.
        std::regex(R"(\b(fopen|freopen|fdopen|popen)\s*\([^;]*,\s*"[^"]*[wa+][^"]*")"),
        std::regex(R"(\b(fopen|freopen|fdopen|popen)\s*\([^;"]*,\s*[A-Za-z_][\w:.]*\s*\))"),
        std::regex(R"(\b(std::)?(basic_)?ofstream\b)"),
        std::regex(R"(\b(std::)?(basic_)?fstream\b)"),
        std::regex(R"(\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b)"),
        std::regex(R"(\bcreat\s*\()"),
        std::regex(R"(\b(ftruncate|truncate)\s*\()"),
        std::regex(R"(\bQSaveFile\b)"),
        std::regex(R"(\bQ(IODevice|IODeviceBase|File)::(WriteOnly|ReadWrite|Append|Truncate)\b)"),
        std::regex(R"(\b(std::filesystem::|fs::)copy(_file|_symlink)?\s*\()"),
        std::regex(R"(\bcopy_file\s*\()"),
        // An archive opened on a file writes it itself; one made in memory
        // is saved through the save path.
        std::regex(R"(\bzip_(open|source_file|fdopen)\s*\()"),
    };
    std::vector<std::string> found;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string c = code(line);
        if (c.find("#include") != std::string::npos)
            continue;
        // Only lines with a word of a writer go through the patterns.
        static const char* const words[] = {"open", "stream", "O_", "creat", "trunc", "QSave", "::Write",
                                            "::ReadWrite", "::Append", "::Truncate", "copy", "zip_"};
        bool candidate = false;
        for (const char* w : words)
            candidate = candidate || c.find(w) != std::string::npos;
        if (!candidate)
            continue;
        for (const std::regex& p : patterns)
            if (std::regex_search(c, p)) {
                found.push_back(std::to_string(number) + ": " + line);
                break;
            }
    }
    return found;
}

TEST(OneSavePath, NoFileOfTheProgramWritesAFileOutsideTheSavePath)
{
    std::vector<std::string> outside;
    bool sawSavePath = false;
    const int files = treetests::forEachProgramSource([&](const std::string& name, const std::string& text) {
        const std::vector<std::string> writers = writersIn(text);
        if (name == SavePathFile) {
            sawSavePath = !writers.empty();
            return;
        }
        for (const std::string& w : writers)
            outside.push_back(name + ":" + w);
    });
    EXPECT_GT(files, 100);
    EXPECT_TRUE(sawSavePath) << "the save path writes nothing the finder knows: the finder is blind";
    std::string list;
    for (const std::string& o : outside)
        list += "\n  " + o;
    EXPECT_TRUE(outside.empty()) << "writers outside " << SavePathFile << ":" << list;
}

// The finder sees each form a writer takes, and lets readers be.
TEST(OneSavePath, TheFinderSeesEveryFormOfWriter)
{
    const char* const writers[] = {
        R"(std::FILE* f = std::fopen(name.c_str(), "wb");)",
        R"(FILE* f = fopen(name, "a");)",
        R"(f = std::fopen(name.c_str(), "r+b");)",
        R"(f = std::fopen(name.c_str(), mode);)",
        R"(std::ofstream out(temp, std::ios::binary);)",
        R"(std::fstream both(name);)",
        R"(const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);)",
        R"(fd = open(name, O_RDWR);)",
        R"(fd = ::open(name.c_str(),)" "\n" R"(              O_CREAT | O_EXCL, 0666);)",
        R"(creat(name, 0644);)",
        R"(::ftruncate(fd, 0);)",
        R"(QSaveFile file(name);)",
        R"(file.open(QIODevice::WriteOnly | QIODevice::Text);)",
        R"(file.open(QFile::Append);)",
        R"(std::filesystem::copy_file(from, to);)",
        R"(zip_t* z = zip_open(name.c_str(), ZIP_CREATE, &err);)",
    };
    for (const char* w : writers)
        EXPECT_FALSE(writersIn(w).empty()) << w;
    const char* const readers[] = {
        R"(std::FILE* f = std::fopen(name.c_str(), "rb");)",
        R"(std::ifstream in(name, std::ios::binary);)",
        R"(const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);)",
        R"(file.open(QIODevice::ReadOnly);)",
        R"(// a comment that says std::ofstream or O_WRONLY)",
        R"(const std::string copy = text;)",
        R"(std::copy(from.begin(), from.end(), to);)",
    };
    for (const char* r : readers)
        EXPECT_TRUE(writersIn(r).empty()) << r;
}

}  // namespace
