/*
 * Serves as the cable-picking dialog and as the main window's connector. Connection requests go to
 * the owned TUSBSelector, which gets status_ for its texts and this form as its picker. PickCable
 * loads the lines, runs the dialog modally and returns the index a click chose, or -1. Status
 * texts reach the main window only once setStatusPanel gives a writer.
 */
#include "ui/USBSelectorForm.h"

#include "ui/DialogService.h"


#include <QListWidget>
#include <QRect>
#include <QScreen>

#include <utility>

namespace {

constexpr int kClientWidth = 341;
constexpr int kClientHeight = 114;
const QRect kListBoxGeometry(10, 8, 319, 97);

}  // namespace

// status_ is declared before selector_, so it exists before the selector is given its address.
TUSBSelectorForm::TUSBSelectorForm(QWidget* parent)
    : QDialog(parent), selector_(nullptr, &status_, this)
{
    setObjectName(QStringLiteral("USBSelectorForm"));
    setWindowTitle(QString::fromUtf8(Caption));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(kListBoxGeometry);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(ListBox1, &QListWidget::itemClicked, this, &TUSBSelectorForm::ListBox1Click);
}

TUSBSelectorForm::~TUSBSelectorForm() = default;

void TUSBSelectorForm::setStatusPanel(std::function<void(int, const std::string&)> write)
{
    status_.write = std::move(write);
}

bool TUSBSelectorForm::okMakeMeterConnection(int& iConnectionCount, bool defaultToKiv3_3)
{
    std::int32_t count = 0;
    const bool made = selector_.okMakeMeterConnection(count, defaultToKiv3_3);
    iConnectionCount = count;
    return made;
}

bool TUSBSelectorForm::okConnectToSpecificDevice(CBoardType boardType, const std::string& Serial,
                                                 bool defaultToKiv3_3)
{
    return selector_.okConnectToSpecificDevice(boardType, Serial, defaultToKiv3_3);
}

bool TUSBSelectorForm::okWaitForReconnection(CBoardType boardType, bool defaultToKiv3_3)
{
    return selector_.okWaitForReconnection(boardType, defaultToKiv3_3);
}

int TUSBSelectorForm::PickCable(const std::vector<std::string>& lines)
{
    ListBox1->clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(lines[i]), ListBox1);
        // Each item keeps its line's index, so a pick maps back to `lines` however the list orders
        // its items.
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    // A dialog closed without a click then returns -1.
    picked_ = -1;
    centreOnOwner();
    const int result = runModal(*this);
    ListBox1->clear();
    return result == QDialog::Accepted ? picked_ : -1;
}

void TUSBSelectorForm::ListBox1Click(QListWidgetItem* item)
{
    // Only a click that leaves the item selected counts as a pick.
    if (item == nullptr || !item->isSelected())
        return;
    picked_ = item->data(Qt::UserRole).toInt();
    accept();
}

void TUSBSelectorForm::centreOnOwner()
{
    const QWidget* owner = parentWidget();
    QRect area;
    // A hidden or absent owner falls back to the screen's available area; without a valid
    // rectangle the dialog is not moved.
    if (owner != nullptr && owner->isVisible())
        area = owner->frameGeometry();
    else if (const QScreen* screen = this->screen())
        area = screen->availableGeometry();
    // An owner frame of (0,0,800,600) has centre (399,299), so the dialog moves to (229,242).
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}
