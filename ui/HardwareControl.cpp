/*
 * Builds the Hardware Control page and shows the state of its logic object logic_, which holds the
 * board state and does all the work. The page is built top to bottom: title bar, application
 * summary row, FPGA summary row, the control panel with the application, FPGA and FPGA-detail
 * groups, and the status bar. Buttons forward to logic_, many through Guarded so that a raised
 * std::exception is shown to the operator. The logic reports changes through StateChanged as a
 * bitmask of parts. paintParts copies only those parts from logic_.State() into the widgets, and
 * while the page is hidden the bits are saved in pendingParts_ and painted when it is shown.
 */
#include "ui/HardwareControl.h"

#include "platform/Platform.h"
#include "ui/controls/FeaturePages.h"
#include "ui/UiUtils.h"
#include "ui/controls/ColourList.h"
#include "ui/controls/PanelDD.h"
#include "ui/controls/StatusPanel.h"
#include "ui/controls/TitleBar.h"
#include "ui/controls/ToolIcons.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <utility>

// Set by the constructor and cleared by the destructor only while it still points at that page, so
// a newer page is never cleared by an older one.
THardwareForm* HardwareForm = nullptr;

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// setAutoFillBackground is needed for a label or frame to actually paint the Window colour. The
// text colour changes only when text is true.
void Colour(QWidget* w, TColor background, bool text = false, TColor font = 0)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ColourToQt(background));
    if (text)
        pal.setColor(QPalette::WindowText, ColourToQt(font));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Only the text colour changes; the background and fill setting are left alone.
void FontColour(QWidget* w, TColor font)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, ColourToQt(font));
    w->setPalette(pal);
}

// The object names let tests and other code find the controls with findChild.
QLabel* Named(QLabel* label, const char* name)
{
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

template <class W>
W* Name(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Runs a handler; a link operation that raises shows its message.
template <class F>
void Guarded(F&& handler)
{
    // Only std::exception is caught. Its message goes both to the red debug log, with a "Hardware
    // Control: " prefix, and to an error box.
    try {
        handler();
    } catch (const std::exception& e) {
        SendDebugMessageMulti(clRed, std::string("Hardware Control: ") + e.what());
        platform::ask("", e.what(), platform::PromptButtons::Ok, platform::PromptIcon::Error);
    }
}

// Four lines, one for each of the four titles memoBlock puts beside the memo.
QString MemoText(const std::array<std::string, 4>& lines)
{
    return Q(lines[0]) + "\n" + Q(lines[1]) + "\n" + Q(lines[2]) + "\n" + Q(lines[3]);
}

}  // namespace

THardwareForm::THardwareForm(TFeaturePages* host, TFPGALoader& FPGALoader, QWidget* parent)
    : QWidget(parent), host_(host), logic_(*this, FPGALoader)
{
    HardwareForm = this;
    setObjectName(QStringLiteral("HardwareForm"));
    setWindowTitle(QStringLiteral("Hardware Control"));
    // build must come before FormCreate, which uses TitleBar and LoadAsOSBox.
    build();
    FormCreate();
}

THardwareForm::~THardwareForm()
{
    if (HardwareForm == this)
        HardwareForm = nullptr;
}

void THardwareForm::FormCreate()
{
    resize(640, 480);
    TitleBar->setShrunk(false);
    logic_.FormCreate();
    // Docked into the main window's pages at once.
    TitleBar->setHostSite(host_);
    TitleBar->ForceDock();
    LoadAsOSBox->setVisible(false);
    // This text stays until the first board paint writes StatusActivity into the label.
    StatusActivityLabel->setText(QStringLiteral("OS:00:"));
}

void THardwareForm::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTitleBar());
    column->addWidget(buildAppSummary());
    column->addWidget(buildFPGASummary());
    column->addWidget(buildControlPanel(), 1);
    column->addWidget(buildStatusBar());
}

