#include "ui/PlatformQt.h"

#include "platform/HostPrompt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QSpacerItem>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

void runGuarded(const std::function<void()>& work)
{
    // An exception must not unwind through Qt's event dispatch.
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Work run on the main thread failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Work run on the main thread failed.\n");
    }
}

// Work handed to the main thread waits here, under a lock of ours, and an
// event of ours only wakes the main thread up. Qt's own queue could carry
// the work, but Qt's libraries are not built for the thread sanitizer: a
// hand-over inside them is out of its sight, so every closure (and every
// slot object Qt's templates make in our code) that crossed through it
// would be reported as a race. Nothing of ours crosses but through this
// lock: the wake-up event is made under it, and the main thread knows it
// for ours by its address, kept under the lock, without reading it first;
// so its making is seen to come before anything of ours on the main thread
// touches it, and Qt frees it after.
//
// One wake-up serves a whole batch: work queued while one is still pending
// joins it instead of posting another event, so that what a library thread
// hands over in one burst (a flow reading that the main window, the display
// and the advanced page each take) costs one wake-up and is drawn in one
// repaint of the window. The batch is what waits when the wake-up is
// handled; work queued by that work asks for a wake-up of its own and runs
// after the window's other events, so a thread that posts without pause
// cannot keep the main thread from them. Work of a batch that waits inside
// a nested event loop (a message box) still has the rest of its batch run
// there: when that loop is about to sleep with work waiting, it is woken.
// Queue and receiver are never freed: a wake-up may still arrive while the
// program ends. Qt drops a posted event only with its application, and the
// program (as every test program) makes one and keeps it to the end, so a
// wake-up on its way is never lost while work may still come.
struct TPostedWork {
    std::mutex lock;
    std::deque<std::function<void()>> waiting;
    // The wake-up on its way, if any.
    QEvent* wakeUp = nullptr;
    std::uint64_t wakeUps = 0;
};

TPostedWork& postedWork()
{
    static auto* queue = new TPostedWork;
    return *queue;
}

QEvent::Type wakeUpEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// How deep the main thread is in batches (a work of one running a nested
// event loop that runs the next). Main thread only.
int batchDepth = 0;

bool runPostedBatch(QEvent* e);

class TPostedWorkReceiver final : public QObject {
public:
    bool event(QEvent* e) override
    {
        // Ours or not is told by the address alone (see above).
        return runPostedBatch(e) || QObject::event(e);
    }
};

// A wake-up for the main thread unless one is pending; made under the
// queue's lock (see above) and posted by the caller once it is let go.
QEvent* wakeUpUnlessPending(TPostedWork& queue)
{
    if (queue.wakeUp)
        return nullptr;
    queue.wakeUp = new QEvent(wakeUpEvent());
    ++queue.wakeUps;
    return queue.wakeUp;
}

// Made on the main thread when the service is made there, so that the
// object Qt's queue hands to the main thread was written by that thread
// itself (Qt's own queue locks are invisible to the thread sanitizer, and a
// receiver made on a library thread reads as a race). Made on first use from
// whichever thread only where no application existed yet.
TPostedWorkReceiver* postedWorkReceiver(QCoreApplication* app)
{
    static std::once_flag made;
    static TPostedWorkReceiver* receiver = nullptr;
    std::call_once(made, [app] {
        receiver = new TPostedWorkReceiver;
        receiver->moveToThread(app->thread());
    });
    return receiver;
}

// A nested event loop about to sleep while work of the batch that started
// it still waits: wake it, so that the rest runs inside it.
void wakeNestedLoop()
{
    if (batchDepth == 0)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    TPostedWork& queue = postedWork();
    QEvent* wake = nullptr;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (!queue.waiting.empty())
            wake = wakeUpUnlessPending(queue);
    }
    if (wake)
        QCoreApplication::postEvent(postedWorkReceiver(app), wake);
}

void watchNestedLoops()
{
    // Once per dispatcher: a test may make a second application.
    static QPointer<QAbstractEventDispatcher> watched;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || watched == dispatcher)
        return;
    watched = dispatcher;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, wakeNestedLoop);
}

