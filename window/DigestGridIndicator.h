// The grid's indicator column: the fixed maroon cells left of the first
// column, one per line, the current row's with its state's mark. A click on
// a cell asks for that line (linePressed); rows are never resized or moved
// from here.
//
// The marks are drawn as vector shapes in logical pixels, so they stay sharp
// at any device pixel ratio (a bitmap would be scaled and blur): a
// right-pointing triangle while browsing, an I-beam while the row is being
// edited, an asterisk while it is being inserted. A screen reader hears the
// model's Qt::AccessibleTextRole for the same cell ("Browsing", ...).
//
// Thread: the user-interface thread only.
#pragma once

#include <QColor>
#include <QHeaderView>

#include "catalogue/DigestState.h"

namespace vtdig {

class DigestGridIndicator : public QHeaderView {
  Q_OBJECT

 public:
  explicit DigestGridIndicator(QWidget* parent);

  // The fixed cells' colour and the colour of the marks on it.
  static QColor fixedColour() { return QColor(128, 0, 0); }
  static QColor markColour() { return QColor(Qt::white); }

  // Draws the mark of `state` centred in `cell` (nothing for Closed).
  static void paintMark(QPainter* painter, const QRect& cell, DigestState state);

 signals:
  void linePressed(int line);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace vtdig
