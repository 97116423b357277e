/*
 * Exercises the Qt-backed platform services: handing work to the GUI thread (QtMainThread behind
 * platform::runOnMainThread and platform::delaySeconds), message boxes through QtPrompt, the
 * file-backed QtSettingsStore, the exported host prompt, and installing or removing the whole set.
 * Each service is a global registered through a platform::set… call, so tests register what they
 * use and the fixtures clear the registrations again. The operator is played by a QTimer that
 * polls for the active modal box while ask() blocks in that box's own event loop, reads what the
 * box shows and then clicks or closes it. The threaded suites post from std::thread workers, join
 * them, and only then pump events on the GUI thread, counting the hand-over's wake-ups to see how
 * posts were batched.
 */
#include "platform/HostPrompt.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempFolder.h"
#include "ui/PlatformQt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

// Elapsed seconds on the steady clock, so a change of the wall clock cannot stretch or shrink a
// measured wait.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class QtPlatform : public testing::Test {
protected:
    // The fixture's mainThread_ is destroyed right after TearDown, so every global registration is
    // cleared first; the next test then starts from the platform's fallbacks.
    void TearDown() override
    {
        platform::setMainThread(nullptr);
        platform::setPrompt(nullptr);
        platform::setSettingsStore(nullptr);
    }
    QtMainThread mainThread_;
};

TEST_F(QtPlatform, WaitRunsQueuedWorkAndTimersForItsWholeLength)
{
    platform::setMainThread(&mainThread_);
    int posted = 0;
    int timers = 0;
    // Nothing runs here, only queued: posted must still be 0 until the delay pumps events.
    platform::runOnMainThread([&] { ++posted; });
    // The 30 ms timer falls well inside the 100 ms wait, so it counts only if the wait keeps
    // processing timers and not just posted work.
    QTimer::singleShot(30, [&] { ++timers; });
    EXPECT_EQ(posted, 0);
    const auto start = Clock::now();
    platform::delaySeconds(0.1);
    // 0.099 rather than 0.1 leaves room for the clock's rounding.
    EXPECT_GE(secondsSince(start), 0.099);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(timers, 1);
}

TEST_F(QtPlatform, WaitOfNothingProcessesWhatIsPendingOnce)
{
    platform::setMainThread(&mainThread_);
    // Zero, negative, NaN and infinite waits: each must come back at once and still have run the
    // queued work exactly once.
    for (double w : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        int ran = 0;
        platform::runOnMainThread([&] { ++ran; });
        const auto start = Clock::now();
        platform::delaySeconds(w);
        // A wrong conversion waits days or a default; half a second leaves a
        // busy machine its scheduling.
        EXPECT_LT(secondsSince(start), 0.5) << w;
        EXPECT_EQ(ran, 1) << w;
    }
}

