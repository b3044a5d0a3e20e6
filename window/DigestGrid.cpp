#include "window/DigestGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <exception>

#include <QAccessible>
#include <QAccessibleEvent>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

#include "catalogue/DigestRowWindow.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"
#include "window/DeleteConfirmationBox.h"
#include "window/DigestGridAccessible.h"
#include "window/DigestGridAccessibleCell.h"
#include "window/DigestGridDelegate.h"
#include "window/DigestGridEditor.h"
#include "window/DigestGridIndicator.h"
#include "window/DigestGridModel.h"
#include "window/DispatchGuard.h"
#include "window/WindowFonts.h"

namespace vtdig {

DigestGrid::DigestGrid(QWidget* parent)
    : QTableView(parent),
      model_(new DigestGridModel(this)),
      indicator_(new DigestGridIndicator(this)),
      titleFont_(WindowFonts::title()),
      ownConfirmation_(std::make_unique<DeleteConfirmationBox>()) {
  // Once for the process: from then on Qt asks it first for every object,
  // and it answers for grids, their viewports and their cell editors only.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&DigestGridAccessible::factory);
    return true;
  }();
  static_cast<void>(factoryInstalled);
  confirmation_ = ownConfirmation_.get();
  // Set, not inherited: the style sheet below would otherwise leave the grid
  // with the platform's font.
  setFont(WindowFonts::window());
  setVerticalHeader(indicator_);
  setModel(model_);
  setItemDelegate(new DigestGridDelegate(this));
  setTabKeyNavigation(true);
  // The grid opens its editor itself, at the keys and clicks the peer grid
  // opens it at (keyPressEvent never hands a key to Qt's own handling). The
  // one trigger named is what lets Qt pass the typed key on into the editor.
  setEditTriggers(QAbstractItemView::AnyKeyPressed);
  setSelectionMode(QAbstractItemView::NoSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setAccessibleName(QStringLiteral("Catalogue"));
  setUpTitles();
  connectParts();
  setUpFixedCellColours();
  applyMetrics();
}

void DigestGrid::setUpTitles() {
  QHeaderView* titles = horizontalHeader();
  titles->setFont(titleFont_);
  titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titles->setSectionResizeMode(QHeaderView::Interactive);
  titles->setSectionsMovable(true);
  // A click on a title selects nothing and moves no current cell.
  titles->setSectionsClickable(false);
  titles->setHighlightSections(false);
  titles->setStretchLastSection(false);
  indicator_->setFixedWidth(11);
}

void DigestGrid::connectParts() {
  connect(indicator_, &DigestGridIndicator::linePressed, this, [this](int line) {
    try {
      pressLine(line, currentColumn_, false);
    } catch (...) {
      DispatchGuard::showLater(this, std::current_exception());
    }
  });

  QScrollBar* bar = verticalScrollBar();
  bar->installEventFilter(this);
  connect(bar, &QAbstractSlider::actionTriggered, this, [this](int action) { scrollBarAction(action); });
  connect(bar, &QAbstractSlider::sliderReleased, this, [this] { syncScrollBar(); });

  connect(model_, &DigestGridModel::lineCountAboutToChange, this, [this] { stashEditor(); });
  connect(model_, &DigestGridModel::linesChanged, this, [this] { followTable(); });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { focusMoved(old, now); });
}

void DigestGrid::setUpFixedCellColours() {
  // The fixed cells are maroon in every style; the palette alone does not
  // reach a header section in Fusion, a style sheet does. Below the last row
  // and right of the last column the grid shows its cell colour.
  setStyleSheet(QStringLiteral(
      "QHeaderView { background-color: palette(base); }"
      "QHeaderView::section { background-color: rgb(128, 0, 0); color: white; border: none;"
      " border-right: 1px solid rgb(64, 0, 0); border-bottom: 1px solid rgb(64, 0, 0); padding: 0px 1px; }"
      "QTableCornerButton::section { background-color: rgb(128, 0, 0); border: none;"
      " border-right: 1px solid rgb(64, 0, 0); border-bottom: 1px solid rgb(64, 0, 0); }"));
}

DigestGrid::~DigestGrid() { setSource(nullptr); }

