// The settings frame's actions on the whole user settings record: send,
// store, read back, the store / undo / cancel question, settings files,
// defaults and the two settings folders.
#include "ui/logic/InterfaceFrameLogic.h"

#include "core/DqtUtils.h"
#include "core/IniFile.h"
#include "core/MeterClaim.h"
#include "core/MeterLink.h"
#include "core/UserSettingsFile.h"
#include "core/RegistryValues.h"
#include "platform/Platform.h"
#include "ui/logic/PinAccess.h"
#include "ui/logic/SettingsRules.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace {

std::string boolText(bool value)
{
    return value ? "True" : "False";
}

std::string folderOf(const std::string& file)
{
    return std::filesystem::path(file).parent_path().string();
}

std::string fileNameOf(const std::string& file)
{
    return std::filesystem::path(file).filename().string();
}

// The folder a file dialog opens in when none is remembered.
std::string defaultSettingsFolder()
{
    const std::string documents = platform::documentsFolder();
    const std::string folder = documents + TInterfaceFrameLogic::DefaultFolderTail;
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) ? folder : documents;
}

void tell(const std::string& text, platform::PromptIcon icon = platform::PromptIcon::None)
{
    platform::ask("", text, platform::PromptButtons::Ok, icon);
}

// Why a file cannot be loaded as user settings (empty: it can), and the
// first key that is missing from it (empty: none). The keys and their
// ranges are the file's own table's.
std::string settingsFileRefusal(const TMemIniFile& ini, std::string& firstMissing, int& missing)
{
    const TIniRecordMap::TCheck check = UserSettingsFileMap().Check(ini);
    if (!check.HoldsASection)
        return "it holds no user settings";
    if (const TIniRecordMap::TEntry* refused = check.Refused)
        return "[" + refused->Section + "] " + refused->Key + " = " + Trim(check.RefusedText) + ": " +
               NumberRangeHint(refused->Row.Range);
    missing = check.Missing;
    if (const TIniRecordMap::TEntry* first = check.FirstMissing)
        firstMissing = "[" + first->Section + "] " + first->Key;
    return {};
}

// The file holds pulse-input points of its own: a table, or a non-zero
// pair of the six.
bool fileHoldsPulseInputPoints(const TMemIniFile& ini)
{
    if (ini.SectionExists("PULSEINPUT"))
        return true;
    for (int i = 0; i < 6; ++i)
        for (const char* axis : {"_X", "_Y"})
            if (ini.ReadFloat("ADVANCED", "Param" + std::to_string(i) + axis, 0.0) != 0.0)
                return true;
    return false;
}

// The settings of a file into the shared records, as every load takes
// them: never the meter's PIN (nor its lock bits), and never a pulse-input
// table the file does not hold (another family's file keeps the meter's).
void takeSettingsFromFile(const TMemIniFile& ini)
{
    const std::uint16_t pin = TMeterLink::userSettings.Advanced.wPassword;
    const SAdjustment table = TMeterLink::pulseInputLinearisation;
    TMeterLink::getUserSettingsFromIni(ini);
    if (!fileHoldsPulseInputPoints(ini))
        TMeterLink::pulseInputLinearisation = table;
    TMeterLink::userSettings.Advanced.wPassword = pin;
}

}  // namespace

bool TInterfaceFrameLogic::sendSettings(bool store, std::string* error)
{
    if (OkSendSettings(store))
        return true;
    if (error)
        *error = c_.statusPanels[2];
    return false;
}

bool TInterfaceFrameLogic::OkSendSettings(bool bStore)
{
    SendDebugText(std::string("InterfacePanel SendingSettings ") + (bStore ? "1" : "0"));
    std::string sError;
    bool ok = TMeterLink::okSendUserSettings(bStore, sError);
    // The first failure names the reason; a repeat that finds the link
    // gone only knows "Unknown".
    const std::string firstError = sError;
    if (!ok)
        ok = TMeterLink::okSendUserSettings(bStore, sError);
    SendDebugMessageMulti(clPurple, "OkSendSettings Store:" + boolText(bStore) + " Result:" + boolText(ok) +
                                        " Err:" + sError);
    lastSendError_ = ok ? std::string() : firstError;
    if (!ok)
        ShowCurrentStatus(firstError, true);
    return ok;
}

