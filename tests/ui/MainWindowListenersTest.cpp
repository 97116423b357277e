// The main window's listener table against the simulated world: every
// listener it registers, raised from a thread of its own, leaves the widgets
// alone until the main thread runs the work it handed over. The main thread
// does not pump while the raising thread runs, so anything that changed in
// the widgets by the time that thread has ended was done on it; an event
// sent to a widget from it is caught as it happens.
//
// Each row is raised twice: in the idle window, and in a busy one where the
// rows have work to hand over (a log running on the data logging page, a
// meter message the diagnostics console shows, a driver line for the
// panels, the output test running in its open dialog, the diagnostics
// window's data log, whose sample count each waveform record moves, a meter
// panel the connect row writes again); an idle window alone proves little,
// since most rows then do nothing at all. Busy, each row
// must hand its work over through a relay (the relays count what other
// threads hand them), so that a row whose work was done on that thread fails
// even where the widgets it wrote look the same afterwards.
#include "core/MeterLink.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/SystemDiagnostics.h"
#include "ui/controls/DqLists.h"
#include "ui/controls/FeaturePages.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/DataLogDialog.h"
#include "ui/DataLogPage.h"
#include "ui/HardwareControl.h"
#include "ui/LCDDisplay.h"
#include "ui/TestOutputsDlg.h"
#include "ui/UserMain.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/MainWindowLogic.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the operator sees of every widget, main thread; `pictures` adds each
// window's picture, which a widget written on another thread may not survive
// (its fonts were set up there), so the texts are compared first.
std::map<const QWidget*, QString> snapshot(bool pictures = true)
{
    std::map<const QWidget*, QString> shown;
    for (QWidget* w : QApplication::allWidgets()) {
        QString text = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName() +
                       (w->isVisible() ? QStringLiteral(" shown") : QStringLiteral(" hidden")) +
                       (w->isEnabled() ? QStringLiteral(" on ") : QStringLiteral(" off ")) + w->toolTip() + w->windowTitle();
        if (auto* label = qobject_cast<QLabel*>(w))
            text += QStringLiteral(" '") + label->text() + QLatin1Char('\'');
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text += QStringLiteral(" '") + button->text() + (button->isChecked() ? QStringLiteral("' x") : QStringLiteral("'"));
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            text += QStringLiteral(" '") + edit->text() + QLatin1Char('\'');
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            text += QStringLiteral(" '%1' of %2").arg(combo->currentText()).arg(combo->count());
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
            text += QStringLiteral(" '") + spin->text() + QLatin1Char('\'');
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
            text += QStringLiteral(" '") + memo->toPlainText() + QLatin1Char('\'');
        else if (auto* rich = qobject_cast<QTextEdit*>(w))
            text += QStringLiteral(" '") + rich->toPlainText() + QLatin1Char('\'');
        else if (auto* bar = qobject_cast<QProgressBar*>(w))
            text += QStringLiteral(" %1").arg(bar->value());
        else if (auto* tabs = qobject_cast<QTabWidget*>(w))
            text += QStringLiteral(" page %1").arg(tabs->currentIndex());
        else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* m = view->model();
            text += QStringLiteral(" %1x%2").arg(m->rowCount()).arg(m->columnCount());
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    text += QLatin1Char('|') + m->data(m->index(r, c)).toString();
        } else if (const QVariant own = w->property("text"); own.isValid()) {
            // The program's own controls with a text (status panels).
            text += QStringLiteral(" '") + own.toString() + QLatin1Char('\'');
        }
        // Custom painted controls (bars, segments, grids) show only in their
        // picture: each window as it would paint now.
        // A repaint asked for: even work that ends in the same picture
        // asks the window for one.
        if (w->testAttribute(Qt::WA_PendingUpdate))
            text += QStringLiteral(" repaint asked");
        if (pictures && w->isWindow() && w->isVisible()) {
            const QImage picture = w->grab().toImage();
            text += QStringLiteral(" picture %1")
                        .arg(qHash(QByteArrayView(picture.constBits(), picture.sizeInBytes())));
        }
        shown[w] = text;
    }
    return shown;
}

// The widgets whose state differs between two snapshots.
std::string changedWidgets(const std::map<const QWidget*, QString>& before,
                           const std::map<const QWidget*, QString>& after)
{
    std::string changed;
    for (const auto& [w, text] : after) {
        const auto was = before.find(w);
        if (was == before.end() || was->second != text)
            changed += "\n  " + text.left(160).toStdString();
    }
    return changed;
}

