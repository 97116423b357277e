/*
 * Builds the meter-settings frame and passes its state to and from TInterfaceFrameLogic. The
 * constructor lays out a fixed-width display and calibration column, a connections area (pins,
 * relay, magnetic switch, analog output) and a three-panel status bar. It then hooks each
 * control's user event to a forwarder. The logic reads the controls through collect and writes
 * them back through render. While render runs, the rendering_ flag keeps the handlers, which fire
 * on programmatic changes, from reaching the logic. A single-shot timer, restarted while the user
 * types, ends the typing pause by calling the logic's typingPauseEnded.
 */
#include "ui/InterfacePanel.h"

#include "ui/ControlStateQt.h"
#include "ui/NumberEditQt.h"
#include "ui/PinIO.h"
#include "ui/PinSelection.h"
#include "ui/UiUtils.h"
#include "ui/VolatileActionDlg.h"
#include "ui/controls/StatusPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QGroupBox* group(QWidget* parent, const char* name, const char* title)
{
    auto* g = named(new QGroupBox(QString::fromUtf8(title), parent), name);
    return g;
}

// Fixed width, in pixels, for the numeric edits built through namedEdit; the relay hysteresis edit
// is narrower at 36 so its two step buttons fit beside it.
constexpr int EditWidth = 58;

// A check box captioned on its left, as the frame's captions end in ":".
QCheckBox* leftCheck(QWidget* parent, const char* name, const char* text)
{
    auto* box = named(new QCheckBox(QString::fromUtf8(text), parent), name);
    // Right-to-left puts the box after its caption, so it lines up with the form rows above, whose
    // captions sit on the left.
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
}

QFormLayout* form(QWidget* parent)
{
    auto* f = new QFormLayout(parent);
    f->setContentsMargins(6, 4, 6, 4);
    f->setHorizontalSpacing(6);
    f->setVerticalSpacing(3);
    f->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Fields keep their size hint instead of stretching to the form's width, so a long list item
    // never widens the column.
    f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    return f;
}

}  // namespace

TInterfaceFrame::TInterfaceFrame(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("InterfaceFrame"));
    // The logic is created before any control exists and is handed this frame as its view.
    logic_ = std::make_unique<TInterfaceFrameLogic>(static_cast<IInterfaceFrameView&>(*this));

    // The frame's own compact type: a condensed face where the system has
    // one, so that the meter's whole settings fit the window.
    QFont small = font();
    // Setting both point size and condensed stretch on the frame's font makes every child built
    // below inherit them, unless a child sets its own font.
    small.setPointSizeF(8.0);
    small.setStretch(QFont::Condensed);
    setFont(small);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 0);
    outer->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("LeftPanel"));
    // The left column has a fixed width; only the External Connections group takes the row's spare
    // space, through its stretch of 1.
    left->setFixedWidth(182);
    buildDisplayColumn(left);
    row->addWidget(left);
    ExternalGroup = group(this, "ExternalGroup", " External Connections ");
    // This call creates the pin selection and pin detail frames, so it must run before the loop
    // further down that wires their callbacks.
    buildConnections(ExternalGroup);
    row->addWidget(ExternalGroup, 1);
    outer->addLayout(row, 1);

    UserStatusBar = named(new QStatusBar(this), "UserStatusBar");
    UserStatusBar->setSizeGripEnabled(false);
    // Width 0 marks the last panel as unfixed: it gets stretch 1 and takes what the first two
    // fixed panels (150 and 300) leave.
    static constexpr int widths[3] = {150, 300, 0};
    for (int i = 0; i < 3; ++i) {
        // A panel shows what of its text fits and holds the rest in its
        // hint: a text never widens the frame.
        auto* panel = new TStatusPanel(UserStatusBar);
        panel->setObjectName(QStringLiteral("UserStatusPanel%1").arg(i));
        if (widths[i] > 0)
            panel->setFixedWidth(widths[i]);
        // One text line plus the frame on top and bottom; for example, a 13-pixel font line with a
        // 1-pixel frame gives a 15-pixel panel.
        panel->setFixedHeight(panel->fontMetrics().height() + 2 * panel->frameWidth());
        statusPanels_[i] = panel;
        UserStatusBar->addWidget(panel, widths[i] > 0 ? 0 : 1);
    }
    outer->addWidget(UserStatusBar);

    UpdateSettingsTimer = new QTimer(this);
    UpdateSettingsTimer->setObjectName(QStringLiteral("UpdateSettingsTimer"));
    UpdateSettingsTimer->setInterval(UpdateSettingsInterval_ms);
    // Single-shot, so one typing pause produces one timeout; restartUpdateSettingsTimer pushes
    // that timeout back on every edit.
    UpdateSettingsTimer->setSingleShot(true);
    connect(UpdateSettingsTimer, &QTimer::timeout, this, [this] {
        UpdateSettingsTimer->stop();
        // A timeout that lands during render is dropped, not deferred.
        if (!rendering_)
            logic_->typingPauseEnded();
    });

    // The three pin selection and detail frames.
    for (int i = 0; i < 3; ++i) {
        // The arrays are filled by buildConnections above, so every entry is non-null here.
        TPinFrame* pin = PinDetailFrames[i];
        pin->userChangeEvent = [this] { InterfaceChange(); };
        pin->userDelayedChangeEvent = [this] { updateLater(); };
        // Each lambda captures i by value, so each detail frame reports its own index (0, 1 or 2)
        // to the logic.
        pin->thresholdEdited = [this, i] { logic_->PinThresholdEdited(i); };
        pin->thresholdExit = [this, i] { logic_->PinThresholdExit(i); };
        pin->hysteresisStep = [this, i](bool up) {
            up ? logic_->PinHysteresisUpBtnClick(i) : logic_->PinHysteresisDownBtnClick(i);
        };
        // The selection frames have a single change hook, which commits immediately; they have no
        // delayed path.
        PinSelectionFrames[i]->notifyChangeToParent = [this] { InterfaceChange(); };
    }
}

