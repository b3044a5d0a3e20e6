// The catalogue grid DBGrid1: a data-aware grid on DigestSource that shows
// the table's rows in KEY order under a maroon title row, with an 11-pixel
// maroon indicator column on the left, and lets the user browse, edit,
// insert and delete rows in place.
//
// It holds only the lines it shows (DigestGridModel over a DigestRowWindow)
// and works on the catalogue only through the table's operations: it moves
// the current row by a count, to the first and the last row and to a
// scroll-bar position, begins an edit at the first change typed into a cell,
// inserts, appends, writes a cell's text into its field, cancels and deletes.
// Every move first settles a pending row (the table posts it if anything in
// it was changed); a move that caused a save goes on from the saved row's
// new place. Nothing here counts the table or steps through it row by row
// beyond the lines shown, so a million rows cost what a thousand do.
//
// Look: columns in display order with the peer's width rule (the field's
// width in characters times the width of "0" in the cell font, plus 4; wider
// where the title in the title font, plus 4, needs more); fixed row heights
// (never sized to the contents, which would read every row); the current
// cell in the selection colours with a focus rectangle only while the grid
// has the focus; a closed table or an empty catalogue shows the title row
// over one blank line.
//
// Keys (the editor closed / open): DigestGridKeyMap says which action each
// stands for, the grid performs it (keyPressEvent, editorKeyPress). Tab and
// Shift+Tab never leave the grid. While the table is closed the grid
// ignores keys. Mouse: a click on a cell makes it current (on the current
// cell it opens the editor), a click in the indicator column makes that row
// current, titles are dragged to move and resize columns (not remembered),
// the wheel and the vertical scroll bar move through the catalogue.
//
// The vertical scroll bar is the grid's own, not the view's: its positions
// 0..kScrollSteps stand for the engine's approximate position of the current
// row (0 on the first row, kScrollSteps on the last); dragging the thumb moves
// the table to the position under it, a click in the trough moves by the
// lines shown, the arrows by one row (DigestGridScrollMap maps each). It is
// hidden while the whole catalogue fits the lines shown. A position that
// cannot be read leaves the thumb where it was and shows in the error box
// once the action that moved the table has been handled.
//
// Failures: every action runs under DispatchGuard; an error the table raises
// (a refused save or delete, a lock) ends the action where it stood and shows
// in the error box, with the row in its state and values and the current row
// where it was. When the focus leaves the grid, the editor's text is written
// into the row (not saved) and an untouched new row is dropped; if that write
// fails, the focus comes back to the grid and the error shows.
//
// Screen readers (DigestGridAccessible gives them the grid as a table of the
// lines shown): when an action has been handled (a key, a click, a scroll,
// the Add command, another program's change shown), the grid tells the
// reader what changed, in one go: first every name and description the
// reader was given that changed (the indicator cells' names among them),
// then, while the grid itself has the focus, a focus event for the current
// cell if it is another cell than the last one told (another column, or
// another record under the same line, as when the rows scroll under a
// PgDn). The focus coming into the grid tells the current cell again.
// The current row's indicator cell says what the last command did to the
// row, once it is back in browse: "row saved" (an edited row), "row added"
// (a new row, the Add command's too), "changes dropped", "new row dropped",
// "row deleted".
//
// Thread: the user-interface thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include <QFont>
#include <QPointer>
#include <QStyle>
#include <QTableView>

#include "catalogue/DigestSourceListener.h"
#include "window/DigestGridAccessible.h"
#include "window/DigestGridEditor.h"
#include "window/DigestGridKeyMap.h"
#include "window/DigestGridScrollMap.h"

namespace vtdig {

class DeleteConfirmation;
class DigestGridIndicator;
class DigestGridModel;
class DigestSource;
class DigestTable;

class DigestGrid : public QTableView, private DigestSourceListener {
  Q_OBJECT

 public:
  explicit DigestGrid(QWidget* parent);
  ~DigestGrid() override;

