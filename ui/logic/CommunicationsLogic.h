// The decisions of the communications panel: what its two message lists
// show, what its direct commands send to the current link and what its
// status bar says about them. The Qt panel implements the view and forwards
// its buttons here.
//
//     TCommunicationsLogic logic(view);
//     TMeterLink::addListener(nDriverMessage, MakeProc<&TCommunicationsLogic::doDriverMessage>(&logic));
//
// Threads. The four listeners (StatusMessage for nMessage, doDriverMessage
// for nDriverMessage, updateConnected for nConnect, updateDisconnected for
// nDisconnect) may run on a library's thread: they take what their
// notification says there and hand the rest to the main thread through the
// relay, in the order they came. The main window registers them; they run
// while the panel is hidden too. Everything else, and every call of the
// view, belongs to the main thread. The link operations it calls may raise
// (an operation a meter generation lacks); the panel then shows the message
// in an error box through the prompt service and changes nothing else.
#pragma once

#include "core/MeterLink.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/WindowPart.h"

#include <functional>
#include <string>

class ICommunicationsView {
public:
    virtual ~ICommunicationsView() = default;
    virtual void appendMessageLine(const std::string& text, TColor colour) = 0;
    virtual void appendDriverLine(const std::string& text, TColor colour) = 0;
    virtual void setStatusPanel(int panel, const std::string& text) = 0;
    // Lets pending window work run before a call that may take a while.
    virtual void processMessages() = 0;
};

struct TCommsPanelLayout {
    int toolColumnWidth;
    int toolFontSize;
    int messagesFontSize;
    int messagesItemHeight;
    int driverFontSize;
    int clientWidth;
    int clientHeight;
    bool showTest;  // expanded makes the test controls visible; shrunk leaves them
};

class TCommunicationsLogic : public IWindowPart {
public:
    // The panel's four listeners, in the main window's order.
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::CommsMessage] = MakeProc<&TCommunicationsLogic::StatusMessage>(this);
        procs[TMainListener::CommsDriverMessage] = MakeProc<&TCommunicationsLogic::doDriverMessage>(this);
        procs[TMainListener::CommsConnect] = MakeProc<&TCommunicationsLogic::updateConnected>(this);
        procs[TMainListener::CommsDisconnect] = MakeProc<&TCommunicationsLogic::updateDisconnected>(this);
    }

    explicit TCommunicationsLogic(ICommunicationsView& view);
    // No listener work runs after this.
    ~TCommunicationsLogic();
    TCommunicationsLogic(const TCommunicationsLogic&) = delete;
    TCommunicationsLogic& operator=(const TCommunicationsLogic&) = delete;

    // What the panel's disconnect listener runs before its line; by default
    // the operator is logged off the meter PIN.
    std::function<void()> logOffMeterPIN;

    void StatusMessageWithColour(const std::string& sVal, TColor colour);
    void DriverMessage(const std::string& sVal, TColor colour);
    // Meter messages are not shown in the panel.
    void StatusMessageWithCode(std::uint8_t byCode, const std::string& sVal);

    // The listeners (any thread).
    void StatusMessage();
    void doDriverMessage();
    void updateConnected();
    void updateDisconnected();

    void ResetBtnClick();
    // Reset Flowmeter resets through the panel (a failure shows in it).
    bool resetMeter() override
    {
        ResetBtnClick();
        return true;
    }
    void GetDateBtnClick();
    // `now` is the PC's current time.
    void SetDateBtnClick(TDateTime now);
    // The text must be a key code 0..10; other text says so and sends nothing.
    void TestBtnClick(const std::string& text);
    void DbgMsgBoxClick(bool checked);

    static TCommsPanelLayout layoutFor(bool shrunk);

    static constexpr TColor kConnectColour = clBlue;  // blue

private:
    ICommunicationsView& view_;
    // Last member: it goes first, so no queued line outlives the panel.
    TMainThreadRelay relay_;
};
