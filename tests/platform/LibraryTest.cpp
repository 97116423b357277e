/*
 * Exercises the dynamic-library layer against small test libraries built beside the program. It
 * checks which candidate path a Windows-style name resolves to, how failures are reported, and how
 * often the entry callback runs. It also covers symbol lookup with null inputs and which folder
 * holds a given address. Pinned maps a library directly through dlopen, so its call counters
 * outlive the layer's own handles. answerOf calls the exported PlatformTestAnswer, whose value
 * tells which copy was opened.
 */
#include "platform/Platform.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <cctype>
#include <cstring>
#include <ostream>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using AnswerFn = int (*)();
using CallsFn = int (*)(int);

std::string binFolder()
{
    return platform::programFolder();
}

int answerOf(platform::Library* lib)
{
    // A missing symbol gives -1, which is apart from the 7, 42 and 99 the cases expect.
    auto fn = reinterpret_cast<AnswerFn>(platform::librarySymbol(lib, "PlatformTestAnswer"));
    return fn ? fn() : -1;
}

// Keeps a test library mapped for the whole test, so that the call counts
// it keeps survive the loader's last close.
class Pinned {
public:
    explicit Pinned(const std::string& stem)
        : handle_(dlopen((binFolder() + "/lib" + stem + ".so").c_str(), RTLD_NOW | RTLD_LOCAL))
    {
    }
    ~Pinned()
    {
        if (handle_)
            dlclose(handle_);
    }
    bool ok() const { return handle_ != nullptr; }
    // Asks the pinned library how often its entry callback ran with the given reason. The tests
    // pass 1 for attach and 0 for detach. -100 marks a counter that could not be found, apart from
    // any real count.
    int calls(int reason) const
    {
        auto fn = reinterpret_cast<CallsFn>(dlsym(handle_, "PlatformTestCalls"));
        return fn ? fn(reason) : -100;
    }

private:
    // Null when dlopen failed; ok() reports this and the destructor then skips dlclose.
    void* handle_;
};

struct FoundCase {
    const char* name;
    bool inTempFolder;     // look beside a temporary folder instead of the program's
    int answer;            // which library was opened
    const char* pathEnd;   // how the opened path ends
};

void PrintTo(const FoundCase& c, std::ostream* out)
{
    *out << c.name << (c.inTempFolder ? " in a temporary folder" : " beside the program");
}

class LibraryFound : public testing::TestWithParam<FoundCase> {};

TEST_P(LibraryFound, OpensTheFirstCandidateInOrder)
{
    const FoundCase c = GetParam();
    // The temporary folder holds copies of the "plain" library (answer 7)
    // under the names of the others, so that the answer shows which
    // candidate won.
    testsupport::TempFolder temp;
    const fs::path plain = binFolder() + "/libPlatformTestPlain.so";
    // The copy named as given must beat libPlatformTestGood.so beside the program. The temp copy
    // of libPlatformTestFar.so must beat the one reached only through the system search, which
    // answers 99.
    fs::copy_file(plain, temp.path() + "/PlatformTestGood.DLL");
    fs::copy_file(plain, temp.path() + "/libPlatformTestFar.so");

    std::string error;
    // An empty folder makes the layer look beside the program, as the cases with inTempFolder
    // false expect.
    platform::Library* lib = platform::loadLibrary(c.name, c.inTempFolder ? temp.path() : std::string(), &error);
    ASSERT_NE(lib, nullptr) << error;
    EXPECT_EQ(answerOf(lib), c.answer);
    const std::string path = platform::libraryPath(lib);
    const std::string end = c.pathEnd;
    // Suffix check: the path must end with pathEnd, and the size test keeps compare from starting
    // before the string.
    EXPECT_TRUE(path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0)
        << path;
    platform::unloadLibrary(lib);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LibraryFound,
    testing::Values(
        // lib<stem>.so beside the program, the stem's case kept
        FoundCase {"PlatformTestGood.DLL", false, 42, "/libPlatformTestGood.so"},
        FoundCase {"PlatformTestPlain.dll", false, 7, "/libPlatformTestPlain.so"},
        // as given comes first
        FoundCase {"PlatformTestGood.DLL", true, 7, "/PlatformTestGood.DLL"},
        // the system's search only after the folder
        FoundCase {"PlatformTestFar.DLL", true, 7, "/libPlatformTestFar.so"},
        FoundCase {"PlatformTestFar.DLL", false, 99, "/platform-search/libPlatformTestFar.so"},
        // a name without extension
        FoundCase {"PlatformTestGood", false, 42, "/libPlatformTestGood.so"}),
    [](const testing::TestParamInfo<FoundCase>& info) {
        // Test names may hold only letters, digits and underscores, so each other character
        // becomes '_'. For example, "PlatformTestGood.DLL" in a temp folder becomes
        // "PlatformTestGood_DLL_InTemp".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name + (info.param.inTempFolder ? "_InTemp" : "_BesideProgram");
    });

