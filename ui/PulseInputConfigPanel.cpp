/*
 * The Qt side of the pulse-input page: a K-factor table and a pulse input configuration group,
 * with every decision left to TPulseInputLogic. The form passes operator actions to the logic:
 * list choices, check clicks, scroll bar moves, typed cells, Enter, leaving the table and the
 * settings timer's timeout. The logic reads the controls through collect and writes them back
 * through render. While render runs, rendering_ is set so that changes the form makes itself are
 * not passed back as the operator's edits. The single-shot UpdateSettingsTimer is started afresh
 * by restartUpdateSettingsTimer and hands its timeout to the logic.
 */
#include "ui/PulseInputConfigPanel.h"

#include "ui/ControlStateQt.h"
#include "ui/controls/ControlColours.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Reports every edit that types text (arrows and the like do not), once the
// cell holds the typed text: whoever reads the table reads what is shown.
class TKFactorDelegate : public QStyledItemDelegate {
public:
    TKFactorDelegate(QObject* parent, std::function<void()> typed) : QStyledItemDelegate(parent), typed_(std::move(typed))
    {
    }
    // The default editor is kept; only a QLineEdit is hooked. Its textEdited signal fires for the
    // operator's typing and not for text set by code.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            QObject::connect(edit, &QLineEdit::textEdited, edit, [this, edit, typed = typed_] {
                // The cell holds what the operator sees before anyone reads it.
                emit const_cast<TKFactorDelegate*>(this)->commitData(edit);
                // The callback is a copy captured by the lambda, so each editor holds its own.
                typed();
            });
        return editor;
    }

private:
    std::function<void()> typed_;
};

}  // namespace

TPulseInputForm::TPulseInputForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PulseInputForm"));
    setWindowTitle(QString::fromLatin1(Caption));
    // The logic gets this form as its view here, but FormCreate runs only at the end, once every
    // control below exists.
    logic_.reset(new TPulseInputLogic(static_cast<IPulseInputView&>(*this)));

    auto* outer = new QHBoxLayout(this);
    KFactorGroup = named(new QGroupBox(QStringLiteral("K Factor Values "), this), "KFactorGroup");
    auto* kLayout = new QVBoxLayout(KFactorGroup);
    kFactorWarning = namedLabel(KFactorGroup, "kFactorWarning", "");
    kFactorWarning->setVisible(false);
    kLayout->addWidget(kFactorWarning);
    // The row count here is only a start; render sets it from the controls it is given.
    grKFactorGrid = named(new QTableWidget(TPulseInputLogic::FloatRows, 2, KFactorGroup), "grKFactorGrid");
    grKFactorGrid->verticalHeader()->setVisible(false);
    grKFactorGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Any key or click on a cell opens its editor, so typing goes straight into the cell.
    grKFactorGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grKFactorGrid->setMinimumWidth(260);
    // Typing reports an edit that is not final (false, true); edits arriving while render fills
    // the table are ignored.
    grKFactorGrid->setItemDelegate(new TKFactorDelegate(grKFactorGrid, [this] {
        if (!rendering_)
            logic_->grKFactorGridKeyPress(false, true);
    }));
    // Enter in an editor commits the cell, then the whole table.
    connect(grKFactorGrid->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                // SubmitModelCache is the hint for Enter in an editor. Closing the editor any
                // other way (Escape, moving to another cell) does not commit the table.
                if (hint == QAbstractItemDelegate::SubmitModelCache && !rendering_)
                    logic_->grKFactorGridKeyPress(true, false);
            });
    // Catches Enter, Leave and FocusOut on the table itself, outside any cell editor (see
    // eventFilter).
    grKFactorGrid->installEventFilter(this);
    kLayout->addWidget(grKFactorGrid, 1);
    outer->addWidget(KFactorGroup, 1);

    ConfigGroup = named(new QGroupBox(QStringLiteral(" Pulse Input Configuration  "), this), "ConfigGroup");
    auto* grid = new QGridLayout(ConfigGroup);
    grid->addWidget(namedLabel(ConfigGroup, "DetectionLabel", "Detection:"), 0, 0);
    lbEdgeDetectionList = named(new QComboBox(ConfigGroup), "lbEdgeDetectionList");
    grid->addWidget(lbEdgeDetectionList, 0, 1, 1, 2);
    cbReedBox = named(new QCheckBox(QStringLiteral("Reed Relay"), ConfigGroup), "cbReedBox");
    grid->addWidget(cbReedBox, 1, 0, 1, 2);
    warningLabel = namedLabel(ConfigGroup, "warningLabel", "Warning!");
    warningLabel->setVisible(false);
    grid->addWidget(warningLabel, 1, 2);
    grid->addWidget(namedLabel(ConfigGroup, "SmoothingLabel", "Output smoothing"), 2, 0, 1, 3);
    Label2 = namedLabel(ConfigGroup, "Label2", "Raw");
    grid->addWidget(Label2, 3, 0);
    responsetimeSB = named(new QScrollBar(Qt::Horizontal, ConfigGroup), "responsetimeSB");
    // The maximum is only a start; render replaces it with the controls' responsetimeSBMax.
    responsetimeSB->setRange(0, 6);
    responsetimeSB->setPageStep(1);
    responsetimeSB->setMinimumWidth(160);
    grid->addWidget(responsetimeSB, 3, 1);
    Label4 = namedLabel(ConfigGroup, "Label4", "Smoothed");
    grid->addWidget(Label4, 3, 2);
    cbAutoSmooth = named(new QCheckBox(QStringLiteral("Automatic"), ConfigGroup), "cbAutoSmooth");
    grid->addWidget(cbAutoSmooth, 4, 0, 1, 3);
    responseTimeLB = namedLabel(ConfigGroup, "responseTimeLB", "");
    grid->addWidget(responseTimeLB, 5, 0, 1, 3);
    smoothingCutoffLbl = namedLabel(ConfigGroup, "smoothingCutoffLbl", "");
    grid->addWidget(smoothingCutoffLbl, 6, 0, 1, 3);
    grid->setRowStretch(7, 1);
    outer->addWidget(ConfigGroup, 1);

    UpdateSettingsTimer = named(new QTimer(this), "UpdateSettingsTimer");
    UpdateSettingsTimer->setInterval(TPulseInputLogic::SlowInterval_ms);
    // Single-shot: one edit gives one timeout. Its interval changes only through
    // restartUpdateSettingsTimer.
    UpdateSettingsTimer->setSingleShot(true);
    connect(UpdateSettingsTimer, &QTimer::timeout, this, [this] { UpdateSettingsTimerTimer(); });

    // activated and clicked fire only for the operator's choices, not for values set in render.
    connect(lbEdgeDetectionList, &QComboBox::activated, this, [this] { interfaceChange(lbEdgeDetectionList); });
    connect(cbReedBox, &QCheckBox::clicked, this, [this] { interfaceChange(cbReedBox); });
    connect(cbAutoSmooth, &QCheckBox::clicked, this, [this] { cbAutoSmoothClick(); });
    // valueChanged also fires for values set by code, so it is guarded by rendering_ as well as by
    // render's signal blocker.
    connect(responsetimeSB, &QScrollBar::valueChanged, this, [this] {
        if (!rendering_)
            responsetimeSBChange();
    });

    logic_->FormCreate();
}

