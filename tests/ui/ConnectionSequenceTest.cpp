// The main window's connection sequence against scripted meters: each meter
// link runs a thread of its own that reports connect, status and flow the
// way a communication library does, so every listener of the window is
// called off the main thread. The trace lines of the program are collected
// through a test trace viewer; the window's status texts are sampled from a
// timer that also runs inside the sequence's waits.
#include "core/DelayedRunner.h"
#include "core/DqtUtils.h"
#include "core/LinkFactory.h"
#include "core/MeterLink.h"
#include "platform/HostPrompt.h"
#include "platform/Platform.h"
#include "tests/support/FakeLink.h"
#include "ui/ConnectionSequence.h"
#include "ui/PlatformQt.h"
#include "ui/USBSelectorForm.h"
#include "ui/LCDDisplay.h"
#include "ui/UserMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts the layout requests that reach the widgets it filters.
class TLayoutCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

void ensureApplication()
{
    if (QApplication::instance())
        return;
    QStandardPaths::setTestModeEnabled(true);
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// ---------------------------------------------------------------------------
// Test doubles of the platform services

class TMemoryStore final : public platform::SettingsStore {
public:
    bool read(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = values_.find(key);
        if (it == values_.end())
            return false;
        value = it->second;
        return true;
    }
    void write(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> g(lock_);
        values_[key] = value;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::string> values_;
};

class TScriptedPrompt final : public platform::Prompt {
public:
    struct Asked {
        std::string caption, text;
    };
    // Answers by text; the first button's answer otherwise.
    std::function<PromptAnswer(const std::string& text)> answer;
    std::vector<Asked> asked;

    PromptAnswer ask(const std::string& caption, const std::string& text, PromptButtons buttons,
                     PromptIcon) override
    {
        EXPECT_TRUE(platform::isMainThread()) << "a question asked off the main thread: " << text;
        asked.push_back({caption, text});
        return answer ? answer(text) : platform::firstAnswer(buttons);
    }
    int count(const std::string& fragment) const
    {
        return static_cast<int>(std::count_if(asked.begin(), asked.end(), [&](const Asked& a) {
            return a.text.find(fragment) != std::string::npos;
        }));
    }
};

// A trace viewer of our own: collects every line the program traces.
class TTraceCollector {
public:
    TTraceCollector()
    {
        char pattern[] = "/tmp/ui-sequence-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const std::string path = platform::channelPath("TDebugMessageFormMulti");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        thread_ = std::thread([this] { run(); });
    }
    ~TTraceCollector()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        lines_.clear();
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }
    int count(const std::string& fragment)
    {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }
    // Index of the first line holding the fragment, -1 when none.
    int first(const std::string& fragment)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].find(fragment) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

private:
    void run()
    {
        std::vector<char> buf(65536);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n < 6)
                continue;
            std::u16string text;
            for (ssize_t i = 4; i + 1 < n; i += 2) {
                const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(buf[i]) |
                                                         (static_cast<unsigned char>(buf[i + 1]) << 8));
                if (c == 0)
                    break;
                text.push_back(c);
            }
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(Utf16ToUtf8(text));
        }
    }

    std::string dir_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TTraceCollector& traces()
{
    static TTraceCollector collector;
    return collector;
}

// ---------------------------------------------------------------------------
// A scripted meter: a link whose "library" runs a thread that reports the
// connect event, then a status and a flow frame every few milliseconds.

// Resets asked of any scripted meter (the meter object goes with its link).
int meterResets = 0;

struct TMeterScript {
    int connectAfterMs = 30;
    bool connects = true;
    bool runs = true;  // the application reports running
    int statusEveryMs = 20;
    std::int32_t startupTimeoutMs = 6000;
    CBoardType board = CBoardType::bd836_001;
    CResponse retrieve = CResponse::rsOK;
};

class TScriptedMeter : public TFakeLink {
public:
    TScriptedMeter(const TMeterScript& script, const std::string& serial) : TFakeLink(serial), script_(script)
    {
        retrieveResult = script.retrieve;
        // What the meter holds: valid settings in its memory.
        meterSettings.Display.Units = CUnitType::utcc;
        SetUserConfigChecksum(meterSettings);
    }
    ~TScriptedMeter() override { stopThread(); }