TInterfaceFrame::~TInterfaceFrame()
{
    // The logic goes first: no queued work may reach the widgets.
    logic_.reset();
}

void TInterfaceFrame::buildDisplayColumn(QWidget* column)
{
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(3);

    // Group titles keep their padding spaces as written; they are shown as given.
    DisplayGroup = group(column, "DisplayGroup", " Display Appearance  ");
    {
        auto* inner = new QVBoxLayout(DisplayGroup);
        inner->setContentsMargins(4, 2, 4, 4);
        inner->setSpacing(2);
        // LCDGroup is a child of DisplayGroup, so disabling DisplayGroup also disables the four
        // LCD lists.
        LCDGroup = group(DisplayGroup, "LCDGroup", " LCD Options ");
        QFormLayout* f = form(LCDGroup);
        ModeList = named(new QComboBox(LCDGroup), "ModeList");
        RateDPList = named(new QComboBox(LCDGroup), "RateDPList");
        TotalDPList = named(new QComboBox(LCDGroup), "TotalDPList");
        ViewingFilterList = named(new QComboBox(LCDGroup), "ViewingFilterList");
        f->addRow(namedLabel(LCDGroup, "ModeLabel", "Mode:"), ModeList);
        f->addRow(namedLabel(LCDGroup, "RateDPLabel", "Rate DP:"), RateDPList);
        f->addRow(namedLabel(LCDGroup, "TotalDPLabel", "Total DP:"), TotalDPList);
        f->addRow(namedLabel(LCDGroup, "ViewingFilterLabel", "Viewing Filter:"), ViewingFilterList);
        inner->addWidget(LCDGroup);
        AccNegFlowBox = leftCheck(DisplayGroup, "AccNegFlowBox", "Decrease Total for -ve flow:");
        cbRHbutResetsTotal = leftCheck(DisplayGroup, "cbRHbutResetsTotal", "Right-hand button resets Total:");
        inner->addWidget(AccNegFlowBox, 0, Qt::AlignLeft);
        inner->addWidget(cbRHbutResetsTotal, 0, Qt::AlignLeft);
    }
    box->addWidget(DisplayGroup);

    // A second display group, holding one mode list; render sets it up separately from
    // DisplayGroup through its own applyGroup call.
    TessiqLinkLCDGroup = group(column, "TessiqLinkLCDGroup", "Display Appearance");
    {
        QFormLayout* f = form(TessiqLinkLCDGroup);
        TessiqLinkModeList = named(new QComboBox(TessiqLinkLCDGroup), "TessiqLinkModeList");
        f->addRow(namedLabel(TessiqLinkLCDGroup, "TessiqLinkModeLabel", "Mode:"), TessiqLinkModeList);
    }
    box->addWidget(TessiqLinkLCDGroup);

    ScaleGroup = group(column, "ScaleGroup", " Calibration Settings ");
    {
        auto* stack = new QVBoxLayout(ScaleGroup);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        // The unit lists have short labels and long items; the edits long
        // labels: two label columns.
        auto* unitsPart = new QWidget(ScaleGroup);
        auto* editsPart = new QWidget(ScaleGroup);
        stack->addWidget(unitsPart);
        stack->addWidget(editsPart);
        QFormLayout* u = form(unitsPart);
        // The units form has no bottom margin so it joins the edits form below without a gap; the
        // stack layout itself has no spacing.
        u->setContentsMargins(6, 4, 6, 0);
        QFormLayout* f = form(editsPart);
        UnitList = named(new QComboBox(ScaleGroup), "UnitList");
        RateList = named(new QComboBox(ScaleGroup), "RateList");
        for (QComboBox* list : {UnitList, RateList}) {
            // Drawn bold unless the list's Tag is -1.
            QFont bold = list->font();
            // The bold choice is read from each list's tag when the frame is built; it is not
            // applied again later.
            bold.setBold(WidgetTag(list) != -1);
            list->setFont(bold);
        }
        u->addRow(namedLabel(ScaleGroup, "UnitLabel", "Units:"), UnitList);
        u->addRow(namedLabel(ScaleGroup, "RateLabel", "Per:"), RateList);
        SetFactorLabel = namedLabel(ScaleGroup, "SetFactorLabel", "Scale Factor:");
        SetFactorEdit = namedEdit(ScaleGroup, "SetFactorEdit", EditWidth);
        f->addRow(SetFactorLabel, SetFactorEdit);
        DensityLabel = namedLabel(ScaleGroup, "DensityLabel", "Density(kg/l):");
        DensityEdit = namedEdit(ScaleGroup, "DensityEdit", EditWidth);
        f->addRow(DensityLabel, DensityEdit);
        LowFlowCutOffLabel = namedLabel(ScaleGroup, "LowFlowCutOffLabel", "Low Cut off");
        LowFlowCutOffEdit = namedEdit(ScaleGroup, "LowFlowCutOffEdit", EditWidth);
        f->addRow(LowFlowCutOffLabel, LowFlowCutOffEdit);
    }
    box->addWidget(ScaleGroup);

    logoGroupbox = group(column, "logoGroupbox", "");
    {
        auto* logos = new QHBoxLayout(logoGroupbox);
        logos->setContentsMargins(4, 4, 4, 4);
        // slot is a reference to the member pointer, so each call both creates the label and
        // stores it in the named member.
        auto mark = [this](QLabel*& slot, const char* name, const char* text, TRgb colour) {
            slot = namedLabel(logoGroupbox, name, text);
            slot->setAlignment(Qt::AlignCenter);
            slot->setStyleSheet(
                QStringLiteral("font: bold italic 16pt; color: %1;").arg(ColourToQt(colour).name()));
        };
        mark(tessiq, "tessiq", "tessiq", Palette::TessiqBlue);
        mark(lumetto, "lumetto", "lumetto", Palette::LumettoGreen);
        mark(dorvex, "dorvex", "dorvex", Palette::DorvexRed);
        for (QLabel* l : {tessiq, lumetto, dorvex})
            logos->addWidget(l);
    }
    box->addWidget(logoGroupbox);
    // The stretch at the bottom keeps the groups at their natural height at the top of the
    // fixed-width column.
    box->addStretch(1);

    for (QComboBox* list : {ModeList, RateDPList, TotalDPList, ViewingFilterList, UnitList, RateList,
                            TessiqLinkModeList})
        list->setMinimumWidth(80);
    // activated fires only when the user picks an item, not on setCurrentIndex, so render does not
    // trigger these; each of the four LCD lists reports itself as the sender.
    connect(ModeList, &QComboBox::activated, this, [this] { commitFrom(CFrameSender::ModeList); });
    connect(RateDPList, &QComboBox::activated, this, [this] { commitFrom(CFrameSender::RateDPList); });
    connect(TotalDPList, &QComboBox::activated, this, [this] { commitFrom(CFrameSender::TotalDPList); });
    connect(ViewingFilterList, &QComboBox::activated, this,
            [this] { commitFrom(CFrameSender::ViewingFilterList); });
    // RateUnitChange.
    for (QComboBox* list : {UnitList, RateList, TessiqLinkModeList})
        connect(list, &QComboBox::activated, this, [this] { InterfaceChange(); });
    // clicked, unlike toggled, is emitted only by a user click or click(), not by setChecked from
    // render.
    for (QCheckBox* box2 : {AccNegFlowBox, cbRHbutResetsTotal})
        connect(box2, &QCheckBox::clicked, this, [this] { InterfaceChange(); });
    for (QLineEdit* e : {SetFactorEdit, DensityEdit, LowFlowCutOffEdit})
        wireEdit(e);
}

