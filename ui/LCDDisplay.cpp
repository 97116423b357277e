/*
 * Builds the flow reading form: a grey background holding two keys and a segmented LCD, above a
 * four-column results grid. The widget is the view of TLCDFormLogic: its public entry points
 * forward to the logic, and the logic calls back through setKeyVisible, showLCD, setGridRows and
 * the other view methods to change the controls. Value and condition cells are copied from the
 * logic's rows when synced, while the draw callback paints every column straight from the row.
 * SetSize switches between a normal and a small set of sizes, and placeKeys positions the keys and
 * LCD by hand whenever the background is resized or shown.
 */
#include "ui/LCDDisplay.h"

#include "core/DqtUtils.h"
#include "ui/controls/ControlColours.h"
#include "ui/controls/DrawStringGrid.h"
#include "ui/controls/LCD_836_100.h"

#include <QEvent>
#include <QGroupBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// Points to the form; set at the end of the constructor and cleared by the destructor only while
// it still points to that form.
TLCDForm* LCDForm = nullptr;

namespace {

// Top and bottom margin of the results table; fitHeight counts it twice.
constexpr int GridTopMargin = 12;
constexpr int ClientWidth = 603;
// Parameter, Value and Condition keep these widths; the Description width is only a start, as
// eventFilter gives that column whatever the grid has left.
constexpr int ColumnWidths[4] = {140, 110, 120, 120};

// One set of sizes per mode, applied by SetSize; clientWidth is used only when the form is its own
// window.
struct TFormLayout {
    int groupHeight, backgroundMargin, keyWidth, keyMarginTB, keyMarginLR, keyFont;
    bool shrunk;
    int lcdMarginTB, clientWidth;
};
constexpr TFormLayout NormalLayout{147, 30, 48, 51, 6, 8, false, 12, ClientWidth};
// The small mode hides the results table and shrinks the LCD.
constexpr TFormLayout SmallLayout{75, 12, 30, 18, 6, 6, true, 3, 300};

}  // namespace

TLCDForm::TLCDForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LCDForm"));
    setWindowTitle(QString::fromLatin1(Caption));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    FlowDisplayGroup = new QGroupBox(QStringLiteral(" Flow Reading "), this);
    FlowDisplayGroup->setObjectName(QStringLiteral("FlowDisplayGroup"));
    auto* groupLayout = new QVBoxLayout(FlowDisplayGroup);
    // The grey background takes the whole group below its caption.
    groupLayout->setContentsMargins(30, 2, 30, 4);
    LCDBackground = new QFrame(FlowDisplayGroup);
    LCDBackground->setObjectName(QStringLiteral("LCDBackground"));
    LCDBackground->setAutoFillBackground(true);
    QPalette grey = LCDBackground->palette();
    grey.setColor(QPalette::Window, ColourToQt(Palette::Grey));
    LCDBackground->setPalette(grey);
    // The keys and LCD are not in a layout, so this filter lets placeKeys run when the background
    // is resized or shown.
    LCDBackground->installEventFilter(this);
    groupLayout->addWidget(LCDBackground);

    LeftButtonBtn = new QPushButton(QStringLiteral("Total"), LCDBackground);
    LeftButtonBtn->setObjectName(QStringLiteral("LeftButtonBtn"));
    RightButtonBtn = new QPushButton(QStringLiteral("Reset"), LCDBackground);
    RightButtonBtn->setObjectName(QStringLiteral("RightButtonBtn"));
    RightButtonBtn->setToolTip(
        QStringLiteral("Keep pressed while total displayed for about 4 seconds to reset total"));
    for (QPushButton* key : {LeftButtonBtn, RightButtonBtn}) {
        // The keys act on press and release, never on a click: a click
        // would come after the release.
        key->setAutoDefault(false);
        key->setFocusPolicy(Qt::StrongFocus);
    }
    connect(LeftButtonBtn, &QPushButton::pressed, this, &TLCDForm::LeftButtonBtnMouseDown);
    connect(LeftButtonBtn, &QPushButton::released, this, &TLCDForm::LeftButtonBtnMouseUp);
    connect(RightButtonBtn, &QPushButton::pressed, this, &TLCDForm::RightButtonBtnMouseDown);
    connect(RightButtonBtn, &QPushButton::released, this, &TLCDForm::RightButtonBtnMouseUp);

    LCD_836_100 = new TLCD_836_100(LCDBackground);
    LCD_836_100->SetColour(clSilver);

    ResultsTableGroup = new QGroupBox(QStringLiteral(" Result Details "), this);
    ResultsTableGroup->setObjectName(QStringLiteral("ResultsTableGroup"));
    auto* tableLayout = new QVBoxLayout(ResultsTableGroup);
    tableLayout->setContentsMargins(6, GridTopMargin, 6, GridTopMargin);
    ParameterGrid = new TDrawStringGrid(ResultsTableGroup);
    ParameterGrid->setObjectName(QStringLiteral("ParameterGrid"));
    ParameterGrid->SetColCount(4);
    ParameterGrid->SetFixedCols(3);
    ParameterGrid->SetFixedRows(1);
    ParameterGrid->SetDefaultRowHeight(TLCDFormLogic::DefaultRowHeight);
    ParameterGrid->SetRowCount(2);
    ParameterGrid->SetColour(clCream);
    ParameterGrid->GradientStartColor = clCream;
    ParameterGrid->GradientEndColor = clMint;
    ParameterGrid->UseGradient = true;
    static const char* const headers[4] = {"Parameter", "Value", "Condition", "Description"};
    for (int c = 0; c < 4; ++c) {
        ParameterGrid->SetCells(c, 0, headers[c]);
        ParameterGrid->SetColWidths(c, ColumnWidths[c]);
    }
    ParameterGrid->OnDrawCell = [this](QPainter& canvas, int ACol, int ARow, const QRect& Rect, TGridDrawState) {
        ParameterGridDrawCell(canvas, ACol, ARow, Rect);
    };
    // Room for the header and one row: with rows of 20 pixels this is 2 * 21 + 3 = 45.
    ParameterGrid->setFixedHeight(2 * (TLCDFormLogic::DefaultRowHeight + 1) + 3);
    ParameterGrid->installEventFilter(this);
    tableLayout->addWidget(ParameterGrid);
    tableLayout->addStretch(1);

    column->addWidget(FlowDisplayGroup);
    column->addWidget(ResultsTableGroup, 1);

    resize(ClientWidth, 415);
    // Created only after every control exists, since the logic calls back into this view.
    logic_ = std::make_unique<TLCDFormLogic>(static_cast<ILCDFormView&>(*this));
    // Hidden until it is first shown.
    logic_->viewShown(false);
    // A widget still under construction is not visible, so SetSize returns at once here; the sizes
    // are applied when the form is shown, through FormShow.
    SetSize(true);
    LCDForm = this;
}

