/*
 * Carries out the current-generation model's operations on the shared record. make_safe repairs an
 * unusable linearisation and clears block averaging before refreshing the checksum. Send reaches
 * SendOnLink only over a connected Kiv3_3 link. Load sends the binary extensions to LoadBinary and
 * other files to the ini readers, chosen by detected layout. Each ini read fills a copy of
 * SysConfig that is assigned only after the reader returns. LoadBinary and the current layout
 * announce nSettingsChanged; the older layout does not.
 */
#include "core/config/Kiv3_3Configuration.h"

#include "core/Checksum.h"
#include "core/CubicSpline.h"
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/config/ConfigPrint.h"
#include "core/config/ModelSupport.h"
#include "core/config/SensorSpecFile.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>

void TKiv3_3Configuration::make_safe()
{
    SAdjustment& lin = SysConfig.Kiv3_3PostProcess.Linearisation;
    const float start = lin.fStart, end = lin.fEnd;
    const float x0 = lin.Points[0].fXPosition, y0 = lin.Points[0].fYValue;
    // Finiteness is tested on its own because a NaN makes every comparison false: with fEnd NaN,
    // end <= start is false, and the value would otherwise pass.
    const bool finite = std::isfinite(start) && std::isfinite(end) && std::isfinite(x0) && std::isfinite(y0);
    const bool unsafe = !finite || SysConfig.Kiv3_3PostProcess.wCorCtrl != 0 || end <= start ||
                        lin.Method != CLinearisationMethod::lmArray || x0 <= 0 || y0 <= 0;
    if (unsafe) {
        // Only the method, the range and the first point are reset; the later points and the
        // tension are kept as they were.
        lin.Method = CLinearisationMethod::lmArray;
        lin.fStart = 0.0f;
        lin.fEnd = 1.0f;
        lin.Points[0].fXPosition = 1.0f;
        lin.Points[0].fYValue = 1.0f;
    }
    // Block averaging is cleared on every call, even when the linearisation was left alone.
    SysConfig.Averaging.wBlockCtrl = 0;
    SysConfig.Averaging.byNumber = 0;
    SysConfig.Averaging.fOffset = 0.0f;
    // Runs after all edits, so the checksum covers the repaired record.
    UpdateChecksum();
}

bool TKiv3_3Configuration::Send(bool bStore, std::string& sError)
{
    // Set first so that each early return below answers with it.
    sError = "Locked";
    // Refreshed before the connection test, so even a refused send leaves a valid wChecksum in the
    // record.
    UpdateChecksum();
    TMeterLink* link = TMeterLink::link;
    if (!TMeterLink::connected || link == nullptr)
        return false;
    if (!link->isKiv3_3()) {
        // Another meter generation would take this record for its own.
        platform::ask("", "Mismatch of configuration and link");
        return false;
    }
    return SendOnLink(*link, bStore, sError, &SysConfig.wChecksum, "CONFIG STORE ERROR");
}

void TKiv3_3Configuration::SetPosition(int iNewCentre, int iWindowWidth)
{
    // The division is done in double, so an odd width keeps its half: centre 500 and width 101
    // give 500 - 50.5 = 449.5.
    SysConfig.Capture.fCaptureDelay = static_cast<float>(iNewCentre - iWindowWidth / 2.0);
    SysConfig.Kiv3_3ToF.fInitialValue = static_cast<float>(iNewCentre);
}

void TKiv3_3Configuration::Print(TColourListSink& Prn) const
{
    const SKiv3_3Configuration& c = SysConfig;
    TConfigSummary s;
    FillSummary(s, c.Kiv3_3PingSignal, c.Capture, c.RunParameters, c.Averaging, c.PreProcess, c.Kiv3_3Process,
                c.Kiv3_3PostProcess);
    s.samplingRateMHz = SamplingRateMHz();
    s.wToFCtrl = c.Kiv3_3ToF.wToFCtrl;
    s.fInitialValue = c.Kiv3_3ToF.fInitialValue;
    s.threshold = c.Kiv3_3ToF.Threshold;
    s.monopole = c.Kiv3_3ToF.Monopole;
    s.hasSideband = true;
    s.sideband = c.Kiv3_3ToF.Sideband;
    PrintConfiguration(s, Prn);
}

