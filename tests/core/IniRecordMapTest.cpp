// The ini-to-record mapper: one table written and read back gives the
// record again (every field kind at its edges), the text of each key and its
// order, the stores of integer and real keys into narrower fields, repeated
// rows, defaults taken from other keys, conversions (refusals included),
// access and conditions, and the mistakes a table can hold.
#include "core/IniRecordMap.h"

#include "tests/support/PinnedFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class CMode : std::uint8_t { mOff, mOn, mAuto };

#pragma pack(push, 1)
struct SPoint {
    float fX;
    std::uint16_t wCode;
};
struct SSample {
    CMode Mode;
    std::int8_t sbOffset;
    std::uint16_t wPeriod;
    std::uint32_t dwMask;
    std::int32_t iPhase;
    float fScale;
    double dExact;
    char chName[8];
    std::uint8_t byRate;   // samples per microsecond, read before the windows
    std::uint8_t byWindow; // a window in samples, a key in microseconds
    std::uint8_t bySpare;  // no row: kept
    SPoint Points[3];
};
#pragma pack(pop)

#define S(member) INI_FIELD(SSample, member)

bool SameRecord(const SSample& a, const SSample& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Microseconds in the file, samples at byRate in the record: a conversion
// that reads another field of the record being walked.
constexpr TIniConversion MicrosecondsToSamples{
    [](double& v, const TIniContext& c) {
        v *= c.Field<std::uint8_t>(offsetof(SSample, byRate));
        return true;
    },
    [](double& v, const TIniContext& c) {
        const auto rate = c.Field<std::uint8_t>(offsetof(SSample, byRate));
        if (rate == 0) return false;  // no rate, no microseconds: left out
        v /= rate;
        return true;
    },
};

// A period in the record, a frequency in the file; a period of 0 has no
// frequency (the key is left out), a frequency that gives no period does not
// convert.
constexpr TIniConversion PeriodAsFrequency{
    [](double& v, const TIniContext&) {
        if (!(v > 0) || !std::isfinite(v)) return false;
        v = std::nearbyint(1000.0 / v);
        return v >= 1 && v <= 65535;
    },
    [](double& v, const TIniContext&) {
        if (v == 0) return false;
        v = 1000.0 / v;
        return true;
    },
};

constexpr TIniConversion Percent{
    nullptr,
    nullptr,
    [](double v) { return TIniFile::FloatToText(v * 100, 15) + "%"; },
};

constexpr TIniRow SampleRows[] = {
    IniRow("Main", "Mode", S(Mode), 2),
    IniRow("Main", "Offset", S(sbOffset), -3),
    IniRow("Main", "Frequency", S(wPeriod), TIniKeyForm::Real, 4.0).Converted(PeriodAsFrequency),
    IniRow("Main", "Mask", S(dwMask), 0),
    IniRow("Main", "Phase", S(iPhase), 0),
    IniRow("Main", "Scale", S(fScale), 1.0),
    IniRow("Main", "Exact", S(dExact), 0.0),
    IniText("Main", "Name", S(chName), "none"),
    IniRow("Timing", "Rate", S(byRate), 2),
    IniRow("Timing", "Window", S(byWindow), TIniKeyForm::Real, 12.0).Converted(MicrosecondsToSamples),
    IniConstant("Timing", "Method", 3),
};

constexpr TIniRow PointRows[] = {
    IniRow("Point{}", "X", INI_FIELD(SPoint, fX), 0.0),
    IniRow("Point{}", "Code", INI_FIELD(SPoint, wCode), 0),
};

const TIniRecordMap& SampleMap()
{
    static const TIniRecordMap map = TIniRecordMap(sizeof(SSample))
                                         .Add(SampleRows)
                                         .Repeat(PointRows, 3, offsetof(SSample, Points), sizeof(SPoint), 1);
    return map;
}

SSample EdgeSample()
{
    SSample s{};
    s.Mode = CMode::mAuto;
    s.sbOffset = -128;
    s.wPeriod = 8;  // 125 kHz-like: 1000 / 8 = 125
    s.dwMask = 0xFFFFFFFFu;
    s.iPhase = INT32_MIN;
    s.fScale = std::numeric_limits<float>::max();
    s.dExact = 0.1 + 0.2;
    std::memcpy(s.chName, "Caf\xC3\xA9 1", 8);  // seven bytes and the zero
    s.byRate = 4;
    s.byWindow = 48;
    s.bySpare = 0x5A;
    s.Points[0] = {-0.7f, 65535};
    s.Points[1] = {std::numeric_limits<float>::denorm_min(), 1};
    s.Points[2] = {1e-5f, 0};
    return s;
}

class IniRecordMapTest : public ::testing::Test {
protected:
    testsupport::PinnedFormat format_;
};

TEST_F(IniRecordMapTest, WritesEveryKeyInTableOrderAndReadsTheRecordBack)
{
    const SSample sample = EdgeSample();
    TIniFile ini;
    SampleMap().Write(ini, sample);
    EXPECT_EQ(ini.GetText(),
              "[Main]\r\nMode=2\r\nOffset=-128\r\nFrequency=125\r\nMask=-1\r\nPhase=-2147483648\r\n"
              "Scale=3.40282346638529E38\r\nExact=0.30000000000000004\r\n"
              "Name=Caf\xC3\xA9 1\r\n\r\n"
              "[Timing]\r\nRate=4\r\nWindow=12\r\nMethod=3\r\n\r\n"
              "[Point1]\r\nX=-0.699999988079071\r\nCode=65535\r\n\r\n"
              "[Point2]\r\nX=1.40129846432482E-45\r\nCode=1\r\n\r\n"
              "[Point3]\r\nX=9.99999974737875E-6\r\nCode=0\r\n\r\n");

    for (char decimal : {'.', ','}) {
        testsupport::PinnedFormat::Pin(decimal);
        TIniFile written;
        SampleMap().Write(written, sample);
        SSample back;
        std::memset(static_cast<void*>(&back), 0xEE, sizeof back);
        back.bySpare = sample.bySpare;
        TIniFile read;
        read.SetText(written.GetText());
        SampleMap().Read(read, back);
        EXPECT_TRUE(SameRecord(back, sample)) << "decimal " << decimal;
    }
}

TEST_F(IniRecordMapTest, MissingOrBadKeysGiveTheDefaultsAndUnnamedBytesStay)
{
    SSample s;
    std::memset(static_cast<void*>(&s), 0x77, sizeof s);
    TIniFile ini;
    ini.SetText("[Main]\nMode=two\nScale=\nName=\n[Point2]\nX=abc\n");
    SampleMap().Read(ini, s);
    EXPECT_EQ(s.Mode, CMode::mAuto);
    EXPECT_EQ(s.sbOffset, -3);
    EXPECT_EQ(s.wPeriod, 250);  // the default 4 (kHz) through the conversion
    EXPECT_EQ(s.dwMask, 0u);
    EXPECT_EQ(s.fScale, 1.0f);
    EXPECT_STREQ(s.chName, "");  // an empty text is a text
    EXPECT_EQ(s.byRate, 2);
    EXPECT_EQ(s.byWindow, 24);   // 12 us at the rate just read
    EXPECT_EQ(s.Points[1].fX, 0.0f);
    EXPECT_EQ(s.bySpare, 0x77);

    ini.SetText("");
    SampleMap().Read(ini, s);
    EXPECT_STREQ(s.chName, "none");
}

TEST_F(IniRecordMapTest, IntegerKeysKeepLowBitsAndRealsRoundAndClamp)
{
    struct Case {
        const char* key;
        const char* text;
        std::int64_t expected;  // the field's value afterwards
    };
    // Mode and Rate are bytes, Offset a signed byte, Frequency and Window
    // real keys (Window in microseconds at a rate of 2).
    const Case cases[] = {
        {"Mode", "-1", 255},         {"Mode", "258", 2},          {"Mode", "$1F", 31},
        {"Offset", "255", -1},       {"Offset", "-129", 127},     {"Rate", "0x102", 2},
        {"Window", "1.25", 2},       {"Window", "1.75", 4},       {"Window", "0.25", 0},
        {"Window", "200", 255},      {"Window", "-3", 0},         {"Window", "NAN", 24},
        {"Window", "INF", 24},       {"Window", "1,25", 2},
        {"Frequency", "0", 250},     {"Frequency", "-5", 250},    {"Frequency", "1E-9", 250},
        {"Frequency", "400", 2},     {"Frequency", "2.5E-5", 250},
    };
    for (const Case& c : cases) {
        SSample s{};
        TIniFile ini;
        ini.WriteString(std::string(c.key) == "Window" || std::string(c.key) == "Rate" ? "Timing" : "Main", c.key,
                        c.text);
        SampleMap().Read(ini, s);
        const std::int64_t got = std::string(c.key) == "Mode"        ? static_cast<std::int64_t>(s.Mode)
                                 : std::string(c.key) == "Offset"    ? s.sbOffset
                                 : std::string(c.key) == "Rate"      ? s.byRate
                                 : std::string(c.key) == "Frequency" ? s.wPeriod
                                                                     : s.byWindow;
        EXPECT_EQ(got, c.expected) << c.key << "=" << c.text;
    }
}

TEST_F(IniRecordMapTest, RepeatedRowsTakeTheirIndexAndTheirElement)
{
    const auto& entries = SampleMap().Entries();
    std::vector<std::string> names;
    for (const auto& e : entries)
        if (e.Section.rfind("Point", 0) == 0) names.push_back(e.Section + "/" + e.Key + "@" + std::to_string(e.Field.Offset));
    const std::size_t p = offsetof(SSample, Points);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Point1/X@" + std::to_string(p), "Point1/Code@" + std::to_string(p + 4),
                         "Point2/X@" + std::to_string(p + 6), "Point2/Code@" + std::to_string(p + 10),
                         "Point3/X@" + std::to_string(p + 12), "Point3/Code@" + std::to_string(p + 16)}));
}