TEST(Library, FailuresAnswerNullWithAReasonThatNamesTheLibrary)
{
    testsupport::TempFolder temp;
    // A text file under a library name is found but cannot be loaded, so the failure comes from
    // loading, not from searching.
    std::ofstream(temp.path() + "/Broken.DLL") << "not a library";

    struct Case {
        std::string name;
        std::string folder;
        std::string mentions;
    };
    const Case cases[] = {
        {"PlatformTestMissing.DLL", "", "PlatformTestMissing.DLL"},
        {"Broken.DLL", temp.path(), "Broken.DLL"},
        {"", "", "name"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(platform::loadLibrary(c.name, c.folder, &error), nullptr) << c.name;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << error;
    }
    // Without an error string the failure is just the null return.
    EXPECT_EQ(platform::loadLibrary("PlatformTestMissing.DLL"), nullptr);  // no error text asked for
}

TEST(Library, RefusingEntryCallbackFailsTheLoadAndIsDetached)
{
    // Pinning keeps the counters readable after the refused load has let the library go. The
    // refusal must show as one attach followed by one detach.
    Pinned pin("PlatformTestRefuse");
    ASSERT_TRUE(pin.ok());
    std::string error;
    EXPECT_EQ(platform::loadLibrary("PlatformTestRefuse.DLL", {}, &error), nullptr);
    EXPECT_NE(error.find("PlatformTestRefuse.DLL"), std::string::npos) << error;
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(pin.calls(1), 1);
    EXPECT_EQ(pin.calls(0), 1);
}

TEST(Library, EntryCallbackRunsOncePerLibraryNotPerHandle)
{
    Pinned pin("PlatformTestGood");
    ASSERT_TRUE(pin.ok());
    platform::Library* first = platform::loadLibrary("PlatformTestGood.DLL");
    platform::Library* second = platform::loadLibrary("PlatformTestGood.DLL");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two handles to one library share a single attach.
    EXPECT_EQ(pin.calls(1), 1);

    platform::unloadLibrary(first);
    EXPECT_EQ(pin.calls(0), 0) << "detached while a handle is still open";
    EXPECT_EQ(answerOf(second), 42);
    platform::unloadLibrary(second);
    EXPECT_EQ(pin.calls(0), 1);

    // The layer released the library with the last handle, so a new load attaches again. The count
    // reaches 2 because the pinned mapping kept the counters.
    platform::Library* again = platform::loadLibrary("PlatformTestGood.DLL");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pin.calls(1), 2);
    platform::unloadLibrary(again);
    EXPECT_EQ(pin.calls(0), 2);
}

TEST(Library, LibraryWithoutEntryCallbackLoads)
{
    platform::Library* lib = platform::loadLibrary("PlatformTestPlain.DLL");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(answerOf(lib), 7);
    platform::unloadLibrary(lib);
}

TEST(Library, MissingSymbolAndNullHandles)
{
    platform::Library* lib = platform::loadLibrary("PlatformTestGood.DLL");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(platform::librarySymbol(lib, "NoSuchEntryPoint"), nullptr);
    // A null symbol name is answered with null rather than passed to the lookup.
    EXPECT_EQ(platform::librarySymbol(lib, nullptr), nullptr);
    platform::unloadLibrary(lib);

    EXPECT_EQ(platform::librarySymbol(nullptr, "PlatformTestAnswer"), nullptr);
    EXPECT_EQ(platform::libraryPath(nullptr), "");
    // Null handles must be accepted: empty path, null symbol, and an unload that just returns.
    platform::unloadLibrary(nullptr);
}

TEST(Library, ModuleFolderOfNamesTheFileThatHoldsTheAddress)
{
    // A static local lies in the program's own image, so its folder is the program folder.
    static int inThisProgram = 0;
    EXPECT_EQ(platform::moduleFolderOf(&inThisProgram), binFolder());
    EXPECT_EQ(platform::moduleFolderOf(nullptr), "");

    platform::Library* far = platform::loadLibrary("PlatformTestFar.DLL");
    ASSERT_NE(far, nullptr);
    // PlatformTestFar is found only through the system search, in the platform-search subfolder,
    // so that is the folder of its symbol.
    EXPECT_EQ(platform::moduleFolderOf(platform::librarySymbol(far, "PlatformTestAnswer")),
              binFolder() + "/platform-search");
    platform::unloadLibrary(far);
}

}  // namespace