bool TKiv3_3Configuration::LoadBinary(const std::string& sFileName)
{
    if (!IsBinarySettingsFile(sFileName, true))
        return false;
    const TMemIniFile ini(sFileName, TReadKind::ConfigurationFile);
    const TBinarySettings file = ReadBinarySettings(ini);
    // Both the declared Size and the decoded byte count must equal RecordSize; otherwise it
    // returns before any change and without notifying.
    if (file.size != static_cast<std::int32_t>(RecordSize) || file.data.size() != RecordSize)
        return false;
    take(file.data.data());
    // The date is replaced only together with the record, never on refusal.
    BinaryConfigDate = SDateTimeToDateTime(file.stamp);
    TMeterLink::notifyListeners(nSettingsChanged);
    return true;
}


// ---------------------------------------------------------------------------
// The sensor specification file

namespace {

// Any known layout counts here, the oldest included, so such a file opens and is then refused by
// Load(fIniFile).
bool KnownKiv3_3Layout(const TIniFile& ini) { return Kiv3_3SpecLayout(ini) != TSpecLayout::Unknown; }

}  // namespace

bool TKiv3_3Configuration::Load(const std::string& sFileName)
{
    const std::string ext = ExtractFileExt(sFileName);
    // The binary extensions are tested before FileExists, so the prompt comes first and LoadBinary
    // deals with a missing file.
    if (ext == BinarySettingsExtension || ext == BinaryConfigurationExtension) {
        if (!ConfirmBinaryLoad())
            return false;
        return LoadBinary(sFileName);
    }
    if (!FileExists(sFileName))
        return false;
    // Tested after FileExists, so a missing ".SDF" answers False without any message.
    if (ext == ".SDF") {
        platform::ask("", "Unsupported settings file format for Kiv3.3.xx", platform::PromptButtons::Ok,
                      platform::PromptIcon::Information);
        return false;
    }
    TMemIniFile ini;
    if (!OpenSpecFile(sFileName, ini, KnownKiv3_3Layout))
        return false;
    return Load(ini);
}

bool TKiv3_3Configuration::Load(const TMemIniFile& fIniFile)
{
    switch (Kiv3_3SpecLayout(fIniFile)) {
    case TSpecLayout::Oldest:
    case TSpecLayout::Unknown:
        return false;
    case TSpecLayout::Older:
        return loadLegacy(fIniFile);
    case TSpecLayout::Current:
        break;
    }
    SKiv3_3Configuration copy = SysConfig;
    ReadKiv3_3Spec(fIniFile, copy);
    SysConfig = copy;
    TMeterLink::notifyListeners(nSettingsChanged);
    return true;
}

bool TKiv3_3Configuration::loadLegacy(const TMemIniFile& FiniFile)
{
    SKiv3_3Configuration copy = SysConfig;
    const float tension = ReadOlderKiv3_3Spec(FiniFile, copy);
    SysConfig = copy;
    // The tension is recorded only for the older layout, and this path announces nothing.
    fLoadedTension = tension;
    return true;
}

bool TKiv3_3Configuration::Save(TMemIniFile& fIniFile)
{
    try {
        WriteKiv3_3Spec(fIniFile, SysConfig);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TKiv3_3Configuration::Save(const std::string& sFileName)
{
    // ".SS3" is the extension of the companion spec file written beside a ".BSF".
    return SaveSpecFile(
        sFileName, ".SS3", Clock(), [this](TMemIniFile& ini) { return Save(ini); },
        [this, &sFileName] { return SaveBinary(sFileName); });
}

std::string TKiv3_3Configuration::SaveToText()
{
    TMemIniFile ini;
    return Save(ini) ? ini.GetText() : std::string();
}

bool TKiv3_3Configuration::LoadFromText(const std::string& sTextData)
{
    TLegacyIniFile ini;
    ini.SetText(sTextData);
    return Load(ini);
}
