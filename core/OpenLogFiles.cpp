/*
 * Keeps one program-wide map from a file's device and inode pair to the name of the log writing
 * it, guarded by a single mutex. ClaimLogFile adds an entry only when the pair is free,
 * ReleaseLogFile removes it, and LogWriterOf stats a name to get its pair and looks that up.
 */
#include "core/OpenLogFiles.h"

#include <map>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace {

struct TClaims {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, std::string> writers;
};

TClaims& claims()
{
    static TClaims c;
    return c;
}

}  // namespace

bool ClaimLogFile(dev_t device, ino_t inode, const std::string& writer, std::string& heldBy)
{
    TClaims& c = claims();
    std::lock_guard<std::mutex> guard(c.lock);
    // emplace leaves an existing entry untouched, so a second claim on the same pair fails and
    // reports the first writer until ReleaseLogFile drops it.
    const auto [at, added] = c.writers.emplace(std::make_pair(device, inode), writer);
    if (!added) {
        heldBy = at->second;
        return false;
    }
    return true;
}

void ReleaseLogFile(dev_t device, ino_t inode)
{
    TClaims& c = claims();
    std::lock_guard<std::mutex> guard(c.lock);
    c.writers.erase(std::make_pair(device, inode));
}

std::string LogWriterOf(const std::string& fileName)
{
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    TClaims& c = claims();
    std::lock_guard<std::mutex> guard(c.lock);
    const auto at = c.writers.find(std::make_pair(st.st_dev, st.st_ino));
    return at == c.writers.end() ? std::string() : at->second;
}

std::string LogFileInUseMessage(const std::string& fileName, const std::string& writer)
{
    return "The file <" + fileName + "> is being written by " + writer +
           ". Choose another file, or stop that log first.";
}
