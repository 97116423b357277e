/*
 * Builds one pin's settings frame: a row of five output-kind radios above a stacked widget whose
 * pages hold the pulse, flow-alarm, input, unused and reverse-flow controls. Operator clicks, list
 * choices and number edits call the Interface* handlers, which forward to the std::function events
 * the settings frame sets, but only while this frame is visible. render writes a whole
 * TPinFrameControls into the widgets, including which page shows. collect reads back just the
 * operator-editable values into the same structure. Both dereference every widget pointer, so they
 * rely on the constructor having made them all.
 */
#include "ui/PinIO.h"

#include "ui/ControlStateQt.h"
#include "ui/NumberEditQt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>


TPinFrame::TPinFrame(QWidget* parent) : QFrame(parent)
{
    // The outer layout has no margins, so FramePanel fills the frame; the panel's own column
    // layout carries the small inner padding.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    FramePanel = named(new QFrame(this), "FramePanel");
    outer->addWidget(FramePanel);
    auto* column = new QVBoxLayout(FramePanel);
    column->setContentsMargins(4, 2, 4, 2);
    column->setSpacing(2);

    // The output kinds: labels above their radios.
    PinOutputPanel = named(new QWidget(FramePanel), "PinOutputPanel");
    // Two-row grid: each caption sits in row 0 and its radio in row 1 of the same column.
    auto* kinds = new QGridLayout(PinOutputPanel);
    kinds->setContentsMargins(0, 0, 0, 0);
    kinds->setHorizontalSpacing(4);
    kinds->setVerticalSpacing(0);
    PinPulseLabel = namedLabel(PinOutputPanel, "PinPulseLabel", "Pulse");
    AlarmRBLabel = namedLabel(PinOutputPanel, "AlarmRBLabel", "Single      Dual \n Flow-Alarm  ");
    PinPolarityLabel = namedLabel(PinOutputPanel, "PinPolarityLabel", "Reverse flow");
    NoFluidLabel = namedLabel(PinOutputPanel, "NoFluidLabel", "No Liquid");
    for (QLabel* l : {PinPulseLabel, PinPolarityLabel, NoFluidLabel})
        l->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    AlarmRBLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    kinds->addWidget(PinPulseLabel, 0, 0);
    // The alarm caption spans columns 1 and 2, so it sits above both the single and the dual alarm
    // radios.
    kinds->addWidget(AlarmRBLabel, 0, 1, 1, 2);
    kinds->addWidget(PinPolarityLabel, 0, 3);
    kinds->addWidget(NoFluidLabel, 0, 4);
    // slot is a reference to the member pointer, so assigning it fills PinPulseRB and the rest.
    // The radios connect to clicked, which Qt emits for operator clicks but not for setChecked, so
    // render does not loop back into a commit. All five share PinOutputPanel as parent, which
    // makes them one auto-exclusive group.
    auto radio = [this, kinds](QRadioButton*& slot, const char* name, int col) {
        slot = named(new QRadioButton(PinOutputPanel), name);
        kinds->addWidget(slot, 1, col, Qt::AlignHCenter);
        connect(slot, &QRadioButton::clicked, this, [this] { InterfaceChange(); });
    };
    radio(PinPulseRB, "PinPulseRB", 0);
    radio(PinRateSingleRB, "PinRateSingleRB", 1);
    radio(PinRateDualRB, "PinRateDualRB", 2);
    radio(PinPolarityRB, "PinPolarityRB", 3);
    radio(NoFluidRBtn, "NoFluidRBtn", 4);
    column->addWidget(PinOutputPanel);

    PinModePage = named(new QStackedWidget(FramePanel), "PinModePage");
    // Stretch factor 1 gives the page stack the column's spare height.
    column->addWidget(PinModePage, 1);

    // Pulse output.
    PulsePage = named(new QWidget, "PulsePage");
    {
        auto* grid = new QGridLayout(PulsePage);
        grid->setContentsMargins(0, 2, 0, 0);
        grid->setSpacing(3);
        PulseLabel = namedLabel(PulsePage, "PulseLabel", "Pulses per Litre:");
        OutPulseRateEdit = namedEdit(PulsePage, "OutPulseRateEdit", 56);
        grid->addWidget(PulseLabel, 0, 0, 1, 2);
        grid->addWidget(OutPulseRateEdit, 0, 2);
        // synchRB and asynchRB share PulsePage as parent, so they form their own exclusive pair,
        // apart from the five output-kind radios.
        synchRB = named(new QRadioButton(QStringLiteral("Synchronous"), PulsePage), "synchRB");
        asynchRB = named(new QRadioButton(QStringLiteral("Asynchronous"), PulsePage), "asynchRB");
        grid->addWidget(synchRB, 1, 0);
        grid->addWidget(asynchRB, 1, 1, 1, 2);
        fixedWidthCB = named(new QCheckBox(QStringLiteral("Fixed width"), PulsePage), "fixedWidthCB");
        pulseWidthLabel = namedLabel(PulsePage, "pulseWidthLabel", "Width (ms):");
        pulseWidthEdit = namedEdit(PulsePage, "pulseWidthEdit", 40);
        grid->addWidget(fixedWidthCB, 2, 0);
        grid->addWidget(pulseWidthLabel, 2, 1, Qt::AlignRight);
        grid->addWidget(pulseWidthEdit, 2, 2);
        grid->setRowStretch(3, 1);
        // The list names its element type because a braced list that mixes QRadioButton* and
        // QCheckBox* cannot deduce one.
        for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{synchRB, asynchRB, fixedWidthCB})
            connect(b, &QAbstractButton::clicked, this, [this] { InterfaceChange(); });
        // Each pulse edit gets two callbacks: the first asks for the delayed commit and the second
        // for the immediate one. When each fires is decided by WireNumberEdit.
        for (QLineEdit* e : {OutPulseRateEdit, pulseWidthEdit})
            WireNumberEdit(e, this, {[this] { InterfaceChangeLater(); }, [this] { InterfaceChange(); }});
    }
    PinModePage->addWidget(PulsePage);

    // Flow alarms.
    AlarmPage = named(new QWidget, "AlarmPage");
    {
        auto* grid = new QGridLayout(AlarmPage);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(3);
        grid->setVerticalSpacing(1);
        HighLowLabel = namedLabel(AlarmPage, "HighLowLabel", "Low             High");
        grid->addWidget(HighLowLabel, 0, 1, 1, 3);
        ThresholdLabel = namedLabel(AlarmPage, "ThresholdLabel", "Threshold\n(L/s):");
        OutRateFlowEdit = namedEdit(AlarmPage, "OutRateFlowEdit", 54);
        OutRateFlowHighEdit = namedEdit(AlarmPage, "OutRateFlowHighEdit", 54);
        grid->addWidget(ThresholdLabel, 1, 0);
        grid->addWidget(OutRateFlowEdit, 1, 1);
        grid->addWidget(OutRateFlowHighEdit, 1, 2, 1, 2);
        LatchLabel = namedLabel(AlarmPage, "LatchLabel", "Latching:");
        OutLatchList = named(new QComboBox(AlarmPage), "OutLatchList");
        // Its items ("High Threshold") shown whole.
        OutLatchList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        OutInvertAlarmBox = named(new QCheckBox(QStringLiteral("Invert"), AlarmPage), "OutInvertAlarmBox");
        grid->addWidget(LatchLabel, 2, 0);
        grid->addWidget(OutLatchList, 2, 1, 1, 2);
        grid->addWidget(OutInvertAlarmBox, 2, 3);
        HysteresisLabel = namedLabel(AlarmPage, "HysteresisLabel", "Hysteresis (%):");
        OutHysteresisEdit = namedEdit(AlarmPage, "OutHysteresisEdit", 36);
        // The hysteresis value cannot be typed; only the - and + buttons change it, through
        // hysteresisStep.
        OutHysteresisEdit->setReadOnly(true);
        OutHysteresisDownBtn = named(new QPushButton(QStringLiteral("-"), AlarmPage), "OutHysteresisDownBtn");
        OutHysteresisUpBtn = named(new QPushButton(QStringLiteral("+"), AlarmPage), "OutHysteresisUpBtn");
        for (QPushButton* b : {OutHysteresisDownBtn, OutHysteresisUpBtn})
            b->setFixedSize(22, 20);
        auto* steps = new QHBoxLayout;
        steps->setSpacing(2);
        steps->addWidget(OutHysteresisEdit);
        steps->addWidget(OutHysteresisDownBtn);
        steps->addWidget(OutHysteresisUpBtn);
        steps->addStretch(1);
        grid->addWidget(HysteresisLabel, 3, 0);
        grid->addLayout(steps, 3, 1, 1, 3);
        grid->setRowStretch(4, 1);
        // activated fires only on an operator choice, not when render sets the index, so rendering
        // does not commit.
        connect(OutLatchList, &QComboBox::activated, this, [this] { InterfaceChange(); });
        connect(OutInvertAlarmBox, &QCheckBox::clicked, this, [this] { InterfaceChange(); });
        connect(OutHysteresisUpBtn, &QPushButton::clicked, this, [this] { OutHysteresisUpBtnClick(); });
        connect(OutHysteresisDownBtn, &QPushButton::clicked, this, [this] { OutHysteresisDownBtnClick(); });
        // The threshold edits get a third callback. Typing reports thresholdEdited before asking
        // for the delayed commit, and leaving the edit reports thresholdExit.
        for (QLineEdit* e : {OutRateFlowEdit, OutRateFlowHighEdit})
            WireNumberEdit(e, this,
                           {[this] {
                                InterfaceEdited();
                                InterfaceChangeLater();
                            },
                            [this] { InterfaceChange(); }, [this] { InterfaceEditExit(); }});
    }
    PinModePage->addWidget(AlarmPage);

    // Inputs.
    InputPage = named(new QWidget, "InputPage");
    {
        auto* grid = new QGridLayout(InputPage);
        grid->setContentsMargins(0, 4, 0, 0);
        grid->setSpacing(4);
        EdgeLabel = namedLabel(InputPage, "EdgeLabel", "Active Edge");
        EdgeSenseList = named(new QComboBox(InputPage), "EdgeSenseList");
        ActionLabel = namedLabel(InputPage, "ActionLabel", "Action:");
        ResetActionList = named(new QComboBox(InputPage), "ResetActionList");
        grid->addWidget(EdgeLabel, 0, 0);
        grid->addWidget(EdgeSenseList, 0, 1);
        grid->addWidget(ActionLabel, 1, 0);
        grid->addWidget(ResetActionList, 1, 1);
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(2, 1);
        for (QComboBox* list : {EdgeSenseList, ResetActionList})
            connect(list, &QComboBox::activated, this, [this] { InterfaceChange(); });
    }
    PinModePage->addWidget(InputPage);

    // The unused page holds only a wrapped, centred message and has no handlers.
    UnusedPage = named(new QWidget, "UnusedPage");
    {
        auto* box = new QVBoxLayout(UnusedPage);
        UnusedPinLabel = namedLabel(UnusedPage, "UnusedPinLabel", "This pin is currently not being used");
        UnusedPinLabel->setAlignment(Qt::AlignCenter);
        UnusedPinLabel->setWordWrap(true);
        box->addWidget(UnusedPinLabel);
    }
    PinModePage->addWidget(UnusedPage);

    PolarityPage = named(new QWidget, "PolarityPage");
    {
        auto* box = new QVBoxLayout(PolarityPage);
        OutPolarityInvertBox = named(new QCheckBox(QStringLiteral("Invert:"), PolarityPage), "OutPolarityInvertBox");
        // Right-to-left direction puts the box after its "Invert:" text.
        OutPolarityInvertBox->setLayoutDirection(Qt::RightToLeft);
        box->addWidget(OutPolarityInvertBox, 0, Qt::AlignLeft | Qt::AlignTop);
        connect(OutPolarityInvertBox, &QCheckBox::clicked, this, [this] { InterfaceChange(); });
    }
    PinModePage->addWidget(PolarityPage);
}

