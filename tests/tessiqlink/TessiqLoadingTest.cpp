// Loading TessiqLink2_0: it binds CabrixFTDI beside itself or refuses to
// load with its message; what it exports; the version and buffer-depth
// exports; and what it does when it was opened without its entry callback.
#include "TessiqTestSupport.h"

#include "core/DqtUtils.h"
#include "platform/HostPrompt.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace tessiqtest;

// This program exports the prompt function, as the real program does: the
// library's message boxes reach the test's scripted prompt through it.
extern "C" int VarsenHostPrompt(const char* caption, const char* text, int buttons, int icon)
{
    // Forwards to whichever prompt a fixture installed with platform::setPrompt, so the tests can
    // read what the library asked.
    return platform::answerHostPrompt(caption, text, buttons, icon);
}

namespace {

// The defined global names of a shared object's dynamic symbol table.
std::set<std::string> exportedNames(const std::string& path)
{
    // Reads the whole file. A file that cannot be opened, or is shorter than an ELF header, yields
    // an empty set.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(ElfW(Ehdr)))
        return names;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes.data());
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // A dynamic symbol section's sh_link gives the index of its string table, and each st_name
        // is an offset into it.
        const char* strings = bytes.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(bytes.data() + sections[i].sh_offset);
        const std::size_t count = sections[i].sh_size / sizeof(ElfW(Sym));
        for (std::size_t s = 0; s < count; ++s) {
            const unsigned bind = ELF64_ST_BIND(symbols[s].st_info);
            // Undefined entries are imports and locals are not exported, so only defined global
            // and weak symbols are kept.
            if (symbols[s].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            names.insert(strings + symbols[s].st_name);
        }
    }
    return names;
}

class Loading : public testing::Test {
protected:
    void SetUp() override { platform::setPrompt(&prompt); }
    // Clearing the prompt here keeps later code from reaching a prompt that is about to be
    // destroyed.
    void TearDown() override { platform::setPrompt(nullptr); }
    ScriptedPrompt prompt;
};

TEST_F(Loading, RefusesWithItsMessageWhenCabrixOrOneEntryPointIsMissing)
{
    // Each "missing-" folder holds a double built without that one entry point; "none" holds no
    // double at all.
    const char* folders[] = {"missing-InitDLL", "missing-CloseChannel", "missing-DoCommand",
                             "missing-WriteStream", "missing-SendReset", "none"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        // If the system's search finds a CabrixFTDI, the "none" case would load, so that case is
        // skipped rather than failed.
        if (std::string(folder) == "none") {
            // A CabrixFTDI that the system's own search finds would load.
            if (void* found = dlopen("libCabrixFTDI.so", RTLD_NOW | RTLD_LOCAL)) {
                dlclose(found);
                continue;
            }
        }
        prompt.clear();
        std::string error;
        platform::Library* library =
            platform::loadLibrary(TessiqLink2_0Api::LibraryFileName, doublesFolder(folder), &error);
        EXPECT_EQ(library, nullptr);
        // This is called even after the expected null, so a library that loaded anyway is not left
        // open for the next case.
        platform::unloadLibrary(library);
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
        ASSERT_EQ(prompt.asked().size(), 1u);
        // The prompt is expected to have an empty caption.
        EXPECT_EQ(prompt.asked()[0].caption, "");
        EXPECT_EQ(prompt.asked()[0].text, kLoadFailedText);
        EXPECT_EQ(prompt.asked()[0].buttons, platform::PromptButtons::Ok);
        // An incomplete CabrixFTDI is not left behind.
        EXPECT_FALSE(isOpen(doublePath(folder)));
    }
}

