// A string grid whose data cells the form paints (`TDrawStringGrid`): the
// grid draws its fixed rows (gradient or plain, with their texts) and its
// grid lines; every other cell, fixed columns included, is painted only by
// OnDrawCell, and left empty when there is no handler.
//
//     grid->SetColCount(4);
//     grid->SetRowCount(2);
//     grid->SetCells(0, 0, "Parameter");
//     grid->OnDrawCell = [](QPainter& canvas, int ACol, int ARow, const QRect& Rect,
//                           TGridDrawState State) { ... };
//
// Rows are DefaultRowHeight high, columns ColWidths wide, each followed by a
// grid line of GridLineWidth. The grid has no scroll bars: its owner sizes
// it. Main thread only.
#pragma once

#include "core/MeterLink.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

struct TGridDrawState {
    bool gdFixed = false;
};

class TDrawStringGrid : public QWidget {
    Q_OBJECT
public:
    using TDrawCellEvent =
        std::function<void(QPainter& Canvas, int ACol, int ARow, const QRect& Rect, TGridDrawState State)>;

    explicit TDrawStringGrid(QWidget* parent = nullptr);

    TDrawCellEvent OnDrawCell;

    int ColCount() const { return static_cast<int>(colWidths_.size()); }
    void SetColCount(int count);
    int RowCount() const { return rowCount_; }
    void SetRowCount(int count);
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int count);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int count);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int height);
    int GridLineWidth() const { return gridLineWidth_; }
    int ColWidths(int col) const;
    void SetColWidths(int col, int width);

    // The texts of the cells; cells outside the grid read empty. A new
    // text draws its cell again, and that cell alone; the same text draws
    // nothing. The grid keeps the texts of every cell, OnDrawCell's too, so
    // an owner that paints them hands them here to have only the changed
    // ones drawn.
    std::string Cells(int col, int row) const;
    void SetCells(int col, int row, const std::string& text);

    // The background colour of the grid, and the gradient of the fixed rows
    // (top to bottom); with UseGradient clear the fixed rows are plain
    // FixedColor.
    TColor Color = clWhite;
    TColor FixedColor = clBtnFace;
    TColor GradientStartColor = clCream;
    TColor GradientEndColor = clMint;
    bool UseGradient = true;
    void SetColour(TColor colour);

    // The cell's area in the grid's coordinates (without its grid line).
    QRect CellRect(int col, int row) const;
    // The grid's own extent: every column and row with their lines.
    QSize GridExtent() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawFixedCell(QPainter& canvas, int col, int row, const QRect& rect) const;

    std::vector<int> colWidths_ = std::vector<int>(5, 64);
    int rowCount_ = 5;
    int fixedCols_ = 1;
    int fixedRows_ = 1;
    int defaultRowHeight_ = 24;
    int gridLineWidth_ = 1;
    std::vector<std::vector<std::string>> cells_;  // [row][col]
};