TLCDForm::~TLCDForm()
{
    // Both the form's forwarders and the logic's own methods are removed as listeners before the
    // logic is reset.
    TMeterLink::removeListener(nFlowInfo, MakeProc<&TLCDForm::ProcessFlowInformation>(this));
    TMeterLink::removeListener(nUserSettingsChanged, MakeProc<&TLCDForm::SetTableCaptions>(this));
    TMeterLink::removeListener(nFlowInfo, MakeProc<&TLCDFormLogic::ProcessFlowInformation>(logic_.get()));
    TMeterLink::removeListener(nUserSettingsChanged, MakeProc<&TLCDFormLogic::SetTableCaptionsListener>(logic_.get()));
    // Another form may have been constructed since, and the global must keep pointing to it.
    if (LCDForm == this)
        LCDForm = nullptr;
    // The logic goes first: no relayed work of it runs on the controls
    // while they are being destroyed.
    logic_.reset();
}

// ---------------------------------------------------------------------------
// Forwarders

void TLCDForm::ProcessFlowInformation() { logic_->ProcessFlowInformation(); }
void TLCDForm::SetTableCaptions() { logic_->SetTableCaptionsListener(); }
void TLCDForm::repaintGrid() { logic_->repaintGrid(); }
void TLCDForm::UpdateDisplayButtons() { logic_->UpdateDisplayButtons(); }
void TLCDForm::UpdateLCD() { logic_->UpdateLCD(); }

void TLCDForm::UpdateKeysForConnection(bool bConnected) { logic_->connectionChanged(bConnected); }
void TLCDForm::ProcessExtendedMeasurement(PSMeasurementExt p) { logic_->ProcessExtendedMeasurement(p); }
void TLCDForm::UserMessage(const std::string& sText) { logic_->UserMessage(sText); }
float TLCDForm::LocalFilter(float fCurrentFlow) { return logic_->LocalFilter(fCurrentFlow); }
float TLCDForm::GetUnitRateMultiplier() const { return logic_->GetUnitRateMultiplier(); }
// Pressing and releasing map to the logic's key down and up, which is why holding Reset can be
// timed there.
void TLCDForm::LeftButtonBtnMouseDown() { logic_->LeftKeyDown(); }
void TLCDForm::LeftButtonBtnMouseUp() { logic_->LeftKeyUp(); }
void TLCDForm::RightButtonBtnMouseDown() { logic_->RightKeyDown(); }
void TLCDForm::RightButtonBtnMouseUp() { logic_->RightKeyUp(); }

