// Every file the program reads by name goes through one read path
// (core/ReadPath.cpp), which reads regular files only, looks at them without
// blocking and caps their size. This test reads every source of the
// program's folders and fails on a reader outside it: an input file stream,
// fopen in any mode, a POSIX open for reading, a Qt file or stream opened on
// a name, QSettings on an ini file, a memory mapping of a file. A second
// test shows that the finder sees each form.
#include "tests/tree/ProgramSources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using treetests::code;

// The read path itself.
const char* const ReadPathFile = "core/ReadPath.cpp";
// Files that open a named file for reading outside the read path, and why
// that is sound. Each is the whole file: a new reader there is not hidden
// by it only if the list stays this short.
const std::map<std::string, const char*> Allowed = {
    // Opens the file a save replaces only to lock it against other writers
    // while it is replaced, and the folder to make the rename lasting; it
    // reads no byte of either.
    {"core/SavePath.cpp", "locks and folder sync, no read"},
    // The desktop's own list of the user's folders (user-dirs.dirs in the
    // user's configuration folder), which no operator names; the platform
    // layer sits beneath core and cannot use the read path.
    {"platform/Folders.cpp", "the desktop's user-dirs.dirs"},
    // The registry's place (QSettings on its own ini file, as tests give
    // it), which Qt makes and keeps; no operator names it.
    {"ui/PlatformQt.cpp", "the registry's own file"},
};

// The readers on these lines of text, as "<line>: <text>". A call spread
// over two lines is seen by joining each line with the next.
std::vector<std::string> readersIn(const std::string& text)
{
    static const std::vector<std::regex> patterns = {
        std::regex(R"(\b(std::)?(basic_)?(i|w?i)fstream\b)"),
        std::regex(R"(\b(std::)?(basic_)?filebuf\b)"),
        std::regex(R"(\b(fopen|freopen|fdopen|popen|fopen64)\s*\()"),
        std::regex(R"(\bO_RDONLY\b)"),
        std::regex(R"(\b(open|openat|open64)\s*\([^;]*,\s*0\s*\))"),
        std::regex(R"(\bQ(IODevice|IODeviceBase|File)::(ReadOnly|ReadWrite)\b)"),
        std::regex(R"(\bQFile\s+\w+\s*\()"),
        std::regex(R"(\bQFile::readAll\b)"),
        std::regex(R"(\bQSettings::IniFormat\b)"),
        std::regex(R"(\bmmap\s*\()"),
        std::regex(R"(\bzip_(open|fdopen|source_file)\s*\()"),
    };
    std::vector<std::string> found;
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(code(line));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& c = lines[i];
        if (c.find("#include") != std::string::npos)
            continue;
        static const char* const words[] = {"stream", "filebuf", "open", "O_RDONLY", "QFile", "QIODevice",
                                            "IniFormat", "mmap", "zip_"};
        bool candidate = false;
        for (const char* w : words)
            candidate = candidate || c.find(w) != std::string::npos;
        if (!candidate)
            continue;
        const std::string joined = i + 1 < lines.size() ? c + " " + lines[i + 1] : c;
        for (const std::regex& p : patterns)
            if (std::regex_search(c, p) || (c.find("open") != std::string::npos && std::regex_search(joined, p))) {
                found.push_back(std::to_string(i + 1) + ": " + c);
                break;
            }
    }
    return found;
}

TEST(OneReadPath, NoFileOfTheProgramReadsANamedFileOutsideTheReadPath)
{
    std::vector<std::string> outside;
    std::map<std::string, bool> allowedSeen;
    bool sawReadPath = false;
    const int files = treetests::forEachProgramSource([&](const std::string& name, const std::string& text) {
        const std::vector<std::string> readers = readersIn(text);
        if (name == ReadPathFile) {
            sawReadPath = !readers.empty();
            return;
        }
        if (Allowed.count(name)) {
            allowedSeen[name] = !readers.empty();
            return;
        }
        for (const std::string& r : readers)
            outside.push_back(name + ":" + r);
    });
    EXPECT_GT(files, 100);
    EXPECT_TRUE(sawReadPath) << "the read path opens nothing the finder knows: the finder is blind";
    // An entry of the list that reads nothing any more goes from it.
    for (const auto& [name, why] : Allowed)
        EXPECT_TRUE(allowedSeen[name]) << name << " (" << why << ") opens no file now: take it off the list";
    std::string list;
    for (const std::string& o : outside)
        list += "\n  " + o;
    EXPECT_TRUE(outside.empty()) << "readers outside " << ReadPathFile << ":" << list;
}

// The finder sees each form a reader takes, and lets the rest be.
TEST(OneReadPath, TheFinderSeesEveryFormOfReader)
{
    const char* const readers[] = {
        R"(std::ifstream in(name, std::ios::binary);)",
        R"(std::wifstream in(name);)",
        R"(ifstream probe(name);)",
        R"(std::filebuf buffer;)",
        R"(std::FILE* f = std::fopen(name.c_str(), "rb");)",
        R"(FILE* f = fopen(name, mode);)",
        R"(const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);)",
        R"(fd = ::open(name.c_str(),)" "\n" R"(              O_RDONLY);)",
        R"(fd = open(name, 0);)",
        R"(file.open(QIODevice::ReadOnly);)",
        R"(f.open(QFile::ReadOnly | QFile::Text);)",
        R"(QFile file(path);)",
        R"(QSettings ini(path, QSettings::IniFormat);)",
        R"(void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);)",
        R"(zip_t* z = zip_open(name.c_str(), ZIP_RDONLY, &err);)",
    };
    for (const char* r : readers)
        EXPECT_FALSE(readersIn(r).empty()) << r;
    const char* const others[] = {
        R"(if (!file.Open(fileName, TReadKind::LogFile, error)))",
        R"(ReadOutsideFile(path, TReadKind::ServicePinFile, text, why);)",
        R"(std::istringstream lines(text);)",
        R"(std::ostringstream out;)",
        R"(// a comment that says std::ifstream or O_RDONLY)",
        R"(bool IsOpen() const { return fd_ >= 0; })",
        R"(dialog.setAcceptMode(QFileDialog::AcceptOpen);)",
    };
    for (const char* o : others)
        EXPECT_TRUE(readersIn(o).empty()) << o;
}

}  // namespace
