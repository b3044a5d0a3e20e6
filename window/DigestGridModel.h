// The grid's view of the catalogue: the eight columns in the grid's display
// order with their titles, and as rows the lines the grid shows, read through
// a DigestRowWindow around the table's current row. It never holds more rows
// than lines(), whatever the table's size, and never counts the table.
//
// Rows of the model: the window's rows, one per line; while the table is
// closed or the catalogue is empty (and nothing is being inserted) a single
// blank line (isBlankLine()), so the grid shows its title row over one blank
// line. The vertical header gives, for the current row's line, the state
// mark (MarkRole: the table's DigestState as an int) and its spoken name
// (Qt::AccessibleTextRole: "Browsing", "Editing", "Inserting").
//
// It listens to the source: a move moves the current line by the distance
// moved, every other change reads the lines again around the current row
// (DigestRowWindow's placement rules P1-P3), a field write refreshes the
// current line only. The lines are published without a model reset (an
// open cell editor survives): the line count changes by row inserts and
// removes at the end, the values by dataChanged; then linesChanged() tells
// the view. A read that fails inside a notification never fails the table
// operation that notified (its work is done); the lines stay as they were and
// the error shows in the error box once that operation has returned.
//
// Cells are not written through the model (setData is not supported): the
// grid writes its editor's text through the table's field writes.
//
// Lifetime: the source must outlive the model, or the model must be detached
// (setSource(nullptr)) first; the destructor detaches it.
// Thread: the user-interface thread only.
#pragma once

#include <array>

#include <QAbstractTableModel>

#include "catalogue/DigestEntry.h"
#include "catalogue/DigestRowWindow.h"
#include "catalogue/DigestSourceListener.h"
#include "catalogue/DigestState.h"

namespace vtdig {

class DigestSource;

class DigestGridModel : public QAbstractTableModel, private DigestSourceListener {
  Q_OBJECT

 public:
  struct Column {
    DigestFieldId field;
    const char* title;
    Qt::Alignment alignment;
  };
  // Display order, which is not the table's field order: PAGE before TITLE,
  // SHORTTITLE before KEY, REVKEY last. Two columns are titled "Month".
  static const std::array<Column, kDigestFieldCount>& columns();

  // Vertical header role: the current line's mark, the table's DigestState
  // (Browse, Edit or Insert) as an int; no value on other lines.
  static constexpr int MarkRole = Qt::UserRole + 1;
  // "Browsing", "Editing", "Inserting": the mark as a screen reader says it.
  static QString markText(DigestState state);

  explicit DigestGridModel(QObject* parent = nullptr);
  ~DigestGridModel() override;

  void setSource(DigestSource* source);
  DigestSource* source() const noexcept { return source_; }
  // How many lines the grid shows (at least 1); reads the lines again.
  void setLines(int lines);
  int lines() const noexcept { return window_.lines(); }
  const DigestRowWindow& window() const noexcept { return window_; }

  // The table's state as last told (Closed without a source).
  DigestState state() const noexcept { return state_; }
  // The current row's line, -1 iff there is none (a closed table, or an
  // empty catalogue with nothing being inserted).
  int currentLine() const noexcept { return window_.currentLine(); }
  // True iff the one line shown is the blank line of a closed table or an
  // empty catalogue.
  bool isBlankLine() const noexcept { return window_.rows().empty(); }
  // Reads the lines again around the current row, keeping its line, for a
  // change made elsewhere, and publishes them iff they differ from the lines
  // shown (an idle look repaints nothing). True iff published. A failed
  // read is thrown; the lines stay.
  bool refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // Enabled always; editable while the table is open (typing into the blank
  // line of an empty catalogue begins a new row).
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The number of lines is about to change (rows of the model will be
  // inserted or removed, and Qt closes an editor in a removed row): a view
  // keeps what its editor holds now and opens it again on linesChanged.
  void lineCountAboutToChange();
  // The lines were read again or published anew: the current line, the
  // marks or the values may have changed (the marks are announced only here).
  void linesChanged();

 private:
  // Runs a read of the window inside a notification (see above).
  template <class F>
  void follow(F&& read) noexcept;
  void publish();
  void stateChanged(DigestState state) override;
  void rowsChanged() override;
  void currentRowChanged(long distance) override;
  void fieldChanged(const DigestField& field) override;

  DigestSource* source_ = nullptr;
  DigestRowWindow window_;
  DigestState state_ = DigestState::Closed;
  int publishedRows_ = 1;  // the row count the views were last told of
};

}  // namespace vtdig
