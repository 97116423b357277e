/*
 * Builds the modal choice dialog once, registers it as the program-wide VolatileActionDlgForm, and
 * answers which of store, undo or cancel the user picks. Each button's click goes through choose,
 * which records its action and accepts the dialog; ask resets the answer, fills the label, centres
 * the dialog on the main window and runs it through the dialog service, turning every other ending
 * into vaCancel.
 */
#include "ui/VolatileActionDlg.h"

#include "ui/DialogService.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TVolatileActionDlgForm* VolatileActionDlgForm = nullptr;

TVolatileActionDlgForm::TVolatileActionDlgForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VolatileActionDlgForm"));
    setWindowTitle(QString::fromLatin1(Caption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    Label1 = new QLabel(QStringLiteral("Changes not yet saved..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    column->addWidget(Label1);
    column->addSpacing(4);

    // Makes one button into the given member slot; the click lambda captures the action by value,
    // so each button reports its own choice through choose. The hint is trimmed because the store
    // and undo hints end in spaces.
    auto make = [this, column](QPushButton*& slot, const char* name, const char* text, const char* hint,
                               cVolatileAction action) {
        slot = new QPushButton(QString::fromUtf8(text), this);
        slot->setObjectName(QString::fromLatin1(name));
        slot->setToolTip(QString::fromUtf8(hint).trimmed());
        // Return presses the focused button; with no button focused, Cancel.
        slot->setAutoDefault(true);
        slot->setMinimumWidth(260);
        connect(slot, &QPushButton::clicked, this, [this, action] { choose(action); });
        column->addWidget(slot);
    };
    make(btStore, "btStore", "Save to meter's permanent storage", "Save changes to meter's non-volatile memory    ",
         cVolatileAction::vaStore);
    make(btrestore, "btrestore", "Undo changes", "Restore settings from meter's non-volatile memory    ",
         cVolatileAction::vaRevert);
    make(btCancel, "btCancel", "Cancel", "Abandon action", cVolatileAction::vaCancel);
    // Keyboard: Return abandons unless another button has the focus, and
    // Escape abandons; storing is a deliberate choice.
    btCancel->setDefault(true);
    btCancel->setFocus();
    adjustSize();
    VolatileActionDlgForm = this;
}

TVolatileActionDlgForm::~TVolatileActionDlgForm()
{
    // Clears the global only while it still points here, so freeing a second dialog leaves the
    // registered one in place.
    if (VolatileActionDlgForm == this)
        VolatileActionDlgForm = nullptr;
}

void TVolatileActionDlgForm::choose(cVolatileAction action)
{
    volatileAction = action;
    accept();
}

cVolatileAction TVolatileActionDlgForm::ask(const std::string& message)
{
    // Reset first so that a choice from an earlier showing cannot be returned for this one.
    volatileAction = cVolatileAction::vaCancel;
    Label1->setText(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
    adjustSize();
    // Centred on the main form, its owner (it is made with the main form as
    // its parent).
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) {
        const QPoint centre = main->geometry().center();
        move(centre - QPoint(width() / 2, height() / 2));
    }
    // The focus goes back to Cancel on every showing, since the button pressed last time may still
    // hold it and would then take Return.
    btCancel->setFocus();
    // Escape and the title bar's close button reject the dialog; only choose accepts it, so any
    // other result counts as a cancel.
    if (runModal(*this) != QDialog::Accepted)
        volatileAction = cVolatileAction::vaCancel;
    return volatileAction;
}