void DigestGrid::setSource(DigestSource* source) {
  if (source == source_) {
    return;
  }
  closeCellEditor();
  if (source_ != nullptr) {
    source_->removeListener(this);
  }
  source_ = source;
  // Told first, before the model: the editor closes before its line goes.
  if (source_ != nullptr) {
    source_->addListener(this);
  }
  model_->setSource(source_);
}

void DigestGrid::setDeleteConfirmation(DeleteConfirmation* confirmation) {
  confirmation_ = confirmation != nullptr ? confirmation : ownConfirmation_.get();
}

DigestTable* DigestGrid::table() const noexcept { return source_ != nullptr ? source_->dataSet() : nullptr; }

bool DigestGrid::isOpen() const noexcept {
  const DigestTable* t = table();
  return t != nullptr && t->active();
}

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
  rowHeight_ = QFontMetrics(font()).height() + 3;
  verticalHeader()->setMinimumSectionSize(rowHeight_);
  verticalHeader()->setDefaultSectionSize(rowHeight_);
  horizontalHeader()->setFixedHeight(QFontMetrics(titleFont_).height() + 4);
  for (int column = 0; column < model_->columnCount(); ++column) {
    setColumnWidth(column, designWidth(column));
  }
  updateLines();
}

void DigestGrid::updateLines() {
  const int lines = std::max(1, viewport()->height() / std::max(1, rowHeight_));
  if (lines == lines_ && model_->lines() == lines) {
    return;
  }
  lines_ = lines;
  model_->setLines(lines_);
}

void DigestGrid::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    applyMetrics();
  }
  QTableView::changeEvent(event);
}

bool DigestGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) {
    updateLines();
  }
  return QTableView::viewportEvent(event);
}

bool DigestGrid::focusNextPrevChild(bool next) {
  if (tabKeyNavigation() && isEnabled()) {
    QKeyEvent key(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
    keyPressEvent(&key);
    return true;
  }
  return QTableView::focusNextPrevChild(next);
}

void DigestGrid::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  if (model_->state() == DigestState::Closed && currentIndex().isValid()) {
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  // The reader heard the grid (Qt tells a widget's focus); the cell follows.
  scheduleAnnounce(true);
}

void DigestGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
}

// --- Following the table --------------------------------------------------

