// The small controls of the flow details window and the file pages: the
// seven-segment display (masks, text, layout and geometry read back from
// the digits, painting), the LCD panel, the file name edit with its dialog
// through the scripted dialog service, and the drop panel.
#include "core/FormatSettings.h"
#include "tests/support/ScriptedDialogs.h"
#include "ui/controls/DqLists.h"
#include "ui/controls/DrawStringGrid.h"
#include "ui/controls/LCD7Seg.h"
#include "ui/controls/LCD_836_100.h"
#include "ui/controls/PanelDD.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPaintEvent>
#include <QRegion>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Pins the user's decimal separator for one test.
class SeparatorScope {
public:
    // Saves the settings in force, then installs a copy with the given decimal separator. The
    // thousand separator is set to the other of comma and dot so the two never coincide: decimal
    // ',' gives thousand '.', and decimal '.' gives ','.
    explicit SeparatorScope(char decimal)
    {
        saved_ = FormatSettings();
        TFormatSettings pinned = saved_;
        pinned.DecimalSeparator = decimal;
        pinned.ThousandSeparator = decimal == ',' ? '.' : ',';
        SetFormatSettings(pinned);
    }
    // Puts back the settings saved at construction so that a test's separator does not reach the
    // next test. Nested scopes unwind inner first, so each restores what the one outside it had
    // pinned.
    ~SeparatorScope() { SetFormatSettings(saved_); }

private:
    // The settings in force before this scope, held by value so they can be restored on
    // destruction.
    TFormatSettings saved_;
};

// What each widget it watches was asked to paint, and how often.
class PaintRecorder : public QObject {
public:
    // Filters the widget and each child it has at the time of the call. Children created
    // afterwards are not watched.
    void watch(QWidget& w)
    {
        w.installEventFilter(this);
        for (QWidget* child : w.findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    // Forgets the recorded regions and counts; the filters stay installed, so recording goes on
    // from empty.
    void clear()
    {
        regions.clear();
        paints.clear();
    }
    // Sums the paint counts over all watched objects. It is zero when nothing has painted since
    // the last clear.
    int total() const
    {
        int n = 0;
        for (const auto& entry : paints)
            n += entry.second;
        return n;
    }
    // Adds each paint event's region to its receiver's union and counts the event. Returning false
    // lets the widget go on and paint normally.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            regions[watched] += static_cast<QPaintEvent*>(e)->region();
            ++paints[watched];
        }
        return false;
    }
    // Per receiver, the union of every region painted since the last clear.
    std::map<QObject*, QRegion> regions;
    std::map<QObject*, int> paints;
};

// Renders the digits as one string, each digit's value followed by '*' when its point is lit. For
// example, digits '1', '2' with point, and '3' give "12*3".
std::string shown(const TLCD7SegDisplay& d)
{
    std::string s;
    for (int i = 0; i < d.Digits(); ++i) {
        s += d.Digit(i)->FValue;
        if (d.Digit(i)->FDPOn)
            s += '*';
    }
    return s;
}

// Compares only the low 24 bits, so alpha plays no part in the match.
int countPixels(const QImage& image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++n;
    return n;
}

// Starts from a zero-filled record and copies exactly six characters with no terminator, so every
// caller passes a six-character string.
SLCDData record(const char* six, std::uint8_t dp, std::uint8_t rateUnit)
{
    SLCDData d{};
    std::memcpy(d.byNumbers, six, 6);
    d.byDPPos = dp;
    d.byRateUnit = rateUnit;
    return d;
}

// ---------------------------------------------------------------------------
// Seven-segment display

