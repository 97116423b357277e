/*
 * Guards actions that would lose settings the meter holds only in RAM. CheckVolatile returns early
 * unless a meter is connected, its settings state is 2 or 4 and the shared copy is known.
 * Otherwise it asks through AskVolatileAction and acts on the answer: storing goes through
 * OkSendSettings, and undoing reads the settings back. OkSendSettings logs each outcome and
 * retries a failed send once.
 */
#include "ui/logic/StoreQuestion.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"

cVolatileAction AskVolatileAction(const std::string& sMessage)
{
    const std::string text = sMessage +
                             "\n\nYes: Save to meter's permanent storage"
                             "\nNo: Undo changes"
                             "\nCancel: Abandon action";
    switch (platform::ask(VolatileActionCaption, text, platform::PromptButtons::YesNoCancel,
                          platform::PromptIcon::Question)) {
    case platform::PromptAnswer::Yes: return cVolatileAction::vaStore;
    case platform::PromptAnswer::No: return cVolatileAction::vaRevert;
    // Any answer other than Yes or No, including closing the box, counts as Cancel.
    default: return cVolatileAction::vaCancel;
    }
}

bool OkSendSettings(bool bStore, std::string* sStatus)
{
    SendDebugText(std::string("InterfacePanel SendingSettings ") + (bStore ? "1" : "0"));
    std::string sError;
    bool ok = TMeterLink::okSendUserSettings(bStore, sError);
    if (!ok)
        ok = TMeterLink::okSendUserSettings(bStore, sError);
    SendDebugMessageMulti(0x800080, std::string("OkSendSettings Store:") + (bStore ? "True" : "False") +
                                        " Result:" + (ok ? "True" : "False") + " Err:" + sError);
    // On success the status is emptied rather than left holding an earlier text.
    if (sStatus)
        *sStatus = ok ? std::string() : sError;
    return ok;
}

bool CheckVolatile(const std::string& sMessage, bool forExit)
{
    const std::uint8_t state = TMeterLink::userSettingsState;
    if (!TMeterLink::connected || (state != 2 && state != 4))
        return true;
    // Nothing read, loaded or edited since the meter connected: the shared
    // copy holds only cleared defaults, and storing them would overwrite
    // the meter's own settings.
    if (!TMeterLink::userSettingsKnown)
        return true;
    switch (AskVolatileAction(sMessage)) {
    case cVolatileAction::vaStore:
        // Each call already tries twice, so a store that fails here has been attempted four times.
        if (OkSendSettings(true) || OkSendSettings(true))
            return true;
        if (forExit) {
            platform::ask("", "Unable to store settings, exiting anyway");
            return true;
        }
        return false;
    case cVolatileAction::vaRevert: {
        SendDebugText("checkVolatile revert");
        SendDebugText("CheckVolatile okRetrieceUserSettings");
        std::string sError;
        TMeterLink::okRetrieveUserSettings(sError);
        return true;
    }
    case cVolatileAction::vaCancel: break;
    }
    return false;
}
