/*
 * Draws a row of seven-segment digits. The display owns one digit object per character position;
 * it gives each the same colours and segment settings and an equal slice of its width, and each
 * digit builds its segment polygons from that slice. Text is spread over the digits, with a
 * decimal separator folded into the preceding digit's point. Any setting change runs Layout, which
 * recomputes every digit and repaints everything. SetText repaints only the extents of changed
 * digits, and paintEvent draws only digits that meet the repaint region.
 */
#include "ui/controls/LCD7Seg.h"

#include "core/DqtUtils.h"
#include "core/FormatSettings.h"
#include "ui/controls/ControlColours.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QPolygon>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Masks of the characters "-" (45) to "_" (95).
constexpr std::uint8_t FirstMaskChar = 45;
// The table is indexed by character code minus FirstMaskChar, one byte per code; bit i set lights
// segment i, as Lit reads it.
constexpr std::uint8_t Masks[] = {
    0x40, 0x00, 0x00,                                                  // - . /
    0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F,        // 0-9
    0x00, 0x00, 0x58, 0x48, 0x4C, 0x53, 0x5F,                          // : ; < = > ? @
    0x77, 0x7C, 0x39, 0x5E, 0x79, 0x71, 0x3D, 0x76, 0x30, 0x0E, 0x46,  // A-K
    0x38, 0x31, 0x54, 0x5C, 0x73, 0x70, 0x50, 0x6D, 0x78, 0x3E, 0x1C,  // L-V
    0x5F, 0x37, 0x6E, 0x5B,                                            // W-Z
    0x39, 0x00, 0x0F, 0x23, 0x08,                                      // [ \ ] ^ _
};
// This stops the build if an entry is added or dropped, keeping CharMask's range check in step
// with the table.
static_assert(sizeof Masks == 95 - 45 + 1);

using TSegPolygon = TLCD7SegDigit::TSegPolygon;

// Four points, the last repeated to fill the six entries.
TSegPolygon Quad(QPoint p0, QPoint p1, QPoint p2, QPoint p3)
{
    // The repeated last point adds zero-length edges, so drawPolygon draws a plain quadrilateral
    // from the six entries.
    return {p0, p1, p2, p3, p3, p3};
}

}  // namespace

std::uint8_t CharMask(char c)
{
    // The character is upper-cased before lookup; any code outside 45 to 95, such as a space, gets
    // mask 0 and all segments stay dark.
    const auto code = static_cast<std::uint8_t>(UpCaseChar(c));
    if (code < FirstMaskChar || code >= FirstMaskChar + sizeof Masks)
        return 0;
    return Masks[code - FirstMaskChar];
}

// ---------------------------------------------------------------------------
// One digit

bool TLCD7SegDigit::Lit(int segment) const
{
    // Segment i is lit when bit i of the current character's mask is set; out-of-range segment
    // numbers read as unlit.
    return segment >= 0 && segment < SegmentCount && (CharMask(FValue) >> segment & 1) != 0;
}

