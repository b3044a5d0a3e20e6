// Draws the grid's cells and makes its cell editor.
//
// Cells as the peer grid draws them: the text 2 pixels in from the cell's
// edges and cut off at the edge, never shortened with an ellipsis (Qt's own
// delegate keeps 3 pixels or more on each side, so a four-digit year in a
// column sized by the peer's rule would not show). The current cell is drawn
// in the selection colours with a dotted focus rectangle, and only while the
// grid has the keyboard focus (the view marks it State_HasFocus then).
//
// The editor is a DigestGridEditor taking at most the field's width, over
// the part of its cell that the grid shows (the TITLE cell is wider than the
// grid; the editor's text scrolls to keep the caret in view). The
// delegate loads it with the field's text when it opens and whenever the row
// is read again, but never over typing it holds; it never writes the table
// (setModelData does nothing): the grid writes the editor's text itself, at
// the moments the user's keys, clicks and focus decide. Keys pressed in the
// editor go to DigestGrid::editorKeyPress first; a focus change is the
// grid's to act on, not the delegate's.
//
// Thread: the user-interface thread only.
#pragma once

#include <QStyledItemDelegate>

namespace vtdig {

class DigestGrid;

class DigestGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // REQUIRES: grid outlives the delegate (the grid owns it).
  explicit DigestGridDelegate(DigestGrid* grid);

  // Pixels between a cell's edge and its text.
  static constexpr int kTextInset = 2;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  DigestGrid* grid_;
};

}  // namespace vtdig
