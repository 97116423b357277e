/*
 * Builds the about dialog from Qt layouts and sends its events to `logic_`, a `TAboutBoxLogic`
 * that answers through the three `IAboutView` overrides at the end of the file. The constructor
 * lays out a main panel, a sunken divider and a bottom strip with the OK button. It then sets the
 * fixed title and address texts and writes `logic_.Content()` into the labels, so the box already
 * has text before `showBox` first shows it. Clicks on OK and on the web link go to the logic,
 * which decides whether to call `OpenWebAddress` or `HideBox`. The two small pictures are drawn in
 * code at construction rather than loaded.
 */
#include "ui/AboutPhase.h"

#include "ui/UiUtils.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Converts through `fromStdString`, which reads the bytes as UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The maker's logo for the bottom strip: the name on a blue band.
QPixmap LogoPicture()
{
    // The transparent fill leaves the corners outside the rounded band showing the dialog's
    // background. The band is inset 1 px (130 x 32 inside 132 x 34) so that its antialiased edge
    // is not clipped. The text is centred on the whole pixmap.
    QPixmap pm(132, 34);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath band;
    band.addRoundedRect(QRectF(1, 1, 130, 32), 6, 6);
    p.fillPath(band, ColourToQt(Palette::PhaseBlue));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(17);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(f);
    p.setPen(ColourToQt(Palette::White));
    p.drawText(QRect(0, 0, 132, 34), Qt::AlignCenter, QStringLiteral("VARSEN"));
    return pm;
}

// The 32 x 32 picture beside the title: a flow meter's dial.
QPixmap DialPicture()
{
    // The 28 px circle starts 2 px in so that its 2 px pen stays inside the 32 px square. The
    // needle runs from the centre (16, 16) up and to the right. The hub dot is drawn last, with no
    // pen, so it covers the needle's root.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ColourToQt(Palette::PhaseBlue), 2));
    p.setBrush(ColourToQt(Palette::PhaseWhite));
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(QPen(ColourToQt(Palette::PhaseRed), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 16), QPointF(24, 9));
    p.setBrush(ColourToQt(Palette::PhaseBlue));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(16, 16), 2.5, 2.5);
    return pm;
}

// Writes one `TAboutLabel` into a version line: the caption, the background through the Window
// role and the text colour through WindowText.
void Paint(QLabel* label, const TAboutLabel& content)
{
    label->setText(Q(content.Caption));
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, ColourToQt(content.Colour));
    pal.setColor(QPalette::WindowText, ColourToQt(content.FontColour));
    label->setPalette(pal);
    // An emptied line keeps its place but shows no coloured bar.
    label->setAutoFillBackground(!content.Caption.empty());
    label->setVisible(content.Visible);
}

}  // namespace

