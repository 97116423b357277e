/*
 * Manages a tab control whose pages move between tabs and top-level windows, keeping each page's
 * caption, visibility and floatability in a hash that survives every move. dockPage and ejectPage
 * are the two transitions. ensureKnown registers a page the first time any call touches it: it
 * installs this object as the page's event filter and drops the page from the hash when the page
 * is destroyed. The event filter turns a floating page's close into a dock, keeps it on screen as
 * it resizes, and offers it a Dock menu. Keyboard stepping and the currentChanged hook keep hidden
 * tabs from staying current.
 */
#include "ui/controls/FeaturePages.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTabBar>

TFeaturePages::TFeaturePages(QWidget* parent) : QTabWidget(parent)
{
    setObjectName(QStringLiteral("FeaturePages"));
    setTabPosition(QTabWidget::South);
    setDocumentMode(false);
    tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabBar(), &QTabBar::customContextMenuRequested, this, &TFeaturePages::showTabMenu);
    // A hidden page never shows, whatever a float, dock or close made
    // current: the nearest shown page takes its place.
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        // index is -1 once the last tab is removed; that case is left alone.
        if (index >= 0 && !isTabVisible(index))
            selectShownPageNear(index);
    });
    // The tab bar's arrow keys go round the shown pages as Ctrl+Tab does.
    tabBar()->installEventFilter(this);
    connect(this, &QTabWidget::tabBarDoubleClicked, this, [this](int index) {
        QWidget* page = widget(index);
        // A page not in pages_ reads as a default PageInfo, whose floatable is true.
        if (page && pages_.value(page).floatable)
            ejectPage(page);
    });
}

TFeaturePages::~TFeaturePages()
{
    // The docked pages are deleted after this object's own part is gone:
    // they must no longer report to it.
    for (auto it = pages_.cbegin(); it != pages_.cend(); ++it) {
        // The hash keys are const pointers, while disconnect and removeEventFilter need non-const
        // ones.
        auto* page = const_cast<QWidget*>(it.key());
        // Dropping the connections removes the destroyed handler, which would otherwise write into
        // pages_ after this object has gone.
        disconnect(page, nullptr, this, nullptr);
        page->removeEventFilter(this);
    }
}

void TFeaturePages::ensureKnown(QWidget* page, const QString& caption)
{
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        PageInfo info;
        // An empty caption falls back to the page's window title only on first registration; later
        // calls with an empty caption keep the stored one.
        info.caption = caption.isEmpty() ? page->windowTitle() : caption;
        pages_.insert(page, info);
        // Once a page floats, the filter sees its Close, Resize and ContextMenu events.
        page->installEventFilter(this);
        // A page deleted by its owner is forgotten.
        connect(page, &QObject::destroyed, this, [this, page] { pages_.remove(page); });
    } else if (!caption.isEmpty()) {
        it->caption = caption;
    }
}

void TFeaturePages::dockPage(QWidget* page, const QString& caption)
{
    if (!page)
        return;
    ensureKnown(page, caption);
    // ensureKnown has just inserted the page, so operator[] finds an existing entry.
    PageInfo& info = pages_[page];
    int index = indexOf(page);
    if (index < 0) {
        // This is read before addTab reparents the page, after which it is no longer a window.
        const bool wasFloating = page->isWindow();
        // Hiding first closes a floating window before addTab takes it into the tab stack.
        page->hide();
        index = addTab(page, info.caption);
        // A page hidden earlier comes back with its tab still hidden.
        setTabVisible(index, info.visible);
        // Only the current page shows: a page shown behind it would paint
        // over it.
        if (info.visible && currentWidget() == page)
            page->show();
        // pageDocked is emitted only for a page that was floating, not for one docked for the
        // first time.
        if (wasFloating)
            emit pageDocked(page);
    } else {
        setTabText(index, info.caption);
    }
}

