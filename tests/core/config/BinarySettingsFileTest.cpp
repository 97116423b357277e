// The binary settings file of both models: written at a fixed moment and
// read back, a hand-made file with a zero key stream, damaged and refused
// files, and the legacy reader's record sizes by the current link's board.
#include "core/config/BinarySettingsFile.h"

#include "ConfigTestSupport.h"
#include "core/Checksum.h"
#include "core/ScramblerKeys.h"
#include "core/config/Kiv3_3Configuration.h"
#include "core/config/LegacyConfiguration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// A fixed moment with 250 ms, so that a read-back to the whole second can be told apart from an
// exact copy.
const TDateTime Moment = EncodeDateTime(2024, 5, 3, 14, 5, 9, 250);  // a Friday

// Two hex digits per byte in memory order, so a record of 1304 bytes gives 2608 characters; it is
// used to build unscrambled Data values.
std::string PlainHex(const void* record, std::size_t size)
{
    std::string hex;
    const auto* b = static_cast<const unsigned char*>(record);
    for (std::size_t i = 0; i < size; ++i)
        hex += HexDigits(b[i], 2);
    return hex;
}

// A file as an operator's tool might write it: Stamp 0 scrambles nothing.
std::string HandMadeFile(std::int64_t size, const std::string& data, const std::string& stamp = "0")
{
    // The Size value is written as given and need not match the data's length, which lets the
    // refusal cases state one size and carry another; lines end in CRLF.
    return "[DETAIL]\r\nWhen=whenever\r\nStamp=" + stamp + "\r\nSize=" + std::to_string(size) +
           "\r\n\r\n[CONFIG]\r\nData=" + data + "\r\n";
}

// Typed over both models; Record is whatever pSysConfig points at, so Size is that model's record
// size and each test runs once per model.
template <class Model>
class BinarySettingsFile : public TConfigTest {
protected:
    using Record = std::remove_reference_t<decltype(*std::declval<Model&>().pSysConfig())>;
    static constexpr std::size_t Size = sizeof(Record);

    void SetUp() override
    {
        TConfigTest::SetUp();
        // A fixed clock makes When, Stamp and the scrambling predictable.
        model.Clock = [] { return Moment; };
        // With seed 21, byte 0 is 21, byte 1 is 28 and byte 256 is (21 + 1792 + 1) mod 256 = 22,
        // so a shifted copy shows; the stored checksum is left stale on purpose.
        FillBytes(*model.pSysConfig(), 21);
    }

    Model model;
};

using Models = ::testing::Types<TKiv3_3Configuration, TLegacyConfiguration>;
TYPED_TEST_SUITE(BinarySettingsFile, Models);

TYPED_TEST(BinarySettingsFile, WrittenAtAFixedMomentAndReadBack)
{
    // Held as it is: a stale checksum is written and read back unchanged.
    const auto original = *this->model.pSysConfig();
    // The checksum must be wrong before saving; only then does an unchanged read-back show that
    // neither save nor load recomputes it.
    ASSERT_NE(RecordChecksum(original), val(original.wChecksum));

    // The save is given a .dat name, yet the file lands under .BSF and nothing is written under
    // the name passed.
    ASSERT_TRUE(this->model.SaveBinary(this->folder.file("meter.dat")));
    const std::string file = this->folder.file("meter.BSF");
    ASSERT_TRUE(FileExists(file)) << "the extension becomes .BSF";
    EXPECT_FALSE(FileExists(this->folder.file("meter.dat")));

    // Sections and keys come back in the order written, DETAIL first, then CONFIG.
    const TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"DETAIL", "CONFIG"}));
    EXPECT_EQ(ini.ReadSection("DETAIL"), (std::vector<std::string>{"When", "Stamp", "Size"}));
    // When holds the clock's moment in English names, as the fixture pins them, with the
    // milliseconds dropped.
    EXPECT_EQ(ini.ReadString("DETAIL", "When", ""), "14:05:09 Fri 03 May 2024");
    // Stamp is the moment in the platform's seconds form, the value that later seeds the
    // scrambling.
    EXPECT_EQ(ini.ReadString("DETAIL", "Stamp", ""), std::to_string(DateTimeToSDateTime(Moment)));
    // Size is the record size of the model under test.
    EXPECT_EQ(ini.ReadInteger("DETAIL", "Size", 0), static_cast<int>(this->Size));
    const std::string data = ini.ReadString("CONFIG", "Data", "");
    // Two characters per byte, so the scrambled data keeps the plain length.
    EXPECT_EQ(data.size(), 2 * this->Size);
    EXPECT_NE(data, PlainHex(&original, this->Size)) << "the record is scrambled";
    // Only upper-case hex digits are written.
    EXPECT_EQ(data.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    TypeParam loaded;
    EXPECT_TRUE(loaded.LoadBinary(file));
    EXPECT_TRUE(SameBytes(*loaded.pSysConfig(), original));
    // The 250 ms of the moment are lost, since the stamp holds whole seconds.
    EXPECT_EQ(loaded.BinaryConfigDate, EncodeDateTime(2024, 5, 3, 14, 5, 9, 0)) << "to the second";
    // Saving and loading together raise exactly one settings-changed notice.
    EXPECT_EQ(this->settingsChanged, 1);
}

