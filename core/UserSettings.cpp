// Reading, sending and storing the meter's user settings, and the settings
// state that tells the windows how the shared copy compares with the meter.
#include "core/MeterLink.h"

#include <utility>

namespace {

bool keepsPulseInputApart(TMeterLink& link)
{
    return link.hasSW(SoftwareFeatures::hasSeparatePulseInputConfig);
}

}  // namespace

bool TMeterLink::okRetrieveUserSettings(std::string& sError)
{
    sError = "Unknown";
    log("TMeterLink.RetrieveSettings");
    if (!valid()) {
        log("Trying to retrieve User Settings from unconnected meter");
        userSettingsState = ssNotConnected;
        notifyListeners(nUserSettingsStateChanged);
        return false;
    }
    TMeterLink& current = *link;
    core().settingsReadTried = true;

    // Both records are read into copies and replace the shared ones only
    // together, so a read that fails at any step leaves what the operator
    // sees as it was.
    SUserConfig settings = userSettings;
    const CResponse result = current.RetrieveUserConfiguration(settings);
    if (result != CResponse::rsOK) {
        sError = "Error retrieving settings [" + ResponseName(result) + "]";
        log("error retrieving settings [" + ResponseName(result) + "]");
    } else {
        bool good = UserConfigChecksumValid(settings);
        if (good) {
            log("Good checksum.");
            SAdjustment table = pulseInputLinearisation;
            const bool separate = keepsPulseInputApart(current);
            if (separate)
                good = current.GetLinearisation(table) == CResponse::rsOK;
            if (good) {
                userSettings = settings;
                if (separate)
                    pulseInputLinearisation = table;
                publishDisplayUnits();
                // The meter's record stands only when this read agrees
                // with it; only a read of RAM that holds nothing unstored
                // shows the non-volatile copy.
                const TMeterKey meter = currentMeter();
                const bool unstored = core().meterMemory.noteRead(meter, userSettings, pulseInputLinearisation);
                core().confirmedGeneration = core().linkGeneration.load();
                userSettingsState = unstored ? ssMatchesRAM : ssMatchesStored;
                giveBackDueSettings(meter);
                notifyListeners(nUserSettingsChanged);
                notifyListeners(nUserSettingsStateChanged);
                return true;
            }
        }
        sError = "Retrieved settings faulty";
        log("retrieved settings bad");
    }
    userSettingsState = ssReadFailed;
    log("Failed to retrieve user settings");
    notifyListeners(nUserSettingsStateChanged);
    return false;
}

bool TMeterLink::okSendUserSettings(bool bStore, std::string& sError)
{
    sError = "Unknown";
    if (!valid()) {
        log("Trying to store Settings in unconnected meter");
        return false;
    }
    // Until the connection has tried to read the meter's settings, the
    // shared records hold defaults and whatever was typed over them: sent,
    // they would replace every setting of the meter.
    if (connected && !core().settingsReadTried) {
        sError = SettingsNotReadText;
        log("Settings not sent: not read from this meter yet");
        return false;
    }
    TMeterLink& current = *link;
    const bool separate = keepsPulseInputApart(current);
    const bool storesOnSend = current.sendAlsoStores();

    SetUserConfigChecksum(userSettings);
    publishDisplayUnits();
    CResponse result;
    if (bStore) {
        log("MeterLink.OkSendUserSettings(store)");
        result = current.StoreUserConfiguration(userSettings);
        if (result == CResponse::rsOK && separate) {
            sortPulseInputLinearisation(pulseInputLinearisation);
            result = current.StoreLinearisation(pulseInputLinearisation);
        }
        if (result == CResponse::rsOK)
            userSettingsState = ssMatchesStored;
    } else {
        log("MeterLink.OkSendUserSettings(not store)");
        result = current.SetUserConfiguration(userSettings);
        if (result == CResponse::rsOK && separate) {
            sortPulseInputLinearisation(pulseInputLinearisation);
            result = current.SetLinearisation(pulseInputLinearisation);
        }
        if (result == CResponse::rsOK)
            userSettingsState = storesOnSend ? ssMatchesStored : ssMatchesRAM;
    }

    {
        // A send, and a store that failed, may have changed RAM; a stored
        // record is both copies. A meter that stores whatever it is sent
        // has one copy only: a send is a store, and one that failed leaves
        // nothing known of it (the next read tells).
        const TMeterKey meter = currentMeter();
        if (!storesOnSend)
            core().meterMemory.noteSent(meter, userSettings, pulseInputLinearisation, bStore, result == CResponse::rsOK);
        else if (result == CResponse::rsOK)
            core().meterMemory.noteSent(meter, userSettings, pulseInputLinearisation, true, true);
        else
            core().meterMemory.forget(meter);
    }
    if (result == CResponse::rsOK) {
        notifyListeners(nUserSettingsStateChanged);
        return true;
    }
    sError = (bStore ? "Failed to store user settings [" : "Failed to send user settings [") +
             ResponseName(result) + "]";
    userSettingsState = ssDiffers;
    notifyListeners(nUserSettingsStateChanged);
    log(sError);
    return false;
}

bool TMeterLink::ramHoldsUnstoredSettings()
{
    return core().meterMemory.ramUnstored(currentMeter());
}

void TMeterLink::meterRestarted()
{
    core().meterMemory.noteRestart(currentMeter());
}

bool TMeterLink::storedSettingsKnown()
{
    return core().confirmedGeneration == core().linkGeneration &&
           core().meterMemory.storedCopy(currentMeter()) != nullptr;
}

