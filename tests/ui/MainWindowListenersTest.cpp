// The main window's listener table against the simulated world: every
// listener it registers, raised from a thread of its own, leaves the widgets
// alone until the main thread runs the work it handed over. The main thread
// does not pump while the raising thread runs, so anything that changed in
// the widgets by the time that thread has ended was done on it; an event
// sent to a widget from it is caught as it happens.
#include "core/MeterLink.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/SystemDiagnostics.h"
#include "ui/controls/FeaturePages.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/DataLogPage.h"
#include "ui/HardwareControl.h"
#include "ui/LCDDisplay.h"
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
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// What the operator sees of every widget, main thread.
std::map<const QWidget*, QString> snapshot()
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
        }
        // Custom painted controls (bars, segments, grids) show only in their
        // picture: each window as it would paint now.
        // A repaint asked for: even work that ends in the same picture
        // asks the window for one.
        if (w->testAttribute(Qt::WA_PendingUpdate))
            text += QStringLiteral(" repaint asked");
        if (w->isWindow() && w->isVisible()) {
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
        TMeterLink::addListener(row.kind, row.listener);
        const auto before = snapshot();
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
        const std::string events = offThread_.take();
        if (!events.empty())
            found += " sent " + events + ";";
        const auto afterThread = snapshot();
        const std::string changed = changedWidgets(before, afterThread);
        if (!changed.empty())
            found += " changed on its thread:" + changed;
        // The work handed over runs now, with the world's notifications
        // still reaching the listener (three of each kind): work it does on
        // their thread races with the main thread's painting (the
        // sanitizer's run sees it).
        pumpFor(0.03);
        TMeterLink::removeListener(row.kind, row.listener);
        pumpFor(0.02);
        offThread_.take();
        EXPECT_EQ(sim().setClockRate(1.0), 0);
        return found;
    }

    // The world's clock while a listener is raised: its notifications come
    // ten times as often, so that a short wait sees several.
    static constexpr double kWorldRate = 10.0;
    TOffThreadEvents offThread_;
};

TEST_F(ThreadedMainWindowListeners, EveryListenerLeavesTheWidgetsToTheMainThread)
{
    start();
    if (HasFatalFailure())
        return;
    // Each window shown where it can be, so that its listener has widgets
    // to fill.
    forms_.diagnosticForm->show();
    TFeaturePages* pages = window_->featurePages();
    for (QWidget* page : {static_cast<QWidget*>(window_->lcdForm()), static_cast<QWidget*>(window_->advancedPage()),
                          static_cast<QWidget*>(window_->dataLogForm()), static_cast<QWidget*>(forms_.hardwareForm.get())})
        if (page) {
            pages->setPageVisible(page, true);
            pages->ejectPage(page, QRect(20, 20, 600, 500));
        }
    pumpFor(0.3);

    // One listener at a time: what changes off the main thread is that
    // listener's doing.
    const std::vector<TListenerRow> rows = window_->logic().listeners().rows();
    ASSERT_EQ(rows.size(), std::size(MainListenerOrder) + 5);
    window_->logic().unwireListeners();
    pumpFor(0.3);
    // A window's first picture after it floated lays it out: taken once
    // before the first comparison.
    snapshot();
    for (const TListenerRow& row : rows) {
        if (!row.present())
            continue;
        SCOPED_TRACE(std::string(NotificationNames[row.kind]) + ": " + row.name);
        const std::string found = raiseAlone(row);
        EXPECT_EQ(found, "") << row.name << " did widget work on the notifying thread";
    }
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
