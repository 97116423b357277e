// The layers of the source tree, read from the tree itself: every source
// folder has a README whose "May include:" line lists, in backticks, what
// its files may include; this test reads the include lines of every source
// file and fails on one that its folder's rule does not allow, on a source
// folder without a README, and on a cycle of includes among the units (a
// header and its source of the same name count as one unit) or among the
// folders (a folder that includes from another that includes back from it,
// directly or through others), and on a rule wider than its folders' use
// (a pattern none of their includes needs). Every header also compiles on
// its own: the build compiles one generated translation unit per header
// (the list is in VARSEN_HEADER_LIST), and a test checks that the list
// holds every header of the tree.
//
// Patterns of a rule: `dir/` the files directly in that folder, `dir/**`
// everything below it, `dir/*Api.h` a wildcard on the file name, a file
// path for that one file, `<Q*>` the Qt headers. A file may always include
// from its own folder. A folder whose README has no rule takes the rule of
// the nearest folder above it that has one. Only Qt is checked among the
// angle-bracket includes: where `<Q*>` is not allowed, no Qt header is.
// The ".moc" file Qt's moc makes of a source is not checked.
#include "tests/support/TempFolder.h"
#include "tests/support/TextFiles.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders that hold the program's sources (tests, benchmarks and fuzz
// targets may include anything).
const char* const SourceRoots[] = {"platform", "core", "firmware", "tessiqlink", "sim", "ui"};

// The backticked patterns after "May include" (up to the end of its
// paragraph); nothing when the README has no rule.
std::optional<std::vector<std::string>> ruleOf(const fs::path& readme)
{
    const std::string text = testsupport::fileText(readme);
    const std::size_t start = text.find("May include");
    if (start == std::string::npos)
        return std::nullopt;
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos)
        end = text.size();
    const std::string paragraph = text.substr(start, end - start);
    return testsupport::backticked(paragraph);
}

struct TInclude {
    std::string target;  // as written
    bool angle = false;
    int line = 0;
};

std::vector<TInclude> includesOf(const fs::path& file)
{
    static const std::regex pattern(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<TInclude> found;
    std::istringstream lines(testsupport::fileText(file));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        std::smatch m;
        if (std::regex_search(line, m, pattern))
            found.push_back({m[2].str(), m[1].str() == "<", number});
    }
    return found;
}

bool matches(const std::string& pattern, const std::string& path)
{
    if (pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "/**") == 0)
        return path.rfind(pattern.substr(0, pattern.size() - 2), 0) == 0;
    if (!pattern.empty() && pattern.back() == '/')
        return fs::path(path).parent_path().generic_string() + "/" == pattern;
    return fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0;
}

class TTree {
public:
    explicit TTree(fs::path root) : root_(std::move(root)) {}

    // Every problem found, one line each.
    std::vector<std::string> problems()
    {
        std::vector<std::string> out;
        for (const char* top : SourceRoots) {
            if (!fs::exists(root_ / top))
                continue;
            checkFolder(root_ / top, out);
            for (const auto& entry : fs::recursive_directory_iterator(root_ / top))
                if (entry.is_directory())
                    checkFolder(entry.path(), out);
        }
        findCycles(out);
        findFolderCycles(out);
        findWideRules(out);
        return out;
    }

private:
    static bool isSource(const fs::path& p)
    {
        const std::string ext = p.extension().string();
        return ext == ".h" || ext == ".cpp" || ext == ".c";
    }
    std::string relative(const fs::path& p) const { return fs::relative(p, root_).generic_string(); }

    std::optional<std::vector<std::string>> ruleFor(fs::path folder, std::string* owner = nullptr) const
    {
        for (; folder != root_ && folder.has_parent_path(); folder = folder.parent_path())
            if (fs::exists(folder / "README.md"))
                if (auto rule = ruleOf(folder / "README.md")) {
                    if (owner)
                        *owner = relative(folder);
                    return rule;
                }
        return std::nullopt;
    }

    // Where a quoted include points: beside the file when it is there,
    // otherwise from the top of the tree.
    std::string resolve(const fs::path& file, const std::string& target) const
    {
        const fs::path beside = file.parent_path() / target;
        if (fs::exists(beside))
            return relative(fs::weakly_canonical(beside));
        return target;
    }