// The four forwarders drop the event while the frame or any ancestor is hidden, and also when the
// settings frame has not set that callback.
void TPinFrame::InterfaceChange()
{
    if (isVisible() && userChangeEvent)
        userChangeEvent();
}

void TPinFrame::InterfaceChangeLater()
{
    if (isVisible() && userDelayedChangeEvent)
        userDelayedChangeEvent();
}

void TPinFrame::InterfaceEdited()
{
    if (isVisible() && thresholdEdited)
        thresholdEdited();
}

void TPinFrame::InterfaceEditExit()
{
    if (isVisible() && thresholdExit)
        thresholdExit();
}

// The hysteresis buttons check only that hysteresisStep is set, not visibility. Up passes true and
// down passes false.
void TPinFrame::OutHysteresisUpBtnClick()
{
    if (hysteresisStep)
        hysteresisStep(true);
}

void TPinFrame::OutHysteresisDownBtnClick()
{
    if (hysteresisStep)
        hysteresisStep(false);
}

void TPinFrame::render(const TPinFrameControls& c)
{
    // FramePanel takes only its colours from the state; every other control's state goes through
    // its own helper.
    applyPanelColours(FramePanel, c.FramePanel.colour, c.FramePanel.fontColour);
    applyControl(PinOutputPanel, c.PinOutputPanel);
    applyCheck(PinPulseRB, c.PinPulseRB);
    applyCheck(PinRateSingleRB, c.PinRateSingleRB);
    applyCheck(PinRateDualRB, c.PinRateDualRB);
    applyCheck(PinPolarityRB, c.PinPolarityRB);
    applyCheck(NoFluidRBtn, c.NoFluidRBtn);
    applyLabel(PinPulseLabel, c.PinPulseLabel);
    applyLabel(AlarmRBLabel, c.AlarmRBLabel);
    applyLabel(PinPolarityLabel, c.PinPolarityLabel);
    applyLabel(NoFluidLabel, c.NoFluidLabel);

    // The array follows the value order of PinModePage, not the stack's insertion order (Pulse,
    // Alarm, Input, Unused, Polarity): a value of 0 picks UnusedPage and 2 picks AlarmPage.
    // Because the page is selected by widget, the insertion order does not matter.
    QWidget* const pages[] = {UnusedPage, PulsePage, AlarmPage, InputPage, PolarityPage};
    QWidget* page = pages[static_cast<int>(c.PinModePage)];
    // The stack is switched only when the page differs, so a repeated render with the same page
    // leaves the stack untouched.
    if (PinModePage->currentWidget() != page)
        PinModePage->setCurrentWidget(page);

    applyLabel(PulseLabel, c.PulseLabel);
    applyEdit(OutPulseRateEdit, c.OutPulseRateEdit);
    applyCheck(synchRB, c.synchRB);
    applyCheck(asynchRB, c.asynchRB);
    applyCheck(fixedWidthCB, c.fixedWidthCB);
    applyLabel(pulseWidthLabel, c.pulseWidthLabel);
    applyEdit(pulseWidthEdit, c.pulseWidthEdit);

    applyLabel(HighLowLabel, c.HighLowLabel);
    applyLabel(ThresholdLabel, c.ThresholdLabel);
    applyEdit(OutRateFlowEdit, c.OutRateFlowEdit);
    applyEdit(OutRateFlowHighEdit, c.OutRateFlowHighEdit);
    applyLabel(LatchLabel, c.LatchLabel);
    applyList(OutLatchList, c.OutLatchList);
    applyCheck(OutInvertAlarmBox, c.OutInvertAlarmBox);
    applyLabel(HysteresisLabel, c.HysteresisLabel);
    applyEdit(OutHysteresisEdit, c.OutHysteresisEdit);
    applyControl(OutHysteresisDownBtn, c.OutHysteresisDownBtn);
    applyControl(OutHysteresisUpBtn, c.OutHysteresisUpBtn);

    applyLabel(EdgeLabel, c.EdgeLabel);
    applyList(EdgeSenseList, c.EdgeSenseList);
    applyLabel(ActionLabel, c.ActionLabel);
    applyList(ResetActionList, c.ResetActionList);
    applyLabel(UnusedPinLabel, c.UnusedPinLabel);
    applyCheck(OutPolarityInvertBox, c.OutPolarityInvertBox);
}

