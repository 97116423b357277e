// The small reusable controls: the colour list, the title bar and the spin
// edit, driven through their real widgets.
#include "platform/Platform.h"
#include "ui/controls/FeaturePages.h"
#include "ui/controls/ColourList.h"
#include "ui/DqSpinEdit.h"
#include "ui/controls/TitleBar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <map>

namespace {

// The QApplication comes from tests/support/qt, made before the first test.
using Controls = testing::Test;

// How many pixels of the image are close to `colour`.
int pixelsLike(const QImage& image, const QColor& colour)
{
    // Counts a pixel when each of its three channels is within 39 of the target. For example,
    // (220, 30, 10) counts as like (255, 0, 0) because the gaps are 35, 30 and 10.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

TEST_F(Controls, ColourListPaintsEachLineInItsOwnColourAlsoWhenSelected)
{
    TColourList list;
    list.resize(200, 60);
    list.setAllowSelection(true);
    // The checks below expect 0x0000FF to paint red and 0x00FF00 to paint green, so the low byte
    // of a line's colour is its red channel.
    list.Add(0x0000FF, QStringLiteral("########"));
    list.Add(0x00FF00, QStringLiteral("########"));
    list.show();
    // Both the current row and the selection are set, so the first line is painted in its selected
    // state.
    list.setCurrentRow(0);
    list.item(0)->setSelected(true);
    const QImage image = list.grab().toImage();
    EXPECT_GT(pixelsLike(image, QColor(255, 0, 0)), 10);
    EXPECT_GT(pixelsLike(image, QColor(0, 255, 0)), 10);
    // The first line's own rectangle may hold at most a few pixels of the palette's
    // highlighted-text colour, so a selected line keeps its stored colour.
    const QColor highlightText = list.palette().color(QPalette::HighlightedText);
    const QRect first = list.visualItemRect(list.item(0));
    EXPECT_LT(pixelsLike(image.copy(first), highlightText), 5);
}

TEST_F(Controls, ColourListChangesOnlyLinesThatExist)
{
    TColourList list;
    for (int i = 0; i < 5; ++i)
        list.Add(0x000080, QStringLiteral("line %1").arg(i));
    // Index 5 is one past the last of the five lines and -1 is before the first; the count staying
    // at 5 shows that neither call adds a line.
    list.Change(5, 0x0000FF, QStringLiteral("beyond"));
    list.Change(-1, QStringLiteral("before"));
    EXPECT_EQ(list.Count(), 5);
    // The overload that takes only text replaces the words and leaves the line's stored colour
    // (0x000080) as it was.
    list.Change(2, QStringLiteral("second"));
    EXPECT_EQ(list.item(2)->text(), QStringLiteral("second"));
    EXPECT_EQ(list.lineColour(2), 0x000080u);
    list.Change(3, 0x00FF00, QStringLiteral("third"));
    // SetColour takes the colour first and the line index second.
    list.SetColour(0x123456, 4);
    EXPECT_EQ(list.lineColour(3), 0x00FF00u);
    EXPECT_EQ(list.lineColour(4), 0x123456u);
    QObject tag;
    // AddItem appends as row 5 and keeps the object pointer under ObjectRole, where it is read
    // back.
    list.AddItem(QStringLiteral("tagged"), &tag, 0x0000FF);
    EXPECT_EQ(list.item(5)->data(TColourList::ObjectRole).value<QObject*>(), &tag);
}

TEST_F(Controls, ColourListLineWithoutAColourPaintsBlack)
{
    TColourList list;
    list.resize(200, 30);
    // The base list's addItem stores no colour, so lineColour reads 0 and the line is painted
    // black.
    list.addItem(QStringLiteral("########"));  // no colour stored
    list.show();
    EXPECT_EQ(list.lineColour(0), 0u);
    EXPECT_GT(pixelsLike(list.grab().toImage(), QColor(0, 0, 0)), 10);
}

// Whether the down and the up title buttons are expected to be visible within the bar.
struct BarLayout {
    bool down;
    bool up;
};

// The configuration models print through the sink; the list keeps each
// line's colour and Clear empties it.
TEST_F(Controls, ColourListIsTheColouredLineSink)
{
    TColourList list;
    // The same list is driven only through its sink interface, which takes std::string text.
    TColourListSink& sink = list;
    sink.Add(0x0000FF, std::string("Gain 3"));
    // The text goes in as UTF-8 bytes and must come out equal to QString::fromUtf8 of the same
    // bytes.
    sink.Add(0x008000, std::string("Filter \xC2\xB5s"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.item(1)->text(), QString::fromUtf8("Filter \xC2\xB5s"));
    EXPECT_EQ(list.lineColour(0), 0x0000FFu);
    EXPECT_EQ(list.lineColour(1), 0x008000u);
    sink.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(Controls, TitleBarLaysOutItsButtonsByFormTypeAndDockState)
{
    QMainWindow main;
    auto* pages = new TFeaturePages(&main);
    main.setCentralWidget(pages);
    main.show();
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("CommunicationsForm"));
    form->setWindowTitle(QStringLiteral("Communications"));
    auto* bar = new TTitleBar(form);
    bar->setHostSite(pages);
    // The form is floated first, so the table below describes the floating layouts.
    pages->ejectPage(form, QRect(50, 50, 300, 200));

    // For each form type while floating: the dock/eject button's tooltip and the visibility of the
    // down and up buttons.
    const std::map<CFormType, std::pair<QString, BarLayout>> floating = {
        {CFormType::ftDockable, {QStringLiteral("Dock"), {false, false}}},
        {CFormType::ftDockSizable, {QStringLiteral("Dock"), {true, false}}},
        {CFormType::ftSmallSizeable, {QStringLiteral("Close"), {true, false}}},
    };
    for (const auto& [type, expected] : floating) {
        bar->setFormType(type);
        // The form type is streamed after each check, so a failure names the case.
        EXPECT_EQ(bar->DockEjectBtn()->toolTip(), expected.first) << int(type);
        EXPECT_EQ(bar->TitleDownBtn()->isVisibleTo(bar), expected.second.down) << int(type);
        EXPECT_EQ(bar->TitleUpBtn()->isVisibleTo(bar), expected.second.up) << int(type);
    }

    bar->setFormType(CFormType::ftDockSizable);
    // A shrunk sizable form swaps the buttons: down is hidden and up is shown.
    bar->setShrunk(true);
    EXPECT_FALSE(bar->TitleDownBtn()->isVisibleTo(bar));
    EXPECT_TRUE(bar->TitleUpBtn()->isVisibleTo(bar));
    bar->setShrunk(false);

    int docks = 0, ejects = 0;
    bar->OnDock = [&](QWidget* sender) {
        EXPECT_EQ(sender, form);
        ++docks;
    };
    bar->OnEject = [&](QWidget*) { ++ejects; };
    // Clicking while floating docks the form into the pages and calls OnDock with the form as
    // sender. Once docked, the tooltip turns to "Eject" and both size buttons are hidden.
    QTest::mouseClick(bar->DockEjectBtn(), Qt::LeftButton);
    EXPECT_TRUE(pages->isDocked(form));
    EXPECT_EQ(docks, 1);
    EXPECT_EQ(bar->DockEjectBtn()->toolTip(), QStringLiteral("Eject"));
    EXPECT_FALSE(bar->TitleDownBtn()->isVisibleTo(bar));
    EXPECT_FALSE(bar->TitleUpBtn()->isVisibleTo(bar));

    bar->ForceDock();  // docked already: nothing
    EXPECT_EQ(docks, 1);
    int shrinks = 0;
    bar->OnShrink = [&](QWidget*) { ++shrinks; };
    // Shrinking while docked must not call OnShrink; the shrink after the eject below is the one
    // that counts.
    bar->setShrunk(true);  // docked: no event
    EXPECT_EQ(shrinks, 0);
    bar->setShrunk(false);

    // The rectangle given here is where the form floats. The caption still comes from the form's
    // window title.
    bar->ForceEject(QRect(120, 130, 300, 200));
    EXPECT_FALSE(pages->isDocked(form));
    EXPECT_EQ(ejects, 1);
    EXPECT_EQ(bar->Caption(), QStringLiteral("Communications"));
    // With no rectangle and the form already floating, nothing happens and OnEject is not called
    // again.
    bar->ForceEject();  // floating already: nothing
    EXPECT_EQ(ejects, 1);
    bar->setShrunk(true);
    EXPECT_EQ(shrinks, 1);
}

TEST_F(Controls, TitleBarWithoutAHostNeverDocks)
{
    QWidget form;
    // setHostSite is never called, so neither ForceDock nor the button can dock the form.
    TTitleBar bar(&form);
    bar.setFormType(CFormType::ftDockable);
    bar.ForceDock();
    EXPECT_FALSE(bar.formIsDocked());
    QTest::mouseClick(bar.DockEjectBtn(), Qt::LeftButton);
    EXPECT_FALSE(bar.formIsDocked());
}

TEST_F(Controls, SpinEditStoresOnEnterStepsWithinLimitsAndReportsEachCompletion)
{
    TDqSpinEdit spin;
    // In hex mode, typing "2A" and pressing Enter stores 42 and shows the text back in hex.
    spin.setValueType(TValueType::vtHex);
    spin.setLimits(0, 1000);
    int changes = 0, completes = 0;
    spin.OnChange = [&](TDqSpinEdit*) { ++changes; };
    spin.OnChangeComplete = [&](TDqSpinEdit*) { ++completes; };
    spin.show();
    spin.editor()->setFocus();
    spin.editor()->clear();
    QTest::keyClicks(spin.editor(), QStringLiteral("2A"));
    EXPECT_EQ(changes, 0);  // never per keystroke
    QTest::keyClick(spin.editor(), Qt::Key_Return);
    EXPECT_EQ(spin.iValue(), 42);
    EXPECT_EQ(spin.text(), QStringLiteral("2A"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(completes, 1);

    spin.setValueType(TValueType::vtInt);
    spin.setLimits(0, 10);
    // Up from 9 with a step of 2 would reach 11, above the limit of 10, so the value stays 9.
    // Shift+Down steps by 5, giving 4. The third increment is not exercised here.
    spin.setIncrements(2, 5, 10);
    // A value set from code fires OnChange but not OnChangeComplete.
    spin.setiValue(9);
    EXPECT_EQ(changes, 2);  // set by code
    QTest::keyClick(spin.editor(), Qt::Key_Up);
    EXPECT_EQ(spin.iValue(), 9);
    EXPECT_EQ(completes, 2);  // a refused step still completes
    QTest::keyClick(spin.editor(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(spin.iValue(), 4);
    EXPECT_EQ(completes, 3);

    const QString before = spin.text();
    QTest::keyClicks(spin.editor(), QStringLiteral("x"));
    EXPECT_EQ(spin.text(), before);  // a letter in an integer box is swallowed
}

TEST_F(Controls, SpinEditLeavingTheBoxStoresTypedTextOrPutsTheValueBack)
{
    QWidget window;
    auto* spin = new TDqSpinEdit(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    spin->setValueType(TValueType::vtFloat);
    spin->setDecimal(1);
    spin->setLimits(0, 100);
    int completes = 0;
    spin->OnChangeComplete = [&](TDqSpinEdit*) { ++completes; };
    window.show();
    // The window is made active so that moving the focus to the other edit delivers the focus-out
    // that ends the edit.
    QApplication::setActiveWindow(&window);
    spin->editor()->setFocus();
    spin->editor()->selectAll();
    // "250" lies outside the limits of 0 to 100. On leaving, the value stays 0, the text is put
    // back as "0.0" at one decimal, and the completion is still reported once.
    QTest::keyClicks(spin->editor(), QStringLiteral("250"));
    other->setFocus();
    EXPECT_EQ(completes, 1);
    EXPECT_FLOAT_EQ(spin->fValue(), 0.0f);  // outside the limits: not stored
    EXPECT_EQ(spin->text(), QStringLiteral("0.0"));
}

// The tab menu and the floating page's menu pop up and return at once (a
// nested loop would hold a headless run); their one entry floats or docks.
TEST_F(Controls, FeaturePageMenusFloatAndDockWithoutWaiting)
{
    QMainWindow main;
    auto* pages = new TFeaturePages(&main);
    main.setCentralWidget(pages);
    auto* page = new QWidget;
    pages->dockPage(page, QStringLiteral("Flow Details"));
    main.show();

    // Searches the owner's visible child menus for an action with this text, triggers it and
    // closes the menu; returns false if no visible menu has such an action.
    auto choose = [](QWidget* owner, const QString& text) {
        for (QMenu* menu : owner->findChildren<QMenu*>())
            if (menu->isVisible())
                for (QAction* action : menu->actions())
                    if (action->text() == text) {
                        action->trigger();
                        menu->close();
                        return true;
                    }
        return false;
    };

    QTabBar* tabs = pages->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const QPoint onTab = tabs->tabRect(0).center();
    // The event is sent at the centre of the first tab, in both tab and global coordinates, as a
    // right mouse click would produce.
    QContextMenuEvent tabMenu(QContextMenuEvent::Mouse, onTab, tabs->mapToGlobal(onTab));
    QCoreApplication::sendEvent(tabs, &tabMenu);
    ASSERT_TRUE(choose(pages, QStringLiteral("Float")));
    EXPECT_FALSE(pages->isDocked(page));
    EXPECT_TRUE(page->isWindow());

    // The page is a window of its own now, so its menu is requested directly from the page.
    QContextMenuEvent pageMenu(QContextMenuEvent::Mouse, QPoint(5, 5), page->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(page, &pageMenu);
    ASSERT_TRUE(choose(page, QStringLiteral("Dock")));
    EXPECT_TRUE(pages->isDocked(page));
    QCoreApplication::processEvents();
}

}  // namespace