    void connectDriver() override
    {
        TFakeLink::connectDriver();
        libraryLoaded = true;
        stopThread();
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void disconnectDriver() override
    {
        stopThread();
        TFakeLink::disconnectDriver();
    }
    void unloadDriver() override
    {
        stopThread();
        libraryLoaded = false;
        TFakeLink::unloadDriver();
    }
    bool dllLoaded() override { return libraryLoaded; }
    void resetCBXSystem() override { ++meterResets; }
    std::int32_t startupTimeout_ms() override { return script_.startupTimeoutMs; }
    CBoardType BoardType() override { return script_.board; }

    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig) override
    {
        if (!libraryLoaded)
            ++retrievesWhileUnloaded;
        if (retrieves++ == 0)
            statusesAtFirstRetrieve = statusesSent.load();
        return TFakeLink::RetrieveUserConfiguration(UserConfig);
    }

    // The cable is pulled out (and, with plug(), put back) under the link:
    // the library's thread reports it.
    void unplug() { unplugRequest_ = true; }
    void plug() { plugRequest_ = true; }
    void setRuns(bool runs) { runs_ = runs; }

    std::atomic<bool> libraryLoaded{false};
    std::atomic<int> statusesSent{0};
    std::atomic<int> retrievesWhileUnloaded{0};
    int retrieves = 0;
    int statusesAtFirstRetrieve = -1;

private:
    void stopThread()
    {
        stop_ = true;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }
    bool sleepMs(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (stop_)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return !stop_;
    }
    void run()
    {
        if (!script_.connects || !sleepMs(script_.connectAfterMs))
            return;
        bool plugged = true;
        CommsConnect(nullptr, USBSerial());
        while (sleepMs(script_.statusEveryMs)) {
            if (unplugRequest_.exchange(false) && plugged) {
                plugged = false;
                CommsDisconnect(nullptr);
            }
            if (plugRequest_.exchange(false) && !plugged) {
                plugged = true;
                CommsConnect(nullptr, USBSerial());
            }
            if (!plugged)
                continue;
            SOSStatus status{};
            status.SysInfo.byAppStatus =
                static_cast<std::uint8_t>(runs_ ? CAppStatus::asRunning : CAppStatus::asIdle);
            storeOSStatus(status);
            ++statusesSent;
            notifyListeners(nStatus);
            notifyListeners(nFlowInfo);
        }
    }

    TMeterScript script_;
    std::atomic<bool> runs_{script_.runs};
    std::atomic<bool> stop_{false};
    std::atomic<bool> unplugRequest_{false};
    std::atomic<bool> plugRequest_{false};
    std::thread thread_;
};

// The cable selector's stand-in: a number of cables, and a scripted meter
// made for the first of them.
class TScriptedConnector final : public TMeterConnector {
public:
    int cables = 1;
    bool makesLink = true;
    TMeterScript script;
    int calls = 0;
    int linksMade = 0;

    bool okMakeMeterConnection(int& iConnectionCount, bool) override
    {
        ++calls;
        iConnectionCount = cables;
        if (cables == 0 || !makesLink)
            return false;
        auto* meter = new TScriptedMeter(script, "FTSIM" + std::to_string(++linksMade));
        TMeterLink::link = meter;
        meter->connectDriver();
        return true;
    }
};

TScriptedMeter* currentMeter()
{
    return dynamic_cast<TScriptedMeter*>(TMeterLink::link);
}