void TLCD7SegDigit::Geometry()
{
    const int X = FLeft, Y = FTop, W = FWidth, Hh = FHeight;
    // Before the first Layout gives the digit a size, there is nothing to compute.
    if (W == 0 || Hh == 0)
        return;
    const int k = FSegSlope, w = FSegWidth, g = FGap, s = FSpacing;
    // h is half the slant, used to lean vertical segments, and hw is half the segment thickness.
    const int h = k / 2, hw = w / 2;
    // On the right, room for the slant is kept, or with a decimal point, whichever of slant and
    // thickness is larger.
    const int m = FHasDP ? std::max(k, w) : k;

    int L = 0, V = 0, minL = 5, minV = 5;
    switch (FSegShape) {
    case TSegmentShape::ssRectangle:
        // For example, with W = 100, Hh = 90, k = w = 8, g = 2, s = 4 and no point, L = 100 - 8 -
        // 8 - 16 - 4 = 64 and V = (90 - 8 - 8) / 2 = 37.
        L = W - m - 2 * s - 2 * w - 2 * g;
        V = (Hh - 2 * s - 4 * g) / 2;
        break;
    case TSegmentShape::ssEdge:
        L = W - m - 2 * s - 2 * g;
        V = (Hh - 2 * s - 4 * g) / 2;
        minL = 2 * w + 5;
        break;
    case TSegmentShape::ssDoubleEdge:
    default:
        L = W - m - 2 * s - 2 * g - w;
        V = (Hh - 2 * s - 4 * g - w) / 2;
        minL = 2 * w + 5;
        minV = 2 * w + 5;
        break;
    }
    bool tooSmall = false;
    // When a segment would fall below its minimum, the digit's size grows by the shortfall (height
    // twice over, for two vertical segments), and the segment points are left as they were.
    if (L < minL) {
        FWidth += minL - L;
        tooSmall = true;
    }
    if (V < minV) {
        FHeight += 2 * (minV - V);
        tooSmall = true;
    }
    if (tooSmall)
        return;
    FHorzSegLength = L;
    FVertSegLength = V;

    QPoint dp;
    switch (FSegShape) {
    case TSegmentShape::ssRectangle: {
        // bar is a w-thick rectangle L long; vertical leans right by h over its height V.
        auto bar = [&](int x, int y) { return Quad({x, y}, {x, y + w}, {x + L, y + w}, {x + L, y}); };
        auto vertical = [&](int xt, int yt) {
            return Quad({xt + h, yt}, {xt, yt + V}, {xt + w, yt + V}, {xt + h + w, yt});
        };
        // xr and xl are the right and left columns, and yu and yl are the tops of the upper and
        // lower halves.
        const int xr = X + s + w + 2 * g + L, xl = X + s, yu = Y + s + g, yl = Y + s + 3 * g + V;
        FSegPoints[0] = bar(X + s + w + g + k, Y + s);
        // The upper right segment sits h further right than the lower one, so the two follow the
        // digit's slant.
        FSegPoints[1] = vertical(xr + h, yu);
        FSegPoints[2] = vertical(xr, yl);
        FSegPoints[3] = bar(X + s + w + g, Y + s + 4 * g + 2 * V - w);
        FSegPoints[4] = vertical(xl, yl);
        FSegPoints[5] = vertical(xl + h, yu);
        FSegPoints[6] = bar(X + s + w + g + h, Y + s + 2 * g + V - hw);
        // The point sits past the right column, level with the top of the bottom bar.
        dp = {X + s + 2 * w + 2 * g + L, Y + s + 4 * g + 2 * V - w};
        break;
    }
    case TSegmentShape::ssEdge: {
        const int xr = X + s + 2 * g + L - w, xl = X + s, yu = Y + s + g, yl = Y + s + 3 * g + V;
        const int x0 = X + s + g + k, y0 = Y + s;
        // In this shape, the ends slope inwards by w, giving trapezoids that meet at mitred
        // corners.
        FSegPoints[0] = Quad({x0, y0}, {x0 + w, y0 + w}, {x0 + L - w, y0 + w}, {x0 + L, y0});
        FSegPoints[1] = Quad({xr + 2 * h, yu + w}, {xr + h, yu + V - w}, {xr + h + w, yu + V}, {xr + 2 * h + w, yu});
        FSegPoints[2] = Quad({xr + h, yl + w}, {xr, yl + V - w}, {xr + w, yl + V}, {xr + h + w, yl});
        const int xb = X + s + g, yb = Y + s + 4 * g + 2 * V - w;
        FSegPoints[3] = Quad({xb + w, yb}, {xb, yb + w}, {xb + L, yb + w}, {xb + L - w, yb});
        FSegPoints[4] = Quad({xl + h, yl}, {xl, yl + V}, {xl + w, yl + V - w}, {xl + h + w, yl + w});
        FSegPoints[5] = Quad({xl + 2 * h, yu}, {xl + h, yu + V}, {xl + h + w, yu + V - w}, {xl + 2 * h + w, yu + w});
        const int xm = X + s + g + h, ym = Y + s + 2 * g + V;
        // The middle bar is a hexagon pointed at both ends, reaching hw above and below ym.
        FSegPoints[6] = {QPoint(xm, ym),          QPoint(xm + w, ym + hw), QPoint(xm + L - w, ym + hw),
                         QPoint(xm + L, ym),      QPoint(xm + L - w, ym - hw), QPoint(xm + w, ym - hw)};
        dp = {X + s + 2 * g + L, Y + s + 4 * g + 2 * V - w};
        break;
    }
    case TSegmentShape::ssDoubleEdge:
    default: {
        // Hexagons on their centre lines, pointed at both ends.
        auto horizontal = [&](int x, int y) -> TSegPolygon {
            return {QPoint(x, y),          QPoint(x + hw, y + hw), QPoint(x + L - hw, y + hw),
                    QPoint(x + L, y),      QPoint(x + L - hw, y - hw), QPoint(x + hw, y - hw)};
        };
        auto vertical = [&](int xt, int yt) -> TSegPolygon {
            return {QPoint(xt, yt),
                    QPoint(xt - hw, yt + hw),
                    QPoint(xt - h - hw, yt + V - hw),
                    QPoint(xt - h, yt + V),
                    QPoint(xt - h + hw, yt + V - hw),
                    QPoint(xt + hw, yt + hw)};
        };
        // In this shape, coordinates are centre lines, so each is offset by hw from the digit's
        // edges.
        const int xr = X + s + 2 * g + hw + L, xl = X + s + hw, yu = Y + s + g + hw, yl = Y + s + 4 * g + hw + V;
        FSegPoints[0] = horizontal(X + s + g + hw + k, Y + s + hw);
        FSegPoints[1] = vertical(xr + 2 * h, yu);
        FSegPoints[2] = vertical(xr + h, yl);
        FSegPoints[3] = horizontal(X + s + g + hw, Y + s + 4 * g + hw + 2 * V);
        FSegPoints[4] = vertical(xl + h, yl);
        FSegPoints[5] = vertical(xl + 2 * h, yu);
        FSegPoints[6] = horizontal(X + s + g + hw + h, Y + s + 2 * g + hw + V);
        // The point sits just past the right column, level with the centre line of the bottom bar.
        dp = {X + s + 2 * g + w + L, Y + s + 4 * g + 2 * V};
        break;
    }
    }
    // The point is drawn as an FDPSize circle in this square.
    DPPoint_ = QRect(dp, QSize(FDPSize, FDPSize));
}