QWidget* THardwareForm::buildTitleBar()
{
    TitleBar = new TTitleBar(this);
    TitleBar->setFormType(CFormType::ftDockSizable);
    TitleBar->setCaption(QStringLiteral("Hardware Control"));
    TitleBar->OnDock = [this](QWidget*) { TitleBarDock(); };
    TitleBar->OnEject = [this](QWidget*) { TitleBarEject(); };
    TitleBar->OnShrink = [this](QWidget*) { TitleBarShrink(); };
    TitleBar->OnExpand = [this](QWidget*) { TitleBarExpand(); };
    // The status counter sits on the bar, at its right end before the buttons.
    StatusActivityLabel = Named(new QLabel(TitleBar), "StatusActivityLabel");
    StatusActivityLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont small = StatusActivityLabel->font();
    small.setPixelSize(10);
    StatusActivityLabel->setFont(small);
    // Inserted at index 1, after the bar's first item. This is skipped when the bar's layout is
    // not a QHBoxLayout, leaving the label unplaced.
    if (auto* row = qobject_cast<QHBoxLayout*>(TitleBar->layout()))
        row->insertWidget(1, StatusActivityLabel);
    return TitleBar;
}

QWidget* THardwareForm::buildAppSummary()
{
    AppSummaryPanel = Name(new QFrame(this), "AppSummaryPanel");
    auto* row = new QHBoxLayout(AppSummaryPanel);
    row->setContentsMargins(2, 2, 2, 2);
    AppStatusPanel = Named(new QLabel(AppSummaryPanel), "AppStatusPanel");
    QFont f = AppStatusPanel->font();
    f.setBold(true);
    f.setPixelSize(16);
    AppStatusPanel->setFont(f);
    AppStatusPanel->setAlignment(Qt::AlignCenter);
    AppStatusPanel->setFixedSize(150, 40);
    row->addWidget(AppStatusPanel);

    BootloaderPanel = Name(new QFrame(AppSummaryPanel), "BootloaderPanel");
    Colour(BootloaderPanel, clBlue, true, clWhite);
    auto* bl = new QVBoxLayout(BootloaderPanel);
    bl->setContentsMargins(4, 1, 4, 1);
    bl->setSpacing(0);
    BLBoardLabel = Named(new QLabel(QStringLiteral("Board :"), BootloaderPanel), "BLBoardLabel");
    BLAppVerLabel = Named(new QLabel(QStringLiteral("App :"), BootloaderPanel), "BLAppVerLabel");
    bl->addWidget(BLBoardLabel);
    bl->addWidget(BLAppVerLabel);
    BootloaderPanel->setFixedWidth(130);
    row->addWidget(BootloaderPanel);

    // Each tool button is parented to its bar and shows only an icon, with the caption as its
    // tooltip.
    auto tool = [this](QToolBar* bar, QToolButton*& button, const char* name, const QString& text,
                       TToolIcon icon) {
        button = Name(new QToolButton(bar), name);
        button->setToolTip(text);
        button->setIcon(ToolIcon(icon));
        bar->addWidget(button);
    };
    AppToolBar = Name(new QToolBar(AppSummaryPanel), "AppToolBar");
    AppToolBar->setIconSize(QSize(16, 16));
    tool(AppToolBar, StopBtn, "StopBtn", QStringLiteral("Stop Application"), TToolIcon::Stop);
    tool(AppToolBar, PauseBtn, "PauseBtn", QStringLiteral("Pause Application"), TToolIcon::Pause);
    tool(AppToolBar, PlayBtn, "PlayBtn", QStringLiteral("Run Application"), TToolIcon::Play);
    AppToolBar->addSeparator();
    tool(AppToolBar, CRTBtn, "CRTBtn", QStringLiteral("Display Graphs"), TToolIcon::Graphs);
    CRTBtn->setCheckable(true);
    CRTBtn->setChecked(true);
    // Stop and Pause run through Guarded so a raised link error is reported. Play, like the
    // boot-loader buttons, calls the logic directly.
    connect(StopBtn, &QToolButton::clicked, this, [this] { Guarded([this] { logic_.StopAppBtnClick(); }); });
    connect(PauseBtn, &QToolButton::clicked, this, [this] { Guarded([this] { logic_.PauseBtnClick(); }); });
    connect(PlayBtn, &QToolButton::clicked, this, [this] { logic_.RunAppBtnClick(); });
    // After the click the check mark is set from the logic's CRTDown, so a toggle the logic did
    // not take is undone on the button.
    connect(CRTBtn, &QToolButton::clicked, this, [this] {
        Guarded([this] { logic_.CRTBtnClick(); });
        CRTBtn->setChecked(logic_.State().CRTDown);
    });
    row->addWidget(AppToolBar);

    BLToolBar = Name(new QToolBar(AppSummaryPanel), "BLToolBar");
    BLToolBar->setIconSize(QSize(16, 16));
    tool(BLToolBar, BLReloadBtn, "BLReloadBtn", QStringLiteral("Recent files"), TToolIcon::Reload);
    // A plain click opens the recent-files menu attached in buildStatusBar, since this button has
    // no action of its own.
    BLReloadBtn->setPopupMode(QToolButton::InstantPopup);
    tool(BLToolBar, BLModeBtn, "BLModeBtn", QStringLiteral("Boot-loader mode"), TToolIcon::Chip);
    tool(BLToolBar, BLProgBtn, "BLProgBtn", QStringLiteral("Program"), TToolIcon::Program);
    connect(BLModeBtn, &QToolButton::clicked, this, [this] { logic_.BLModeBtnClick(); });
    connect(BLProgBtn, &QToolButton::clicked, this, [this] { logic_.BLProgBtnClick(); });
    row->addWidget(BLToolBar);

    SummaryMemo = Name(new TColourList(AppSummaryPanel), "SummaryMemo");
    QFont small = SummaryMemo->font();
    small.setPixelSize(9);
    SummaryMemo->setFont(small);
    // At 10 pixels per item, the 46-pixel height shows about four summary lines. paintParts
    // scrolls to the last of them.
    SummaryMemo->setItemHeight(10);
    SummaryMemo->setFixedHeight(46);
    SummaryMemo->setFocusPolicy(Qt::NoFocus);
    row->addWidget(SummaryMemo, 1);
    return AppSummaryPanel;
}