void TInterfaceFrame::buildConnections(QWidget* area)
{
    auto* columns = new QHBoxLayout(area);
    columns->setContentsMargins(3, 0, 3, 2);
    columns->setSpacing(3);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(3);
    // The three pin selection frames are stacked in one group; their matching detail frames are
    // built further down in the right-hand column.
    PinAssignmentGroup = group(area, "PinAssignmentGroup", " Pin Assignments ");
    {
        auto* pins = new QVBoxLayout(PinAssignmentGroup);
        pins->setContentsMargins(2, 0, 2, 0);
        pins->setSpacing(2);
        for (int i = 0; i < 3; ++i) {
            PinSelectionFrames[i] = new TPinSelectionFrame(PinAssignmentGroup);
            PinSelectionFrames[i]->setObjectName(QStringLiteral("PinSelFrame%1").arg(i));
            pins->addWidget(PinSelectionFrames[i]);
        }
        pins->addStretch(1);
    }
    middle->addWidget(PinAssignmentGroup);

    RelayGroup = group(area, "RelayGroup", " Relay ");
    {
        auto* grid = new QGridLayout(RelayGroup);
        grid->setContentsMargins(6, 2, 6, 4);
        grid->setHorizontalSpacing(4);
        grid->setVerticalSpacing(2);
        RelayModeLabel = namedLabel(RelayGroup, "RelayModeLabel", "Relay Mode:");
        grid->addWidget(RelayModeLabel, 0, 0, 1, 3);
        RelayModePanel = named(new QWidget(RelayGroup), "RelayModePanel");
        auto* modes = new QGridLayout(RelayModePanel);
        modes->setContentsMargins(0, 0, 0, 0);
        modes->setHorizontalSpacing(6);
        modes->setVerticalSpacing(0);
        RelayNotUsedRB = named(new QRadioButton(QStringLiteral("Not used"), RelayModePanel), "RelayNotUsedRB");
        RelayRateRB = named(new QRadioButton(QStringLiteral("Flow switch"), RelayModePanel), "RelayRateRB");
        // This radio button has no text of its own; its caption is the separate label
        // lRelayBatchMode, which render can style on its own and whose buddy is this button.
        RelayBatchModeRB = named(new QRadioButton(RelayModePanel), "RelayBatchModeRB");
        lRelayBatchMode = namedLabel(RelayModePanel, "lRelayBatchMode", "Batch Control");
        lRelayBatchMode->setBuddy(RelayBatchModeRB);
        NoLiquidRBtn = named(new QRadioButton(QStringLiteral("  No   Liquid"), RelayModePanel), "NoLiquidRBtn");
        modes->addWidget(RelayNotUsedRB, 0, 0);
        modes->addWidget(RelayRateRB, 0, 1, 1, 2);
        auto* batch = new QHBoxLayout;
        batch->setSpacing(0);
        batch->addWidget(RelayBatchModeRB);
        batch->addWidget(lRelayBatchMode);
        batch->addStretch(1);
        modes->addLayout(batch, 1, 0);
        modes->addWidget(NoLiquidRBtn, 1, 1, 1, 2);
        grid->addWidget(RelayModePanel, 1, 0, 1, 3);
        RelayThresholdLabel = namedLabel(RelayGroup, "RelayThresholdLabel", "Threshold:");
        RelayThresholdLabel->setWordWrap(true);
        RelayRateFlowBatchTotalEdit = namedEdit(RelayGroup, "RelayRateFlowBatchTotalEdit", EditWidth);
        grid->addWidget(RelayThresholdLabel, 2, 0, 1, 2);
        grid->addWidget(RelayRateFlowBatchTotalEdit, 2, 2);
        AutoCompensateBox = named(new QCheckBox(QStringLiteral("Auto compensate"), RelayGroup), "AutoCompensateBox");
        // The box is created hidden but still takes grid row 3, and collect and render still read
        // and write its check state.
        AutoCompensateBox->hide();
        grid->addWidget(AutoCompensateBox, 3, 0, 1, 3);
        RelayHysteresisLabel = namedLabel(RelayGroup, "RelayHysteresisLabel", "Hysteresis (%):");
        RelayHysteresisEdit = named(new QLineEdit(RelayGroup), "RelayHysteresisEdit");
        RelayHysteresisEdit->setFixedWidth(36);
        RelayHysteresisDownBtn = named(new QPushButton(QStringLiteral("-"), RelayGroup), "RelayHysteresisDownBtn");
        RelayHysteresisUpBtn = named(new QPushButton(QStringLiteral("+"), RelayGroup), "RelayHysteresisUpBtn");
        // Both step buttons get a fixed 22 by 20 size so they stay small next to the narrow
        // hysteresis edit.
        for (QPushButton* b : {RelayHysteresisDownBtn, RelayHysteresisUpBtn})
            b->setFixedSize(22, 20);
        auto* steps = new QHBoxLayout;
        steps->setSpacing(2);
        steps->addWidget(RelayHysteresisEdit);
        steps->addWidget(RelayHysteresisDownBtn);
        steps->addWidget(RelayHysteresisUpBtn);
        grid->addWidget(RelayHysteresisLabel, 4, 0, 1, 2);
        grid->addLayout(steps, 4, 2);
        for (QRadioButton* r : {RelayNotUsedRB, RelayRateRB, RelayBatchModeRB, NoLiquidRBtn})
            connect(r, &QRadioButton::clicked, this, [this] { InterfaceChange(); });
        connect(AutoCompensateBox, &QCheckBox::clicked, this, [this] { InterfaceChange(); });
        // The step buttons go straight to the logic, without the rendering_ check; a click during
        // render cannot happen, because render runs synchronously on the same thread.
        connect(RelayHysteresisUpBtn, &QPushButton::clicked, this, [this] { logic_->RelayHysteresisUpBtnClick(); });
        connect(RelayHysteresisDownBtn, &QPushButton::clicked, this,
                [this] { logic_->RelayHysteresisDownBtnClick(); });
        wireEdit(RelayRateFlowBatchTotalEdit);
        wireEdit(RelayHysteresisEdit);
    }
    middle->addWidget(RelayGroup);

    MagneticGroup = group(area, "MagneticGroup", "Magnetic Switch");
    {
        auto* inner = new QVBoxLayout(MagneticGroup);
        inner->setContentsMargins(6, 2, 6, 4);
        MagneticCB = named(new QCheckBox(QStringLiteral("Enable Magnetic Reset Total Switch"), MagneticGroup),
                           "MagneticCB");
        inner->addWidget(MagneticCB);
        connect(MagneticCB, &QCheckBox::clicked, this, [this] { InterfaceChange(); });
    }
    middle->addWidget(MagneticGroup);

    AnalogGroup = group(area, "AnalogGroup", " Analog Output ");
    {
        auto* inner = new QVBoxLayout(AnalogGroup);
        inner->setContentsMargins(4, 2, 4, 4);
        AnalogPanel = named(new QFrame(AnalogGroup), "AnalogPanel");
        QFormLayout* f = form(AnalogPanel);
        AnalogModeLabel = namedLabel(AnalogPanel, "AnalogModeLabel", "Mode:");
        AnalogModeBox = named(new QComboBox(AnalogPanel), "AnalogModeBox");
        f->addRow(AnalogModeLabel, AnalogModeBox);
        AnalogLowEndpointLabel = namedLabel(AnalogPanel, "AnalogLowEndpointLabel", "4mA Rate:");
        AnalogLowEndpointEdit = namedEdit(AnalogPanel, "AnalogLowEndpointEdit", EditWidth);
        f->addRow(AnalogLowEndpointLabel, AnalogLowEndpointEdit);
        AnalogHighEndpointLabel = namedLabel(AnalogPanel, "AnalogHighEndpointLabel", "20mA Rate:");
        AnalogHighEndpointEdit = namedEdit(AnalogPanel, "AnalogHighEndpointEdit", EditWidth);
        f->addRow(AnalogHighEndpointLabel, AnalogHighEndpointEdit);
        inner->addWidget(AnalogPanel);
        connect(AnalogModeBox, &QComboBox::activated, this, [this] { InterfaceChange(); });
        wireEdit(AnalogLowEndpointEdit);
        wireEdit(AnalogHighEndpointEdit);
    }
    middle->addWidget(AnalogGroup);
    middle->addStretch(1);
    // middle was created without a parent; installing it on this fixed-width column at the next
    // step places the widgets it holds.
    auto* middleColumn = new QWidget(area);
    middleColumn->setObjectName(QStringLiteral("ConnectionsColumn"));
    // A fixed 244-pixel width keeps the relay and analog layouts stable; the pin column to the
    // right takes all of the extra width.
    middleColumn->setFixedWidth(244);
    middle->setContentsMargins(0, 0, 0, 0);
    middleColumn->setLayout(middle);
    columns->addWidget(middleColumn, 0);

    auto* right = new QVBoxLayout;
    right->setSpacing(1);
    static const char* const names[3] = {"Pin1Group", "Pin2Group", "Pin3Group"};
    for (int i = 0; i < 3; ++i) {
        PinGroups[i] = group(area, names[i], "");
        // Each pin group has a fixed height of 141, so the three detail frames line up whatever
        // their contents.
        PinGroups[i]->setFixedHeight(141);
        auto* inner = new QVBoxLayout(PinGroups[i]);
        inner->setContentsMargins(2, 0, 2, 2);
        PinDetailFrames[i] = new TPinFrame(PinGroups[i]);
        PinDetailFrames[i]->setObjectName(QStringLiteral("PinFrame%1").arg(i));
        inner->addWidget(PinDetailFrames[i]);
        right->addWidget(PinGroups[i]);
    }
    right->addStretch(1);
    columns->addLayout(right, 1);
}

