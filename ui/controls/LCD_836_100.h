// The meter's LCD as a panel (`TLCD_836_100`): six seven-segment digits
// with the unit and rate legends in a strip along the bottom edge, drawn
// from the 8-byte display record the meters send.
//
//     auto* panel = new TLCD_836_100(parent);
//     panel->WriteData(&record);   // digits, point, "ltr" and "/ min"
//     panel->SetShrunk(true);      // the small layout
//
// The decimal point is shown with the user's decimal separator, the one
// the seven-segment display recognises. Main thread only.
#pragma once

#include "core/LCDCodec.h"
#include "core/MeterLink.h"

#include <QFrame>

class QLabel;
class TLCD7SegDisplay;

class TLCD_836_100 : public QFrame {
    Q_OBJECT
public:
    // 490 x 100, colour $C0C0C0, six ssEdge digits with points showing the
    // demonstration text "-1.2340", legends " Period" and "Unit /".
    explicit TLCD_836_100(QWidget* parent = nullptr);
    ~TLCD_836_100() override;

    // Digits and point from the record's characters and byDPPos (the point
    // after the character of that index; any other index lights none); the
    // unit legend from the low nibble of byRateUnit and "/ " + the rate
    // legend from its high nibble (codes beyond the tables: empty legend).
    void WriteData(PSLCDData pLCD);

    bool Shrunk() const { return bShrunk; }
    // Stores the value and applies the normal or the small layout.
    void SetShrunk(bool value);

    TColor Colour() const { return colour_; }
    // The panel's colour and the digits' background alike.
    void SetColour(TColor value);

    TLCD7SegDisplay* LCDDisplay = nullptr;
    QLabel* LCDRateLabel = nullptr;
    QLabel* LCDUnitLabel = nullptr;
    QFrame* LCDUnitRatePanel = nullptr;

    // The display text WriteData builds from a record.
    static std::string DisplayText(const SLCDData& data);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyLayout();
    void ApplyColour();

    bool bShrunk = false;
    TColor colour_ = clSilver;
};