void TInterfaceFrameLogic::SendSettingsBtnClick(bool store)
{
    commitPendingEdits();
    ShowCurrentStatus("");
    OkSendSettings(store);
}

void TInterfaceFrameLogic::RetrieveSettingsBtnClick()
{
    SendDebugText("TInterfaceFrame.RetrieveSettingsBtnClick");
    SendDebugText("RetrieveSettingsBtnClick");
    ShowCurrentStatus("");
    std::string sError;
    if (TMeterLink::okRetrieveUserSettings(sError)) {
        ShowCurrentStatus("Retrieved settings from board");
        if (ISettingsPages* walk = pages())
            walk->permissionsChanged();
    } else {
        ShowCurrentStatus(sError, true);
    }
}

bool TInterfaceFrameLogic::storeChosen(bool forExit)
{
    if (OkSendSettings(true))
        return true;
    const std::string firstError = lastSendError_;
    if (OkSendSettings(true))
        return true;
    lastSendError_ = firstError;
    ShowCurrentStatus(firstError, true);
    if (forExit) {
        tell("Unable to store settings, exiting anyway", platform::PromptIcon::Warning);
        return true;
    }
    tell("Unable to store settings\n" + lastSendError_, platform::PromptIcon::Error);
    return false;
}

bool TInterfaceFrameLogic::revertChosen(bool stopOnFailure)
{
    SendDebugText("checkVolatile revert");
    SendDebugText("CheckVolatile okRetrieceUserSettings");
    std::string sError;
    // The meter answers a read with its RAM: while that holds settings not
    // stored, a read would show them again. The copy of its non-volatile
    // settings read or stored since it connected goes back instead.
    // A meter that stores whatever it is sent never holds unstored RAM, so
    // its undo is the read.
    const bool fromRAM = TMeterLink::ramHoldsUnstoredSettings();
    if (fromRAM ? TMeterLink::okRestoreStoredUserSettings(sError) : TMeterLink::okRetrieveUserSettings(sError)) {
        ShowCurrentStatus(fromRAM ? RestoredStoredText : "Retrieved settings from board");
        SendDebugText("interfacepnael vaRevert setpermissions call");
        if (ISettingsPages* walk = pages())
            walk->permissionsChanged();
        return true;
    }
    ShowCurrentStatus(sError, true);
    if (!stopOnFailure)
        return true;
    // The changes stay, not stored: the action that asked must not go on
    // as if they had been undone.
    tell("Unable to undo changes\n" + sError, platform::PromptIcon::Error);
    return false;
}

bool TInterfaceFrameLogic::CheckVolatile(const std::string& sMessage, bool forExit)
{
    commitPendingEdits();
    // A refused text is an edit the meter does not hold.
    if (TMeterLink::connected && !refusedTextsMayGo())
        return false;
    const std::uint8_t state = TMeterLink::userSettingsState;
    if (!TMeterLink::connected || (state != ssMatchesRAM && state != ssDiffers))
        return true;
    // Settings neither read from this meter, loaded nor edited hold nothing
    // the operator could lose.
    if (!settingsWorthStoring())
        return true;
    switch (view_.askVolatileAction(sMessage)) {
    case cVolatileAction::vaStore: return storeChosen(forExit);
    case cVolatileAction::vaRevert: return revertChosen(!forExit);
    case cVolatileAction::vaCancel: break;
    }
    return false;
}