QWidget* THardwareForm::buildFPGASummary()
{
    FPGASummaryPanel = Name(new QFrame(this), "FPGASummaryPanel");
    auto* row = new QHBoxLayout(FPGASummaryPanel);
    row->setContentsMargins(2, 0, 2, 2);
    row->setSpacing(2);
    FPGAStatusPanel = Named(new QLabel(FPGASummaryPanel), "FPGAStatusPanel");
    FPGAStatusPanel->setAlignment(Qt::AlignCenter);
    FPGAStatusPanel->setFixedSize(150, 36);
    QFont bold = FPGAStatusPanel->font();
    bold.setBold(true);
    FPGAStatusPanel->setFont(bold);
    row->addWidget(FPGAStatusPanel);
    // Each summary frame gets its colour and white text and an equal stretch share of the row, and
    // it returns its column layout for the labels.
    auto panel = [&](QFrame*& frame, const char* name, TColor colour) {
        frame = Name(new QFrame(FPGASummaryPanel), name);
        Colour(frame, colour, true, clWhite);
        auto* v = new QVBoxLayout(frame);
        v->setContentsMargins(4, 1, 4, 1);
        v->setSpacing(0);
        row->addWidget(frame, 1);
        return v;
    };
    QVBoxLayout* os = panel(OSPanel, "OSPanel", clBlack);
    BoardLabel = Named(new QLabel(QStringLiteral("Board :"), OSPanel), "BoardLabel");
    OSVerLabel = Named(new QLabel(QStringLiteral("OS :"), OSPanel), "OSVerLabel");
    os->addWidget(BoardLabel);
    os->addWidget(OSVerLabel);
    QVBoxLayout* app = panel(AppPanel, "AppPanel", clMaroon);
    AppVerLabel = Named(new QLabel(QStringLiteral("App :"), AppPanel), "AppVerLabel");
    FontColour(AppVerLabel, clYellow);
    app->addWidget(AppVerLabel);
    QVBoxLayout* fpga = panel(FPGAPanel, "FPGAPanel", clGreen);
    FPGAVerLabel = Named(new QLabel(QStringLiteral("FPGA :"), FPGAPanel), "FPGAVerLabel");
    fpga->addWidget(FPGAVerLabel);
    return FPGASummaryPanel;
}

