#include "window/CatalogueCommands.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QWidget>

#include "catalogue/DigestTable.h"
#include "window/DigestGrid.h"
#include "window/DispatchGuard.h"
#include "window/ExportRunner.h"
#include "window/FindBox.h"
#include "window/GoToBox.h"
#include "window/GridMenu.h"
#include "window/ImportRunner.h"
#include "window/KeysBox.h"
#include "window/ModalRun.h"

namespace vtdig {

CatalogueCommands::CatalogueCommands(DigestTable& table, DigestGrid& grid, QWidget& window)
    : QObject(&window), table_(table), grid_(grid), window_(window), findBox_(new FindBox(table, grid, &window)) {
  setObjectName(QStringLiteral("CatalogueCommands"));
  find_ = command(QStringLiteral("Find…"), QKeySequence(Qt::CTRL | Qt::Key_F), &CatalogueCommands::find);
  findNext_ = command(QStringLiteral("Find next"), QKeySequence(Qt::Key_F3), &CatalogueCommands::findNext);
  findPrevious_ =
      command(QStringLiteral("Find previous"), QKeySequence(Qt::SHIFT | Qt::Key_F3), &CatalogueCommands::findPrevious);
  goTo_ = command(QStringLiteral("Go to…"), QKeySequence(Qt::CTRL | Qt::Key_G), &CatalogueCommands::goTo);
  export_ = command(QStringLiteral("Export as CSV…"), QKeySequence(), &CatalogueCommands::exportCsv);
  import_ = command(QStringLiteral("Import from CSV…"), QKeySequence(), &CatalogueCommands::importCsv);
  undo_ = command(QStringLiteral("Undo delete"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                  &CatalogueCommands::undoDelete);
  keys_ = command(QStringLiteral("Keys…"), QKeySequence(Qt::Key_F1), &CatalogueCommands::keys);
  menu_ = new GridMenu(grid, {find_, goTo_, nullptr, export_, import_, nullptr, undo_, nullptr, keys_},
                       [this] { undo_->setEnabled(table_.canUndoDelete()); });
  // Shift+F10 opens the menu wherever the focus is in the grid, its
  // editor included; the Menu key and the right button reach it as Qt's
  // context-menu request.
  menuKey_ = new QAction(QStringLiteral("Menu"), &grid);
  menuKey_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
  menuKey_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  grid.addAction(menuKey_);
  connect(menuKey_, &QAction::triggered, this, DispatchGuard::wrap([this] { menu_->openFromKeyboard(); }));
  // The menu's own "Undo delete" was disabled when there was nothing; the
  // shortcut must still answer (a beep), so it is enabled again after.
  connect(menu_, &QMenu::aboutToHide, this, [this] { undo_->setEnabled(true); });
}

CatalogueCommands::~CatalogueCommands() {
  delete findBox_;
  delete menu_;
}

QAction* CatalogueCommands::command(const QString& text, const QKeySequence& key, void (CatalogueCommands::*run)()) {
  auto* action = new QAction(text, &window_);
  if (!key.isEmpty()) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
  }
  window_.addAction(action);
  connect(action, &QAction::triggered, this, DispatchGuard::wrap([this, run] { (this->*run)(); }));
  return action;
}

void CatalogueCommands::find() { findBox_->showBox(); }

void CatalogueCommands::findNext() { findBox_->findAgain(DigestFind::Direction::Next); }

void CatalogueCommands::findPrevious() { findBox_->findAgain(DigestFind::Direction::Previous); }

void CatalogueCommands::goTo() {
  grid_.finishEditing();
  table_.settle();
  GoToBox box(&window_);
  if (ModalRun::exec(box) != QDialog::Accepted) return;
  const QByteArray prefix = box.prefix().toLatin1();
  table_.moveToKey(std::string_view(prefix.constData(), static_cast<std::size_t>(prefix.size())));
}

void CatalogueCommands::exportCsv() { ExportRunner::run(table_, grid_, &window_); }

void CatalogueCommands::importCsv() { ImportRunner::run(table_, grid_, &window_); }

void CatalogueCommands::undoDelete() {
  grid_.finishEditing();
  if (table_.active() && !table_.canUndoDelete()) {
    QApplication::beep();
    return;
  }
  table_.undoDelete();
}

void CatalogueCommands::keys() {
  KeysBox box(&window_);
  ModalRun::exec(box);
}

}  // namespace vtdig