void DigestGrid::followTable() {
  int row = model_->currentLine();
  if (row < 0 && model_->state() != DigestState::Closed) {
    row = 0;  // the blank line of an empty catalogue takes the typing
  }
  QItemSelectionModel* selection = selectionModel();
  if (row < 0) {
    stashed_.reset();
    closeCellEditor();
    if (selection->currentIndex().isValid()) {
      selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
  } else {
    const QModelIndex wanted = model_->index(row, currentColumn_);
    if (selection->currentIndex() != wanted) {
      // The current row stands on another line now (the window had to
      // shift): the editor goes with it, typing and all.
      stashEditor();
      selection->setCurrentIndex(wanted, QItemSelectionModel::NoUpdate);
    }
    reopenEditor();
  }
  syncScrollBar();
  viewport()->update();
  indicator_->viewport()->update();
  scheduleAnnounce(false);
}

void DigestGrid::stashEditor() {
  if (editor_ == nullptr) {
    return;
  }
  stashed_ = StashedEditor{editor_->text(), editor_->cursorPosition(), editor_->holdsTyping()};
  closeCellEditor();
}

void DigestGrid::reopenEditor() {
  if (!stashed_) {
    return;
  }
  const StashedEditor was = *stashed_;
  stashed_.reset();
  if (!isOpen() || !currentIndex().isValid()) {
    return;
  }
  openEditor(nullptr);
  if (editor_ != nullptr && was.typing) {
    editor_->restoreTyping(was.text, was.cursor);
  }
}

DigestGridScrollMap::Place DigestGrid::scrollPlace() const noexcept {
  const DigestRowWindow& window = model_->window();
  return {window.hasRowsBefore(), window.hasRowsAfter(), window.currentIsFirst(), window.currentIsLast()};
}

int DigestGrid::thumbValue(const DigestGridScrollMap::Place& place) {
  if (const std::optional<int> end = DigestGridScrollMap::thumbAtEnd(place)) {
    return *end;
  }
  try {
    return DigestGridScrollMap::thumbAt(source_ != nullptr ? source_->position() : 0.0);
  } catch (...) {
    // Nothing may be thrown from here: the bar is set from inside Qt's own
    // code (a layout's updateGeometries, scrollTo, the bar's signals) and
    // from the model's linesChanged, inside a table operation whose work is
    // done (qt-notes C3; a throw would fail a move that was made). The thumb
    // stays where it was, and the error box says why once the event being
    // handled (the key, click or drag that moved the table, or the resize
    // that laid the grid out) has been delivered.
    positionFailed(std::current_exception());
    return DigestGridScrollMap::thumbKept(verticalScrollBar()->value());
  }
}

void DigestGrid::positionFailed(std::exception_ptr error) {
  // The bar is set several times for one action (the lines, the geometry,
  // the action's end), each time reading the position again: one box says it.
  if (positionErrorShowing_) {
    return;
  }
  positionErrorShowing_ = true;
  const QPointer<DigestGrid> self(this);
  QTimer::singleShot(0, this, [self, error = std::move(error)] {
    DispatchGuard::run([&error] { std::rethrow_exception(error); });
    if (self != nullptr) {
      self->positionErrorShowing_ = false;  // the box is closed: a new failure shows again
    }
  });
}

void DigestGrid::syncScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const DigestGridScrollMap::Place place = scrollPlace();
  const DigestGridScrollMap::Range range = DigestGridScrollMap::rangeFor(place);
  // Its value moves nothing by itself (scrollContentsBy ignores it); only the
  // user's actions on it move the table.
  // Each setter repaints the bar even when nothing changes.
  if (bar->maximum() != range.maximum || bar->minimum() != 0) {
    bar->setRange(0, range.maximum);
  }
  if (bar->singleStep() != range.singleStep) {
    bar->setSingleStep(range.singleStep);
  }
  if (bar->pageStep() != range.pageStep) {
    bar->setPageStep(range.pageStep);
  }
  if (range.scrolls() && !bar->isSliderDown()) {
    bar->setValue(thumbValue(place));
  }
}

QRect DigestGrid::scrollBarPart(QStyle::SubControl part) const {
  const QScrollBar* bar = verticalScrollBar();
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  option.upsideDown = bar->invertedAppearance();
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

void DigestGrid::updateGeometries() {
  QTableView::updateGeometries();
  syncScrollBar();
}

void DigestGrid::scrollContentsBy(int dx, int) {
  // The thumb's value moves no rows here: the lines are the model's rows, read
  // again by the table's own moves. A zero shift is not passed on either,
  // since Qt repaints the whole grid for it.
  if (dx != 0) {
    QTableView::scrollContentsBy(dx, 0);
  }
}

void DigestGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QTableView::scrollTo(index, hint);
  syncScrollBar();
}

void DigestGrid::verticalScrollbarValueChanged(int) {}

void DigestGrid::scrollBarAction(int action) {
  QScrollBar* bar = verticalScrollBar();
  try {
    if (isOpen()) {
      scrollMove(DigestGridScrollMap::moveFor(action, bar->sliderPosition(), lines_));
    }
  } catch (...) {
    // The bar would repeat a held trough click, or go on dragging, under the
    // error box; it lets go first and the box follows from the event loop.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), QPointF(), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
    bar->setSliderDown(false);
    DispatchGuard::showLater(this, std::current_exception());
  }
  // The thumb shows where the table is, not where the action would put it;
  // under a drag it stays with the mouse.
  if (!bar->isSliderDown()) {
    bar->setSliderPosition(thumbValue(scrollPlace()));
  }
}

void DigestGrid::scrollMove(const DigestGridScrollMap::Move& move) {
  using Kind = DigestGridScrollMap::Move::Kind;
  if (move.kind == Kind::None) {
    return;
  }
  leaveEditor();
  switch (move.kind) {
    case Kind::Rows: table()->moveBy(move.rows); break;
    case Kind::First: table()->first(); break;
    case Kind::Last: table()->last(); break;
    case Kind::Position: source_->moveToPosition(move.position); break;
    case Kind::None: break;
  }
}