struct SPair {
    float fRate;
    float fGain;
    std::uint8_t byKept;
};

TEST_F(IniRecordMapTest, DefaultsFromOtherKeysConversionsAccessAndConditions)
{
    // A key that fills no field gives the default of a later one, scaled;
    // a read-only row is never written; a row whose condition fails is
    // neither read nor written.
    static constexpr TIniConversion Refuses{[](double&, const TIniContext&) { return false; },
                                            [](double&, const TIniContext&) { return true; }};
    static constexpr TIniConversion Halved{[](double& v, const TIniContext&) {
        v /= 2;
        return v < 100;  // a larger one does not convert: this row's own default
    }};
    static constexpr TIniCondition WhenWriting = [](const TIniContext& c) { return c.Writing; };
    static constexpr TIniCondition Never = [](const TIniContext&) { return false; };
    static constexpr TIniRow rows[] = {
        IniKey("Old", "Rate", TIniKeyForm::Real, 5.0),
        IniRow("New", "Rate", INI_FIELD(SPair, fRate), 0.0).DefaultFrom("Old", "Rate", &Halved),
        IniRow("New", "Gain", INI_FIELD(SPair, fGain), 7.0).ReadOnly().DefaultFrom("New", "Rate"),
        IniRow("New", "Kept", INI_FIELD(SPair, byKept), 9).Converted(Refuses),
        IniRow("New", "Shown", INI_FIELD(SPair, byKept), 0).Only(WhenWriting).Converted(Percent),
        IniRow("New", "Hidden", INI_FIELD(SPair, byKept), 0).Only(Never),
    };
    static const TIniRecordMap map = TIniRecordMap(sizeof(SPair)).Add(rows);

    struct Case {
        const char* text;
        float rate, gain;
    };
    const Case cases[] = {
        {"", 2.5f, 2.5f},                                   // Old's own default, halved
        {"[Old]\nRate=8\n", 4.0f, 4.0f},                    // Old's value, halved
        {"[Old]\nRate=8\n[New]\nRate=1\n", 1.0f, 1.0f},     // New wins; Gain follows New
        {"[New]\nRate=x\nGain=3\n", 2.5f, 3.0f},            // a bad key is a missing one
        {"[Old]\nRate=400\n", 0.0f, 0.0f},                  // Old's value does not convert
    };
    for (const Case& c : cases) {
        SPair p{-1, -1, 42};
        TIniFile ini;
        ini.SetText(c.text);
        map.Read(ini, p);
        EXPECT_EQ(p.fRate, c.rate) << c.text;
        EXPECT_EQ(p.fGain, c.gain) << c.text;
        EXPECT_EQ(p.byKept, 42) << "neither the key nor its default converts: the field stays";
    }

    TIniFile ini;
    ini.SetText("[New]\nHidden=keep me\nOther=1\n");
    map.Write(ini, SPair{1.5f, 9.0f, 3});
    EXPECT_EQ(ini.GetText(), "[New]\r\nHidden=keep me\r\nOther=1\r\nRate=1.5\r\nKept=3\r\nShown=300%\r\n\r\n");
}

