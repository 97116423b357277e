/*
 * Asks what to do with a file that already exists, and answers Append, Overwrite or Cancel. The
 * constructor builds a label over a row of three buttons; Append and Overwrite end the dialog with
 * their result codes, Cancel rejects it. `ask` fits the text to the screen, sizes and centres the
 * dialog, runs it through `runModal` and maps the code it returns to a `CExistingFileAnswer`.
 * `AskExistingFile` uses the registered dialog or makes a temporary one.
 */
#include "ui/AppendDialog.h"

#include "ui/DialogService.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <QVBoxLayout>

TAppendDlg* AppendDlg = nullptr;

TAppendDlg::TAppendDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AppendDlg"));
    setWindowTitle(QString::fromLatin1(Caption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(8);
    InfoLabel = new QLabel(this);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    InfoLabel->setAlignment(Qt::AlignCenter);
    InfoLabel->setWordWrap(true);
    column->addWidget(InfoLabel, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Creates a button in `slot`, names it and adds it to the row, so the buttons sit left to
    // right in call order.
    auto make = [this, row](QPushButton*& slot, const char* name, const char* text) {
        slot = new QPushButton(QString::fromLatin1(text), this);
        slot->setObjectName(QString::fromLatin1(name));
        row->addWidget(slot);
    };
    make(AppendButton, "AppendButton", "Append");
    make(OverwriteBtn, "OverwriteBtn", "Overwrite");
    make(CancelBtn, "CancelBtn", "Cancel");
    column->addLayout(row);

    // Append is the default button (Return); Escape cancels.
    AppendButton->setDefault(true);
    // The codes 6 and 7 come back from `runModal` in `ask`. Reject gives 0, which `ask` maps to
    // Cancel.
    connect(AppendButton, &QPushButton::clicked, this, [this] { done(AppendResult); });
    connect(OverwriteBtn, &QPushButton::clicked, this, [this] { done(OverwriteResult); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    setMinimumSize(323, 97);
    resize(323, 97);
    // The newest dialog registers itself. The destructor clears the pointer only while it still
    // points here, so an older or temporary dialog never leaves it dangling.
    AppendDlg = this;
}

TAppendDlg::~TAppendDlg()
{
    if (AppendDlg == this)
        AppendDlg = nullptr;
}

CExistingFileAnswer TAppendDlg::ask(const std::string& text, bool appendOffered)
{
    AppendButton->setVisible(appendOffered);
    // The default button and the focused button follow `appendOffered`. When Append is hidden,
    // Return presses Cancel rather than Overwrite.
    AppendButton->setDefault(appendOffered);
    CancelBtn->setDefault(!appendOffered);
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A path has no blanks to wrap at: a line wider than the dialog may grow
    // (adjustSize stops at two thirds of the screen) is broken anywhere, and
    // the label is made wide enough for its widest word, so nothing is cut
    // off.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // On a 1920 px wide screen this is 1920 * 2 / 3 - 60 = 1220 px. With no screen it is 800 - 60
    // = 740 px.
    const int widest = (screen ? screen->availableGeometry().width() * 2 / 3 : 800) - 60;
    const QFontMetrics metrics(InfoLabel->font());
    QStringList lines;
    int needed = 0;
    for (QString rest : shown.split(QLatin1Char('\n'))) {
        while (metrics.horizontalAdvance(rest) > widest) {
            // Looks for the longest prefix that fits. `n` never drops below 1, so each pass takes
            // at least one character off `rest`, and even a single glyph wider than `widest`
            // cannot loop forever.
            qsizetype n = rest.size() - 1;
            while (n > 1 && metrics.horizontalAdvance(rest.left(n)) > widest)
                --n;
            lines << rest.left(n);
            rest = rest.mid(n);
        }
        lines << rest;
    }
    for (const QString& line : lines)
        for (const QString& word : line.split(QLatin1Char(' ')))
            needed = std::max(needed, metrics.horizontalAdvance(word));
    InfoLabel->setText(lines.join(QLatin1Char('\n')));
    // The widest space-separated word plus 16 px, but never under 303 px. For example, a 400 px
    // path gives a 416 px label.
    InfoLabel->setMinimumWidth(std::max(303, needed + 16));
    adjustSize();
    // Keeps the size no smaller than the constructor's 323 x 97 when the text is short.
    resize(std::max(width(), 323), std::max(height(), 97));
    if (screen) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    (appendOffered ? AppendButton : CancelBtn)->setFocus();
    switch (runModal(*this)) {
    case AppendResult: return CExistingFileAnswer::Append;
    case OverwriteResult: return CExistingFileAnswer::Overwrite;
    // Cancel, Escape and closing the window all land here.
    default: return CExistingFileAnswer::Cancel;
    }
}

CExistingFileAnswer AskExistingFile(const std::string& text, bool appendOffered)
{
    if (AppendDlg)
        return AppendDlg->ask(text, appendOffered);
    // This temporary dialog registers itself as `AppendDlg` while it runs and unregisters on
    // destruction.
    TAppendDlg dialog;
    return dialog.ask(text, appendOffered);
}
