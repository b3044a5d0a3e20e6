#include "window/KeysBox.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "window/KeyList.h"

namespace vtdig {

namespace {
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

KeysBox::KeysBox(QWidget* parent) : QDialog(parent), list_(new QTreeWidget(this)) {
  setWindowTitle(QStringLiteral("Keys"));
  setObjectName(QStringLiteral("KeysBox"));
  setModal(true);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Keys"), QStringLiteral("What they do")});
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setAccessibleName(QStringLiteral("Keys"));
  QTreeWidgetItem* group = nullptr;
  for (const KeyListEntry& e : kKeyList) {
    if (group == nullptr || group->text(0) != text(e.group)) {
      group = new QTreeWidgetItem(list_, {text(e.group)});
      QFont bold = group->font(0);
      bold.setBold(true);
      group->setFont(0, bold);
      group->setFirstColumnSpanned(true);
    }
    new QTreeWidgetItem(group, {text(e.keys), text(e.what)});
  }
  list_->expandAll();
  list_->resizeColumnToContents(0);
  list_->resizeColumnToContents(1);
  list_->header()->setStretchLastSection(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(buttons);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  // Wide enough for the longest line (within the screen), tall enough for
  // most of the list.
  const int wide = list_->columnWidth(0) + list_->columnWidth(1) + 60;
  const QRect screen = parent != nullptr && parent->screen() != nullptr ? parent->screen()->availableGeometry()
                                                                        : QRect(0, 0, 1024, 768);
  resize(std::min(wide, screen.width() - 40), std::min(600, screen.height() - 80));
}

}  // namespace vtdig