  // REQUIRES: source outlives the grid, or setSource(nullptr) is called first.
  void setSource(DigestSource* source);
  DigestSource* source() const noexcept { return source_; }
  DigestGridModel* gridModel() const noexcept { return model_; }
  DigestGridIndicator* indicator() const noexcept { return indicator_; }

  // Arial (or its metric twin) bold, 11 pixels: the title row's font.
  QFont titleFont() const { return titleFont_; }
  // The width in pixels that column `column` starts with.
  int designWidth(int column) const;

  // How many lines the grid shows: the whole rows that fit its viewport.
  int lines() const noexcept { return lines_; }
  // The current cell's column, as an index into DigestGridModel::columns().
  int currentColumn() const noexcept { return currentColumn_; }
  // The open cell editor; nullptr iff none is open.
  DigestGridEditor* cellEditor() const noexcept { return editor_; }

  // The question asked before a row is deleted; nullptr gives back the
  // program's own box (DeleteConfirmationBox). Not owned; REQUIRES: it
  // outlives its use here.
  void setDeleteConfirmation(DeleteConfirmation* confirmation);

  // The vertical scroll bar's positions: 0..kScrollSteps.
  static constexpr int kScrollSteps = DigestGridScrollMap::kSteps;
  // Where a part of the vertical scroll bar is drawn (SC_ScrollBarSlider the
  // thumb, SC_ScrollBarGroove, SC_ScrollBarAddLine and SubLine the arrows),
  // in the bar's coordinates: for a hand on the mouse, a test's or a
  // benchmark's.
  QRect scrollBarPart(QStyle::SubControl part) const;

  // For a screen reader. The name of line `line`'s indicator cell: on the
  // current row the mark as spoken (DigestGridModel::markText: "Browsing",
  // "Editing", "Inserting"), in browse followed by what the last command did
  // to the row, until the current row or the state changes ("Browsing, row
  // saved"); "" on every other line.
  QString rowHeaderName(int line) const;
  // The current row's place, as far as the engine can give it without
  // counting (see DigestGridAccessible): "row about 123 of about 1,000",
  // "first row of about 1,000", "last row of about 1,000", "the only row",
  // "a new row", "no articles"; "" while the table is closed.
  QString placeText() const;
  // Writes the open cell editor's typing into the row (not saved) and
  // closes the editor, as a move to another cell does: for a command of
  // the window that is about to move the current row. Throws as the field
  // write throws (the editor then stays open, its typing kept). The grid
  // keeps the window's focus the editor had, also while another window
  // (the Find box) is the active one.
  void finishEditing();

  // For DigestGridDelegate: an editor was made for the current cell.
  void editorCreated(DigestGridEditor* editor);
  // For DigestGridDelegate: a key pressed in the open editor. True iff the
  // grid took it; else the editor handles it (caret keys, Delete and
  // Ctrl+Delete on the text, F2 excepted).
  bool editorKeyPress(DigestGridEditor* editor, QKeyEvent* event);

 protected:
  void changeEvent(QEvent* event) override;
  // Tab and Shift+Tab stay in the grid even where Qt finds no next cell (a
  // grid without rows); a click on another control takes the focus out.
  bool focusNextPrevChild(bool next) override;
  // The keys with the editor closed (DigestGridKeyMap lists them).
  void keyPressEvent(QKeyEvent* event) override;
  // Qt makes the first cell current on a focus-in when none is; a closed
  // table has no current cell.
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  // Qt's table view sends its own focus event for a cell here, for a line
  // rather than the record on it; the grid sends its own (announce).
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool eventFilter(QObject* object, QEvent* event) override;
  // The view's own vertical scrolling is switched off: the lines shown are
  // all the rows the model has, and the scroll bar is the grid's.
  void scrollContentsBy(int dx, int dy) override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected slots:
  void updateGeometries() override;
  void verticalScrollbarValueChanged(int value) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  DigestTable* table() const noexcept;
  bool isOpen() const noexcept;
  // The constructor's parts: the title row, the signals the grid follows,
  // the maroon fixed cells.
  void setUpTitles();
  void connectParts();
  void setUpFixedCellColours();
  void applyMetrics();
  void updateLines();