TEST_F(QtPlatform, PromptShowsTheButtonsAndAnswersTheOneClicked)
{
    // One row per button set: what the box must show, which button the operator presses, and the
    // answer ask() must return.
    struct Case {
        PromptButtons buttons;
        PromptIcon icon;
        QMessageBox::StandardButtons shown;
        QMessageBox::Icon shownIcon;
        QMessageBox::StandardButton click;  // NoButton: the box is closed instead
        PromptAnswer answer;
    };
    const Case cases[] = {
        {PromptButtons::Ok, PromptIcon::None, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, PromptAnswer::Ok},
        {PromptButtons::OkCancel, PromptIcon::Warning, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
         QMessageBox::Cancel, PromptAnswer::Cancel},
        {PromptButtons::YesNo, PromptIcon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
         QMessageBox::No, PromptAnswer::No},
        {PromptButtons::YesNoCancel, PromptIcon::Information, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Information, QMessageBox::Yes, PromptAnswer::Yes},
        {PromptButtons::RetryCancel, PromptIcon::Error, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Critical,
         QMessageBox::Retry, PromptAnswer::Retry},
        {PromptButtons::AbortRetryIgnore, PromptIcon::Error, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
         QMessageBox::Critical, QMessageBox::Ignore, PromptAnswer::Ignore},
        // closed without a button: never the risky answer
        {PromptButtons::YesNo, PromptIcon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
         QMessageBox::NoButton, PromptAnswer::No},
        {PromptButtons::YesNoCancel, PromptIcon::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Question, QMessageBox::NoButton, PromptAnswer::Cancel},
    };
    QtPrompt prompt;
    for (const auto& c : cases) {
        QMessageBox::StandardButtons seen = QMessageBox::NoButton;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QString seenText;
        // Created per case so no earlier case's timer is still polling; stopping it on the first
        // box found means the operator acts only once.
        QTimer operatorHand;
        QObject::connect(&operatorHand, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            operatorHand.stop();
            // Read before the click or close, while the box still exists.
            seen = box->standardButtons();
            seenIcon = box->icon();
            seenText = box->text();
            if (c.click == QMessageBox::NoButton)
                box->close();
            else
                box->button(c.click)->click();
        });
        operatorHand.start(5);
        // The non-ASCII text checks that UTF-8 from std::string reaches the box unchanged.
        const PromptAnswer got = prompt.ask("Store settings", "Grüße: settings differ", c.buttons, c.icon);
        EXPECT_EQ(got, c.answer) << static_cast<int>(c.buttons);
        EXPECT_EQ(seen, c.shown) << static_cast<int>(c.buttons);
        EXPECT_EQ(seenIcon, c.shownIcon);
        EXPECT_EQ(seenText, QString::fromUtf8("Grüße: settings differ"));
    }
}

TEST_F(QtPlatform, ABoxWithoutCaptionCarriesTheProgramsAndCentresOnItsOwner)
{
    QWidget owner;
    owner.setGeometry(200, 150, 690, 540);
    owner.show();
    QtPrompt prompt;
    // The owner becomes the box's parent, and the text given here is the title used when ask()
    // gets an empty caption.
    prompt.setOwner(&owner, QStringLiteral("Varsen Interface Software V4.3.29"));
    struct Seen {
        QString title;
        QWidget* parent = nullptr;
        QPoint centre;
    };
    auto askAndLook = [&](const std::string& caption) {
        Seen seen;
        QTimer operatorHand;
        QObject::connect(&operatorHand, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            operatorHand.stop();
            seen = {box->windowTitle(), box->parentWidget(), box->geometry().center()};
            box->done(QMessageBox::Ok);
        });
        operatorHand.start(5);
        prompt.ask(caption, "Meter disconnected before settings stored", PromptButtons::Ok, PromptIcon::None);
        return seen;
    };
    const Seen plain = askAndLook("");
    EXPECT_EQ(plain.title, QStringLiteral("Varsen Interface Software V4.3.29"));
    EXPECT_EQ(plain.parent, &owner);
    // The box's centre within 40 pixels (Manhattan distance) of the owner's counts as centred.
    EXPECT_LE((plain.centre - owner.geometry().center()).manhattanLength(), 40);
    EXPECT_EQ(askAndLook("Choose action").title, QStringLiteral("Choose action"));

    // Once the owner has gone, boxes still come, with the caption.
    owner.hide();
    // With the owner hidden the box has no parent, but it still takes the program's title.
    const Seen alone = askAndLook("");
    EXPECT_EQ(alone.parent, nullptr);
    EXPECT_EQ(alone.title, QStringLiteral("Varsen Interface Software V4.3.29"));
}

