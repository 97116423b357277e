/*
 * Builds the output-test dialog and answers the view calls made by its logic object. The
 * constructor lays out three pin groups, each with an editable frequency box, then an analogue
 * mode choice, a level spin edit with three preset buttons, a start/end button and a wrapping
 * status line. It forwards every edit and click to the logic, and the show and hide events tell
 * the logic whether the view is up. The view methods turn the logic's requests into captions,
 * colours, limits and enabled states. Pin numbers run from 0 to 2, and indexes outside that range
 * are ignored or give an empty string.
 */
#include "ui/TestOutputsDlg.h"

#include "ui/DialogService.h"
#include "ui/DqSpinEdit.h"
#include "ui/controls/ControlColours.h"
#include "ui/logic/ControlState.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

// Each constructed dialog overwrites this; the destructor clears it only if it still points at
// that dialog.
TSysTestDialog* SysTestDialog = nullptr;

namespace {

// Returns the same pointer with its own type, so a widget can be made, named and stored in a
// single expression.
template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}



}  // namespace

// The logic gets this dialog as its view before any widget exists and is told right away that the
// view is hidden.
TSysTestDialog::TSysTestDialog(QWidget* parent) : QDialog(parent), logic_(*this)
{
    setObjectName(QStringLiteral("SysTestDialog"));
    // Hidden until it is first shown.
    logic_.viewShown(false);
    setWindowTitle(QStringLiteral("Testing Outputs"));
    // The window stays above others with only a title and a close button, and is slightly
    // transparent: 240/255 gives about 0.94 opacity.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowOpacity(240.0 / 255.0);
    setModal(true);
    setAutoFillBackground(true);
    // Sky blue is the idle colour, the same one that showTesting(false) paints.
    paintColour(clSkyBlue);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 4);

    PinTestGroup = named(new QGroupBox(QStringLiteral(" Pin Testing "), this), "PinTestGroup");
    auto* pinRow = new QHBoxLayout(PinTestGroup);
    // Entry i of each name array belongs to pin i, the same index that frequencyText,
    // showFrequencyLook and setPinGroup take.
    const char* groupNames[3] = {"PinGroupBox1", "PinGroupBox2", "PinGroupBox3"};
    const char* boxNames[3] = {"NPN1FreqBox", "PNPFreqBox", "NPN2FreqBox"};
    const char* labelNames[3] = {"Label1", "Label2", "Label3"};
    for (int i = 0; i < 3; ++i) {
        pinGroups_[i] = named(new QGroupBox(QStringLiteral(" "), PinTestGroup), groupNames[i]);
        auto* row = new QHBoxLayout(pinGroups_[i]);
        freqBoxes_[i] = named(new QComboBox(pinGroups_[i]), boxNames[i]);
        // Being editable lets any frequency be typed besides the presets 0, 12, 100 and 400, and
        // it creates the line edit connected below.
        freqBoxes_[i]->setEditable(true);
        freqBoxes_[i]->addItems({QStringLiteral("0"), QStringLiteral("12"), QStringLiteral("100"), QStringLiteral("400")});
        freqBoxes_[i]->setCurrentText(QStringLiteral("0"));
        freqBoxes_[i]->setMinimumWidth(70);
        hzLabels_[i] = named(new QLabel(QStringLiteral("Hz"), pinGroups_[i]), labelNames[i]);
        row->addWidget(freqBoxes_[i], 1);
        row->addWidget(hzLabels_[i]);
        pinRow->addWidget(pinGroups_[i]);
        QComboBox* box = freqBoxes_[i];
        // A chosen item or a finished edit is a change; typing is not.
        connect(box, &QComboBox::activated, this, [this, box] { TestChange(box); });
        // lineEdit() is non-null here only because the box was made editable above.
        connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, box] { TestChange(box); });
    }
    // The named members refer to the same widgets as the per-pin arrays.
    PinGroupBox1 = pinGroups_[0];
    PinGroupBox2 = pinGroups_[1];
    PinGroupBox3 = pinGroups_[2];
    NPN1FreqBox = freqBoxes_[0];
    PNPFreqBox = freqBoxes_[1];
    NPN2FreqBox = freqBoxes_[2];
    Label1 = hzLabels_[0];
    Label2 = hzLabels_[1];
    Label3 = hzLabels_[2];
    column->addWidget(PinTestGroup);

    auto* analogRow = new QHBoxLayout;
    AnalogTestMode = named(new QGroupBox(QStringLiteral("Analog Mode"), this), "AnalogTestMode");
    auto* modes = new QVBoxLayout(AnalogTestMode);
    analogModeButtons = new QButtonGroup(this);
    const char* modeTexts[3] = {"4-20mA", "0..5V", "0..10V"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(modeTexts[i]), AnalogTestMode);
        radio->setObjectName(QStringLiteral("AnalogTestMode%1").arg(i));
        // The button id equals its index: 0 is 4-20mA, 1 is 0..5V and 2 is 0..10V. analogModeItem
        // and selectAnalogModeItem both work in these ids.
        analogModeButtons->addButton(radio, i);
        modes->addWidget(radio);
    }
    analogModeButtons->button(0)->setChecked(true);
    connect(analogModeButtons, &QButtonGroup::idClicked, this, [this] { AnalogTestModeClick(); });
    analogRow->addWidget(AnalogTestMode);

    analogTestgroup = named(new QGroupBox(QStringLiteral("Analog Testing"), this), "analogTestgroup");
    auto* levels = new QVBoxLayout(analogTestgroup);
    auto* levelRow = new QHBoxLayout;
    AnalogLevelEdit = named(new TDqSpinEdit(analogTestgroup), "AnalogLevelEdit");
    // The level is a float shown to one decimal place, for example 12.0 mA.
    AnalogLevelEdit->setValueType(TValueType::vtFloat);
    AnalogLevelEdit->setDecimal(1);
    AnalogLevelEdit->setIncrements(1.0L, 10.0L, 10.0L);
    UnitLabel = named(new QLabel(QStringLiteral("mA"), analogTestgroup), "UnitLabel");
    levelRow->addWidget(AnalogLevelEdit, 1);
    levelRow->addWidget(UnitLabel);
    levels->addLayout(levelRow);
    auto* buttons = new QHBoxLayout;
    zeroPercent = named(new QPushButton(QStringLiteral("4mA"), analogTestgroup), "zeroPercent");
    fiftypercent = named(new QPushButton(QStringLiteral("12mA"), analogTestgroup), "fiftypercent");
    hundredPercent = named(new QPushButton(QStringLiteral("20mA"), this), "hundredPercent");
    // Auto-default is off so that Enter still triggers the default button EndTestBtn while a
    // preset button has focus.
    for (QPushButton* b : {zeroPercent, fiftypercent, hundredPercent}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(52);
        buttons->addWidget(b);
    }
    levels->addLayout(buttons);
    analogRow->addWidget(analogTestgroup, 1);
    column->addLayout(analogRow);
    connect(zeroPercent, &QPushButton::clicked, this, [this] { zeroPercentClick(); });
    connect(fiftypercent, &QPushButton::clicked, this, [this] { fiftypercentClick(); });
    connect(hundredPercent, &QPushButton::clicked, this, [this] { hundredPercentClick(); });
    // Changes in progress and completed changes both reach the same logic handler.
    AnalogLevelEdit->OnChange = [this](TDqSpinEdit*) { AnalogLevelEditChange(); };
    AnalogLevelEdit->OnChangeComplete = [this](TDqSpinEdit*) { AnalogLevelEditChange(); };

    EndTestBtn = named(new QPushButton(QStringLiteral("Start Test"), this), "EndTestBtn");
    EndTestBtn->setDefault(true);
    connect(EndTestBtn, &QPushButton::clicked, this, [this] { EndTestBtnClick(); });
    auto* endRow = new QHBoxLayout;
    endRow->addStretch(1);
    endRow->addWidget(EndTestBtn);
    endRow->addStretch(1);
    column->addLayout(endRow);

    StatusBar = named(new QLabel(this), "StatusBar");
    StatusBar->setFrameShape(QFrame::StyledPanel);
    StatusBar->setMinimumWidth(300);
    // What became of the test's meter is a sentence longer than the
    // dialog is wide: it is read whole, on a second line.
    StatusBar->setWordWrap(true);
    column->addWidget(StatusBar);

    SysTestDialog = this;
}

