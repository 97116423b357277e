// User settings files: the shared user settings (and pulse-input table) as
// ini text. One table of rows (TIniRecordMap) is both the writer and the
// reader, so a key is written exactly as it is read.
//
// The pulse-input points take one of two forms. A link that keeps the table
// apart (hasSeparatePulseInputConfig) writes its 20 points to [PULSEINPUT]
// as reals. Any other meter keeps six points in Advanced.Correction as the
// compact 16-bit float of device data, and writes them as "Param<i>_X" and
// "Param<i>_Y" in [ADVANCED] at the file's own scale: each code decoded with
// exponent offset 0, as every installation has written them (a rate is then
// 2^11, a k-factor 2^9 times its true value). The text is the four-digit
// rounded form where that reads back as the same code, and all the digits
// of the value where it does not, so no code (and no small one) is lost.
// Reading restores the six pairs for such a meter, each the code nearest to
// the file's value, but only from a file that holds them. Whichever form the
// file holds, the pairs at their true values (the codes' values divided by
// 2^11 and 2^9) are the defaults of the first six [PULSEINPUT] points, so
// both forms fill the separate table, and with the same pairs.
#include "core/UserSettingsFile.h"

#include "core/MeterLink.h"
#include "core/SettingFields.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int ParamPairs = 6;
constexpr int PulseInputPoints = 20;

// What a user settings file holds: the settings and the separate table.
#pragma pack(push, 1)
struct SUserSettingsFile {
    SUserConfig Settings;
    SAdjustment Table;
};
#pragma pack(pop)
static_assert(sizeof(SUserSettingsFile) == sizeof(SUserConfig) + sizeof(SAdjustment));

std::string paramKey(int i, char axis) { return "Param" + std::to_string(i) + "_" + axis; }

// What a walk needs to know beyond the record: the form of the pulse-input
// points of the current link, and (reading) whether the file holds pairs.
struct TFileForm {
    bool Separate;
    bool HoldsPairs;
};

const TFileForm& formOf(const TIniContext& c) { return *static_cast<const TFileForm*>(c.User); }

// The file form follows the current link; with none, the 16-bit form.
TFileForm currentForm(const TMemIniFile* read = nullptr)
{
    TMeterLink* link = TMeterLink::link;
    TFileForm form{link && link->hasSW(SoftwareFeatures::hasSeparatePulseInputConfig), false};
    for (int i = 0; read && i < ParamPairs && !form.HoldsPairs; ++i)
        form.HoldsPairs = read->ValueExists("ADVANCED", paramKey(i, 'X')) || read->ValueExists("ADVANCED", paramKey(i, 'Y'));
    return form;
}

// The pairs go into Advanced.Correction only for a meter that keeps its
// table there, and only from a file that holds them.
bool pairsInThisForm(const TIniContext& c)
{
    return !formOf(c).Separate && (c.Writing || formOf(c).HoldsPairs);
}

// The [PULSEINPUT] points are written in the separate form and read always.
bool pointsInThisForm(const TIniContext& c) { return !c.Writing || formOf(c).Separate; }

float fileValue(std::uint16_t code) { return DecodeFloat16(code, 0); }

// The code whose value at the file's scale is nearest to `value` (of two as
// near, the even one); beyond the largest magnitude the largest.
std::uint16_t nearestCode(double value)
{
    if (std::isnan(value))
        return 0;
    const double a = std::fabs(value);
    int low = 0x7FFF;
    if (a < fileValue(0x7FFF)) {
        // The truncating encoding is the code at or below a, but for the
        // rounding of a to 32 bits on the way; the two loops mend that.
        low = EncodeFloat16(0, static_cast<float>(a)) & 0x7FFF;
        while (low > 0 && fileValue(static_cast<std::uint16_t>(low)) > a)
            --low;
        while (low < 0x7FFF && fileValue(static_cast<std::uint16_t>(low + 1)) <= a)
            ++low;
        const double below = a - fileValue(static_cast<std::uint16_t>(low));
        const double above = fileValue(static_cast<std::uint16_t>(low + 1)) - a;
        if (above < below || (above == below && (low & 1)))
            ++low;
    }
    if (low == 0)
        return 0;
    return static_cast<std::uint16_t>((std::signbit(value) ? 0x8000 : 0) | low);
}