QWidget* THardwareForm::buildControlPanel()
{
    ControlPanel = Name(new QWidget(this), "ControlPanel");
    auto* grid = new QGridLayout(ControlPanel);
    grid->setContentsMargins(4, 4, 4, 4);

    // The title lines sit right-aligned in column 0 beside a framed, selectable label spanning
    // columns 1 to 3, so each title lines up with one memo line.
    auto memoBlock = [](QWidget* parent, QGridLayout* into, int row, const QStringList& titles, QFrame*& panel,
                        const char* panelName, QLabel*& memo, const char* memoName) {
        auto* titleLabel = new QLabel(titles.join('\n'), parent);
        titleLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
        into->addWidget(titleLabel, row, 0);
        panel = Name(new QFrame(parent), panelName);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setAutoFillBackground(true);
        auto* v = new QVBoxLayout(panel);
        v->setContentsMargins(4, 0, 4, 0);
        memo = Named(new QLabel(panel), memoName);
        memo->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(memo);
        into->addWidget(panel, row, 1, 1, 3);
    };

    // " App Configuration "
    AppSourceGroup = Name(new QGroupBox(QStringLiteral(" App Configuration "), ControlPanel), "AppSourceGroup");
    auto* app = new QGridLayout(AppSourceGroup);
    auto* appDrop = new QHBoxLayout;
    AppFileDrop = Name(new TPanelDD(AppSourceGroup), "AppFileDrop");
    AppFileDrop->setFrameShape(QFrame::StyledPanel);
    AppFileDrop->setFrameShadow(QFrame::Sunken);
    AppFileDrop->SetAcceptFiles(true);
    AppFileDrop->OnFileDrop = [this](QObject*, const std::vector<std::string>& files) { AppFileDropFileDrop(files); };
    AppFileDrop->setLayout(appDrop);
    appDrop->setContentsMargins(6, 2, 2, 2);
    appDrop->addWidget(new QLabel(QStringLiteral("Drop Application File Here"), AppFileDrop), 1);
    ReloadBtn = Name(new QToolButton(AppFileDrop), "ReloadBtn");
    ReloadBtn->setText(QStringLiteral("Reload"));
    // MenuButtonPopup splits the button: its main part reloads with index -1, and its arrow opens
    // the recent-files menu.
    ReloadBtn->setPopupMode(QToolButton::MenuButtonPopup);
    connect(ReloadBtn, &QToolButton::clicked, this, [this] { ReloadBtnClick(-1); });
    appDrop->addWidget(ReloadBtn);
    app->addWidget(AppFileDrop, 0, 0, 1, 4);
    memoBlock(AppSourceGroup, app, 1, {"File Name:", "Date:", "Version:", "CRC:"}, FileInfoPanel, "FileInfoPanel",
              FileInfoMemo, "FileInfoMemo");
    TransferBtn = Name(new QPushButton(QStringLiteral("Transfer App"), AppSourceGroup), "TransferBtn");
    EraseAppBtn = Name(new QPushButton(QStringLiteral("Erase"), AppSourceGroup), "EraseAppBtn");
    CheckAppBtn = Name(new QPushButton(QStringLiteral("Check"), AppSourceGroup), "CheckAppBtn");
    connect(TransferBtn, &QPushButton::clicked, this, [this] { TransferBtnClick(); });
    connect(EraseAppBtn, &QPushButton::clicked, this, [this] { Guarded([this] { logic_.EraseAppBtnClick(); }); });
    connect(CheckAppBtn, &QPushButton::clicked, this, [this] { logic_.CheckAppBtnClick(); });
    app->addWidget(TransferBtn, 2, 0);
    app->addWidget(EraseAppBtn, 2, 1);
    app->addWidget(CheckAppBtn, 2, 2);
    LoadAsOSBox = Name(new QCheckBox(QStringLiteral("Load as OS"), AppSourceGroup), "LoadAsOSBox");
    // toggled also fires on changes made by code, so the logic follows every change of the box.
    connect(LoadAsOSBox, &QCheckBox::toggled, this, [this](bool on) { logic_.SetLoadAsOS(on); });
    ProgOSBtn = Name(new QPushButton(QStringLiteral("P"), AppSourceGroup), "ProgOSBtn");
    // ProgOSBtn and ProgCRCEdit stay hidden until a layout paint finds ProgOSVisible set.
    ProgOSBtn->setVisible(false);
    connect(ProgOSBtn, &QPushButton::clicked, this, [this] { ProgOSBtnClick(); });
    ProgCRCEdit = Name(new QLineEdit(AppSourceGroup), "ProgCRCEdit");
    ProgCRCEdit->setMaxLength(4);
    ProgCRCEdit->setVisible(false);
    MakeBinaryBox = Name(new QCheckBox(QStringLiteral("Make Bin"), AppSourceGroup), "MakeBinaryBox");
    // The flag is written straight into the logic, with no call of its own.
    connect(MakeBinaryBox, &QCheckBox::toggled, this, [this](bool on) { logic_.MakeBinary = on; });
    EncryptionCombo = Name(new QComboBox(AppSourceGroup), "EncryptionCombo");
    EncryptionCombo->addItems({"Default", "Encrypt", "Do Not Encrypt"});
    auto* options = new QHBoxLayout;
    options->addWidget(LoadAsOSBox);
    options->addWidget(ProgOSBtn);
    options->addWidget(ProgCRCEdit);
    options->addWidget(MakeBinaryBox);
    options->addWidget(EncryptionCombo, 1);
    app->addLayout(options, 3, 0, 1, 4);
    grid->addWidget(AppSourceGroup, 0, 0);

    // " FPGA Configuration "
    FPGASourceGroup = Name(new QGroupBox(QStringLiteral(" FPGA Configuration "), ControlPanel), "FPGASourceGroup");
    auto* fpga = new QGridLayout(FPGASourceGroup);
    auto* fpgaDrop = new QHBoxLayout;
    FPGAFileDrop = Name(new TPanelDD(FPGASourceGroup), "FPGAFileDrop");
    FPGAFileDrop->setFrameShape(QFrame::StyledPanel);
    FPGAFileDrop->setFrameShadow(QFrame::Sunken);
    FPGAFileDrop->SetAcceptFiles(true);
    FPGAFileDrop->OnFileDrop = [this](QObject*, const std::vector<std::string>& files) { FPGAFileDropFileDrop(files); };
    FPGAFileDrop->setLayout(fpgaDrop);
    fpgaDrop->setContentsMargins(6, 2, 2, 2);
    fpgaDrop->addWidget(new QLabel(QStringLiteral("Drop Configuration File Here"), FPGAFileDrop), 1);
    FPGAReloadBtn = Name(new QToolButton(FPGAFileDrop), "FPGAReloadBtn");
    FPGAReloadBtn->setText(QStringLiteral("Reload"));
    connect(FPGAReloadBtn, &QToolButton::clicked, this, [this] { Guarded([this] { logic_.FPGAReloadBtnClick(); }); });
    fpgaDrop->addWidget(FPGAReloadBtn);
    fpga->addWidget(FPGAFileDrop, 0, 0, 1, 4);
    memoBlock(FPGASourceGroup, fpga, 1, {"File Name:", "Date:", "Data Length:", "CRC:"}, FPGAFileInfoPanel,
              "FPGAFileInfoPanel", FPGAFileInfoMemo, "FPGAFileInfoMemo");
    FPGATransferBtn = Name(new QPushButton(QStringLiteral("Transfer FPGA"), FPGASourceGroup), "FPGATransferBtn");
    EraseFPGABtn = Name(new QPushButton(QStringLiteral("Erase"), FPGASourceGroup), "EraseFPGABtn");
    FPGACheckFileBtn = Name(new QPushButton(QStringLiteral("Check FPGA FIle"), FPGASourceGroup), "FPGACheckFileBtn");
    connect(FPGATransferBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { logic_.FPGATransferBtnClick(); }); });
    connect(EraseFPGABtn, &QPushButton::clicked, this, [this] { Guarded([this] { logic_.EraseFPGABtnClick(); }); });
    connect(FPGACheckFileBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { logic_.FPGACheckFileBtnClick(); }); });
    fpga->addWidget(FPGATransferBtn, 2, 0, 1, 2);
    fpga->addWidget(EraseFPGABtn, 2, 2);
    fpga->addWidget(FPGACheckFileBtn, 2, 3);
    grid->addWidget(FPGASourceGroup, 0, 1);

    // " FPGA Details "
    FPGADetailGroup = Name(new QGroupBox(QStringLiteral(" FPGA Details "), ControlPanel), "FPGADetailGroup");
    auto* detail = new QGridLayout(FPGADetailGroup);
    ConfBtn = Name(new QPushButton(QStringLiteral("Configure"), FPGADetailGroup), "ConfBtn");
    DeconfBtn = Name(new QPushButton(QStringLiteral("Deconfigure"), FPGADetailGroup), "DeconfBtn");
    connect(ConfBtn, &QPushButton::clicked, this, [this] { Guarded([this] { logic_.ConfBtnClick(); }); });
    connect(DeconfBtn, &QPushButton::clicked, this, [this] { Guarded([this] { logic_.DeconfBtnClick(); }); });
    detail->addWidget(ConfBtn, 0, 0);
    detail->addWidget(DeconfBtn, 0, 1);
    auto* statusTitles = new QLabel(QStringLiteral("Status:\nValidation:\nVersion:"), FPGADetailGroup);
    statusTitles->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The titles span both rows of the group, beside the info panel that spans the same two rows.
    detail->addWidget(statusTitles, 0, 2, 2, 1);
    FPGAInfoPanel = Name(new QFrame(FPGADetailGroup), "FPGAInfoPanel");
    FPGAInfoPanel->setFrameShape(QFrame::StyledPanel);
    FPGAInfoPanel->setAutoFillBackground(true);
    auto* info = new QVBoxLayout(FPGAInfoPanel);
    info->setContentsMargins(4, 0, 4, 0);
    FPGAStatusMemo = Named(new QLabel(FPGAInfoPanel), "FPGAStatusMemo");
    info->addWidget(FPGAStatusMemo);
    detail->addWidget(FPGAInfoPanel, 0, 3, 2, 1);
    CheckFPGABtn = Name(new QPushButton(QStringLiteral("Check FPGA"), FPGADetailGroup), "CheckFPGABtn");
    connect(CheckFPGABtn, &QPushButton::clicked, this, [this] { Guarded([this] { logic_.okCheckFPGA(); }); });
    detail->addWidget(CheckFPGABtn, 0, 4);
    FPGAStatusLabel = Named(new QLabel(QStringLiteral(" Status :"), FPGADetailGroup), "FPGAStatusLabel");
    detail->addWidget(FPGAStatusLabel, 1, 4);
    // Column 3, the FPGA info panel, takes all spare width.
    detail->setColumnStretch(3, 1);
    grid->addWidget(FPGADetailGroup, 1, 0, 1, 2);
    // The empty row 2 takes the spare height, keeping the groups at the top.
    grid->setRowStretch(2, 1);
    return ControlPanel;
}

