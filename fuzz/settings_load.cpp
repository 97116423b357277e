// The settings frame's Load of a user settings file: the frame's logic, a
// scripted file dialog and prompt, and a meter of one of a few kinds (none;
// an LCD meter with batch mode, median filter and liquid alarm, keeping its
// pulse-input pairs in the record; one without batch mode; a pulse-input
// display meter with a separate table). The input is one byte (the kind in
// its low two bits, bit 2: the answer to "Load it anyway?"), then the file.
// Properties: a file taken is stored with every key the file holds within
// its range, as the field holds it, and the field is the key's number; the
// meter's PIN stays; a file refused (or not wanted) changes nothing; from a
// file that holds every key, the file saved from what was taken, after the
// frame has shown it, loads again without a question and gives the same
// settings. With bit 3 of the first byte the rest varies the meter's record
// instead (SaveAndLoadARecord).
#include "core/MeterLink.h"
#include "core/UserSettingsFile.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformServices.h"
#include "ui/logic/InterfaceFrameLogic.h"
#include "ui/logic/PinAccess.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class TMeter : public TFakeLink {
public:
    CBoardType board = CBoardType::bd836_001;
    std::string linkID() override { return "FuzzMeter"; }
    CBoardType BoardType() override { return board; }
    std::int32_t numberOfPins() override { return 3; }
    std::string pinName(std::int32_t i) override { return "Pin " + std::to_string(i + 1); }
    float maxFlowSetPoint() override { return 100.0f; }
    std::int32_t maxPulseFrequency() override { return 1000; }
};

// The widgets show what the logic gives them; the operator changes nothing.
class TQuietView : public IInterfaceFrameView {
public:
    void collect(TInterfaceFrameControls&) override {}
    void render(const TInterfaceFrameControls&) override {}
    void renderStatus(const TInterfaceFrameControls&) override {}
    bool showing() const override { return true; }
    void setFrameVisible(bool) override {}
    void enableSettingsGroups(bool) override {}
    cVolatileAction askVolatileAction(const std::string&) override { return cVolatileAction::vaCancel; }
    void restartUpdateSettingsTimer() override {}
    void stopUpdateSettingsTimer() override {}
};

class TOneFile : public platform::FileDialogs {
public:
    std::string file;
    platform::FileDialogResult choose(const platform::FileDialogRequest&) override
    {
        platform::FileDialogResult r;
        r.fileName = file;
        r.accepted = true;
        return r;
    }
};

// A record a meter could report, something in every section.
SUserConfig StartSettings()
{
    SUserConfig s{};
    s.wOption = 8;
    s.Display.Units = CUnitType::utGalUS;
    s.Display.Rate = CRatePer::rtMinute;
    s.Display.LCD.LCDMode = CLCDMode::lcmBoth;
    s.Display.LCD.Filter = CViewingFilter::vfF2;
    s.Display.LED.fRateFSD = 1.0f;
    s.Cal.fDensity = 1.0f;
    s.Cal.fScale = 1.25f;
    s.Cal.fCutOff = 0.5f;
    s.Pins[0].PinMode = CPinType::ptOutput;
    s.Pins[0].fPulsePerUnit = 10.0f;
    s.Pins[1].PinMode = CPinType::ptInput;
    s.Pins[1].InputMode = CInputType::itResetTotal;
    s.Relay.RelayMode = CRelayMode::rmRate;
    s.Relay.sbHysteresis = -5;
    s.Relay.fFlowThreshold = 3.5f;
    s.Analog.Mode = CAnalogMode::an4_20mA;
    s.Analog.fHighEndpointRate = 20.0f;
    s.Advanced.byMedianFilterSize = 7;
    s.Advanced.Correction[0][0] = 0x1234;
    SetUserConfigChecksum(s);
    return s;
}

SAdjustment StartTable()
{
    SAdjustment t{};
    for (std::size_t i = 0; i < std::size(t.Points); ++i) {
        t.Points[i].fXPosition = static_cast<float>(i);
        t.Points[i].fYValue = 100.0f + static_cast<float>(i);
    }
    return t;
}

