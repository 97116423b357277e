/*
 * Builds the meter panel from a six-digit seven-segment display near the top and a strip of two
 * legend labels along the bottom edge. WriteData turns a display record into the display's text
 * and the two legends. ApplyLayout picks one of two fixed layouts from bShrunk and runs again on
 * every resize and every SetShrunk, so the strip always spans the panel's current width and sits
 * on its bottom. ApplyColour keeps the panel background and the digits' background the same
 * colour; the constructor creates the display and the strip before calling either, since both
 * touch them.
 */
#include "ui/controls/LCD_836_100.h"

#include "core/FormatSettings.h"
#include "ui/controls/ControlColours.h"
#include "ui/controls/LCD7Seg.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

// One layout's pixel sizes: the display's place and size, its segment settings, the strip's
// height, the legend font's point size and the rate label's fixed width. The tables below fill
// these fields in declaration order.
struct TPanelLayout {
    int left, top, height, width;
    std::uint8_t slope, segWidth, spacing, gap, dpSize;
    int stripHeight, fontSize, rateWidth;
};

// Read in field order: the display at (36, 10), 320 wide and 65 high, slope 6, segment width 8,
// spacing 2, gap 2, point size 10, then an 18-pixel strip, a 10-point font and a 120-pixel rate
// label.
constexpr TPanelLayout NormalLayout{36, 10, 65, 320, 6, 8, 2, 2, 10, 18, 10, 120};
constexpr TPanelLayout SmallLayout{12, 3, 30, 165, 5, 5, 0, 1, 4, 9, 6, 60};

QFont StripFont(int pointSize)
{
    QFont font(QStringLiteral("Lucida Console"));
    // The typewriter hint lets Qt fall back to a fixed-pitch face when the named family is not
    // installed.
    font.setStyleHint(QFont::TypeWriter);
    font.setBold(true);
    font.setItalic(true);
    font.setPointSize(pointSize);
    return font;
}

}  // namespace

TLCD_836_100::TLCD_836_100(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("LCD_836_100"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    resize(490, 100);

    LCDDisplay = new TLCD7SegDisplay(this);
    LCDDisplay->setObjectName(QStringLiteral("LCDDisplay"));
    LCDDisplay->SetSegShape(TSegmentShape::ssEdge);
    LCDDisplay->SetHasDP(true);
    LCDDisplay->SetDimColor(clMedGrey);
    LCDDisplay->SetDigits(6);
    LCDDisplay->SetBrightColor(clBlack);
    LCDDisplay->SetBackColor(clSilver);
    // Index 2 is the point in the demo text. It is replaced by the user's separator because the
    // display lights a point only after that character; with a comma separator the text becomes
    // "-1,2340" and the point still shows after the 1.
    std::string demo = "-1.2340";
    demo[2] = FormatSettings().DecimalSeparator;
    LCDDisplay->SetText(demo);

    LCDUnitRatePanel = new QFrame(this);
    LCDUnitRatePanel->setObjectName(QStringLiteral("LCDUnitRatePanel"));
    LCDUnitRatePanel->setFrameShape(QFrame::NoFrame);
    auto* strip = new QHBoxLayout(LCDUnitRatePanel);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(6);
    LCDUnitLabel = new QLabel(QStringLiteral("Unit /"), LCDUnitRatePanel);
    LCDUnitLabel->setObjectName(QStringLiteral("LCDUnitLabel"));
    LCDRateLabel = new QLabel(QStringLiteral(" Period"), LCDUnitRatePanel);
    LCDRateLabel->setObjectName(QStringLiteral("LCDRateLabel"));
    for (QLabel* label : {LCDUnitLabel, LCDRateLabel}) {
        // Transparent labels let the panel colour set by ApplyColour show through them.
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The stretch pushes both labels to the right end of the strip, with the unit legend before
    // the rate legend.
    strip->addStretch(1);
    strip->addWidget(LCDUnitLabel);
    strip->addWidget(LCDRateLabel);

    ApplyColour();
    ApplyLayout();
}

TLCD_836_100::~TLCD_836_100() = default;

std::string TLCD_836_100::DisplayText(const SLCDData& data)
{
    std::string text;
    // Exactly six characters are always taken. The separator follows the one at byDPPos, so bytes
    // "012345" with byDPPos 2 give "012.345"; a byDPPos outside 0 to 5 matches no index and adds
    // no point.
    for (int i = 0; i < 6; ++i) {
        text += static_cast<char>(data.byNumbers[i]);
        if (i == data.byDPPos)
            text += FormatSettings().DecimalSeparator;
    }
    return text;
}

void TLCD_836_100::WriteData(PSLCDData pLCD)
{
    if (!pLCD)
        return;
    LCDDisplay->SetText(DisplayText(*pLCD));
    // The high nibble picks the rate legend and the low nibble the unit legend, so byRateUnit 0x23
    // gives rate code 2 and unit code 3.
    LCDRateLabel->setText(QStringLiteral("/ ") + QString::fromLatin1(LCDRateLegend(pLCD->byRateUnit >> 4)));
    LCDUnitLabel->setText(QString::fromLatin1(LCDUnitLegend(pLCD->byRateUnit & 0x0F)));
}

void TLCD_836_100::SetShrunk(bool value)
{
    bShrunk = value;
    ApplyLayout();
}

void TLCD_836_100::SetColour(TColor value)
{
    colour_ = value;
    ApplyColour();
}

void TLCD_836_100::ApplyColour()
{
    QPalette pal = palette();
    // Window is the palette role that autoFillBackground paints.
    pal.setColor(QPalette::Window, ColourToQt(colour_));
    setPalette(pal);
    LCDDisplay->SetBackColor(colour_);
}

void TLCD_836_100::ApplyLayout()
{
    const TPanelLayout& l = bShrunk ? SmallLayout : NormalLayout;
    LCDDisplay->setGeometry(l.left, l.top, l.width, l.height);
    LCDDisplay->SetSegSlope(l.slope);
    LCDDisplay->SetSegWidth(l.segWidth);
    LCDDisplay->SetSpacing(l.spacing);
    LCDDisplay->SetGap(l.gap);
    LCDDisplay->SetDPSize(l.dpSize);
    // The strip is placed from the panel's current height and width, which is why resizeEvent
    // calls this. The display's own geometry comes only from the table and does not follow the
    // panel's size.
    LCDUnitRatePanel->setGeometry(0, height() - l.stripHeight, width(), l.stripHeight);
    LCDUnitRatePanel->setFont(StripFont(l.fontSize));
    LCDRateLabel->setFixedWidth(l.rateWidth);
}

void TLCD_836_100::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    ApplyLayout();
}
