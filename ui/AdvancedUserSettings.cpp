/*
 * Shows the advanced settings page: a bar chart widget for signal strength, and
 * `TAdvancedUserForm`, which lays out its groups and wires each widget to one of two logic
 * objects. Page settings go to `page_`. The PIN buttons and lock boxes go to `ops_`. For most
 * edits, `collect` first copies the widget values into `page_.controls()` and then calls the
 * matching `page_` handler. The render methods write logic state back with the input widgets'
 * signals blocked, so that rendering never re-enters the handlers. The show and hide events keep
 * `page_` told whether the page is visible.
 */
#include "ui/AdvancedUserSettings.h"

#include "ui/ControlStateQt.h"
#include "ui/NumberEditQt.h"
#include "ui/PINDlg.h"
#include "ui/UiUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

// Sets a minimum size of 280 x 150 so that the title, the axis labels and the bars keep some room.
TSignalChart::TSignalChart(QWidget* parent) : QWidget(parent)
{
    setObjectName("AmplitudeGraph");
    setToolTip("Current Ultrasonic Signal Strength %");
    setMinimumSize(280, 150);
}

// Copies the whole array and only schedules a repaint. The drawing happens later, in `paintEvent`,
// on the event loop.
void TSignalChart::setBars(const std::array<TSignalBar, SignalBarCount>& bars)
{
    bars_ = bars;
    update();
}

// The title row takes one font height plus 4, and the left axis takes the width of "100" plus 6.
// The plot is what remains above a bottom row for the index labels. A y label sits at bottom −
// height·v/100; with a plot 100 px high whose bottom is at 120, the label 50 sits at y = 70. An x
// label x sits over the centre of slot x, at left + width·(2x+1)/(2·`SignalBarCount`).
void TSignalChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const int titleH = fontMetrics().height() + 4;
    p.drawText(QRect(0, 0, width(), titleH), Qt::AlignCenter, "Signal Position");
    const int axisW = fontMetrics().horizontalAdvance("100") + 6;
    const QRect plot(axisW, titleH, width() - axisW - 4, height() - titleH - fontMetrics().height() - 6);
    p.setPen(palette().text().color());
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    for (int v : {0, 50, 100}) {
        const int y = plot.bottom() - plot.height() * v / 100;
        p.drawText(QRect(0, y - titleH / 2, axisW - 3, titleH), Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
    }
    for (int x : {0, 10, 20, 30}) {
        const int px = plot.left() + (plot.width() * (2 * x + 1)) / (2 * SignalBarCount);
        p.drawText(QRect(px - 15, plot.bottom() + 2, 30, fontMetrics().height()), Qt::AlignCenter, QString::number(x));
    }
    // Bars 100 % wide: each fills its slot.
    for (int k = 0; k < SignalBarCount; ++k) {
        const int left = plot.left() + plot.width() * k / SignalBarCount;
        const int right = plot.left() + plot.width() * (k + 1) / SignalBarCount;
        const int h = static_cast<int>(plot.height() * std::min(bars_[k].value, 100.0) / 100.0);
        p.fillRect(QRect(left, plot.bottom() - h + 1, right - left, h), ColourToQt(bars_[k].colour));
    }
}

// Starts null; nothing in this file assigns it.
TAdvancedUserForm* advancedUserForm = nullptr;

namespace {

// Applies the same state twice: first the control part, then the enabled flag.
void applyBoth(QWidget* widget, const TControlState& state)
{
    applyControl(widget, state);
    applyEnabled(widget, state);
}

}  // namespace