// The four-digit text where it gives the code back, else every digit (the
// values at this scale are whole numbers below 2^26).
std::string pairText(double value)
{
    const std::string nice = NiceNumberStr(static_cast<float>(value));
    double back = 0;
    if (TIniFile::TextToFloat(nice, back) && nearestCode(back) == nearestCode(value))
        return nice;
    return TIniFile::FloatToText(value, 15);
}

// A pair's value in the file as a true rate or k-factor: the value of the
// code it loads as (the same whichever table it fills), divided by 2^11 or
// 2^9, the pairs' exponent offsets on the meter.
template <int ExponentOffset>
constexpr TIniConversion TrueValue{
    [](double& value, const TIniContext&) {
        if (std::isnan(value))
            return false;
        value = DecodeFloat16(nearestCode(value), ExponentOffset);
        return true;
    },
};

constexpr TIniConversion PairCode{
    [](double& value, const TIniContext&) {
        if (std::isnan(value))
            return false;
        value = nearestCode(value);
        return true;
    },
    [](double& value, const TIniContext&) {
        value = fileValue(static_cast<std::uint16_t>(value));
        return true;
    },
    pairText,
};

// The values a loaded file may hold (Within): an enumeration's members
// (the output's error state included), a byte's or a word's span, and for
// a number the operator also types the one range of its field
// (core/SettingFields.h), so that no file brings in what the editors would
// refuse. A save limits the record to these ranges and names what it
// changed, so every file written loads back. What a meter's own editors
// cannot show is the settings frame's to refuse, by family. The pairs keep
// the range of their file scale, the pulse-input points that of the page's
// cells' 32-bit reals.
constexpr TNumberRange Real{-1e9, 1e9, false, false};
constexpr TNumberRange AnyReal{-FLT_MAX, FLT_MAX, false, false};
constexpr TNumberRange Whole(double lo, double hi) { return TNumberRange{lo, hi, false, true}; }
constexpr TNumberRange Byte = Whole(0, 255);

#define SETTING(member) INI_FIELD(SUserSettingsFile, Settings.member)
#define PIN(member) INI_FIELD(SDigitalPinSettings, member)

constexpr TIniRow DisplayAndInputRows[] = {
    IniRow("SYSTEM", "Option", SETTING(wOption), 8).Within(Whole(0, 65535)),
    IniRow("DISPLAY", "DisplayMode", SETTING(Display.Mode), 0).Within(Whole(0, 2)),
    IniRow("DISPLAY", "Units", SETTING(Display.Units), 0).Within(Whole(0, static_cast<double>(UnitTypeCount - 1))),
    IniRow("DISPLAY", "Rate", SETTING(Display.Rate), 0).Within(Whole(0, static_cast<double>(RatePerCount - 1))),
    IniRow("DISPLAY", "Options", SETTING(Display.byOptions), 0).Within(Byte),
    IniRow("LCD", "LCDMode", SETTING(Display.LCD.LCDMode), 0).Within(Whole(0, 5)),
    IniRow("LCD", "RateDPPosition", SETTING(Display.LCD.byRateDPPos), 0).Within(Whole(0, 5)),
    IniRow("LCD", "TotalDPPosition", SETTING(Display.LCD.byTotalDPPos), 0).Within(Whole(0, 5)),
    IniRow("LCD", "ViewingFilter", SETTING(Display.LCD.Filter), 3).Within(Whole(0, 5)),
    Holding(IniRow("LED", "RateFSD", SETTING(Display.LED.fRateFSD), 1.0), settingfield::Real),
    Holding(IniRow("CALIBRATION", "Scale", SETTING(Cal.fScale), 1.0), settingfield::Scale),
    // A meter measuring volume may hold density 0.
    Holding(IniRow("CALIBRATION", "Density", SETTING(Cal.fDensity), 1.0), settingfield::Density),
    Holding(IniRow("CALIBRATION", "CutOff", SETTING(Cal.fCutOff), 0.0), settingfield::CutOff),
    IniRow("ANALOG", "Mode", SETTING(Analog.Mode), 0).Within(Whole(0, 3)),
    Holding(IniRow("ANALOG", "LowEndpoint", SETTING(Analog.fLowEndpointRate), 0.0), settingfield::Real),
    Holding(IniRow("ANALOG", "HighEndpoint", SETTING(Analog.fHighEndpointRate), 1.0), settingfield::Real),
};