QWidget* THardwareForm::buildStatusBar()
{
    StatusBar = Name(new QStatusBar(this), "StatusBar");
    StatusBar->setSizeGripEnabled(false);
    static constexpr int widths[THardwareState::StatusPanelCount] = {180, 240, 180, 50};
    for (int i = 0; i < THardwareState::StatusPanelCount; ++i) {
        auto* panel = new TStatusPanel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        // The height is one text line plus the top and bottom frame.
        panel->setFixedSize(widths[i], panel->fontMetrics().height() + 2 * panel->frameWidth());
        StatusPanels[i] = panel;
        // Panel 2 is made and stored but hidden. paintParts still writes its text, which is not
        // seen while the gauge stands in its place.
        if (i == 2) {
            // The gauge takes panel 2's place, without a sunken edge of its own.
            ProgressGauge = Name(new QProgressBar(StatusBar), "ProgressGauge");
            ProgressGauge->setRange(0, 100);
            ProgressGauge->setFixedWidth(widths[i]);
            ProgressGauge->setTextVisible(false);
            StatusBar->addWidget(ProgressGauge);
            panel->hide();
            continue;
        }
        StatusBar->addWidget(panel);
    }
    // One menu serves both reload buttons. It is made here because build has already created
    // ReloadBtn and BLReloadBtn, and rebuildRecentMenu refills it.
    PreviousFilePopUp = new QMenu(this);
    PreviousFilePopUp->setObjectName(QStringLiteral("PreviousFilePopUp"));
    ReloadBtn->setMenu(PreviousFilePopUp);
    BLReloadBtn->setMenu(PreviousFilePopUp);
    return StatusBar;
}