// ---------------------------------------------------------------------------
// The view

void TLCDForm::setLeftKeyCaption(const std::string& caption)
{
    LeftButtonBtn->setText(QString::fromStdString(caption));
}

void TLCDForm::setKeyVisible(bool left, bool right)
{
    LeftButtonBtn->setVisible(left);
    RightButtonBtn->setVisible(right);
    placeKeys();
}

void TLCDForm::setKeyEnabled(bool left, bool right)
{
    LeftButtonBtn->setEnabled(left);
    RightButtonBtn->setEnabled(right);
}

void TLCDForm::showLCD(const SLCDData& data, TColor colour)
{
    // The LCD is handed a pointer to a local copy, never to the caller's const data.
    SLCDData copy = data;
    LCD_836_100->SetColour(colour);
    LCD_836_100->WriteData(&copy);
}

void TLCDForm::setGridRows(int rowCount, int gridHeight)
{
    // The row count is set first so syncGridCells walks the new rows; the window fits run last,
    // once the grid has its new height.
    ParameterGrid->SetRowCount(rowCount);
    syncGridCells();
    ParameterGrid->setFixedHeight(gridHeight);
    fitWidth();
    fitHeight();
}

void TLCDForm::invalidateGrid()
{
    syncGridCells();
    ParameterGrid->update();
}

void TLCDForm::invalidateGridCells(int gridRow, bool value, bool condition)
{
    (void)value;
    (void)condition;
    // Both flags are ignored: the value and condition cells of the row are always recopied from
    // the logic.
    syncGridCells(gridRow);
}

void TLCDForm::syncGridCells(int gridRow)
{
    const TTableRow* row = logic_->rowOfGridRow(gridRow);
    // A grid row with no table row gets empty strings, so no stale text is left in it.
    ParameterGrid->SetCells(1, gridRow, row ? row->sValue : std::string());
    ParameterGrid->SetCells(2, gridRow, row ? row->sCondition : std::string());
}

void TLCDForm::syncGridCells()
{
    // Starts at 1 to leave the header row alone.
    for (int r = 1; r < ParameterGrid->RowCount(); ++r)
        syncGridCells(r);
}

void TLCDForm::ParameterGridDrawCell(QPainter& canvas, int ACol, int ARow, const QRect& Rect)
{
    if (logic_->settingCaptions)
        return;
    const TTableRow* row = logic_->rowOfGridRow(ARow);
    if (!row)
        return;
    canvas.fillRect(Rect, ColourToQt(row->Colour));
    // The text colour is chosen by the logic per row and column; column 0 and any column past 3
    // show sParameter.
    canvas.setPen(ColourToQt(logic_->CellTextColour(*row, ACol)));
    const std::string* text = &row->sParameter;
    switch (ACol) {
    case 1: text = &row->sValue; break;
    case 2: text = &row->sCondition; break;
    case 3: text = &row->sDescription; break;
    default: break;
    }
    // The 3-pixel indent is what fitWidth allows for in front of the description text.
    canvas.drawText(Rect.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(*text));
}

// ---------------------------------------------------------------------------
// Layout

void TLCDForm::SetSize(bool bExpand)
{
    // A call while hidden is dropped entirely, including expanded_; FormShow applies the normal
    // sizes when the form is next shown.
    if (!isVisible())
        return;
    expanded_ = bExpand;
    const TFormLayout& l = bExpand ? NormalLayout : SmallLayout;
    // Painting is held off while the geometry changes, so no half-resized form is drawn.
    setUpdatesEnabled(false);
    FlowDisplayGroup->setFixedHeight(l.groupHeight);
    if (auto* groupLayout = FlowDisplayGroup->layout()) {
        const QMargins m = groupLayout->contentsMargins();
        // Only the side margins change; top and bottom keep the constructor's 2 and 4.
        groupLayout->setContentsMargins(l.backgroundMargin, m.top(), l.backgroundMargin, m.bottom());
    }
    keyWidth_ = l.keyWidth;
    keyMarginTB_ = l.keyMarginTB;
    keyMarginLR_ = l.keyMarginLR;
    lcdMarginTB_ = l.lcdMarginTB;
    for (QPushButton* key : {LeftButtonBtn, RightButtonBtn}) {
        QFont font = key->font();
        font.setPointSize(l.keyFont);
        key->setFont(font);
    }
    LCD_836_100->SetShrunk(l.shrunk);
    ResultsTableGroup->setVisible(bExpand);
    // When embedded, the parent's layout decides the width.
    if (isWindow())
        resize(l.clientWidth, height());
    placeKeys();
    fitWidth();
    fitHeight();
    setUpdatesEnabled(true);
}

