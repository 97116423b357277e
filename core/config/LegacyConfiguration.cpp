/*
 * Carries out the older-generation model: converting SysConfig to and from the Kiv3_2_25 and
 * Kiv3_2M driver records, sending, printing and file loading. Conversion to either driver record,
 * and conversion from the Kiv3_2_25 record, also pass AdjTable3225; conversion from the Kiv3_2M
 * record leaves it alone. A binary file is taken as this model's own record or, at 1166 bytes, as
 * a driver record read according to the current link's board type. An ".SDF" file picks its reader
 * by board type, and any other spec file picks it by ini layout and legacyIsDorvex. The ini
 * readers fill a copy that is taken only once reading has finished.
 */
#include "core/config/LegacyConfiguration.h"

#include "core/Checksum.h"
#include "core/CubicSpline.h"
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/SavePath.h"
#include "core/config/ConfigPrint.h"
#include "core/config/ModelSupport.h"
#include "core/config/SensorSpecFile.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// What LoadBinary may take a 1166-byte record for.
constexpr std::int32_t DriverRecordSize = sizeof(SConfiguration32M);
// These sizes are what LoadBinary compares against; the 3225 record is read as the first 1154
// bytes of a 1166-byte buffer.
static_assert(sizeof(SConfiguration32M) == 1166 && sizeof(SConfiguration3225) == 1154);

// Through the one save path: a temporary beside the file renamed into
// place, never a file another writer holds.
bool WriteTextFile(const std::string& sFileName, const std::string& text)
{
    std::string error;
    // The error text is dropped; dump sees only whether the save succeeded.
    return SaveWholeFile(sFileName, text, "a configuration file being saved", error);
}

}  // namespace

SConfiguration3225 TLegacyConfiguration::SysConfig3225()
{
    // Zeroed first, so any field the conversion does not set reads as 0.
    SConfiguration3225 record{};
    ReadSysConfig3225(SysConfig, AdjTable3225, record);
    return record;
}

void TLegacyConfiguration::SysConfig3225(const SConfiguration3225& Config)
{
    WriteSysConfig3225(Config, SysConfig, AdjTable3225);
}

SConfiguration32M TLegacyConfiguration::SysConfig32M()
{
    SConfiguration32M record{};
    ReadSysConfig32M(SysConfig, AdjTable3225, record);
    return record;
}

void TLegacyConfiguration::SysConfig32M(const SConfiguration32M& Config)
{
    // No table is passed, so AdjTable3225 keeps its current contents.
    WriteSysConfig32M(Config, SysConfig);
}

bool TLegacyConfiguration::Send(bool bStore, std::string& sError)
{
    sError = "Locked";
    UpdateChecksum();
    TMeterLink* link = TMeterLink::link;
    // Unlike the current generation, any connected link is accepted here.
    if (!TMeterLink::connected || link == nullptr)
        return false;
    return SendOnLink(*link, bStore, sError, &SysConfig.wChecksum, "Configuration Store Error");
}

void TLegacyConfiguration::SetPosition(int iNewCentre, int iWindowWidth)
{
    SysConfig.Capture.fCaptureDelay = static_cast<float>(iNewCentre - iWindowWidth / 2.0);
    SysConfig.ToF.fInitialValue = static_cast<float>(iNewCentre);
}

void TLegacyConfiguration::CalculateCubicSpline(const SAdjustment* pAdjustment)
{
    if (pAdjustment != nullptr)
        ::CalculateCubicSpline(*pAdjustment, AdjTable3225);
}

void TLegacyConfiguration::Print(TColourListSink& Prn) const
{
    const SLegacyConfiguration& c = SysConfig;
    TConfigSummary s;
    FillSummary(s, c.PingSignal, c.Capture, c.RunParameters, c.Averaging, c.PreProcess, c.Process, c.PostProcess);
    s.samplingRateMHz = SamplingRateMHz();
    s.wToFCtrl = c.ToF.wToFCtrl;
    s.fInitialValue = c.ToF.fInitialValue;
    // The two ToF methods fill the threshold and monopole entries; no sideband is set for this
    // generation.
    s.threshold = c.ToF.Method1;
    s.monopole = c.ToF.Method2;
    PrintConfiguration(s, Prn);
}