void TFeaturePages::ejectPage(QWidget* page, const QRect& geometry)
{
    if (!page)
        return;
    ensureKnown(page, {});
    PageInfo& info = pages_[page];
    const int index = indexOf(page);
    // A docked page that must stay docked is left as it is; a non-floatable page that is not
    // docked still passes.
    if (index >= 0 && !info.floatable)
        return;
    // A page never laid out reports an empty size and gets 400 by 300 instead.
    const QSize size = page->size().isEmpty() ? QSize(400, 300) : page->size();
    const bool wasDocked = index >= 0;
    if (wasDocked)
        removeTab(index);
    // Parenting to the main window as a Qt::Window makes the main window own it; this is skipped
    // when it already floats there.
    if (!page->isWindow() || page->parentWidget() != window()) {
        page->setParent(window(), Qt::Window);
    }
    page->setWindowTitle(info.caption);
    if (geometry.isEmpty()) {
        page->resize(size);
        // The frame's top-left lands 20 pixels left of and 10 above the cursor, so the cursor
        // falls inside the new window.
        page->move(QCursor::pos() - QPoint(20, 10));
    } else {
        page->resize(geometry.size());
        page->move(geometry.topLeft());
    }
    // A hidden page floats hidden and is not moved on screen.
    if (info.visible) {
        page->show();
        // The page may size itself as it shows (its columns).
        keepOnScreen(page);
    }
    if (wasDocked)
        emit pageEjected(page);
}

void TFeaturePages::keepOnScreen(QWidget* page)
{
    // Wholly on the screen that holds the main window, which is where the
    // operator looks: a place saved on another screen, or the cursor at the
    // tab bar, would otherwise put most of it out of sight.
    const QScreen* screen = window()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !page->isWindow())
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = page->frameGeometry();
    // border is the frame's extra size over the page, such as the title bar and edges; the page
    // shrinks so that page plus border fits the area.
    const QSize border = frame.size() - page->size();
    const QSize fits = page->size().boundedTo(area.size() - border);
    if (fits != page->size()) {
        page->resize(fits);
        frame = page->frameGeometry();
    }
    // The frame is clamped into the area. For example, a 600-wide frame at x = 1500 on a 1920-wide
    // area from 0 moves to x = 1320. A frame wider than the area is pinned to the left edge by the
    // max.
    const int x = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        page->move(x, y);
}

void TFeaturePages::selectShownPageNear(int index)
{
    // This tries right then left at widening distances: from index 2 of 5 it tries 3, 1, 4, 0. If
    // no tab is shown, the current index stays.
    for (int step = 1; step < count(); ++step) {
        for (const int i : {index + step, index - step}) {
            if (i >= 0 && i < count() && isTabVisible(i)) {
                setCurrentIndex(i);
                return;
            }
        }
    }
}

void TFeaturePages::setPageFloatable(QWidget* page, bool floatable)
{
    if (!page)
        return;
    ensureKnown(page, {});
    pages_[page].floatable = floatable;
}

bool TFeaturePages::isDocked(const QWidget* page) const
{
    // indexOf takes a non-const pointer; the page is only looked up.
    return page && indexOf(const_cast<QWidget*>(page)) >= 0;
}

bool TFeaturePages::holds(const QWidget* page) const
{
    return page && pages_.contains(page);
}

QString TFeaturePages::captionOf(const QWidget* page) const
{
    // An unknown page reads as a default entry, so its caption is empty.
    return pages_.value(page).caption;
}

void TFeaturePages::setPageVisible(QWidget* page, bool visible)
{
    if (!page)
        return;
    ensureKnown(page, {});
    pages_[page].visible = visible;
    // A page not docked and not a window only has its flag stored, and that flag applies when it
    // is next docked or floated.
    const int index = indexOf(page);
    if (index >= 0) {
        setTabVisible(index, visible);
        if (!visible && currentIndex() == index)
            selectShownPageNear(index);
    }
    else if (page->isWindow())
        page->setVisible(visible);
}

bool TFeaturePages::isPageVisible(const QWidget* page) const
{
    return page && pages_.value(page).visible;
}

void TFeaturePages::selectPageByCaption(const QString& caption, const QString& firstCaption)
{
    // first stays -1 when no tab has firstCaption, so the search below starts at tab 0.
    int first = -1;
    for (int i = 0; i < count(); ++i) {
        if (tabText(i) == firstCaption) {
            first = i;
            break;
        }
    }
    // Only tabs after first are searched. For example, with tabs A, B, C and firstCaption B, a
    // search for A finds nothing and B becomes current.
    for (int i = first + 1; i < count(); ++i) {
        if (tabText(i) == caption && isTabVisible(i)) {
            setCurrentIndex(i);
            return;
        }
    }
    // If first's tab is hidden, the currentChanged hook then moves to a shown neighbour.
    if (first >= 0)
        setCurrentIndex(first);
}

