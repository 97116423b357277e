// Text out of files, for tests that compare what a program wrote or read
// what a README says.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// A file's bytes as they stand (empty when it cannot be read).
inline std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts between pairs of backticks, in order; an unpaired last one is
// left out.
inline std::vector<std::string> backticked(const std::string& text)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = text.find('`', at)) != std::string::npos) {
        const std::size_t close = text.find('`', at + 1);
        if (close == std::string::npos)
            break;
        found.push_back(text.substr(at + 1, close - at - 1));
        at = close + 1;
    }
    return found;
}

}  // namespace testsupport
