// File dialogs for code without windows: the replaceable service, its
// "cancelled" fallback and the filter and extension rules every
// implementation shares.
#include "platform/Platform.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

// Serves when no dialog service is installed: it reports the request's title on standard error and
// answers a default-constructed result in which only the filter index is carried over from the
// request.
class CancellingFileDialogs final : public FileDialogs {
public:
    FileDialogResult choose(const FileDialogRequest& request) override
    {
        std::fprintf(stderr, "File dialog \"%s\" not shown: no dialog service\n", request.title.c_str());
        FileDialogResult result;
        result.filterIndex = request.filterIndex;
        return result;
    }
};

// Null means chooseFile uses its own fallback; a service set here is read again on every call.
std::atomic<FileDialogs*> installedFileDialogs {nullptr};

}  // namespace

void setFileDialogs(FileDialogs* impl)
{
    installedFileDialogs.store(impl);
}

FileDialogResult chooseFile(const FileDialogRequest& request)
{
    static CancellingFileDialogs fallback;
    FileDialogs* impl = installedFileDialogs.load();
    return (impl ? impl : &fallback)->choose(request);
}

// Splits at every bar, keeping empty pieces, then pairs neighbouring pieces as (text, pattern); an
// odd last piece is dropped. Example: "Hex|*.hex|All" gives the pieces Hex, *.hex and All, so one
// pair (Hex, *.hex); an empty filter gives one empty piece and so no pairs.
std::vector<std::pair<std::string, std::string>> parseFileFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= filter.size()) {
        const std::size_t bar = filter.find('|', start);
        if (bar == std::string::npos) {
            parts.push_back(filter.substr(start));
            break;
        }
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

// Leading dots of the extension are stripped, and the name is returned unchanged when either is
// empty, when it ends in a slash, or when its last part already holds a dot anywhere. Example:
// "out/report" with ".xbn" gives "out/report.xbn", while "out/.profile" stays as it is.
std::string applyDefaultExtension(const std::string& name, const std::string& defaultExt)
{
    std::string ext = defaultExt;
    while (!ext.empty() && ext.front() == '.')
        ext.erase(ext.begin());
    if (name.empty() || ext.empty())
        return name;
    const std::size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last.find('.') != std::string::npos)
        return name;
    return name + "." + ext;
}

}  // namespace platform
