/*
 * TCommunicationsLogic is tested against a RecordingView that keeps every line and panel text it
 * is given, and a ClockLink whose clock and key answers are scripted by the test. connect() points
 * the static TMeterLink::link at the fixture's ClockLink and sets TMeterLink::connected. TearDown
 * clears both before the platform fixture's own teardown, and freeLinkOnTearDown is off because
 * the fixture owns the link. In the threaded tests, listeners on TMeterLink are raised from
 * another thread, and their effects are expected only after platform::processPosted runs on the
 * test's thread.
 */
#include "core/DateTimeFormat.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/ThreadNote.h"
#include "ui/logic/CommunicationsLogic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Line {
    std::string text;
    TColor colour;
    bool operator==(const Line&) const = default;
};

// Each override calls note() first, so that offThread() in the threaded tests can report a call
// made from another thread.
class RecordingView final : public ICommunicationsView, public testsupport::TThreadNote {
public:
    std::vector<Line> messages, driver;
    // These are indexed by panel number; the tests read panel 0.
    std::string panels[3];
    int processed = 0;
    void appendMessageLine(const std::string& text, TColor colour) override
    {
        note();
        messages.push_back({text, colour});
    }
    void appendDriverLine(const std::string& text, TColor colour) override
    {
        note();
        driver.push_back({text, colour});
    }
    void setStatusPanel(int panel, const std::string& text) override
    {
        note();
        panels[panel] = text;
    }
    void processMessages() override
    {
        note();
        ++processed;
    }
};

// The clock and key operations answer what the test scripts.
class ClockLink final : public TFakeLink {
public:
    // Both clock calls return this one value, so a single field scripts get and set alike.
    CResponse clockResult = CResponse::rsOK;
    SDateTime meterClock {};
    std::vector<CKeyCode> keys;
    int resets = 0;
    CResponse GetDateTimeToSDT(SDateTime& SDT) override
    {
        SDT = meterClock;
        return clockResult;
    }
    CResponse SetDateTimeFromSDT(SDateTime when) override
    {
        // The time is stored whatever the result, so a later get returns the time that was just
        // set.
        meterClock = when;
        return clockResult;
    }
    CResponse AppKeyPress(CKeyCode key) override
    {
        keys.push_back(key);
        return CResponse::rsOK;
    }
    void resetCBXSystem() override { ++resets; }
};

class CommunicationsLogic : public testsupport::PlatformTest {
protected:
    CommunicationsLogic() { freeLinkOnTearDown = false; }
    void connect()
    {
        TMeterLink::link = &link;
        TMeterLink::connected = true;
    }
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        TMeterLink::connected = false;
        testsupport::PlatformTest::TearDown();
    }
    RecordingView view;
    // Members are built in declaration order, so view exists before logic takes a reference to it.
    TCommunicationsLogic logic {view};
    ClockLink link;
};

TEST_F(CommunicationsLogic, MeterMessagesAreNotShownAndDriverLinesMarkThemRead)
{
    connect();
    // A meter message with code 7 is recorded as TMeterLink's last message, and StatusMessage
    // writes nothing to the view.
    link.CommsMessage(nullptr, 7, 0, "boot text");
    logic.StatusMessage();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.driver.empty());
    EXPECT_EQ(TMeterLink::lastMessage().code, 7);

    TMeterLink::setDriverMessage("Driver loaded", 0x008000);
    logic.doDriverMessage();
    EXPECT_EQ(view.driver, (std::vector<Line> {{"Driver loaded", 0x008000}}));
    // Showing a driver line sets the last message's code to 255 and keeps its text, which marks it
    // as read.
    EXPECT_EQ(TMeterLink::lastMessage().code, 255);
    EXPECT_EQ(TMeterLink::lastMessage().text, "boot text");
}

