// User settings files: the shared user settings (and pulse-input table) as
// ini text, written and read key by key with a default for every key.
//
// The pulse-input points take one of two forms. A link that keeps the table
// apart (hasSeparatePulseInputConfig) writes its 20 points to [PULSEINPUT]
// as reals. Any other meter keeps six points in Advanced.Correction as the
// compact 16-bit float of device data - the rate with exponent offset 11,
// the k-factor with offset 9, as the pulse-input page stores them - and
// writes them as "Param<i>_X"/"Param<i>_Y" in [ADVANCED], decoded with those
// offsets into rounded four-digit text. Reading a file for such a meter
// encodes the pairs back (see encodeFromFile), so a saved table loads again.
#include "core/MeterLink.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace {

constexpr int RateExponentOffset = 11;
constexpr int KFactorExponentOffset = 9;
constexpr int ParamPairs = 6;
constexpr int PulseInputPoints = 20;

const std::string System = "SYSTEM";
const std::string Display = "DISPLAY";
const std::string LCD = "LCD";
const std::string LED = "LED";
const std::string Calibration = "CALIBRATION";
const std::string Analog = "ANALOG";
const std::string Relay = "RELAY";
const std::string Advanced = "ADVANCED";
const std::string PulseInput = "PULSEINPUT";

std::string pinSection(int pin) { return "PIN" + std::to_string(pin + 1); }
std::string paramKey(int i, char axis) { return "Param" + std::to_string(i) + "_" + axis; }
std::string rateKey(int i) { return "Rate_" + std::to_string(i); }
std::string kFactorKey(int i) { return "KFactor_" + std::to_string(i); }

// The file form follows the current link; with none, the 16-bit form.
bool separatePulseInputForm()
{
    TMeterLink* link = TMeterLink::link;
    return link && link->hasSW(SoftwareFeatures::hasSeparatePulseInputConfig);
}

std::uint8_t lowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

template <typename E>
E byteEnum(const TMemIniFile& ini, const std::string& section, const std::string& key, std::int32_t def)
{
    return static_cast<E>(lowByte(ini.ReadInteger(section, key, def)));
}

std::uint8_t readByte(const TMemIniFile& ini, const std::string& section, const std::string& key, std::int32_t def)
{
    return lowByte(ini.ReadInteger(section, key, def));
}

std::int8_t readShortInt(const TMemIniFile& ini, const std::string& section, const std::string& key,
                         std::int32_t def)
{
    return static_cast<std::int8_t>(lowByte(ini.ReadInteger(section, key, def)));
}

float readSingle(const TMemIniFile& ini, const std::string& section, const std::string& key, double def)
{
    return ini.ReadSingle(section, key, TMemIniFile::ToSingle(def));
}

void writeSingle(TMemIniFile& ini, const std::string& section, const std::string& key, float value)
{
    ini.WriteSingle(section, key, value);
}

// As the pulse-input page stores a typed value: rounded to four significant
// digits first, then encoded with rounding (which truncates small values).
std::uint16_t encodeAsPage(int exponentOffset, float value)
{
    const float rounded = static_cast<float>(SafeStrToFloat(NiceNumberStr(value)));
    return EncodeFloat16Rounded(exponentOffset, rounded);
}

// The code of a pair value read from a file: the page's encoding when that
// code prints as the file's text again. Where the page's truncation of small
// values lands on a neighbour of the code that was saved (each further save
// and load would then walk the table down), the code nearest to the value
// among those that print as the file's text. So a loaded table saves as the
// same text, and a table the page stored loads as it was, but where two
// neighbouring codes print alike in four digits.
std::uint16_t encodeFromFile(int exponentOffset, double read)
{
    const float value = TMemIniFile::ToSingle(read);
    const std::string text = NiceNumberStr(value);
    const auto textOf = [exponentOffset](std::uint16_t code) {
        return NiceNumberStr(DecodeFloat16(code, exponentOffset));
    };
    const std::uint16_t page = encodeAsPage(exponentOffset, value);
    if (textOf(page) == text)
        return page;
    const double target = SafeStrToFloat(text);
    const int sign = page & 0x8000;
    const int magnitude = page & 0x7FFF;
    std::uint16_t best = page;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int step = -3; step <= 3; ++step) {
        const int m = magnitude + step;
        if (m < 0 || m > 0x7FFF)
            continue;
        const auto code = static_cast<std::uint16_t>(sign | m);
        if (textOf(code) != text)
            continue;
        const double distance = std::fabs(static_cast<double>(DecodeFloat16(code, exponentOffset)) - target);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = code;
        }
    }
    return best;
}

}  // namespace