struct TWorld {
    testsupport::PlatformServices services;
    TOneFile files;
    TQuietView view;
    std::vector<std::unique_ptr<TMeter>> meters;  // kinds 1..3
    std::vector<std::unique_ptr<TInterfaceFrameLogic>> frames;  // kinds 0..3

    TWorld()
    {
        platform::setFileDialogs(&files);
        using H = HardwareFeatures;
        using S = SoftwareFeatures;
        auto meter = [this](THardwareFeatures hw, TSoftwareFeatures sw, CBoardType board) {
            auto m = std::make_unique<TMeter>();
            m->hw = hw;
            m->sw = sw;
            m->board = board;
            m->meterSettings = StartSettings();
            meters.push_back(std::move(m));
        };
        meter(THardwareFeatures{H::hasLCD, H::hasRelay, H::hasAnalog, H::hasAnalogFull, H::hasInputPins},
              TSoftwareFeatures{S::hasBatchMode, S::hasMedian, S::hasNoFluidAlarm}, CBoardType::bd836_001);
        meter(THardwareFeatures{H::hasLCD, H::hasRelay, H::hasAnalog, H::hasInputPins},
              TSoftwareFeatures{S::hasMedian}, CBoardType::bd836_001);
        meter(THardwareFeatures{H::hasLCD, H::hasRelay, H::hasInputPins},
              TSoftwareFeatures{S::hasSeparatePulseInputConfig, S::hasNoFluidAlarm}, CBoardType::bd836_910);
        for (int kind = 0; kind < 4; ++kind) {
            Connect(kind);
            frames.push_back(std::make_unique<TInterfaceFrameLogic>(view));
            frames.back()->Initialise();
            if (kind)
                frames.back()->UpdateForProjectChange();
        }
    }

    void Connect(int kind)
    {
        TMeterLink::link = kind ? meters[static_cast<std::size_t>(kind - 1)].get() : nullptr;
        TMeterLink::connected = kind != 0;
        TMeterLink::core().settingsReadTried = kind != 0;
        TMeterLink::userSettings = StartSettings();
        TMeterLink::pulseInputLinearisation = StartTable();
        TMeterLink::userSettingsState = kind ? ssMatchesStored : ssNotConnected;
    }
};

TWorld& World()
{
    static TWorld* world = new TWorld;  // lives to the end of the process
    return *world;
}

// The settings and the separate table, laid out as the file's table has them.
std::vector<std::byte> FileRecord()
{
    std::vector<std::byte> r(UserSettingsFileMap().RecordSize());
    FUZZ_CHECK(r.size() == sizeof(SUserConfig) + sizeof(SAdjustment));
    std::memcpy(r.data(), &TMeterLink::userSettings, sizeof(SUserConfig));
    std::memcpy(r.data() + sizeof(SUserConfig), &TMeterLink::pulseInputLinearisation, sizeof(SAdjustment));
    return r;
}

bool InRange(double v, const TNumberRange& r)
{
    if (!std::isfinite(v))
        return false;
    const double checked = r.single && std::fpclassify(static_cast<float>(v)) == FP_SUBNORMAL ? 0.0 : v;
    return checked >= r.lo && checked <= r.hi && !(r.aboveLo && checked == r.lo) && !(r.whole && v != std::trunc(v));
}