void TLCD7SegDigit::Paint(bool Enabled, QPainter& Canvas) const
{
    const QColor back = ColourToQt(FBackColor);
    const QColor bright = ColourToQt(FBrightColor);
    const QColor dim = ColourToQt(FDimColor);
    // The digit's own box is cleared first, then every segment is painted over it.
    Canvas.setPen(back);
    Canvas.setBrush(back);
    Canvas.drawRect(QRect(FLeft, FTop, FWidth, FHeight));
    auto style = [&](bool lit) {
        if (lit) {
            Canvas.setBrush(bright);
            // Lit segments get a white outline; unlit ones are outlined in the background colour,
            // so only their dim fill shows.
            Canvas.setPen(ColourToQt(Palette::White));
        } else {
            Canvas.setBrush(dim);
            Canvas.setPen(back);
        }
    };
    for (int i = 0; i < SegmentCount; ++i) {
        // When the display is disabled, every segment and the point are drawn dim.
        style(Enabled && Lit(i));
        const TSegPolygon& points = FSegPoints[static_cast<std::size_t>(i)];
        Canvas.drawPolygon(points.data(), static_cast<int>(points.size()));
    }
    if (FHasDP) {
        style(Enabled && FDPOn);
        Canvas.drawEllipse(DPPoint_);
    }
}

QRect TLCD7SegDigit::Extent() const
{
    // Slanted segments can reach past the digit's box, so every polygon point is added in.
    QRect r(FLeft, FTop, FWidth, FHeight);
    for (int i = 0; i < SegmentCount; ++i)
        for (const QPoint& p : FSegPoints[static_cast<std::size_t>(i)])
            r = r.united(QRect(p, QSize(1, 1)));
    if (FHasDP)
        r = r.united(DPPoint_);
    // The one-pixel margin covers the outline pen drawn along the polygon edges.
    return r.adjusted(-1, -1, 1, 1);
}

// ---------------------------------------------------------------------------
// The display