TEST_F(Loading, BindsCabrixBesideItselfAndFreesItWhenUnloaded)
{
    std::string error;
    platform::Library* library =
        platform::loadLibrary(TessiqLink2_0Api::LibraryFileName, doublesFolder("complete"), &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_TRUE(prompt.empty());
    EXPECT_TRUE(isOpen(doublePath("complete")));
    platform::unloadLibrary(library);
    EXPECT_FALSE(isOpen(doublePath("complete")));
}

TEST(TessiqExports, ExactlyTheTwentyThreeExportsAndTheEntryCallback)
{
    // ExportNames is a list, but the set collapses duplicates, so the assertion below also catches
    // a name listed twice. DllMain is counted on top of ExportCount.
    std::set<std::string> expected(TessiqLink2_0Api::ExportNames.begin(), TessiqLink2_0Api::ExportNames.end());
    expected.insert("DllMain");
    ASSERT_EQ(expected.size(), TessiqLink2_0Api::ExportCount + 1);

    std::set<std::string> found = exportedNames(doublesFolder("complete") + "/libTessiqLink2_0.so");
    // Markers the linker may add; they are no functions.
    for (const char* marker : {"_init", "_fini", "__bss_start", "_edata", "_end"})
        found.erase(marker);
    EXPECT_EQ(found, expected);
}

TEST_F(LoadedLibrary, VersionExportsAnswerTheLibrarysVersionAndDate)
{
    EXPECT_EQ(exports.GetVersionInfo(), 0x20000014u);
    int year, month, day, hour, minute, second, millisecond;
    // GetVersionDate's result is converted with SDateTimeToDateTime and then split by
    // DecodeDateTime. The millisecond is decoded but not compared.
    ASSERT_TRUE(DecodeDateTime(SDateTimeToDateTime(exports.GetVersionDate()), year, month, day, hour, minute,
                               second, millisecond));
    EXPECT_EQ(std::vector<int>({year, month, day, hour, minute, second}),
              std::vector<int>({2024, 11, 8, 11, 12, 18}));
}

TEST_F(LoadedLibrary, BufferDepthIsZeroUntilReportedAndAgainAfterReloading)
{
    EXPECT_EQ(exports.GetCBXBufferDepth(), 0);
    TessiqLink2_0Api::SHostCallbacks none {};
    std::int32_t channel = 0;
    // With an empty host block the depth still reaches the library.
    exports.Initialise(&none, &channel, "VS836-900 Tessiq Link", "");
    // The values include 255 and a 0 after a nonzero depth, to show the whole byte range is stored
    // and that a later 0 replaces an earlier value.
    for (std::uint8_t depth : {7, 255, 0, 3}) {
        cabrix->fireBufferDepth(depth);
        EXPECT_EQ(exports.GetCBXBufferDepth(), depth);
    }

    // A new attach starts from 0 again.
    platform::unloadLibrary(library);
    // The fixture's exports were bound to the copy just unloaded, so the new copy's export is
    // looked up afresh. TearDown unloads this new library.
    library = platform::loadLibrary(TessiqLink2_0Api::LibraryFileName, doublesFolder("complete"));
    ASSERT_NE(library, nullptr);
    auto depth = reinterpret_cast<TessiqLink2_0Api::GetCBXBufferDepth_fn*>(
        platform::librarySymbol(library, "GetCBXBufferDepth"));
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth(), 0);
}

// Opened without its entry callback (a plain dlopen), the library has no
// CabrixFTDI: Initialise says so, and no export reaches a missing entry.
TEST_F(Loading, WithoutItsEntryCallbackNothingReachesCabrix)
{
    const std::string path = doublesFolder("none") + "/libTessiqLink2_0.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Exports exports;
    // Every export is still there; only the CabrixFTDI binding is absent.
    ASSERT_TRUE(exports.bind([handle](const char* name) { return dlsym(handle, name); }));

    HostRecorder host;
    const auto block = host.block();
    // 77 must survive the failed Initialise unchanged.
    std::int32_t channel = 77;
    EXPECT_EQ(exports.Initialise(&block, &channel, "VS836-900 Tessiq Link", "FT1"), 1);
    EXPECT_EQ(channel, 77);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].caption, "");
    EXPECT_EQ(prompt.asked()[0].text, kNotLoadedText);
    EXPECT_EQ(prompt.asked()[0].buttons, platform::PromptButtons::Ok);

    SUserConfig config {};
    SAdjustment table {};
    char serial[18] = "FT1";
    // Every export that would reach CabrixFTDI answers StatusMissing instead, and the buffer depth
    // stays 0.
    const std::int32_t missing = CabrixFTDIApi::StatusMissing;
    EXPECT_EQ(exports.Close(channel), missing);
    EXPECT_EQ(exports.ResetSystem(channel), missing);
    EXPECT_EQ(exports.SendRawString(channel, u"\r\n"), missing);
    EXPECT_EQ(exports.TessiqLink2_0_GetUserConfig(channel, &config), missing);
    EXPECT_EQ(exports.TessiqLink2_0_SetLinearisation(channel, &table, 0), missing);
    EXPECT_EQ(exports.TessiqLink2_0_SetSerial(channel, serial), missing);
    EXPECT_EQ(exports.TessiqLink2_0_KeyPress(channel, CKeyCode::kcLeft), missing);
    EXPECT_EQ(exports.TessiqLink2_0_CloseComms(channel), missing);
    EXPECT_EQ(exports.GetCBXBufferDepth(), 0);
    dlclose(handle);
}

}  // namespace