TEST_F(CommunicationsLogic, ConnectAndDisconnectAreLoggedAndADisconnectLogsOffThePIN)
{
    int logOffs = 0;
    logic.logOffMeterPIN = [&] { ++logOffs; };
    connect();
    logic.updateConnected();
    logic.updateDisconnected();
    // The connect line names the USB serial, and both lines share one colour.
    EXPECT_EQ(view.driver, (std::vector<Line> {{"Connected : " + TMeterLink::USBSerial(), 0xFF0000},
                                               {"Disconnected", 0xFF0000}}));
    EXPECT_EQ(logOffs, 1);
}

TEST_F(CommunicationsLogic, ClockCommandsWithoutALinkOnlySayWhatTheyTried)
{
    // With no link, each click only writes its attempt text and calls processMessages once, giving
    // a count of 2.
    logic.GetDateBtnClick();
    EXPECT_EQ(view.panels[0], "GetDate...");
    logic.SetDateBtnClick(Now());
    EXPECT_EQ(view.panels[0], "SetDate...");
    EXPECT_EQ(view.processed, 2);
}

TEST_F(CommunicationsLogic, ClockResultsAreNamedInTheStatusBar)
{
    connect();
    struct Case {
        CResponse result;
        const char* getText;  // null: the meter's time
        const char* setText;
    };
    // A null getText means the expected text is the meter's own time, formatted. rsFail and
    // rsMissing leave the attempt text in place, and every other result is named.
    const Case cases[] = {
        {CResponse::rsOK, nullptr, "OK"},
        {CResponse::rsError, "Error", "Error"},
        {CResponse::rsWrongSize, "Packet size error", "Packet size error"},
        {CResponse::rsTimeOut, "Timeout", "Timeout"},
        {CResponse::rsFail, "GetDate...", "SetDate..."},
        {CResponse::rsMissing, "GetDate...", "SetDate..."},
    };
    const TDateTime when = EncodeDateTime(2018, 12, 25, 14, 3, 7, 0);
    for (const Case& c : cases) {
        link.clockResult = c.result;
        // Set runs before Get in each row, so meterClock holds when before it is read back.
        logic.SetDateBtnClick(when);
        EXPECT_EQ(view.panels[0], c.setText) << ResponseName(c.result);
        logic.GetDateBtnClick();
        const std::string expected =
            c.getText ? c.getText : FormatDateTime("hh:nn:ss dd mmm yyyy", SDateTimeToDateTime(link.meterClock.dwDateTime));
        EXPECT_EQ(view.panels[0], expected) << ResponseName(c.result);
    }
    link.clockResult = CResponse::rsOK;
    logic.GetDateBtnClick();
    // After the loop, meterClock still holds when; only the time and day are checked, not the
    // month name.
    EXPECT_NE(view.panels[0].find("14:03:07 25 "), std::string::npos) << view.panels[0];
}

TEST_F(CommunicationsLogic, TestSendsOnlyAKeyCode)
{
    connect();
    // The test expects "3" to map to kcRight.
    logic.TestBtnClick("3");
    EXPECT_EQ(link.keys, std::vector<CKeyCode> {CKeyCode::kcRight});
    // None of these inputs reaches the link, and each one adds a prompt, which is why six are
    // counted below.
    for (const char* bad : {"", "x", "11", "-1", "3.5", "2 2"})
        logic.TestBtnClick(bad);
    EXPECT_EQ(link.keys.size(), 1u);
    EXPECT_EQ(prompt().size(), 6);
}

TEST_F(CommunicationsLogic, ResetReachesTheLinkOnlyWhenOneIsValid)
{
    // Before connect(), no reset reaches the link.
    logic.ResetBtnClick();
    EXPECT_EQ(link.resets, 0);
    connect();
    logic.ResetBtnClick();
    EXPECT_EQ(link.resets, 1);
}