void TInterfaceFrameLogic::SaveSettingsBtnClick(bool showDialog)
{
    commitPendingEdits();
    if (TMeterLink::valid() && !CheckVolatile("Settings not saved to meter", false))
        return;
    ShowCurrentStatus("");

    std::string chosen = sUserSettingsFile;
    if (showDialog) {
        platform::FileDialogRequest request;
        request.kind = platform::FileDialogKind::Save;
        request.title = SaveDialogTitle;
        request.filter = SettingsFileFilter;
        request.defaultExt = SettingsFileExt;
        if (!sUserSettingsFile.empty())
            request.fileName = sUserSettingsFile;
        else
            request.initialDir = sCurrentSaveSettingsDir.empty() ? defaultSettingsFolder() : sCurrentSaveSettingsDir;
        const platform::FileDialogResult result = platform::chooseFile(request);
        if (!result.accepted)
            return;
        chosen = result.fileName;
    }
    if (chosen.empty())
        return;

    sUserSettingsFile = chosen;
    sCurrentSaveSettingsDir = folderOf(chosen);
    ShowSettingsFileStem(sUserSettingsFile);
    // The meter stores what the file will hold.
    if (TMeterLink::valid())
        OkSendSettings(true);
    // A value no file holds (an erased or damaged record's NaN, a range's
    // outside) is written as the nearest one a file holds, and said.
    const std::string replaced = UserSettingsNoFileHolds();
    try {
        TMeterLink::SaveUserSettings(sUserSettingsFile);
        // A value this meter's editors cannot show (a record the meter
        // reports) is written as it is; loading the file here refuses it.
        TMemIniFile written;
        written.SetText(TMeterLink::getUserSettingsAsText());
        const std::string notShown = editorRefusal(written);
        std::string text;
        if (!replaced.empty())
            text = "Saved settings to file " + sUserSettingsFile + " with values no settings file holds replaced:\n" +
                   replaced;
        if (!notShown.empty())
            text += (text.empty() ? "Saved settings to file " + sUserSettingsFile : std::string()) +
                    "\nNot loaded again on this meter: " + notShown;
        if (text.empty()) {
            ShowCurrentStatus("Saved settings to file");
        } else {
            ShowCurrentStatus(text, true);
            tell(text, platform::PromptIcon::Warning);
        }
    } catch (const std::exception& e) {
        ShowCurrentStatus(e.what(), true);
        tell(e.what(), platform::PromptIcon::Error);
    }
}

void TInterfaceFrameLogic::LoadSettingsBtnClick()
{
    // The connection's read of the meter's settings would replace the
    // file's values as soon as it comes.
    if (TMeterLink::link != nullptr && (!TMeterLink::connected || !TMeterLink::settingsReadTried())) {
        ShowCurrentStatus(LoadBeforeReadText, true);
        tell(LoadBeforeReadText);
        return;
    }
    if (TMeterLink::valid() && !TPinAccess::LoggedOn()) {
        tell("Must be logged on the meter to load settings");
        return;
    }
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::Open;
    request.title = LoadDialogTitle;
    request.filter = SettingsFileFilter;
    request.defaultExt = SettingsFileExt;
    request.initialDir = sCurrentLoadSettingsDir.empty() ? defaultSettingsFolder() : sCurrentLoadSettingsDir;
    if (!sUserSettingsFile.empty())
        request.fileName = fileNameOf(sUserSettingsFile);
    const platform::FileDialogResult result = platform::chooseFile(request);
    if (!result.accepted)
        return;

    // A file that cannot be read changes nothing (it would read as the
    // defaults).
    TMemIniFile ini;
    std::string error;
    if (!ini.LoadFromFile(result.fileName, &error)) {
        const std::string text = "Unable to read settings file " + result.fileName +
                                 (error.empty() ? std::string() : "\n" + error);
        ShowCurrentStatus(text, true);
        tell(text, platform::PromptIcon::Error);
        return;
    }
    // Not a settings file, or a value no field can hold: refused, and
    // nothing changes. Missing keys would take their defaults: asked.
    std::string firstMissing;
    int missing = 0;
    std::string refusal = settingsFileRefusal(ini, firstMissing, missing);
    if (refusal.empty())
        refusal = editorRefusal(ini);
    if (!refusal.empty()) {
        const std::string text = "Not loaded: " + result.fileName + "\n" + refusal;
        ShowCurrentStatus(text, true);
        tell(text, platform::PromptIcon::Error);
        return;
    }
    if (missing > 0 &&
        platform::ask("", result.fileName + " lacks " + std::to_string(missing) + " of the user settings (first " +
                              firstMissing + "); they would take their defaults.\nLoad it anyway?",
                      platform::PromptButtons::YesNo, platform::PromptIcon::Warning,
                      platform::PromptAnswer::No) != platform::PromptAnswer::Yes)
        return;
    sUserSettingsFile = result.fileName;
    sCurrentLoadSettingsDir = folderOf(result.fileName);

    takeSettingsFromFile(ini);
    TMeterLink::userSettingsState = ssDiffers;
    settingsTouched_ = true;
    fileWithoutMeter_ = !TMeterLink::valid();

    ShowSettingsFileStem(sUserSettingsFile);
    ShowCurrentStatus("");
    ShowCurrentStatus("Loaded settings from file");
    TMeterLink::notifyListeners(nUserSettingsChanged);
    TMeterLink::notifyListeners(nUserSettingsStateChanged);
}

