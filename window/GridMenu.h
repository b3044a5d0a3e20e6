// The grid's context menu: "Find…", "Go to…", "Export as CSV…", "Import
// from CSV…", "Undo delete" and "Keys…", the window's own command actions
// (so each shows its shortcut). It opens where the user asks for it: at the
// mouse for the right button, under the current cell for the Menu key and
// Shift+F10 (or at the grid's top left while no cell is current).
//
// It watches the grid for the context-menu request itself (an event
// filter), so the grid needs no code of its own for it. Before it opens,
// "Undo delete" is enabled only while there is a delete to undo.
//
// Thread: the user-interface thread only.
#pragma once

#include <functional>

#include <QMenu>
#include <QObject>
#include <QPoint>

namespace vtdig {

class DigestGrid;

class GridMenu : public QMenu {
  Q_OBJECT

 public:
  // The actions in their order; beforeOpening runs as the menu is about to
  // open (to enable what applies). REQUIRES: grid outlives the menu.
  GridMenu(DigestGrid& grid, const QList<QAction*>& actions, std::function<void()> beforeOpening);

  // Opens the menu as the keyboard asks for it: under the current cell.
  void openFromKeyboard();
  // Opens it at a point of the grid's viewport, as a click does.
  void openAt(const QPoint& inViewport);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DigestGrid& grid_;
  std::function<void()> beforeOpening_;
};

}  // namespace vtdig
