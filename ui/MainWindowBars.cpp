// The main window's bars (ui/UserMain.h): its actions with their menus and
// the tool column they sit in, and the six-panel status bar whose panels
// widen to show their whole texts.
#include "ui/UserMain.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/DataLogPage.h"
#include "ui/InterfacePanel.h"
#include "ui/LCDDisplay.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/controls/FeaturePages.h"
#include "ui/controls/StatusPanel.h"
#include "ui/controls/ToolIcons.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <string>

namespace {

void log(const std::string& text, std::uint32_t colour)
{
    SendDebugMessageMulti(colour, text);
}

// The tool bar's images: the tool icon, and a disabled image of our own
// (grey, faded), so that a button that does nothing also looks it whatever
// the style makes of a disabled icon.
QIcon toolImages(const QIcon& icon)
{
    if (icon.isNull())
        return icon;
    QIcon images;
    for (const int size : {16, 20, 24, 32}) {
        const QPixmap normal = icon.pixmap(QSize(size, size));
        images.addPixmap(normal, QIcon::Normal);
        QImage grey = normal.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < grey.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
            for (int x = 0; x < grey.width(); ++x) {
                const int v = 128 + qGray(line[x]) / 2;
                line[x] = qRgba(v, v, v, qAlpha(line[x]) * 45 / 100);
            }
        }
        images.addPixmap(QPixmap::fromImage(grey), QIcon::Disabled);
    }
    return images;
}

// Runs an operator action; a link operation that raises shows its message.
template <class F>
void guarded(F&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        log(std::string("Operation failed: ") + e.what(), clRed);
        platform::ask("", e.what(), platform::PromptButtons::Ok, platform::PromptIcon::Error);
    }
}

}  // namespace