// A box with a short text is still wide enough for its title, and the
// title bar's icon and close button beside it: the window manager would
// cut the program's caption to "Varsen Interfac...ftware V4.3.29".
TEST_F(QtPlatform, ABoxIsWideEnoughForItsTitle)
{
    QtPrompt prompt;
    prompt.setOwner(nullptr, QStringLiteral("Varsen Interface Software V4.3.29"));
    for (const std::string caption : {"", "Choose action"}) {
        int width = 0;
        int titleNeeds = 0;
        QTimer operatorHand;
        QObject::connect(&operatorHand, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The width is read only once the box is visible, after it has been laid out.
            if (!box || !box->isVisible())
                return;
            operatorHand.stop();
            width = box->width();
            // The title is measured in QApplication's font for QMdiSubWindowTitleBar; the 100
            // pixels asserted below are left for the title bar's icon and close button.
            titleNeeds = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box->windowTitle());
            box->done(QMessageBox::Retry);
        });
        operatorHand.start(5);
        prompt.ask(caption, "Entries are not the same", PromptButtons::Retry, PromptIcon::Warning);
        EXPECT_GT(titleNeeds, 0) << caption;
        EXPECT_GE(width, titleNeeds + 100) << caption;
    }
}

TEST_F(QtPlatform, SettingsStoreMapsRegistryKeysAndKeepsTextInItsFile)
{
    testsupport::TempFolder dir("ui-settings");
    const QString file = QString::fromStdString(dir.file("settings.ini"));
    {
        // The inner scope destroys this store after sync(), so the second instance has to read the
        // value back from the file.
        QtSettingsStore store(file);
        store.write("Software\\Varsen\\Test\\LastFile", "/home/op/Grüße.FSF");
        store.sync();
    }
    QtSettingsStore again(file);
    std::string value;
    // Written with backslashes, read with slashes and then with backslashes: both spellings must
    // reach the same key.
    ASSERT_TRUE(again.read("Software/Varsen/Test/LastFile", value));
    EXPECT_EQ(value, "/home/op/Grüße.FSF");
    ASSERT_TRUE(again.read("Software\\Varsen\\Test\\LastFile", value));
    // A key never written reads as false, not as an empty value.
    EXPECT_FALSE(again.read("Software/Varsen/Test/Missing", value));
}

TEST_F(QtPlatform, ExportedHostPromptAsksTheProgramsPrompt)
{
    // The scripted prompt answers Retry to every question, so that answer proves the call went
    // through it.
    testsupport::ScriptedPrompt scripted(PromptAnswer::Retry);
    platform::setPrompt(&scripted);
    // The exported function takes and returns plain ints, hence the casts on both sides.
    EXPECT_EQ(VarsenHostPrompt("", "Can not load communications DLL.\nProgram must close",
                               static_cast<int>(PromptButtons::RetryCancel), static_cast<int>(PromptIcon::Error)),
              static_cast<int>(PromptAnswer::Retry));
    EXPECT_EQ(scripted.last().text, "Can not load communications DLL.\nProgram must close");
    EXPECT_EQ(scripted.last().buttons, PromptButtons::RetryCancel);
}

TEST_F(QtPlatform, InstallRoutesTheServicesThroughQtAndUninstallRestores)
{
    installQtPlatform();
    EXPECT_NE(dynamic_cast<QtSettingsStore*>(&platform::settingsStore()), nullptr);
    int ran = 0;
    platform::runOnMainThread([&] { ++ran; });
    // processPosted() returning 0 shows the work went to Qt's event queue; it runs only at the
    // processEvents below.
    EXPECT_EQ(platform::processPosted(), 0) << "work went to the fallback queue";
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);
    uninstallQtPlatform();

    // After uninstalling, posts fall back to the platform's own queue, which processPosted() runs
    // and counts: 1 here.
    platform::runOnMainThread([&] { ++ran; });
    EXPECT_EQ(platform::processPosted(), 1);
    EXPECT_EQ(ran, 2);
}