bool TLegacyConfiguration::LoadBinary(const std::string& sFileName)
{
    if (!IsBinarySettingsFile(sFileName, true))
        return false;
    const TMemIniFile ini(sFileName, TReadKind::ConfigurationFile);
    const TBinarySettings file = ReadBinarySettings(ini);
    bool taken = false;
    // The model's own record size is tried first, and a match is taken without looking at the
    // link.
    if (file.size == static_cast<std::int32_t>(RecordSize) && file.data.size() == RecordSize) {
        take(file.data.data());
        taken = true;
    } else if (file.size == DriverRecordSize && file.data.size() == sizeof(SConfiguration32M)) {
        // A link that names no board takes no driver record.
        const CBoardType board = TMeterLink::boardTypeOf(TMeterLink::link);
        if (board == CBoardType::bd836_361) {
            SConfiguration32M record;
            // All 1166 bytes are copied into the Kiv3_2M record.
            std::memcpy(static_cast<void*>(&record), file.data.data(), sizeof record);
            SysConfig32M(record);
            taken = true;
        } else if (board == CBoardType::bd836_001 || board == CBoardType::bd836_052) {
            SConfiguration3225 record;
            // Only sizeof(SConfiguration3225) = 1154 bytes are copied; the last 12 bytes of the
            // file are ignored.
            std::memcpy(static_cast<void*>(&record), file.data.data(), sizeof record);
            // A Kiv3_2M record read at this length is misaligned: its own
            // checksum tells the two apart.
            if (RecordChecksum(record) == record.wChecksum) {
                SysConfig3225(record);
                taken = true;
            }
        }
    }
    // The date changes only when a record was taken.
    if (taken)
        BinaryConfigDate = SDateTimeToDateTime(file.stamp);
    // Announced even when the file was rejected, once it had been read.
    TMeterLink::notifyListeners(nSettingsChanged);
    return taken;
}

bool TLegacyConfiguration::dump(const std::string& sFilename)
{
    const SConfiguration3225 record = SysConfig3225();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    std::string text;
    // Each byte gives at most three digits plus CR LF: 255 becomes "255\r\n", five characters.
    text.reserve(sizeof record * 5);
    for (std::size_t i = 0; i < sizeof record; ++i) {
        text += std::to_string(bytes[i]);
        text += "\r\n";
    }
    return WriteTextFile(sFilename, text);
}


// ---------------------------------------------------------------------------
// The sensor specification file

bool TLegacyConfiguration::Load(const std::string& sFileName, bool legacyIsDorvex)
{
    const std::string ext = ExtractFileExt(sFileName);
    if (ext == BinaryConfigurationExtension || ext == BinarySettingsExtension)
        return ConfirmBinaryLoad() && LoadBinary(sFileName);
    if (!FileExists(sFileName))
        return false;
    TMemIniFile ini;
    // The same section test is used for every extension, ".SDF" included.
    if (!OpenSpecFile(sFileName, ini, HasLegacySpecSection))
        return false;
    if (ext != ".SDF") {
        Load(ini, legacyIsDorvex);
        return true;
    }
    // An ".SDF" file is an older layout; which one only the meter tells.
    TMeterLink* link = TMeterLink::link;
    // With no current link the board type is bdUnknown, which falls to the default branch and its
    // message.
    const CBoardType board = link ? link->BoardType() : CBoardType::bdUnknown;
    switch (board) {
    case CBoardType::bd836_650:
    case CBoardType::bd836_090:
        return LoadQTX(ini);
    case CBoardType::bd836_361: {
        SConfiguration32M record{};
        // The tension goes straight into fLoadedTension, and the record starts zeroed.
        Load32M(ini, &record, &fLoadedTension);
        SysConfig32M(record);
        return true;
    }
    case CBoardType::bd836_001:
    case CBoardType::bd836_052: {
        SConfiguration3225 record{};
        Load3225(ini, &record, &fLoadedTension);
        SysConfig3225(record);
        return true;
    }
    default:
        platform::ask("", "Unsupported Hardware version : Please attach or reselect required version",
                      platform::PromptButtons::Ok, platform::PromptIcon::Information);
        return false;
    }
}