TSysTestDialog::~TSysTestDialog()
{
    if (SysTestDialog == this)
        SysTestDialog = nullptr;
}

void TSysTestDialog::selectAnalogModeItem(int item)
{
    // item is a button id from the group above, 0 to 2.
    analogModeButtons->button(item)->setChecked(true);
}

// The leading :: reaches the dialog service's free function; without it the name would resolve to
// this member.
void TSysTestDialog::runModal()
{
    ::runModal(*this);
}

void TSysTestDialog::TestChange(QObject* Sender)
{
    // The edit maps to AnalogLevel, any other non-null sender such as a frequency box to
    // Frequency, and null to None.
    logic_.TestChange(Sender == AnalogLevelEdit ? CTestSender::AnalogLevel
                      : Sender                  ? CTestSender::Frequency
                                                : CTestSender::None);
}

QString TSysTestDialog::statusText() const
{
    return StatusBar->text();
}

void TSysTestDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The base show runs first, then the logic is told the view is up before FormShow, so FormShow
    // sees it as visible.
    logic_.viewShown(true);
    logic_.FormShow();
}

void TSysTestDialog::hideEvent(QHideEvent* event)
{
    // FormHide runs while the logic still counts the view as shown; only afterwards is it marked
    // hidden.
    logic_.FormHide();
    logic_.viewShown(false);
    QDialog::hideEvent(event);
}

