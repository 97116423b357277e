/*
 * Checks the widget helpers against real Qt widgets. EnableControlTree walks a widget tree and
 * applies each control's tag rule, judged by the control's own enabled flag and skipping separate
 * windows. SetCheckedSilently sets a check box without firing its handlers. MemoVisibleLines
 * counts the whole lines that fit in a memo. ReadRegString accepts either slash style in the key
 * and trims the value or the default. ShellExecuteFile refuses blank paths. The colour helpers map
 * meter colour values to QColor and back.
 */
#include "platform/Platform.h"
#include "ui/UiUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace {

class UiUtils : public testing::Test {};

TEST_F(UiUtils, EnableControlTreeFollowsEachControlsTag)
{
    struct Case {
        int tag;
        bool before;
        bool enabled;
        bool after;
    };
    // Tag 1 only ever disables: {1, false, true, false} leaves a disabled control disabled when
    // the tree is enabled. Tag 2 only ever enables. Tags 0 and 7 follow the requested state.
    const Case cases[] = {
        {0, true, false, false}, {0, false, true, true},
        {1, true, false, false}, {1, false, true, false}, {1, true, true, true},   // only ever disables
        {2, true, false, true},  {2, false, true, true},  {2, false, false, false}, // only ever enables
        {7, true, false, false}, {7, false, true, true},
    };
    for (const auto& c : cases) {
        // panel > frame > control, so that the rule reaches grandchildren
        QWidget panel;
        auto* frame = new QFrame(&panel);
        auto* control = new QCheckBox(frame);
        control->setProperty(kTagProperty, c.tag);
        control->setEnabled(c.before);
        // The panel starts in the opposite state, so every call is a real change for the panel
        // itself.
        panel.setEnabled(!c.enabled);

        EnableControlTree(&panel, c.enabled);
        // The control's own flag: what it will be once its parents are enabled.
        EXPECT_EQ(control->isEnabledTo(frame), c.after) << "tag " << c.tag << " before " << c.before;
        EXPECT_EQ(panel.isEnabled(), c.enabled);
        // The frame has no tag property and follows the requested state, as tag 0 does.
        EXPECT_EQ(frame->isEnabledTo(&panel), c.enabled);
    }
}

TEST_F(UiUtils, EnableControlTreeJudgesAControlByItsOwnFlagNotItsParents)
{
    // A Tag 1 control that is enabled inside a panel someone disabled stays
    // enabled when the tree is enabled again.
    QWidget panel;
    auto* control = new QCheckBox(&panel);
    control->setProperty(kTagProperty, 1);
    panel.setEnabled(false);
    // A disabled parent makes isEnabled false, although the control's own flag is still set.
    ASSERT_FALSE(control->isEnabled());
    EnableControlTree(&panel, true);
    EXPECT_TRUE(control->isEnabled());

    // Separate windows owned by the panel are not part of its tree: their
    // own flag is left alone.
    auto* dialog = new QDialog(&panel);
    EnableControlTree(&panel, false);
    EXPECT_TRUE(dialog->isEnabledTo(&panel));
    // A null root must simply return.
    EnableControlTree(nullptr, true);
}

TEST_F(UiUtils, SetCheckedSilentlyChangesTheStateWithoutSignals)
{
    QCheckBox box;
    int fired = 0;
    // All three signals bump the same counter, so any one firing would show.
    QObject::connect(&box, &QCheckBox::toggled, [&] { ++fired; });
    QObject::connect(&box, &QCheckBox::clicked, [&] { ++fired; });
    QObject::connect(&box, &QCheckBox::stateChanged, [&] { ++fired; });
    SetCheckedSilently(&box, true);
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(fired, 0);
    // Signals are unblocked again afterwards, and the next setChecked does reach the handlers.
    EXPECT_FALSE(box.signalsBlocked());
    box.setChecked(false);
    EXPECT_GT(fired, 0) << "the handlers were not put back";
    SetCheckedSilently(nullptr, true);
}