class ThreadedConnectionSequence : public testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        traces();
        testsupport::ResetLinkCore();
        platform::setMainThread(&mainThread_);
        platform::setPrompt(&prompt_);
        platform::setSettingsStore(&store_);
        traces().clear();
        window_ = std::make_unique<TInterfaceMainForm>();
        // The flow details window, as the program makes it.
        window_->setLCDForm(new TLCDForm(window_.get()));
        // A stand-in for the Hardware Control window, so the show does not
        // report it missing.
        window_->setHardwareForm(new QWidget(window_.get()), {}, {});
        window_->setConnector(&connector_);
        sampler_.setInterval(5);
        QObject::connect(&sampler_, &QTimer::timeout, [this] { sample(); });
        sampler_.start();
    }
    void TearDown() override
    {
        sampler_.stop();
        if (window_)
            window_->connectTimer()->stop();
        TMeterLink::disconnectLink();
        shutdownDelayedRunner();
        QCoreApplication::processEvents();
        window_.reset();
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        testsupport::ResetLinkCore();
        platform::setMainThread(nullptr);
        platform::setPrompt(nullptr);
        platform::setSettingsStore(nullptr);
    }

    void start()
    {
        started_ = Clock::now();
        window_->show();
    }
    double secondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

    // Runs `action` once, on the main thread, as soon as `when` holds; checked
    // every few milliseconds, also inside the sequence's waits.
    void on(std::function<bool()> when, std::function<void()> action)
    {
        auto* timer = new QTimer(window_.get());
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, when, action] {
            if (!when())
                return;
            timer->stop();
            action();
        });
        timer->start();
    }

    // Runs the program's events until `done` holds (the connect timer's
    // sequence runs inside); False after `seconds`.
    template <class Pred>
    bool pumpUntil(Pred done, double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    void pumpFor(double seconds)
    {
        pumpUntil([] { return false; }, seconds);
    }

    // Every text that panels 2 and 3 and the settings state ("S") showed, in
    // order.
    void sample()
    {
        const std::string texts[3] = {window_->statusPanelText(2).toStdString(),
                                      window_->statusPanelText(3).toStdString(),
                                      window_->settingsStateText().toStdString()};
        for (int i = 0; i < 3; ++i)
            if (texts[i] != last_[i]) {
                last_[i] = texts[i];
                history_.push_back(std::string(i == 0 ? "2" : i == 1 ? "3" : "S") + ":" + texts[i]);
            }
    }
    bool shown(const std::string& entry) const
    {
        return std::find(history_.begin(), history_.end(), entry) != history_.end();
    }
    int shownIndex(const std::string& entry, int from = 0) const
    {
        for (std::size_t i = from; i < history_.size(); ++i)
            if (history_[i] == entry)
                return static_cast<int>(i);
        return -1;
    }

    bool running() const { return shown("2:Meter running..."); }
    bool settingsRead() const
    {
        return TMeterLink::userSettingsState == 3 && !window_->connectAttemptActive();
    }

    QtMainThread mainThread_;
    TScriptedPrompt prompt_;
    TMemoryStore store_;
    TScriptedConnector connector_;
    std::unique_ptr<TInterfaceMainForm> window_;
    Clock::time_point started_ = Clock::now();
    QTimer sampler_;
    std::string last_[3];
    std::vector<std::string> history_;
};

// ---------------------------------------------------------------------------

TEST_F(ThreadedConnectionSequence, ConnectsWaitsForTheMeterAndReadsItsSettings)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10)) << "the settings were never read";

    // The texts in their order.
    const int waiting = shownIndex("2:Waiting for connection ...");
    const int starting = shownIndex("2:Waiting for meter to start...");
    const int runningAt = shownIndex("2:Meter running...");
    ASSERT_GE(waiting, 0);
    EXPECT_GT(starting, waiting);
    EXPECT_GT(runningAt, starting);
    EXPECT_TRUE(shown("3:Meter : FTSIM1"));
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
    EXPECT_EQ(TMeterLink::userSettings.Display.Units, CUnitType::utcc);

    // More than 20 running statuses came before the meter counted as started.
    TScriptedMeter* meter = currentMeter();
    ASSERT_NE(meter, nullptr);
    EXPECT_GT(meter->statusesAtFirstRetrieve, connection_sequence::RunningStatusCount);
    EXPECT_EQ(meter->retrieves, 1);
    EXPECT_GE(traces().count("===Waited for "), 1);
    EXPECT_GE(traces().count("successfully retrieved settings in connectTimerTimer"), 1);
    EXPECT_TRUE(prompt_.asked.empty()) << (prompt_.asked.empty() ? "" : prompt_.asked[0].text);

    // Once connected, ticks change nothing: no new attempt.
    const int calls = connector_.calls;
    pumpFor(1.8);
    EXPECT_EQ(connector_.calls, calls);
    EXPECT_EQ(TMeterLink::link, meter);
    // The spinners move with the statuses and flow frames.
    EXPECT_FALSE(window_->statusPanelText(0).isEmpty());
    EXPECT_FALSE(window_->statusPanelText(1).isEmpty());

    // Connected and idle, a spinner's turn repaints its panel alone: the
    // status bar and the window are never laid out again for it.
    TLayoutCounter layouts;
    window_->statusBar()->installEventFilter(&layouts);
    window_->installEventFilter(&layouts);
    std::set<QString> spinner;
    for (int i = 0; i < 12; ++i) {
        pumpFor(0.1);
        spinner.insert(window_->statusPanelText(0));
    }
    EXPECT_GE(spinner.size(), 2u);
    EXPECT_EQ(layouts.count, 0);
}

