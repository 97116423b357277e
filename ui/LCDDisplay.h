// The flow details window (`TLCDForm`, caption "Flow Details"): the meter's
// own LCD with its two keys, and the results table with one row per
// measured quantity and output. The rows, their texts and the key timing
// live in ui/logic/LCDDisplayLogic.h; this form draws them and forwards the
// operator's actions.
//
//     auto* form = new TLCDForm;               // made once at start-up
//     mainWindow->setLCDForm(form);            // docks it, wires it to the bus
//     form->repaintGrid();                     // after a settings edit
//
// The main window registers ProcessFlowInformation (nFlowInfo) and
// SetTableCaptions (nUserSettingsChanged); both may be called on any
// thread and hand their work to the main thread. Everything else is main
// thread only.
#pragma once

#include "ui/logic/LCDDisplayLogic.h"

#include <QWidget>

#include <memory>

class QGroupBox;
class QPushButton;
class QFrame;
class TDrawStringGrid;
class TLCD_836_100;

class TLCDForm : public QWidget, private ILCDFormView {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Flow Details";

    explicit TLCDForm(QWidget* parent = nullptr);
    ~TLCDForm() override;

    // --- Listeners (any thread) ------------------------------------------------
    void ProcessFlowInformation();
    void SetTableCaptions();

    // --- Main thread -------------------------------------------------------------
    void repaintGrid();
    void UpdateDisplayButtons();
    // The main window's connection change: the keys as UpdateDisplayButtons
    // sets them while a meter is connected, both off without one.
    void UpdateKeysForConnection(bool bConnected);
    void UpdateLCD();
    // The normal (True) or small layout; only while the window is showing.
    void SetSize(bool bExpand);
    void ProcessExtendedMeasurement(PSMeasurementExt pMeasurementExt);
    void UserMessage(const std::string& sText);
    float LocalFilter(float fCurrentFlow);
    float GetUnitRateMultiplier() const;

    // The title-bar handlers (no title bar calls them).
    void TitleBarDock() { SetSize(true); }
    void TitleBarExpand() { SetSize(true); }
    void TitleBarShrink() { SetSize(false); }
    void TitleBarEject() {}

    // The keys' handlers (a press and its release of the left mouse button,
    // or of the space key).
    void LeftButtonBtnMouseDown();
    void LeftButtonBtnMouseUp();
    void RightButtonBtnMouseDown();
    void RightButtonBtnMouseUp();

    TLCDFormLogic& logic() { return *logic_; }
    const TLCDFormLogic& logic() const { return *logic_; }

    // The controls, as the other windows reach them.
    QGroupBox* FlowDisplayGroup = nullptr;
    QFrame* LCDBackground = nullptr;
    QPushButton* LeftButtonBtn = nullptr;
    QPushButton* RightButtonBtn = nullptr;
    TLCD_836_100* LCD_836_100 = nullptr;
    QGroupBox* ResultsTableGroup = nullptr;
    TDrawStringGrid* ParameterGrid = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ILCDFormView
    void setLeftKeyCaption(const std::string& caption) override;
    void setKeyVisible(bool left, bool right) override;
    void setKeyEnabled(bool left, bool right) override;
    void showLCD(const SLCDData& data, TColor colour) override;
    void setGridRows(int rowCount, int gridHeight) override;
    void invalidateGrid() override;
    void invalidateGridCells(int gridRow, bool value, bool condition) override;

    // The grid keeps the texts of the Value and Condition cells, so that it
    // draws again only a cell whose text it is handed anew.
    void syncGridCells(int gridRow);
    void syncGridCells();

    void FormShow();
    void placeKeys();
    void fitWidth();
    void fitHeight();
    void ParameterGridDrawCell(QPainter& canvas, int ACol, int ARow, const QRect& Rect);

    bool expanded_ = true;
    int keyWidth_ = 48, keyMarginTB_ = 51, keyMarginLR_ = 6, lcdMarginTB_ = 12;
    std::unique_ptr<TLCDFormLogic> logic_;
};

// The program's flow details window (null before it is made and after it is
// gone).
extern TLCDForm* LCDForm;