// Until `showEvent` says otherwise, `page_` is told the page is hidden, so it starts out treating
// the page as not visible.
TAdvancedUserForm::TAdvancedUserForm(QWidget* parent) : QWidget(parent)
{
    // Hidden until its page is first shown.
    page_.viewShown(false);
    setObjectName("advancedUserForm");
    setWindowTitle(Caption);
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    AccessGroup = new QGroupBox(" Meter PIN ", this);
    AccessGroup->setObjectName("AccessGroup");
    auto* grid = new QGridLayout(AccessGroup);
    SetPasswordBtn = new QPushButton("Create Meter PIN", AccessGroup);
    SetPasswordBtn->setObjectName("SetPasswordBtn");
    btLogonoff = new QPushButton("Log Off", AccessGroup);
    btLogonoff->setObjectName("btLogonoff");
    LockAvcOnlyBox = new QCheckBox("Advanced Tab protected with PIN", AccessGroup);
    LockAvcOnlyBox->setObjectName("LockAvcOnlyBox");
    LockAllBox = new QCheckBox("User Settings Tab protected with PIN", AccessGroup);
    LockAllBox->setObjectName("LockAllBox");
    grid->addWidget(SetPasswordBtn, 0, 0);
    grid->addWidget(btLogonoff, 1, 0);
    grid->addWidget(LockAvcOnlyBox, 0, 1);
    grid->addWidget(LockAllBox, 1, 1);

    MedianGroup = named(new QGroupBox(" Median Filter ", this), "MedianGroup");
    auto* medianLayout = new QVBoxLayout(MedianGroup);
    ResponseFilterList = named(new QComboBox(MedianGroup), "ResponseFilterList");
    medianLayout->addWidget(ResponseFilterList);

    SpecialOptionsGroup = named(new QGroupBox("Special Options", this), "SpecialGroup");
    auto* specialLayout = new QGridLayout(SpecialOptionsGroup);
    cbLimitGain = named(new QCheckBox("Limit gain", SpecialOptionsGroup), "cbLimitGain");
    cbDisableTempComp =
        named(new QCheckBox("Disable Temperature compensation", SpecialOptionsGroup), "cbDisableTempComp");
    lFlowDetectionTimeout =
        named(new QLabel("Liquid detection timeout (s):", SpecialOptionsGroup), "lFlowDetectionTimeout");
    leFlowDetectionTimeout = named(new QLineEdit(SpecialOptionsGroup), "leFlowDetectionTimeout");
    leFlowDetectionTimeout->setMaximumWidth(60);
    specialLayout->addWidget(cbLimitGain, 0, 0, 1, 2);
    specialLayout->addWidget(cbDisableTempComp, 1, 0, 1, 2);
    specialLayout->addWidget(lFlowDetectionTimeout, 2, 0);
    specialLayout->addWidget(leFlowDetectionTimeout, 2, 1);

    ZeroNullGroup = named(new QGroupBox(" Zero Null Feature ", this), "ZeroNullGroup");
    auto* zeroLayout = new QHBoxLayout(ZeroNullGroup);
    ZeroNullBtn = named(new QPushButton("Capture Null", ZeroNullGroup), "ZeroNullBtn");
    ZeroNullPanel = named(new QLabel(ZeroNullGroup), "ZeroNullPanel");
    ZeroNullPanel->setAlignment(Qt::AlignCenter);
    // The panel's minimum width comes from a sample caption plus 16 px of room.
    ZeroNullPanel->setMinimumWidth(fontMetrics().horizontalAdvance(QString::fromUtf8("\u25B2 Nulling \u25C4")) + 16);
    ZeroNullPanel->setFrameShape(QFrame::Panel);
    ZeroNullPanel->setFrameShadow(QFrame::Sunken);
    RmvZeroNullBtn = named(new QPushButton("Remove", ZeroNullGroup), "RmvZeroNullBtn");
    zeroLayout->addWidget(ZeroNullBtn);
    zeroLayout->addWidget(ZeroNullPanel, 1);
    zeroLayout->addWidget(RmvZeroNullBtn);

    SpeedGroup = named(new QGroupBox(" Fluid Speed of Sound Adjustment ", this), "WindowControlGroup");
    auto* speedLayout = new QGridLayout(SpeedGroup);
    AmplitudeGraph = new TSignalChart(SpeedGroup);
    SpeedAdjustBar = named(new QSlider(Qt::Horizontal, SpeedGroup), "SpeedAdjustBar");
    // The slider moves in whole steps from −8 to 4, with a tick under each step.
    SpeedAdjustBar->setRange(-8, 4);
    SpeedAdjustBar->setPageStep(1);
    SpeedAdjustBar->setTickPosition(QSlider::TicksBelow);
    SpeedAdjustBar->setTickInterval(1);
    SlowBtn = named(new QPushButton("Slower", SpeedGroup), "SlowBtn");
    FastBtn = named(new QPushButton("Faster", SpeedGroup), "FastBtn");
    speedLayout->addWidget(AmplitudeGraph, 0, 0, 1, 3);
    speedLayout->addWidget(SlowBtn, 1, 0);
    speedLayout->addWidget(SpeedAdjustBar, 1, 1);
    speedLayout->addWidget(FastBtn, 1, 2);

    TotalAccPanel = named(new QWidget(this), "TotalAccPanel");
    auto* totalLayout = new QHBoxLayout(TotalAccPanel);
    totalLayout->setContentsMargins(0, 0, 0, 0);
    totalLayout->addWidget(new QLabel("Total Accumulated Flow:", TotalAccPanel));
    ltotalAccFlow = named(new QLabel("Not Available", TotalAccPanel), "ltotalAccFlow");
    totalLayout->addWidget(ltotalAccFlow, 1);
    clearTotalAccBtn = named(new QPushButton("Clear", TotalAccPanel), "clearTotalAccBtn");
    totalLayout->addWidget(clearTotalAccBtn);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(MedianGroup);
    left->addWidget(SpecialOptionsGroup);
    left->addWidget(ZeroNullGroup);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(SpeedGroup, 1);
    right->addWidget(TotalAccPanel);
    columns->addLayout(left);
    columns->addLayout(right, 1);
    layout->addLayout(columns, 1);
    // Below both columns, so that the lock boxes' texts show whole.
    layout->addWidget(AccessGroup);

    // `collect` runs first so that `AdvancedParamChange` reads the widgets' current values, not
    // stale ones. The list and the two check boxes share this lambda. The slider calls
    // `AdvanceParamExit` instead.
    const auto change = [this] {
        collect();
        page_.AdvancedParamChange();
    };
    connect(ResponseFilterList, &QComboBox::currentIndexChanged, this, change);
    connect(cbLimitGain, &QCheckBox::clicked, this, change);
    connect(cbDisableTempComp, &QCheckBox::clicked, this, change);
    // The number edit gets two callbacks: one for each text change and one for committing the
    // text. Both pass the raw text for `page_` to check.
    WireNumberEdit(leFlowDetectionTimeout, this,
                   {[this] { page_.TimeoutEdited(leFlowDetectionTimeout->text().toStdString()); },
                    [this] { page_.TimeoutCommitted(leFlowDetectionTimeout->text().toStdString()); }});
    connect(SpeedAdjustBar, &QSlider::valueChanged, this, [this] {
        collect();
        page_.AdvanceParamExit();
    });
    // Slower sends −1 and Faster sends +1 to the same `SpeedClick` handler.
    connect(SlowBtn, &QPushButton::clicked, this, [this] { page_.SpeedClick(-1); });
    connect(FastBtn, &QPushButton::clicked, this, [this] { page_.SpeedClick(1); });
    connect(ZeroNullBtn, &QPushButton::clicked, this, [this] { ZeroNullBtnClick(); });
    connect(RmvZeroNullBtn, &QPushButton::clicked, this, [this] { RmvZeroNullBtnClick(); });
    connect(clearTotalAccBtn, &QPushButton::clicked, this, [this] { clearTotalAccBtnClick(); });
    // This hook lets the PIN logic ask the page to reapply its restrictions. It is set before the
    // first render and before any lock box can be clicked.
    ops_.host().applyPageRestrictions = [this] { page_.ApplyRestrictions(); };
    renderAdvancedControls(page_.controls());
    renderSignalBars(page_.controls().bars);

    connect(btLogonoff, &QPushButton::clicked, this, [this] { LogOnOff(); });
    connect(SetPasswordBtn, &QPushButton::clicked, this, [this] { SetPasswordBtnClick(); });
    connect(LockAllBox, &QCheckBox::clicked, this, [this] { ops_.ChangeUserRestrictions(); });
    connect(LockAvcOnlyBox, &QCheckBox::clicked, this, [this] { ops_.ChangeAdvancedRestrictions(); });
    renderPinControls(ops_.controls());
}