TEST_F(ThreadedConnectionSequence, NoCableMeansNoQuestionAndAnotherLookAtEachTick)
{
    connector_.cables = 0;
    start();
    pumpFor(2.4);
    EXPECT_GE(connector_.calls, 2);
    EXPECT_TRUE(prompt_.asked.empty()) << (prompt_.asked.empty() ? "" : prompt_.asked[0].text);
    EXPECT_FALSE(window_->connectAttemptActive());
    EXPECT_GE(traces().count("OKMAKEMETERCONNECTION FALSE took "), 2);
}

TEST_F(ThreadedConnectionSequence, AnUnknownCableAsksWhetherToExit)
{
    connector_.makesLink = false;
    // No keeps the program running and asks again at the next tick; Yes
    // closes it.
    int asked = 0;
    prompt_.answer = [&](const std::string&) { return ++asked < 2 ? PromptAnswer::No : PromptAnswer::Yes; };
    start();
    ASSERT_TRUE(pumpUntil([&] { return asked >= 2; }, 5));
    pumpUntil([this] { return window_->closeSequenceDone(); }, 2);
    EXPECT_EQ(prompt_.count("Would you like to exit program?"), 2);
    EXPECT_TRUE(window_->closeSequenceDone());
    EXPECT_TRUE(window_->programClosing());
}

TEST_F(ThreadedConnectionSequence, AMeterThatNeverRunsIsAbandonedAfterItsStartupTimeout)
{
    connector_.script.runs = false;
    connector_.script.startupTimeoutMs = 800;
    start();
    ASSERT_TRUE(pumpUntil([this] { return connector_.calls >= 2; }, 8)) << "no second attempt";
    EXPECT_FALSE(running());
    EXPECT_GE(traces().count("timeoutCount(9)>startuptimeout(800"), 1);
    EXPECT_GE(traces().count("Abandoning meter connection timer1"), 1);
    // The first link was disconnected and freed, its settings never read.
    EXPECT_GE(connector_.linksMade, 2);
    EXPECT_TRUE(prompt_.asked.empty()) << (prompt_.asked.empty() ? "" : prompt_.asked[0].text);
}

TEST_F(ThreadedConnectionSequence, TheWaitForAConnectionKeepsTheWindowResponsive)
{
    connector_.script.connects = false;
    // The wait for the connected flag is 30 s; two seconds into it the
    // window still runs its events and the operator can close it.
    bool attemptActive = false, claimedMeter = true;
    on([this] { return connector_.calls >= 1 && secondsSinceStart() > 2.0; },
       [&] {
           attemptActive = window_->connectAttemptActive();
           claimedMeter = shown("2:Waiting for meter to start...");
           window_->close();
       });
    start();
    ASSERT_TRUE(pumpUntil([this] { return window_->closeSequenceDone(); }, 6));
    EXPECT_TRUE(attemptActive);
    EXPECT_FALSE(claimedMeter);
    // The closing ended the wait.
    pumpFor(0.2);
    EXPECT_LT(secondsSinceStart(), 5.0);
}

