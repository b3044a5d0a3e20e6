#include "window/GridMenu.h"

#include <QContextMenuEvent>

#include "window/DigestGrid.h"

namespace vtdig {

GridMenu::GridMenu(DigestGrid& grid, const QList<QAction*>& actions, std::function<void()> beforeOpening)
    : QMenu(&grid), grid_(grid), beforeOpening_(std::move(beforeOpening)) {
  setObjectName(QStringLiteral("GridMenu"));
  for (QAction* a : actions) {
    if (a == nullptr) {
      addSeparator();
    } else {
      addAction(a);
    }
  }
  grid.installEventFilter(this);
  grid.viewport()->installEventFilter(this);
}

void GridMenu::openFromKeyboard() {
  const QModelIndex current = grid_.currentIndex();
  QRect cell = current.isValid() ? grid_.visualRect(current) : QRect();
  if (!cell.isValid() || !grid_.viewport()->rect().intersects(cell)) cell = QRect(0, 0, 1, 1);
  openAt(QPoint(cell.left() + 4, cell.bottom()));
}

void GridMenu::openAt(const QPoint& inViewport) {
  if (beforeOpening_) beforeOpening_();
  popup(grid_.viewport()->mapToGlobal(inViewport));
}

bool GridMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu && (watched == &grid_ || watched == grid_.viewport())) {
    auto* request = static_cast<QContextMenuEvent*>(event);
    if (request->reason() == QContextMenuEvent::Mouse) {
      const QPoint at = watched == &grid_ ? grid_.viewport()->mapFrom(&grid_, request->pos()) : request->pos();
      openAt(at);
    } else {
      openFromKeyboard();
    }
    return true;
  }
  return QMenu::eventFilter(watched, event);
}

}  // namespace vtdig
