/*
 * Builds one pin's use row: a fixed-width name label and three radios for not used, output and
 * input. A radio click calls InterfaceChange, which passes it to notifyChangeToParent while the
 * frame is visible. render shows a TPinSelectionControls, and collect reads the three checks back
 * into one.
 */
#include "ui/PinSelection.h"

#include "ui/ControlStateQt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>

TPinSelectionFrame::TPinSelectionFrame(QWidget* parent) : QFrame(parent)
{
    // The height is fixed at FrameHeight (33) whatever the contents.
    setFixedHeight(FrameHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 2, 1, 2);
    row->setSpacing(2);
    PinLabel = new QLabel(this);
    PinLabel->setObjectName(QStringLiteral("PinLabel"));
    // Long pin names ("8 Black (NPN)") take two lines.
    PinLabel->setFixedWidth(60);
    PinLabel->setWordWrap(true);
    PinLabel->setAlignment(Qt::AlignCenter);
    PinLabel->setFrameShape(QFrame::Panel);
    row->addWidget(PinLabel);
    row->addStretch(1);

    PinPanel = new QWidget(this);
    PinPanel->setObjectName(QStringLiteral("PinPanel"));
    auto* radios = new QHBoxLayout(PinPanel);
    radios->setContentsMargins(0, 0, 0, 0);
    radios->setSpacing(2);
    // The three radios share a parent: one group (auto-exclusive).
    auto make = [&](QRadioButton*& slot, const char* name, const char* caption) {
        slot = new QRadioButton(QString::fromLatin1(caption), PinPanel);
        slot->setObjectName(QString::fromLatin1(name));
        radios->addWidget(slot);
        // clicked fires only for the operator, so the setChecked calls from render do not commit.
        connect(slot, &QRadioButton::clicked, this, [this] { InterfaceChange(); });
    };
    make(PinNotUsedRB, "PinNotUsedRB", "Not used");
    make(PinOutputRB, "PinOutputRB", "Output");
    make(PinInputRB, "PinInputRB", "Input");
    row->addWidget(PinPanel);
}

void TPinSelectionFrame::InterfaceChange()
{
    if (isVisible() && notifyChangeToParent)
        notifyChangeToParent();
}

void TPinSelectionFrame::render(const TPinSelectionControls& c)
{
    // Only a change is applied. Hidden and wanted visible gives true == true, so the frame is
    // shown; shown and wanted visible gives false != true, so nothing happens.
    if (isHidden() == c.visible)
        setVisible(c.visible);
    applyLabel(PinLabel, c.PinLabel);
    applyCheck(PinNotUsedRB, c.PinNotUsedRB);
    applyCheck(PinOutputRB, c.PinOutputRB);
    applyCheck(PinInputRB, c.PinInputRB);
    // A radio carries its label: the label's hint where the radio has none.
    if (c.PinNotUsedRB.hint.empty())
        PinNotUsedRB->setToolTip(uiText(c.NotUsedLabel.hint));
    // The input radio's visibility is set last, from its own flag and the input label's, so it
    // shows only when both are true. It takes the input label's font colour.
    applyEnabled(PinInputRB, c.PinInputRB);
    applyPanelColours(PinInputRB, clBtnFace, c.InputLabel.fontColour);
    PinInputRB->setVisible(c.PinInputRB.visible && c.InputLabel.visible);
}

void TPinSelectionFrame::collect(TPinSelectionControls& c) const
{
    collectCheck(PinNotUsedRB, c.PinNotUsedRB);
    collectCheck(PinOutputRB, c.PinOutputRB);
    collectCheck(PinInputRB, c.PinInputRB);
}