// Uses `pinDialog_` when one is set and otherwise the global `PINForm`. When neither exists, it
// returns false and leaves `wPIN` untouched.
bool TAdvancedUserForm::runPinDialog(PINProcess process, std::uint16_t& wPIN)
{
    TPINForm* dialog = pinDialog_ ? pinDialog_ : PINForm;
    return dialog && dialog->execute(process, wPIN);
}

void TAdvancedUserForm::renderPinControls(const TPinControls& c)
{
    // The lock boxes are silenced while their checked state is written, so that rendering `ops_`'s
    // state emits nothing back. An empty caption falls back to the button's default text.
    const QSignalBlocker quietAll(LockAllBox);
    const QSignalBlocker quietAdvanced(LockAvcOnlyBox);
    LockAllBox->setChecked(c.LockAllBox.checked);
    LockAllBox->setEnabled(c.LockAllBox.enabled);
    LockAvcOnlyBox->setChecked(c.LockAvcOnlyBox.checked);
    LockAvcOnlyBox->setEnabled(c.LockAvcOnlyBox.enabled);
    btLogonoff->setText(QString::fromStdString(c.btLogonoff.caption.empty() ? "Log Off" : c.btLogonoff.caption));
    btLogonoff->setVisible(c.btLogonoff.visible);
    SetPasswordBtn->setText(
        QString::fromStdString(c.SetPasswordBtn.caption.empty() ? "Create Meter PIN" : c.SetPasswordBtn.caption));
    SetPasswordBtn->setEnabled(c.SetPasswordBtn.enabled);
}