// Of one pin, in "PIN1".."PIN3".
constexpr TIniRow PinRows[] = {
    IniRow("PIN{}", "PinType", PIN(PinMode), 0).Within(Whole(0, 2)),
    IniRow("PIN{}", "InputMode", PIN(InputMode), 0).Within(Whole(0, 7)),
    Holding(IniRow("PIN{}", "FixedWidth", PIN(byFixedWidth), 0), settingfield::PulseWidth),
    IniRow("PIN{}", "OutputMode", PIN(OutputMode), 0).Within(Whole(0, 6)),
    IniRow("PIN{}", "Options", PIN(byOptions), 0).Within(Byte),
    Holding(IniRow("PIN{}", "Hysteresis", PIN(byHysteresis), 0), settingfield::AlarmHysteresis),
    Holding(IniRow("PIN{}", "PulsesPerUnit", PIN(fPulsePerUnit), 0.0), settingfield::PulsesPerUnit),
    Holding(IniRow("PIN{}", "FlowThreshHigh", PIN(fFlowThresholdHigh), 0.0), settingfield::Real),
    Holding(IniRow("PIN{}", "FlowThreshLow", PIN(fFlowThresholdLow), 1.0), settingfield::Real),
};

constexpr TIniRow RelayAndAdvancedRows[] = {
    IniRow("RELAY", "RelayMode", SETTING(Relay.RelayMode), 0).Within(Whole(0, 3)),
    Holding(IniRow("RELAY", "Hysteresis", SETTING(Relay.sbHysteresis), 10), settingfield::RelayHysteresis),
    IniRow("RELAY", "BatchControl", SETTING(Relay.wBatchControl), 0).Within(Whole(0, 65535)),
    Holding(IniRow("RELAY", "FlowThreshold", SETTING(Relay.fFlowThreshold), 1.0), settingfield::Real),
    IniRow("ADVANCED", "AdditionalUserSettings", SETTING(Advanced.wAdditionalSettings), 0).Within(Whole(0, 65535)),
    IniRow("ADVANCED", "NoLiquidTimeConstant", SETTING(Advanced.byNoLiquidTC), 0).Within(Byte),
    IniRow("ADVANCED", "MedianFilterSize", SETTING(Advanced.byMedianFilterSize), 0).Within(Byte),
    IniRow("ADVANCED", "SignalPositionOffset", SETTING(Cal.sbOffset), 0).Within(Whole(-128, 127)),
};

// One (rate, k-factor) pair of Advanced.Correction.
constexpr TIniRow PairRows[] = {
    IniRow("ADVANCED", "Param{}_X", TIniField::Of<std::uint16_t>(0), TIniKeyForm::Real, 0.0)
        .Converted(PairCode)
        .Only(pairsInThisForm)
        .Within(Real),
    IniRow("ADVANCED", "Param{}_Y", TIniField::Of<std::uint16_t>(2), TIniKeyForm::Real, 0.0)
        .Converted(PairCode)
        .Only(pairsInThisForm)
        .Within(Real),
};

// One point of the separate table; the first six default to the pairs at
// their true values.
constexpr TIniRow PointRows[] = {
    IniRow("PULSEINPUT", "Rate_{}", INI_FIELD(SAdjStep, fXPosition), 0.0).Only(pointsInThisForm).Within(AnyReal),
    IniRow("PULSEINPUT", "KFactor_{}", INI_FIELD(SAdjStep, fYValue), 0.0).Only(pointsInThisForm).Within(AnyReal),
};
constexpr TIniRow PointRowsAfterPairs[] = {
    PointRows[0].DefaultFrom("ADVANCED", "Param{}_X", &TrueValue<11>),
    PointRows[1].DefaultFrom("ADVANCED", "Param{}_Y", &TrueValue<9>),
};

#undef SETTING
#undef PIN

}  // namespace