TEST_F(IniRecordMapTest, AKeyTheWriterLeavesOutIsDeletedAndComesBack)
{
    TIniFile ini;
    ini.SetText("[Main]\nFrequency=125\nNote=mine\n[Timing]\nWindow=3\n");
    SSample s = EdgeSample();
    s.wPeriod = 0;
    s.byRate = 0;
    SampleMap().Write(ini, s);
    EXPECT_FALSE(ini.ValueExists("Main", "Frequency"));
    EXPECT_FALSE(ini.ValueExists("Timing", "Window"));
    EXPECT_EQ(ini.ReadString("Main", "Note", ""), "mine");
    SSample back = s;
    SampleMap().Read(ini, back);
    EXPECT_EQ(back.wPeriod, 250) << "a missing frequency reads as its default";
    s.wPeriod = 40;
    SampleMap().Write(ini, s);
    EXPECT_EQ(ini.ReadString("Main", "Frequency", ""), "25");
}

TEST_F(IniRecordMapTest, MistakesInATableAreRefusedWhenItIsBuilt)
{
    struct Case {
        const char* what;
        TIniRow row;
    };
    const Case cases[] = {
        {"field past the end", IniRow("S", "K", TIniField::Of<std::uint32_t>(sizeof(SPair) - 2), 0)},
        {"default from a later or missing key", IniRow("S", "K", INI_FIELD(SPair, fRate), 0).DefaultFrom("S", "L")},
        {"default from itself", IniRow("S", "K", INI_FIELD(SPair, fRate), 0).DefaultFrom("S", "K")},
        {"text key into a number", IniRow("S", "K", INI_FIELD(SPair, fRate), TIniKeyForm::Text, 0)},
        {"no field, read and written", IniRow("S", "K", TIniField{}, TIniKeyForm::Integer, 0)},
        {"a real of three bytes", IniRow("S", "K", TIniField{0, 3, TIniFieldKind::Real}, 0)},
        {"an integer of eight bytes", IniRow("S", "K", TIniField{0, 8, TIniFieldKind::Signed}, 0)},
        {"a range on a text key", IniText("S", "K", TIniField{0, 4, TIniFieldKind::Text}, "").Within({0, 1})},
        {"fractions on an integer key", IniRow("S", "K", INI_FIELD(SPair, byKept), 0).Within({0, 9, false, false})},
        {"an empty range", IniRow("S", "K", INI_FIELD(SPair, fRate), 0).Within({2, 1})},
        {"a range open at its only value", IniRow("S", "K", INI_FIELD(SPair, fRate), 0).Within({1, 1, true})},
    };
    for (const Case& c : cases) {
        TIniRecordMap map(sizeof(SPair));
        EXPECT_THROW(map.Add({c.row}), std::logic_error) << c.what;
    }
    TIniFile ini;
    SSample wrong{};
    EXPECT_THROW(TIniRecordMap(sizeof(SPair)).Read(ini, wrong), std::logic_error);
    EXPECT_THROW(TIniRecordMap(sizeof(SPair)).Write(ini, wrong), std::logic_error);
}