// The four listeners wired as the main window wires them, raised from a
// library's thread: the panel is written on the main thread only, each
// line with what its own notification said, in the order they came.
class ThreadedCommunicationsLogic : public CommunicationsLogic {
protected:
    static void wire(TCommunicationsLogic* comms)
    {
        // MakeProc binds each member function to comms, so the listener calls into that object.
        TMeterLink::addListener(nMessage, MakeProc<&TCommunicationsLogic::StatusMessage>(comms));
        TMeterLink::addListener(nDriverMessage, MakeProc<&TCommunicationsLogic::doDriverMessage>(comms));
        TMeterLink::addListener(nConnect, MakeProc<&TCommunicationsLogic::updateConnected>(comms));
        TMeterLink::addListener(nDisconnect, MakeProc<&TCommunicationsLogic::updateDisconnected>(comms));
    }
    void TearDown() override
    {
        TMeterLink::removeAllListeners();
        // Listeners are removed first, then anything already posted is run, before the base
        // TearDown clears the link.
        platform::processPosted();
        CommunicationsLogic::TearDown();
    }
    // What a library would raise around a connection.
    void raiseFromLibrary()
    {
        // The thread is joined before this returns, so every notification has been raised before
        // the test's thread processes any posted work.
        std::thread library([this] {
            TMeterLink::postDriverMessage("Driver loaded", 0x008000);
            TMeterLink::postDriverMessage("Channel opened", 0x000080);
            TMeterLink::notifyListeners(nConnect);
            link.CommsMessage(nullptr, 7, 0, "boot text");
            TMeterLink::notifyListeners(nDisconnect);
        });
        library.join();
    }
};

TEST_F(ThreadedCommunicationsLogic, ListenersWriteThePanelOnTheMainThreadInOrder)
{
    std::thread::id loggedOffOn;
    logic.logOffMeterPIN = [&] { loggedOffOn = std::this_thread::get_id(); };
    connect();
    wire(&logic);
    raiseFromLibrary();
    EXPECT_FALSE(view.offThread()) << "the panel was written on the library's thread";
    // Nothing appears until processPosted, which shows the listeners only posted their work.
    EXPECT_TRUE(view.driver.empty());
    platform::processPosted();
    EXPECT_FALSE(view.offThread());
    EXPECT_EQ(view.driver, (std::vector<Line> {{"Driver loaded", 0x008000},
                                               {"Channel opened", 0x000080},
                                               {"Connected : " + TMeterLink::USBSerial(), 0xFF0000},
                                               {"Disconnected", 0xFF0000}}));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(loggedOffOn, std::this_thread::get_id()) << "the PIN is logged off on the main thread";
    // The meter message raised in between was marked read by the driver lines that followed it.
    EXPECT_EQ(TMeterLink::lastMessage().code, 255);
}

TEST_F(ThreadedCommunicationsLogic, LinesForAPanelThatWentNeverArrive)
{
    connect();
    auto panel = std::make_unique<RecordingView>();
    auto comms = std::make_unique<TCommunicationsLogic>(*panel);
    int logOffs = 0;
    comms->logOffMeterPIN = [&] { ++logOffs; };
    wire(comms.get());
    raiseFromLibrary();
    // Listeners are removed and the logic destroyed before the posted work runs. The panel
    // outlives the logic, so any write that still came through would show up in its lines.
    TMeterLink::removeAllListeners();
    comms.reset();
    platform::processPosted();
    EXPECT_TRUE(panel->driver.empty());
    EXPECT_EQ(logOffs, 0);
    EXPECT_FALSE(panel->offThread());
}

TEST(CommunicationsLayout, ShrunkAndExpandedSizes)
{
    // The argument selects the shrunk layout when true.
    const TCommsPanelLayout expanded = TCommunicationsLogic::layoutFor(false);
    const TCommsPanelLayout shrunk = TCommunicationsLogic::layoutFor(true);
    EXPECT_EQ(std::make_pair(expanded.clientWidth, expanded.clientHeight), std::make_pair(626, 444));
    EXPECT_EQ(std::make_pair(shrunk.clientWidth, shrunk.clientHeight), std::make_pair(400, 240));
    EXPECT_EQ(expanded.toolColumnWidth, 120);
    EXPECT_EQ(shrunk.toolColumnWidth, 90);
    EXPECT_EQ(shrunk.messagesItemHeight, 10);
    EXPECT_TRUE(expanded.showTest);
}

}  // namespace
