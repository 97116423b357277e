// The sources of the program's folders, as the tree tests that look for
// one kind of call in all of them read them: every .h, .cpp and .c below
// platform, core, firmware, tessiqlink and ui, by its name relative to the
// source folder, with its text.
#pragma once

#include "tests/support/TextFiles.h"

#include <filesystem>
#include <functional>
#include <string>

namespace treetests {

inline const char* const ProgramRoots[] = {"platform", "core", "firmware", "tessiqlink", "ui"};

// The line without its // comment (a "//" inside a string is rare enough
// here to be taken as a comment).
inline std::string code(const std::string& line)
{
    const std::size_t at = line.find("//");
    return at == std::string::npos ? line : line.substr(0, at);
}

// Calls `each(name, text)` for every source; answers how many there were,
// or -1 when a folder is missing.
inline int forEachProgramSource(const std::function<void(const std::string&, const std::string&)>& each)
{
    namespace fs = std::filesystem;
    const fs::path root = VARSEN_SOURCE_DIR;
    int files = 0;
    for (const char* top : ProgramRoots) {
        if (!fs::is_directory(root / top))
            return -1;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c"))
                continue;
            ++files;
            each(fs::relative(entry.path(), root).generic_string(), testsupport::fileText(entry.path()));
        }
    }
    return files;
}

}  // namespace treetests