void TInterfaceFrame::wireEdit(QLineEdit* e)
{
    // Every numeric edit gets the same two handlers: one asks the logic to update later, through
    // updateLater, and one commits at once, through InterfaceChange. Both are blocked while
    // rendering_ is set.
    WireNumberEdit(e, this, {[this] { updateLater(); }, [this] { InterfaceChange(); }});
}

void TInterfaceFrame::commitFrom(CFrameSender sender)
{
    // This is the only path from a control's change to the logic's InterfaceChange; during render
    // it returns without doing anything.
    if (!rendering_)
        logic_->InterfaceChange(sender);
}

// ---------------------------------------------------------------------------
// Forwarders

void TInterfaceFrame::Initialise()
{
    logic_->Initialise();
}

void TInterfaceFrame::UpdateForProjectChange()
{
    logic_->UpdateForProjectChange();
}

void TInterfaceFrame::UpdateDisplayFromSettings()
{
    logic_->onUserSettingsChanged();
}

void TInterfaceFrame::showUserSettingsState()
{
    logic_->onUserSettingsStateChanged();
}

void TInterfaceFrame::UpdateSettingsFromDisplay()
{
    logic_->UpdateSettingsFromDisplay();
}

void TInterfaceFrame::InterfaceChange(QObject*)
{
    // The QObject argument is ignored; a change that comes in here never names a specific control.
    commitFrom(CFrameSender::Other);
}

