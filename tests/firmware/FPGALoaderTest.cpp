// The FPGA loader against a fake link with FPGA storage: page counts and
// the storage limit, the header it fills, loads that fail without touching
// the loaded image, the erase, and transfers with refused pages,
// interruptions and refusals.
#include "firmware/FPGASupport.h"

#include "FakeFPGALink.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using fpgatest::TFakeFPGALink;

namespace {

// Writes each byte as a decimal number, 32 per line separated by commas, with "\r\n" after every
// 32nd byte and after the last one; 33 bytes give one full line and one line holding a single
// value. An empty vector gives empty text.
std::string TTFText(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += std::to_string(bytes[i]);
        text += (i % 32 == 31 || i + 1 == bytes.size()) ? "\r\n" : ",";
    }
    return text;
}

// An image whose byte-codec form is exactly `length` (>= 3) bytes: the
// escape 1 (the least used value), length - 3 literals of 2, and one run of
// 255 zeros written as the pair 1, 255.
std::vector<std::uint8_t> ImageCompressingTo(std::size_t length)
{
    // Size check for length 256: 253 literals plus the escape and the two-byte run pair give 1 +
    // 253 + 2 = 256.
    std::vector<std::uint8_t> bytes(length - 3, 2);
    bytes.resize(bytes.size() + 255, 0);
    return bytes;
}

// A compressible image with varied bytes, for the transfer tests.
std::vector<std::uint8_t> VariedImage(std::size_t length)
{
    // Every eighth byte gets a value from 2 to 251 and the rest stay zero, so the runs of seven
    // zeros give the codec something to shrink.
    std::vector<std::uint8_t> bytes(length, 0);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < length; i += 8) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(2 + (x >> 16) % 250);
    }
    return bytes;
}

std::vector<std::uint8_t> CompressedBytes(const TACEX& data)
{
    return std::vector<std::uint8_t>(data.pbyImage(), data.pbyImage() + data.GetImageSize());
}

// Copies the header's raw bytes, padding included, so one comparison covers every field at once.
std::vector<std::uint8_t> HeaderBytes(const SFPGAFileHeader& h)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
    return std::vector<std::uint8_t>(p, p + sizeof h);
}

class FPGALoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = folder_.path() + "/";
        // The loader asks this callback for its link on each call, so changing `current` switches
        // links between cases without rebuilding the loader.
        loader.currentLink = [this] { return current; };
        loader.processMessages = [this] { ++pumps; };
    }

    std::string WriteFile(const std::string& name, const std::string& contents)
    {
        return folder_.write(name, contents);
    }

    std::string WriteTTF(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        return WriteFile(name, TTFText(bytes));
    }

    // Loads a file that must load.
    void MustLoad(const std::string& path, CCODEC_Type codec = CCODEC_Type::ctByte)
    {
        std::string sError;
        ASSERT_TRUE(loader.LoadFPGAFile(path, codec, sError)) << sError;
    }

    testsupport::TempFolder folder_{"fpgaloader"};
    std::string dir_;  // the folder with its "/"
    TACEX data;
    TFakeFPGALink link;
    TMeterLink* current = &link;
    // Holds a reference to data, which is declared earlier so it is built first.
    TFPGALoader loader{data};
    int pumps = 0;
};

// --- page counts and the storage limit --------------------------------------

TEST_F(FPGALoaderTest, PagesAreOneMoreThanTheWholePagesAndTheLastIsPadded)
{
    struct Case {
        std::size_t length;
        std::uint16_t pages;
    };
    for (const Case c : {Case{3, 1}, Case{255, 1}, Case{256, 2}, Case{257, 2}, Case{511, 2}, Case{512, 3}}) {
        SCOPED_TRACE(c.length);
        link.meter.flash.clear();
        link.attempts.clear();
        MustLoad(WriteTTF("p" + std::to_string(c.length) + ".TTF", ImageCompressingTo(c.length)));
        ASSERT_EQ(data.GetImageSize(), c.length);
        EXPECT_EQ(loader.FPGASource().wPages, c.pages);

        const TFPGATransferOutcome out = loader.ImageTransfer({}, {});
        ASSERT_TRUE(out.Complete()) << out.sError;
        EXPECT_EQ(out.wPagesSent, c.pages);
        std::vector<std::uint8_t> expected = CompressedBytes(data);
        expected.resize(static_cast<std::size_t>(c.pages) * 256, 0);
        EXPECT_EQ(link.FlashBytes(c.pages), expected);
        EXPECT_EQ(link.meter.flash.size(), c.pages);
    }
}

