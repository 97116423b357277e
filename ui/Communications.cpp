/*
 * Builds the communications panel, wires its controls to `TCommunicationsLogic`, and carries out
 * the logic's view callbacks. The layout is a title bar on top; below it, a tab widget with the
 * two coloured message lists and a fixed-width tool column; at the bottom, a three-panel status
 * bar. Button clicks go to the logic, mostly with values read from the controls, and the logic
 * writes back through `appendMessageLine`, `appendDriverLine`, `setStatusPanel` and
 * `processMessages`. Title-bar callbacks switch between the full and shrunk layouts through
 * `SetPanelSize`. The public message methods convert `QString` to `std::string` and pass it to the
 * logic.
 */
#include "ui/Communications.h"

#include "core/DqtUtils.h"
#include "ui/controls/FeaturePages.h"
#include "ui/controls/ColourList.h"
#include "ui/controls/ControlColours.h"
#include "ui/controls/TitleBar.h"
#include "ui/controls/StatusPanel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Returns the widget it was given, so a control can be created and named in one expression.
template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}


// Makes a message list display-only, with no selection, focus rectangle or keyboard focus. Its
// background colour is set through the palette's Base role.
void styleList(TColourList* list, TColor background)
{
    list->setAllowSelection(false);
    list->setAllowFocusRect(false);
    list->setItemHeight(12);
    list->setFocusPolicy(Qt::NoFocus);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, ColourToQt(background));
    list->setPalette(palette);
}

}  // namespace

