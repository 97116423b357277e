// The decisions of the communications panel: what its two message lists
// show, what its direct commands send to the current link and what its
// status bar says about them. The Qt panel implements the view and forwards
// its buttons here; listener work reaches it on the main thread.
//
// Main thread only. The link operations it calls may raise (an operation a
// meter generation lacks); the panel then shows the message in an error box
// through the prompt service and changes nothing else.
#pragma once

#include "core/MeterLink.h"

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

class TCommunicationsLogic {
public:
    explicit TCommunicationsLogic(ICommunicationsView& view);

    // What the panel's disconnect listener runs before its line; by default
    // the operator is logged off the meter PIN.
    std::function<void()> logOffMeterPIN;

    void StatusMessageWithColour(const std::string& sVal, TColor colour);
    void DriverMessage(const std::string& sVal, TColor colour);
    // Meter messages are not shown in the panel.
    void StatusMessageWithCode(std::uint8_t byCode, const std::string& sVal);

    // Listener work (nMessage, nDriverMessage, nConnect, nDisconnect).
    void StatusMessage();
    void doDriverMessage();
    void updateConnected();
    void updateDisconnected();

    void ResetBtnClick();
    void GetDateBtnClick();
    // `now` is the PC's current time.
    void SetDateBtnClick(TDateTime now);
    // The text must be a key code 0..10; other text says so and sends nothing.
    void TestBtnClick(const std::string& text);
    void DbgMsgBoxClick(bool checked);

    static TCommsPanelLayout layoutFor(bool shrunk);

    static constexpr TColor kConnectColour = 0xFF0000;  // blue

private:
    ICommunicationsView& view_;
};