// Runs the batch when `e` is the wake-up on its way; false for any other
// event.
bool runPostedBatch(QEvent* e)
{
    TPostedWork& queue = postedWork();
    // What was waiting when the wake-up came, and no more; what is queued
    // from now on asks for a wake-up of its own.
    std::size_t left = 0;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (e == nullptr || e != queue.wakeUp)
            return false;
        queue.wakeUp = nullptr;
        left = queue.waiting.size();
    }
    watchNestedLoops();
    ++batchDepth;
    for (; left > 0; --left) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            if (queue.waiting.empty())
                break;  // a nested loop ran the rest
            work = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
        runGuarded(work);
    }
    --batchDepth;
    return true;
}

void plainSleep(double seconds)
{
    if (std::isfinite(seconds) && seconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::llround(std::min(seconds, 1e8) * 1000.0)));
}

QMessageBox::StandardButtons qtButtons(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok: return QMessageBox::Ok;
    case PromptButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case PromptButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case PromptButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case PromptButtons::Retry: return QMessageBox::Retry;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton qtButton(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Ok: return QMessageBox::Ok;
    case PromptAnswer::Cancel: return QMessageBox::Cancel;
    case PromptAnswer::Yes: return QMessageBox::Yes;
    case PromptAnswer::No: return QMessageBox::No;
    case PromptAnswer::Retry: return QMessageBox::Retry;
    case PromptAnswer::Abort: return QMessageBox::Abort;
    case PromptAnswer::Ignore: return QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon qtIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::None: return QMessageBox::NoIcon;
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Error: return QMessageBox::Critical;
    case PromptIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

PromptAnswer answerOf(int result, PromptButtons buttons)
{
    switch (result) {
    case QMessageBox::Ok: return PromptAnswer::Ok;
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Retry: return PromptAnswer::Retry;
    case QMessageBox::Abort: return PromptAnswer::Abort;
    case QMessageBox::Ignore: return PromptAnswer::Ignore;
    default: return platform::escapeAnswer(buttons);
    }
}


QString settingsKey(const std::string& key)
{
    QString path = QString::fromStdString(key);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------

QtMainThread::QtMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        postedWorkReceiver(app);
}

void QtMainThread::post(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!work || !app)
        return;
    TPostedWork& queue = postedWork();
    QEvent* wake = nullptr;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.waiting.push_back(std::move(work));
        wake = wakeUpUnlessPending(queue);
    }
    if (wake)
        QCoreApplication::postEvent(postedWorkReceiver(app), wake);
}

std::uint64_t QtMainThread::wakeUps()
{
    TPostedWork& queue = postedWork();
    std::lock_guard<std::mutex> guard(queue.lock);
    return queue.wakeUps;
}

bool QtMainThread::isMainThread() const
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

int QtMainThread::eventLoopLevel() const
{
    return isMainThread() ? QThread::currentThread()->loopLevel() : 0;
}

