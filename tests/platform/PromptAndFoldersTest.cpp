/*
 * Tests the prompt layer and the user-folder lookups. The Prompt tests install a ScriptedPrompt,
 * or nothing, and check what ask and answerHostPrompt return in each case. With no service the
 * answer is the first button or the given default, and with a service it is the service's answer.
 * With a divert that takes the text, the escape answer is returned without asking. The Folders
 * tests point HOME at a temporary folder, clear the XDG variables, and compare documentsFolder,
 * userDataFolder and programFolder with what the written files and variables say. A last test
 * checks that the fallback settings store treats backslash and slash keys as one.
 */
#include "platform/HostPrompt.h"
#include "platform/Platform.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

using testsupport::ScriptedPrompt;

class Prompt : public testing::Test {
protected:
    void TearDown() override
    {
        // Both are reset so that a scripted service, which is a test's local, is not left
        // installed after it is destroyed.
        platform::setPrompt(nullptr);
        platform::setPromptDivert(nullptr);
    }
};

TEST_F(Prompt, FallbackWritesToStandardErrorAndAnswersTheFirstButton)
{
    // With no service, each button set answers its first button: Ok, Yes, Retry or Abort.
    const std::pair<PromptButtons, PromptAnswer> cases[] = {
        {PromptButtons::Ok, PromptAnswer::Ok},          {PromptButtons::OkCancel, PromptAnswer::Ok},
        {PromptButtons::YesNo, PromptAnswer::Yes},      {PromptButtons::YesNoCancel, PromptAnswer::Yes},
        {PromptButtons::RetryCancel, PromptAnswer::Retry}, {PromptButtons::AbortRetryIgnore, PromptAnswer::Abort},
    };
    for (const auto& [buttons, expected] : cases) {
        testing::internal::CaptureStderr();
        // Stderr is captured because the fallback prints caption and text there, and both must
        // appear.
        const PromptAnswer got = platform::ask("Store", "Settings differ", buttons, PromptIcon::Question);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, expected) << static_cast<int>(buttons);
        EXPECT_NE(err.find("Store"), std::string::npos);
        EXPECT_NE(err.find("Settings differ"), std::string::npos);
    }
}

TEST_F(Prompt, InstalledServiceIsAskedUntilRemoved)
{
    ScriptedPrompt scripted(PromptAnswer::No);
    platform::setPrompt(&scripted);
    EXPECT_EQ(platform::ask("c", "t", PromptButtons::YesNo, PromptIcon::Warning), PromptAnswer::No);
    EXPECT_EQ(scripted.last().caption, "c");
    EXPECT_EQ(scripted.last().buttons, PromptButtons::YesNo);
    EXPECT_EQ(scripted.last().icon, PromptIcon::Warning);
    platform::setPrompt(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::ask("c", "t", PromptButtons::YesNo), PromptAnswer::Yes);
    testing::internal::GetCapturedStderr();
    // After removal the second ask went to the fallback, so the scripted service recorded only the
    // first.
    EXPECT_EQ(scripted.size(), 1);
}

TEST_F(Prompt, ADefaultAnswerIsTheAnswerWhenNobodyIsAsked)
{
    testing::internal::CaptureStderr();
    // Here the given default No wins over the first button Yes.
    EXPECT_EQ(platform::ask("", "Continue?", PromptButtons::YesNo, PromptIcon::Question, PromptAnswer::No),
              PromptAnswer::No);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Continue?"), std::string::npos);

    // An installed service is asked, and told which button is the default.
    ScriptedPrompt scripted;
    platform::setPrompt(&scripted);
    scripted.answers = {PromptAnswer::Yes};
    EXPECT_EQ(platform::ask("", "Continue?", PromptButtons::YesNo, PromptIcon::Question, PromptAnswer::No),
              PromptAnswer::Yes);
    // The service is told the default even though its scripted answer overrides it.
    EXPECT_EQ(scripted.last().defaultButton, PromptAnswer::No);
    // Unscripted, it takes the default button as a person pressing Enter would.
    EXPECT_EQ(platform::ask("", "Continue?", PromptButtons::YesNo, PromptIcon::Question, PromptAnswer::No),
              PromptAnswer::No);
}

