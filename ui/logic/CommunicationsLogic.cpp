/*
 * Carries out the communications panel's work against the current link. The four listeners capture
 * what their notification says and queue the rest on the main-thread relay, where DriverMessage
 * adds lines to the view. The button handlers return silently without a valid link, show progress
 * in status panel 0 and pass any std::exception from the link to an error box.
 */
#include "ui/logic/CommunicationsLogic.h"

#include "core/DateTimeFormat.h"
#include "platform/Platform.h"
#include "ui/logic/PinAccess.h"

#include <charconv>
#include <exception>

namespace {

// The status text of a clock command; null leaves the "...ing" text.
const char* clockResultText(CResponse result, bool setting)
{
    // For a read, OK yields null because GetDateBtnClick shows the time itself. Responses not
    // listed also yield null and leave "GetDate..." or "SetDate..." showing.
    switch (result) {
    case CResponse::rsOK: return setting ? "OK" : nullptr;
    case CResponse::rsError: return "Error";
    case CResponse::rsWrongSize: return "Packet size error";
    case CResponse::rsTimeOut: return "Timeout";
    default: return nullptr;
    }
}

void showFailure(const std::exception& e)
{
    platform::ask("", e.what(), platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

}  // namespace

// The default hook zeroes LoggedOnPIN; being a public member, it may be replaced or emptied.
TCommunicationsLogic::TCommunicationsLogic(ICommunicationsView& view)
    : logOffMeterPIN([] { LoggedOnPIN = 0; }), view_(view)
{
}

// Closing the relay first keeps queued lambdas, which hold this, from running once the members are
// gone.
TCommunicationsLogic::~TCommunicationsLogic()
{
    relay_.close();
}

void TCommunicationsLogic::StatusMessageWithColour(const std::string& sVal, TColor colour)
{
    view_.appendMessageLine(sVal, colour);
}

void TCommunicationsLogic::DriverMessage(const std::string& sVal, TColor colour)
{
    view_.appendDriverLine(sVal, colour);
    TMeterLink::setLastMessageCode(255);
}

void TCommunicationsLogic::StatusMessageWithCode(std::uint8_t, const std::string&) {}

// Each listener reads what its notification says on the notifying thread:
// by the time the main thread gets to it, a later message may have taken
// its place.

void TCommunicationsLogic::StatusMessage()
{
    relay_.run([this, message = TMeterLink::lastMessage()] { StatusMessageWithCode(message.code, message.text); });
}

void TCommunicationsLogic::doDriverMessage()
{
    relay_.run([this, message = TMeterLink::driverMessage()] { DriverMessage(message.text, message.colour); });
}

void TCommunicationsLogic::updateConnected()
{
    relay_.run([this, serial = TMeterLink::USBSerial()] {
        DriverMessage("Connected : " + serial, kConnectColour);
    });
}

void TCommunicationsLogic::updateDisconnected()
{
    relay_.run([this] {
        // The log-off runs on the main thread before the Disconnected line; an empty hook is
        // skipped.
        if (logOffMeterPIN)
            logOffMeterPIN();
        DriverMessage("Disconnected", kConnectColour);
    });
}

void TCommunicationsLogic::ResetBtnClick()
{
    if (!TMeterLink::valid())
        return;
    try {
        TMeterLink::link->resetCBXSystem();
    } catch (const std::exception& e) {
        showFailure(e);
    }
}

void TCommunicationsLogic::GetDateBtnClick()
{
    // The text is set and pending window work runs before the link is checked, so "GetDate..."
    // shows even when nothing is sent.
    view_.setStatusPanel(0, "GetDate...");
    view_.processMessages();
    if (!TMeterLink::valid())
        return;
    try {
        TDateTime when = 0;
        const CResponse result = TMeterLink::link->GetDateTime(when);
        // A good read shows the time in the pattern's order, clock first, then the date.
        if (result == CResponse::rsOK)
            view_.setStatusPanel(0, FormatDateTime("hh:nn:ss dd mmm yyyy", when));
        else if (const char* text = clockResultText(result, false))
            view_.setStatusPanel(0, text);
    } catch (const std::exception& e) {
        showFailure(e);
    }
}

void TCommunicationsLogic::SetDateBtnClick(TDateTime now)
{
    view_.setStatusPanel(0, "SetDate...");
    view_.processMessages();
    if (!TMeterLink::valid())
        return;
    try {
        if (const char* text = clockResultText(TMeterLink::link->SetDateTime(now), true))
            view_.setStatusPanel(0, text);
    } catch (const std::exception& e) {
        showFailure(e);
    }
}

void TCommunicationsLogic::TestBtnClick(const std::string& text)
{
    if (!TMeterLink::valid())
        return;
    int code = -1;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // Only spaces are trimmed. For example, " 7 " parses to 7, while "7a", "+7", "" and "-1" all
    // reach the refusal, since from_chars stops at the first non-digit and takes no plus sign.
    while (first < last && *first == ' ')
        ++first;
    while (last > first && last[-1] == ' ')
        --last;
    const auto [end, error] = std::from_chars(first, last, code);
    if (error != std::errc() || end != last || first == last || code < 0 ||
        code > static_cast<int>(CKeyCode::kcExtBothHold)) {
        platform::ask("", "'" + text + "' is not a key code (0 to " +
                              std::to_string(static_cast<int>(CKeyCode::kcExtBothHold)) + ")",
                      platform::PromptButtons::Ok, platform::PromptIcon::Error);
        return;
    }
    try {
        TMeterLink::link->AppKeyPress(static_cast<CKeyCode>(code));
    } catch (const std::exception& e) {
        showFailure(e);
    }
}

void TCommunicationsLogic::DbgMsgBoxClick(bool checked)
{
    TMeterLink::SysCommand(checked ? CSystemCommand::scShowDebugMessages : CSystemCommand::scHideDebugMessages);
}

TCommsPanelLayout TCommunicationsLogic::layoutFor(bool shrunk)
{
    // Shrunk gives a 90-wide tool column, fonts 6, 7 and 7, items 10 high, a 400 by 240 client and
    // the test controls left as they are. Expanded is larger and shows them.
    if (shrunk)
        return {90, 6, 7, 10, 7, 400, 240, false};
    return {120, 8, 8, 12, 8, 626, 444, true};
}