void DigestGrid::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (std::abs(delta.x()) > std::abs(delta.y())) {
    QTableView::wheelEvent(event);
    return;
  }
  event->accept();
  wheelDelta_ += delta.y();
  const int notches = wheelDelta_ / 120;
  wheelDelta_ -= notches * 120;
  if (notches != 0 && isOpen()) {
    DispatchGuard::run([&] { moveRows(-static_cast<long>(notches) * QApplication::wheelScrollLines()); });
  }
}

bool DigestGrid::eventFilter(QObject* object, QEvent* event) {
  if (object == verticalScrollBar() && event->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent*>(event));
    return true;
  }
  return QTableView::eventFilter(object, event);
}

// --- The source -----------------------------------------------------------

void DigestGrid::stateChanged(DigestState state) {
  if (state == DigestState::Closed) {
    // The row is dropped with the table; so is any typing in it.
    closeCellEditor();
    pendingState_ = DigestState::Browse;
    outcome_.clear();
  } else if (state == DigestState::Insert || state == DigestState::Edit) {
    pendingState_ = state;
    pendingWritten_ = false;
    outcome_.clear();
  } else if (pendingState_ != DigestState::Browse) {
    // Back in browse: a row into which something was written and that did
    // not end by the grid's own Escape or delete was posted (a refused post
    // leaves the state as it was); an untouched one was dropped by a move.
    QString what = ending_;
    if (what.isEmpty() && pendingWritten_) {
      what = pendingState_ == DigestState::Insert ? QStringLiteral("row added") : QStringLiteral("row saved");
    } else if (what.isEmpty() && pendingState_ == DigestState::Insert) {
      what = QStringLiteral("new row dropped");
    }
    outcome_ = what;
    pendingState_ = DigestState::Browse;
  }
  outcomeRecord_.reset();
  scheduleAnnounce(false);
}

void DigestGrid::fieldChanged(const DigestField&) { pendingWritten_ = true; }

void DigestGrid::updateData() { writeEditor(); }

// --- The editor -----------------------------------------------------------

void DigestGrid::editorCreated(DigestGridEditor* editor) {
  editor_ = editor;
  editorColumn_ = currentColumn_;
  const DigestTable* t = table();
  editor->setReadOnly(t == nullptr || t->isReadOnlyOpen());
  connect(editor, &DigestGridEditor::typed, this, [this] { editorTyped(); });
}

void DigestGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (editor == editor_) {
    editor_ = nullptr;
  }
  QTableView::closeEditor(editor, hint);
}

void DigestGrid::closeCellEditor() {
  if (editor_ != nullptr) {
    closeEditor(editor_, QAbstractItemDelegate::NoHint);
  }
}

void DigestGrid::openEditor(QEvent* trigger) {
  const QModelIndex index = currentIndex();
  if (index.isValid() && editor_ == nullptr) {
    edit(index, trigger != nullptr ? QAbstractItemView::AnyKeyPressed : QAbstractItemView::AllEditTriggers, trigger);
  }
}

void DigestGrid::editorTyped() {
  DigestTable* t = table();
  if (t == nullptr || !t->active() || t->state() != DigestState::Browse) {
    return;
  }
  // The first change typed into a cell begins the edit (on an empty
  // catalogue: a new row); the engine reads the row afresh and locks it.
  try {
    t->edit();
  } catch (...) {
    // The row cannot be taken into edit (a lock held elsewhere, a read-only
    // file): the typing goes, the cell shows the field again.
    if (editor_ != nullptr) {
      editor_->load(currentIndex().data(Qt::EditRole).toString());
      closeCellEditor();
    }
    DispatchGuard::showCurrentError();
  }
}

void DigestGrid::writeEditor() {
  DigestGridEditor* editor = editor_;
  DigestTable* t = table();
  if (editor == nullptr || !editor->holdsTyping() || t == nullptr || !t->active()) {
    return;
  }
  if (t->state() == DigestState::Browse) {
    t->edit();
  }
  const auto& column = DigestGridModel::columns()[static_cast<std::size_t>(editorColumn_)];
  const QByteArray text = editor->text().toUtf8();
  t->field(column.field).setValue(std::string(text.constData(), static_cast<std::size_t>(text.size())));
  if (editor_ != nullptr) {
    editor_->markWritten();
  }
}

