// A row of seven-segment digits with optional decimal points, drawn as an
// LCD shows them, from a text (`TLCD7SegDisplay`); each digit
// (`TLCD7SegDigit`) knows its cell, the polygons of its seven segments and
// its decimal point's box, and paints itself.
//
//     auto* lcd = new TLCD7SegDisplay(parent);
//     lcd->SetDigits(6);
//     lcd->SetHasDP(true);
//     lcd->SetDPSize(10);
//     lcd->SetText("-1.2340");   // "." is the user's decimal separator here
//
// Characters light the segments of their mask (CharMask); a character
// followed by the user's decimal separator lights the point after it. The
// geometry is plain integer arithmetic on the digit's cell, so it can be read
// back (Digit(i)->SegPoints()) without painting anything. Main thread only.
#pragma once

#include "core/MeterLink.h"
#include "core/ObjectList.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QPainter;

enum class TSegmentShape : std::uint8_t { ssRectangle, ssEdge, ssDoubleEdge };

// The mask of a display character: bit 0 top (a), 1 upper right (b), 2 lower
// right (c), 3 bottom (d), 4 lower left (e), 5 upper left (f), 6 middle (g).
// Lower-case letters show as upper case; characters outside "-" to "_"
// (the blank included) light nothing.
std::uint8_t CharMask(char c);

class TLCD7SegDigit : public TObjectID {
public:
    using TSegPolygon = std::array<QPoint, 6>;
    static constexpr int SegmentCount = 7;

    // The segments' polygons in drawing order; a four-point shape repeats
    // its last point. Entries 0-6 are segments a-g; entry 7 is not drawn.
    const std::array<TSegPolygon, 8>& SegPoints() const { return FSegPoints; }
    // The decimal point's box (FDPSize square).
    QRect DPPoint() const { return DPPoint_; }
    int HorzSegLength() const { return FHorzSegLength; }
    int VertSegLength() const { return FVertSegLength; }

    // Computes the polygons and the point's box from the cell and the
    // segment settings. Nothing is computed while the cell is empty. When the
    // cell is too small for the shortest segments the digit's own width (or
    // height, by twice the shortfall) grows by the shortfall and the former
    // geometry stays until the next layout.
    void Geometry();
    // Fills the cell in the background colour, then the segments and the
    // point: lit when `Enabled` and lit by the value, else unlit.
    void Paint(bool Enabled, QPainter& Canvas) const;

    bool Lit(int segment) const;
    // Where Paint draws: the cell, the segments (a slope leans them past
    // it) and the point, with the pen's width around them.
    QRect Extent() const;

    // Cell and settings, as the display hands them down.
    std::uint8_t FSegSlope = 0;
    bool FHasDP = false;
    bool FDPOn = false;
    TColor FDimColor = clMedGrey;
    TColor FBackColor = clSilver;
    int FWidth = 0;
    std::uint8_t FGap = 2;
    std::uint8_t FSpacing = 4;
    char FValue = ' ';
    TColor FBrightColor = clBlack;
    std::uint8_t FSegWidth = 10;
    int FHeight = 0;
    TSegmentShape FSegShape = TSegmentShape::ssDoubleEdge;
    int FTop = 0;
    int FLeft = 0;
    std::uint8_t FDPSize = 0;

private:
    std::array<TSegPolygon, 8> FSegPoints{};
    QRect DPPoint_;
    int FHorzSegLength = 0;
    int FVertSegLength = 0;
};

class TLCD7SegDisplay : public QWidget {
    Q_OBJECT
public:
    // 300 x 90, three digits, segment width 10, double-edged segments,
    // spacing 4, gap 2, black on $A4A0A0 / $C0C0C0, no decimal point.
    explicit TLCD7SegDisplay(QWidget* AnOwner = nullptr);
    ~TLCD7SegDisplay() override;

    TColor BrightColor() const { return FBrightColor; }
    TColor DimColor() const { return FDimColor; }
    TColor BackColor() const { return FBackColor; }
    std::uint8_t Spacing() const { return FSpacing; }
    std::uint8_t Gap() const { return FGap; }
    std::uint8_t SegWidth() const { return FSegWidth; }
    TSegmentShape SegShape() const { return FSegShape; }
    std::uint8_t SegSlope() const { return FSegSlope; }
    bool HasDP() const { return FHasDP; }
    std::uint8_t DPSize() const { return FDPSize; }
    int Digits() const { return DigitList.Count(); }
    const std::string& Text() const { return FText; }

    // Each setter stores a changed value and lays the digits out again; an
    // unchanged value does nothing.
    void SetBrightColor(TColor value);
    void SetDimColor(TColor value);
    void SetBackColor(TColor value);
    void SetSpacing(std::uint8_t value);
    void SetGap(std::uint8_t value);
    void SetSegWidth(std::uint8_t value);
    void SetSegShape(TSegmentShape value);
    void SetSegSlope(std::uint8_t value);
    void SetHasDP(bool value);
    void SetDPSize(std::uint8_t value);
    // Adds digits at the end or removes the last ones; a negative count is
    // ignored. The text is shown again on the new digits.
    void SetDigits(int value);
    // The text, one 8-bit character per digit from the left; a character
    // followed by the user's decimal separator lights its point. A longer
    // text is cut, a shorter one leaves the last digits blank.
    void SetText(const std::string& value);

    TLCD7SegDigit* Digit(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Hands each digit its cell and settings and computes its geometry.
    void Layout();
    void ApplyText();
    template <class T>
    void Store(T& field, T value);

    TObjectList DigitList;
    TColor FDimColor = clMedGrey;
    TColor FBackColor = clSilver;
    TColor FBrightColor = clBlack;
    bool FHasDP = false;
    std::uint8_t FGap = 2;
    std::uint8_t FSpacing = 4;
    std::uint8_t FSegSlope = 0;
    std::uint8_t FSegWidth = 10;
    TSegmentShape FSegShape = TSegmentShape::ssDoubleEdge;
    std::string FText;
    std::uint8_t FDPSize = 0;
};