// Every key of the file with a range, stored within it, and the number it
// gives as its field holds it.
void CheckStored(const TMemIniFile& file, const std::string& text)
{
    const std::vector<std::byte> record = FileRecord();
    for (const TIniRecordMap::TEntry& entry : UserSettingsFileMap().Entries()) {
        const TIniRow& row = entry.Row;
        if (row.RangeKind != TIniRangeKind::Within || row.Access == TIniAccess::WriteOnly)
            continue;
        double stored = TIniRecordMap::FieldNumber(entry, record.data());
        if (row.Convert) {
            // A value coded on the way in: its value in the file's terms.
            const TIniContext context{file, record.data(), entry.Base, entry.Index, true, nullptr};
            FUZZ_CHECK(row.Convert->Write(stored, context));
        }
        FUZZ_CHECK(InRange(stored, row.Range) || (row.HasUnset && stored == row.Unset), "[%s] %s holds %.17g\n%s", entry.Section.c_str(), entry.Key.c_str(),
                   stored, text.c_str());
        const std::string* key = file.FindValue(entry.Section, entry.Key);
        if (!key || row.Convert)
            continue;
        double number = 0;
        const TNumberRange any{-DBL_MAX, DBL_MAX, false, row.Range.whole, row.Range.single};
        FUZZ_CHECK(ReadNumberField(*key, row.Range, number) ||
                       (row.HasUnset && ReadNumberField(*key, any, number) && number == row.Unset),
                   "[%s] %s = %s taken", entry.Section.c_str(), entry.Key.c_str(), key->c_str());
        const double asHeld = entry.Field.Kind == TIniFieldKind::Real && entry.Field.Width == 4
                                  ? static_cast<double>(static_cast<float>(number))
                                  : number;
        FUZZ_CHECK(std::memcmp(&stored, &asHeld, sizeof stored) == 0 || (stored == 0 && asHeld == 0),
                   "[%s] %s = %s stored as %.17g", entry.Section.c_str(), entry.Key.c_str(), key->c_str(), stored);
    }
}

