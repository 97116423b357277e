// What the configuration tests share beyond tests/support: a line collector
// for Print, a link whose configuration answers a test scripts, and the
// fixture that resets the link core around each test with the user's
// formats pinned.
#pragma once

#include "core/DateTimeFormat.h"
#include "core/FormatSettings.h"
#include "core/MeterLink.h"
#include "core/config/ColourListSink.h"
#include "platform/Platform.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <string>
#include <utility>
#include <vector>

// A field of a byte-packed record as a value: the test macros take their
// arguments by reference, which a packed field may not give.
template <typename T>
T val(T v)
{
    return v;
}

template <typename Record>
bool SameBytes(const Record& a, const Record& b)
{
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// Every byte of the record from a seed, so that a shifted or partial copy
// shows.
template <typename Record>
void FillBytes(Record& r, unsigned seed)
{
    auto* b = reinterpret_cast<unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i)
        b[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 8));
}

// Writes a file whose name the test holds already.
inline void WriteText(const std::string& fileName, const std::string& text)
{
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << text;
}

class TLineCollector : public TColourListSink {
public:
    void Clear() override { lines.clear(); }
    void Add(TColor Colour, const std::string& sLine) override { lines.emplace_back(Colour, sLine); }
    std::vector<std::pair<TColor, std::string>> lines;
};

// A link whose configuration operations answer what the test sets, counting
// the calls; `onSend` runs inside SendConfiguration and StoreConfiguration
// (as the real links convert or make the record safe there).
class TConfigFakeLink : public TFakeLink {
public:
    bool kiv3_3 = true;
    CBoardType board = CBoardType::bd836_001;
    CResponse sendAnswer = CResponse::rsOK;
    CResponse storeAnswer = CResponse::rsOK;
    bool checkAnswer = true;
    std::function<void()> onSend;
    int sends = 0, stores = 0, checks = 0;

    bool isKiv3_3() override { return kiv3_3; }
    CBoardType BoardType() override { return board; }
    CResponse SendConfiguration() override
    {
        ++sends;
        if (onSend)
            onSend();
        return sendAnswer;
    }
    CResponse StoreConfiguration() override
    {
        ++stores;
        if (onSend)
            onSend();
        return storeAnswer;
    }
    bool CheckConfiguration() override
    {
        ++checks;
        return checkAnswer;
    }
};

// The link core as at program start with a scripted prompt (PlatformTest),
// the decimal point "." and English day and month names; nSettingsChanged
// counted. The tests own their links.
class TConfigTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        freeLinkOnTearDown = false;
        savedFormats = FormatSettings();
        SetFormatSettings(TFormatSettings{'.', ','});
        savedNames = DateNames();
        SetDateNames(DateNamesOf(std::locale::classic()));
        TMeterLink::addListener(nSettingsChanged, MakeProc<&TConfigTest::onSettingsChanged>(this));
    }
    void TearDown() override
    {
        SetDateNames(savedNames);
        SetFormatSettings(savedFormats);
        PlatformTest::TearDown();
    }

    // The fake made the current, connected link.
    void useLink(TConfigFakeLink& link)
    {
        TMeterLink::link = &link;
        TMeterLink::connected = true;
    }

    testsupport::TempFolder folder{"config-test"};
    int settingsChanged = 0;

private:
    void onSettingsChanged() { ++settingsChanged; }

    TFormatSettings savedFormats;
    TDateNames savedNames;
};
