// The program's, the user's documents and the user's data folders, and the
// in-memory settings store that serves when no real one is installed.
#include "platform/Platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Stops at one character so that "/" and "///" both stay "/".
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};  // the XDG rules ignore relative paths
    return withoutTrailingSlash(value);
}

// HOME wins when set and not empty; otherwise the user's password entry is looked up with a
// reentrant call into a 16 KiB buffer, and "/" is the last answer.
std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return withoutTrailingSlash(home);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return withoutTrailingSlash(found->pw_dir);
    return "/";
}

// Strips spaces, tabs, CR and LF at both ends; a blank line gives an empty string.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents" (a path
// relative to the home folder) or XDG_DOCUMENTS_DIR="/absolute/path".
std::string documentsFromUserDirsLine(const std::string& rawLine, const std::string& home)
{
    static const std::string key = "XDG_DOCUMENTS_DIR";
    const std::string line = trim(rawLine);
    // A prefix match only: a longer name such as XDG_DOCUMENTS_DIRX is refused at the next step,
    // because its rest does not start with '='.
    if (line.compare(0, key.size(), key) != 0)
        return {};
    std::string rest = trim(line.substr(key.size()));
    if (rest.empty() || rest[0] != '=')
        return {};
    rest = trim(rest.substr(1));
    if (rest.size() < 2 || rest[0] != '"')
        return {};
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        // A backslash takes the next character literally, so \" does not close the value; a
        // backslash at the very end is kept as itself.
        if (c == '\\' && i + 1 < rest.size()) {
            value += rest[++i];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            value += c;
        }
    }
    // A value without its closing quote makes the whole line count as no answer.
    if (!closed)
        return {};
    static const std::string homeVar = "$HOME";
    // "$HOME" is expanded only when the value ends there or a slash follows. Example: with home
    // "/home/u", "$HOME/Documents" gives "/home/u/Documents", while "$HOMEX" is not expanded and,
    // not being absolute, gives empty.
    if (value.compare(0, homeVar.size(), homeVar) == 0 &&
        (value.size() == homeVar.size() || value[homeVar.size()] == '/'))
        return withoutTrailingSlash(home + value.substr(homeVar.size()));
    if (!value.empty() && value[0] == '/')
        return withoutTrailingSlash(value);
    return {};
}

// Creates every prefix that ends before a slash, then the whole path; starting at 1 skips the bare
// root. An existing folder is not an error, and the answer is whether the full path is a directory
// at the end.
bool makeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keys are normalised from backslashes to slashes, so "A\B" and "A/B" name the same value; writes
// always succeed and every access holds the mutex.
class MemorySettingsStore final : public SettingsStore {
public:
    bool read(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = values_.find(normalised(key));
        if (it == values_.end())
            return false;
        value = it->second;
        return true;
    }

    bool write(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        values_[normalised(key)] = value;
        return true;
    }

private:
    static std::string normalised(std::string key)
    {
        for (char& c : key)
            if (c == '\\')
                c = '/';
        return key;
    }

    std::mutex lock_;
    std::map<std::string, std::string> values_;
};

MemorySettingsStore& fallbackStore()
{
    // One store for the process, made on first use.
    static MemorySettingsStore instance;
    return instance;
}

std::atomic<SettingsStore*> installedStore {nullptr};

}  // namespace

// Computed once: the link to the running executable is read with one byte spare, and its parent
// folder is the answer, or "/" for an executable at the root. When the link gives no slash, the
// current folder is used, and "." when even that fails.
std::string programFolder()
{
    static const std::string folder = [] {
        std::vector<char> buffer(4096);
        const auto n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        std::string path;
        if (n > 0)
            path.assign(buffer.data(), static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) {
            if (char* cwd = ::getcwd(nullptr, 0)) {
                std::string here = cwd;
                std::free(cwd);
                return here;
            }
            return std::string(".");
        }
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }();
    return folder;
}

// Order: an absolute XDG_DOCUMENTS_DIR in the environment, then the user-dirs.dirs file under the
// config folder, then Documents in the home folder.
std::string documentsFolder()
{
    if (std::string direct = absoluteEnv("XDG_DOCUMENTS_DIR"); !direct.empty())
        return direct;
    const std::string home = homeFolder();
    std::string config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty())
        config = home + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    std::string found;
    for (std::string line; std::getline(dirs, line);) {
        if (std::string value = documentsFromUserDirsLine(line, home); !value.empty())
            found = value;  // the last assignment holds, as in the shell
    }
    if (!found.empty())
        return found;
    return withoutTrailingSlash(home + "/Documents");
}

std::string userDataFolder()
{
    std::string data = absoluteEnv("XDG_DATA_HOME");
    if (data.empty())
        data = homeFolder() + "/.local/share";
    return withoutTrailingSlash(data + "/VarsenInterfaceSoftware");
}

// The program folder when the process may write there; otherwise the user's data folder, created
// with its parents first.
std::string writableProgramFolder()
{
    const std::string program = programFolder();
    if (::access(program.c_str(), W_OK) == 0)
        return program;
    const std::string data = userDataFolder();
    makeFolders(data);
    return data;
}

void setSettingsStore(SettingsStore* impl)
{
    installedStore.store(impl);
}

// Read on each call, so a store installed later is used from then on; with none installed, the
// in-memory fallback answers.
SettingsStore& settingsStore()
{
    SettingsStore* impl = installedStore.load();
    return impl ? *impl : static_cast<SettingsStore&>(fallbackStore());
}

}  // namespace platform