void TInterfaceFrameLogic::AboutBtnClick()
{
    if (IWindowHost* host = program())
        host->showAboutBox();
}

void TInterfaceFrameLogic::ClearSettings()
{
    SUserConfig& s = TMeterLink::userSettings;
    s.Display.Mode = CDisplayMode::dmLCD;
    s.Display.byOptions = 0;
    s.Display.Units = CUnitType::utLtr;
    s.Display.Rate = CRatePer::rtSecond;
    s.Display.LCD.LCDMode = CLCDMode::lcmRate;
    s.Display.LCD.Filter = CViewingFilter::vfNone;
    s.Display.LCD.byRateDPPos = 0;
    s.Display.LCD.byTotalDPPos = 0;
    s.Display.LED.fRateFSD = 1.0f;
    s.Cal.fDensity = 1.0f;
    s.Cal.fScale = 1.0f;
    s.Cal.sbOffset = 0;
    for (SDigitalPinSettings& pin : s.Pins) {
        pin.PinMode = CPinType::ptNotUsed;
        pin.InputMode = CInputType::itNone;
        pin.byFixedWidth = 0;
        pin.byOptions = 0;
        pin.OutputMode = COutputType::otPulse;
        pin.byHysteresis = 3;
        pin.fPulsePerUnit = 100.0f;
        pin.fFlowThresholdHigh = 0.7f;
        pin.fFlowThresholdLow = 0.3f;
    }
    s.Relay.RelayMode = CRelayMode::rmNone;
    s.Relay.wBatchControl = 0;
    s.Relay.sbHysteresis = 10;
    s.Relay.fFlowThreshold = 1.0f;
    s.Analog.Mode = CAnalogMode::anNone;
    s.Analog.bySpare = 0;
    s.Analog.fLowEndpointRate = 0.0f;
    s.Analog.fHighEndpointRate = 1.0f;
    std::memset(static_cast<void*>(&s.Advanced), 0, sizeof s.Advanced);
    LoggedOnPIN = 0;
}

void TInterfaceFrameLogic::LoadRegistrySettings()
{
    // A missing value gives an empty folder: the default is for a value
    // that is there but no text, which this store cannot hold.
    const registry::TRegistryView view;
    sCurrentLoadSettingsDir = view.readText(registry::LoadSettingsDir);
    sCurrentSaveSettingsDir = view.readText(registry::SaveSettingsDir);
}

void TInterfaceFrameLogic::SaveRegistrySettings()
{
    const registry::TRegistryView view;
    view.writeText(registry::LoadSettingsDir, sCurrentLoadSettingsDir);
    view.writeText(registry::SaveSettingsDir, sCurrentSaveSettingsDir);
}

void TInterfaceFrameLogic::ShowSettingsFileStem(const std::string& sFile)
{
    c_.statusPanels[0] = sFile.empty() ? std::string() : FileBaseName(sFile);
    view_.renderStatus(c_);
}