TEST_F(UiUtils, MemoVisibleLinesCountsTheWholeLinesThatFit)
{
    QPlainTextEdit memo;
    QStringList lines;
    // Sixty lines are far more than a 200-pixel-high memo shows, so the count is limited by the
    // height and not by the text.
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("line %1").arg(i);
    memo.setPlainText(lines.join(QLatin1Char('\n')));
    memo.resize(300, 200);
    memo.show();
    // Processing events lets the shown widget lay out, so cursorRect and the viewport height are
    // real values.
    QCoreApplication::processEvents();

    const int n = MemoVisibleLines(&memo);
    ASSERT_GT(n, 2);
    auto bottomOf = [&](int line) {
        QTextCursor cursor(memo.document()->findBlockByNumber(line));
        const QRect r = memo.cursorRect(cursor);
        return r.top() + r.height();
    };
    const int height = memo.viewport()->height();
    // The last counted line must end inside the viewport, and the line after next must end below
    // it.
    EXPECT_LE(bottomOf(n - 1), height) << "line " << n << " does not fit";
    EXPECT_GT(bottomOf(n + 1), height) << "more lines fit than counted";

    // An 8-pixel-high memo fits no whole line, giving 0.
    memo.resize(300, 8);
    QCoreApplication::processEvents();
    EXPECT_EQ(MemoVisibleLines(&memo), 0);
    // The cast gives the null a QPlainTextEdit pointer type.
    EXPECT_EQ(MemoVisibleLines(static_cast<QPlainTextEdit*>(nullptr)), 0);
}

TEST_F(UiUtils, ReadRegStringTrimsAndFallsBackToTheDefault)
{
    platform::setSettingsStore(nullptr);
    platform::settingsStore().write("Software/Varsen/UiTest/Folder", "  /home/op/settings  ");
    // The value is written with forward slashes. It is read back through a backslash key and
    // through a key with a trailing slash, and both yield the trimmed text.
    EXPECT_EQ(ReadRegString("Software\\Varsen\\UiTest", "Folder", "x"), QStringLiteral("/home/op/settings"));
    EXPECT_EQ(ReadRegString("Software/Varsen/UiTest/", "Folder", "x"), QStringLiteral("/home/op/settings"));
    // A missing value falls back to the default, which is trimmed too.
    EXPECT_EQ(ReadRegString("Software\\Varsen\\UiTest", "Missing", "  default "), QStringLiteral("default"));
}

TEST_F(UiUtils, ShellExecuteFileRefusesAnEmptyPath)
{
    EXPECT_FALSE(ShellExecuteFile(QString()));
    EXPECT_FALSE(ShellExecuteFile(QStringLiteral("   ")));
}

}  // namespace

namespace {

TEST_F(UiUtils, MeterColoursAreBlueGreenRedAndSystemColoursComeFromThePalette)
{
    // The low byte is red and the high byte is blue: 0x0000FF gives QColor(255, 0, 0), and
    // 0x6060FF gives (255, 0x60, 0x60). clBtnFace is taken from the application palette's Button
    // colour.
    EXPECT_EQ(ColourToQt(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(ColourToQt(0x6060FF), QColor(255, 0x60, 0x60));
    EXPECT_EQ(ColourToQt(0xFF0000), QColor(0, 0, 255));
    EXPECT_EQ(ColourToQt(clBtnFace), QApplication::palette().color(QPalette::Button));
}

// The colours that only Qt code paints, against the values it painted them
// with before the palette named them.
TEST_F(UiUtils, TheQtSidesNamedColoursKeepTheirValues)
{
    const struct {
        const char* name;
        TRgb colour;
        QColor was;
    } cases[] = {
        {"hint windows", Palette::Mint, QColor(0x42, 0xFF, 0xBB)},
        {"progress memo", Palette::Cream, QColor(0xFF, 0xFB, 0xF0)},
        {"LCD background", Palette::Grey, QColor(0x80, 0x80, 0x80)},
        {"lit segment edge", Palette::White, QColor(0xFF, 0xFF, 0xFF)},
        {"about picture band", Palette::PhaseBlue, QColor(0x1F, 0x4E, 0x9A)},
        {"about picture face", Palette::PhaseWhite, QColor(0xE8, 0xF0, 0xFB)},
        {"about picture trace", Palette::PhaseRed, QColor(0xC0, 0x30, 0x30)},
        {"tessiq mark", Palette::TessiqBlue, QColor(QStringLiteral("#1f6fb2"))},
        {"lumetto mark", Palette::LumettoGreen, QColor(QStringLiteral("#0e8a5f"))},
        {"dorvex mark", Palette::DorvexRed, QColor(QStringLiteral("#a3361c"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each colour is checked three ways: directly, through Win, and back from QColor through
        // WindowColourOf.
        EXPECT_EQ(ColourToQt(c.colour), c.was);
        EXPECT_EQ(ColourToQt(Win(c.colour)), c.was);
        EXPECT_EQ(WindowColourOf(c.was), Win(c.colour));
    }
}

}  // namespace