std::string TSysTestDialog::frequencyText(int pin) const
{
    // A pin outside 0 to 2 gives an empty text.
    return pin >= 0 && pin < 3 ? freqBoxes_[pin]->currentText().toStdString() : std::string();
}

void TSysTestDialog::showFrequencyLook(int pin, const std::string& rangeHint)
{
    if (pin < 0 || pin >= 3)
        return;
    QComboBox* box = freqBoxes_[pin];
    QLineEdit* edit = box->lineEdit();
    if (!edit)
        return;
    // The error colour on a refused text, the application's own otherwise.
    QPalette palette = QApplication::palette(edit);
    // The palette starts from the application's, which drops an earlier error colour. Only the
    // Active and Inactive groups get the error base; Disabled keeps the application's.
    if (!rangeHint.empty())
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            palette.setColor(g, QPalette::Base, ColourToQt(clErrorColour));
    // The palette and the tooltip are set only when they differ from the current ones. An empty
    // hint clears the tooltip.
    if (palette != edit->palette())
        edit->setPalette(palette);
    const QString tip = QString::fromStdString(rangeHint);
    if (box->toolTip() != tip)
        box->setToolTip(tip);
}

int TSysTestDialog::analogModeItem() const
{
    // checkedId is -1 when no mode is checked; that case reads as mode 0.
    return std::max(0, analogModeButtons->checkedId());
}

float TSysTestDialog::analogLevel() const
{
    return AnalogLevelEdit->fValue();
}

void TSysTestDialog::setAnalogLevel(float value)
{
    AnalogLevelEdit->setfValue(value);
}

void TSysTestDialog::setLevelRange(float minimum, float maximum)
{
    AnalogLevelEdit->setLimits(minimum, maximum);
}

// The preset buttons and the unit label take their captions from the logic for the current mode.
void TSysTestDialog::setLevelCaptions(const std::string& zero, const std::string& fifty, const std::string& hundred,
                                      const std::string& unit)
{
    zeroPercent->setText(QString::fromStdString(zero));
    fiftypercent->setText(QString::fromStdString(fifty));
    hundredPercent->setText(QString::fromStdString(hundred));
    UnitLabel->setText(QString::fromStdString(unit));
}

void TSysTestDialog::setPinGroup(int pin, bool enabled, const std::string& caption, bool boxShown)
{
    if (pin < 0 || pin >= 3)
        return;
    pinGroups_[pin]->setEnabled(enabled);
    pinGroups_[pin]->setTitle(QString::fromStdString(caption));
    // Hiding the box and its Hz label still leaves the group's title showing.
    freqBoxes_[pin]->setVisible(boxShown);
    hzLabels_[pin]->setVisible(boxShown);
}

void TSysTestDialog::paintColour(TColor colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, ColourToQt(colour));
    setPalette(p);
}

void TSysTestDialog::showTesting(bool testing)
{
    // During a test the dialog is pink and titled "Testing Outputs ..."; otherwise it is sky blue
    // and titled "Test Options".
    paintColour(testing ? clPink : clSkyBlue);
    setWindowTitle(QString::fromLatin1(testing ? "Testing Outputs ..." : "Test Options"));
}

void TSysTestDialog::setButtonText(const std::string& text)
{
    EndTestBtn->setText(QString::fromStdString(text));
}

void TSysTestDialog::enableButton(bool enabled)
{
    // The enabled state is changed only when it differs from the current one.
    if (EndTestBtn->isEnabled() != enabled)
        EndTestBtn->setEnabled(enabled);
}

void TSysTestDialog::setStatusText(const std::string& text)
{
    StatusBar->setText(QString::fromStdString(text));
    // The tooltip repeats the status, so the whole sentence can be read on hover.
    StatusBar->setToolTip(StatusBar->text());
}