TEST(SevenSegment, MasksOfTheFontAndOfCharactersOutsideIt)
{
    // Each character paired with the mask CharMask must return. Characters outside the font are
    // expected to give 0.
    const struct {
        char c;
        std::uint8_t mask;
    } cases[] = {
        {'-', 0x40}, {'.', 0x00}, {'0', 0x3F}, {'1', 0x06}, {'2', 0x5B}, {'7', 0x07}, {'8', 0x7F},
        {'9', 0x6F}, {'<', 0x58}, {'=', 0x48}, {'@', 0x5F}, {'A', 0x77}, {'F', 0x71}, {'f', 0x71},
        {'L', 0x38}, {'u', 0x3E}, {'Z', 0x5B}, {']', 0x0F}, {'^', 0x23}, {'_', 0x08}, {' ', 0x00},
        {',', 0x00}, {'`', 0x00}, {'{', 0x00}, {'\xB0', 0x00},
    };
    // The cast through unsigned char makes a character above 0x7F print as a positive number in
    // the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(CharMask(c.c), c.mask) << "character " << static_cast<int>(static_cast<unsigned char>(c.c));
}

TEST(SevenSegment, TextFillsTheDigitsAndLightsPointsAfterTheirCharacter)
{
    SeparatorScope dot('.');
    TLCD7SegDisplay d;
    d.SetDigits(3);
    // Read from these cases: a separator after a character lights that digit's point rather than
    // taking a cell, and text beyond three digits is dropped. Unfilled digits show blanks. In
    // "8.." the second separator has no free point to light, so it takes a cell of its own as '.'.
    const struct {
        const char* text;
        const char* expected;  // value, then '*' for a lit point
    } cases[] = {
        {"12.3", "12*3"},     {"12345", "123"},  {"1", "1  "},  {".5", ".5 "},
        {"1.2.3.", "1*2*3*"}, {"", "   "},       {"8..", "8*. "},
    };
    // One display serves all cases, so SetText has to clear the values and points left by the
    // previous text.
    for (const auto& c : cases) {
        d.SetText(c.text);
        EXPECT_EQ(shown(d), c.expected) << c.text;
    }
    // The user's separator, not a fixed ".".
    SeparatorScope comma(',');
    // With ',' as the separator, "4,5.6" lights the point of '4'. The '.' takes the third cell as
    // an ordinary character, so '6' falls past the last digit.
    d.SetText("4,5.6");
    EXPECT_EQ(shown(d), "4*5.") << "with a comma separator the dot is a character of its own";
}

TEST(SevenSegment, DigitCellsAreRoundedHalfToEven)
{
    TLCD7SegDisplay d;
    d.SetSegWidth(4);
    d.SetDigits(8);  // 37.5 pixels per cell
    // Lefts are i times 37.5, rounded half to even: 37.5 becomes 38, 112.5 becomes 112, 187.5
    // becomes 188 and 262.5 becomes 262.
    const int lefts[8] = {0, 38, 75, 112, 150, 188, 225, 262};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.Digit(i)->FLeft, lefts[i]) << i;
        // Every cell takes the same rounded width of 38 whatever its left, so the first cell (0 to
        // 38) reaches one pixel past the second's left at 75 minus 38.
        EXPECT_EQ(d.Digit(i)->FWidth, 38) << i;
        EXPECT_EQ(d.Digit(i)->FHeight, 90);
        EXPECT_EQ(d.Digit(i)->FTop, 0);
    }
}