TYPED_TEST(BinarySettingsFile, TheStampSeedsTheScrambling)
{
    TMemIniFile first, second;
    EXPECT_TRUE(this->model.SaveBinaryToIni(first));
    // Two seconds later, as 2/86400 of a day.
    this->model.Clock = [] { return Moment + 2.0 / 86400; };
    EXPECT_TRUE(this->model.SaveBinaryToIni(second));
    // Same record, different stamp: the written Data differs, so the stamp feeds the key stream.
    EXPECT_NE(first.ReadString("CONFIG", "Data", ""), second.ReadString("CONFIG", "Data", ""));
    // Both unscramble to the same bytes, and the stamps differ by exactly the 2 seconds moved.
    const TBinarySettings a = ReadBinarySettings(first), b = ReadBinarySettings(second);
    ASSERT_EQ(a.data.size(), this->Size);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(b.stamp - a.stamp, 2u);
}

TYPED_TEST(BinarySettingsFile, WritingKeepsTheFilesOtherSections)
{
    const std::string file = this->folder.file("kept.BSF");
    // A file already present with a foreign section and an extra DETAIL key, both of which the
    // save must keep while replacing When.
    WriteText(file, "[Notes]\r\nOperator=Ann\r\n\r\n[DETAIL]\r\nWhen=long ago\r\nExtra=1\r\n");
    ASSERT_TRUE(this->model.SaveBinary(file));
    const TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Notes", "Operator", ""), "Ann");
    EXPECT_EQ(ini.ReadString("DETAIL", "Extra", ""), "1");
    EXPECT_EQ(ini.ReadString("DETAIL", "When", ""), "14:05:09 Fri 03 May 2024");
    TypeParam loaded;
    EXPECT_TRUE(loaded.LoadBinary(file));
    EXPECT_TRUE(SameBytes(*loaded.pSysConfig(), *this->model.pSysConfig()));

    // A path whose folder does not exist makes the save fail.
    EXPECT_FALSE(this->model.SaveBinary(this->folder.file("no-such-folder/x.BSF")));
    // Skipped as root, because permission bits of 0 do not stop root from reading the file.
    if (::geteuid() != 0) {
        ::chmod(file.c_str(), 0);
        EXPECT_FALSE(this->model.SaveBinary(file)) << "an unreadable file is not replaced";
        ::chmod(file.c_str(), 0644);
        // The refused save left the earlier content in place.
        EXPECT_EQ(TMemIniFile(file).ReadString("Notes", "Operator", ""), "Ann");
    }
}

TYPED_TEST(BinarySettingsFile, AHandMadeFileWithStampZeroHoldsThePlainRecord)
{
    const std::string file = this->folder.file("plain.BSF");
    // The record written unscrambled with Stamp 0, as the fixture filled it.
    WriteText(file, HandMadeFile(static_cast<std::int64_t>(this->Size), PlainHex(this->model.pSysConfig(), this->Size)));
    // Whatever the key material: a zero seed gives a zero key stream.
    TScramblerKeys other = DefaultScramblerKeys();
    // The key rows and the binary settings key are altered so that the second round loads under
    // different key material.
    for (auto& row : other.Rows)
        row.dwStart ^= 0x5A5A5A5Au;
    // The cast keeps the sum in a byte, so 255 wraps to 0.
    other.byBinarySettingsKey = static_cast<std::uint8_t>(other.byBinarySettingsKey + 1);
    std::string sError;
    for (int round = 0; round < 2; ++round) {
        TypeParam loaded;
        // A non-zero date, to show the load sets it from the stamp, which here gives 0.
        loaded.BinaryConfigDate = 123.0;
        EXPECT_TRUE(loaded.LoadBinary(file)) << round;
        EXPECT_TRUE(SameBytes(*loaded.pSysConfig(), *this->model.pSysConfig())) << round;
        EXPECT_EQ(loaded.BinaryConfigDate, 0.0);
        // After round 0 with the default keys, round 1 loads the same file under the altered keys
        // and must give the same record.
        ASSERT_TRUE(SetScramblerKeys(other, sError)) << sError;
    }
    // The default keys are restored so later tests scramble as usual.
    ResetScramblerKeys();

    // ".BCF" reads alike.
    const std::string bcf = this->folder.file("plain.BCF");
    // The same text under the .BCF extension.
    WriteText(bcf, this->folder.read("plain.BSF"));
    TypeParam loaded;
    EXPECT_TRUE(loaded.LoadBinary(bcf));
    EXPECT_TRUE(SameBytes(*loaded.pSysConfig(), *this->model.pSysConfig()));
}

