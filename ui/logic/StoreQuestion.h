// The store / undo / cancel question about settings that the meter has not
// stored, asked through the platform's prompt service so that tests can
// answer it:
//
//     if (!CheckVolatile("Changes not yet saved", /*forExit=*/true))
//         return;   // the operator cancelled
//
// The question is a Yes / No / Cancel box captioned "Choose action": Yes
// stores the settings in the meter's non-volatile memory, No undoes the
// changes by reading the settings back from the meter, Cancel (or closing
// the box) abandons the action.
#pragma once

#include <string>

enum class cVolatileAction { vaStore, vaRevert, vaCancel };

inline constexpr const char* VolatileActionCaption = "Choose action";

// Asks the question with `sMessage` as its first line; the answer.
cVolatileAction AskVolatileAction(const std::string& sMessage);

// Sends the shared settings to the meter's RAM (bStore false) or stores
// them (bStore true), a second time when the first try fails; the result of
// the last try. The reason of a failure is handed to `sStatus` when given.
bool OkSendSettings(bool bStore, std::string* sStatus = nullptr);

// True when the caller may go on. Asks nothing when no meter is connected,
// when the settings state is 0, 1 or 3, or when the shared copy holds
// nothing read from this meter since it connected, loaded or edited
// (TMeterLink::userSettingsKnown): there is nothing to lose. Store: two OkSendSettings(true); when
// both fail, "Unable to store settings, exiting anyway" and True for an
// exit, False otherwise. Undo: the settings are read back (True whatever the
// read gives). Cancel: False.
bool CheckVolatile(const std::string& sMessage, bool forExit);