bool TLegacyConfiguration::Load(const TMemIniFile& fIniFile, bool legacyIsDorvex)
{
    if (!HasLegacySpecSection(fIniFile))
        return false;
    // The order matters: the QTX layout is recognised first, and only then does a missing
    // [PreProcess] mean a Kiv3_2_25 or Kiv3_2M file.
    if (IsQTXLayout(fIniFile)) {
        LoadQTX(fIniFile);
    } else if (IsPreProcessMissing(fIniFile)) {
        if (legacyIsDorvex) {
            SConfiguration32M record{};
            Load32M(fIniFile, &record, &fLoadedTension);
            SysConfig32M(record);
        } else {
            SConfiguration3225 record{};
            Load3225(fIniFile, &record, &fLoadedTension);
            SysConfig3225(record);
        }
    } else {
        // The current layout is read into a copy, so SysConfig changes only once the whole file
        // has been read.
        SLegacyConfiguration copy = SysConfig;
        ReadLegacySpec(fIniFile, copy);
        SysConfig = copy;
        TMeterLink::notifyListeners(nSettingsChanged);
        // Logs the raw Frequency_kHz text, or "missing", so it can be compared with the wPeriod
        // logged next.
        SendDebugMessageMulti(0, "Reading frequency_kHz from " +
                                (fIniFile.ValueExists("WaveformData", "Frequency_kHz")
                                     ? fIniFile.ReadString("WaveformData", "Frequency_kHz", "")
                                     : std::string("missing")));
        SendDebugMessageMulti(0, "WaveformData.wPeriod=" + std::to_string(SysConfig.PingSignal.wPeriod));
        return true;
    }
    // Shared by the QTX and older-layout branches; the current layout has already notified and
    // returned.
    TMeterLink::notifyListeners(nSettingsChanged);
    return true;
}

bool TLegacyConfiguration::Load3225(const TMemIniFile& fIniFile, SConfiguration3225* pConfig32, float* pfTension)
{
    // The out-parameters are written only after the reader has returned, the record and the
    // tension together.
    SConfiguration3225 record = *pConfig32;
    const float tension = ReadLegacy3225(fIniFile, record);
    *pConfig32 = record;
    *pfTension = tension;
    return true;
}

bool TLegacyConfiguration::Load32M(const TMemIniFile& fIniFile, SConfiguration32M* pConfig32, float* pfTension)
{
    SConfiguration32M record = *pConfig32;
    const float tension = ReadLegacy32M(fIniFile, record);
    *pConfig32 = record;
    *pfTension = tension;
    return true;
}

bool TLegacyConfiguration::LoadQTX(const TMemIniFile& fIniFile)
{
    SLegacyConfiguration record;
    ReadLegacyQTX(fIniFile, record);
    // SysConfig is replaced by assignment only after ReadLegacyQTX returns.
    SysConfig = record;
    return true;
}

bool TLegacyConfiguration::Save(TMemIniFile& fIniFile)
{
    try {
        WriteLegacySpec(fIniFile, SysConfig, AdjTable3225);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TLegacyConfiguration::Save(const std::string& sFileName)
{
    // ".SSF" is the extension of the companion spec file written beside a ".BSF".
    return SaveSpecFile(
        sFileName, ".SSF", Clock(), [this](TMemIniFile& ini) { return Save(ini); },
        [this, &sFileName] { return SaveBinary(sFileName); });
}

std::string TLegacyConfiguration::SaveToText()
{
    TMemIniFile ini;
    return Save(ini) ? ini.GetText() : std::string();
}

bool TLegacyConfiguration::LoadFromText(const std::string& sTextData, bool legacyIsDorvex)
{
    TLegacyIniFile ini;
    // The text is parsed as an ini before the same layout dispatch as a file.
    ini.SetText(sTextData);
    return Load(ini, legacyIsDorvex);
}
