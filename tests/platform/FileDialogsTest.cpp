/*
 * Checks the rules behind the file dialogs. A filter string of alternating descriptions and
 * patterns splits into pairs, and a default extension is added only to a name that lacks one. With
 * no dialog service installed, a request comes back cancelled and keeps its filter index.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>

namespace {

TEST(FileDialogRules, FilterPairsAreReadInOrderAndAnUnpairedTailIsDropped)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(platform::parseFileFilter("Exported Data Files|*.CSV|All files|*.*"),
              (Pairs {{"Exported Data Files", "*.CSV"}, {"All files", "*.*"}}));
    // An odd count of fields leaves "Dangling" without a pattern, so only the first pair is kept.
    EXPECT_EQ(platform::parseFileFilter("Log File|*.LOG|Dangling"), (Pairs {{"Log File", "*.LOG"}}));
    EXPECT_EQ(platform::parseFileFilter(""), Pairs {});
    // The empty field between two bars still counts, so "A" pairs with "" and "B" stays aligned
    // with "*.B".
    EXPECT_EQ(platform::parseFileFilter("A||B|*.B"), (Pairs {{"A", ""}, {"B", "*.B"}}));
}

TEST(FileDialogRules, DefaultExtensionIsAddedOnlyToANameWithoutOne)
{
    struct Case {
        const char* name;
        const char* ext;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/log", ".XLF", "/data/log.XLF"},
        {"/data/log", "XLF", "/data/log.XLF"},
        {"/data/log.csv", "CSV", "/data/log.csv"},
        {"/data.d/log", "CSV", "/data.d/log.CSV"},
        {"/data/", "CSV", "/data/"},
        {"", "CSV", ""},
        {"/data/log", "", "/data/log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::applyDefaultExtension(c.name, c.ext), c.expected) << c.name << " + " << c.ext;
}

TEST(FileDialogRules, WithoutAServiceEveryDialogIsCancelled)
{
    platform::setFileDialogs(nullptr);
    platform::FileDialogRequest request;
    request.title = "Select or Create Log File ...";
    request.filterIndex = 2;
    const platform::FileDialogResult result = platform::chooseFile(request);
    EXPECT_FALSE(result.accepted);
    EXPECT_TRUE(result.fileName.empty());
    EXPECT_EQ(result.filterIndex, 2);
}

}  // namespace