TEST(ThreadedQtMainThread, WorkFromOtherThreadsRunsOnTheGuiThread)
{
    QtMainThread mainThread;
    platform::setMainThread(&mainThread);
    constexpr int kThreads = 3;
    constexpr int kEach = 200;
    int ran = 0;
    int offGui = 0;
    // Atomics because workers write them; ran and offGui are touched only inside posted work on
    // the GUI thread.
    std::atomic<int> workerSawMain {0};
    std::atomic<double> workerWait {0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            if (platform::isMainThread())
                ++workerSawMain;
            // Only thread 0 measures the delay, checking that off the GUI thread it still lasts
            // its full length.
            if (t == 0) {
                // Off the GUI thread the wait is a plain sleep.
                const auto start = Clock::now();
                platform::delaySeconds(0.02);
                workerWait = secondsSince(start);
            }
            for (int i = 0; i < kEach; ++i)
                platform::runOnMainThread([&] {
                    ++ran;
                    if (QThread::currentThread() != qApp->thread())
                        ++offGui;
                });
        });
    const auto start = Clock::now();
    // The GUI thread waits through delaySeconds, which pumps the posted work; 10 s bounds a hang.
    while (ran < kThreads * kEach && secondsSince(start) < 10)
        platform::delaySeconds(0.01);
    for (auto& p : posters)
        p.join();
    // Runs whatever is still queued before the main thread is unregistered.
    QCoreApplication::processEvents();
    platform::setMainThread(nullptr);
    EXPECT_EQ(ran, kThreads * kEach);
    EXPECT_EQ(offGui, 0);
    EXPECT_EQ(workerSawMain.load(), 0);
    EXPECT_GE(workerWait.load(), 0.019);
}

// The hand-over wakes the main thread once for what is queued until it
// runs: the wake-ups are counted where they are posted.
class ThreadedQtHandOver : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setMainThread(&mainThread_);
        // Flushing first means the wake-up counts below start with nothing pending from an earlier
        // test.
        QCoreApplication::processEvents();  // nothing of an earlier test pending
    }
    void TearDown() override
    {
        QCoreApplication::processEvents();
        platform::setMainThread(nullptr);
    }
    // Processes events until `done` or 10 s.
    template <class F>
    static void pumpUntil(F done)
    {
        const auto start = Clock::now();
        while (!done() && secondsSince(start) < 10)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QtMainThread mainThread_;
};

TEST_F(ThreadedQtHandOver, ABurstFromSeveralThreadsIsOneWakeUpAndKeepsEachThreadsOrder)
{
    constexpr int kThreads = 3;
    constexpr int kEach = 100;
    std::vector<std::vector<int>> ran(kThreads);
    int offGui = 0;
    // wakeUps() is a counter shared by all instances, so each test compares differences from a
    // snapshot.
    const std::uint64_t before = QtMainThread::wakeUps();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                platform::runOnMainThread([&, t, i] {
                    // Each thread records its indices in posting order; the check below wants
                    // 0..99 in sequence for every thread.
                    ran[static_cast<std::size_t>(t)].push_back(i);
                    if (QThread::currentThread() != qApp->thread())
                        ++offGui;
                });
        });
    for (auto& p : posters)
        p.join();
    // All 300 posts were made before the GUI thread processed anything, so a single wake-up must
    // cover them all.
    EXPECT_EQ(QtMainThread::wakeUps() - before, 1u) << "the main thread did not run meanwhile: one wake-up";
    pumpUntil([&] { return ran[kThreads - 1].size() == kEach && ran[0].size() == kEach && ran[1].size() == kEach; });
    std::vector<int> inOrder(kEach);
    for (int i = 0; i < kEach; ++i)
        inOrder[static_cast<std::size_t>(i)] = i;
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(ran[static_cast<std::size_t>(t)], inOrder) << "thread " << t;
    EXPECT_EQ(offGui, 0);
}

TEST_F(ThreadedQtHandOver, AThrowingWorkInTheMiddleOfABatchLeavesTheRestToRun)
{
    std::vector<std::string> ran;
    const std::uint64_t before = QtMainThread::wakeUps();
    std::thread poster([&] {
        platform::runOnMainThread([&] { ran.push_back("first"); });
        platform::runOnMainThread([] { throw std::runtime_error("boom in a batch"); });
        platform::runOnMainThread([&] { ran.push_back("after the throw"); });
    });
    poster.join();
    // The exception's message is expected on stderr, so stderr is captured while the batch runs.
    testing::internal::CaptureStderr();
    pumpUntil([&] { return ran.size() == 2; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "after the throw"}));
    EXPECT_NE(err.find("boom in a batch"), std::string::npos) << err;
    EXPECT_EQ(QtMainThread::wakeUps() - before, 1u);
}

