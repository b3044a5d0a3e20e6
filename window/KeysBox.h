// The Keys box (F1, and "Keys…" in the grid's menu): a modal box titled
// "Keys" that lists every key of the window, the entry panel and the grid
// and what it does (kKeyList), grouped by where the keys work, and closes
// with its "OK" button, Enter or Esc.
//
// Thread: the user-interface thread only.
#pragma once

#include <QDialog>

class QTreeWidget;

namespace vtdig {

class KeysBox : public QDialog {
  Q_OBJECT

 public:
  explicit KeysBox(QWidget* parent);

  // The list as shown: one top-level item per group, one child per entry
  // (column 0 the keys, column 1 what they do).
  QTreeWidget* list() const noexcept { return list_; }

 private:
  QTreeWidget* list_;
};

}  // namespace vtdig
