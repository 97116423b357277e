// What the configuration tests share: a scratch folder, a prompt that
// records what it was shown, a line collector for Print, a link whose
// configuration answers a test scripts, and the link core reset around each
// test with the user's formats pinned.
#pragma once

#include "core/DateTimeFormat.h"
#include "core/FormatSettings.h"
#include "core/MeterLink.h"
#include "core/config/ColourListSink.h"
#include "platform/Platform.h"
#include "tests/support/FakeLink.h"
#include "tests/support/LinkCore.h"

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
using testsupport::ResetLinkCore;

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

class TScratchFolder {
public:
    TScratchFolder()
    {
        char pattern[] = "/tmp/config-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~TScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void WriteText(const std::string& fileName, const std::string& text)
{
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadText(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TRecordingPrompt : public platform::Prompt {
public:
    platform::PromptAnswer ask(const std::string&, const std::string& text, platform::PromptButtons,
                               platform::PromptIcon) override
    {
        texts.push_back(text);
        return platform::PromptAnswer::Ok;
    }
    std::vector<std::string> texts;
};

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

// The link core as at program start, the decimal point "." and English day
// and month names, a recording prompt; nSettingsChanged counted.
class TConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLinkCore();
        savedFormats = FormatSettings();
        SetFormatSettings(TFormatSettings{'.', ','});
        savedNames = DateNames();
        SetDateNames(DateNamesOf(std::locale::classic()));
        platform::setPrompt(&prompt);
        TMeterLink::addListener(nSettingsChanged, MakeProc<&TConfigTest::onSettingsChanged>(this));
    }
    void TearDown() override
    {
        platform::setPrompt(nullptr);
        SetDateNames(savedNames);
        SetFormatSettings(savedFormats);
        ResetLinkCore();
    }

    // The fake made the current, connected link.
    void useLink(TConfigFakeLink& link)
    {
        TMeterLink::link = &link;
        TMeterLink::connected = true;
    }

    TRecordingPrompt prompt;
    TScratchFolder folder;
    int settingsChanged = 0;

private:
    void onSettingsChanged() { ++settingsChanged; }

    TFormatSettings savedFormats;
    TDateNames savedNames;
};