TYPED_TEST(BinarySettingsFile, DamagedOrRefusedFilesChangeNothing)
{
    const std::string hex = PlainHex(this->model.pSysConfig(), this->Size);
    const auto n = static_cast<std::int64_t>(this->Size);
    std::string badDigit = hex;
    // Index 100 lies inside the data, whose length is at least 2608, and 'x' is no hex digit.
    badDigit[100] = 'x';
    const std::string otherSize =
        n == 1304 ? HandMadeFile(1380, hex + std::string(2 * (1380 - 1304), '0')) : HandMadeFile(1304, hex.substr(0, 2608));
    const struct {
        const char* what;
        const char* name;
        bool write;
        std::string text;
        // Only the legacy reader's notice depends on this.
        bool opened;  // got past the name and extension test
    } cases[] = {
        {"no file", "missing.BSF", false, "", false},
        {"lower-case extension", "x.bsf", true, HandMadeFile(n, hex), false},
        {"another extension", "x.SS3", true, HandMadeFile(n, hex), false},
        {"a byte short", "short.BSF", true, HandMadeFile(n, hex.substr(2)), true},
        {"a byte too many", "long.BSF", true, HandMadeFile(n, hex + "00"), true},
        {"half a byte", "odd.BSF", true, HandMadeFile(n, hex.substr(1)), true},
        {"bad digit", "bad.BSF", true, HandMadeFile(n, badDigit), true},
        {"no Data", "nodata.BSF", true, "[DETAIL]\r\nStamp=0\r\nSize=" + std::to_string(n) + "\r\n", true},
        {"no Size", "nosize.BSF", true, "[CONFIG]\r\nData=" + hex + "\r\n", true},
        {"Size not a number", "size.BSF", true, "[DETAIL]\r\nSize=x\r\n[CONFIG]\r\nData=" + hex + "\r\n", true},
        {"the other model's record", "other.BSF", true, otherSize, true},
        {"empty file", "empty.BSF", true, "", true},
        {"binary file", "binary.BSF", true, std::string("\x7F" "ELF\x02\x01\x01\0\0\0\xFF\xFE[DETAIL", 18), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = this->folder.file(c.name);
        if (c.write)
            WriteText(file, c.text);
        TypeParam target;
        // Seed 77 differs from the fixture's 21, so any partial copy from a refused file would
        // show.
        FillBytes(*target.pSysConfig(), 77);
        target.BinaryConfigDate = 42.0;
        const auto before = *target.pSysConfig();
        // Counted per case, since the legacy reader raises its notice even on refusal.
        this->settingsChanged = 0;
        EXPECT_FALSE(target.LoadBinary(file));
        EXPECT_TRUE(SameBytes(*target.pSysConfig(), before));
        EXPECT_EQ(target.BinaryConfigDate, 42.0);
        // The legacy reader announces every file it opened; the Kiv3_3
        // reader only a record it took.
        const bool legacy = std::is_same_v<TypeParam, TLegacyConfiguration>;
        // Only for a legacy model and a file that got past the name and extension test is one
        // notice expected.
        EXPECT_EQ(this->settingsChanged, legacy && c.opened ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// The legacy reader's driver records

class LegacyBinarySizes : public TConfigTest {};

// A 1380-byte file is the program's own record, taken with or without a link; a 1166-byte driver
// record is taken only when the current link's board type selects a conversion.
TEST_F(LegacyBinarySizes, SizeByBoardType)
{
    SLegacyConfiguration program;
    // Seed 9 makes the program record recognisable when taken unchanged.
    FillBytes(program, 9);
    SConfiguration32M r32M{};
    r32M.RunParameters.wAmpThreshold = 1000;  // kept by the 32M conversion
    r32M.RunParameters.wDiffThreshold = 31;
    // A 32M record whose checksum matches its own layout.
    r32M.wChecksum = RecordChecksum(r32M);
    // A 3225 record with its checksum, padded to the 1166 bytes of the file.
    std::vector<unsigned char> r3225Padded(1166, 0xEE);
    SConfiguration3225 r3225{};
    r3225.RunParameters.wAmpThreshold = 1000;  // becomes 4000 through the 3225 conversion
    r3225.RunParameters.wDiffThreshold = 32;
    r3225.wChecksum = RecordChecksum(r3225);
    // The 3225 record goes at the start of the 1166-byte buffer, with the padding after it.
    std::memcpy(r3225Padded.data(), &r3225, sizeof r3225);
    // A 32M record read at 3225 length: its words do not sum up there.
    ASSERT_NE(RecordChecksum(*reinterpret_cast<const SConfiguration3225*>(&r32M)),
              reinterpret_cast<const SConfiguration3225*>(&r32M)->wChecksum);

    // Which record the load should take, if any.
    enum Taken { none, asProgram, as32M, as3225 };
    const struct {
        const char* what;
        std::string file;
        bool withLink;
        CBoardType board;
        Taken taken;
    } cases[] = {
        {"program record, no link", HandMadeFile(1380, PlainHex(&program, 1380)), false, CBoardType::bdUnknown, asProgram},
        {"program record, Dorvex", HandMadeFile(1380, PlainHex(&program, 1380)), true, CBoardType::bd836_361, asProgram},
        {"32M record, Dorvex", HandMadeFile(1166, PlainHex(&r32M, 1166)), true, CBoardType::bd836_361, as32M},
        {"3225 record, Lumetto", HandMadeFile(1166, PlainHex(r3225Padded.data(), 1166)), true, CBoardType::bd836_001,
         as3225},
        {"3225 record, Process Lumetto", HandMadeFile(1166, PlainHex(r3225Padded.data(), 1166)), true,
         CBoardType::bd836_052, as3225},
        {"32M record, Lumetto", HandMadeFile(1166, PlainHex(&r32M, 1166)), true, CBoardType::bd836_001, none},
        {"3225 record, Tessiq", HandMadeFile(1166, PlainHex(r3225Padded.data(), 1166)), true, CBoardType::bd836_900,
         none},
        {"driver record, no link", HandMadeFile(1166, PlainHex(&r32M, 1166)), false, CBoardType::bdUnknown, none},
        {"Kiv3_3 record", HandMadeFile(1304, PlainHex(&program, 1304)), true, CBoardType::bd836_001, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TConfigFakeLink link;
        link.board = c.board;
        // A null link stands for no link, so a driver record has no board type to choose its
        // conversion.
        TMeterLink::link = c.withLink ? &link : nullptr;
        const std::string file = folder.file("sizes.BSF");
        WriteText(file, c.file);
        TLegacyConfiguration model;
        // Seed 55 and date 7.0 make any change by a refused load show.
        FillBytes(model.SysConfig, 55);
        model.BinaryConfigDate = 7.0;
        const SLegacyConfiguration before = model.SysConfig;
        settingsChanged = 0;

        EXPECT_EQ(model.LoadBinary(file), c.taken != none);
        // The legacy reader raises one notice for each file it opened, taken or not.
        EXPECT_EQ(settingsChanged, 1);
        // A taken record resets the date to 0, since the hand-made file has Stamp 0.
        EXPECT_EQ(model.BinaryConfigDate, c.taken == none ? 7.0 : 0.0);
        switch (c.taken) {
        case none: EXPECT_TRUE(SameBytes(model.SysConfig, before)); break;
        // The program record is copied byte for byte.
        case asProgram: EXPECT_TRUE(SameBytes(model.SysConfig, program)); break;
        case as32M:
            // The 32M conversion keeps both thresholds as they were.
            EXPECT_EQ(val(model.SysConfig.RunParameters.wAmpThreshold), 1000);
            EXPECT_EQ(val(model.SysConfig.RunParameters.wDiffThreshold), 31);
            break;
        case as3225:
            // The 3225 conversion turns 1000 into 4000 and keeps the difference threshold.
            EXPECT_EQ(val(model.SysConfig.RunParameters.wAmpThreshold), 4000);
            EXPECT_EQ(val(model.SysConfig.RunParameters.wDiffThreshold), 32);
            break;
        }
        if (c.taken == as32M || c.taken == as3225) {
            // After either conversion the checksum is recomputed over the converted record.
            EXPECT_EQ(val(model.SysConfig.wChecksum), RecordChecksum(model.SysConfig));
        }
    }
}

TEST_F(LegacyBinarySizes, ALinkThatNamesNoBoardTakesNoDriverRecord)
{
    // This link's BoardType raises, and the loader then refuses the driver record.
    TFakeLink link;  // BoardType keeps the interface's raising default
    TMeterLink::link = &link;
    SConfiguration32M r32M{};
    r32M.wChecksum = RecordChecksum(r32M);
    const std::string file = folder.file("noboard.BSF");
    WriteText(file, HandMadeFile(1166, PlainHex(&r32M, 1166)));
    TLegacyConfiguration model;
    EXPECT_FALSE(model.LoadBinary(file));
    // The file was still opened, so one notice is raised.
    EXPECT_EQ(settingsChanged, 1);
}

}  // namespace