// ---------------------------------------------------------------------------
// Title bar

bool THardwareForm::isShrunk() const
{
    return TitleBar->Shrunk();
}

// Docking, ejecting and expanding re-open both drop panels, and shrinking leaves them as they are.
// A later busy paint sets them again from the busy state.
void THardwareForm::TitleBarDock()
{
    AppFileDrop->SetAcceptFiles(true);
    FPGAFileDrop->SetAcceptFiles(true);
    ArrangeControls(true);
}

void THardwareForm::TitleBarEject()
{
    AppFileDrop->SetAcceptFiles(true);
    FPGAFileDrop->SetAcceptFiles(true);
    // An ejected page keeps its shrunk or expanded look.
    ArrangeControls(!TitleBar->Shrunk());
}

void THardwareForm::TitleBarShrink()
{
    ArrangeControls(false);
}

void THardwareForm::TitleBarExpand()
{
    AppFileDrop->SetAcceptFiles(true);
    FPGAFileDrop->SetAcceptFiles(true);
    ArrangeControls(true);
}

void THardwareForm::ArrangeControls(bool bExpanded)
{
    logic_.ArrangeControls(bExpanded);
}

// ---------------------------------------------------------------------------
// Forwarders

void THardwareForm::AppFileDropFileDrop(const std::vector<std::string>& files)
{
    Guarded([&] { logic_.AppFileDropFileDrop(files); });
}

