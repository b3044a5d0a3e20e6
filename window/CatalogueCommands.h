// The window's commands beyond the panel and the grid's own keys: Find,
// Go to, Export as CSV, Import from CSV, Undo delete and Keys. They come as
// shortcuts of the window and in the grid's menu (GridMenu), never as
// controls: the window's controls and their places stay as they are.
//
//   Ctrl+F        Find…           FindBox: the next article whose title holds a text
//   F3, Shift+F3                  the next / previous one with the last text
//   Ctrl+G        Go to…          GoToBox: the first row of a year, or of a year and month
//                 Export as CSV…  ExportRunner
//                 Import from CSV… ImportRunner
//   Ctrl+Shift+Z  Undo delete     the last row deleted here brought back (DigestTable::undoDelete)
//   F1            Keys…           KeysBox
//   Menu, Shift+F10, right button the grid's menu
//
// Every command follows the grid's rules: the open cell editor's typing
// goes into its row and a pending row is saved first; a failure ends the
// command in the error box (DispatchGuard). While the table is closed the
// commands that need it say so there ("Cannot perform this operation on a
// closed dataset"); Keys works always. Ctrl+Shift+Z with nothing to undo
// beeps; in a text input it is the input's Redo (the input takes it first).
//
// Thread: the user-interface thread only.
#pragma once

#include <QObject>

class QAction;
class QWidget;

namespace vtdig {

class DigestGrid;
class DigestTable;
class FindBox;
class GridMenu;

class CatalogueCommands : public QObject {
  Q_OBJECT

 public:
  // Adds the shortcuts to window and the menu to grid. REQUIRES: table,
  // grid and window outlive the commands (they are the window's children).
  CatalogueCommands(DigestTable& table, DigestGrid& grid, QWidget& window);
  // Takes the Find box and the menu with it: a search holds a cursor of
  // the table, which must not outlive it. REQUIRES: destroyed before the
  // table (the window deletes it first).
  ~CatalogueCommands() override;

  // The commands, each as its shortcut and its menu entry run it.
  void find();
  void findNext();
  void findPrevious();
  void goTo();
  void exportCsv();
  void importCsv();
  void undoDelete();
  void keys();

  FindBox* findBox() const noexcept { return findBox_; }
  GridMenu* menu() const noexcept { return menu_; }
  QAction* findAction() const noexcept { return find_; }
  QAction* goToAction() const noexcept { return goTo_; }
  QAction* exportAction() const noexcept { return export_; }
  QAction* importAction() const noexcept { return import_; }
  QAction* undoDeleteAction() const noexcept { return undo_; }
  QAction* keysAction() const noexcept { return keys_; }

 private:
  QAction* command(const QString& text, const QKeySequence& key, void (CatalogueCommands::*run)());

  DigestTable& table_;
  DigestGrid& grid_;
  QWidget& window_;
  FindBox* findBox_;
  GridMenu* menu_ = nullptr;
  QAction* find_;
  QAction* findNext_;
  QAction* findPrevious_;
  QAction* goTo_;
  QAction* export_;
  QAction* import_;
  QAction* undo_;
  QAction* keys_;
  QAction* menuKey_;
};

}  // namespace vtdig