void TLCDForm::fitWidth()
{
    // A floating window is as wide as its rows need, so that no
    // description is cut ("Analog current output (4mA-20mA)"); the normal
    // width is the least.
    if (!isWindow() || !isVisible() || !expanded_)
        return;
    const QFontMetrics metrics(ParameterGrid->font());
    int description = metrics.horizontalAdvance(QStringLiteral("Description"));
    for (const TTableRow* row : logic_->rowmap())
        if (row)
            description = std::max(description, metrics.horizontalAdvance(QString::fromStdString(row->sDescription)));
    // The layout is activated so the grid's width reflects the current form before it is measured.
    if (layout())
        layout()->activate();
    // The cell's text starts 3 pixels in; as much again keeps it off the
    // grid line.
    const int grid = ColumnWidths[0] + ColumnWidths[1] + ColumnWidths[2] + 6 + description + 6;
    // The space around the grid plus what the grid needs: with descriptions up to 200 pixels the
    // grid needs 140 + 110 + 120 + 6 + 200 + 6 = 582, and a 603-wide form with a 579-wide grid
    // becomes 603 - 579 + 582 = 606. The form only ever grows here.
    const int needed = width() - ParameterGrid->width() + grid;
    if (needed > width())
        resize(needed, height());
}

void TLCDForm::fitHeight()
{
    if (!isWindow() || !isVisible())
        return;
    // Expanded counts the margins around the grid and 24 more; small mode has no table, so a
    // 75-high group gives 87.
    const int h = expanded_ ? FlowDisplayGroup->height() + ParameterGrid->height() + 2 * GridTopMargin + 24
                            : FlowDisplayGroup->height() + 12;
    resize(width(), h);
}

void TLCDForm::placeKeys()
{
    // The keys stand at the left and right edges of the grey background
    // with their margins; the LCD fills what lies between them.
    const QRect area = LCDBackground->rect();
    // Keys are at least 16 pixels tall: a 40-high background with 18-pixel margins gives 4, raised
    // to 16 and centred at top 12.
    const int keyHeight = std::max(area.height() - 2 * keyMarginTB_, 16);
    const int keyTop = (area.height() - keyHeight) / 2;
    int left = 0, right = area.width();
    if (LeftButtonBtn->isVisibleTo(LCDBackground)) {
        LeftButtonBtn->setGeometry(keyMarginLR_, keyTop, keyWidth_, keyHeight);
        // The LCD starts past the key and a margin on both of its sides: 6 + 48 + 6 = 60 in the
        // normal mode.
        left = keyMarginLR_ + keyWidth_ + keyMarginLR_;
    }
    if (RightButtonBtn->isVisibleTo(LCDBackground)) {
        RightButtonBtn->setGeometry(area.width() - keyMarginLR_ - keyWidth_, keyTop, keyWidth_, keyHeight);
        right = area.width() - keyMarginLR_ - keyWidth_ - keyMarginLR_;
    }
    // Both sizes are clamped at zero so a narrow or short background never gives a negative
    // geometry.
    LCD_836_100->setGeometry(left, lcdMarginTB_, std::max(right - left, 0),
                             std::max(area.height() - 2 * lcdMarginTB_, 0));
}

void TLCDForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The logic learns the form is visible before FormShow, and isVisible is already true here, so
    // SetSize does not return early.
    logic_->viewShown(true);
    FormShow();
}

void TLCDForm::hideEvent(QHideEvent* event)
{
    // The logic is told before the base handler runs.
    logic_->viewShown(false);
    QWidget::hideEvent(event);
}

void TLCDForm::FormShow()
{
    SetSize(true);
}

bool TLCDForm::eventFilter(QObject* watched, QEvent* event)
{
    // Resize alone is not enough: keys whose visibility changed while the background was hidden
    // are placed again when it shows.
    if (watched == LCDBackground && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeKeys();
    if (watched == ParameterGrid && event->type() == QEvent::Resize) {
        // The Description column takes what the other three leave.
        const int rest = ParameterGrid->width() - ColumnWidths[0] - ColumnWidths[1] - ColumnWidths[2] - 6;
        ParameterGrid->SetColWidths(3, std::max(rest, 0));
    }
    return QWidget::eventFilter(watched, event);
}