TEST_F(FPGALoaderTest, ImagesBeyondTheStoragePageCountAreRefused)
{
    struct Case {
        std::uint16_t maxPages;
        std::size_t length;
        const char* tooMany;  // null: accepted
    };
    // Trace: 1572863 >> 8 = 6143, plus one page is 6144 and fits; 1572864 gives 6145. 16776960 >>
    // 8 = 65535, so 65536 pages are needed; the check must count them beyond the 16-bit page
    // field.
    const Case cases[] = {
        {6144, 1572863, nullptr},
        {6144, 1572864, "6145 pages (maximum 6144)"},
        {2, 511, nullptr},
        {2, 512, "3 pages (maximum 2)"},
        {1, 300, "2 pages (maximum 1)"},
        // 65536 pages would read as 0 in 16 bits and pass.
        {65535, 16776960, "65536 pages (maximum 65535)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        link.methods->pages = c.maxPages;
        const std::string path = WriteTTF("big" + std::to_string(c.length) + ".TTF", ImageCompressingTo(c.length));
        std::string sError;
        const bool ok = loader.LoadFPGAFile(path, CCODEC_Type::ctByte, sError);
        if (!c.tooMany) {
            EXPECT_TRUE(ok) << sError;
            EXPECT_EQ(loader.FPGASource().dwLength, c.length);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(sError, "Compressed TTF file <" + path + "> is too large\r\n" + c.tooMany);
            // A refused load keeps the earlier header, whose length differs from the refused one.
            EXPECT_NE(loader.FPGASource().dwLength, c.length);
        }
        // The large images are multi-megabyte text files, so each is removed once its case is
        // done.
        std::remove(path.c_str());
    }
}

// --- the header ---------------------------------------------------------------

TEST_F(FPGALoaderTest, HeaderDescribesTheCompressedImage)
{
    const std::vector<std::uint8_t> raw = VariedImage(2000);
    for (CCODEC_Type codec : {CCODEC_Type::ctByte, CCODEC_Type::ct7Bit}) {
        SCOPED_TRACE(static_cast<int>(codec));
        const std::string path = WriteTTF("Header.TTF", raw);
        // The modification time is set through mktime with tm_isdst = -1, so the local clock's own
        // daylight rule decides the stamp the loader later reads back.
        std::tm when{};
        when.tm_year = 2023 - 1900;
        when.tm_mon = 5 - 1;
        when.tm_mday = 17;
        when.tm_hour = 14;
        when.tm_min = 30;
        when.tm_sec = 12;
        when.tm_isdst = -1;
        const ::utimbuf times{std::mktime(&when), std::mktime(&when)};
        ASSERT_EQ(::utime(path.c_str(), &times), 0);

        MustLoad(path, codec);
        const SFPGAFileHeader& h = loader.FPGASource();
        // Packing traced from these fields: the year less 2000 from bit 26, month from bit 22, day
        // from 17, hour from 12, minute from 6, and the seconds in the low six bits.
        EXPECT_EQ(h.When.dwDateTime, (23u << 26) | (5u << 22) | (17u << 17) | (14u << 12) | (30u << 6) | 12u);
        EXPECT_EQ(h.CODEC, static_cast<std::uint8_t>(codec));
        EXPECT_EQ(h.byReserved, 0);
        EXPECT_EQ(h.dwFullSize, raw.size());
        ASSERT_LT(h.dwLength, raw.size());
        EXPECT_EQ(h.dwLength, data.GetImageSize());
        // Same page rule as the load limit: the compressed length shifted right by eight, plus
        // one.
        EXPECT_EQ(h.wPages, (h.dwLength >> 8) + 1);
        EXPECT_EQ(h.wCRC, TCRC16().Calculate(data.pbyImage(), h.dwLength));
        EXPECT_EQ(std::string(h.szName), "Header");
        EXPECT_EQ(loader.sFPGASourceFile(), path);
        EXPECT_EQ(data.sSourceFile, path);

        // The image really is the file's bytes in that codec.
        std::vector<std::uint8_t> expanded;
        // Expands the stored bytes with the codec chosen for this pass, to check that the header's
        // length and full size describe the image exactly.
        const bool decoded = codec == CCODEC_Type::ctByte
                                 ? TACEX::ExpandByte(data.pbyImage(), h.dwLength, raw.size(), expanded)
                                 : TACEX::Expand7Bit(data.pbyImage(), h.dwLength, raw.size(), expanded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(expanded, raw);
    }
}

// The 36-byte name field holds the base name without its last extension, cut to 35 characters,
// then a zero; from there to index 34 it is filled with spaces, and index 35 is always zero.
// "image" gives five letters, a zero, 29 spaces and a final zero.
TEST_F(FPGALoaderTest, NameFieldHoldsTheBaseNameCut)
{
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    struct Case {
        std::string file;
        std::string name;  // what the field holds before its zero
    };
    const Case cases[] = {
        {"image.TTF", "image"},
        {"image.v2.TTF", "image.v2"},
        {forty + ".TTF", forty.substr(0, 35)},
        {forty.substr(0, 35) + ".TTF", forty.substr(0, 35)},
        {forty.substr(0, 34) + ".TTF", forty.substr(0, 34)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MustLoad(WriteTTF(c.file, VariedImage(600)));
        const SFPGAFileHeader& h = loader.FPGASource();
        char expected[36];
        for (std::size_t i = 0; i < 36; ++i)
            expected[i] = i < c.name.size() ? c.name[i] : (i == c.name.size() || i == 35 ? 0 : ' ');
        EXPECT_EQ(std::memcmp(h.szName, expected, 36), 0) << std::string(h.szName, 36);
    }
}

// --- failed loads --------------------------------------------------------------

TEST_F(FPGALoaderTest, FailedLoadLeavesTheImageAndHeaderAsTheyWere)
{
    // The good load is taken as a snapshot: image, header, expanded size, date and source name
    // must all come through every failed load unchanged.
    const std::string good = WriteTTF("Good.TTF", VariedImage(3000));
    MustLoad(good);
    const std::vector<std::uint8_t> image = CompressedBytes(data);
    const std::vector<std::uint8_t> header = HeaderBytes(loader.FPGASource());
    const std::uint32_t expandedSize = data.dwExpandedSize;
    const TDateTime date = data.DateTime;

    TFakeFPGALink plainLink(false);
    const std::string missing = dir_ + "Missing.TTF";
    const std::string flat = WriteTTF("Flat.TTF", {1, 2, 3, 4, 5, 6, 7, 8});
    const std::string large = WriteTTF("Large.TTF", ImageCompressingTo(600));
    const std::string other = WriteTTF("Other.TTF", VariedImage(1000));
    struct Case {
        const char* what;
        std::string file;
        CCODEC_Type codec;
        TMeterLink* link;
        std::uint16_t maxPages;
        std::string error;
    };
    const Case cases[] = {
        {"missing file", missing, CCODEC_Type::ctByte, &link, 6144, "Could not load TTF file <" + missing + ">"},
        {"a folder", dir_, CCODEC_Type::ctByte, &link, 6144, "Could not load TTF file <" + dir_ + ">"},
        {"no codec", other, CCODEC_Type::ctNone, &link, 6144, "Could not compress TTF file <" + other + ">"},
        {"does not shrink", flat, CCODEC_Type::ctByte, &link, 6144, "Could not compress TTF file <" + flat + ">"},
        {"too large", large, CCODEC_Type::ctByte, &link, 2,
         "Compressed TTF file <" + large + "> is too large\r\n3 pages (maximum 2)"},
        {"no link", other, CCODEC_Type::ctByte, nullptr, 6144,
         "Could not load TTF file <" + other + ">\r\nNo meter with FPGA storage is connected"},
        {"link without FPGA", other, CCODEC_Type::ctByte, &plainLink, 6144,
         "Could not load TTF file <" + other + ">\r\nNo meter with FPGA storage is connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        current = c.link;
        link.methods->pages = c.maxPages;
        std::string sError;
        EXPECT_FALSE(loader.LoadFPGAFile(c.file, c.codec, sError));
        EXPECT_EQ(sError, c.error);
        EXPECT_EQ(CompressedBytes(data), image);
        EXPECT_EQ(data.dwExpandedSize, expandedSize);
        EXPECT_EQ(data.DateTime, date);
        EXPECT_EQ(data.sSourceFile, good);
        EXPECT_EQ(HeaderBytes(loader.FPGASource()), header);
        EXPECT_EQ(loader.sFPGASourceFile(), good);
    }
    // No failed load sent anything to the meter.
    EXPECT_TRUE(link.meter.log.empty());

    // The image kept still transfers whole.
    current = &link;
    link.methods->pages = 6144;
    EXPECT_TRUE(loader.ImageTransfer({}, {}).Complete());
}

// --- the erase -----------------------------------------------------------------

TEST_F(FPGALoaderTest, EraseReportsIntoTheStatusPanel)
{
    TFakeFPGALink plainLink(false);
    struct Case {
        const char* what;
        TMeterLink* link;
        std::uint16_t sectors;
        std::set<int> failing;
        bool ok;
        std::vector<std::string> panel;
        std::string error;
        int pumps;
    };
    // Percentages are sector times 100 divided by the sector count: 0, 33 and 66 for three
    // sectors. The pump counts match one pump at the start plus one per sector erased: four for
    // three sectors, two when sector 1 fails. Above 255 sectors the erase is refused before
    // anything is sent.
    const Case cases[] = {
        {"three sectors", &link, 3, {}, true,
         {"Erasing FPGA storage ...", "FPGA file erasing 0% ...", "FPGA file erasing 33% ...",
          "FPGA file erasing 66% ...", "FPGA file erased"},
         "", 4},
        {"no sectors", &link, 0, {}, true, {"Erasing FPGA storage ...", "FPGA file erased"}, "", 1},
        {"second sector fails", &link, 3, {1}, false,
         {"Erasing FPGA storage ...", "FPGA file erasing 0% ...", "Error erasing sector 1", "FPGA file erase error [3C]"},
         "Could not erase FPGA storage [Error]", 2},
        {"more sectors than a byte", &link, 300, {}, false,
         {"FPGA storage of 300 sectors cannot be erased (at most 255)"},
         "FPGA storage of 300 sectors cannot be erased (at most 255)", 0},
        {"no link", nullptr, 3, {}, false, {"No meter with FPGA storage is connected"},
         "No meter with FPGA storage is connected", 0},
        {"link without FPGA", &plainLink, 3, {}, false, {"No meter with FPGA storage is connected"},
         "No meter with FPGA storage is connected", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        current = c.link;
        link.methods->sectors = c.sectors;
        link.methods->failingSectors = c.failing;
        link.methods->erasedSizes.clear();
        pumps = 0;
        std::vector<std::string> panel;
        EXPECT_EQ(loader.EraseImage([&](const std::string& s) { panel.push_back(s); }), c.ok);
        EXPECT_EQ(panel, c.panel);
        EXPECT_EQ(loader.LastError(), c.error);
        EXPECT_EQ(pumps, c.pumps);
        // The fake records the erase size only when the real FPGA link was asked and the sector
        // count fits in a byte.
        const bool erased = c.link == &link && c.sectors <= 255;
        EXPECT_EQ(link.methods->erasedSizes, erased ? std::vector<int>{c.sectors} : std::vector<int>{});
    }

    // Later texts of the link go to the panel of the last erase;
    // updateStatusPanel without a panel does nothing.
    std::string last;
    current = &link;
    link.methods->sectors = 24;
    link.methods->failingSectors.clear();
    // The panel callback of the latest erase is kept, so link texts that arrive later still reach
    // it; an erase with an empty callback replaces it, and later texts are dropped.
    EXPECT_TRUE(loader.EraseImage([&](const std::string& s) { last = s; }));
    loader.updateStatusPanel("later");
    EXPECT_EQ(last, "later");
    EXPECT_TRUE(loader.EraseImage({}));
    loader.updateStatusPanel("nowhere");
    EXPECT_EQ(last, "later");
}

// --- transfers -----------------------------------------------------------------

TEST_F(FPGALoaderTest, EraseThenPagesThenHeaderConfiguresTheMeter)
{
    const std::vector<std::uint8_t> raw = VariedImage(1800);
    const std::string path = WriteTTF("Seq.TTF", raw);

    // The default link is the current link of the program.
    TFPGALoader programLoader(data);
    programLoader.processMessages = [this] { ++pumps; };
    TMeterLink::link = &link;
    std::string sError;
    ASSERT_TRUE(programLoader.LoadFPGAFile(path, CCODEC_Type::ctByte, sError)) << sError;
    const SFPGAFileHeader header = programLoader.FPGASource();
    const std::uint16_t n = header.wPages;
    ASSERT_GE(n, 3);

    ASSERT_TRUE(programLoader.EraseImage({}));
    std::vector<int> progress;
    const TFPGATransferOutcome out = programLoader.ImageTransfer([&](int p) { progress.push_back(p); }, {});
    // Cleared before any assertion can end the test early, so the global never keeps pointing at
    // the fixture's link.
    TMeterLink::link = nullptr;
    ASSERT_TRUE(out.Complete()) << out.sError;
    ASSERT_EQ(link.fpga->SetFPGAFileStatus(programLoader.FPGASource()), CResponse::rsOK);
    ASSERT_EQ(link.Configure(1), CResponse::rsOK);
    SFPGAInfo info{};
    ASSERT_EQ(link.fpga->GetFPGAStatus(info), CResponse::rsOK);
    EXPECT_EQ(info.byStatus, 1);
    EXPECT_EQ(info.byValidation, 1);

    std::vector<std::string> expectedLog;
    for (int s = 0; s < 24; ++s)
        expectedLog.push_back("erase " + std::to_string(s));
    for (int p = 1; p <= n; ++p)
        expectedLog.push_back("page " + std::to_string(p));
    for (const char* s : {"set header", "configure 1", "status"})
        expectedLog.push_back(s);
    // Order expected in the meter log: every sector erased, then pages numbered from 1, then the
    // header, the configure call and the status read.
    EXPECT_EQ(link.meter.log, expectedLog);

    // Progress starts with 0, then p * 100 / n before each page p, and ends with 100; the pumps
    // are one for the erase start, one per sector and one per page.
    std::vector<int> expectedProgress{0};
    for (int p = 0; p < n; ++p)
        expectedProgress.push_back(p * 100 / n);
    expectedProgress.push_back(100);
    EXPECT_EQ(progress, expectedProgress);
    EXPECT_EQ(pumps, 1 + 24 + n);

    // The check value chains over every full page, padding included.
    const std::vector<std::uint8_t> flash = link.FlashBytes(n);
    // The check value is chained from StartValue over all n full pages as they sit in flash, zero
    // padding included, not just over the image length.
    EXPECT_EQ(out.wCRC, TCRC16().Calculate(flash.data(), flash.size(), TCRC16::StartValue));
    EXPECT_EQ(out.wPagesSent, n);
    EXPECT_EQ(out.wPages, n);
    std::vector<std::uint8_t> expanded;
    ASSERT_TRUE(TACEX::ExpandByte(flash.data(), header.dwLength, header.dwFullSize, expanded));
    EXPECT_EQ(expanded, raw);
}

TEST_F(FPGALoaderTest, RefusedPageIsSentOnceMoreAtOnce)
{
    MustLoad(WriteTTF("Retry.TTF", ImageCompressingTo(700)));  // 3 pages
    const TFPGATransferOutcome clean = loader.ImageTransfer({}, {});
    ASSERT_TRUE(clean.Complete());

    struct Case {
        const char* what;
        std::map<std::uint16_t, int> refusals;
        CFPGATransferResult result;
        std::vector<std::uint16_t> attempts;
        std::uint16_t sent;
        std::string error;
    };
    // A refused page is sent once more straight away; a second refusal ends the transfer with
    // ftPageRefused. wPagesSent counts only accepted pages, so a page 2 refused twice leaves 1,
    // and a page 1 refused five times is tried only twice.
    const Case cases[] = {
        {"middle page refused once", {{2, 1}}, CFPGATransferResult::ftComplete, {1, 2, 2, 3}, 3, ""},
        {"last page refused once", {{3, 1}}, CFPGATransferResult::ftComplete, {1, 2, 3, 3}, 3, ""},
        {"every page refused once", {{1, 1}, {2, 1}, {3, 1}}, CFPGATransferResult::ftComplete,
         {1, 1, 2, 2, 3, 3}, 3, ""},
        {"middle page refused twice", {{2, 2}}, CFPGATransferResult::ftPageRefused, {1, 2, 2}, 1,
         "FPGA page 2 of 3 refused [Timeout]"},
        {"first page refused twice", {{1, 5}}, CFPGATransferResult::ftPageRefused, {1, 1}, 0,
         "FPGA page 1 of 3 refused [Timeout]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.refusals = c.refusals;
        link.attempts.clear();
        std::vector<int> progress;
        const TFPGATransferOutcome out = loader.ImageTransfer([&](int p) { progress.push_back(p); }, {});
        EXPECT_EQ(out.Result, c.result);
        EXPECT_EQ(link.attempts, c.attempts);
        EXPECT_EQ(out.wPagesSent, c.sent);
        EXPECT_EQ(out.sError, c.error);
        const bool complete = c.result == CFPGATransferResult::ftComplete;
        // A transfer that does not complete reports check value 0, and its progress never reaches
        // 100.
        EXPECT_EQ(out.wCRC, complete ? clean.wCRC : 0);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back() == 100, complete);
    }
}

TEST_F(FPGALoaderTest, InterruptionStopsBetweenPagesAndIsNoCheckValue)
{
    MustLoad(WriteTTF("Stop.TTF", ImageCompressingTo(1100)));  // 5 pages
    struct Case {
        int stopAtAsk;  // the ask that answers True; -1 never
        CFPGATransferResult result;
        std::uint16_t sent;
        int lastProgress;
    };
    // The ask is counted from 0 and comes before each page's progress and send. Stopping at ask 2
    // leaves two pages sent and last progress 1 * 100 / 5 = 20; stopping at ask 4 leaves four
    // pages and 60; stopping at ask 0 leaves only the opening 0.
    const Case cases[] = {
        {0, CFPGATransferResult::ftInterrupted, 0, 0},
        {2, CFPGATransferResult::ftInterrupted, 2, 20},
        {4, CFPGATransferResult::ftInterrupted, 4, 60},
        {-1, CFPGATransferResult::ftComplete, 5, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAtAsk);
        link.attempts.clear();
        int asks = 0;
        std::vector<int> progress;
        const TFPGATransferOutcome out = loader.ImageTransfer(
            [&](int p) { progress.push_back(p); }, [&] { return asks++ == c.stopAtAsk; });
        EXPECT_EQ(out.Result, c.result);
        EXPECT_EQ(out.wPagesSent, c.sent);
        EXPECT_EQ(link.attempts.size(), c.sent);
        EXPECT_EQ(progress.back(), c.lastProgress);
        if (c.result == CFPGATransferResult::ftInterrupted) {
            EXPECT_EQ(out.wCRC, 0);
            EXPECT_FALSE(out.sError.empty());
        } else {
            EXPECT_NE(out.wCRC, 0);
        }
    }
}

TEST_F(FPGALoaderTest, CompleteTransferWithCheckValueZeroIsNotAnInterruption)
{
    // A one-page image whose chained check value is 0: the escape 1, 247
    // literals of 2, three literals searched for, then the zero-run pair 1, 255.
    TCRC16 crc;
    std::vector<std::uint8_t> page(256, 0);
    page[0] = 1;
    std::fill(page.begin() + 1, page.begin() + 248, 2);
    page[251] = 1;
    page[252] = 255;
    const std::uint16_t prefix = crc.Calculate(page.data(), 248, TCRC16::StartValue);
    bool found = false;
    for (int x = 2; x < 256 && !found; ++x)
        for (int y = 2; y < 256 && !found; ++y)
            for (int z = 2; z < 256 && !found; ++z) {
                page[248] = static_cast<std::uint8_t>(x);
                page[249] = static_cast<std::uint8_t>(y);
                page[250] = static_cast<std::uint8_t>(z);
                found = crc.Calculate(page.data() + 248, 8, prefix) == 0;
            }
    ASSERT_TRUE(found);
    // The raw image is the 250 literals, bytes 1 to 250 of the page, followed by 255 zeros, which
    // compress back to the 253 bytes checked below.
    std::vector<std::uint8_t> raw(page.begin() + 1, page.begin() + 251);
    raw.resize(raw.size() + 255, 0);

    MustLoad(WriteTTF("Zero.TTF", raw));
    ASSERT_EQ(CompressedBytes(data), std::vector<std::uint8_t>(page.begin(), page.begin() + 253));
    const TFPGATransferOutcome out = loader.ImageTransfer({}, {});
    EXPECT_EQ(out.Result, CFPGATransferResult::ftComplete);
    // Result, not the check value, tells a complete transfer from an interrupted one: here both
    // report wCRC 0.
    EXPECT_EQ(out.wCRC, 0);
    EXPECT_EQ(loader.ImageTransfer({}, [] { return true; }).Result, CFPGATransferResult::ftInterrupted);
}

TEST_F(FPGALoaderTest, TransferWithoutImageOrFPGALinkIsRefused)
{
    TFakeFPGALink plainLink(false);
    TACEX otherData;
    TFPGALoader fresh(otherData);
    fresh.processMessages = [] {};
    struct Case {
        const char* what;
        TFPGALoader* loader;
        TMeterLink* link;
        bool clearImage;
        CFPGATransferResult result;
        std::string error;
    };
    const Case cases[] = {
        {"nothing loaded", &fresh, &link, false, CFPGATransferResult::ftNoImage, "No FPGA image loaded"},
        {"no link", &loader, nullptr, false, CFPGATransferResult::ftNoFPGALink,
         "No meter with FPGA storage is connected"},
        {"link without FPGA", &loader, &plainLink, false, CFPGATransferResult::ftNoFPGALink,
         "No meter with FPGA storage is connected"},
        {"image cleared behind the loader", &loader, &link, true, CFPGATransferResult::ftNoImage,
         "No FPGA image loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh load in every case undoes the Clear of the case before it.
        MustLoad(WriteTTF("Refuse.TTF", VariedImage(900)));
        if (c.clearImage)
            data.Clear();
        current = c.link;
        // The lambda captures the current case by reference and is replaced in each iteration,
        // while that case is still alive.
        fresh.currentLink = [&c] { return c.link; };
        link.attempts.clear();
        std::vector<int> progress;
        const TFPGATransferOutcome out = c.loader->ImageTransfer([&](int p) { progress.push_back(p); }, {});
        EXPECT_EQ(out.Result, c.result);
        EXPECT_EQ(out.sError, c.error);
        EXPECT_EQ(out.wCRC, 0);
        EXPECT_TRUE(link.attempts.empty());
        EXPECT_TRUE(plainLink.attempts.empty());
        // A refused transfer reports only its opening 0 and sends no page on either link.
        EXPECT_EQ(progress, std::vector<int>{0});
        current = &link;
    }
}

TEST_F(FPGALoaderTest, CallsFromInsideAnEraseOrTransferAreRefused)
{
    const std::string first = WriteTTF("First.TTF", VariedImage(1500));
    const std::string second = WriteTTF("Second.TTF", VariedImage(700));
    MustLoad(first);
    const std::vector<std::uint8_t> header = HeaderBytes(loader.FPGASource());

    // A file dropped on the window while pages go out.
    bool loadAnswer = true;
    std::string loadError;
    bool eraseAnswer = true;
    CFPGATransferResult nested = CFPGATransferResult::ftComplete;
    // Fires while page 2 is going out, so each nested call meets the loader in the middle of a
    // transfer: the load, the erase and a second transfer are all refused, and the header stays as
    // it was.
    link.onPage = [&](const SProgramPage& page) {
        if (page.wPage != 2)
            return;
        loadAnswer = loader.LoadFPGAFile(second, CCODEC_Type::ctByte, loadError);
        eraseAnswer = loader.EraseImage({});
        nested = loader.ImageTransfer({}, {}).Result;
    };
    const TFPGATransferOutcome out = loader.ImageTransfer({}, {});
    link.onPage = nullptr;
    EXPECT_TRUE(out.Complete());
    EXPECT_FALSE(loadAnswer);
    EXPECT_EQ(loadError, "Could not load TTF file <" + second + ">\r\nAn FPGA erase or transfer is in progress");
    EXPECT_FALSE(eraseAnswer);
    EXPECT_EQ(nested, CFPGATransferResult::ftBusy);
    EXPECT_EQ(HeaderBytes(loader.FPGASource()), header);
    EXPECT_EQ(link.methods->erasedSizes.size(), 0u);

    // A transfer asked for while the erase runs.
    link.methods->afterSector = [&](int sector) {
        if (sector == 1)
            nested = loader.ImageTransfer({}, {}).Result;
    };
    link.attempts.clear();
    EXPECT_TRUE(loader.EraseImage({}));
    link.methods->afterSector = nullptr;
    EXPECT_EQ(nested, CFPGATransferResult::ftBusy);
    EXPECT_TRUE(link.attempts.empty());

    // A link that raises ends the transfer with its exception, and the
    // loader is free again afterwards.
    link.onPage = [](const SProgramPage&) { throw EMeterLinkError("ProgramFlashPage not supported on this meter type"); };
    EXPECT_THROW(loader.ImageTransfer({}, {}), EMeterLinkError);
    EXPECT_FALSE(loader.Busy());
    link.onPage = nullptr;
    EXPECT_TRUE(loader.ImageTransfer({}, {}).Complete());
    MustLoad(second);
}

}  // namespace