// A box the program's divert takes is never asked: the divert has its
// text, and the answer is the unattended one (the default given, else the
// box's close without a button), also for a library's box through the
// program's host prompt. The others are asked as before.
TEST_F(Prompt, ADivertedBoxIsNotAskedAndAnswersWhatChangesNothing)
{
    // Static, so the lambda needs no capture. It is cleared because it outlives one run of the
    // test.
    static std::vector<std::string> told;
    told.clear();
    platform::setPromptDivert([](const std::string& caption, const std::string& text) {
        // rfind at position 0 is a prefix test. Returning false leaves the box to be asked
        // normally.
        if (text.rfind("held:", 0) != 0)
            return false;
        told.push_back(caption + "|" + text);
        return true;
    });
    ScriptedPrompt scripted(PromptAnswer::Yes);
    platform::setPrompt(&scripted);
    // Expected unattended answers: Cancel where offered, No for YesNo, and otherwise the first or
    // only button (Ok, Abort, Retry).
    const std::pair<PromptButtons, PromptAnswer> cases[] = {
        {PromptButtons::Ok, PromptAnswer::Ok},          {PromptButtons::OkCancel, PromptAnswer::Cancel},
        {PromptButtons::YesNo, PromptAnswer::No},       {PromptButtons::YesNoCancel, PromptAnswer::Cancel},
        {PromptButtons::RetryCancel, PromptAnswer::Cancel}, {PromptButtons::AbortRetryIgnore, PromptAnswer::Abort},
        {PromptButtons::Retry, PromptAnswer::Retry},
    };
    for (const auto& [buttons, expected] : cases) {
        EXPECT_EQ(platform::ask("c", "held: one", buttons, PromptIcon::Question), expected)
            << static_cast<int>(buttons);
        EXPECT_EQ(platform::escapeAnswer(buttons), expected);
    }
    // A given default, here Yes, is preferred over the escape answer No.
    EXPECT_EQ(platform::ask("", "held: two", PromptButtons::YesNo, PromptIcon::Question, PromptAnswer::Yes),
              PromptAnswer::Yes);
    // The host entry takes and returns plain int codes. A diverted YesNo box from a library gives
    // No.
    EXPECT_EQ(platform::answerHostPrompt("lib", "held: three", static_cast<int>(PromptButtons::YesNo), 0),
              static_cast<int>(PromptAnswer::No));
    EXPECT_TRUE(scripted.empty()) << scripted.last().text;
    // One entry per case plus the two extra diverted calls; the service itself was never asked.
    ASSERT_EQ(told.size(), std::size(cases) + 2);
    EXPECT_EQ(told.front(), "c|held: one");
    EXPECT_EQ(told.back(), "lib|held: three");
    // Not taken: asked.
    EXPECT_EQ(platform::ask("", "Store?", PromptButtons::YesNo), PromptAnswer::Yes);
    EXPECT_EQ(scripted.size(), 1);
    platform::setPromptDivert(nullptr);
    // Once the divert is removed, "held:" text is asked like any other.
    EXPECT_EQ(platform::ask("", "held: four", PromptButtons::YesNo), PromptAnswer::Yes);
    EXPECT_EQ(scripted.size(), 2);
}

