// Reading, sending and storing the meter's user settings, and the settings
// state that tells the windows how the shared copy compares with the meter.
#include "core/MeterLink.h"
#include "core/MeterClaim.h"
#include "core/RegistryValues.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace {

bool keepsPulseInputApart(TMeterLink& link)
{
    return link.hasSW(SoftwareFeatures::hasSeparatePulseInputConfig);
}

// A send held back while an operation owned the meter was a store (one
// of them was, when several were held), and what became of the last one
// held back: main thread only.
bool heldSendStores = false;
std::string heldBackOutcome;
// Run just before a held send changes the meter (main thread).
TMeterLink::TBeforeHeldSend beforeHeldSend = nullptr;

// The access model's answer to whether a PIN word locks the settings
// against the operator; null: a PIN with its lock bit does.
TMeterLink::TSettingsLockedBy settingsLockedBy = nullptr;

bool lockedBy(std::uint16_t word)
{
    if (settingsLockedBy)
        return settingsLockedBy(word);
    return (word & MeterPinDigits) != 0 && (word & MeterPinLocksAll) != 0;
}

bool sameSettings(const SUserConfig& a, const SUserConfig& b)
{
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

// The analogue modes as the output test dialog names them: what is said
// of a test uses the words the operator picked it by.
const char* analogModeName(CAnalogMode mode)
{
    switch (mode) {
    case CAnalogMode::anNone: return "Not Used";
    case CAnalogMode::an4_20mA: return "4-20mA";
    case CAnalogMode::an0_5V: return "0..5V";
    case CAnalogMode::an0_10V: return "0..10V";
    }
    return "?";
}

std::optional<CAnalogMode> analogModeOf(std::string_view text)
{
    if (text.size() != 1 || text[0] < '0' || text[0] > '3')
        return std::nullopt;
    return static_cast<CAnalogMode>(text[0] - '0');
}

// The serials are kept as hexadecimal digits: a meter's own serial may
// hold any byte, the list's separators included.
std::string hexOf(const std::string& text)
{
    std::string out;
    char digits[3];
    for (unsigned char c : text) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        out += digits;
    }
    return out;
}

