#include "window/DigestGrid.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>

#include "window/DigestGridDelegate.h"
#include "window/DigestGridModel.h"
#include "window/WindowFonts.h"

namespace vtdig {

DigestGrid::DigestGrid(QWidget* parent)
    : QTableView(parent), model_(new DigestGridModel(this)), titleFont_(WindowFonts::title()) {
  // Set, not inherited: the style sheet below would otherwise leave the grid
  // with the platform's font.
  setFont(WindowFonts::window());
  setModel(model_);
  setItemDelegate(new DigestGridDelegate(this));
  setTabKeyNavigation(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setAccessibleName(QStringLiteral("Catalogue"));

  QHeaderView* titles = horizontalHeader();
  titles->setFont(titleFont_);
  titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titles->setSectionResizeMode(QHeaderView::Interactive);
  titles->setSectionsMovable(true);
  titles->setHighlightSections(false);
  titles->setStretchLastSection(false);

  QHeaderView* indicator = verticalHeader();
  indicator->setSectionResizeMode(QHeaderView::Fixed);
  indicator->setFixedWidth(11);
  indicator->setHighlightSections(false);
  indicator->setSectionsClickable(true);

  // The fixed cells are maroon in every style; the palette alone does not
  // reach a header section in Fusion, a style sheet does. Below the last row
  // and right of the last column the grid shows its cell colour.
  setStyleSheet(QStringLiteral(
      "QHeaderView { background-color: palette(base); }"
      "QHeaderView::section { background-color: rgb(128, 0, 0); color: white; border: none;"
      " border-right: 1px solid rgb(64, 0, 0); border-bottom: 1px solid rgb(64, 0, 0); padding: 0px 1px; }"
      "QTableCornerButton::section { background-color: rgb(128, 0, 0); border: none;"
      " border-right: 1px solid rgb(64, 0, 0); border-bottom: 1px solid rgb(64, 0, 0); }"));
  applyMetrics();
}

void DigestGrid::setSource(DigestSource* source) { model_->setSource(source); }

int DigestGrid::designWidth(int column) const {
  const auto& columns = DigestGridModel::columns();
  if (column < 0 || column >= static_cast<int>(columns.size())) {
    return 0;
  }
  const auto& definition = columns[static_cast<std::size_t>(column)];
  const int byField = digestField(definition.field).width * QFontMetrics(font()).horizontalAdvance(u'0') + 4;
  const int byTitle = QFontMetrics(titleFont_).horizontalAdvance(QString::fromLatin1(definition.title)) + 4;
  return byField > byTitle ? byField : byTitle;
}

void DigestGrid::applyMetrics() {
  const int rowHeight = QFontMetrics(font()).height() + 3;
  verticalHeader()->setDefaultSectionSize(rowHeight);
  verticalHeader()->setMinimumSectionSize(rowHeight);
  horizontalHeader()->setFixedHeight(QFontMetrics(titleFont_).height() + 4);
  for (int column = 0; column < model_->columnCount(); ++column) {
    setColumnWidth(column, designWidth(column));
  }
  const int visible = (527 / rowHeight) + 1;
  model_->setPageRows(visible);
}

void DigestGrid::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    applyMetrics();
  }
  QTableView::changeEvent(event);
}

bool DigestGrid::focusNextPrevChild(bool next) {
  if (tabKeyNavigation() && isEnabled()) {
    QKeyEvent key(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
    keyPressEvent(&key);
    return true;
  }
  return QTableView::focusNextPrevChild(next);
}

}  // namespace vtdig
