// Loading libraries by the names the program knows them under, with the
// entry callback that the Windows loader would run.
#include "platform/Platform.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

struct Library {
    void* handle = nullptr;
    std::string path;
};

namespace {

using EntryCallback = int (*)(void* module, std::uint32_t reason, void* reserved);

constexpr std::uint32_t kProcessDetach = 0;
constexpr std::uint32_t kProcessAttach = 1;

// Handles opened through this layer, with how many of our Library objects
// hold each: dlopen hands back the same handle for a library that is already
// open, and the attach and detach must come once per library, as on Windows.
// Recursive because an entry callback may itself load a library.
std::recursive_mutex& loaderLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::map<void*, int>& openCounts()
{
    static std::map<void*, int> counts;
    return counts;
}

std::string lastDlError()
{
    const char* text = dlerror();
    return text ? std::string(text) : std::string("unknown reason");
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The real path behind a handle, which for a system search is not the name
// we asked for.
std::string handlePath(void* handle, const std::string& fallback)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0])
        return map->l_name;
    return fallback;
}

int callEntry(EntryCallback entry, void* handle, std::uint32_t reason)
{
    try {
        return entry(handle, reason, nullptr);
    } catch (...) {
        // An entry callback that throws has failed; on attach that refuses
        // the library.
        return 0;
    }
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

}  // namespace

Library* loadLibrary(const std::string& name, const std::string& besideFolder, std::string* error)
{
    auto fail = [&](const std::string& why) -> Library* {
        if (error)
            *error = why;
        return nullptr;
    };
    if (name.empty())
        return fail("No library name was given.");

    // "Kiv3_3.DLL" -> stem "Kiv3_3"; the folder part of a path is kept apart.
    std::string folder;
    std::string file = name;
    const auto slash = name.rfind('/');
    const bool isPath = slash != std::string::npos;
    if (isPath) {
        folder = name.substr(0, slash);
        if (folder.empty())
            folder = "/";
        file = name.substr(slash + 1);
    } else {
        folder = besideFolder.empty() ? programFolder() : besideFolder;
    }
    const auto dot = file.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
    const std::string soName = "lib" + stem + ".so";

    std::vector<std::string> candidates;
    if (!file.empty())
        candidates.push_back(joinPath(folder, file));
    if (!stem.empty() && soName != file)
        candidates.push_back(joinPath(folder, soName));
    if (!isPath && !stem.empty())
        candidates.push_back(soName);  // no "/": the system's own search

    std::lock_guard<std::recursive_mutex> guard(loaderLock());
    void* handle = nullptr;
    std::string openedAs;
    std::string brokenReason;  // a file that exists but would not open says more than "not found"
    for (const auto& candidate : candidates) {
        const bool searched = candidate.find('/') == std::string::npos;
        if (!searched && !fileExists(candidate))
            continue;
        dlerror();
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            openedAs = candidate;
            break;
        }
        const std::string why = lastDlError();
        // The search reports a library it did not find under the name asked
        // for; anything else means it found one that would not open.
        const bool notFound = searched && why.rfind(candidate + ": cannot open shared object file", 0) == 0;
        if (!notFound && brokenReason.empty())
            brokenReason = why;
    }
    if (!handle) {
        if (!brokenReason.empty())
            return fail("Library " + name + " could not be loaded: " + brokenReason);
        return fail("Library " + name + " was not found (looked in " + folder + " for " + file +
                    (soName != file ? " and " + soName : std::string()) +
                    (isPath ? std::string(")") : ", then for " + soName + " in the system's search)"));
    }

    auto& counts = openCounts();
    int& count = counts[handle];
    if (count == 0) {
        dlerror();
        auto entry = reinterpret_cast<EntryCallback>(dlsym(handle, "DllMain"));
        if (entry && callEntry(entry, handle, kProcessAttach) == 0) {
            // As the Windows loader does after a refused attach.
            callEntry(entry, handle, kProcessDetach);
            counts.erase(handle);
            dlclose(handle);
            return fail("Library " + name + " refused to load: its start-up routine (DllMain) answered 0.");
        }
    }
    ++count;

    auto* lib = new Library;
    lib->handle = handle;
    lib->path = handlePath(handle, openedAs);
    return lib;
}

void* librarySymbol(Library* lib, const char* name)
{
    if (!lib || !lib->handle || !name)
        return nullptr;
    return dlsym(lib->handle, name);
}

void unloadLibrary(Library* lib)
{
    if (!lib)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(loaderLock());
        auto& counts = openCounts();
        auto it = counts.find(lib->handle);
        if (it != counts.end() && --it->second <= 0) {
            counts.erase(it);
            if (auto entry = reinterpret_cast<EntryCallback>(dlsym(lib->handle, "DllMain")))
                callEntry(entry, lib->handle, kProcessDetach);
        }
        dlclose(lib->handle);
    }
    delete lib;
}

std::string libraryPath(const Library* lib)
{
    return lib ? lib->path : std::string();
}

std::string moduleFolderOf(const void* address)
{
    Dl_info info {};
    link_map* map = nullptr;
    if (!address || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return {};
    // The executable's own entry has no name of its own (dladdr would give
    // argv[0], which may be relative).
    if (!map || !map->l_name || !map->l_name[0])
        return programFolder();
    std::string path = map->l_name;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