// Reads back only what the operator can set: the radios, checks, edits and lists. Labels, panels
// and the page choice are left as they were in c.
void TPinFrame::collect(TPinFrameControls& c) const
{
    collectCheck(PinPulseRB, c.PinPulseRB);
    collectCheck(PinRateSingleRB, c.PinRateSingleRB);
    collectCheck(PinRateDualRB, c.PinRateDualRB);
    collectCheck(PinPolarityRB, c.PinPolarityRB);
    collectCheck(NoFluidRBtn, c.NoFluidRBtn);
    collectEdit(OutPulseRateEdit, c.OutPulseRateEdit);
    collectCheck(synchRB, c.synchRB);
    collectCheck(asynchRB, c.asynchRB);
    collectCheck(fixedWidthCB, c.fixedWidthCB);
    collectEdit(pulseWidthEdit, c.pulseWidthEdit);
    collectEdit(OutRateFlowEdit, c.OutRateFlowEdit);
    collectEdit(OutRateFlowHighEdit, c.OutRateFlowHighEdit);
    collectList(OutLatchList, c.OutLatchList);
    collectCheck(OutInvertAlarmBox, c.OutInvertAlarmBox);
    // The hysteresis edit is read-only but is still collected, so c gets the value that render
    // last showed there.
    collectEdit(OutHysteresisEdit, c.OutHysteresisEdit);
    collectList(EdgeSenseList, c.EdgeSenseList);
    collectList(ResetActionList, c.ResetActionList);
    collectCheck(OutPolarityInvertBox, c.OutPolarityInvertBox);
}