void TInterfaceFrame::updateLater()
{
    if (!rendering_)
        logic_->updateLater();
}

void TInterfaceFrame::SetEnableControls()
{
    logic_->SetEnableControls();
}

void TInterfaceFrame::ShowCurrentStatus(const std::string& sMessage)
{
    logic_->ShowCurrentStatus(sMessage);
}

bool TInterfaceFrame::OkSendSettings(bool bStore)
{
    return logic_->OkSendSettings(bStore);
}

void TInterfaceFrame::SendSettingsBtnClick(QObject* Sender)
{
    // Only whether a sender was given is passed on: a call with a null sender comes from code, and
    // any non-null sender counts as the button.
    logic_->SendSettingsBtnClick(Sender != nullptr);
}

void TInterfaceFrame::RetrieveSettingsBtnClick(QObject*)
{
    logic_->RetrieveSettingsBtnClick();
}

bool TInterfaceFrame::CheckVolatile(const std::string& sMessage, bool forExit)
{
    return logic_->CheckVolatile(sMessage, forExit);
}

void TInterfaceFrame::SaveSettingsBtnClick(QObject* Sender)
{
    // As with Send, a non-null Sender is reduced to true and a null one to false.
    logic_->SaveSettingsBtnClick(Sender != nullptr);
}