void DigestGrid::leaveEditor() {
  writeEditor();
  closeCellEditor();
}

void DigestGrid::finishEditing() {
  const bool editorHadFocus = editor_ != nullptr && window()->focusWidget() == editor_;
  leaveEditor();
  if (editorHadFocus) setFocus(Qt::OtherFocusReason);
}

bool DigestGrid::editorKeyPress(DigestGridEditor* editor, QKeyEvent* event) {
  bool taken = true;  // a key whose action failed was the grid's all the same
  DispatchGuard::run([&] { taken = handleKey(event, editor); });
  return taken;
}

void DigestGrid::keyPressEvent(QKeyEvent* event) {
  bool taken = true;
  DispatchGuard::run([&] { taken = handleKey(event, nullptr); });
  event->setAccepted(taken);
}

DigestGridKeyMap::Situation DigestGrid::keySituation(const DigestGridEditor* editor) const {
  using Editor = DigestGridKeyMap::Editor;
  DigestGridKeyMap::Situation situation;
  situation.tableOpen = isOpen();
  situation.editor = editor == nullptr ? Editor::Closed : editor->holdsTyping() ? Editor::OpenWithTyping : Editor::Open;
  situation.hasCurrentCell = currentIndex().isValid();
  situation.visualColumn = horizontalHeader()->visualIndex(currentColumn_);
  situation.columns = model_->columnCount();
  situation.lines = lines_;
  situation.shownLines = model_->rowCount();
  return situation;
}

bool DigestGrid::handleKey(QKeyEvent* event, DigestGridEditor* editor) {
  const DigestGridKeyMap::Action action =
      DigestGridKeyMap::actionFor({event->key(), event->modifiers(), event->text()}, keySituation(editor));
  perform(action, event, editor);
  return action.taken();
}

void DigestGrid::perform(const DigestGridKeyMap::Action& action, QKeyEvent* event, DigestGridEditor* editor) {
  using Act = DigestGridKeyMap::Act;
  const int value = static_cast<int>(action.value);
  switch (action.act) {
    case Act::Pass:
    case Act::Swallow: break;
    case Act::RowUp: rowUp(); break;
    case Act::RowDown: rowDown(); break;
    case Act::MoveRows: moveRows(action.value); break;
    case Act::ToLine: moveToLine(value); break;
    case Act::ToColumn: toVisualColumn(value); break;
    case Act::RowDownToColumn:
      if (rowDown()) {
        toVisualColumn(value);
      }
      break;
    case Act::RowUpToColumn:
      if (rowUp()) {
        toVisualColumn(value);
      }
      break;
    case Act::FirstRow: table()->first(); break;
    case Act::LastRow: table()->last(); break;
    case Act::InsertRow:
      leaveEditor();
      table()->insert();
      break;
    case Act::CommitEditor: leaveEditor(); break;
    case Act::OpenEditor: openEditor(nullptr); break;
    case Act::OpenEditorWithKey: openEditor(event); break;  // the key goes into the editor, over the selected text
    case Act::CaretToEnd:
      if (editor != nullptr) {
        editor->deselect();
        editor->end(false);
      }
      break;
    case Act::RevertTyping: revertTyping(editor); break;
    case Act::CancelRow: {
      closeCellEditor();
      const DigestState was = table()->state();
      ending_ = was == DigestState::Insert ? QStringLiteral("new row dropped")
                : was == DigestState::Edit ? QStringLiteral("changes dropped")
                                           : QString();
      table()->cancel();  // never throws
      ending_.clear();
      break;
    }
    case Act::DeleteRow: deleteRow(); break;
  }
}

// --- The actions ------------------------------------------------------------

bool DigestGrid::rowDown() {
  leaveEditor();
  DigestTable& t = *table();
  if (t.state() == DigestState::Insert && !t.isModified()) {
    if (t.isAppending()) {
      return false;  // nothing typed into the new last row: it stays, nothing moves
    }
    t.cancel();  // the row below takes the blank row's line: it is the next row
    return true;
  }
  if (t.moveBy(1) != 0) {
    return true;
  }
  if (t.isReadOnlyOpen()) {
    return false;
  }
  t.append();
  return true;
}