  // After the model read its lines: the current cell, the editor's place,
  // the scroll bar.
  void followTable();
  // Closes the editor for a moment, keeping its text, caret and whether it
  // holds typing, when the current cell must change under it (its row moves
  // to another line, or Qt would drop it with a removed row); reopenEditor
  // opens it again on the current cell with all of that.
  void stashEditor();
  void reopenEditor();

  DigestGridScrollMap::Place scrollPlace() const noexcept;
  void syncScrollBar();
  // The thumb for `place`. A failed read of the table's position is not
  // thrown: the thumb stays where it was (see positionFailed).
  int thumbValue(const DigestGridScrollMap::Place& place);
  // The table's position could not be read for the thumb: shows `error` in
  // the error box from the event loop, once for the failures that come in
  // until that box is closed.
  void positionFailed(std::exception_ptr error);

  // The keys, with the editor closed (editor == nullptr) or open: asks the
  // key map, performs its action; true iff the grid took the key. May throw
  // what the action throws.
  bool handleKey(QKeyEvent* event, DigestGridEditor* editor);
  DigestGridKeyMap::Situation keySituation(const DigestGridEditor* editor) const;
  void perform(const DigestGridKeyMap::Action& action, QKeyEvent* event, DigestGridEditor* editor);

  // Writes the open editor's typing into the row (not saved).
  void writeEditor();
  void closeCellEditor();
  // writeEditor, then closeCellEditor: before every move to another cell.
  void leaveEditor();
  void openEditor(QEvent* trigger);
  // The actions; each may throw what the table throws.
  bool rowDown();
  bool rowUp();
  void moveRows(long rows);
  void moveToLine(int line);
  void toVisualColumn(int visual);
  void revertTyping(DigestGridEditor* editor);
  void deleteRow();
  void pressLine(int line, int column, bool openOnCurrent);
  // The table rows from the current row to the row shown on `line`, counted
  // as the table will count them once an untouched new row is dropped.
  long tableDistanceTo(int line) const;
  void scrollBarAction(int action);
  void scrollMove(const DigestGridScrollMap::Move& move);
  void editorTyped();
  void focusMoved(QWidget* old, QWidget* now);

  // DigestSourceListener: the grid is told before its model.
  void stateChanged(DigestState state) override;
  void fieldChanged(const DigestField& field) override;
  void updateData() override;

  // Tells a screen reader what changed once the event being handled is
  // done (see the head comment); focus: the current cell's focus event even
  // if it is the cell last told.
  void scheduleAnnounce(bool focus);
  void announce();

  DigestSource* source_ = nullptr;
  DigestGridModel* model_;
  DigestGridIndicator* indicator_;
  QFont titleFont_;
  int rowHeight_ = 1;
  int lines_ = 1;
  int currentColumn_ = 0;
  int wheelDelta_ = 0;
  QPointer<DigestGridEditor> editor_;
  int editorColumn_ = 0;
  struct StashedEditor {
    QString text;
    int cursor = 0;
    bool typing = false;
  };
  std::optional<StashedEditor> stashed_;
  // The grid, or its editor, was the last in this window to have the focus
  // (a box or another program having it since does not count).
  bool holdsFocus_ = false;
  bool positionErrorShowing_ = false;  // a failed position read's box is queued or open
  // What a screen reader was told, and what it is to be told.
  bool announceQueued_ = false;
  bool announceFocus_ = false;
  bool focusToldValid_ = false;
  DigestGridAccessible::Key focusTold_;
  // The pending row as far as its end decides what the reader hears: its
  // state (Browse when none), whether anything was written into it, what the
  // grid's own Escape or delete calls its end (empty for a post or a move).
  DigestState pendingState_ = DigestState::Browse;
  bool pendingWritten_ = false;
  QString ending_;
  // What the last command did to the row, and the record it was told on
  // (unset until told).
  QString outcome_;
  std::optional<std::uint32_t> outcomeRecord_;
  DeleteConfirmation* confirmation_ = nullptr;
  std::unique_ptr<DeleteConfirmation> ownConfirmation_;
};

}  // namespace vtdig