// Catches an event sent to a main-thread object from another thread while
// it is installed.
class TOffThreadEvents : public QObject {
public:
    TOffThreadEvents() { qApp->installEventFilter(this); }
    ~TOffThreadEvents() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != qApp->thread()) {
            std::lock_guard<std::mutex> guard(lock_);
            if (caught_.size() < 5)
                caught_ += std::string(" ") + receiver->metaObject()->className() + "(event " +
                           std::to_string(event->type()) + ")";
            ++count_;
        }
        return false;
    }
    std::string take()
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::string caught = count_ ? std::to_string(count_) + " events:" + caught_ : std::string();
        caught_.clear();
        count_ = 0;
        return caught;
    }

private:
    std::mutex lock_;
    std::string caught_;
    int count_ = 0;
};

class ThreadedMainWindowListeners : public testsupport::ProgramInWorld {
protected:
    // Raises `row`'s kind on a thread of its own with only `row`'s
    // listener of the table on the bus; the main thread waits without
    // pumping, long enough for the world's own notifications of that kind
    // (flow and status, ten a second of the world's clock, here a hundred
    // a second of real time) to reach it too: three of each in 30 ms. What
    // the listener did to the widgets off the main thread, or "" when
    // nothing.
    std::string raiseAlone(const TListenerRow& row)
    {
        // A raised nDisconnect would have the connect timer start an
        // attempt, whose waits pump for many seconds: no attempts here.
        window_->connectTimer()->stop();
        EXPECT_EQ(sim().setClockRate(kWorldRate), 0);
        // Counted from before the row is on the bus: the world's
        // notifications reach it from then on.
        const std::uint64_t handedBefore = TMainThreadRelay::handedOver();
        TMeterLink::addListener(row.kind, row.listener);
        const auto before = snapshot();
        const auto beforeTexts = snapshot(false);
        std::atomic<bool> done{false};
        std::thread library([&] {
            TMeterLink::notifyListeners(row.kind);
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string found;
        if (!done) {
            found = " waits for the main thread;";
            pumpUntil([&] { return done.load(); }, 10);
        }
        library.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Only this row is on the bus: what the relays took meanwhile, from
        // this thread or the world's, is its work.
        handed_ = TMainThreadRelay::handedOver() - handedBefore;
        const std::string events = offThread_.take();
        if (!events.empty())
            found += " sent " + events + ";";
        std::string changed = changedWidgets(beforeTexts, snapshot(false));
        if (changed.empty())
            changed = changedWidgets(before, snapshot());
        if (!changed.empty())
            found += " changed on its thread:" + changed;
        // The work handed over runs now, with the world's notifications
        // still reaching the listener (three of each kind): work it does on
        // their thread races with the main thread's painting (the
        // sanitizer's run sees it).
        // Said before the main thread paints what may have been written on
        // the other thread.
        if (state_) {
            EXPECT_EQ(found, "") << row.name << " did widget work on the notifying thread (" << state_ << ")";
        }
        // These two spans are kept fixed: they are the time during which
        // the world's own notifications (a hundred a second here, also of
        // kinds the world never raises by itself: none then) reach the
        // listener while the main thread runs and paints what was handed
        // over. That overlap is what the sanitizer's run looks at; no state
        // marks its end.
        pumpFor(0.03);
        TMeterLink::removeListener(row.kind, row.listener);
        pumpFor(0.02);
        offThread_.take();
        EXPECT_EQ(sim().setClockRate(1.0), 0);
        return found;
    }

    // Each window shown where it can be, so that its listener has widgets
    // to fill; then the table's rows taken off the bus, to be raised one at
    // a time.
    std::vector<TListenerRow> showEveryWindowAndUnwire()
    {
        forms_.diagnosticForm->show();
        TFeaturePages* pages = window_->featurePages();
        std::vector<QWidget*> shown = {forms_.diagnosticForm.get()};
        for (QWidget* page :
             {static_cast<QWidget*>(window_->lcdForm()), static_cast<QWidget*>(window_->advancedPage()),
              static_cast<QWidget*>(window_->dataLogForm()), static_cast<QWidget*>(forms_.hardwareForm.get())})
            if (page) {
                pages->setPageVisible(page, true);
                pages->ejectPage(page, QRect(20, 20, 600, 500));
                shown.push_back(page);
            }
        EXPECT_TRUE(waitFor([&shown] {
            return std::all_of(shown.begin(), shown.end(), [](QWidget* w) { return w->isVisible(); });
        })) << "a window never showed";
        const std::vector<TListenerRow> rows = window_->logic().listeners().rows();
        EXPECT_EQ(rows.size(), std::size(MainListenerOrder) + 5);
        window_->logic().unwireListeners();
        // What the rows handed over before they went, done.
        EXPECT_TRUE(settle());
        // A window's first picture after it floated lays it out: taken
        // once before the first comparison.
        snapshot();
        return rows;
    }

    // One listener at a time: what changes off the main thread is that
    // listener's doing. The disconnect rows go last: the sequence's lets
    // the link go, and the rows after it would find nothing to do.
    void raiseEachAlone(const std::vector<TListenerRow>& table, const char* state, bool busy)
    {
        std::vector<TListenerRow> rows;
        for (bool disconnect : {false, true})
            for (const TListenerRow& row : table)
                if ((row.kind == nDisconnect) == disconnect)
                    rows.push_back(row);
        for (const TListenerRow& row : rows) {
            if (!row.present())
                continue;
            SCOPED_TRACE(std::string(state) + ", " + NotificationNames[row.kind] + ": " + row.name);
            if (busy)
                setBusyRecords();
            state_ = state;
            raiseAlone(row);
            state_ = nullptr;
            // Busy, every row has work for its window, and it goes through
            // a relay: a row that did it on the raising thread instead
            // would show here even where the widgets it wrote look the same
            // afterwards.
            if (busy) {
                EXPECT_GT(handed_, 0u) << row.name << " handed no work to the main thread through a relay";
            }
        }
    }

    // The window busy: each row finds work to hand over. A log running on
    // the data logging page (its listener queues every flow frame), a meter
    // message of a style the diagnostics console shows (and the
    // communications panel reads), a driver line the Hardware Control window
    // and the panel show.
    void makeBusy()
    {
        TDataLogForm* log = window_->dataLogForm();
        ASSERT_NE(log, nullptr);
        QTableWidget* grid = log->ColumnsGrid;
        const auto flow = grid->findItems(QString::fromLatin1(TDataLogPageLogic::FlowColumn), Qt::MatchExactly);
        ASSERT_EQ(flow.size(), 1);
        grid->setFocus();
        grid->setCurrentCell(flow.front()->row(), 1);
        QTest::keyClick(grid, Qt::Key_Space);
        log->FilenameEdit->SetsFileName(folder_.file("busy.CSV"));
        QTest::mouseClick(log->LoggingBtn, Qt::LeftButton);
        ASSERT_TRUE(log->logic().bLogFileOpen()) << prompt_.last().text;

        // The diagnostics window's own data log: each waveform record its
        // listener logs moves the window's sample count.
        TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
        diagnostics.show();
        forms_.dataLoggingDlg->FilenameEdit->SetsFileName(folder_.file("busy.XLF"));
        {
            ScriptedModalRunner runner;
            runner.then([](QDialog& shown) {
                auto& dialog = dynamic_cast<TDataLoggingDlg&>(shown);
                dialog.StartLogBtn->click();
                return dialog.result();
            });
            diagnostics.ConfigLogBtn->click();
        }
        ASSERT_TRUE(diagnostics.logic().bLogging()) << prompt_.last().text;

        ASSERT_NE(TMeterLink::link.get(), nullptr);
        ASSERT_TRUE(waitFor([log] { return log->logic().iLogCount > 0; })) << "no row logged";
        snapshot();
    }

    // The records the busy rows read, set again before each row: a row's
    // work may mark them read (a driver line shown marks the meter's
    // message read over), and the meter's panel as a connection's first
    // notification finds it, for the connect row to name the meter again.
    // Main thread, with no row on the bus.
    void setBusyRecords()
    {
        window_->ShowStatusMessage(connection_sequence::MeterPanel, "Meter: -none-");
        // Code 30: a line of its own colour in the console.
        TMeterLink::link->CommsMessage(nullptr, 30, 0, kBusyMessage);
        TMeterLink::appMessageKind = 1;
        TMeterLink::setDriverMessage(kBusyDriverLine, 0x0000FF);
    }

    // Whether a widget shows `text` (its own text, a memo's lines, a grid's
    // cells).
    static bool anyWidgetShows(const char* text)
    {
        for (const auto& [w, shown] : snapshot())
            if (shown.contains(QString::fromLatin1(text)))
                return true;
        return false;
    }

    static constexpr const char* kBusyMessage = "a meter message while busy";
    static constexpr const char* kBusyDriverLine = "a driver line while busy";

    // The world's clock while a listener is raised: its notifications come
    // ten times as often, so that a short wait sees several.
    static constexpr double kWorldRate = 10.0;
    TOffThreadEvents offThread_;
    // While each row is raised in a window state: raiseAlone expects it to
    // find nothing.
    const char* state_ = nullptr;
    // What the last row raised handed to the main thread through relays.
    std::uint64_t handed_ = 0;
    testsupport::TempFolder folder_;
};

TEST_F(ThreadedMainWindowListeners, EveryListenerLeavesTheWidgetsToTheMainThread)
{
    start();
    if (HasFatalFailure())
        return;
    const std::vector<TListenerRow> rows = showEveryWindowAndUnwire();
    if (HasFatalFailure())
        return;
    raiseEachAlone(rows, "idle", false);
}

// Busy, with the meter connected: a log running, and the output test
// running in its dialog, whose row then shows the time the meter has left.
// Every row hands work over, all of it through a relay, none done on the
// raising thread.
TEST_F(ThreadedMainWindowListeners, BusyEveryListenerHandsItsWorkToTheMainThreadThroughARelay)
{
    start();
    if (HasFatalFailure())
        return;
    makeBusy();
    if (HasFatalFailure())
        return;
    TDataLogPageLogic& log = window_->dataLogForm()->logic();
    int rowsBefore = 0;
    QString testStatus;
    ScriptedModalRunner runner;
    runner.then([&](QDialog& shown) {
        auto& dialog = dynamic_cast<TSysTestDialog&>(shown);
        dialog.show();
        QCoreApplication::processEvents();
        dialog.EndTestBtn->click();
        EXPECT_TRUE(pumpUntil([] { return TMeterLink::isInTestMode(); }, 5)) << "no output test";
        const std::vector<TListenerRow> rows = showEveryWindowAndUnwire();
        EXPECT_FALSE(anyWidgetShows(kBusyMessage)) << "nothing listens yet";
        dialog.StatusBar->clear();
        rowsBefore = log.iLogCount;
        raiseEachAlone(rows, "busy", true);
        testStatus = dialog.StatusBar->text();
        dialog.EndTestBtn->click();  // "Cancel Test"
        if (dialog.isVisible())
            QTest::keyClick(&dialog, Qt::Key_Escape);
        return dialog.result();
    });
    window_->action(QStringLiteral("TestModeBtn"))->trigger();
    ASSERT_EQ(runner.ran, std::vector<std::string>{"SysTestDialog"});
    // The busy rows' work reached the widgets on the main thread: rows
    // logged, the message in the console, the driver line, the time left.
    EXPECT_GT(log.iLogCount, rowsBefore) << "the data logging page's listener handed no frame over";
    EXPECT_TRUE(anyWidgetShows(kBusyMessage)) << "no window shows the meter message";
    EXPECT_TRUE(anyWidgetShows(kBusyDriverLine)) << "no window shows the driver line";
    EXPECT_FALSE(testStatus.isEmpty()) << "the output test dialog shows no status";
    EXPECT_TRUE(anyWidgetShows("Log Smpl ")) << "the diagnostics window shows no sample count";
    QTest::mouseClick(window_->dataLogForm()->LoggingBtn, Qt::LeftButton);
    EXPECT_FALSE(log.bLogFileOpen());
    forms_.diagnosticForm->LogBtn->click();
    EXPECT_FALSE(forms_.diagnosticForm->logic().bLogging());
}

// The detector itself: a listener that writes a label on its own thread is
// caught.
class TWritesOnItsThread {
public:
    QLabel label;
    void Listen() { label.setText(QStringLiteral("written")); }
};

TEST_F(ThreadedMainWindowListeners, AListenerThatWritesAWidgetOnItsThreadIsCaught)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "writes a widget off the main thread on purpose, which the thread sanitizer rightly reports";
#endif
    start();
    if (HasFatalFailure())
        return;
    TWritesOnItsThread wrong;
    const std::string found = raiseAlone({nZNStore, "wrong", MakeProc<&TWritesOnItsThread::Listen>(&wrong)});
    EXPECT_NE(found.find("written"), std::string::npos) << found;
}

}  // namespace