TEST_F(ThreadedConnectionSequence, UnpluggingUnloadsTheDriverAndPluggingBackReconnects)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    TScriptedMeter* first = currentMeter();
    ASSERT_NE(first, nullptr);

    connector_.cables = 0;
    first->unplug();
    ASSERT_TRUE(pumpUntil([&] { return !first->libraryLoaded; }, 3)) << "the driver was not unloaded";
    EXPECT_TRUE(shown("3:Meter:disconnected"));
    EXPECT_GE(traces().count("ABOUT to run Asynchronous thread"), 1);
    EXPECT_GE(traces().count("We are ASYNCHRONOUSLY unloading a dll"), 1);
    // The next ticks free the old link and find no cable.
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 3));
    EXPECT_FALSE(window_->disconnecting());
    EXPECT_EQ(window_->settingsStateText(), "Not connected");
    EXPECT_TRUE(prompt_.asked.empty()) << (prompt_.asked.empty() ? "" : prompt_.asked[0].text);

    history_.clear();
    connector_.cables = 1;
    ASSERT_TRUE(pumpUntil([this] { return settingsRead() && currentMeter() != nullptr; }, 10));
    EXPECT_TRUE(running());
    EXPECT_EQ(connector_.linksMade, 2);
}

TEST_F(ThreadedConnectionSequence, EachAttemptCountsTheRunningStatusesOfItsOwnMeter)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    // The first meter has been running a while: a count far above 20.
    pumpFor(1.0);
    ASSERT_GT(window_->appRunningCount(), 40);

    // It goes away silently (no status saying it stopped) and another one
    // comes; the new one must report its own 20 statuses first.
    connector_.script.statusEveryMs = 40;
    currentMeter()->unplug();
    ASSERT_TRUE(pumpUntil([this] { return connector_.linksMade == 2 && settingsRead(); }, 10));
    TScriptedMeter* second = currentMeter();
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->statusesAtFirstRetrieve, connection_sequence::RunningStatusCount);
}

TEST_F(ThreadedConnectionSequence, TheDriverIsNotUnloadedWhileTheSequenceStillUsesIt)
{
    // The first read fails, so the sequence waits 2 s before trying again;
    // the meter drops out and comes back within that wait. The unload that
    // the disconnect asked for must wait for the sequence.
    connector_.script.retrieve = CResponse::rsTimeOut;
    TScriptedMeter* meter = nullptr;
    Clock::time_point unpluggedAt{};
    bool loadedDuringWait = false;
    on([] { return currentMeter() && currentMeter()->retrieves >= 1; },
       [&] {
           meter = currentMeter();
           meter->unplug();
           unpluggedAt = Clock::now();
       });
    on([&] { return meter && !TMeterLink::connected && Clock::now() - unpluggedAt > 500ms; },
       [&] {
           // Well past the 0.1 s of the delayed unload.
           loadedDuringWait = meter->libraryLoaded;
           meter->retrieveResult = CResponse::rsOK;
           meter->plug();
       });
    start();
    ASSERT_TRUE(pumpUntil([&] { return meter && meter->retrieves >= 2 && !window_->connectAttemptActive(); }, 10));
    EXPECT_TRUE(loadedDuringWait) << "unloaded while the sequence waits with it";
    EXPECT_EQ(meter->retrievesWhileUnloaded, 0);
    EXPECT_GE(traces().count("Another 2 Error retrieving settings [Timeout]"), 1);

    // Once the sequence is done, the unload asked for still happens, and
    // the next tick starts over.
    ASSERT_TRUE(pumpUntil([&] { return connector_.linksMade >= 2; }, 5));
    EXPECT_GE(traces().count("We are ASYNCHRONOUSLY unloading a dll"), 1);
}