TEST(SevenSegment, GeometryOfTheThreeShapes)
{
    using P = QPoint;
    // The default control: three double-edged digits of 100 x 90.
    TLCD7SegDisplay dbl;
    // Digit 0 of the default display. Its polygons are compared point by point below.
    const TLCD7SegDigit& d0 = *dbl.Digit(0);
    EXPECT_EQ(d0.HorzSegLength(), 78);
    EXPECT_EQ(d0.VertSegLength(), 32);
    // Segment a is a hexagon: a bar from y 4 to 14 whose ends come to points at x 11 and 89. The
    // distance 89 - 11 gives the horizontal length of 78.
    const TLCD7SegDigit::TSegPolygon a{P(11, 9), P(16, 14), P(84, 14), P(89, 9), P(84, 4), P(16, 4)};
    const TLCD7SegDigit::TSegPolygon c{P(91, 49), P(86, 54), P(86, 76), P(91, 81), P(96, 76), P(96, 54)};
    EXPECT_EQ(d0.SegPoints()[0], a);
    EXPECT_EQ(d0.SegPoints()[2], c);
    // The decimal point's box starts where segment c's outer edge ends, at (96, 76).
    EXPECT_EQ(d0.DPPoint().topLeft(), P(96, 76));
    EXPECT_EQ(dbl.Digit(1)->SegPoints()[0][0], P(111, 9)) << "the next cell, 100 pixels on";

    // The LCD panel's normal layout: six bevelled digits with points.
    TLCD_836_100 panel;
    // The panel's cells are 53 wide, so digit 1 starts at 53. The asserts stop the test before
    // polygon checks that depend on this cell.
    const TLCD7SegDigit& e = *panel.LCDDisplay->Digit(1);
    ASSERT_EQ(e.FLeft, 53);
    ASSERT_EQ(e.FWidth, 53);
    EXPECT_EQ(e.HorzSegLength(), 37);
    EXPECT_EQ(e.VertSegLength(), 26);
    // Bevelled bars use four corners, with the last corner repeated to fill the six-point polygon.
    // The middle segment, checked further on, uses all six points.
    EXPECT_EQ(e.SegPoints()[0], (TLCD7SegDigit::TSegPolygon{P(63, 2), P(71, 10), P(92, 10), P(100, 2), P(100, 2), P(100, 2)}));
    EXPECT_EQ(e.SegPoints()[1], (TLCD7SegDigit::TSegPolygon{P(94, 12), P(91, 22), P(99, 30), P(102, 4), P(102, 4), P(102, 4)}));
    EXPECT_EQ(e.SegPoints()[3], (TLCD7SegDigit::TSegPolygon{P(65, 54), P(57, 62), P(94, 62), P(86, 54), P(86, 54), P(86, 54)}));
    EXPECT_EQ(e.SegPoints()[6], (TLCD7SegDigit::TSegPolygon{P(60, 32), P(68, 36), P(89, 36), P(97, 32), P(89, 28), P(68, 28)}));
    // A 10 x 10 box, matching the point size of 10 that the panel's normal layout sets.
    EXPECT_EQ(e.DPPoint(), QRect(96, 54, 10, 10));

    // Plain bars, one digit of 60 x 90.
    TLCD7SegDisplay rect;
    rect.SetDigits(1);
    rect.resize(60, 90);
    // The shape is set after the resize, so the layout is computed for 60 x 90.
    rect.SetSegShape(TSegmentShape::ssRectangle);
    const TLCD7SegDigit& r = *rect.Digit(0);
    EXPECT_EQ(r.HorzSegLength(), 28);
    EXPECT_EQ(r.VertSegLength(), 37);
    // Rectangle bars are four-corner boxes, again with the last corner repeated.
    EXPECT_EQ(r.SegPoints()[0], (TLCD7SegDigit::TSegPolygon{P(16, 4), P(16, 14), P(44, 14), P(44, 4), P(44, 4), P(44, 4)}));
    EXPECT_EQ(r.SegPoints()[1], (TLCD7SegDigit::TSegPolygon{P(46, 6), P(46, 43), P(56, 43), P(56, 6), P(56, 6), P(56, 6)}));
}

TEST(SevenSegment, ACellTooNarrowWidensTheDigitAndKeepsItsPolygons)
{
    TLCD7SegDisplay d;
    // A copy of digit 0's polygons under the default 100-pixel cells, taken before any change.
    const auto before = d.Digit(0)->SegPoints();
    // A hidden control lays out again when a setting changes.
    d.resize(60, 90);
    d.SetSegShape(TSegmentShape::ssEdge);  // 20 pixels a cell: L = 20 - 0 - 8 - 4 = 8, at least 25
    const TLCD7SegDigit& n = *d.Digit(0);
    // The cell of 20 grows by the 17-pixel shortfall to 37.
    EXPECT_EQ(n.FWidth, 20 + (25 - 8)) << "widened by the shortfall";
    // Compared with the copy taken before the resize: the polygons are not rebuilt for the widened
    // digit.
    EXPECT_EQ(n.SegPoints(), before) << "the former geometry stays";
}