void TInterfaceMainForm::buildActions()
{
    auto make = [this](QAction*& slot, const char* name, const QString& text, const QIcon& icon,
                       const char* hint) {
        slot = new QAction(toolImages(icon), text, this);
        slot->setObjectName(QString::fromLatin1(name));
        // The hint is a tool tip only: a status tip would blank the whole
        // status bar while the pointer rests on the button.
        if (hint)
            slot->setToolTip(QString::fromUtf8(hint));
    };
    make(SendSettingsBtn, "SendSettingsBtn", tr("Send"), ToolIcon(TToolIcon::Send),
         "Save settings to meter's non-volatile memory");
    make(LoadSettingsBtn, "LoadSettingsBtn", tr("Load"), ToolIcon(TToolIcon::Open),
         "Open settings file");
    make(SaveSettingsBtn, "SaveSettingsBtn", tr("Save"), ToolIcon(TToolIcon::Save),
         "Save settings file");
    make(retrieveSettingsBtn, "retrieveSettingsBtn", tr("Retrieve"), ToolIcon(TToolIcon::Reload),
         "Retrieve settings from meter. (Note: This normally happens automatically.)");
    make(TestModeBtn, "TestModeBtn", tr("Test"), ToolIcon(TToolIcon::Play), "Test outputs");
    make(DiagToolsBtn, "DiagToolsBtn", tr("Diagnostics"), ToolIcon(TToolIcon::Details),
         "Diagnostic Tools ...");
    make(AboutBtn, "AboutBtn", tr("About"), ToolIcon(TToolIcon::Info),
         "About User Interface");

    make(LoadSettingsItem, "LoadSettingsItem", QStringLiteral("&Load Settings..."), {}, nullptr);
    make(SaveSettingsItem, "SaveSettingsItem", QStringLiteral("&Save Settings..."), {}, nullptr);
    make(ExitItem, "ExitItem", QStringLiteral("E&xit"), {}, nullptr);
    make(DisconnectItem, "DisconnectItem", QStringLiteral("&Disconnect Flowmeter"), {}, nullptr);
    make(SendSettingsItem, "SendSettingsItem", QStringLiteral("&Send settings to Flowmeter"), {}, nullptr);
    make(EnterTestModeItem, "EnterTestModeItem", QStringLiteral("&Enter Test mode"), {}, nullptr);
    make(EngineeringItem, "EngineeringItem", QStringLiteral("En&gineering diagnosis..."), {}, nullptr);
    make(ResetItem, "ResetItem", QStringLiteral("&Reset Flowmeter"), {}, nullptr);
    make(LogOnItem, "LogOnItem", QStringLiteral("Log &On..."), {}, nullptr);
    LogOnItem->setVisible(false);
    make(RestoreDefaultsItem, "RestoreDefaultsItem", QStringLiteral("&Restore Defaults"), {}, nullptr);
    make(AboutItem, "AboutItem", QStringLiteral("&About Varsen Interface Software"), {}, nullptr);

    // The send button only asks: its store answer is the store.
    auto send = [this] { guarded([this] { InterfaceFrame->CheckVolatile("Confirm save changes", false); }); };
    connect(SendSettingsBtn, &QAction::triggered, this, send);
    connect(SendSettingsItem, &QAction::triggered, this, send);
    connect(retrieveSettingsBtn, &QAction::triggered, this,
            [this] { guarded([this] { InterfaceFrame->RetrieveSettingsBtnClick(retrieveSettingsBtn); }); });
    for (QAction* load : {LoadSettingsBtn, LoadSettingsItem})
        connect(load, &QAction::triggered, this, [this, load] {
            guarded([this, load] { InterfaceFrame->LoadSettingsBtnClick(load); });
        });
    for (QAction* save : {SaveSettingsBtn, SaveSettingsItem})
        connect(save, &QAction::triggered, this, [this, save] {
            guarded([this, save] { InterfaceFrame->SaveSettingsBtnClick(save); });
        });
    connect(ExitItem, &QAction::triggered, this, &QWidget::close);
    connect(DisconnectItem, &QAction::triggered, this, [this] { guarded([this] { DisconnectFlowmeterClick(); }); });
    connect(LogOnItem, &QAction::triggered, this, [this] {
        guarded([this] {
            if (advancedPage_)
                advancedPage_->LogOnOff();
        });
    });
    connect(ResetItem, &QAction::triggered, this, [this] { guarded([this] { ResetFlowmeterClick(); }); });
    connect(RestoreDefaultsItem, &QAction::triggered, this, [this] {
        for (QWidget* page : std::initializer_list<QWidget*>{DataLogForm, advancedPage_, LCDForm, pulseInputForm})
            if (page)
                FeaturePages->dockPage(page);
        SelectPageByCaption(UserSettingsCaption);
    });

    connect(DiagToolsBtn, &QAction::triggered, this, [this] { guarded([this] { DiagToolsBtnClick(); }); });
    connect(EngineeringItem, &QAction::triggered, this, [this] { guarded([this] { DiagToolsBtnClick(); }); });
    for (QAction* test : {TestModeBtn, EnterTestModeItem})
        connect(test, &QAction::triggered, this, [this, test] {
            guarded([this, test] { InterfaceFrame->TestModeBtnClick(test); });
        });
    connect(AboutBtn, &QAction::triggered, this, [this] { AboutBtnClick(); });
    connect(AboutItem, &QAction::triggered, this, [this] { AboutBtnClick(); });

    // While an operation of the link runs (a firmware transfer or erase, a
    // diagnostics tool) nothing else may reach the meter between two of
    // its pages, and no question may open that would hold it up: these
    // are all off together. Exit, the diagnostics window and the about box
    // (which opens without holding anything) stay.
    meterCommands_ = new QActionGroup(this);
    meterCommands_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction* command : {SendSettingsBtn, LoadSettingsBtn, SaveSettingsBtn, retrieveSettingsBtn, TestModeBtn,
                             LoadSettingsItem, SaveSettingsItem, DisconnectItem, SendSettingsItem, EnterTestModeItem,
                             ResetItem, LogOnItem})
        meterCommands_->addAction(command);

    // The output test's commands stay off until a meter connects; the
    // diagnostics window's and the about box's until they are given
    // (setDiagnosticForm, setAboutBox).
    for (QAction* absent : {TestModeBtn, DiagToolsBtn, AboutBtn, EnterTestModeItem, EngineeringItem, AboutItem})
        absent->setEnabled(false);
    // The commands that reach the meter are on only while one is
    // connected (ShowConnectedState follows it from here on).
    for (QAction* command : {SendSettingsBtn, SendSettingsItem, retrieveSettingsBtn, DisconnectItem, ResetItem})
        command->setEnabled(TMeterLink::connected);
}

void TInterfaceMainForm::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("InterfaceMainMenu"));
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(LoadSettingsItem);
    file->addAction(SaveSettingsItem);
    file->addSeparator();
    file->addAction(ExitItem);
    QMenu* meter = bar->addMenu(QStringLiteral("F&lowmeter"));
    meter->addAction(DisconnectItem);
    meter->addAction(SendSettingsItem);
    meter->addAction(EnterTestModeItem);
    meter->addAction(EngineeringItem);
    meter->addAction(ResetItem);
    meter->addAction(LogOnItem);
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(RestoreDefaultsItem);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(AboutItem);
}