void THardwareForm::FPGAFileDropFileDrop(const std::vector<std::string>& files)
{
    Guarded([&] { logic_.FPGAFileDropFileDrop(files); });
}

void THardwareForm::ReloadBtnClick(int recentIndex)
{
    // recentIndex is -1 from the Reload button's main part, or 0 onward from a recent-files menu
    // item.
    Guarded([&] { logic_.ReloadBtnClick(recentIndex); });
}

void THardwareForm::TransferBtnClick()
{
    Guarded([this] { logic_.TransferBtnClick(); });
}

void THardwareForm::ProgOSBtnClick()
{
    // The CRC box's text is passed as typed; the box takes at most 4 characters.
    Guarded([this] { logic_.ProgOSBtnClick(ProgCRCEdit->text().toStdString()); });
}

void THardwareForm::rebuildRecentMenu()
{
    // clear deletes the menu's own actions, and their connections go with them, so old items
    // cannot fire.
    PreviousFilePopUp->clear();
    const auto& files = logic_.State().RecentFiles;
    for (std::size_t i = 0; i < files.size(); ++i) {
        QAction* item = PreviousFilePopUp->addAction(Q(files[i]));
        const int index = static_cast<int>(i);
        // The index is captured by value, so item i reloads RecentFiles[i] as it stood at this
        // rebuild.
        connect(item, &QAction::triggered, this, [this, index] { ReloadBtnClick(index); });
    }
}

// ---------------------------------------------------------------------------
// Painting the state

void THardwareForm::StateChanged(unsigned parts)
{
    // While hidden, bits only gather. For example, hpBoard while hidden and hpSummary once visible
    // paint both parts together.
    if (!isVisible()) {
        pendingParts_ |= parts;
        return;
    }
    // exchange hands over the saved bits and zeroes them in one step, so no part is painted twice.
    paintParts(parts | std::exchange(pendingParts_, 0u));
}

void THardwareForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (pendingParts_ != 0)
        paintParts(std::exchange(pendingParts_, 0u));
}