TEST(SevenSegment, ADisabledDisplayLightsNothing)
{
    TLCD7SegDisplay d;
    d.SetHasDP(true);
    d.SetDPSize(8);
    d.SetText("8.8.8.");
    const QRgb black = qRgb(0, 0, 0);
    // More than 1000 black pixels first shows that the lit segments and points do paint, so the
    // zero below means something.
    EXPECT_GT(countPixels(d.grab().toImage(), black), 1000) << "lit segments are black";
    d.setEnabled(false);
    // Once disabled, not a single pixel is black, points included.
    EXPECT_EQ(countPixels(d.grab().toImage(), black), 0);
}

// A new text repaints only the digits it changed. Whatever changed on the
// screen lies inside the repainted region: the picture before, with the
// region taken from a fresh full drawing, is that full drawing.
TEST(SevenSegment, ANewTextRepaintsTheDigitsItChangedAndAllThatChanged)
{
    // A local filter that collects the union of paint regions on the display alone.
    struct RegionRecorder : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    };
    TLCD7SegDisplay d;
    d.SetDigits(6);
    d.SetHasDP(true);
    d.SetDPSize(10);
    d.SetSegShape(TSegmentShape::ssEdge);
    d.SetSegSlope(6);  // leaning digits reach past their cells
    d.SetSegWidth(8);
    // The same segment settings and size as the panel's normal layout checked in
    // NormalAndSmallLayouts.
    d.resize(320, 65);
    d.SetText("12.3456");
    d.show();
    // The first full paint happens here, before the recorder is installed, so the recorder sees
    // only repaints that SetText causes.
    QApplication::processEvents();
    RegionRecorder recorder;
    d.installEventFilter(&recorder);

    // Changing the last character touches digit 5, and the same text touches none. Moving the
    // point from after '2' to after '1' changes digits 0 and 1. Going from "1.23457" to "82.3457",
    // '1' with a point becomes '8' without one, and '2' gains the point, so digits 0 and 1 change
    // again.
    const struct {
        const char* text;
        std::vector<int> changed;
    } steps[] = {
        {"12.3457", {5}}, {"12.3457", {}}, {"1.23457", {0, 1}}, {"82.3457", {0, 1}}, {"82.3457", {}},
    };
    for (const auto& step : steps) {
        const QImage before = d.grab().toImage();
        recorder.painted = QRegion();
        d.SetText(step.text);
        QApplication::processEvents();
        // Copied now because the grab on the next line sends a full paint through the recorder.
        const QRegion painted = recorder.painted;  // before grab() paints it all
        const QImage after = d.grab().toImage();
        for (int i = 0; i < 6; ++i) {
            // Each cell is shrunk by 4 on every side, so a leaning neighbour reaching past its own
            // cell does not count as painting this one.
            const QRect cell(d.Digit(i)->FLeft + 4, 4, d.Digit(i)->FWidth - 8, d.height() - 8);
            const bool expected = std::find(step.changed.begin(), step.changed.end(), i) != step.changed.end();
            EXPECT_EQ(painted.intersects(cell), expected) << step.text << " digit " << i;
        }
        // Pastes the new picture into the old one inside the repainted region only. If the result
        // equals the new picture, every pixel that changed lay inside that region.
        QImage composed = before;
        for (int y = 0; y < composed.height(); ++y)
            for (int x = 0; x < composed.width(); ++x)
                if (painted.contains(QPoint(x, y)))
                    composed.setPixel(x, y, after.pixel(x, y));
        EXPECT_EQ(composed, after) << step.text << ": a changed pixel outside the repainted region";
    }
}

// ---------------------------------------------------------------------------
// LCD panel