TEST_F(Prompt, HostPromptCodesDecodeAndNeverThrow)
{
    ScriptedPrompt scripted(PromptAnswer::Ignore);
    platform::setPrompt(&scripted);

    struct Case {
        int buttons, icon;
        PromptButtons wantButtons;
        PromptIcon wantIcon;
    };
    // Codes 5 and 3 decode to AbortRetryIgnore and Error. Codes out of range on either side fall
    // back to Ok and None.
    const Case cases[] = {
        {5, 3, PromptButtons::AbortRetryIgnore, PromptIcon::Error},
        {99, -1, PromptButtons::Ok, PromptIcon::None},  // unknown codes
        {-1, 99, PromptButtons::Ok, PromptIcon::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::answerHostPrompt("", "Can not load communications DLL.\nProgram must close", c.buttons,
                                             c.icon),
                  static_cast<int>(PromptAnswer::Ignore));
        EXPECT_EQ(scripted.last().buttons, c.wantButtons);
        EXPECT_EQ(scripted.last().icon, c.wantIcon);
        EXPECT_EQ(scripted.last().text, "Can not load communications DLL.\nProgram must close");
    }
    // Null caption and text reach the service as empty strings.
    platform::answerHostPrompt(nullptr, nullptr, 0, 0);
    EXPECT_EQ(scripted.last().caption, "");
    EXPECT_EQ(scripted.last().text, "");

    // With raise set the call still returns a code: Retry, the first button of RetryCancel.
    scripted.raise = true;
    EXPECT_EQ(platform::answerHostPrompt("c", "t", static_cast<int>(PromptButtons::RetryCancel), 0),
              static_cast<int>(PromptAnswer::Retry));
}

// This program exports the prompt function, as the real program does.
extern "C" int VarsenHostPrompt(const char* caption, const char* text, int buttons, int icon)
{
    // C linkage and this exact name let a loaded library find the program's prompt by symbol,
    // which the next test relies on.
    return platform::answerHostPrompt(caption, text, buttons, icon);
}

TEST_F(Prompt, LoadedLibraryReachesTheProgramsPromptNotItsOwn)
{
    ScriptedPrompt scripted(PromptAnswer::No);
    platform::setPrompt(&scripted);
    platform::Library* asker = platform::loadLibrary("PlatformTestAsker.DLL");
    ASSERT_NE(asker, nullptr);
    using AskFn = int (*)(const char*, int);
    auto ask = reinterpret_cast<AskFn>(platform::librarySymbol(asker, "PlatformTestAsk"));
    ASSERT_NE(ask, nullptr);
    // The library's own prompt service would write to standard error and
    // answer Yes.
    EXPECT_EQ(ask("Can not load communications DLL.\nProgram must close", static_cast<int>(PromptButtons::YesNo)),
              static_cast<int>(PromptAnswer::No));
    EXPECT_EQ(scripted.size(), 1);
    EXPECT_EQ(scripted.last().caption, "Asker");
    EXPECT_EQ(scripted.last().text, "Can not load communications DLL.\nProgram must close");
    // The library's ask supplies its own caption "Asker" and the Warning icon, and the program's
    // scripted service answers.
    EXPECT_EQ(scripted.last().icon, PromptIcon::Warning);
    platform::unloadLibrary(asker);
}

// ---------------------------------------------------------------------------

class Folders : public testing::Test {
protected:
    testsupport::TempFolder home_;
    // home_ is declared first, so it exists before homeEnv_ reads its path.
    testsupport::ScopedEnv homeEnv_ {"HOME", home_.path().c_str()};
    // The XDG variables are cleared so that only the files these tests write decide the folders.
    testsupport::ScopedEnv docs_ {"XDG_DOCUMENTS_DIR", nullptr};
    testsupport::ScopedEnv config_ {"XDG_CONFIG_HOME", nullptr};
    testsupport::ScopedEnv data_ {"XDG_DATA_HOME", nullptr};

    void writeUserDirs(const std::string& text)
    {
        // Without XDG_CONFIG_HOME, user-dirs.dirs is read from .config under HOME.
        std::filesystem::create_directories(home_.path() + "/.config");
        std::ofstream(home_.path() + "/.config/user-dirs.dirs") << text;
    }
};