void QtMainThread::pumpFor(double seconds)
{
    if (!isMainThread()) {
        plainSleep(seconds);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::isfinite(seconds) && seconds > 0
                                                        ? std::llround(std::min(seconds, 1e8) * 1000.0)
                                                        : 0);
    if (std::chrono::steady_clock::now() >= deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        timer.start(static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        loop.exec(QEventLoop::AllEvents);
        // The loop ended before its timer: the application is quitting, and
        // a nested loop would return at once from now on.
        if (timer.isActive())
            return;
    }
}

// ---------------------------------------------------------------------------

void QtPrompt::setOwner(QWidget* owner, const QString& programCaption)
{
    owner_ = owner;
    programCaption_ = programCaption;
}

QWidget* QtPrompt::owner() const
{
    return owner_.data();
}

namespace {

// The window a box stacks above: the dialog that asked (the modal one the
// operator is answering now), else a stay-on-top window the operator is
// in, else the owner. A box parented to the main window alone would open
// behind a stay-on-top dialog, which then looks frozen.
QWidget* boxParent(const QPointer<QWidget>& owner)
{
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    if (QWidget* active = QApplication::activeWindow();
        active && active->isVisible() && active->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return active;
    return owner && owner->isVisible() ? owner->window() : nullptr;
}

// Room beside a title for the title bar's icon and buttons and the window
// manager's margins, and the title bar's font being bolder than the box's.
constexpr int TitleBarAllowance = 160;

// A box is as wide as its text and buttons need; the window manager cuts a
// title wider than that. The box's grid then holds a strut as wide as the
// title bar wants (the box sizes itself from its layout at every showing).
void fitTitle(QMessageBox& box)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int wanted = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + TitleBarAllowance;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

QMessageBox* QtPrompt::makeBox(const QPointer<QWidget>& owner, const QString& programCaption,
                               const std::string& caption, const std::string& text, PromptButtons buttons,
                               PromptIcon icon, PromptAnswer defaultAnswer)
{
    QString title = QString::fromStdString(caption);
    if (title.isEmpty())
        title = programCaption.isEmpty() ? QGuiApplication::applicationDisplayName() : programCaption;
    // A box with a parent is centred on it; one without would go to the
    // middle of the screen, wherever the main window is.
    QWidget* parent = boxParent(owner);
    auto* box = new QMessageBox(qtIcon(icon), title, QString::fromStdString(text), qtButtons(buttons), parent);
    // Above a stay-on-top window only another one is sure to stay.
    if (parent && parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    fitTitle(*box);
    box->setDefaultButton(qtButton(defaultAnswer));
    box->setEscapeButton(qtButton(platform::escapeAnswer(buttons)));
    return box;
}

PromptAnswer QtPrompt::ask(const std::string& caption, const std::string& text, PromptButtons buttons,
                           PromptIcon icon)
{
    return askWithDefault(caption, text, buttons, icon, platform::firstAnswer(buttons));
}

PromptAnswer QtPrompt::askWithDefault(const std::string& caption, const std::string& text, PromptButtons buttons,
                                      PromptIcon icon, PromptAnswer defaultAnswer)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
        return defaultAnswer;
    }
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app,
            [owner = owner_, programCaption = programCaption_, caption, text, buttons, icon, defaultAnswer] {
                QMessageBox* box = makeBox(owner, programCaption, caption, text, buttons, icon, defaultAnswer);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->show();
            },
            Qt::QueuedConnection);
        return defaultAnswer;
    }
    std::unique_ptr<QMessageBox> box(makeBox(owner_, programCaption_, caption, text, buttons, icon, defaultAnswer));
    return answerOf(box->exec(), buttons);
}

// ---------------------------------------------------------------------------

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Varsen"), QStringLiteral("Interface Software")))
{
}

QtSettingsStore::QtSettingsStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

QtSettingsStore::~QtSettingsStore() = default;

bool QtSettingsStore::read(const std::string& key, std::string& value)
{
    std::lock_guard<std::mutex> guard(lock_);
    const QString path = settingsKey(key);
    if (!settings_->contains(path))
        return false;
    value = settings_->value(path).toString().toStdString();
    return true;
}

bool QtSettingsStore::write(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!settings_->isWritable())
        return false;
    settings_->setValue(settingsKey(key), QString::fromStdString(value));
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

void QtSettingsStore::sync()
{
    std::lock_guard<std::mutex> guard(lock_);
    settings_->sync();
}

// ---------------------------------------------------------------------------

namespace {

QtMainThread& qtMainThread()
{
    static QtMainThread instance;
    return instance;
}

QtPrompt& qtPrompt()
{
    static QtPrompt instance;
    return instance;
}

QtSettingsStore& qtSettingsStore()
{
    static QtSettingsStore instance;
    return instance;
}

}  // namespace

void installQtPlatform()
{
    platform::setMainThread(&qtMainThread());
    platform::setPrompt(&qtPrompt());
    platform::setSettingsStore(&qtSettingsStore());
}

void setPromptOwner(QWidget* owner, const QString& programCaption)
{
    qtPrompt().setOwner(owner, programCaption);
}

void uninstallQtPlatform()
{
    platform::setMainThread(nullptr);
    platform::setPrompt(nullptr);
    platform::setSettingsStore(nullptr);
    qtSettingsStore().sync();
}

// The libraries the program loads (TessiqLink2_0) find this by name.
extern "C" __attribute__((visibility("default"))) int VarsenHostPrompt(const char* caption, const char* text,
                                                                      int buttons, int icon)
{
    return platform::answerHostPrompt(caption, text, buttons, icon);
}

