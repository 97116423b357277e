/*
 * Paints a grid of equal-height rows and per-column widths, with its cell texts kept in a
 * row-by-column store that is separate from the painted size. Setters clamp negative values to
 * zero and schedule a repaint. SetCells repaints only its own cell's rectangle, and paintEvent
 * walks every cell but draws only those that meet the area being repainted. CellRect, GridExtent
 * and paintEvent all recompute positions from the column widths and the line width, so they always
 * agree.
 */
#include "ui/controls/DrawStringGrid.h"

#include "ui/controls/ControlColours.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

TDrawStringGrid::TDrawStringGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DrawStringGrid"));
    // paintEvent fills the whole repaint rectangle itself, so Qt does not need to clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDrawStringGrid::SetColCount(int count)
{
    // New columns start 64 wide; shrinking drops widths from the end. The stored texts of dropped
    // columns stay in cells_.
    colWidths_.resize(static_cast<std::size_t>(std::max(count, 0)), 64);
    update();
}

void TDrawStringGrid::SetRowCount(int count)
{
    // The row count only bounds painting and CellRect; texts of rows beyond it are kept.
    rowCount_ = std::max(count, 0);
    update();
}

void TDrawStringGrid::SetFixedCols(int count)
{
    fixedCols_ = std::max(count, 0);
    update();
}

void TDrawStringGrid::SetFixedRows(int count)
{
    fixedRows_ = std::max(count, 0);
    update();
}

void TDrawStringGrid::SetDefaultRowHeight(int height)
{
    defaultRowHeight_ = std::max(height, 0);
    update();
}

int TDrawStringGrid::ColWidths(int col) const
{
    // A column outside the grid reads as width 0, which CellRect and GridExtent rely on.
    return col >= 0 && col < ColCount() ? colWidths_[static_cast<std::size_t>(col)] : 0;
}

void TDrawStringGrid::SetColWidths(int col, int width)
{
    if (col < 0 || col >= ColCount())
        return;
    colWidths_[static_cast<std::size_t>(col)] = std::max(width, 0);
    update();
}

std::string TDrawStringGrid::Cells(int col, int row) const
{
    // cells_ grows only as SetCells writes, so rows or columns never written read as empty
    // strings.
    if (row < 0 || col < 0 || static_cast<std::size_t>(row) >= cells_.size())
        return {};
    const auto& line = cells_[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(col) < line.size() ? line[static_cast<std::size_t>(col)] : std::string();
}

void TDrawStringGrid::SetCells(int col, int row, const std::string& text)
{
    if (row < 0 || col < 0)
        return;
    // The store grows on demand, even past ColCount or RowCount; such a text is kept but CellRect
    // is null, so nothing is repainted.
    if (cells_.size() <= static_cast<std::size_t>(row))
        cells_.resize(static_cast<std::size_t>(row) + 1);
    auto& line = cells_[static_cast<std::size_t>(row)];
    if (line.size() <= static_cast<std::size_t>(col))
        line.resize(static_cast<std::size_t>(col) + 1);
    std::string& cell = line[static_cast<std::size_t>(col)];
    // The same text again draws nothing: a table fed ten times a second
    // mostly changes one cell.
    if (cell == text)
        return;
    cell = text;
    const QRect rect = CellRect(col, row);
    if (!rect.isNull())
        update(rect);
}

void TDrawStringGrid::SetColour(TColor colour)
{
    Color = colour;
    update();
}

QRect TDrawStringGrid::CellRect(int col, int row) const
{
    if (col < 0 || row < 0 || col >= ColCount() || row >= rowCount_)
        return {};
    // x sums each earlier column's width plus its line. For example, widths 64 and 64 with a
    // 1-pixel line put column 2 at x = 130.
    int x = 0;
    for (int c = 0; c < col; ++c)
        x += ColWidths(c) + gridLineWidth_;
    const int y = row * (defaultRowHeight_ + gridLineWidth_);
    return QRect(x, y, ColWidths(col), defaultRowHeight_);
}

QSize TDrawStringGrid::GridExtent() const
{
    int w = 0;
    for (int c = 0; c < ColCount(); ++c)
        w += ColWidths(c) + gridLineWidth_;
    // Each column and row is followed by its line: five columns of 64 and five rows of 24 give 325
    // by 125.
    return QSize(w, rowCount_ * (defaultRowHeight_ + gridLineWidth_));
}

void TDrawStringGrid::drawFixedCell(QPainter& canvas, int col, int row, const QRect& rect) const
{
    if (UseGradient) {
        // The gradient runs vertically, from the cell's top edge to its bottom edge.
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, ColourToQt(GradientStartColor));
        gradient.setColorAt(1, ColourToQt(GradientEndColor));
        canvas.fillRect(rect, gradient);
    } else {
        canvas.fillRect(rect, ColourToQt(FixedColor));
    }
    canvas.setPen(palette().color(QPalette::WindowText));
    // The text is inset 3 pixels from the left and 1 from the right, and centred vertically.
    canvas.drawText(rect.adjusted(3, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    QString::fromStdString(Cells(col, row)));
}

void TDrawStringGrid::paintEvent(QPaintEvent* event)
{
    QPainter canvas(this);
    // The area beyond GridExtent keeps the window colour; the grid area is then filled with Color.
    canvas.fillRect(event->rect(), palette().color(QPalette::Window));
    const QSize extent = GridExtent();
    canvas.fillRect(QRect(QPoint(0, 0), extent), ColourToQt(Color));
    const QColor line = palette().color(QPalette::Mid);
    for (int row = 0; row < rowCount_; ++row) {
        for (int col = 0; col < ColCount(); ++col) {
            const QRect rect = CellRect(col, row);
            // Cells outside the dirty rectangle are skipped, so the single-cell update from
            // SetCells costs one cell.
            if (!rect.intersects(event->rect()))
                continue;
            TGridDrawState state;
            // gdFixed is also true for fixed-column cells in data rows, but the grid draws only
            // fixed rows itself; OnDrawCell paints those cells, seeing gdFixed set.
            state.gdFixed = row < fixedRows_ || col < fixedCols_;
            if (row < fixedRows_) {
                drawFixedCell(canvas, col, row, rect);
            } else if (OnDrawCell) {
                canvas.save();
                // Clipping keeps the handler inside its cell and off the grid lines; save and
                // restore undo the clip and any pen or brush the handler sets.
                canvas.setClipRect(rect);
                OnDrawCell(canvas, col, row, rect, state);
                canvas.restore();
            }
            // The lines right of and below the cell.
            canvas.fillRect(QRect(rect.right() + 1, rect.top(), gridLineWidth_, rect.height() + gridLineWidth_),
                            line);
            // Both lines run one line width past the cell, so the corner where they cross is
            // filled too.
            canvas.fillRect(QRect(rect.left(), rect.bottom() + 1, rect.width() + gridLineWidth_, gridLineWidth_),
                            line);
        }
    }
}