TEST(LCDPanel, WriteDataShowsDigitsPointAndLegends)
{
    SeparatorScope comma(',');
    TLCD_836_100 panel;
    // The point byte picks the character after which the comma goes: 0 after the first, 2 after
    // the third, 5 after the sixth. 254 and 255 give no separator. Rate codes the tables lack
    // leave the unit empty and the rate a bare "/ ".
    const struct {
        SLCDData data;
        const char* text;
        const char* unit;
        const char* rate;
    } cases[] = {
        {record("123456", 2, 0x15), "123,456", "ltr", "/ min"},
        {record("123456", 5, 0x35), "123456,", "ltr", "/ sec"},
        {record("123456", 254, 0x00), "123456", "", "/ "},
        {record(" Fluid", 255, 0x21), " Fluid", "gal", "/ hr"},
        {record("000123", 0, 0x48), "0,00123", "", "/ "},  // codes beyond the tables
    };
    // Each case is copied because WriteData takes a non-const pointer.
    for (auto c : cases) {
        panel.WriteData(&c.data);
        EXPECT_EQ(panel.LCDDisplay->Text(), c.text);
        EXPECT_EQ(panel.LCDUnitLabel->text().toStdString(), c.unit) << c.text;
        EXPECT_EQ(panel.LCDRateLabel->text().toStdString(), c.rate) << c.text;
    }
    SLCDData last = record("123456", 5, 0);
    panel.WriteData(&last);
    // Checks that the point is set on digit 5 itself, not only shown in the text.
    EXPECT_TRUE(panel.LCDDisplay->Digit(5)->FDPOn) << "a point after the sixth character";
}

// Fed the same record ten times a second, the panel paints nothing; a
// record that changes its last digit paints that digit alone, not the
// legends or the panel.
TEST(LCDPanel, TheSameRecordPaintsNothingAndANewDigitOnlyItself)
{
    TLCD_836_100 panel;
    SLCDData data = record("012345", 2, 0x15);
    panel.WriteData(&data);
    panel.show();
    QApplication::processEvents();
    PaintRecorder paints;
    paints.watch(panel);
    // Three rounds, each setting the same colour and record again; none of them may repaint
    // anything.
    for (int i = 0; i < 3; ++i) {
        panel.SetColour(0xC0C0C0);  // as the window sets it with every record
        panel.WriteData(&data);
        QApplication::processEvents();
    }
    EXPECT_EQ(paints.total(), 0) << "the same record painted something";

    data.byNumbers[5] = '6';
    panel.WriteData(&data);
    QApplication::processEvents();
    // Exactly one object, the digit display, received paint events.
    EXPECT_EQ(paints.paints.size(), 1u) << "more than the digits painted";
    // The display's region is compared with digit extents: digit 5 must be inside it and digits 0
    // to 3 outside it.
    const QRegion digits = paints.regions[panel.LCDDisplay];
    EXPECT_TRUE(digits.intersects(panel.LCDDisplay->Digit(5)->Extent()));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(digits.intersects(panel.LCDDisplay->Digit(i)->Extent())) << "digit " << i;
}

