// The main window's pages floated and docked the operator's way (a
// double-click on the tab, the floating window's close) in the program's
// own windows: the pages the main window hides (the Hardware Control window,
// the communications panel) never show, the other pages keep their order,
// and a floating window opens wholly on the main window's screen, wide
// enough for its columns. The communications panel's driver list gets the
// boot-loader's messages.
#include "ui/HardwareControl.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "ui/Communications.h"
#include "ui/controls/FeaturePages.h"
#include "ui/LCDDisplay.h"
#include "ui/controls/ColourList.h"
#include "ui/controls/DrawStringGrid.h"
#include "ui/UserMain.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QScreen>
#include <QTabBar>
#include <QTest>

#include <string>

namespace {

using testsupport::screenshot;

const std::string Key = "SOFTWARE\\Varsen Enterprises Ltd.\\UserInterface\\12.0\\";

class FloatingPages : public testsupport::ProgramInWorld {
protected:
    TFeaturePages* pages() const { return window_->featurePages(); }
    QTabBar* tabBar() const { return pages()->findChild<QTabBar*>(); }
    // The captions of the shown tabs, in order.
    QStringList shownTabs() const
    {
        QStringList captions;
        for (int i = 0; i < pages()->count(); ++i)
            if (pages()->isTabVisible(i))
                captions << pages()->tabText(i);
        return captions;
    }
    // The operator double-clicks the tab of `caption`, the cursor at
    // `cursor` (screen coordinates; null: the tab's middle).
    void floatByDoubleClick(const QString& caption, QPoint cursor = {})
    {
        for (int i = 0; i < pages()->count(); ++i) {
            if (pages()->tabText(i) != caption)
                continue;
            pages()->setCurrentIndex(i);
            const QPoint at = tabBar()->tabRect(i).center();
            QCursor::setPos(cursor.isNull() ? tabBar()->mapToGlobal(at) : cursor);
            QTest::mouseDClick(tabBar(), Qt::LeftButton, {}, at);
            QCoreApplication::processEvents();
            return;
        }
        ADD_FAILURE() << "no tab " << caption.toStdString();
    }
    void expectNoHiddenPageShows()
    {
        QWidget* current = pages()->currentWidget();
        EXPECT_NE(current, forms_.hardwareForm.get());
        EXPECT_NE(current, forms_.communicationsForm);
        EXPECT_TRUE(pages()->isTabVisible(pages()->currentIndex()));
        EXPECT_FALSE(forms_.hardwareForm->isVisible());
        EXPECT_FALSE(forms_.communicationsForm->isVisible());
    }
    QRect screenArea() const { return window_->screen()->availableGeometry(); }
};

// The same with a meter whose rows fill the flow details (waits on the
// simulated world's threads).
class ThreadedFloatingPages : public FloatingPages {};

TEST_F(FloatingPages, HiddenPagesNeverShowAndTheOthersKeepTheirOrder)
{
    makeWindows(nullptr);
    QCoreApplication::processEvents();
    const QStringList before = shownTabs();
    ASSERT_TRUE(before.contains("Flow Details")) << before.join(',').toStdString();
    for (int round = 0; round < 2; ++round) {
        for (const char* caption : {"Flow Details", "Data Logging", "Advanced"}) {
            SCOPED_TRACE(std::string(caption) + " round " + std::to_string(round));
            QWidget* page = pages()->pageByCaption(caption);
            ASSERT_NE(page, nullptr);
            QStringList rest = shownTabs();
            rest.removeAll(caption);
            floatByDoubleClick(caption);
            ASSERT_FALSE(pages()->isDocked(page));
            expectNoHiddenPageShows();
            QStringList now = shownTabs();
            EXPECT_EQ(now, rest);
            // Closed, it docks again (at the end); the others stay as they
            // were.
            QCloseEvent close;
            QCoreApplication::sendEvent(page, &close);
            ASSERT_TRUE(pages()->isDocked(page));
            expectNoHiddenPageShows();
            now = shownTabs();
            now.removeAll(caption);
            EXPECT_EQ(now, rest);
        }
    }
}

// A floating window opens wholly on the screen that holds the main window,
// from a place saved off that screen and from a double-click near its
// bottom edge, and the floated flow details show every description whole.
TEST_F(ThreadedFloatingPages, AFloatingWindowOpensWhollyOnTheScreenWithItsColumnsWhole)
{
    store_.write(Key + "Windows\\LCDDocked", "0");
    store_.write(Key + "Windows\\LCDLeft", "5000");
    store_.write(Key + "Windows\\LCDTop", "5000");
    start(nullptr);
    TLCDForm* lcd = forms_.lcdForm;
    ASSERT_FALSE(pages()->isDocked(lcd));
    const QRect area = screenArea();
    waitFor([&] { return lcd->isVisible() && area.contains(lcd->frameGeometry()); });
    EXPECT_TRUE(area.contains(lcd->frameGeometry())) << lcd->frameGeometry().x() << "," << lcd->frameGeometry().y()
                                                     << " " << lcd->frameGeometry().width() << "x"
                                                     << lcd->frameGeometry().height();
    // Every description fits its column.
    const QFontMetrics metrics(lcd->ParameterGrid->font());
    int rows = 0;
    for (const TTableRow* row : lcd->logic().rowmap()) {
        if (!row)
            continue;
        ++rows;
        EXPECT_GE(lcd->ParameterGrid->ColWidths(3),
                  metrics.horizontalAdvance(QString::fromStdString(row->sDescription)) + 3)
            << row->sDescription;
    }
    EXPECT_GE(rows, 4);
    screenshot(*lcd, "floating-flow-details");

    // Docked, then floated again by a double-click at the screen's bottom.
    QCloseEvent close;
    QCoreApplication::sendEvent(lcd, &close);
    ASSERT_TRUE(pages()->isDocked(lcd));
    for (const char* caption : {"Flow Details", "Data Logging"}) {
        SCOPED_TRACE(caption);
        QWidget* page = pages()->pageByCaption(caption);
        floatByDoubleClick(caption, QPoint(area.right() - 10, area.bottom() - 5));
        ASSERT_FALSE(pages()->isDocked(page));
        waitFor([&] { return page->isVisible() && area.contains(page->frameGeometry()); });
        EXPECT_TRUE(area.contains(page->frameGeometry()))
            << page->frameGeometry().x() << "," << page->frameGeometry().y() << " "
            << page->frameGeometry().width() << "x" << page->frameGeometry().height();
        screenshot(*page, std::string("floated-") + caption);
    }
}

// The boot-loader's messages reach the communications panel's Driver
// Messages list in maroon, and the panel's save dialog is as the panel
// describes it.
TEST_F(FloatingPages, BootLoaderMessagesReachTheDriverList)
{
    makeWindows(nullptr);
    TCommunicationsForm* comms = forms_.communicationsForm;
    auto* driver = comms->findChild<TColourList*>("DriverMemo");
    ASSERT_NE(driver, nullptr);
    const int before = driver->Count();
    forms_.hardwareForm->Reporter().ShowMessage(0, 0x800000, "Channel <VS836-361> opened successfully");
    ASSERT_EQ(driver->Count(), before + 1);
    EXPECT_EQ(driver->item(before)->text(), "Channel <VS836-361> opened successfully");
    EXPECT_EQ(driver->lineColour(before), 0x000080u);

    const platform::FileDialogRequest& dialog = comms->SaveCommsMemoDialog;
    EXPECT_EQ(dialog.kind, platform::FileDialogKind::Save);
    EXPECT_EQ(dialog.defaultExt, "TXT");
    EXPECT_EQ(dialog.filter, "Text files|*.TXT|Log files|*.LOG|All Files|*.*");
    EXPECT_EQ(dialog.title, "Save Communications History");
}

}  // namespace