bool DigestGrid::rowUp() {
  leaveEditor();
  DigestTable& t = *table();
  if (t.state() == DigestState::Insert && !t.isModified() && t.isAppending()) {
    t.cancel();  // the last row, above the blank one, is current again
    return true;
  }
  return t.moveBy(-1) != 0;
}

void DigestGrid::moveRows(long rows) {
  leaveEditor();
  table()->moveBy(rows);
}

long DigestGrid::tableDistanceTo(int line) const {
  const DigestTable* t = table();
  const long current = model_->currentLine();
  const long distance = line - current;
  if (t == nullptr || t->state() != DigestState::Insert || t->isModified() || current < 0) {
    return distance;
  }
  // The untouched new row is dropped by the move's settling, and the count
  // starts from the row the table returns to.
  if (t->isAppending()) {
    return distance + 1;  // from the last row, the line above the new one
  }
  return line > current ? distance - 1 : distance;  // the rows below move up into its line
}

void DigestGrid::moveToLine(int line) {
  leaveEditor();
  const long distance = tableDistanceTo(std::clamp(line, 0, std::max(0, model_->rowCount() - 1)));
  if (distance != 0 || table()->state() != DigestState::Browse) {
    table()->moveBy(distance);
  }
}

void DigestGrid::toVisualColumn(int visual) {
  const int count = model_->columnCount();
  const int logical = horizontalHeader()->logicalIndex(std::clamp(visual, 0, count - 1));
  if (logical < 0 || logical == currentColumn_) {
    return;
  }
  leaveEditor();
  currentColumn_ = logical;
  followTable();
}

void DigestGrid::revertTyping(DigestGridEditor* editor) {
  // The first Escape takes back the typing alone; the row stays in edit.
  if (editor != nullptr) {
    editor->load(currentIndex().data(Qt::EditRole).toString());
  }
  closeCellEditor();
}

void DigestGrid::deleteRow() {
  DigestTable& t = *table();
  if (t.state() != DigestState::Insert && t.isEmpty()) {
    return;  // nothing to delete, nothing asked
  }
  if (!confirmation_->confirmDelete() || !isOpen()) {
    return;
  }
  const QString what =
      table()->state() == DigestState::Insert ? QStringLiteral("new row dropped") : QStringLiteral("row deleted");
  ending_ = what;
  try {
    table()->deleteRecord();
  } catch (...) {
    ending_.clear();
    throw;
  }
  ending_.clear();
  // A row deleted in browse leaves the state as it was: nothing else says it.
  outcome_ = what;
  outcomeRecord_.reset();
  scheduleAnnounce(false);
}

void DigestGrid::pressLine(int line, int column, bool openOnCurrent) {
  if (!isOpen() || line < 0 || column < 0) {
    return;
  }
  const int currentLine = currentIndex().isValid() ? currentIndex().row() : -1;
  if (line == currentLine && column == currentColumn_) {
    if (openOnCurrent) {
      openEditor(nullptr);
    }
    return;
  }
  leaveEditor();
  if (line != currentLine && model_->currentLine() >= 0) {
    table()->moveBy(tableDistanceTo(line));
  }
  if (column != currentColumn_) {
    currentColumn_ = column;
    followTable();
  }
}

void DigestGrid::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const QPoint at = event->position().toPoint();
  try {
    pressLine(rowAt(at.y()), columnAt(at.x()), event->button() == Qt::LeftButton);
  } catch (...) {
    DispatchGuard::showLater(this, std::current_exception());
  }
}

// No drag selection, no Qt edit triggers: a press decides everything.
void DigestGrid::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void DigestGrid::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void DigestGrid::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void DigestGrid::focusMoved(QWidget* old, QWidget* now) {
  if (now == nullptr || now->window() != window()) {
    return;  // a box or another program took the focus: the grid keeps its editor
  }
  // The focus may come back from a box straight to another control (the
  // month check hands it to MoEdit): the grid, last to hold it in this
  // window, has been left all the same.
  const bool wasHere = holdsFocus_ || (old != nullptr && (old == this || isAncestorOf(old)));
  const bool isHere = now == this || isAncestorOf(now);
  holdsFocus_ = isHere;
  if (!isHere) {
    focusToldValid_ = false;  // back in the grid, the reader hears the cell again
  }
  if (!wasHere || isHere || !isOpen()) {
    return;
  }
  try {
    leaveEditor();
    DigestTable& t = *table();
    if (t.state() == DigestState::Insert && !t.isModified()) {
      t.cancel();  // a new row into which nothing was typed does not outlive the visit
    }
  } catch (...) {
    // The typing could not go into the row: the user is taken back to it.
    if (editor_ != nullptr) {
      editor_->setFocus(Qt::OtherFocusReason);
    } else {
      setFocus(Qt::OtherFocusReason);
    }
    DispatchGuard::showLater(this, std::current_exception());
  }
}