TEST_F(Folders, DocumentsFolderFromUserDirsOrTheDefault)
{
    const std::string home = home_.path();
    struct Case {
        const char* userDirs;  // null: no file
        std::string expected;
    };
    // The cases cover these rules. A trailing slash is dropped, and escaped quotes are unescaped.
    // Relative values, quoted or not, fall back to the default. The last assignment wins, and a
    // longer key or a commented line is ignored.
    const Case cases[] = {
        {nullptr, home + "/Documents"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n",
         home + "/Mes documents"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a \\\"quoted\\\" name\"\n", home + "/a \"quoted\" name"},
        {"XDG_DOCUMENTS_DIR=relative\nXDG_DOCUMENTS_DIR=\"also/relative\"\n", home + "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", home + "/Second"},
        {"XDG_DOCUMENTS_DIRX=\"/nope\"\n#XDG_DOCUMENTS_DIR=\"/nope\"\n", home + "/Documents"},
    };
    for (const auto& c : cases) {
        // The previous case's file is removed so a null case really has no file.
        std::filesystem::remove(home + "/.config/user-dirs.dirs");
        if (c.userDirs)
            writeUserDirs(c.userDirs);
        EXPECT_EQ(platform::documentsFolder(), c.expected) << (c.userDirs ? c.userDirs : "(no file)");
    }
}

TEST_F(Folders, EnvironmentOverridesAndRelativePathsAreIgnored)
{
    writeUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/FromFile\"\n");
    {
        // The variable itself beats the file.
        testsupport::ScopedEnv direct("XDG_DOCUMENTS_DIR", "/data/documents");
        EXPECT_EQ(platform::documentsFolder(), "/data/documents");
    }
    {
        testsupport::TempFolder config;
        // XDG_CONFIG_HOME moves where user-dirs.dirs is read from.
        testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
        std::ofstream(config.path() + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/elsewhere\"\n";
        EXPECT_EQ(platform::documentsFolder(), "/elsewhere");
    }
    // The default data folder sits under .local/share in HOME. A relative XDG_DATA_HOME, as at
    // 751, falls back to it.
    EXPECT_EQ(platform::userDataFolder(), home_.path() + "/.local/share/VarsenInterfaceSoftware");
    {
        testsupport::ScopedEnv dataHome("XDG_DATA_HOME", "/var/lib/user");
        EXPECT_EQ(platform::userDataFolder(), "/var/lib/user/VarsenInterfaceSoftware");
    }
    {
        testsupport::ScopedEnv dataHome("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(platform::userDataFolder(), home_.path() + "/.local/share/VarsenInterfaceSoftware");
    }
}

TEST_F(Folders, ProgramFolderHoldsTheProgramAndItsLibraries)
{
    const std::string folder = platform::programFolder();
    ASSERT_FALSE(folder.empty());
    // The folder is given without a trailing slash, so callers append "/name".
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + "/libPlatformTestGood.so")) << folder;
    // writableProgramFolder is only compared when this process may write the program folder;
    // otherwise the test makes no claim.
    if (::access(folder.c_str(), W_OK) == 0) {
        EXPECT_EQ(platform::writableProgramFolder(), folder);
    }
}

TEST(SettingsStore, FallbackKeepsValuesAndReadsRegistryStyleKeys)
{
    // Passing null selects the fallback store.
    platform::setSettingsStore(nullptr);
    auto& store = platform::settingsStore();
    std::string value = "untouched";
    // A failed read leaves the output untouched.
    EXPECT_FALSE(store.read("Software/Varsen/Test/Missing", value));
    EXPECT_EQ(value, "untouched");
    store.write("Software\\Varsen\\Test\\LastFile", "C:/x.FSF");
    ASSERT_TRUE(store.read("Software/Varsen/Test/LastFile", value));
    EXPECT_EQ(value, "C:/x.FSF");
    // An empty value is still stored: the read succeeds and gives "".
    store.write("Software/Varsen/Test/LastFile", "");
    ASSERT_TRUE(store.read("Software\\Varsen\\Test\\LastFile", value));
    EXPECT_EQ(value, "");
}

}  // namespace