const TIniRecordMap& UserSettingsFileMap()
{
    static const TIniRecordMap map = [] {
        constexpr std::size_t pins = offsetof(SUserSettingsFile, Settings.Pins);
        constexpr std::size_t pairs = offsetof(SUserSettingsFile, Settings.Advanced.Correction);
        constexpr std::size_t points = offsetof(SUserSettingsFile, Table.Points);
        TIniRecordMap m(sizeof(SUserSettingsFile));
        m.Add(DisplayAndInputRows)
            .Repeat(PinRows, 3, pins, sizeof(SDigitalPinSettings), 1)
            .Add(RelayAndAdvancedRows)
            .Repeat(PairRows, ParamPairs, pairs, 2 * sizeof(std::uint16_t))
            .Repeat(PointRowsAfterPairs, ParamPairs, points, sizeof(SAdjStep))
            .Repeat(PointRows, PulseInputPoints - ParamPairs, points + ParamPairs * sizeof(SAdjStep), sizeof(SAdjStep),
                    ParamPairs);
        return m;
    }();
    return map;
}

namespace {

// The shared records as a file holds them, and what that changed.
SUserSettingsFile limitedForFile(std::vector<TIniRecordMap::TLimited>& limited)
{
    SUserSettingsFile file{TMeterLink::userSettings, TMeterLink::pulseInputLinearisation};
    const TFileForm form = currentForm();
    limited = UserSettingsFileMap().Limit(file, &form);
    return file;
}

std::string numberText(double v)
{
    return TIniFile::FloatToText(v, 9);
}

}  // namespace

std::string UserSettingsNoFileHolds()
{
    std::vector<TIniRecordMap::TLimited> limited;
    limitedForFile(limited);
    std::string text;
    for (const TIniRecordMap::TLimited& l : limited) {
        if (!text.empty())
            text += "\n";
        text += "[" + l.Entry->Section + "] " + l.Entry->Key + " = " + numberText(l.Was) + " written as " +
                numberText(l.Now);
    }
    return text;
}

void TMeterLink::SaveUserSettingsToMemInifile(TMemIniFile& fIniFile)
{
    std::vector<TIniRecordMap::TLimited> limited;
    const SUserSettingsFile file = limitedForFile(limited);
    const TFileForm form = currentForm();
    UserSettingsFileMap().Write(fIniFile, file, &form);
}

void TMeterLink::SaveUserSettings(const std::string& sFileName)
{
    // The file keeps what this writer does not write, so an existing file
    // that cannot be read is not replaced.
    TMemIniFile ini;
    std::error_code ec;
    if (std::filesystem::exists(sFileName, ec)) {
        std::string error;
        if (!ini.LoadFromFile(sFileName, &error))
            throw EFCreateError(error.empty() ? "Cannot read " + sFileName : error);
    }
    ini.SetFileName(sFileName);
    SaveUserSettingsToMemInifile(ini);
    std::string error;
    if (!ini.SaveToFile(sFileName, &error))
        throw EFCreateError(error.empty() ? "Cannot write " + sFileName : error);
}

void TMeterLink::getUserSettingsFromIni(const TMemIniFile& ini)
{
    // Bytes that no key sets (the PIN, the checksum, the spares) keep their
    // values; the settings are read into a copy and replace the shared
    // records at the end.
    SUserSettingsFile file{userSettings, pulseInputLinearisation};
    const TFileForm form = currentForm(&ini);
    UserSettingsFileMap().Read(ini, file, &form);
    userSettings = file.Settings;
    pulseInputLinearisation = file.Table;
    publishDisplayUnits();
}

void TMeterLink::getUserSettingsFromFile(const std::string& sFileName)
{
    const TMemIniFile ini(sFileName);
    getUserSettingsFromIni(ini);
}

void TMeterLink::getUserSettingsFromText(const std::string& sUserSettingsText)
{
    TMemIniFile ini;
    ini.SetText(sUserSettingsText);
    getUserSettingsFromIni(ini);
}

std::string TMeterLink::getUserSettingsAsText()
{
    TMemIniFile ini;
    SaveUserSettingsToMemInifile(ini);
    return ini.GetText();
}