    void checkFolder(const fs::path& folder, std::vector<std::string>& out)
    {
        std::vector<fs::path> sources;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && isSource(entry.path()))
                sources.push_back(entry.path());
        if (sources.empty())
            return;
        const std::string name = relative(folder);
        if (!fs::exists(folder / "README.md"))
            out.push_back(name + "/ holds sources but no README.md");
        std::string owner;
        const auto rule = ruleFor(folder, &owner);
        if (!rule) {
            out.push_back(name + "/ has no \"May include:\" rule (nor a folder above it)");
            return;
        }
        const bool qtAllowed = std::find(rule->begin(), rule->end(), "<Q*>") != rule->end();
        std::set<std::string>& used = usedPatterns_[owner];
        rules_[owner] = *rule;
        for (const fs::path& file : sources) {
            const std::string from = relative(file);
            for (const TInclude& inc : includesOf(file)) {
                if (inc.angle) {
                    if (qtAllowed && inc.target.size() > 1 && inc.target[0] == 'Q' &&
                        std::isupper(static_cast<unsigned char>(inc.target[1])) != 0)
                        used.insert("<Q*>");
                    if (!qtAllowed && inc.target.size() > 1 && inc.target[0] == 'Q' &&
                        std::isupper(static_cast<unsigned char>(inc.target[1])) != 0)
                        out.push_back(from + ":" + std::to_string(inc.line) + " includes <" + inc.target +
                                      ">: no Qt in " + name + "/");
                    continue;
                }
                // What Qt's moc makes of a source is a build product, not a
                // file of the tree.
                if (fs::path(inc.target).extension() == ".moc")
                    continue;
                const std::string to = resolve(file, inc.target);
                units_[unitOf(from)].insert(unitOf(to));
                if (fs::exists(root_ / to))
                    folders_[fs::path(from).parent_path().generic_string()].insert(
                        fs::path(to).parent_path().generic_string());
                if (fs::path(to).parent_path() == fs::path(from).parent_path())
                    continue;
                bool allowed = false;
                for (const std::string& p : *rule)
                    if (matches(p, to)) {
                        allowed = true;
                        used.insert(p);
                    }
                if (!allowed)
                    out.push_back(from + ":" + std::to_string(inc.line) + " includes \"" + inc.target +
                                  "\", which the rule of " + name + "/ does not allow");
            }
        }
    }

    static std::string unitOf(const std::string& path)
    {
        fs::path p(path);
        return (p.parent_path() / p.stem()).generic_string();
    }

    void findCycles(std::vector<std::string>& out) const
    {
        std::map<std::string, int> state;  // 1 on the path, 2 done
        std::vector<std::string> path;
        std::set<std::string> reported;
        std::function<void(const std::string&)> visit = [&](const std::string& unit) {
            state[unit] = 1;
            path.push_back(unit);
            if (auto it = units_.find(unit); it != units_.end())
                for (const std::string& next : it->second) {
                    if (next == unit)
                        continue;
                    if (state[next] == 1) {
                        std::string cycle;
                        for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at)
                            cycle += *at + " -> ";
                        if (reported.insert(next).second)
                            out.push_back("include cycle: " + cycle + next);
                    } else if (state[next] == 0) {
                        visit(next);
                    }
                }
            path.pop_back();
            state[unit] = 2;
        };
        for (const auto& [unit, targets] : units_)
            if (state[unit] == 0)
                visit(unit);
    }

    // A rule says what its folders use: a pattern that no include of them
    // matches (other than the folder itself, always allowed) is too wide.
    void findWideRules(std::vector<std::string>& out) const
    {
        for (const auto& [owner, rule] : rules_) {
            const std::set<std::string>& used = usedPatterns_.at(owner);
            for (const std::string& p : rule)
                if (p != owner + "/" && !used.count(p))
                    out.push_back(owner + "/README.md allows `" + p + "`, which none of its files includes");
        }
    }

    // The strongly connected groups of the folder graph (Tarjan): a group of
    // more than one folder is a cycle.
    void findFolderCycles(std::vector<std::string>& out) const
    {
        std::map<std::string, int> index, low;
        std::set<std::string> onStack;
        std::vector<std::string> stack;
        int next = 0;
        std::function<void(const std::string&)> connect = [&](const std::string& folder) {
            index[folder] = low[folder] = next++;
            stack.push_back(folder);
            onStack.insert(folder);
            if (auto it = folders_.find(folder); it != folders_.end())
                for (const std::string& to : it->second) {
                    if (to == folder)
                        continue;
                    if (!index.count(to)) {
                        connect(to);
                        low[folder] = std::min(low[folder], low[to]);
                    } else if (onStack.count(to)) {
                        low[folder] = std::min(low[folder], index[to]);
                    }
                }
            if (low[folder] != index[folder])
                return;
            std::set<std::string> group;
            std::string member;
            do {
                member = stack.back();
                stack.pop_back();
                onStack.erase(member);
                group.insert(member);
            } while (member != folder);
            if (group.size() < 2)
                return;
            std::string text;
            for (const std::string& f : group)
                text += (text.empty() ? "" : ", ") + f + "/";
            out.push_back("folder cycle: " + text + " include from each other");
        };
        for (const auto& [folder, targets] : folders_)
            if (!index.count(folder))
                connect(folder);
    }

    fs::path root_;
    std::map<std::string, std::set<std::string>> units_;
    std::map<std::string, std::set<std::string>> folders_;
    std::map<std::string, std::vector<std::string>> rules_;
    std::map<std::string, std::set<std::string>> usedPatterns_;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