// --- Screen readers ---------------------------------------------------------

QString DigestGrid::rowHeaderName(int line) const {
  if (line < 0 || line != model_->currentLine()) {
    return {};
  }
  QString name = model_->headerData(line, Qt::Vertical, Qt::AccessibleTextRole).toString();
  if (!outcome_.isEmpty() && model_->state() == DigestState::Browse) {
    name += QStringLiteral(", ") + outcome_;
  }
  return name;
}

QString DigestGrid::placeText() const {
  const DigestTable* t = table();
  if (t == nullptr || !t->active()) {
    return {};
  }
  const DigestRowWindow& window = model_->window();
  if (window.rows().empty()) {
    return QStringLiteral("no articles");
  }
  if (t->state() == DigestState::Insert) {
    return QStringLiteral("a new row");
  }
  if (window.currentIsFirst() && window.currentIsLast()) {
    return QStringLiteral("the only row");
  }
  // Both are the engine's estimates, read without a walk: its place in the
  // index's tree, and the header's count of records (deleted ones too).
  std::uint32_t records = 0;
  double position = 0;
  try {
    records = t->recordsInFile();
    position = t->position();
  } catch (...) {
    records = 0;  // a place the engine cannot give is left out
  }
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QString of = records > 0 ? QStringLiteral(" of about ") + english.toString(records) : QString();
  if (window.currentIsFirst()) {
    return QStringLiteral("first row") + of;
  }
  if (window.currentIsLast()) {
    return QStringLiteral("last row") + of;
  }
  if (records < 3) {
    return QString();
  }
  // Neither end: somewhere from the second row to the one before the last.
  const auto row = static_cast<std::uint32_t>(
      std::clamp<double>(std::llround(1.0 + position * (records - 1.0)), 2.0, records - 1.0));
  return QStringLiteral("row about ") + english.toString(row) + of;
}

void DigestGrid::scheduleAnnounce(bool focus) {
  announceFocus_ = announceFocus_ || focus;
  if (announceQueued_) {
    return;
  }
  announceQueued_ = true;
  // After the event being handled: one action moves the table and reads the
  // lines several times (a save, then the move it was for), and the reader
  // is told where it ended.
  QMetaObject::invokeMethod(this, [this] { announce(); }, Qt::QueuedConnection);
}

void DigestGrid::announce() {
  announceQueued_ = false;
  const bool focus = std::exchange(announceFocus_, false);
  if (!isVisible()) {
    return;
  }
  auto* face = dynamic_cast<DigestGridAccessible*>(QAccessible::queryAccessibleInterface(this));
  if (face == nullptr) {
    return;
  }
  DigestGridAccessible::Key current;
  const bool hasCurrent = face->currentKey(&current);
  // A command's outcome is said on the row current after it, and goes once
  // another row becomes current.
  if (!hasCurrent || model_->state() != DigestState::Browse) {
    outcome_.clear();
  } else if (!outcome_.isEmpty() && !outcomeRecord_) {
    outcomeRecord_ = current.record;
  } else if (outcomeRecord_ && *outcomeRecord_ != current.record) {
    outcome_.clear();
    outcomeRecord_.reset();
  }
  face->refresh();
  if (!hasCurrent || !hasFocus() || (!focus && focusToldValid_ && focusTold_ == current)) {
    return;
  }
  if (DigestGridAccessibleCell* cell = face->cellFor(current)) {
    QAccessibleEvent event(cell, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
    focusTold_ = current;
    focusToldValid_ = true;
  }
}

}  // namespace vtdig