TEST(LCDPanel, NormalAndSmallLayouts)
{
    TLCD_836_100 panel;
    EXPECT_EQ(panel.size(), QSize(490, 100));
    EXPECT_EQ(panel.LCDDisplay->Digits(), 6);
    EXPECT_EQ(panel.LCDDisplay->SegShape(), TSegmentShape::ssEdge);
    // The third case returns to the normal layout, checking that shrinking is undone and not only
    // applied once.
    const struct {
        bool shrunk;
        QRect display;
        int slope, segWidth, spacing, gap, dp, strip, font, rateWidth;
    } cases[] = {
        {false, QRect(36, 10, 320, 65), 6, 8, 2, 2, 10, 18, 10, 120},
        {true, QRect(12, 3, 165, 30), 5, 5, 0, 1, 4, 9, 6, 60},
        {false, QRect(36, 10, 320, 65), 6, 8, 2, 2, 10, 18, 10, 120},
    };
    for (const auto& c : cases) {
        panel.SetShrunk(c.shrunk);
        EXPECT_EQ(panel.LCDDisplay->geometry(), c.display) << c.shrunk;
        EXPECT_EQ(panel.LCDDisplay->SegSlope(), c.slope);
        EXPECT_EQ(panel.LCDDisplay->SegWidth(), c.segWidth);
        EXPECT_EQ(panel.LCDDisplay->Spacing(), c.spacing);
        EXPECT_EQ(panel.LCDDisplay->Gap(), c.gap);
        EXPECT_EQ(panel.LCDDisplay->DPSize(), c.dp);
        EXPECT_EQ(panel.LCDUnitRatePanel->height(), c.strip);
        // QRect's bottom() is inclusive, so height - 1 means the strip ends on the panel's last
        // row.
        EXPECT_EQ(panel.LCDUnitRatePanel->geometry().bottom(), panel.height() - 1) << "along the bottom edge";
        EXPECT_EQ(panel.LCDUnitRatePanel->font().pointSize(), c.font);
        EXPECT_EQ(panel.LCDRateLabel->width(), c.rateWidth);
    }
    panel.SetColour(0x00FF00);
    EXPECT_EQ(panel.LCDDisplay->BackColor(), 0x00FF00u) << "the digits' background follows the panel";
}

// ---------------------------------------------------------------------------
// File name edit

// ---------------------------------------------------------------------------
// Draw grid

// A new text draws its cell again, and nothing else; the same text draws
// nothing.
TEST(DrawGrid, ANewTextPaintsItsCellAloneAndTheSameTextNothing)
{
    TDrawStringGrid grid;
    grid.SetColCount(4);
    grid.SetRowCount(4);
    // Sizes the widget to the grid's whole extent so every cell is on screen and can be checked.
    grid.resize(grid.GridExtent());
    // Row 0 is left empty; rows 1 to 3 are filled with "start".
    for (int r = 1; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            grid.SetCells(c, r, "start");
    grid.show();
    QApplication::processEvents();
    PaintRecorder paints;
    paints.watch(grid);
    // Writing a text a cell already holds paints nothing. The last step writes "start" into a cell
    // that was filled with "start" before the loop.
    const struct {
        int col, row;
        const char* text;
        bool paints;
    } steps[] = {
        {1, 1, "12.50", true}, {1, 1, "12.50", false}, {2, 3, "Active", true},
        {2, 3, "Active", false}, {1, 1, "12.51", true}, {3, 2, "start", false},
    };
    for (const auto& step : steps) {
        paints.clear();
        grid.SetCells(step.col, step.row, step.text);
        QApplication::processEvents();
        EXPECT_EQ(grid.Cells(step.col, step.row), step.text);
        const QRegion painted = paints.regions[&grid];
        if (!step.paints) {
            EXPECT_TRUE(painted.isEmpty()) << step.col << "," << step.row << " " << step.text;
            continue;
        }
        const QRect cell = grid.CellRect(step.col, step.row);
        // Only the cell's centre must be covered; the edges are left free.
        EXPECT_TRUE(painted.contains(cell.center())) << step.text;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                if (c != step.col || r != step.row) {
                    // Other cells are shrunk by a pixel on each side, so grid lines shared with
                    // the written cell do not count as painting them.
                    EXPECT_FALSE(painted.intersects(grid.CellRect(c, r).adjusted(1, 1, -1, -1)))
                        << step.text << ": cell " << c << "," << r << " painted too";
                }
            }
    }
}