void THardwareForm::paintParts(unsigned parts)
{
    const THardwareState& s = logic_.State();
    if (parts & hpStatusBar)
        for (int i = 0; i < THardwareState::StatusPanelCount; ++i)
            StatusPanels[i]->setText(Q(s.StatusPanels[static_cast<std::size_t>(i)]));
    if (parts & hpProgress)
        ProgressGauge->setValue(s.Progress);
    if (parts & hpBoard) {
        const TBoardInformation& b = s.Board;
        StatusActivityLabel->setText(Q(b.StatusActivity));
        BoardLabel->setText(Q(b.BoardLabel.Caption));
        OSVerLabel->setText(Q(b.OSVerLabel.Caption));
        AppVerLabel->setText(Q(b.AppVerLabel.Caption));
        FPGAVerLabel->setText(Q(b.FPGAVerLabel.Caption));
        BLBoardLabel->setText(Q(b.BLBoardLabel.Caption));
        BLAppVerLabel->setText(Q(b.BLAppVerLabel.Caption));
        // The palette passes down to the frame's labels, so all OS panel text takes BoardLabel's
        // colour. AppVerLabel has its own palette and is set separately below.
        Colour(OSPanel, b.OSPanelColour, true, b.BoardLabel.FontColour);
        Colour(AppPanel, b.AppPanelColour);
        FontColour(AppVerLabel, b.AppVerLabel.FontColour);
    }
    if (parts & hpAppStatus) {
        AppStatusPanel->setText(Q(s.AppStatusPanel.Text));
        Colour(AppStatusPanel, s.AppStatusPanel.Colour, true, s.AppStatusPanel.FontColour);
        // Busy turns these off whatever the logic's per-button flags say.
        StopBtn->setEnabled(s.StopEnabled && !s.Busy);
        PlayBtn->setEnabled(s.PlayEnabled && !s.Busy);
        PauseBtn->setEnabled(s.PauseEnabled && !s.Busy);
        CRTBtn->setChecked(s.CRTDown);
    }
    if (parts & hpFPGAStatus) {
        FPGAStatusPanel->setText(Q(s.FPGAStatusPanel.Text));
        Colour(FPGAStatusPanel, s.FPGAStatusPanel.Colour, true, s.FPGAStatusPanel.FontColour);
        FPGAStatusMemo->setText(Q(s.FPGAStatusMemo[0]) + "\n" + Q(s.FPGAStatusMemo[1]) + "\n" +
                                Q(s.FPGAStatusMemo[2]));
        Colour(FPGAInfoPanel, s.FPGAInfoPanelColour);
        FPGAStatusLabel->setText(Q(s.FPGAStatusLabel));
        FPGAStatusLabel->setVisible(s.FPGAStatusLabelVisible);
    }
    if (parts & hpFileInfo) {
        FileInfoMemo->setText(MemoText(s.FileInfo));
        Colour(FileInfoPanel, s.FileInfoColour);
    }
    if (parts & hpFPGAFileInfo) {
        FPGAFileInfoMemo->setText(MemoText(s.FPGAFileInfo));
        Colour(FPGAFileInfoPanel, s.FPGAFileInfoColour);
    }
    if (parts & hpSummary) {
        SummaryMemo->clear();
        for (const TSummaryLine& line : s.Summary)
            SummaryMemo->Add(line.Colour, Q(line.Text));
        // The summary is rebuilt whole, then scrolled so the newest lines show.
        SummaryMemo->scrollToBottom();
    }
    if (parts & hpRecentFiles)
        rebuildRecentMenu();
    // The loop turns every listed button on or off together. The lines after it then narrow
    // BLProg, Erase and Transfer by their own flags, and would be overwritten if placed before it.
    if (parts & (hpBusy | hpAppStatus)) {
        // While an erase or transfer runs every button is off.
        const bool idle = !s.Busy;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 TransferBtn, EraseAppBtn, CheckAppBtn, ReloadBtn, FPGATransferBtn, EraseFPGABtn, FPGACheckFileBtn,
                 ConfBtn, DeconfBtn, CheckFPGABtn, FPGAReloadBtn, ProgOSBtn, BLReloadBtn, BLModeBtn, CRTBtn})
            w->setEnabled(idle);
        BLProgBtn->setEnabled(idle && s.BLProgEnabled);
        EraseAppBtn->setEnabled(idle && s.Layout.EraseEnabled);
        TransferBtn->setEnabled(idle && s.Layout.TransferEnabled);
        // While busy, dropped files are refused as well.
        AppFileDrop->SetAcceptFiles(idle);
        FPGAFileDrop->SetAcceptFiles(idle);
        // On an app-status paint these three were already set above; a busy paint alone sets them
        // here.
        if (parts & hpBusy) {
            StopBtn->setEnabled(idle && s.StopEnabled);
            PlayBtn->setEnabled(idle && s.PlayEnabled);
            PauseBtn->setEnabled(idle && s.PauseEnabled);
        }
    }
    if (parts & hpLayout) {
        const auto& lay = s.Layout;
        FPGASourceGroup->setVisible(lay.FPGAGroups);
        FPGADetailGroup->setVisible(lay.FPGAGroups);
        FPGAPanel->setVisible(lay.FPGAPanel);
        CheckAppBtn->setVisible(lay.CheckApp);
        FPGASummaryPanel->setVisible(lay.FPGASummary);
        AppStatusPanel->setVisible(lay.AppStatus);
        AppToolBar->setVisible(lay.AppToolBar);
        BLToolBar->setVisible(lay.BLToolBar);
        BootloaderPanel->setVisible(lay.BootloaderPanel);
        TransferBtn->setText(Q(s.TransferCaption));
        CheckAppBtn->setText(Q(s.CheckCaption));
        ReloadBtn->setVisible(s.ReloadVisible);
        ProgOSBtn->setVisible(s.ProgOSVisible);
        ProgCRCEdit->setVisible(s.ProgOSVisible);
        EncryptionCombo->setEnabled(s.EncryptionEnabled);
        // A shrunk page hides the whole control panel, leaving the two summary bars.
        ControlPanel->setVisible(s.Expanded);
        // Expanded: the bars and the groups shown; shrunk: the two bars.
        const int bars = FPGASummaryPanel->isVisibleTo(this) ? (s.Expanded ? 140 : 120) : (s.Expanded ? 102 : 82);
        int height = bars;
        if (s.Expanded)
            height += ControlPanel->sizeHint().height();
        // A floating page is resized to 640 by the computed height. A docked page only keeps a
        // 640-pixel minimum width and leaves its height to the host.
        if (isWindow())
            resize(640, height);
        else
            setMinimumWidth(640);
    }
}