void TInterfaceFrame::LoadSettingsBtnClick(QObject*)
{
    logic_->LoadSettingsBtnClick();
}

void TInterfaceFrame::TestModeBtnClick(QObject*)
{
    logic_->TestModeBtnClick();
}

void TInterfaceFrame::ClearSettings()
{
    logic_->ClearSettings();
}

void TInterfaceFrame::AboutBtnClick(QObject*)
{
    logic_->AboutBtnClick();
}

void TInterfaceFrame::LoadRegistrySettings()
{
    logic_->LoadRegistrySettings();
}

void TInterfaceFrame::SaveRegistrySettings()
{
    logic_->SaveRegistrySettings();
}

void TInterfaceFrame::ShowSettingsFileStem(const std::string& sFile)
{
    logic_->ShowSettingsFileStem(sFile);
}

QString TInterfaceFrame::statusPanelText(int index) const
{
    // An index outside 0 to 2 returns an empty string instead of touching the array.
    return index >= 0 && index < 3 ? statusPanels_[index]->text() : QString();
}

// ---------------------------------------------------------------------------
// The view of the logic

void TInterfaceFrame::collect(TInterfaceFrameControls& c)
{
    // Each pair holds a widget and a pointer to its slot in c; the binding copies the pair, and
    // writing through the pointer fills c.
    for (auto [widget, state] : {std::pair{ModeList, &c.ModeList}, std::pair{TessiqLinkModeList, &c.TessiqLinkModeList},
                                 std::pair{RateDPList, &c.RateDPList}, std::pair{TotalDPList, &c.TotalDPList},
                                 std::pair{ViewingFilterList, &c.ViewingFilterList}, std::pair{UnitList, &c.UnitList},
                                 std::pair{RateList, &c.RateList}, std::pair{AnalogModeBox, &c.AnalogModeBox}})
        collectList(widget, *state);
    for (auto [widget, state] : {std::pair{SetFactorEdit, &c.SetFactorEdit}, std::pair{DensityEdit, &c.DensityEdit},
                                 std::pair{LowFlowCutOffEdit, &c.LowFlowCutOffEdit},
                                 std::pair{RelayRateFlowBatchTotalEdit, &c.RelayRateFlowBatchTotalEdit},
                                 std::pair{RelayHysteresisEdit, &c.RelayHysteresisEdit},
                                 std::pair{AnalogLowEndpointEdit, &c.AnalogLowEndpointEdit},
                                 std::pair{AnalogHighEndpointEdit, &c.AnalogHighEndpointEdit}})
        collectEdit(widget, *state);
    collectCheck(AccNegFlowBox, c.AccNegFlowBox);
    collectCheck(cbRHbutResetsTotal, c.cbRHbutResetsTotal);
    collectCheck(MagneticCB, c.MagneticCB);
    collectCheck(RelayNotUsedRB, c.RelayNotUsedRB);
    collectCheck(RelayRateRB, c.RelayRateRB);
    collectCheck(RelayBatchModeRB, c.RelayBatchModeRB);
    collectCheck(NoLiquidRBtn, c.NoLiquidRBtn);
    collectCheck(AutoCompensateBox, c.AutoCompensateBox);
    // Each pin frame collects its own controls into the matching slot, by the same index that
    // render uses.
    for (int i = 0; i < 3; ++i) {
        PinSelectionFrames[i]->collect(c.PinSelectionFrames[i]);
        PinDetailFrames[i]->collect(c.PinDetailFrames[i]);
    }
}