TPulseInputForm::~TPulseInputForm() = default;

void TPulseInputForm::UpdateDisplayFromSettings()
{
    logic_->UpdateDisplayFromSettings();
}

void TPulseInputForm::UpdateSettingsFromDisplay()
{
    logic_->UpdateSettingsFromDisplay();
}

void TPulseInputForm::UpdateSettingsFromDisplay(SUserConfig& s)
{
    logic_->UpdateSettingsFromDisplay(s);
}

void TPulseInputForm::interfaceChange(QObject*)
{
    if (!rendering_)
        logic_->interfaceChange();
}

void TPulseInputForm::cbAutoSmoothClick()
{
    if (!rendering_)
        logic_->cbAutoSmoothClick();
}

void TPulseInputForm::responsetimeSBChange()
{
    logic_->responsetimeSBChange();
}

void TPulseInputForm::grKFactorGridMouseLeave()
{
    logic_->grKFactorGridMouseLeave();
}

void TPulseInputForm::UpdateSettingsTimerTimer()
{
    // Stopped before the logic runs, so the logic may start it again from within.
    UpdateSettingsTimer->stop();
    logic_->UpdateSettingsTimerTimer();
}

bool TPulseInputForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grKFactorGrid) {
        if (event->type() == QEvent::Leave || event->type() == QEvent::FocusOut) {
            // Focus going to a cell's editor is no exit.
            const QWidget* focus = QApplication::focusWidget();
            // Leaving with the mouse always counts. Losing focus counts only when focus has gone
            // outside the table, for example not into a cell editor.
            if (event->type() == QEvent::Leave || !focus || !grKFactorGrid->isAncestorOf(focus))
                grKFactorGridMouseLeave();
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Enter on the table with no editor open commits the whole table. Returning true
                // keeps the view from acting on the key as well.
                logic_->grKFactorGridKeyPress(true, false);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPulseInputForm::collect(TPulseInputControls& c)
{
    // Row 0 of the controls holds the column headers, so controls row r is table row r - 1 (row 1
    // is table row 0). A cell with no item reads as empty text.
    for (std::size_t row = 1; row < c.grKFactorGrid.size(); ++row)
        for (int column = 0; column < 2; ++column) {
            const QTableWidgetItem* item = grKFactorGrid->item(static_cast<int>(row) - 1, column);
            c.grKFactorGrid[row][static_cast<std::size_t>(column)] = item ? item->text().toStdString() : std::string();
        }
    collectList(lbEdgeDetectionList, c.lbEdgeDetectionList);
    collectCheck(cbReedBox, c.cbReedBox);
    collectCheck(cbAutoSmooth, c.cbAutoSmooth);
    c.responsetimeSBPosition = responsetimeSB->value();
}

void TPulseInputForm::render(const TPulseInputControls& c)
{
    rendering_ = true;
    // The blocker silences the table's own signals. The delegate's textEdited comes from the
    // editor, not the table, so rendering_ is needed too.
    const QSignalBlocker blockGrid(grKFactorGrid);
    // The controls must hold at least the header row; headers [0][0] and [0][1] are read below.
    const int rows = static_cast<int>(c.grKFactorGrid.size()) - 1;
    grKFactorGrid->setRowCount(rows);
    grKFactorGrid->setHorizontalHeaderLabels(
        {uiText(c.grKFactorGrid[0][0]), uiText(c.grKFactorGrid[0][1])});
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < 2; ++column) {
            const QString text = uiText(c.grKFactorGrid[static_cast<std::size_t>(row) + 1][static_cast<std::size_t>(column)]);
            QTableWidgetItem* item = grKFactorGrid->item(row, column);
            if (!item) {
                item = new QTableWidgetItem(text);
                grKFactorGrid->setItem(row, column, item);
            } else if (item->text() != text) {
                item->setText(text);
            }
            // A refused text: the error colour and the range.
            const std::size_t r = static_cast<std::size_t>(row) + 1;
            // cellHints may be shorter than the grid; rows beyond it get no hint and so the normal
            // background.
            const std::string hint =
                r < c.cellHints.size() ? c.cellHints[r][static_cast<std::size_t>(column)] : std::string();
            const QString tip = uiText(hint);
            if (item->toolTip() != tip)
                item->setToolTip(tip);
            // With no hint the background role is cleared, so the cell returns to the style's
            // default colour instead of keeping an earlier error colour.
            if (hint.empty())
                item->setData(Qt::BackgroundRole, QVariant());
            else
                item->setBackground(ColourToQt(clErrorColour));
        }
    grKFactorGrid->setToolTip(uiText(c.gridHint));
    applyLabel(kFactorWarning, c.kFactorWarning);
    applyList(lbEdgeDetectionList, c.lbEdgeDetectionList);
    applyCheck(cbReedBox, c.cbReedBox);
    applyLabel(warningLabel, c.warningLabel);
    applyLabel(Label2, c.Label2);
    applyLabel(Label4, c.Label4);
    applyEnabled(Label2, c.Label2);
    applyEnabled(Label4, c.Label4);
    {
        const QSignalBlocker blockBar(responsetimeSB);
        // The maximum is set before the value so the new value is not clamped by the old range.
        // With an old maximum of 6, a new maximum of 10 and a value of 8, setting the value first
        // would give 6.
        responsetimeSB->setMaximum(c.responsetimeSBMax);
        responsetimeSB->setValue(c.responsetimeSBPosition);
    }
    applyEnabled(responsetimeSB, c.responsetimeSB);
    applyCheck(cbAutoSmooth, c.cbAutoSmooth);
    applyEnabled(cbAutoSmooth, c.cbAutoSmooth);
    applyLabel(responseTimeLB, c.responseTimeLB);
    applyLabel(smoothingCutoffLbl, c.smoothingCutoffLbl);
    applyEnabled(smoothingCutoffLbl, c.smoothingCutoffLbl);
    // Cleared only after every control is set; the grid's signal blocker stays in force until the
    // function returns.
    rendering_ = false;
}

void TPulseInputForm::restartUpdateSettingsTimer(int interval_ms)
{
    UpdateSettingsTimer->setInterval(interval_ms);
    // Stopping first makes each call restart the countdown at the full interval_ms, so a run of
    // calls pushes the timeout back until they stop.
    UpdateSettingsTimer->stop();
    UpdateSettingsTimer->start();
}
