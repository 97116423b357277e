// The file readers under the firmware loaders: lines handed out through a
// buffer must be the lines of the text whatever the buffer's boundaries, and
// a file loads as its text in memory does.
#include "firmware/ACEX.h"
#include "firmware/FileReading.h"
#include "firmware/HexFile.h"

#include "FirmwareTestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace fwtest;

namespace {

template <class Source>
std::vector<std::string> AllLines(Source& source)
{
    std::vector<std::string> lines;
    std::string_view line;
    while (source.Next(line))
        lines.emplace_back(line);
    return lines;
}

// Runs of whole lines: each ends in LF but perhaps the last; together they
// are the text.
template <class Source>
std::string AllRuns(Source& source, bool& wholeLines)
{
    std::string text;
    std::string_view run;
    wholeLines = true;
    bool last = false;
    while (source.NextLines(run)) {
        EXPECT_FALSE(run.empty());
        wholeLines = wholeLines && !last;
        last = run.back() != '\n';
        text += run;
    }
    return text;
}

// Lines that straddle the 64 KB buffer, one longer than several buffers.
std::string LongText()
{
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 300000) {
        const std::size_t n = rng() % 200;
        for (std::size_t i = 0; i < n; ++i)
            text += static_cast<char>('a' + rng() % 26);
        text += rng() % 3 == 0 ? "\r\n" : "\n";
        if (text.size() > 100000 && text.size() < 100300)
            text += std::string(200000, 'L') + "\n";
    }
    return text + "no final line break";
}

TEST(FileReading, FileLinesAreTheLinesOfTheText)
{
    const std::string texts[] = {
        "", "\n", "\n\n", "a", "a\n", "a\r\nb\r\n", "a\nb", " x \n\n y", std::string("a\0b\nc", 5), LongText(),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        TempFile file("lines.txt", text);
        TMemoryLines inMemory(text.data(), text.size());
        TFileLines fromFile(file.path());
        EXPECT_EQ(fromFile.SizeHint(), text.size());
        const std::vector<std::string> lines = AllLines(inMemory);
        EXPECT_EQ(AllLines(fromFile), lines);

        TFileLines runs(file.path());
        bool wholeLines = false;
        EXPECT_EQ(AllRuns(runs, wholeLines), text);
        EXPECT_TRUE(wholeLines);
    }
}

TEST(FileReading, WholeFiles)
{
    const std::string text = LongText();
    TempFile file("whole.bin", text);
    EXPECT_EQ(ReadWholeFile(file.path()).view(), text);

    TempFile empty("empty.bin");
    EXPECT_TRUE(ReadWholeFile(empty.path()).empty());

    // A file whose size the system does not tell is read to its end.
    EXPECT_NE(ReadWholeFile("/proc/self/status").view().find("Name:"), std::string_view::npos);

    EXPECT_THROW(ReadWholeFile(::testing::TempDir() + "no-such-file.bin"), std::ios_base::failure);
    EXPECT_THROW(TFileLines(::testing::TempDir() + "no-such-file.txt"), std::ios_base::failure);
    // A folder opens but cannot be read.
    EXPECT_THROW(ReadWholeFile(::testing::TempDir()), std::ios_base::failure);
}

TEST(FileReading, LoadersReadFilesAsTheirTextInMemory)
{
    // Large enough that records and values straddle the read buffer.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> image(196608);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0);

    const std::string hexText = Image24ToHex(image, 0);
    TempFile hexFile("big.hex", hexText);
    THexFile fromText, fromFile;
    ASSERT_TRUE(fromText.SetSize(196608) && fromFile.SetSize(196608));
    EXPECT_EQ(fromText.Load24From32BitHexText(hexText.data(), hexText.size(), 0, 131072), 196608u);
    EXPECT_EQ(fromFile.Load24From32BitHex(hexFile.path(), 0, 131072), 196608u);
    EXPECT_EQ(std::vector<std::uint8_t>(fromFile.pbyImage(), fromFile.pbyImage() + 196608), image);

    THexFile motorola, motorolaText;
    ASSERT_TRUE(motorola.SetSize(196608) && motorolaText.SetSize(196608));
    const std::string sText = fromText.MotorolaText(0);
    TempFile sFile("big.s", sText);
    EXPECT_EQ(motorola.LoadFromMotorola(sFile.path(), 0), motorolaText.LoadFromMotorolaText(sText.data(), sText.size(), 0));
    EXPECT_EQ(std::vector<std::uint8_t>(motorola.pbyImage(), motorola.pbyImage() + 196608), image);

    std::string ttfText;
    for (std::size_t i = 0; i < image.size(); ++i)
        ttfText += std::to_string(image[i]) + (i % 16 == 15 ? ",\r\n" : ", ");
    TempFile ttfFile("big.TTF", ttfText);
    TACEX acex;
    ASSERT_TRUE(acex.LoadTTF(ttfFile.path()));
    ASSERT_EQ(acex.GetImageSize(), image.size());
    EXPECT_EQ(std::vector<std::uint8_t>(acex.pbyImage(), acex.pbyImage() + image.size()), image);
}

}  // namespace
