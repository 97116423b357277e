#include "ui/NumberEditQt.h"

#include <QLineEdit>
#include <QVariant>

namespace {

constexpr const char* NumberEditProperty = "varsenNumberEdit";

}  // namespace

void WireNumberEdit(QLineEdit* edit, QObject* context, TNumberEditEvents events)
{
    edit->setProperty(NumberEditProperty, true);
    if (events.typed)
        QObject::connect(edit, &QLineEdit::textEdited, context, [typed = events.typed] { typed(); });
    // Return always ends an edit; leaving it only when its text changed
    // since (a field left unchanged has nothing to commit).
    QObject::connect(edit, &QLineEdit::returnPressed, context, [commit = events.commit] { commit(); });
    QObject::connect(edit, &QLineEdit::editingFinished, context,
                     [edit, left = events.left ? events.left : events.commit] {
                         // editingFinished follows Return too: that commit has run.
                         if (!edit->hasFocus())
                             left();
                     });
}

bool IsNumberEdit(const QLineEdit* edit)
{
    return edit->property(NumberEditProperty).toBool();
}