TMeterKey TMeterLink::currentMeter()
{
    std::string cable = USBSerial();
    if (cable.empty())
        cable = connectSerial();
    return TMeterKey{cable, osStatusValid ? GetInternalSerialNumber() : std::string()};
}

TMeterMemory& TMeterLink::meterMemory()
{
    return core().meterMemory;
}

bool TMeterLink::settingsReadTried()
{
    return core().settingsReadTried;
}

std::uint32_t TMeterLink::linkGeneration()
{
    return core().linkGeneration;
}

bool TMeterLink::noteRamHoldsStoredSettings()
{
    if (!connected || core().confirmedGeneration != core().linkGeneration ||
        !core().meterMemory.noteRamIsStored(currentMeter()))
        return false;
    userSettingsState = ssMatchesStored;
    notifyListeners(nUserSettingsStateChanged);
    return true;
}

TMeterLink::TOutputTestHold TMeterLink::holdSettingsToGiveBack(const SUserConfig& before)
{
    const TMeterKey meter = currentMeter();
    core().meterMemory.at(meter).afterOutputTest = TGiveBack{true, false, before};
    return TOutputTestHold{meter, core().linkGeneration};
}

TMeterLink::CGiveBack TMeterLink::endOfOutputTest(const TOutputTestHold& tested, bool changed)
{
    TMeterRecord* record = core().meterMemory.find(tested.meter);
    const bool held = record != nullptr && record->afterOutputTest.held;
    // The tested meter answers: the connection the test began on (whatever
    // its record went through meanwhile), or a re-plug the dialog stayed
    // open through, whose read agreed with the meter's record.
    const bool testedHere =
        valid() && (core().linkGeneration == tested.generation ||
                    (held && core().confirmedGeneration == core().linkGeneration && currentMeter() == tested.meter));
    if (!changed || testedHere) {
        if (held)
            record->afterOutputTest = TGiveBack{};
        return changed ? CGiveBack::Now : CGiveBack::Nothing;
    }
    // A read that disagreed with the record since the test began dropped it,
    // and what it held with it.
    if (!held)
        return CGiveBack::Lost;
    record->afterOutputTest.due = true;
    log("Output test ended with its meter away: its settings go back at its next read");
    return CGiveBack::Due;
}

TGiveBackOutcome TMeterLink::takeGiveBackOutcome()
{
    return std::exchange(core().giveBackOutcome, TGiveBackOutcome{});
}

void TMeterLink::giveBackDueSettings(const TMeterKey& meter)
{
    const TMeterRecord* record = core().meterMemory.find(meter);
    if (record == nullptr || !record->afterOutputTest.due)
        return;
    // The meter's RAM holds the test's settings, which is what this program
    // last put there, so the read agreed with the record; the read's
    // settings are not the operator's. The settings from before the test
    // go back (the table read stays: the test never changes it).
    const SUserConfig before = record->afterOutputTest.settings;
    core().meterMemory.at(meter).afterOutputTest = TGiveBack{};
    userSettings = before;
    std::string sError;
    bool ok = okSendUserSettings(false, sError);
    // As every send of the settings frame: a second try, and the first
    // failure's reason.
    const std::string firstError = sError;
    if (!ok)
        ok = okSendUserSettings(false, sError);
    if (ok)
        noteRamHoldsStoredSettings();
    log(ok ? "Settings from before the output test given back"
           : "Settings from before the output test not given back: " + firstError);
    core().giveBackOutcome = TGiveBackOutcome{true, ok, ok ? std::string() : firstError};
}

bool TMeterLink::okRestoreStoredUserSettings(std::string& sError)
{
    sError = "Unknown";
    log("TMeterLink.RestoreStoredSettings");
    if (!valid()) {
        log("Trying to restore Settings in unconnected meter");
        return false;
    }
    // Only a copy of the meter now connected, and only once a read of this
    // connection agreed with what is remembered of it.
    const TSettingsCopy* copy = storedSettingsKnown() ? core().meterMemory.storedCopy(currentMeter()) : nullptr;
    if (copy == nullptr) {
        sError = "The meter's non-volatile memory cannot be read back: the meter answers with its RAM, "
                 "which holds settings not stored. Reset the flowmeter to return to its stored settings.";
        log("no copy of the stored settings");
        return false;
    }
    const SUserConfig stored = copy->settings;
    const SAdjustment table = copy->table;
    const SUserConfig edited = userSettings;
    const SAdjustment editedTable = pulseInputLinearisation;
    userSettings = stored;
    pulseInputLinearisation = table;
    if (!okSendUserSettings(false, sError)) {
        // The operator's settings stay what the window shows.
        userSettings = edited;
        pulseInputLinearisation = editedTable;
        return false;
    }
    // RAM holds the stored settings again.
    core().meterMemory.noteRestart(currentMeter());
    userSettingsState = ssMatchesStored;
    notifyListeners(nUserSettingsChanged);
    notifyListeners(nUserSettingsStateChanged);
    return true;
}

void TMeterLink::sortPulseInputLinearisation(SAdjustment& table)
{
    constexpr int Count = sizeof table.Points / sizeof table.Points[0];
    // Each swap removes one misplaced pair, so this ends; starting again
    // after a swap keeps points with equal rates in their order.
    bool swapped;
    do {
        swapped = false;
        for (int i = 0; i < Count - 1; ++i) {
            SAdjStep& a = table.Points[i];
            SAdjStep& b = table.Points[i + 1];
            if (b.fXPosition != 0 && (a.fXPosition == 0 || a.fXPosition > b.fXPosition)) {
                std::swap(a, b);
                swapped = true;
                break;
            }
        }
    } while (swapped);
}