TLCD7SegDisplay::TLCD7SegDisplay(QWidget* AnOwner) : QWidget(AnOwner)
{
    setObjectName(QStringLiteral("LCD7SegDisplay"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    move(0, 0);
    resize(300, 90);
    // Called after the resize, so the first Layout shares a width of 300 among three digits.
    SetDigits(3);
}

TLCD7SegDisplay::~TLCD7SegDisplay() = default;

TLCD7SegDigit* TLCD7SegDisplay::Digit(int index) const
{
    // Out-of-range indexes give null rather than touching DigitList.
    if (index < 0 || index >= DigitList.Count())
        return nullptr;
    return DigitList.ObjectAs<TLCD7SegDigit>(index);
}

template <class T>
void TLCD7SegDisplay::Store(T& field, T value)
{
    // Unchanged values skip Layout, which recomputes every digit and repaints the whole display.
    if (field == value)
        return;
    field = value;
    Layout();
}

void TLCD7SegDisplay::SetBrightColor(TColor value) { Store(FBrightColor, value); }
void TLCD7SegDisplay::SetDimColor(TColor value) { Store(FDimColor, value); }
void TLCD7SegDisplay::SetBackColor(TColor value) { Store(FBackColor, value); }
void TLCD7SegDisplay::SetSpacing(std::uint8_t value) { Store(FSpacing, value); }
void TLCD7SegDisplay::SetGap(std::uint8_t value) { Store(FGap, value); }
void TLCD7SegDisplay::SetSegWidth(std::uint8_t value) { Store(FSegWidth, value); }
void TLCD7SegDisplay::SetSegShape(TSegmentShape value) { Store(FSegShape, value); }
void TLCD7SegDisplay::SetSegSlope(std::uint8_t value) { Store(FSegSlope, value); }
void TLCD7SegDisplay::SetHasDP(bool value) { Store(FHasDP, value); }
void TLCD7SegDisplay::SetDPSize(std::uint8_t value) { Store(FDPSize, value); }

void TLCD7SegDisplay::SetDigits(int value)
{
    // Negative counts and the current count do nothing.
    if (value < 0 || value == DigitList.Count())
        return;
    while (DigitList.Count() < value)
        DigitList.AddObject({}, std::make_unique<TLCD7SegDigit>());
    // Digits are removed from the end, so the leading digits keep their objects.
    while (DigitList.Count() > value)
        DigitList.Delete(DigitList.Count() - 1);
    // New digits need their characters before Layout positions them.
    ApplyText();
    Layout();
}

void TLCD7SegDisplay::SetText(const std::string& value)
{
    if (value == FText)
        return;
    FText = value;
    // Only the digits whose character or point changed are drawn again: a
    // reading that moves in its last digit repaints that digit alone.
    std::vector<std::pair<char, bool>> before;
    // This snapshots each digit's character and point before the new text is spread.
    for (int i = 0; i < DigitList.Count(); ++i)
        before.emplace_back(Digit(i)->FValue, Digit(i)->FDPOn);
    ApplyText();
    for (int i = 0; i < DigitList.Count(); ++i) {
        const TLCD7SegDigit* digit = Digit(i);
        // Digits past the end of the text become spaces and count as changed if they showed
        // something.
        if (before[static_cast<std::size_t>(i)] != std::make_pair(digit->FValue, digit->FDPOn))
            update(digit->Extent());
    }
}

void TLCD7SegDisplay::ApplyText()
{
    const char separator = FormatSettings().DecimalSeparator;
    std::size_t p = 0;
    for (int i = 0; i < DigitList.Count(); ++i) {
        TLCD7SegDigit* digit = Digit(i);
        // One character per digit; digits left over when the text runs out show a space, which is
        // blank.
        digit->FValue = p < FText.size() ? FText[p] : ' ';
        ++p;
        // A separator right after a character lights that digit's point instead of taking a digit.
        // For example, "12.5" on three digits shows 1, 2 with its point, and 5.
        if (p < FText.size() && FText[p] == separator) {
            digit->FDPOn = true;
            ++p;
        } else {
            digit->FDPOn = false;
        }
    }
}

void TLCD7SegDisplay::Layout()
{
    const int n = DigitList.Count();
    if (n > 0) {
        // Positions accumulate as doubles and are rounded one by one, so rounding errors do not
        // build up across the digits.
        const double cell = static_cast<double>(width()) / n;
        const int cellWidth = static_cast<int>(Round(cell));
        double x = 0;
        for (int i = 0; i < n; ++i) {
            TLCD7SegDigit* d = Digit(i);
            // Every digit gets the display's current settings on each Layout, overwriting any
            // growth Geometry made earlier.
            d->FBrightColor = FBrightColor;
            d->FDimColor = FDimColor;
            d->FBackColor = FBackColor;
            d->FSpacing = FSpacing;
            d->FGap = FGap;
            d->FSegWidth = FSegWidth;
            d->FSegShape = FSegShape;
            d->FSegSlope = FSegSlope;
            d->FHasDP = FHasDP;
            d->FDPSize = FDPSize;
            d->FHeight = height();
            d->FTop = 0;
            d->FLeft = static_cast<int>(Round(x));
            d->FWidth = cellWidth;
            d->Geometry();
            x += cell;
        }
    }
    // Geometry changes can move any digit, so the whole widget is repainted.
    update();
}

void TLCD7SegDisplay::paintEvent(QPaintEvent* event)
{
    QPainter canvas(this);
    const QColor back = ColourToQt(FBackColor);
    canvas.setPen(back);
    canvas.setBrush(back);
    // The whole widget is filled, which covers the gaps between digit extents that no digit
    // paints.
    canvas.drawRect(rect());
    canvas.setRenderHint(QPainter::Antialiasing, false);
    // Only the digits that reach into what is drawn again: a changed digit
    // costs its own segments (and those of a leaning neighbour), not all.
    const QRegion& region = event->region();
    for (int i = 0; i < DigitList.Count(); ++i)
        if (region.intersects(Digit(i)->Extent()))
            Digit(i)->Paint(isEnabled(), canvas);
}

void TLCD7SegDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new size changes every digit's slice, so all geometry is rebuilt.
    Layout();
}

void TLCD7SegDisplay::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Paint reads isEnabled, so toggling it needs a full repaint to dim or relight every segment.
    if (event->type() == QEvent::EnabledChange)
        update();
}