void TInterfaceFrameLogic::TestModeBtnClick()
{
    if (!TMeterLink::connected) {
        tell("No connection to meter has been established");
        return;
    }
    // What is typed and still in its pause goes first: the test owns the
    // meter until it ends, and gives back the record as it is now.
    commitPendingEdits();
    ShowCurrentStatus("Running Test Options");
    if (!CheckVolatile("Settings not saved to meter's permanent storage", false))
        return;
    // The test belongs to this meter from its first step to its last, the
    // give-back included: none of it reaches a meter found behind the link
    // meanwhile.
    const TMeterClaim claim = TMeterClaim::now();
    // The test owns the meter from here to its give-back: nothing else
    // (a pin frame's typing pause, another window's timer firing in the
    // dialog's loop) reaches it meanwhile. The dialog's own steps pass.
    std::optional<TLinkGate::TOwner> owning;
    if (TMeterLink* link = claim.link())
        owning.emplace(link->gate, "output test");
    // The dialog changes the analogue mode in the record and sends it; the
    // whole record goes back afterwards, to the meter tested only.
    const SUserConfig kept = TMeterLink::userSettings;
    const TMeterLink::TOutputTestHold tested = TMeterLink::holdSettingsToGiveBack(kept);
    bool changed = false;
    if (IWindowHost* host = program()) {
        const auto mode = static_cast<std::uint8_t>(kept.Analog.Mode);
        changed = host->runOutputTest(mode <= 1 ? 0 : mode == 2 ? 1 : mode == 3 ? 2 : -1, claim);
    }
    switch (TMeterLink::endOfOutputTest(tested, changed)) {
    case TMeterLink::CGiveBack::Nothing:
        // Opened and closed without a test: the meter has its settings
        // still, and sending them again would only mark them as not stored.
        // The record is put back only where it still belongs: a pull
        // meanwhile cleared it, a re-plug's read replaced it.
        if (TMeterLink::linkGeneration() == tested.generation)
            TMeterLink::userSettings = kept;
        ShowCurrentStatus("");
        return;
    case TMeterLink::CGiveBack::Due:
        // The record now is that of no meter, or of another one: it stays,
        // and what the frame shows is that meter's, which is said.
        ShowCurrentStatus("");
        if (claim.match() == CMeterMatch::NotThere)
            ShowCurrentStatus(GiveBackDueText);
        else
            ShowCurrentStatus(std::string(GiveBackDueText) + "; " + claim.changeText());
        return;
    case TMeterLink::CGiveBack::Lost:
        ShowCurrentStatus("");
        return;
    case TMeterLink::CGiveBack::Now: break;
    }
    TMeterLink::userSettings = kept;
    // The restore is an action of its own: a failed send during the test
    // does not hide its success, and its failure is never shown as one.
    // It is the test's last step: to the meter tested, or to none.
    ShowCurrentStatus("");
    bool restored = false;
    {
        const TMeterClaim::TStep step(claim);
        restored = OkSendSettings(false);
    }
    // The record sent back may be the one the meter has stored: its RAM
    // equals its non-volatile copy again, and nothing is left to store.
    if (restored)
        TMeterLink::noteRamHoldsStoredSettings();
    UpdateDisplayFromSettings();
    if (restored)
        ShowCurrentStatus("Testing Complete");
    else
        ShowCurrentStatus("Settings not restored after the test: " + lastSendError_, true);
}

bool TInterfaceFrameLogic::SaveCurrentSettings(const std::string& sFile)
{
    ShowSettingsFileStem(sFile);
    try {
        TMeterLink::SaveUserSettings(sFile);
    } catch (const std::exception& e) {
        ShowCurrentStatus(e.what(), true);
        return false;
    }
    return true;
}

bool TInterfaceFrameLogic::okLoadCurrentSettingsFile()
{
    const std::string file = Trim(sUserSettingsFile);
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
        return false;
    TMemIniFile ini;
    std::string firstMissing;
    int missing = 0;
    if (!ini.LoadFromFile(file) || !settingsFileRefusal(ini, firstMissing, missing).empty())
        return false;
    sCurrentLoadSettingsDir = folderOf(file);
    // As for a file the operator loads; the state says the record now
    // differs from the meter.
    takeSettingsFromFile(ini);
    settingsTouched_ = true;
    UpdateDisplayFromSettings();
    ShowCurrentStatus("Loaded settings from file");
    if (TMeterLink::connected) {
        TMeterLink::userSettingsState = ssDiffers;
        TMeterLink::notifyListeners(nUserSettingsStateChanged);
    }
    return true;
}

bool TInterfaceFrameLogic::LoadCurrentSettingsFromBoard()
{
    std::string sError;
    const bool ok = TMeterLink::okRetrieveUserSettings(sError);
    SendDebugText("RetrieveSettings Error message is >" + sError + "<");
    ShowSettingsFileStem("");
    UpdateDisplayFromSettings();
    if (ok)
        ShowCurrentStatus("Loaded settings from board");
    else
        ShowCurrentStatus(sError, true);
    return ok;
}

void TInterfaceFrameLogic::ClearOffset(bool bUpdateIfDifferent)
{
    if (TMeterLink::userSettings.Cal.sbOffset == 0)
        return;
    TMeterLink::userSettings.Cal.sbOffset = 0;
    UpdateDisplayFromSettings();
    if (bUpdateIfDifferent)
        SendSettingsBtnClick(false);
}