void TAdvancedUserForm::collect()
{
    TAdvancedPageControls& c = page_.controls();
    // These five widget values are the only ones copied into the page's model. Buttons and panels
    // carry no user input.
    c.ResponseFilterList.itemIndex = ResponseFilterList->currentIndex();
    c.cbLimitGain.checked = cbLimitGain->isChecked();
    c.cbDisableTempComp.checked = cbDisableTempComp->isChecked();
    c.leFlowDetectionTimeout.text = leFlowDetectionTimeout->text().toStdString();
    c.SpeedAdjustBar.position = SpeedAdjustBar->value();
}

void TAdvancedUserForm::UpdateSettingsFromDisplay(SUserConfig& s)
{
    // Hands the reading of settings to `page_`, which fills `s` from its own controls model.
    page_.readBack(s);
}

void TAdvancedUserForm::renderAdvancedControls(const TAdvancedPageControls& c)
{
    // `setCurrentIndex`, `setValue` and the like emit change signals that are wired to `collect`
    // and the `page_` handlers. Without these blockers, a render would feed its own values back
    // into the logic while the logic is still rendering.
    const QSignalBlocker quietList(ResponseFilterList);
    const QSignalBlocker quietBar(SpeedAdjustBar);
    const QSignalBlocker quietGain(cbLimitGain);
    const QSignalBlocker quietTemp(cbDisableTempComp);
    const QSignalBlocker quietTimeout(leFlowDetectionTimeout);
    applyGroup(MedianGroup, c.MedianGroup);
    applyGroup(SpecialOptionsGroup, c.SpecialOptionsGroup);
    applyGroup(ZeroNullGroup, c.ZeroNullGroup);
    applyGroup(SpeedGroup, c.SpeedGroup);
    applyList(ResponseFilterList, c.ResponseFilterList);
    applyCheck(cbLimitGain, c.cbLimitGain);
    applyCheck(cbDisableTempComp, c.cbDisableTempComp);
    // The lists', boxes' and groups' enabled states (a group's reaches its
    // controls as a tree).
    applyEnabled(MedianGroup, c.MedianGroup);
    applyEnabled(SpecialOptionsGroup, c.SpecialOptionsGroup);
    applyEnabled(ZeroNullGroup, c.ZeroNullGroup);
    applyEnabled(SpeedGroup, c.SpeedGroup);
    applyEnabled(ResponseFilterList, c.ResponseFilterList);
    applyEnabled(cbLimitGain, c.cbLimitGain);
    applyEnabled(cbDisableTempComp, c.cbDisableTempComp);
    // The look of every number edit: a refused text in the error fill.
    applyEdit(leFlowDetectionTimeout, c.leFlowDetectionTimeout);
    applyEnabled(leFlowDetectionTimeout, c.leFlowDetectionTimeout);
    // The timeout's caption label follows the edit's visible flag, so the two hide together.
    lFlowDetectionTimeout->setVisible(c.leFlowDetectionTimeout.visible);
    applyBoth(SpeedAdjustBar, c.SpeedAdjustBar);
    // The position is written after the state is applied, while the slider's signals are still
    // blocked.
    SpeedAdjustBar->setValue(c.SpeedAdjustBar.position);
    applyBoth(SlowBtn, c.SlowBtn);
    applyBoth(FastBtn, c.FastBtn);
    applyBoth(ZeroNullBtn, c.ZeroNullBtn);
    applyBoth(RmvZeroNullBtn, c.RmvZeroNullBtn);
    // The panels show text and colours only; they are written directly rather than through
    // `applyBoth`'s value part.
    ZeroNullPanel->setText(uiText(c.ZeroNullPanel.caption));
    applyPanelColours(ZeroNullPanel, c.ZeroNullPanel.colour, c.ZeroNullPanel.fontColour);
    applyBoth(TotalAccPanel, c.TotalAccPanel);
    applyBoth(clearTotalAccBtn, c.clearTotalAccBtn);
    ltotalAccFlow->setText(uiText(c.ltotalAccFlow.caption));
    applyPanelColours(ltotalAccFlow, c.ltotalAccFlow.colour, c.ltotalAccFlow.fontColour);
}

void TAdvancedUserForm::renderSignalBars(const std::array<TSignalBar, SignalBarCount>& bars)
{
    AmplitudeGraph->setBars(bars);
}

// The base handler runs first. Then `page_` learns that the page is visible.
void TAdvancedUserForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    page_.viewShown(true);
}

// `page_` learns that the page is hidden before the base handler runs, which mirrors the order in
// `showEvent`.
void TAdvancedUserForm::hideEvent(QHideEvent* event)
{
    page_.viewShown(false);
    QWidget::hideEvent(event);
}