TEST_F(ThreadedConnectionSequence, FourFailedReadsTellTheOperator)
{
    connector_.script.retrieve = CResponse::rsTimeOut;
    start();
    ASSERT_TRUE(pumpUntil([this] { return prompt_.count("Failed to retrieve user settings:") > 0; }, 15));
    EXPECT_EQ(prompt_.count("Failed to retrieve user settings:Error retrieving settings [Timeout]\nTry manual read"),
              1);
    ASSERT_NE(currentMeter(), nullptr);
    EXPECT_EQ(currentMeter()->retrieves, connection_sequence::SettingsReadTries);
    EXPECT_EQ(window_->settingsStateText(), "Settings do not match meter");
    // The meter stays connected; no new attempt follows.
    EXPECT_TRUE(TMeterLink::connected);
}

TEST_F(ThreadedConnectionSequence, UnpluggedWithSettingsOnlyInRamTellsAndForgetsThem)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    std::string error;
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error));
    ASSERT_EQ(TMeterLink::userSettingsState, 2);
    connector_.cables = 0;
    currentMeter()->unplug();
    ASSERT_TRUE(pumpUntil([this] { return prompt_.count("Meter disconnected before settings updated") > 0; }, 3));
    EXPECT_EQ(TMeterLink::userSettingsState, 0);
    // The settings-state notification that follows the disconnect 0.2 s
    // later, and the next attempt, tell nothing more.
    pumpFor(1.2);
    EXPECT_EQ(prompt_.count("Meter disconnected before settings updated"), 1);
}

TEST_F(ThreadedConnectionSequence, OperatorDisconnectReconnectsAPluggedCable)
{
    connector_.script.board = CBoardType::bd836_052;
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    window_->DisconnectFlowmeterClick();
    // The operator's own unload: done at once, no delayed one on top.
    EXPECT_EQ(TMeterLink::link, nullptr);
    EXPECT_FALSE(window_->disconnecting());
    EXPECT_TRUE(window_->connectTimer()->isActive());
    ASSERT_TRUE(pumpUntil([this] { return connector_.linksMade == 2 && settingsRead(); }, 10));
    EXPECT_NE(currentMeter(), nullptr);
    EXPECT_TRUE(prompt_.asked.empty()) << (prompt_.asked.empty() ? "" : prompt_.asked[0].text);
}

TEST_F(ThreadedConnectionSequence, ResetRestartsTheMeterAndHoldsTheTimerOffForFourSeconds)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    const int calls = connector_.calls;
    meterResets = 0;
    const auto before = Clock::now();
    window_->ResetFlowmeterClick();
    // The reset went through the link, whose object is let go at once; no
    // attempt starts during the pause.
    EXPECT_GE(Clock::now() - before, 3900ms);
    EXPECT_EQ(meterResets, 1);
    EXPECT_EQ(TMeterLink::link, nullptr);
    EXPECT_EQ(connector_.calls, calls);
    EXPECT_TRUE(shown("2:Resetting Meter"));
    EXPECT_TRUE(window_->connectTimer()->isActive());
    ASSERT_TRUE(pumpUntil([this] { return connector_.linksMade == 2 && settingsRead(); }, 10));
}

TEST_F(ThreadedConnectionSequence, ThePulseInputDisplayCountsAsStartedAtItsFirstStatus)
{
    connector_.script.board = CBoardType::bd836_900;
    connector_.script.runs = false;  // a display reports no running application
    connector_.script.statusEveryMs = 200;
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    TScriptedMeter* display = currentMeter();
    ASSERT_NE(display, nullptr);
    EXPECT_LE(display->statusesAtFirstRetrieve, 16) << "read 2.3 s after the first status, not after 20";
    EXPECT_GE(display->statusesAtFirstRetrieve, 10) << "the read comes 2.3 s after the start";
}

// ---------------------------------------------------------------------------
// The same sequence through the program's own cable selector and link
// factory, against the simulated meters beside the test program (the FTDI
// stand-in lists the simulated cables, the Kiv3_3 stand-in reaches the
// meter). The world is driven through the simulation's control panel.