void TMeterLink::SaveUserSettingsToMemInifile(TMemIniFile& fIniFile)
{
    const SUserConfig& s = userSettings;
    TMemIniFile& ini = fIniFile;

    ini.WriteInteger(System, "Option", s.wOption);

    ini.WriteInteger(Display, "DisplayMode", Ordinal(s.Display.Mode));
    ini.WriteInteger(Display, "Units", Ordinal(s.Display.Units));
    ini.WriteInteger(Display, "Rate", Ordinal(s.Display.Rate));
    ini.WriteInteger(Display, "Options", s.Display.byOptions);

    ini.WriteInteger(LCD, "LCDMode", Ordinal(s.Display.LCD.LCDMode));
    ini.WriteInteger(LCD, "RateDPPosition", s.Display.LCD.byRateDPPos);
    ini.WriteInteger(LCD, "TotalDPPosition", s.Display.LCD.byTotalDPPos);
    ini.WriteInteger(LCD, "ViewingFilter", Ordinal(s.Display.LCD.Filter));

    writeSingle(ini, LED, "RateFSD", s.Display.LED.fRateFSD);

    writeSingle(ini, Calibration, "Scale", s.Cal.fScale);
    writeSingle(ini, Calibration, "Density", s.Cal.fDensity);
    writeSingle(ini, Calibration, "CutOff", s.Cal.fCutOff);

    ini.WriteInteger(Analog, "Mode", Ordinal(s.Analog.Mode));
    writeSingle(ini, Analog, "LowEndpoint", s.Analog.fLowEndpointRate);
    writeSingle(ini, Analog, "HighEndpoint", s.Analog.fHighEndpointRate);

    for (int n = 0; n < 3; ++n) {
        const SDigitalPinSettings& pin = s.Pins[n];
        const std::string section = pinSection(n);
        ini.WriteInteger(section, "PinType", Ordinal(pin.PinMode));
        ini.WriteInteger(section, "InputMode", Ordinal(pin.InputMode));
        ini.WriteInteger(section, "FixedWidth", pin.byFixedWidth);
        ini.WriteInteger(section, "OutputMode", Ordinal(pin.OutputMode));
        ini.WriteInteger(section, "Options", pin.byOptions);
        ini.WriteInteger(section, "Hysteresis", pin.byHysteresis);
        writeSingle(ini, section, "PulsesPerUnit", pin.fPulsePerUnit);
        writeSingle(ini, section, "FlowThreshHigh", pin.fFlowThresholdHigh);
        writeSingle(ini, section, "FlowThreshLow", pin.fFlowThresholdLow);
    }

    ini.WriteInteger(Relay, "RelayMode", Ordinal(s.Relay.RelayMode));
    ini.WriteInteger(Relay, "Hysteresis", s.Relay.sbHysteresis);
    ini.WriteInteger(Relay, "BatchControl", s.Relay.wBatchControl);
    writeSingle(ini, Relay, "FlowThreshold", s.Relay.fFlowThreshold);

    ini.WriteInteger(Advanced, "AdditionalUserSettings", s.Advanced.wAdditionalSettings);
    ini.WriteInteger(Advanced, "NoLiquidTimeConstant", s.Advanced.byNoLiquidTC);
    ini.WriteInteger(Advanced, "MedianFilterSize", s.Advanced.byMedianFilterSize);
    ini.WriteInteger(Advanced, "SignalPositionOffset", s.Cal.sbOffset);

    if (separatePulseInputForm()) {
        const SAdjustment& table = pulseInputLinearisation;
        for (int i = 0; i < PulseInputPoints; ++i) {
            writeSingle(ini, PulseInput, rateKey(i), table.Points[i].fXPosition);
            writeSingle(ini, PulseInput, kFactorKey(i), table.Points[i].fYValue);
        }
    } else {
        for (int i = 0; i < ParamPairs; ++i) {
            const float rate = DecodeFloat16(s.Advanced.Correction[i][0], RateExponentOffset);
            const float kFactor = DecodeFloat16(s.Advanced.Correction[i][1], KFactorExponentOffset);
            ini.WriteString(Advanced, paramKey(i, 'X'), NiceNumberStr(rate));
            ini.WriteString(Advanced, paramKey(i, 'Y'), NiceNumberStr(kFactor));
        }
    }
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
    // values; the settings are read into a copy and replace the shared record
    // at the end.
    SUserConfig s = userSettings;
    SAdjustment table = pulseInputLinearisation;

    s.wOption = static_cast<std::uint16_t>(ini.ReadInteger(System, "Option", 8) & 0xFFFF);

    s.Display.Mode = byteEnum<CDisplayMode>(ini, Display, "DisplayMode", 0);
    s.Display.Units = byteEnum<CUnitType>(ini, Display, "Units", 0);
    s.Display.Rate = byteEnum<CRatePer>(ini, Display, "Rate", 0);
    s.Display.byOptions = readByte(ini, Display, "Options", 0);

    s.Display.LCD.LCDMode = byteEnum<CLCDMode>(ini, LCD, "LCDMode", 0);
    s.Display.LCD.byRateDPPos = readByte(ini, LCD, "RateDPPosition", 0);
    s.Display.LCD.byTotalDPPos = readByte(ini, LCD, "TotalDPPosition", 0);
    s.Display.LCD.Filter = byteEnum<CViewingFilter>(ini, LCD, "ViewingFilter", 3);

    s.Display.LED.fRateFSD = readSingle(ini, LED, "RateFSD", 1.0);

    s.Cal.fScale = readSingle(ini, Calibration, "Scale", 1.0);
    s.Cal.fDensity = readSingle(ini, Calibration, "Density", 1.0);
    s.Cal.fCutOff = readSingle(ini, Calibration, "CutOff", 0.0);

    s.Analog.Mode = byteEnum<CAnalogMode>(ini, Analog, "Mode", 0);
    s.Analog.fLowEndpointRate = readSingle(ini, Analog, "LowEndpoint", 0.0);
    s.Analog.fHighEndpointRate = readSingle(ini, Analog, "HighEndpoint", 1.0);

    for (int n = 0; n < 3; ++n) {
        SDigitalPinSettings& pin = s.Pins[n];
        const std::string section = pinSection(n);
        pin.PinMode = byteEnum<CPinType>(ini, section, "PinType", 0);
        pin.InputMode = byteEnum<CInputType>(ini, section, "InputMode", 0);
        pin.byFixedWidth = readByte(ini, section, "FixedWidth", 0);
        pin.OutputMode = byteEnum<COutputType>(ini, section, "OutputMode", 0);
        pin.byOptions = readByte(ini, section, "Options", 0);
        pin.byHysteresis = readByte(ini, section, "Hysteresis", 0);
        pin.fPulsePerUnit = readSingle(ini, section, "PulsesPerUnit", 0.0);
        pin.fFlowThresholdHigh = readSingle(ini, section, "FlowThreshHigh", 0.0);
        pin.fFlowThresholdLow = readSingle(ini, section, "FlowThreshLow", 1.0);
    }

    s.Relay.RelayMode = byteEnum<CRelayMode>(ini, Relay, "RelayMode", 0);
    s.Relay.sbHysteresis = readShortInt(ini, Relay, "Hysteresis", 10);
    s.Relay.wBatchControl = static_cast<std::uint16_t>(ini.ReadInteger(Relay, "BatchControl", 0) & 0xFFFF);
    s.Relay.fFlowThreshold = readSingle(ini, Relay, "FlowThreshold", 1.0);

    s.Advanced.wAdditionalSettings =
        static_cast<std::uint16_t>(ini.ReadInteger(Advanced, "AdditionalUserSettings", 0) & 0xFFFF);
    s.Advanced.byNoLiquidTC = readByte(ini, Advanced, "NoLiquidTimeConstant", 0);
    s.Advanced.byMedianFilterSize = readByte(ini, Advanced, "MedianFilterSize", 0);
    s.Cal.sbOffset = readShortInt(ini, Advanced, "SignalPositionOffset", 0);

    // The "Param" pairs are the defaults of the separate table's first six
    // points; a [PULSEINPUT] section, when there is one, wins.
    bool hasParams = false;
    double paramX[ParamPairs] = {};
    double paramY[ParamPairs] = {};
    for (int i = 0; i < ParamPairs; ++i) {
        hasParams = hasParams || ini.ValueExists(Advanced, paramKey(i, 'X')) ||
                    ini.ValueExists(Advanced, paramKey(i, 'Y'));
        paramX[i] = ini.ReadFloat(Advanced, paramKey(i, 'X'), 0.0);
        paramY[i] = ini.ReadFloat(Advanced, paramKey(i, 'Y'), 0.0);
    }
    for (int i = 0; i < PulseInputPoints; ++i) {
        const double x = i < ParamPairs ? paramX[i] : 0.0;
        const double y = i < ParamPairs ? paramY[i] : 0.0;
        table.Points[i].fXPosition = readSingle(ini, PulseInput, rateKey(i), x);
        table.Points[i].fYValue = readSingle(ini, PulseInput, kFactorKey(i), y);
    }

    // A meter that keeps its table in the user settings gets the pairs back
    // in the form the file was written from.
    if (hasParams && !separatePulseInputForm()) {
        for (int i = 0; i < ParamPairs; ++i) {
            s.Advanced.Correction[i][0] = encodeFromFile(RateExponentOffset, paramX[i]);
            s.Advanced.Correction[i][1] = encodeFromFile(KFactorExponentOffset, paramY[i]);
        }
    }

    userSettings = s;
    pulseInputLinearisation = table;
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