// A file checked before it is read: each row's range refuses a key the file
// holds outside it (the first such row is named), a key the file lacks is
// missing only when every written file holds it, and a file with none of the
// table's sections holds nothing of it.
TEST_F(IniRecordMapTest, ACheckRefusesAKeyOutsideItsRangeAndCountsWhatEveryFileHolds)
{
    static constexpr TIniCondition Never = [](const TIniContext&) { return false; };
    static constexpr TIniConversion LeftOutAtZero{nullptr, [](double& v, const TIniContext&) { return v != 0; }};
    static constexpr TIniRow rows[] = {
        IniRow("A", "Kept", INI_FIELD(SPair, byKept), 0).Within({-5, 5, false, true}),
        IniRow("A", "Rate", INI_FIELD(SPair, fRate), 0.0).Within({0, 10, true, false}),
        IniRow("A", "Gain", INI_FIELD(SPair, fGain), 0.0).NoRange(),
        IniRow("B", "Other", INI_FIELD(SPair, fGain), 0.0).Only(Never).Within({0, 1}),
        IniRow("B", "Sparse", INI_FIELD(SPair, fGain), 0.0).Converted(LeftOutAtZero).Within({0, 1}),
        IniRow("B", "Old", INI_FIELD(SPair, fGain), 0.0).ReadOnly().Within({0, 1}),
        IniConstant("C", "Written", 1),
    };
    static const TIniRecordMap map = TIniRecordMap(sizeof(SPair)).Add(rows);

    struct Case {
        const char* text;
        const char* refused;  // "" none
        int missing;
        const char* firstMissing;
    };
    const Case cases[] = {
        {"[A]\nKept=-5\nRate=10\nGain=1e30\n", "", 0, ""},             // both ends, any gain
        {"[A]\nKept=5\nRate=0,001\n", "", 1, "Gain"},
        {"[A]\nKept=6\nRate=1\nGain=1\n", "Kept", 0, ""},              // just outside
        {"[A]\nKept=-6\nRate=1\nGain=1\n", "Kept", 0, ""},
        {"[A]\nKept=1.5\nRate=1\nGain=1\n", "Kept", 0, ""},            // not whole
        {"[A]\nKept=1\nRate=0\nGain=1\n", "Rate", 0, ""},              // the open end
        {"[A]\nKept=1\nRate=10.0001\nGain=1\n", "Rate", 0, ""},
        {"[A]\nKept=x\nRate=11\n", "Kept", 1, "Gain"},                 // the first is named
        {"[B]\nOther=2\n", "Other", 3, "Kept"},                        // checked whatever its condition
        {"[B]\nSparse=2\n", "Sparse", 3, "Kept"},
        {"[B]\nOld=-1\n", "Old", 3, "Kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TIniFile ini;
        ini.SetText(c.text);
        const TIniRecordMap::TCheck check = map.Check(ini);
        EXPECT_TRUE(check.HoldsASection);
        ASSERT_EQ(check.Refused != nullptr, *c.refused != 0);
        if (check.Refused) {
            EXPECT_EQ(check.Refused->Key, c.refused);
            EXPECT_EQ(check.RefusedText, ini.ReadString(check.Refused->Section, c.refused, ""));
        }
        EXPECT_EQ(check.Missing, c.missing);
        ASSERT_EQ(check.FirstMissing != nullptr, *c.firstMissing != 0);
        if (check.FirstMissing) {
            EXPECT_EQ(check.FirstMissing->Key, c.firstMissing);
        }
    }

    // A section only a written-only row names is none of the table's.
    TIniFile ini;
    ini.SetText("[C]\nWritten=1\n[D]\nKept=99\n");
    const TIniRecordMap::TCheck check = map.Check(ini);
    EXPECT_FALSE(check.HoldsASection);
    EXPECT_EQ(check.Refused, nullptr);
}

// Tables are built once and then only read: threads that first use one at
// the same moment, and walk it together, share nothing else.
TEST(ThreadedIniRecordMapTest, ThreadsBuildAndWalkOneTableAtOnce)
{
    static constexpr TIniRow rows[] = {
        IniRow("S", "Rate", INI_FIELD(SPair, fRate), 1.5),
        IniRow("S", "Gain", INI_FIELD(SPair, fGain), 0.0).DefaultFrom("S", "Rate"),
        IniRow("S", "Kept", INI_FIELD(SPair, byKept), 7),
    };
    const auto table = [] () -> const TIniRecordMap& {
        static const TIniRecordMap map = TIniRecordMap(sizeof(SPair)).Add(rows);
        return map;
    };
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                TIniFile ini;
                const SPair sent{static_cast<float>(t * 1000 + i), 2.0f, static_cast<std::uint8_t>(i)};
                table().Write(ini, sent);
                SPair back{};
                table().Read(ini, back);
                if (back.fRate != sent.fRate || back.fGain != sent.fGain || back.byKept != sent.byKept) ++wrong;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