TEST(FilenameEdit, TypedNamesJoinTheFolderOnceAndTakeTheExtension)
{
    // Read from these cases: repeated or missing folder slashes become exactly one, blanks around
    // the typed name are trimmed, and a leading dot on the extension is not doubled. A typed
    // extension is kept, and an empty extension adds none. An absolute typed path ignores the
    // folder, and an empty folder leaves the name bare.
    const struct {
        const char* folder;
        const char* ext;
        const char* typed;
        const char* expected;
    } cases[] = {
        {"/home/op/Logs/", "CSV", "report", "/home/op/Logs/report.CSV"},
        {"/home/op/Logs", "CSV", "report", "/home/op/Logs/report.CSV"},
        {"/home/op/Logs//", ".XLF", " log ", "/home/op/Logs/log.XLF"},
        {"/home/op/Logs", "CSV", "report.txt", "/home/op/Logs/report.txt"},
        {"/home/op/Logs", "", "report", "/home/op/Logs/report"},
        {"/home/op/Logs", "CSV", "/tmp/other", "/tmp/other.CSV"},
        {"", "CSV", "plain", "plain.CSV"},
        {"/", "CSV", "root", "/root.CSV"},
    };
    for (const auto& c : cases) {
        // A fresh edit per case, so no folder or extension carries over from the case before.
        TDqFilenameEdit edit;
        int edited = 0;
        edit.OnEdited = [&](QObject*) { ++edited; };
        edit.SetInitialDir(c.folder);
        edit.SetDefaultExt(c.ext);
        edit.setText(c.typed);
        // Marks the text as typed. The untouched edit below shows that without this mark
        // EditFinished neither rewrites the name nor calls OnEdited.
        edit.setModified(true);
        edit.EditFinished();
        EXPECT_EQ(edit.sFileName(), c.expected) << c.folder << " + " << c.typed;
        EXPECT_EQ(edited, 1);
    }
    TDqFilenameEdit untouched;
    untouched.SetsFileName("/a/b.CSV");
    int edited = 0;
    untouched.OnEdited = [&](QObject*) { ++edited; };
    untouched.EditFinished();
    EXPECT_EQ(edited, 0) << "leaving without typing changes nothing";
    EXPECT_EQ(untouched.sFileName(), "/a/b.CSV");
}

TEST(FilenameEdit, ShowsTheFileNamePartUnlessShowFullPath)
{
    TDqFilenameEdit edit;
    edit.SetsFileName("/home/op/Logs/report.CSV");
    EXPECT_EQ(edit.text(), "report.CSV");
    EXPECT_EQ(edit.sFileName(), "/home/op/Logs/report.CSV");
    // The folder part is kept with its trailing slash.
    EXPECT_EQ(edit.InitialDir(), "/home/op/Logs/");
    edit.SetShowFullPath(true);
    // Blanks around the name are trimmed before it is shown in full.
    edit.SetsFileName(" /home/op/Logs/report.CSV ");
    EXPECT_EQ(edit.text(), "/home/op/Logs/report.CSV");
}

TEST(FilenameEdit, FilterIsReadAsTrimmedPairs)
{
    using Types = std::vector<std::pair<std::string, std::string>>;
    // Parts pair up as description and pattern, each trimmed.
    EXPECT_EQ(TDqFilenameEdit::FileTypes(" Data log | *.CSV |All files|*.* "),
              (Types{{"Data log", "*.CSV"}, {"All files", "*.*"}}));
    // A trailing description with no pattern after it is dropped.
    EXPECT_EQ(TDqFilenameEdit::FileTypes("Log|*.XLF|Dangling"), (Types{{"Log", "*.XLF"}}));
    EXPECT_TRUE(TDqFilenameEdit::FileTypes("   ").empty());
}

