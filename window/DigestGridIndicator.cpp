#include "window/DigestGridIndicator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "window/DigestGridModel.h"

namespace vtdig {

namespace {
const QColor kCellLine(64, 0, 0);
}  // namespace

DigestGridIndicator::DigestGridIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
  setSectionResizeMode(QHeaderView::Fixed);
  setSectionsClickable(false);
  setSectionsMovable(false);
  setHighlightSections(false);
}

void DigestGridIndicator::paintMark(QPainter* painter, const QRect& cell, DigestState state) {
  if (state == DigestState::Closed) {
    return;
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  // Centred on a pixel's middle, so the one-pixel strokes of the I-beam
  // cover whole pixels at a ratio of 1 and whole device pixels above it.
  const qreal cx = cell.left() + cell.width() / 2 + 0.5;
  const qreal cy = cell.top() + cell.height() / 2 + 0.5;
  switch (state) {
    case DigestState::Browse: {
      QPainterPath triangle;
      triangle.moveTo(cx - 2.5, cy - 4.5);
      triangle.lineTo(cx + 2.5, cy);
      triangle.lineTo(cx - 2.5, cy + 4.5);
      triangle.closeSubpath();
      painter->fillPath(triangle, markColour());
      break;
    }
    case DigestState::Edit: {
      painter->setPen(QPen(markColour(), 1.0, Qt::SolidLine, Qt::FlatCap));
      painter->drawLine(QPointF(cx, cy - 4.5), QPointF(cx, cy + 4.5));
      painter->drawLine(QPointF(cx - 2.5, cy - 4.0), QPointF(cx + 2.5, cy - 4.0));
      painter->drawLine(QPointF(cx - 2.5, cy + 4.0), QPointF(cx + 2.5, cy + 4.0));
      break;
    }
    case DigestState::Insert: {
      // Three strokes through the middle: upright and at 60 degrees either way.
      painter->setPen(QPen(markColour(), 1.2, Qt::SolidLine, Qt::RoundCap));
      const qreal r = 3.5;
      const qreal dx = r * 0.866;
      const qreal dy = r * 0.5;
      painter->drawLine(QPointF(cx, cy - r), QPointF(cx, cy + r));
      painter->drawLine(QPointF(cx - dx, cy - dy), QPointF(cx + dx, cy + dy));
      painter->drawLine(QPointF(cx - dx, cy + dy), QPointF(cx + dx, cy - dy));
      break;
    }
    case DigestState::Closed:
      break;
  }
  painter->restore();
}

void DigestGridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  painter->fillRect(rect, fixedColour());
  painter->setPen(kCellLine);
  painter->drawLine(rect.topRight(), rect.bottomRight());
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());
  const QVariant mark = model() != nullptr ? model()->headerData(logicalIndex, orientation(), DigestGridModel::MarkRole)
                                           : QVariant();
  if (mark.isValid()) {
    paintMark(painter, rect.adjusted(0, 0, -1, -1), static_cast<DigestState>(mark.toInt()));
  }
  painter->restore();
}

void DigestGridIndicator::mousePressEvent(QMouseEvent* event) {
  const int line = logicalIndexAt(event->position().toPoint());
  event->accept();
  if (line >= 0) {
    emit linePressed(line);
  }
}

// No resizing, moving or selecting of rows from here.
void DigestGridIndicator::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void DigestGridIndicator::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void DigestGridIndicator::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

}  // namespace vtdig