TCommunicationsForm::TCommunicationsForm(TFeaturePages* host, QWidget* parent)
    : QWidget(parent), logic_(*this)
{
    setObjectName(QStringLiteral("CommunicationsForm"));
    setWindowTitle(QStringLiteral("Communications"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    TitleBar = new TTitleBar(this);
    TitleBar->setCaption(QStringLiteral("Communications"));
    TitleBar->setFormType(CFormType::ftDockSizable);
    outer->addWidget(TitleBar);

    CommsGroupPanel = named(new QWidget(this), "CommsGroupPanel");
    auto* group = new QHBoxLayout(CommsGroupPanel);
    group->setContentsMargins(2, 2, 2, 2);
    CommsMemoPages = named(new QTabWidget(CommsGroupPanel), "CommsMemoPages");
    CommsMemoPages->setTabPosition(QTabWidget::East);
    // Both lists are created without a parent; the layouts of their tabs take them over.
    CommsMemo = named(new TColourList, "CommsMemo");
    styleList(CommsMemo, clCream);
    DriverMemo = named(new TColourList, "DriverMemo");
    styleList(DriverMemo, clBlack);
    auto* messagesTab = named(new QWidget, "MessagesTab");
    (new QVBoxLayout(messagesTab))->addWidget(CommsMemo);
    messagesTab->layout()->setContentsMargins(0, 0, 0, 0);
    auto* driverTab = named(new QWidget, "DriverTab");
    (new QVBoxLayout(driverTab))->addWidget(DriverMemo);
    driverTab->layout()->setContentsMargins(0, 0, 0, 0);
    CommsMemoPages->addTab(messagesTab, QStringLiteral("Messages"));
    CommsMemoPages->addTab(driverTab, QStringLiteral("Driver Messages"));
    group->addWidget(CommsMemoPages, 1);

    CommsToolPanel = named(new QWidget(CommsGroupPanel), "CommsToolPanel");
    CommsToolPanel->setFixedWidth(120);
    // The column's small font (its expanded layout) from the start, so its
    // check box texts fit its width.
    QFont toolFont = CommsToolPanel->font();
    toolFont.setPointSize(8);
    CommsToolPanel->setFont(toolFont);
    auto* tools = new QVBoxLayout(CommsToolPanel);
    tools->setContentsMargins(2, 0, 0, 0);
    ClearMemoBtn = named(new QPushButton(QStringLiteral("Clear Messages")), "ClearMemoBtn");
    GetDateBtn = named(new QPushButton(QStringLiteral("Get Date")), "GetDateBtn");
    SetDateBtn = named(new QPushButton(QStringLiteral("Set Date")), "SetDateBtn");
    ResetBtn = named(new QPushButton(QStringLiteral("Reset Board")), "ResetBtn");
    ScreenClearGroup = named(new QGroupBox(QStringLiteral(" Screen Clear ")), "ScreenClearGroup");
    auto* clears = new QVBoxLayout(ScreenClearGroup);
    clears->setContentsMargins(4, 2, 2, 2);
    ProcessScreenClearBox = named(new QCheckBox(QStringLiteral("On Command")), "ProcessScreenClearBox");
    MaxLinesClearBox = named(new QCheckBox(QStringLiteral("At Max Lines")), "MaxLinesClearBox");
    ClearReconnectBox = named(new QCheckBox(QStringLiteral("On Connect")), "ClearReconnectBox");
    for (QCheckBox* box : {ProcessScreenClearBox, MaxLinesClearBox, ClearReconnectBox}) {
        box->setChecked(true);
        clears->addWidget(box);
    }
    TestBtn = named(new QPushButton(QStringLiteral("Test")), "TestBtn");
    TestEdit = named(new QLineEdit(QStringLiteral("0")), "TestEdit");
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(TestBtn);
    testRow->addWidget(TestEdit);
    PowerCycleBtn = named(new QPushButton(QStringLiteral("Power Cycle")), "PowerCycleBtn");
    GroupBox1 = named(new QGroupBox(QStringLiteral(" System ")), "GroupBox1");
    auto* system = new QVBoxLayout(GroupBox1);
    system->setContentsMargins(4, 2, 2, 2);
    BlockStatusBox = named(new QCheckBox(QStringLiteral("Block Status")), "BlockStatusBox");
    DbgMsgBox = named(new QCheckBox(QStringLiteral("Packet Info")), "DbgMsgBox");
    system->addWidget(BlockStatusBox);
    system->addWidget(DbgMsgBox);
    // The explicit element type lets buttons and a group box share one braced list. Without it,
    // the list's element type could not be deduced.
    for (QWidget* w : std::initializer_list<QWidget*> {ClearMemoBtn, GetDateBtn, SetDateBtn, ResetBtn, ScreenClearGroup})
        tools->addWidget(w);
    tools->addLayout(testRow);
    tools->addWidget(PowerCycleBtn);
    tools->addWidget(GroupBox1);
    tools->addStretch(1);
    group->addWidget(CommsToolPanel);
    outer->addWidget(CommsGroupPanel, 1);

    StatusBar = named(new QWidget(this), "StatusBar");
    auto* panels = new QHBoxLayout(StatusBar);
    panels->setContentsMargins(2, 1, 2, 1);
    // The first two panels are fixed at 180 px. The 300 px value is never read, because the third
    // panel stretches instead.
    const int widths[3] = {180, 180, 300};
    for (int i = 0; i < 3; ++i) {
        statusPanels_[i] = new TStatusPanel(StatusBar);
        statusPanels_[i]->setFrameShape(QFrame::StyledPanel);
        // One line of text plus the frame on both sides.
        statusPanels_[i]->setFixedHeight(statusPanels_[i]->fontMetrics().height() + 2 * statusPanels_[i]->frameWidth());
        // The last panel takes what is left, so the bar never runs past a
        // narrow panel.
        if (i < 2)
            statusPanels_[i]->setFixedWidth(widths[i]);
        else
            statusPanels_[i]->setMinimumWidth(0);
        panels->addWidget(statusPanels_[i], i == 2 ? 1 : 0);
    }
    outer->addWidget(StatusBar);

    // Clears only the list on the visible tab: index 0 is Messages, otherwise Driver Messages.
    // `ClearMemoBtnClick` clears both.
    connect(ClearMemoBtn, &QPushButton::clicked, this, [this] {
        (CommsMemoPages->currentIndex() == 0 ? CommsMemo : DriverMemo)->clear();
    });
    connect(GetDateBtn, &QPushButton::clicked, this, [this] { logic_.GetDateBtnClick(); });
    // The logic receives the current time at the moment of the click.
    connect(SetDateBtn, &QPushButton::clicked, this, [this] { logic_.SetDateBtnClick(Now()); });
    connect(ResetBtn, &QPushButton::clicked, this, [this] { ResetBtnClick(); });
    // The edit's text is passed unparsed; the logic decides what it means.
    connect(TestBtn, &QPushButton::clicked, this, [this] { logic_.TestBtnClick(TestEdit->text().toStdString()); });
    connect(DbgMsgBox, &QCheckBox::clicked, this, [this](bool checked) { logic_.DbgMsgBoxClick(checked); });

    // Docked, the panel always uses the full layout. When it floats again it takes the layout that
    // matches the title bar's shrunk state.
    TitleBar->OnDock = [this](QWidget*) {
        TitleBar->setCaption(QStringLiteral(" Direct Communications"));
        SetPanelSize(false);
    };
    TitleBar->OnEject = [this](QWidget*) {
        TitleBar->setCaption(QStringLiteral(" Communications"));
        SetPanelSize(TitleBar->Shrunk());
    };
    TitleBar->OnExpand = [this](QWidget*) { SetPanelSize(false); };
    TitleBar->OnShrink = [this](QWidget*) { SetPanelSize(true); };

    SaveCommsMemoDialog.kind = platform::FileDialogKind::Save;
    SaveCommsMemoDialog.defaultExt = "TXT";
    SaveCommsMemoDialog.filter = "Text files|*.TXT|Log files|*.LOG|All Files|*.*";
    SaveCommsMemoDialog.title = "Save Communications History";

    // Sets the initial size and the unshrunk state before docking. `ForceDock` is expected to fire
    // `OnDock`, which needs `TitleBar` and the tool column to exist already.
    resize(626, 444);
    TitleBar->setShrunk(false);
    if (host) {
        TitleBar->setHostSite(host);
        TitleBar->ForceDock();
    }
}

TCommunicationsForm::~TCommunicationsForm() = default;

void TCommunicationsForm::StatusMessageWithColour(const QString& sVal, TColor colour)
{
    // `toStdString` gives UTF-8, which is what the logic's string interface receives.
    logic_.StatusMessageWithColour(sVal.toStdString(), colour);
}

void TCommunicationsForm::DriverMessage(const QString& sVal, TColor colour)
{
    logic_.DriverMessage(sVal.toStdString(), colour);
}

void TCommunicationsForm::StatusMessageWithCode(std::uint8_t byCode, const QString& sVal)
{
    logic_.StatusMessageWithCode(byCode, sVal.toStdString());
}

void TCommunicationsForm::BoardStatusMessage(const QString& sVal)
{
    // Writes straight to the third, stretching status panel without going through the logic.
    statusPanels_[2]->setText(sVal);
}

void TCommunicationsForm::ResetBtnClick()
{
    logic_.ResetBtnClick();
}

void TCommunicationsForm::ClearEventMessages()
{
    CommsMemo->clear();
    DriverMemo->clear();
}

void TCommunicationsForm::ClearMemoBtnClick()
{
    ClearEventMessages();
}

void TCommunicationsForm::appendMessageLine(const std::string& text, TColor colour)
{
    CommsMemo->Add(colour, QString::fromStdString(text));
    // The newest line stays in view.
    CommsMemo->scrollToBottom();
}

void TCommunicationsForm::appendDriverLine(const std::string& text, TColor colour)
{
    DriverMemo->Add(colour, QString::fromStdString(text));
}

void TCommunicationsForm::setStatusPanel(int panel, const std::string& text)
{
    // Any panel index outside 0..2 is ignored.
    if (panel >= 0 && panel < 3)
        statusPanels_[panel]->setText(QString::fromStdString(text));
}

void TCommunicationsForm::processMessages()
{
    // Through the platform's wait, so what runs meanwhile is seen as run in
    // a pause of whoever pumps.
    DelaySeconds(0);
}

void TCommunicationsForm::SetPanelSize(bool shrunk)
{
    // While hidden, the panel keeps its old sizes and fonts; the next dock, eject, expand or
    // shrink applies the new ones.
    if (!isVisible())
        return;
    const TCommsPanelLayout layout = TCommunicationsLogic::layoutFor(shrunk);
    CommsToolPanel->setFixedWidth(layout.toolColumnWidth);
    QFont toolFont = CommsToolPanel->font();
    toolFont.setPointSize(layout.toolFontSize);
    CommsToolPanel->setFont(toolFont);
    // A layout without `showTest` leaves the Test button and edit as they are; this method only
    // ever shows them.
    if (layout.showTest) {
        TestBtn->setVisible(true);
        TestEdit->setVisible(true);
    }
    QFont messages = CommsMemo->font();
    messages.setPointSize(layout.messagesFontSize);
    CommsMemo->setFont(messages);
    CommsMemo->setItemHeight(layout.messagesItemHeight);
    QFont driver = DriverMemo->font();
    driver.setPointSize(layout.driverFontSize);
    DriverMemo->setFont(driver);
    // Only a floating panel resizes itself. When docked, the host decides its size.
    if (isWindow())
        resize(layout.clientWidth, layout.clientHeight);
}