// Work that a running work queues waits for a batch of its own, behind the
// window's other events: a work that queues itself again and again neither
// runs inside one batch for ever nor keeps the event loop from the rest.
TEST_F(ThreadedQtHandOver, WorkQueuedByABatchRunsInTheNextBehindOtherEvents)
{
    bool otherEventRan = false;
    int rounds = 0;
    int roundsWhenOtherRan = -1;
    // Re-posts itself until the Qt event has run; the cap of 1000 rounds ends the loop if that
    // event never gets a turn.
    std::function<void()> again = [&] {
        ++rounds;
        if (!otherEventRan && rounds < 1000)
            platform::runOnMainThread(again);
    };
    const std::uint64_t before = QtMainThread::wakeUps();
    std::thread poster([&] { platform::runOnMainThread(again); });
    poster.join();
    // An event of Qt's own, queued behind the first wake-up.
    QMetaObject::invokeMethod(
        qApp, [&] { otherEventRan = true; roundsWhenOtherRan = rounds; }, Qt::QueuedConnection);
    pumpUntil([&] { return otherEventRan; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(otherEventRan);
    // Two rounds at most: one batch before the queued event, at most one more while it waits.
    EXPECT_LE(roundsWhenOtherRan, 2) << "the queued work kept the event loop to itself";
    EXPECT_GE(rounds, 1);
    // Wake-ups equal to rounds shows each re-post started a batch of its own instead of joining
    // the one running.
    EXPECT_EQ(QtMainThread::wakeUps() - before, static_cast<std::uint64_t>(rounds))
        << "each round of the work is a batch of its own";
}

// A work that waits in a nested event loop (a message box, a pumping delay)
// has the rest of its batch run inside that loop, in order, as if each had
// come on its own.
TEST_F(ThreadedQtHandOver, TheRestOfABatchRunsInsideTheNestedLoopOfAWaitingWork)
{
    std::vector<std::string> ran;
    std::thread poster([&] {
        platform::runOnMainThread([&] {
            ran.push_back("waits");
            // On the GUI thread this delay pumps a nested loop, so second and third run inside it,
            // before "waited".
            platform::delaySeconds(0.2);
            ran.push_back("waited");
        });
        platform::runOnMainThread([&] { ran.push_back("second"); });
        platform::runOnMainThread([&] { ran.push_back("third"); });
    });
    poster.join();
    pumpUntil([&] { return ran.size() == 4; });
    EXPECT_EQ(ran, (std::vector<std::string>{"waits", "second", "third", "waited"}));
}

TEST(ThreadedQtPrompt, AskedOffTheGuiThreadShowsTheBoxWithoutWaiting)
{
    QtPrompt prompt;
    PromptAnswer answer = PromptAnswer::Cancel;
    // Asked from a worker, ask() does not wait for the operator; the Yes asserted below comes back
    // at once.
    std::thread worker([&] { answer = prompt.ask("", "From a library thread", PromptButtons::YesNo, PromptIcon::None); });
    worker.join();
    EXPECT_EQ(answer, PromptAnswer::Yes);

    QMessageBox* shown = nullptr;
    const auto start = Clock::now();
    // The box appears on the GUI thread only when events are processed, so top-level widgets are
    // searched for its text for up to 5 s.
    while (!shown && secondsSince(start) < 5) {
        QCoreApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && box->text() == QStringLiteral("From a library thread"))
                shown = box;
        }
    }
    ASSERT_NE(shown, nullptr);
    // Closed and flushed so the box does not stay open into later tests.
    shown->close();
    QCoreApplication::processEvents();
}

}  // namespace