TEST(FilenameEdit, TheDialogAsksThroughTheServiceAndTakesTheChosenName)
{
    // Holds the scripted answers and records each request the edit makes.
    ScriptedFileDialogs dialogs;
    TDqFilenameEdit edit;
    edit.SetFileType(CFileType::ftSaveFile);
    edit.SetDialogTitle("Data log file");
    edit.SetDefaultExt(".CSV");
    edit.SetFilter("Data log | *.CSV|All files|*.*");
    edit.SetInitialDir("/home/op/Logs");
    int selected = 0;
    edit.OnSelectFilename = [&](QObject*) { ++selected; };

    edit.setText("typed");
    // The answer is queued before the button is triggered, since the dialog is asked for within
    // the trigger.
    dialogs.answer("/data/run1");
    edit.RightButton()->trigger();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const platform::FileDialogRequest& r = dialogs.requests[0];
    EXPECT_EQ(r.kind, platform::FileDialogKind::Save);
    EXPECT_EQ(r.title, "Data log file");
    EXPECT_EQ(r.okLabel, "Select");
    EXPECT_EQ(r.initialDir, "/home/op/Logs");
    // A typed bare name is proposed inside the initial folder.
    EXPECT_EQ(r.fileName, "/home/op/Logs/typed") << "a typed name without folder is proposed in the folder";
    EXPECT_EQ(r.filter, "Data log|*.CSV|All files|*.*");
    // The answer has no extension, so ".CSV" is added once, although the default extension was
    // given with its dot.
    EXPECT_EQ(edit.sFileName(), "/data/run1.CSV") << "one dot, never two";
    EXPECT_EQ(edit.InitialDir(), "/data/");
    EXPECT_EQ(edit.text(), "run1.CSV");
    EXPECT_EQ(selected, 1);

    // An empty text proposes the file name; a cancelled dialog changes nothing.
    edit.setText("");
    dialogs.cancelNext();
    edit.RightButton()->trigger();
    ASSERT_EQ(dialogs.requests.size(), 2u);
    // With the text empty, the last chosen full name is proposed.
    EXPECT_EQ(dialogs.requests[1].fileName, "/data/run1.CSV");
    EXPECT_EQ(edit.sFileName(), "/data/run1.CSV");
    // The cancelled dialog did not call OnSelectFilename.
    EXPECT_EQ(selected, 1);

    // A folder pick takes no extension.
    TDqFilenameEdit folder;
    folder.SetDefaultExt("CSV");
    dialogs.answer("/data/folder");
    // An edit whose file type is left unset asks for a folder, and the default extension is not
    // added to the pick.
    folder.RightButtonClick();
    EXPECT_EQ(dialogs.requests.back().kind, platform::FileDialogKind::Folder);
    EXPECT_EQ(folder.sFileName(), "/data/folder");
}

TEST(FilenameEdit, OnBeforeDialogCanKeepTheDialogClosed)
{
    ScriptedFileDialogs dialogs;
    TDqFilenameEdit edit;
    bool asked = false;
    // bContinue arrives true; setting it false keeps the dialog closed, so no request is recorded.
    edit.OnBeforeDialog = [&](QObject*, bool& bContinue) {
        asked = true;
        EXPECT_TRUE(bContinue);
        bContinue = false;
    };
    edit.RightButtonClick();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(dialogs.requests.empty());
}

// ---------------------------------------------------------------------------
// Drop panel

TEST(DropPanel, OneDropOfThreeFilesIsOneCallWithThreeNames)
{
    TPanelDD panel;
    std::vector<std::vector<std::string>> drops;
    panel.OnFileDrop = [&](QObject*, const std::vector<std::string>& files) { drops.push_back(files); };

    // Sends a drag enter and then a drop carrying the same data, which lives on the stack for both
    // events.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &event);
    };
    // Named for the three local files it carries; the fourth URL is not local.
    const QList<QUrl> three = {QUrl::fromLocalFile("/tmp/a.hex"), QUrl("https://example.invalid/x"),
                               QUrl::fromLocalFile("/tmp/b.ttf"), QUrl::fromLocalFile("/tmp/c d.hex")};
    drop(three);
    EXPECT_TRUE(drops.empty()) << "a panel that does not accept files takes none";

    panel.SetAcceptFiles(true);
    EXPECT_TRUE(panel.acceptDrops());
    drop(three);
    ASSERT_EQ(drops.size(), 1u);
    // The non-local URL is skipped, the order is kept, and the space in the last name arrives
    // decoded.
    EXPECT_EQ(drops[0], (std::vector<std::string>{"/tmp/a.hex", "/tmp/b.ttf", "/tmp/c d.hex"}))
        << "local files only, in order";
    drop({QUrl("https://example.invalid/only")});
    // A drop holding no local file does not call OnFileDrop at all.
    EXPECT_EQ(drops.size(), 1u) << "nothing local: no call";
}

}  // namespace