QWidget* TFeaturePages::pageByCaption(const QString& caption) const
{
    // QHash order is unspecified, so when two pages share a caption, either may be returned.
    for (auto it = pages_.cbegin(); it != pages_.cend(); ++it) {
        if (it->caption == caption)
            return const_cast<QWidget*>(it.key());
    }
    return nullptr;
}

void TFeaturePages::showTabMenu(const QPoint& pos)
{
    const int index = tabBar()->tabAt(pos);
    QWidget* page = index >= 0 ? widget(index) : nullptr;
    // Non-floatable pages and clicks beside the tabs get no menu.
    if (!page || !pages_.value(page).floatable)
        return;
    // pos is in tab-bar coordinates, and the popup needs screen coordinates.
    popupPageMenu(this, page, tr("Float"), tabBar()->mapToGlobal(pos), [this](QWidget* p) { ejectPage(p); });
}

void TFeaturePages::popupPageMenu(QWidget* owner, QWidget* page, const QString& text, const QPoint& globalPos,
                                  const std::function<void(QWidget*)>& act)
{
    // A popup, not a nested loop: nothing waits for the operator's choice,
    // and a page that went meanwhile is left alone.
    auto* menu = new QMenu(owner);
    // The menu deletes itself when it closes, so each right-click leaves nothing behind.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer turns null if the page is deleted while the menu is open.
    QPointer<QWidget> target(page);
    connect(menu->addAction(text), &QAction::triggered, this, [this, target, act] {
        if (target && pages_.contains(target))
            act(target);
    });
    menu->popup(globalPos);
}

bool TFeaturePages::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabBar() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            // In a right-to-left layout, Left moves forward and Right moves back.
            const bool back = (key->key() == Qt::Key_Left) != (layoutDirection() == Qt::RightToLeft);
            stepShownPage(back ? -1 : 1);
            return true;
        }
    }
    auto* page = qobject_cast<QWidget*>(watched);
    // Only known pages that are floating windows reach the page handling; a docked page's events
    // pass straight through.
    if (page && pages_.contains(page) && page->isWindow() && indexOf(page) < 0) {
        if (event->type() == QEvent::Close) {
            // A floating page closed by its window button comes home.
            event->ignore();
            dockPage(page);
            return true;
        }
        if (event->type() == QEvent::Resize && page->isVisible()) {
            // A page that grows as it floats (new rows) stays in sight.
            keepOnScreen(page);
        }
        if (event->type() == QEvent::ContextMenu) {
            popupPageMenu(page, page, tr("Dock"), static_cast<QContextMenuEvent*>(event)->globalPos(),
                          [this](QWidget* p) { dockPage(p); });
            return true;
        }
    }
    return QTabWidget::eventFilter(watched, event);
}

void TFeaturePages::keyPressEvent(QKeyEvent* event)
{
    // Ctrl is tested as one flag among others, so Ctrl+Shift+Tab matches too.
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (control && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        // Either Backtab or Tab with Shift held counts as going backwards.
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        stepShownPage(back ? -1 : 1);
        event->accept();
        return;
    }
    QTabWidget::keyPressEvent(event);
}

void TFeaturePages::stepShownPage(int step)
{
    const int n = count();
    if (n == 0)
        return;
    // With no current tab (-1), stepping starts from tab 0.
    const int from = std::max(currentIndex(), 0);
    // Passes stop at n - 1, so the current tab itself is never picked; if no other tab is shown
    // and enabled, the selection stays.
    for (int pass = 1; pass < n; ++pass) {
        // The double modulo wraps negative steps: from 0 with step -1 and n = 5, this gives 4;
        // from 4 with step +1, it gives 0.
        const int index = ((from + step * pass) % n + n) % n;
        if (isTabVisible(index) && isTabEnabled(index)) {
            setCurrentIndex(index);
            return;
        }
    }
}