void TInterfaceFrame::render(const TInterfaceFrameControls& c)
{
    // Every change made below can emit a signal from a control; with the flag set, commitFrom,
    // updateLater and the timer's handler all ignore those signals until the flag is cleared at
    // the end.
    rendering_ = true;
    applyGroup(DisplayGroup, c.DisplayGroup);
    applyGroup(LCDGroup, c.LCDGroup);
    applyGroup(ScaleGroup, c.ScaleGroup);
    applyGroup(logoGroupbox, c.logoGroupbox);
    applyGroup(TessiqLinkLCDGroup, c.TessiqLinkLCDGroup);
    applyControl(tessiq, c.tessiq);
    applyControl(lumetto, c.lumetto);
    applyControl(dorvex, c.dorvex);
    applyList(ModeList, c.ModeList);
    applyList(TessiqLinkModeList, c.TessiqLinkModeList);
    applyList(RateDPList, c.RateDPList);
    applyList(TotalDPList, c.TotalDPList);
    applyList(ViewingFilterList, c.ViewingFilterList);
    applyList(UnitList, c.UnitList);
    applyList(RateList, c.RateList);
    applyCheck(AccNegFlowBox, c.AccNegFlowBox);
    applyCheck(cbRHbutResetsTotal, c.cbRHbutResetsTotal);
    applyLabel(SetFactorLabel, c.SetFactorLabel);
    applyLabel(DensityLabel, c.DensityLabel);
    applyLabel(LowFlowCutOffLabel, c.LowFlowCutOffLabel);
    applyEdit(SetFactorEdit, c.SetFactorEdit);
    applyEdit(DensityEdit, c.DensityEdit);
    // The density edit and the magnetic box also get their enabled state from their control state;
    // the other edits and boxes only get value and text here.
    applyEnabled(DensityEdit, c.DensityEdit);
    applyEdit(LowFlowCutOffEdit, c.LowFlowCutOffEdit);

    applyGroup(PinAssignmentGroup, c.PinAssignmentGroup);
    for (int i = 0; i < 3; ++i) {
        applyGroup(PinGroups[i], c.PinGroups[i]);
        PinSelectionFrames[i]->render(c.PinSelectionFrames[i]);
        PinDetailFrames[i]->render(c.PinDetailFrames[i]);
    }
    applyGroup(RelayGroup, c.RelayGroup);
    applyGroup(MagneticGroup, c.MagneticGroup);
    applyGroup(AnalogGroup, c.AnalogGroup);
    applyCheck(MagneticCB, c.MagneticCB);
    applyEnabled(MagneticCB, c.MagneticCB);
    applyLabel(RelayModeLabel, c.RelayModeLabel);
    // The relay mode caption's side comes from the state's alignLeft flag; with the flag false it
    // is right-aligned, and it is always vertically centred.
    RelayModeLabel->setAlignment((c.RelayModeLabel.alignLeft ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    applyControl(RelayModePanel, c.RelayModePanel);
    applyCheck(RelayNotUsedRB, c.RelayNotUsedRB);
    applyCheck(RelayRateRB, c.RelayRateRB);
    applyCheck(RelayBatchModeRB, c.RelayBatchModeRB);
    applyCheck(NoLiquidRBtn, c.NoLiquidRBtn);
    applyLabel(lRelayBatchMode, c.lRelayBatchMode);
    applyLabel(RelayThresholdLabel, c.RelayThresholdLabel);
    applyEdit(RelayRateFlowBatchTotalEdit, c.RelayRateFlowBatchTotalEdit);
    applyCheck(AutoCompensateBox, c.AutoCompensateBox);
    applyLabel(RelayHysteresisLabel, c.RelayHysteresisLabel);
    applyEdit(RelayHysteresisEdit, c.RelayHysteresisEdit);
    applyControl(RelayHysteresisUpBtn, c.RelayHysteresisUpBtn);
    applyControl(RelayHysteresisDownBtn, c.RelayHysteresisDownBtn);
    applyLabel(AnalogModeLabel, c.AnalogModeLabel);
    applyList(AnalogModeBox, c.AnalogModeBox);
    // The analog panel takes only its background and font colours from the state, not a text or
    // enabled flag.
    applyPanelColours(AnalogPanel, c.AnalogPanel.colour, c.AnalogPanel.fontColour);
    applyLabel(AnalogLowEndpointLabel, c.AnalogLowEndpointLabel);
    applyLabel(AnalogHighEndpointLabel, c.AnalogHighEndpointLabel);
    applyEdit(AnalogLowEndpointEdit, c.AnalogLowEndpointEdit);
    applyEdit(AnalogHighEndpointEdit, c.AnalogHighEndpointEdit);
    // Status goes last, while rendering_ is still set.
    renderStatus(c);
    rendering_ = false;
}

void TInterfaceFrame::renderStatus(const TInterfaceFrameControls& c)
{
    for (int i = 0; i < 3; ++i)
        statusPanels_[i]->setText(uiText(c.statusPanels[i]));
    // A failure shows on the error colour.
    const bool failure = c.statusColour == clErrorColour;
    QPalette palette = UserStatusBar->palette();
    if (failure) {
        palette.setColor(QPalette::Window, ColourToQt(clErrorColour));
        palette.setColor(QPalette::WindowText, ColourToQt(Palette::Black));
    }
    // Only the third panel gets a palette. In the normal case it gets the status bar's own
    // unchanged palette, which clears an error colour left over from an earlier render.
    statusPanels_[2]->setPalette(palette);
    // The text of an action shows before the action goes on.
    if (UserStatusBar->isVisible())
        UserStatusBar->repaint();
}

bool TInterfaceFrame::showing() const
{
    // Shown in a shown window, even while another feature page's tab is the
    // current one: the pages (pulse input, advanced) commit through the frame.
    return !isHidden() && window()->isVisible();
}

void TInterfaceFrame::setFrameVisible(bool visible)
{
    setVisible(visible);
}

void TInterfaceFrame::enableSettingsGroups(bool enabled)
{
    for (QWidget* g : {static_cast<QWidget*>(ScaleGroup), static_cast<QWidget*>(DisplayGroup),
                       static_cast<QWidget*>(LCDGroup), static_cast<QWidget*>(PinAssignmentGroup),
                       static_cast<QWidget*>(PinGroups[0]), static_cast<QWidget*>(PinGroups[1]),
                       static_cast<QWidget*>(PinGroups[2]), static_cast<QWidget*>(RelayGroup),
                       static_cast<QWidget*>(AnalogGroup),
                       // The pulse-input display's own display and switch groups.
                       static_cast<QWidget*>(TessiqLinkLCDGroup), static_cast<QWidget*>(MagneticGroup)})
        EnableControlTree(g, enabled);
}

cVolatileAction TInterfaceFrame::askVolatileAction(const std::string& message)
{
    // A dialog that already exists is used first; otherwise the frame creates its own once,
    // parented to its window, and keeps it for later calls.
    TVolatileActionDlgForm* dialog = VolatileActionDlgForm;
    if (!dialog) {
        if (!ownDialog_)
            ownDialog_ = std::make_unique<TVolatileActionDlgForm>(window());
        dialog = ownDialog_.get();
    }
    return dialog->ask(message);
}

void TInterfaceFrame::useUpdateSettingsTimer(QTimer* timer)
{
    // The first call stores the frame's own timer, so that passing null later switches back to it.
    if (!ownUpdateSettingsTimer_)
        ownUpdateSettingsTimer_ = UpdateSettingsTimer;
    // The outgoing timer is stopped so that a pause timed on it cannot fire after the switch.
    UpdateSettingsTimer->stop();
    // The constructor connects its timeout handler only to the frame's own timer, so a timer
    // passed in here gets only the stop and start calls from this frame.
    UpdateSettingsTimer = timer ? timer : ownUpdateSettingsTimer_;
}

void TInterfaceFrame::stopUpdateSettingsTimer()
{
    UpdateSettingsTimer->stop();
}

void TInterfaceFrame::restartUpdateSettingsTimer()
{
    UpdateSettingsTimer->stop();
    // Stopping and then starting restarts the full interval, so edits closer together than
    // UpdateSettingsInterval_ms keep pushing the timeout back until typing stops.
    UpdateSettingsTimer->start();
}
