// The main window's page control: the other windows dock into it as tabs
// (tabs at the bottom), and a docked page can leave it as a floating window
// and come back.
//
//     pages->dockPage(flowDetails, "Flow Details");     // a tab
//     pages->ejectPage(flowDetails, QRect(100, 100, 640, 640));
//     pages->isDocked(flowDetails);                      // false
//     pages->dockPage(flowDetails);                      // back, caption kept
//
// A floating page opens wholly on the screen that holds the main window
// and stays there as it grows. A hidden page never becomes the current one.
// A floating page is a window of its own, owned by the page control's window
// (it goes when the main window goes). Closing a floating page's window
// docks it back instead of losing it. Double-clicking a tab, or "Float"
// from the tab's context menu, makes the page float near the cursor;
// "Dock" from a floating page's context menu brings it back. Ctrl+Tab,
// Ctrl+Shift+Tab and the tab bar's arrow keys go round the shown pages.
#pragma once

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTabWidget>

#include <functional>

class TFeaturePages : public QTabWidget {
    Q_OBJECT
public:
    explicit TFeaturePages(QWidget* parent = nullptr);
    ~TFeaturePages() override;

    // Docks the page (a tab at the end). A floating page comes back; a page
    // docked already stays where it is. The caption is the one given, else
    // the one the page had, else its window title.
    void dockPage(QWidget* page, const QString& caption = {});
    // Takes a docked page out and shows it as a floating window with the
    // given frame geometry (an empty rectangle keeps the page's size and puts
    // it at the cursor). A page that floats already is only moved; a page
    // the control has never held is made a floating page.
    void ejectPage(QWidget* page, const QRect& geometry = {});

    // A page that must stay docked (the user settings page) offers no
    // "Float"; ejectPage leaves it docked.
    void setPageFloatable(QWidget* page, bool floatable);

    bool isDocked(const QWidget* page) const;
    // Pages this control holds, docked or floating.
    bool holds(const QWidget* page) const;
    QString captionOf(const QWidget* page) const;

    // A docked page's tab is shown or hidden; a floating page's window too.
    void setPageVisible(QWidget* page, bool visible);
    bool isPageVisible(const QWidget* page) const;

    // The page whose caption equals `caption` becomes the current one,
    // searching the docked pages from the one after `firstCaption`'s page
    // (from the start when no page has that caption) to the end; when none
    // has it, `firstCaption`'s page becomes the current one. Hidden tabs
    // are skipped.
    void selectPageByCaption(const QString& caption, const QString& firstCaption);

    // The page with this caption (docked or floating), or null.
    QWidget* pageByCaption(const QString& caption) const;

signals:
    void pageDocked(QWidget* page);
    void pageEjected(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Ctrl+Tab and Ctrl+Shift+Tab go round the shown pages.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct PageInfo {
        QString caption;
        bool visible = true;
        bool floatable = true;
    };
    void ensureKnown(QWidget* page, const QString& caption);
    // A floating page's frame moved (and if need be shrunk) wholly into the
    // available area of the main window's screen.
    void keepOnScreen(QWidget* page);
    // The shown tab nearest to `index` becomes the current one.
    void selectShownPageNear(int index);
    // The next shown and enabled tab in direction `step` (+1, -1) becomes
    // the current one, round from the last to the first and back: hidden
    // tabs would otherwise stop the keys at the last shown one.
    void stepShownPage(int step);
    void showTabMenu(const QPoint& pos);
    // A one-entry menu on `owner`; its entry does `act` to the page if the
    // control still holds it.
    void popupPageMenu(QWidget* owner, QWidget* page, const QString& text, const QPoint& globalPos,
                       const std::function<void(QWidget*)>& act);

    QHash<const QWidget*, PageInfo> pages_;
};