bool SameSettings(const SUserConfig& a, const SUserConfig& b)
{
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

bool SameTable(const SAdjustment& a, const SAdjustment& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The meter's record varied, saved through the frame's Save and loaded back
// through its Load: each key the file holds gives back its field, or the
// save's message named it (a value no file holds, what it wrote instead; a
// value this meter's editors cannot show, which the load refuses).
void SaveAndLoadARecord(TWorld& world, int kind, fuzz::TInput& in)
{
    world.Connect(kind);
    TInterfaceFrameLogic& frame = *world.frames[static_cast<std::size_t>(kind)];
    // Each edit: an entry of the file's table, then the raw bytes of its
    // field.
    std::vector<std::byte> record = FileRecord();
    const auto& entries = UserSettingsFileMap().Entries();
    while (in.Remaining() > 0) {
        const TIniRecordMap::TEntry& e = entries[in.Take<std::uint8_t>() % entries.size()];
        if (e.Field.Kind == TIniFieldKind::None || e.Field.Kind == TIniFieldKind::Text)
            continue;
        // Four bytes each, the field's low ones used.
        const std::string_view bytes = in.TakeBytes(4);
        std::memcpy(record.data() + e.Field.Offset, bytes.data(), std::min<std::size_t>(bytes.size(), e.Field.Width));
    }
    std::memcpy(&TMeterLink::userSettings, record.data(), sizeof(SUserConfig));
    std::memcpy(&TMeterLink::pulseInputLinearisation, record.data() + sizeof(SUserConfig), sizeof(SAdjustment));
    auto& prompt = world.services.prompt;
    prompt.clear();
    prompt.defaultAnswer = platform::PromptAnswer::No;
    const std::string saved = fuzz::ScratchFolder() + "/record.FSF";
    std::remove(saved.c_str());
    world.files.file = saved;
    frame.sUserSettingsFile.clear();
    frame.SaveSettingsBtnClick(true);
    std::string said;
    for (const std::string& t : prompt.texts())
        said += t + "\n";
    const std::vector<std::byte> savedRecord = FileRecord();
    TMemIniFile file;
    FUZZ_CHECK(file.LoadFromFile(saved), "not saved: %s", said.c_str());

    world.Connect(kind);
    prompt.clear();
    world.files.file = saved;
    frame.sUserSettingsFile.clear();
    frame.LoadSettingsBtnClick();
    const bool taken = frame.sUserSettingsFile == saved;
    if (!taken) {
        FUZZ_CHECK(prompt.size() == 1, "refused without a word");
        const std::string refusal = prompt.firstText();
        const std::size_t at = refusal.find("\n[");
        FUZZ_CHECK(at != std::string::npos, "%s", refusal.c_str());
        const std::string key = refusal.substr(at + 1, refusal.find(" = ", at) - at - 1);
        FUZZ_CHECK(said.find(key + " = ") != std::string::npos, "the load refuses %s, which the save did not name:\n%s",
                   refusal.c_str(), said.c_str());
        return;
    }
    const std::vector<std::byte> loaded = FileRecord();
    for (const TIniRecordMap::TEntry& e : entries) {
        if (e.Field.Kind == TIniFieldKind::None || e.Row.Access == TIniAccess::WriteOnly ||
            !file.FindValue(e.Section, e.Key))
            continue;
        if (std::memcmp(loaded.data() + e.Field.Offset, savedRecord.data() + e.Field.Offset, e.Field.Width) == 0)
            continue;
        FUZZ_CHECK(said.find("[" + e.Section + "] " + e.Key + " = ") != std::string::npos,
                   "[%s] %s = %s loads back as %.17g, saved from %.17g, and the save did not say so:\n%s",
                   e.Section.c_str(), e.Key.c_str(), file.FindValue(e.Section, e.Key)->c_str(),
                   TIniRecordMap::FieldNumber(e, loaded.data()), TIniRecordMap::FieldNumber(e, savedRecord.data()),
                   said.c_str());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TWorld& world = World();
    fuzz::TInput in(data, size);
    const auto choice = in.Take<std::uint8_t>();
    const int kind = choice & 3;
    const bool loadAnyway = choice & 4;
    if (choice & 8) {
        SaveAndLoadARecord(world, kind, in);
        return 0;
    }
    const std::string text(in.Rest());

    world.Connect(kind);
    TInterfaceFrameLogic& frame = *world.frames[static_cast<std::size_t>(kind)];
    frame.sUserSettingsFile.clear();
    auto& prompt = world.services.prompt;
    prompt.clear();
    prompt.defaultAnswer = loadAnyway ? platform::PromptAnswer::Yes : platform::PromptAnswer::No;
    world.files.file = fuzz::ScratchFile("in.FSF", text);

    const SUserConfig before = TMeterLink::userSettings;
    const SAdjustment tableBefore = TMeterLink::pulseInputLinearisation;
    frame.LoadSettingsBtnClick();
    const bool taken = frame.sUserSettingsFile == world.files.file;
    if (!taken) {
        FUZZ_CHECK(SameSettings(TMeterLink::userSettings, before) &&
                       SameTable(TMeterLink::pulseInputLinearisation, tableBefore),
                   "refused, yet changed:\n%s", text.c_str());
        FUZZ_CHECK(TMeterLink::userSettingsState == (kind ? ssMatchesStored : ssNotConnected));
        FUZZ_CHECK(!prompt.empty(), "refused without a word");
        return 0;
    }
    FUZZ_CHECK(TMeterLink::userSettingsState == ssDiffers);
    FUZZ_CHECK(TMeterLink::userSettings.Advanced.wPassword == before.Advanced.wPassword);
    TMemIniFile file;
    FUZZ_CHECK(file.LoadFromFile(world.files.file));
    CheckStored(file, text);

    // The frame shows the settings (and may settle what goes together),
    // then they go to a file of their own, which loads as it stands: a
    // partial file's too, whose missing keys took the file table's defaults.
    frame.UpdateDisplayFromSettings();
    const SUserConfig shown = TMeterLink::userSettings;
    const SAdjustment shownTable = TMeterLink::pulseInputLinearisation;
    const std::string saved = fuzz::ScratchFolder() + "/saved.FSF";
    std::remove(saved.c_str());
    TMeterLink::SaveUserSettings(saved);

    world.Connect(kind);
    prompt.clear();
    prompt.defaultAnswer = platform::PromptAnswer::No;
    world.files.file = saved;
    frame.LoadSettingsBtnClick();
    FUZZ_CHECK(prompt.empty(), "the saved file: %s\nfrom:\n%s", prompt.firstText().c_str(), text.c_str());
    FUZZ_CHECK(frame.sUserSettingsFile == saved);
    frame.UpdateDisplayFromSettings();
    FUZZ_CHECK(SameSettings(TMeterLink::userSettings, shown), "the saved file loads other settings\nfrom:\n%s",
               text.c_str());
    if (kind == 3)
        FUZZ_CHECK(SameTable(TMeterLink::pulseInputLinearisation, shownTable), "the saved file loads another table");
    return 0;
}