std::optional<std::string> textOfHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t k = 0; k < hex.size(); k += 2) {
        int value = 0;
        for (char c : hex.substr(k, 2)) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        out += static_cast<char>(value);
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

// What an earlier run's close kept: "cable,meter,test,before" per meter
// (serials in hexadecimal, modes as their numbers), ";" between them. A
// damaged entry is left out.
std::vector<TOutputTestLeft> carriedOutputTests()
{
    const std::string text = registry::TRegistryView().readText(registry::OutputTestsLeft);
    std::vector<TOutputTestLeft> carried;
    if (text.empty())
        return carried;
    for (std::string_view entry : split(text, ';')) {
        const std::vector<std::string_view> fields = split(entry, ',');
        if (fields.size() != 4)
            continue;
        const std::optional<std::string> cable = textOfHex(fields[0]), meter = textOfHex(fields[1]);
        const std::optional<CAnalogMode> test = analogModeOf(fields[2]), before = analogModeOf(fields[3]);
        if (cable && meter && test && before && !cable->empty())
            carried.push_back(TOutputTestLeft{TMeterKey{*cable, *meter}, *test, *before, true});
    }
    return carried;
}

bool keepCarried(const std::vector<TOutputTestLeft>& left)
{
    std::string text;
    for (const TOutputTestLeft& one : left) {
        if (!text.empty())
            text += ';';
        text += hexOf(one.meter.cableSerial) + ',' + hexOf(one.meter.meterSerial) + ',' +
                std::to_string(static_cast<int>(one.test)) + ',' + std::to_string(static_cast<int>(one.before));
    }
    return registry::TRegistryView().writeText(registry::OutputTestsLeft, text);
}

// Takes the entry of `meter` out of what an earlier run kept.
std::optional<TOutputTestLeft> takeCarried(const TMeterKey& meter)
{
    std::vector<TOutputTestLeft> carried = carriedOutputTests();
    const auto found =
        std::find_if(carried.begin(), carried.end(), [&](const TOutputTestLeft& one) { return one.meter == meter; });
    if (found == carried.end())
        return std::nullopt;
    const TOutputTestLeft taken = *found;
    carried.erase(found);
    keepCarried(carried);
    return taken;
}

std::string meterName(const TMeterKey& meter)
{
    std::string name = "the meter on cable " + meter.cableSerial;
    if (!meter.meterSerial.empty())
        name += " (serial " + meter.meterSerial + ")";
    return name;
}

// What the meter had kept of the test, said at its give-back.
std::string keptText(CAnalogMode test, CAnalogMode before)
{
    return std::string("the meter had kept the test's analogue mode ") + analogModeName(test) +
           " in its permanent memory; before the test it held " + analogModeName(before);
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
                notePinWordSeen(settings.Advanced.wPassword);
                publishDisplayUnits();
                // The meter's record stands only when this read agrees
                // with it; only a read of RAM that holds nothing unstored
                // shows the non-volatile copy.
                const TMeterKey meter = currentMeter();
                const TMeterRecord* known = core().meterMemory.find(meter);
                const bool wasDue = known != nullptr && known->afterOutputTest.due;
                const bool unstored = core().meterMemory.noteRead(meter, userSettings, pulseInputLinearisation);
                // A meter that disagrees with its record is given nothing
                // back, neither now nor in a later run.
                if (wasDue && !core().meterMemory.at(meter).afterOutputTest.due)
                    takeCarried(meter);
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
    // A step of an operation whose meter is not behind the link: nothing
    // goes, and nothing waits to go to a meter that is not the operation's.
    const TLinkGate::CAdmission admission = current.gate.writeAdmission();
    if (admission == TLinkGate::CAdmission::OtherMeter) {
        TMeterKey started;
        TLinkGate::stepMeter(started);
        sError = "Not sent: " + MeterChangeText(started, currentMeter(),
                                                MatchMeter(started, currentMeter(), connected));
        log(sError);
        return false;
    }
    // Another operation owns the meter (a firmware transfer, an output
    // test): the send waits for its end, and goes then only if the meter
    // still differs. The state stays: nothing reached the meter.
    if (admission == TLinkGate::CAdmission::Owned) {
        sError = SettingsHeldBackText;
        log("Settings held back: the meter belongs to the " + current.gate.ownerText());
        heldSendStores = heldSendStores || bStore;
        // The send is this meter's, whatever is behind the link when the
        // operation ends.
        const TMeterClaim heldFor = TMeterClaim::now();
        current.gate.holdBack("user settings",
                              [heldFor](const TLinkGate::TEnd&) { sendHeldBackSettings(heldFor); });
        // The shared copy now holds what neither of the meter's copies
        // does: nothing matches until the held send has gone.
        if (userSettingsState != ssDiffers) {
            userSettingsState = ssDiffers;
            notifyListeners(nUserSettingsStateChanged);
        }
        return false;
    }
    if (!settlePinWord(current, sError)) {
        notifyListeners(nUserSettingsStateChanged);
        log(sError);
        return false;
    }
    const bool separate = keepsPulseInputApart(current);
    const bool storesOnSend = current.sendAlsoStores();
    const TMeterKey meter = currentMeter();

    // Whether a copy of the meter's settings is what this send would put
    // there (the table as it would go, sorted).
    SAdjustment tableToGo = pulseInputLinearisation;
    if (separate)
        sortPulseInputLinearisation(tableToGo);
    auto holdsThis = [&](const TSettingsCopy& copy) {
        return copy.known && TMeterMemory::sameSettings(copy.settings, userSettings) &&
               (!separate || std::memcmp(&copy.table, &tableToGo, sizeof tableToGo) == 0);
    };
    // A commit that changes nothing on the meter sends nothing: a send
    // would only turn settings the meter has stored into "sent, not
    // stored". A RAM not known, or in doubt after a failed send, is sent to.
    if (!bStore) {
        const TMeterRecord* known = core().meterMemory.find(meter);
        if (known != nullptr && !known->ramPerhaps.known && holdsThis(known->ram)) {
            log("Settings not sent: the meter's RAM holds them already");
            const std::uint8_t state =
                !known->ramUnstored || holdsThis(known->stored) ? ssMatchesStored : ssMatchesRAM;
            if (state == ssMatchesStored)
                core().meterMemory.noteRamIsStored(meter);
            if (userSettingsState != state) {
                userSettingsState = state;
                notifyListeners(nUserSettingsStateChanged);
            }
            return true;
        }
    }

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
    }

    {
        // A send, and a store that failed, may have changed RAM; a stored
        // record is both copies. A meter that stores whatever it is sent
        // has one copy only: a send is a store, and one that failed leaves
        // nothing known of it (the next read tells).
        const bool storedNow = holdsThis(core().meterMemory.at(meter).stored);
        if (!storesOnSend)
            core().meterMemory.noteSent(meter, userSettings, pulseInputLinearisation, bStore, result == CResponse::rsOK);
        else if (result == CResponse::rsOK)
            core().meterMemory.noteSent(meter, userSettings, pulseInputLinearisation, true, true);
        else
            core().meterMemory.forget(meter);
        // What RAM now holds says the state: sent back to what the meter
        // has stored, nothing is left unstored.
        if (result == CResponse::rsOK && !bStore) {
            const bool matchesStored = storesOnSend || (storedNow && core().meterMemory.noteRamIsStored(meter));
            userSettingsState = matchesStored ? ssMatchesStored : ssMatchesRAM;
        }
    }
    if (result == CResponse::rsOK) {
        notePinWordSeen(userSettings.Advanced.wPassword);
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

TMeterLink::TPinChange::TPinChange() : outer_(!core().pinWordChosen)
{
    if (outer_) {
        core().pinChangeFrom = userSettings.Advanced.wPassword;
        core().pinChangeRefused = false;
    }
    core().pinWordChosen = true;
}

TMeterLink::TPinChange::~TPinChange()
{
    if (outer_)
        core().pinWordChosen = false;
}

void TMeterLink::setSettingsLockedBy(TSettingsLockedBy check)
{
    settingsLockedBy = check;
}

bool TMeterLink::takePinWordChanged()
{
    return std::exchange(core().pinWordChanged, false);
}

void TMeterLink::notePinWordSeen(std::uint16_t word)
{
    core().pinWordSeen = word;
    core().pinWordGeneration = core().linkGeneration;
}

bool TMeterLink::settlePinWord(TMeterLink& current, std::string& sError)
{
    TLinkCore& c = core();
    std::uint16_t& word = userSettings.Advanced.wPassword;
    const bool seen = c.pinWordGeneration == c.linkGeneration;
    SUserConfig onMeter{};
    const bool read =
        current.RetrieveUserConfiguration(onMeter) == CResponse::rsOK && UserConfigChecksumValid(onMeter);
    auto carry = [&](std::uint16_t meters) {
        if (word != meters) {
            word = meters;
            c.pinWordChanged = true;
        }
    };
    if (c.pinWordChosen) {
        // The operator's change was made against the word the record held
        // when it began: a meter that holds another has had its PIN changed
        // from elsewhere meanwhile.
        // (A repeat of the send finds the record holding the meter's word:
        // the change stays refused.)
        const std::uint16_t from = c.pinChangeFrom;
        if (c.pinChangeRefused ||
            (read && onMeter.Advanced.wPassword != from && onMeter.Advanced.wPassword != word)) {
            log("PIN change not sent: the meter's PIN was changed from elsewhere");
            if (read) {
                carry(onMeter.Advanced.wPassword);
                if (!sameSettings(onMeter, userSettings))
                    userSettingsState = ssDiffers;
            }
            c.pinChangeRefused = true;
            sError = PinChangedElsewhereText;
            return false;
        }
        return true;
    }
    if (!read) {
        // Not known now: the word last seen of this meter, if any.
        if (seen)
            carry(c.pinWordSeen);
        return true;
    }
    const std::uint16_t meters = onMeter.Advanced.wPassword;
    const bool unseen = !seen || meters != c.pinWordSeen;
    carry(meters);
    if (unseen && lockedBy(meters)) {
        // The PIN itself is never logged.
        log("Settings not sent: a PIN set on the meter from elsewhere locks them");
        c.pinWordChanged = true;
        // What was meant for the meter is not there.
        if (!sameSettings(onMeter, userSettings))
            userSettingsState = ssDiffers;
        sError = SettingsLockedElsewhereText;
        return false;
    }
    return true;
}

bool TMeterLink::settingsSendHeldBack()
{
    return valid() && link->gate.writeAdmissionNow() == TLinkGate::CAdmission::Owned;
}

void TMeterLink::setBeforeHeldSend(TBeforeHeldSend hook)
{
    beforeHeldSend = hook;
}

void TMeterLink::sendHeldBackSettings(const TMeterClaim& heldFor)
{
    const bool store = std::exchange(heldSendStores, false);
    auto tell = [](const std::string& text) {
        log(text);
        heldBackOutcome = text;
        postDriverMessage(text, clMaroon);
        // The settings frame shows the outcome with the state.
        notifyListeners(nUserSettingsStateChanged);
    };
    TMeterLink* current = valid() ? heldFor.link() : nullptr;
    if (current == nullptr) {
        tell(heldBackOutcomeText("Not sent, " + (heldFor.claims() ? heldFor.changeText()
                                                                  : std::string("the meter went away meanwhile"))));
        return;
    }
    // Every call from here on reaches the meter it was held for, or none.
    const TMeterClaim::TStep step(heldFor);
    // What the operator meant is what the meter does not hold yet: read it
    // again (the operation may have restarted it, or put the same there).
    SUserConfig onMeter{};
    if (current->RetrieveUserConfiguration(onMeter) != CResponse::rsOK || !UserConfigChecksumValid(onMeter)) {
        tell(heldBackOutcomeText("Not sent, the meter's settings could not be read"));
        return;
    }
    bool differ = !sameSettings(onMeter, userSettings);
    SAdjustment mine = pulseInputLinearisation;
    if (!differ && keepsPulseInputApart(*current)) {
        SAdjustment table{};
        sortPulseInputLinearisation(mine);
        differ = current->GetLinearisation(table) != CResponse::rsOK ||
                 std::memcmp(&table, &mine, sizeof table) != 0;
    }
    if (!differ) {
        // Both agree: the state is what the meter's copies hold (RAM
        // alone while it holds settings not stored).
        userSettingsState = ramHoldsUnstoredSettings() ? ssMatchesRAM : ssMatchesStored;
        tell(heldBackOutcomeText("Not sent, the meter holds them already"));
        return;
    }
    if (beforeHeldSend)
        beforeHeldSend();
    std::string sError;
    if (okSendUserSettings(store, sError))
        tell(heldBackOutcomeText(store ? "Stored in the meter" : "Sent to the meter"));
    else
        tell(heldBackOutcomeText("Not sent, " + sError));
}

std::string TMeterLink::takeHeldBackOutcome()
{
    return std::exchange(heldBackOutcome, std::string());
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

bool TMeterLink::settingsReadThisConnection()
{
    return connected && core().confirmedGeneration == core().linkGeneration;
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
    core().meterMemory.at(meter).afterOutputTest = TGiveBack{true, false, before, valid() && link->sendAlsoStores()};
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
    // Kept for a later run at once, not only by a close that may never
    // come: the meter holds the test's mode for good.
    if (record->afterOutputTest.storesOnSend)
        keepOutputTestsLeft();
    return CGiveBack::Due;
}

bool TMeterLink::takeOutputTestCutByPull()
{
    if (connected)
        return false;
    TMeterMemory& memory = core().meterMemory;
    for (const TMeterKey& key : memory.keys()) {
        TGiveBack& giveBack = memory.at(key).afterOutputTest;
        const TSettingsCopy& ram = memory.at(key).ram;
        // A test whose end has come has said what it left (endOfOutputTest).
        if (!giveBack.held || giveBack.due || !giveBack.storesOnSend || giveBack.cutTold || !ram.known ||
            ram.settings.Analog.Mode == giveBack.settings.Analog.Mode)
            continue;
        giveBack.cutTold = true;
        return true;
    }
    return false;
}

TGiveBackOutcome TMeterLink::takeGiveBackOutcome()
{
    return std::exchange(core().giveBackOutcome, TGiveBackOutcome{});
}

std::vector<TOutputTestLeft> TMeterLink::outputTestsLeft()
{
    std::vector<TOutputTestLeft> left;
    TMeterMemory& memory = core().meterMemory;
    for (const TMeterKey& key : memory.keys()) {
        const TMeterRecord* record = memory.find(key);
        const TGiveBack& giveBack = record->afterOutputTest;
        // What this program last put into the meter is the test's record.
        if (!giveBack.due || !giveBack.storesOnSend || !record->ram.known ||
            record->ram.settings.Analog.Mode == giveBack.settings.Analog.Mode)
            continue;
        left.push_back(TOutputTestLeft{key, record->ram.settings.Analog.Mode, giveBack.settings.Analog.Mode, false});
    }
    for (const TOutputTestLeft& carried : carriedOutputTests())
        if (std::none_of(left.begin(), left.end(), [&](const TOutputTestLeft& one) { return one.meter == carried.meter; }))
            left.push_back(carried);
    return left;
}

std::string TMeterLink::outputTestsLeftText()
{
    std::string text;
    for (const TOutputTestLeft& one : outputTestsLeft()) {
        if (!text.empty())
            text += "\n";
        text += std::string(one.earlierRun ? "From an earlier run: an output test was cut with its meter "
                                             "disconnected: "
                                           : "An output test was cut with its meter disconnected: ") +
                meterName(one.meter) +
                " stores whatever it is sent, so it still holds the test's analogue mode " +
                analogModeName(one.test) + " in its permanent memory; before the test it held " +
                analogModeName(one.before) + ". The program gives it " + analogModeName(one.before) +
                " back when it is next connected.";
    }
    return text;
}

bool TMeterLink::keepOutputTestsLeft()
{
    return keepCarried(outputTestsLeft());
}

void TMeterLink::giveBackDueSettings(const TMeterKey& meter)
{
    const TMeterRecord* record = core().meterMemory.find(meter);
    if (record == nullptr || !record->afterOutputTest.due) {
        giveBackCarriedMode(meter);
        return;
    }
    // What an earlier run kept of this meter is older than this run's test.
    takeCarried(meter);
    // The meter's RAM holds the test's settings, which is what this program
    // last put there, so the read agreed with the record; the read's
    // settings are not the operator's. The settings from before the test
    // go back (the table read stays: the test never changes it).
    const SUserConfig before = record->afterOutputTest.settings;
    const std::string kept = record->afterOutputTest.storesOnSend && record->ram.known &&
                                     record->ram.settings.Analog.Mode != before.Analog.Mode
                                 ? keptText(record->ram.settings.Analog.Mode, before.Analog.Mode)
                                 : std::string();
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
    core().giveBackOutcome = TGiveBackOutcome{true, ok, ok ? std::string() : firstError, kept};
}

void TMeterLink::giveBackCarriedMode(const TMeterKey& meter)
{
    const std::optional<TOutputTestLeft> carried = meter.meterSerial.empty() ? std::nullopt : takeCarried(meter);
    // Only a meter that still shows the test's mode: another mode means
    // someone has set it since, and that is the meter's own now.
    if (!carried || userSettings.Analog.Mode != carried->test)
        return;
    userSettings.Analog.Mode = carried->before;
    std::string sError;
    bool ok = okSendUserSettings(false, sError);
    const std::string firstError = sError;
    if (!ok)
        ok = okSendUserSettings(false, sError);
    log(ok ? "Analogue mode from before an earlier run's output test given back"
           : "Analogue mode from before an earlier run's output test not given back: " + firstError);
    if (!ok) {
        // The meter keeps the test's mode still: so does the note.
        std::vector<TOutputTestLeft> left = carriedOutputTests();
        left.push_back(*carried);
        keepCarried(left);
    }
    core().giveBackOutcome =
        TGiveBackOutcome{true, ok, ok ? std::string() : firstError, keptText(carried->test, carried->before)};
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