class TWorldControl {
public:
    TWorldControl()
    {
        lib_ = platform::loadLibrary("metersim.so");
        if (!lib_)
            return;
        reset = reinterpret_cast<std::int32_t (*)(const char*)>(platform::librarySymbol(lib_, "metersim_reset"));
        plug = reinterpret_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(
            platform::librarySymbol(lib_, "metersim_plug"));
        forceAppStatus = reinterpret_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(
            platform::librarySymbol(lib_, "metersim_force_app_status"));
    }
    ~TWorldControl() { platform::unloadLibrary(lib_); }
    bool ready() const { return reset && plug && forceAppStatus; }

    std::int32_t (*reset)(const char*) = nullptr;
    std::int32_t (*plug)(std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*forceAppStatus)(std::int32_t, std::int32_t) = nullptr;

private:
    platform::Library* lib_ = nullptr;
};

class ThreadedSimulatedWorld : public ThreadedConnectionSequence {
protected:
    void SetUp() override
    {
        const std::string bin = platform::programFolder();
        for (const char* needed : {"libftd2xx.so", "libKiv3_3.so", "libmetersim.so"})
            if (!std::filesystem::exists(bin + "/" + needed))
                GTEST_SKIP() << needed << " is not built beside the test program";
        ThreadedConnectionSequence::SetUp();
        ASSERT_TRUE(world_.ready());
        ASSERT_EQ(world_.reset(nullptr), 0);  // one Lumetto cable, current firmware
        factory_ = std::make_unique<TLinkFactoryForm>();
        selector_ = std::make_unique<TUSBSelectorForm>();
        TInterfaceMainForm* w = window_.get();
        selector_->setStatusPanel([w](int panel, const std::string& text) { w->ShowStatusMessage(panel, text); });
        window_->setConnector(selector_.get());
    }
    void TearDown() override
    {
        if (!factory_)
            return;
        sampler_.stop();
        window_->connectTimer()->stop();
        TMeterLink::disconnectLink();
        shutdownDelayedRunner();
        QCoreApplication::processEvents();
        window_.reset();
        selector_.reset();
        factory_.reset();
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        world_.reset(nullptr);
        ThreadedConnectionSequence::TearDown();
    }

    TWorldControl world_;
    std::unique_ptr<TLinkFactoryForm> factory_;
    std::unique_ptr<TUSBSelectorForm> selector_;
};

TEST_F(ThreadedSimulatedWorld, ConnectsReadsTheSettingsAndFollowsTheCableOutAndBackIn)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 20)) << "the settings were never read";
    EXPECT_TRUE(running());
    EXPECT_EQ(window_->statusPanelText(3), "Meter : FTLUM001");
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
    EXPECT_TRUE(TMeterLink::valid());

    // Out: the driver goes, the next ticks find no cable and ask nothing.
    ASSERT_EQ(world_.plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    EXPECT_TRUE(shown("3:Meter:disconnected"));
    EXPECT_EQ(window_->settingsStateText(), "Not connected");
    pumpFor(1.0);
    EXPECT_TRUE(prompt_.asked.empty()) << (prompt_.asked.empty() ? "" : prompt_.asked[0].text);

    // Back in: connected and read again.
    history_.clear();
    ASSERT_EQ(world_.plug(0, 1), 0);
    ASSERT_TRUE(pumpUntil([this] { return settingsRead() && TMeterLink::valid(); }, 20));
    EXPECT_TRUE(running());
    EXPECT_TRUE(prompt_.asked.empty()) << (prompt_.asked.empty() ? "" : prompt_.asked[0].text);
}

TEST_F(ThreadedSimulatedWorld, AMeterWhoseApplicationNeverRunsIsAbandoned)
{
    // A Process Lumetto: its link gives the meter 6 s to start.
    ASSERT_EQ(world_.reset("[cable 1]\nFamily=ProcessLumetto\n"), 0);
    ASSERT_EQ(world_.forceAppStatus(0, static_cast<std::int32_t>(CAppStatus::asIdle)), 0);
    start();
    ASSERT_TRUE(pumpUntil([] { return traces().count("Abandoning meter connection timer1") > 0; }, 20));
    EXPECT_GE(traces().count(">startuptimeout(6000"), 1);
    EXPECT_FALSE(running());
    EXPECT_EQ(traces().count("successfully retrieved settings in connectTimerTimer"), 0);
}

}  // namespace