void TInterfaceMainForm::buildToolPanel()
{
    ToolPanel = new QWidget(this);
    ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
    ToolPanel->setFixedWidth(27);
    auto* column = new QVBoxLayout(ToolPanel);
    column->setContentsMargins(0, 0, 0, 0);
    UserSettingsToolbar = new QToolBar(ToolPanel);
    UserSettingsToolbar->setObjectName(QStringLiteral("UserSettingsToolbar"));
    UserSettingsToolbar->setOrientation(Qt::Vertical);
    UserSettingsToolbar->setIconSize(QSize(20, 20));
    UserSettingsToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QAction* a : {SendSettingsBtn, LoadSettingsBtn, SaveSettingsBtn, retrieveSettingsBtn, TestModeBtn,
                       DiagToolsBtn, AboutBtn})
        UserSettingsToolbar->addAction(a);
    for (QWidget* button : UserSettingsToolbar->findChildren<QWidget*>())
        button->setToolTipDuration(30000);
    column->addWidget(UserSettingsToolbar);
    column->addStretch(1);
}

void TInterfaceMainForm::buildStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    const int* widths = StatusPanelWidths;
    for (int i = 0; i < StatusPanelCount; ++i) {
        auto* panel = new TStatusPanel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        // Fixed in both directions, one line of text high: a new text (the
        // activity spinners turn twenty times a second) then repaints the
        // panel alone instead of laying out the status bar and the main
        // window again.
        panel->setFixedSize(widths[i], panel->fontMetrics().height() + 2 * panel->frameWidth());
        statusPanels_[i] = panel;
        StatusBar->addWidget(panel);
    }
    setStatusBar(StatusBar);
}

// ---------------------------------------------------------------------------
// The status bar

QAction* TInterfaceMainForm::action(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

void TInterfaceMainForm::ShowStatusMessage(int iIndex, const std::string& sText)
{
    if (iIndex < 0 || iIndex >= StatusPanelCount)
        return;
    TStatusPanel* panel = statusPanels_[iIndex];
    const QString text = QString::fromStdString(sText);
    if (panel->text() == text)
        return;
    panel->setText(text);
    // The two spinners' single characters fit their fixed panels; they
    // turn twenty times a second and lay nothing out.
    if (iIndex <= connection_sequence::FlowSpinnerPanel)
        return;
    wantedPanelWidths_[iIndex] =
        text.isEmpty() ? 0 : panel->fontMetrics().horizontalAdvance(text) + 2 * panel->frameWidth() + 8;
    layoutStatusPanels();
}

void TInterfaceMainForm::layoutStatusPanels()
{
    // Every panel shows its whole text: one that needs more than its width
    // takes the room of the unused last panel first, then what the others
    // leave unused beyond their own texts (the PIN panel's first). Only
    // when even that is not enough is a text cut (the panel's hint then
    // holds it whole).
    int widths[StatusPanelCount];
    int excess = 0;
    for (int i = 0; i < StatusPanelCount; ++i) {
        widths[i] = std::max(StatusPanelWidths[i], wantedPanelWidths_[i]);
        excess += widths[i] - StatusPanelWidths[i];
    }
    for (const int giver : {5, 4, 3, 2}) {
        if (excess <= 0)
            break;
        const int room = std::min(excess, std::max(0, widths[giver] - wantedPanelWidths_[giver]));
        widths[giver] -= room;
        excess -= room;
    }
    // Still too wide: the widest text gives up the rest.
    if (excess > 0) {
        int widest = 2;
        for (int i = 3; i < StatusPanelCount; ++i)
            if (widths[i] > widths[widest])
                widest = i;
        widths[widest] -= excess;
    }
    for (int i = 0; i < StatusPanelCount; ++i) {
        TStatusPanel* panel = statusPanels_[i];
        if (panel->width() != widths[i] || panel->minimumWidth() != widths[i])
            panel->setFixedWidth(widths[i]);
    }
    statusPanels_[5]->setVisible(widths[5] > 2 * statusPanels_[5]->frameWidth());
}

QString TInterfaceMainForm::statusPanelText(int iIndex) const
{
    return iIndex >= 0 && iIndex < StatusPanelCount ? statusPanels_[iIndex]->text() : QString();
}