// The outer layout has no margins or spacing, so the three frames sit edge to edge. `SetFixedSize`
// sizes the dialog to its layout's size hint and keeps the user from resizing it.
TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Varsen Interface Software"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPalette white = palette();
    white.setColor(QPalette::Window, ColourToQt(Palette::White));
    setPalette(white);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    MainPanel = new QFrame(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    auto* main = new QVBoxLayout(MainPanel);
    main->setContentsMargins(16, 14, 16, 10);
    main->setSpacing(4);

    auto* titleRow = new QHBoxLayout;
    Image2 = new QLabel(MainPanel);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(DialPicture());
    Image2->setFixedSize(32, 32);
    titleRow->addWidget(Image2, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    AboutLabel = new QLabel(MainPanel);
    AboutLabel->setObjectName(QStringLiteral("AboutLabel"));
    QFont big = AboutLabel->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    AboutLabel->setFont(big);
    titles->addWidget(AboutLabel);
    VersionLabel = new QLabel(MainPanel);
    VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
    titles->addWidget(VersionLabel);
    titleRow->addLayout(titles, 1);
    main->addLayout(titleRow);
    main->addSpacing(6);

    CompanyLabel = new QLabel(Q(AboutTexts::Company), MainPanel);
    CompanyLabel->setObjectName(QStringLiteral("CompanyLabel"));
    QFont bold = CompanyLabel->font();
    bold.setBold(true);
    CompanyLabel->setFont(bold);
    main->addWidget(CompanyLabel);
    AddressLabel = new QLabel(MainPanel);
    AddressLabel->setObjectName(QStringLiteral("AddressLabel"));
    main->addWidget(AddressLabel);
    WebSiteLabel = new QLabel(MainPanel);
    WebSiteLabel->setObjectName(QStringLiteral("WebSiteLabel"));
    // The href is only a marker. With `setOpenExternalLinks(false)`, Qt opens nothing itself, and
    // `linkActivated` sends the click to `WebSiteLabelClick`, where the logic chooses the address.
    WebSiteLabel->setText(QStringLiteral("<a href=\"site\">%1</a>").arg(Q(AboutTexts::WebSite)));
    WebSiteLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    WebSiteLabel->setOpenExternalLinks(false);
    WebSiteLabel->setCursor(Qt::PointingHandCursor);
    connect(WebSiteLabel, &QLabel::linkActivated, this, [this] { WebSiteLabelClick(); });
    main->addWidget(WebSiteLabel);
    CopyrightLabel = new QLabel(Q(AboutTexts::Copyright), MainPanel);
    CopyrightLabel->setObjectName(QStringLiteral("CopyrightLabel"));
    QFont small = CopyrightLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    CopyrightLabel->setFont(small);
    main->addWidget(CopyrightLabel);
    main->addSpacing(8);

    BoardInfoGroup = new QGroupBox(QStringLiteral(" Board Information "), MainPanel);
    BoardInfoGroup->setObjectName(QStringLiteral("BoardInfoGroup"));
    auto* group = new QVBoxLayout(BoardInfoGroup);
    BoardNameLabel = new QLabel(QStringLiteral("No Flowmeter connected"), BoardInfoGroup);
    BoardNameLabel->setObjectName(QStringLiteral("BoardNameLabel"));
    group->addWidget(BoardNameLabel);
    InfoPanel = new QFrame(BoardInfoGroup);
    InfoPanel->setObjectName(QStringLiteral("InfoPanel"));
    auto* info = new QVBoxLayout(InfoPanel);
    info->setContentsMargins(0, 2, 0, 0);
    info->setSpacing(0);
    // Each version line fills its own background so that `Paint` can colour it. The 260 px minimum
    // width gives the four lines equal bars.
    auto makeLine = [&](QLabel*& label, const char* name, const char* text) {
        label = new QLabel(QString::fromLatin1(text), InfoPanel);
        label->setObjectName(QString::fromLatin1(name));
        label->setAutoFillBackground(true);
        label->setContentsMargins(6, 2, 6, 2);
        label->setMinimumWidth(260);
        info->addWidget(label);
    };
    makeLine(BoardLabel, "BoardLabel", "Board :");
    makeLine(OSVerLabel, "OSVerLabel", "OS :");
    makeLine(AppVerLabel, "AppVerLabel", "App :");
    makeLine(FPGAVerLabel, "FPGAVerLabel", "FPGA :");
    group->addWidget(InfoPanel);
    main->addWidget(BoardInfoGroup);
    outer->addWidget(MainPanel);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::HLine);
    Panel2->setFrameShadow(QFrame::Sunken);
    outer->addWidget(Panel2);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* strip = new QHBoxLayout(Panel1);
    strip->setContentsMargins(12, 8, 12, 8);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(LogoPicture());
    strip->addWidget(Image1);
    strip->addStretch(1);
    OKBtn = new QPushButton(QStringLiteral("OK"), Panel1);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    strip->addWidget(OKBtn);
    outer->addWidget(Panel1);

    // `FormCreate` must run before `ShowContent` so that every label holds text when the box is
    // first shown.
    FormCreate();
    ShowContent(logic_.Content());
}

void TAboutForm::FormCreate()
{
    AboutLabel->setText(Q(AboutTexts::Title));
    AddressLabel->setText(Q(AboutTexts::Address));
}

void TAboutForm::FormShow()
{
    logic_.FormShow();
}

void TAboutForm::showBox()
{
    // Filled before it is placed, so it is centred at its final size.
    FormShow();
    adjustSize();
    if (QWidget* host = parentWidget()) {
        const QRect frame = host->frameGeometry();
        // Moves the box by the difference between the parent's frame centre and its own local
        // centre. For example, a parent centred at (500, 400) and a 300 x 200 box (centre (150,
        // 100)) put the box's top-left at (350, 300).
        move(frame.center() - rect().center());
    }
    // Shown without a nested loop: nothing waits for the box.
    open();
    // The focus goes to OK once the box is open, so a key press closes it straight away.
    OKBtn->setFocus();
}

void TAboutForm::OKBtnClick()
{
    logic_.OKBtnClick();
}

void TAboutForm::WebSiteLabelClick()
{
    logic_.WebSiteLabelClick();
}

void TAboutForm::ShowContent(const TAboutContent& content)
{
    VersionLabel->setText(Q(content.VersionLabel));
    QString board = Q(content.BoardNameLabel);
    // The logic's board text may hold CR LF pairs. Each pair becomes a single LF so that the label
    // breaks the line once.
    board.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    BoardNameLabel->setText(board);
    Paint(BoardLabel, content.BoardLabel);
    Paint(OSVerLabel, content.OSVerLabel);
    Paint(AppVerLabel, content.AppVerLabel);
    Paint(FPGAVerLabel, content.FPGAVerLabel);
}

bool TAboutForm::OpenWebAddress(const std::string& url)
{
    // Strict parsing refuses a malformed address. The result of `openUrl` (false when nothing
    // could open it) goes back to the logic.
    return QDesktopServices::openUrl(QUrl(Q(url), QUrl::StrictMode));
}

void TAboutForm::HideBox()
{
    // Closes the box with the Accepted result. Because it was shown with `open()`, no caller is
    // waiting on this result.
    accept();
}