TEST(IncludeRules, EverySourceFileIncludesOnlyWhatItsFoldersRuleAllows)
{
    TTree tree(VARSEN_SOURCE_DIR);
    const std::vector<std::string> problems = tree.problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problem(s):\n" << joined(problems);
}

#ifdef VARSEN_HEADER_LIST
// The build compiles each header of the list alone; every header of the
// source folders must be on it (a header the glob missed would go
// unchecked).
TEST(IncludeRules, EveryHeaderIsCompiledOnItsOwn)
{
    std::set<std::string> listed;
    std::istringstream lines(testsupport::fileText(VARSEN_HEADER_LIST));
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t space = line.find(' '); space != std::string::npos)
            listed.insert(line.substr(space + 1));
    ASSERT_FALSE(listed.empty()) << VARSEN_HEADER_LIST;
    const fs::path root = VARSEN_SOURCE_DIR;
    std::vector<std::string> missing;
    for (const char* top : SourceRoots)
        for (const auto& entry : fs::recursive_directory_iterator(root / top))
            if (entry.is_regular_file() && entry.path().extension() == ".h") {
                const std::string path = fs::relative(entry.path(), root).generic_string();
                if (!listed.count(path))
                    missing.push_back(path + " is not compiled on its own (run cmake again)");
            }
    EXPECT_TRUE(missing.empty()) << joined(missing);
}
#endif

// The checker itself, on a small tree of its own: it must see a wrong
// include, Qt where there may be none, a missing README and a cycle.
TEST(IncludeRules, TheCheckFindsWhatBreaksTheLayers)
{
    const testsupport::TempFolder folder("include-rules");
    const fs::path root = folder.path();
    auto write = [&](const std::string& path, const std::string& text) { folder.write(path, text); };
    write("core/README.md", "# core\nMay include: `core/`, `platform/`.\n");
    write("core/links/README.md", "# links\n\nMay include: `core/`,\n`core/drivers/*Api.h`, `core/config/`.\n");
    write("core/drivers/Kiv3_3Api.h", "");
    write("core/drivers/Kiv3_3Component.h", "");
    write("platform/README.md", "May include: `platform/`.\n");
    write("platform/Platform.h", "#include <string>\n");
    write("core/A.h", "#include \"core/B.h\"\n#include \"platform/Platform.h\"\n");
    write("core/B.cpp", "#include \"core/A.h\"\n#include <QString>\n");
    write("core/B.h", "");
    write("core/links/Link.cpp",
          "#include \"core/A.h\"\n#include \"core/drivers/Kiv3_3Api.h\"\n#include \"core/drivers/Kiv3_3Component.h\"\n");
    // core/ and core/links/ include from each other (allowed by their rules):
    // a folder cycle, though no unit cycle.
    write("core/C.h", "#include \"core/links/Link.h\"\n");
    write("core/links/Link.h", "");
    const std::vector<std::string> problems = TTree(root).problems();

    auto has = [&](const std::string& fragment) {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const std::string& p) { return p.find(fragment) != std::string::npos; });
    };
    EXPECT_TRUE(has("core/links/Link.cpp:3 includes \"core/drivers/Kiv3_3Component.h\"")) << joined(problems);
    EXPECT_FALSE(has("Link.cpp:1")) << joined(problems);
    EXPECT_FALSE(has("Link.cpp:2")) << joined(problems);
    EXPECT_TRUE(has("core/B.cpp:2 includes <QString>: no Qt")) << joined(problems);
    EXPECT_TRUE(has("core/drivers/ holds sources but no README.md")) << joined(problems);
    EXPECT_TRUE(has("include cycle: core/A -> core/B -> core/A")) << joined(problems);
    EXPECT_TRUE(has("folder cycle: core/, core/links/ include from each other")) << joined(problems);
    EXPECT_TRUE(has("core/C.h:1 includes \"core/links/Link.h\"")) << joined(problems);
    EXPECT_TRUE(has("core/links/README.md allows `core/config/`, which none of its files includes"))
        << joined(problems);
    EXPECT_FALSE(has("allows `core/drivers/*Api.h`")) << joined(problems);
    EXPECT_EQ(problems.size(), 7u) << joined(problems);
}

}  // namespace
