// A temporary folder for one test, removed with everything in it when the
// object goes:
//
//     testsupport::TempFolder folder;
//     folder.write("RequiredFiles.txt", "RequiredFiles.txt\n");
//     CheckRequiredFilesOrExit(folder.path());
//
// Made under $TMPDIR (or /tmp) with a name that starts with `prefix`.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace testsupport {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "varsen-test")
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing "/".
    const std::string& path() const { return path_; }
    // A path inside it (nothing is made).
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `bytes` to the file `name` inside the folder (parent folders
    // made); its full path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string full = file(name);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + full);
        return full;
    }
    // The bytes of a file inside the folder (or at a full path); empty when
    // it cannot be read.
    std::string read(const std::string& name) const
    {
        std::ifstream in(name.empty() || name[0] != '/' ? file(name) : name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

private:
    std::string path_;
};

}  // namespace testsupport
