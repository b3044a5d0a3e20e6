// Draws the grid's cells as the peer grid does: the text 2 pixels in from the
// cell's edges and cut off at the edge, never shortened with an ellipsis.
// Qt's own delegate keeps 3 pixels or more on each side, so a four-digit
// year in a column sized by the peer's rule would not show.
//
// Thread: the user-interface thread only.
#pragma once

#include <QStyledItemDelegate>

namespace vtdig {

class DigestGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Pixels between a cell's edge and its text.
  static constexpr int kTextInset = 2;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace vtdig
