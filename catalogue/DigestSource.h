// The data-source link between the table component and the controls bound to
// it (the grid): listeners learn through it of every change of state, of the
// rows, of the current row and of a field, and it gives them the rows around
// the current row without loading the table.
//
// A DigestSource attaches itself to one DigestTable (or none) and detaches
// in its destructor; a table being destroyed detaches every source still
// attached, so the two may be destroyed in either order. Listeners are not
// owned: a listener removes itself before it is destroyed.
// Thread: the table's thread only.
#pragma once

#include <vector>

#include "catalogue/DigestEntry.h"
#include "catalogue/DigestRow.h"
#include "catalogue/DigestSourceListener.h"
#include "catalogue/DigestState.h"

namespace vtdig {

class DigestTable;

class DigestSource {
 public:
  explicit DigestSource(DigestTable* table = nullptr);
  ~DigestSource();
  DigestSource(const DigestSource&) = delete;
  DigestSource& operator=(const DigestSource&) = delete;

  void setDataSet(DigestTable* table);
  DigestTable* dataSet() const noexcept { return table_; }

  // REQUIRES: listener not null and not added yet.
  void addListener(DigestSourceListener* listener);
  void removeListener(DigestSourceListener* listener);

  // The table's state; Closed when no table is attached.
  DigestState state() const;

  // Up to `before` rows before the current row, the current row, and up to
  // `after` rows after it, in KEY order, read through a cursor of their own
  // (the table's current row does not move). Exactly one row has isCurrent
  // when the table has a current row. A row being inserted stands at the
  // line of the row that was current when the insert began (the others shift
  // down by one), or after the last row for an append; a row being edited
  // shows its unposted values. Empty when closed or without rows.
  // REQUIRES: before >= 0, after >= 0.
  std::vector<DigestRow> rowsAround(int before, int after) const;
  // The current row's values (a pending row's unposted ones); all blank when
  // closed, without rows, or without a table.
  DigestEntry currentEntry() const;

  // Approximately how far through the KEY order the current row lies, 0..1
  // (0 when closed or empty). For a scroll bar.
  double position() const;
  // Settles a pending row, then makes the row nearest `fraction` current.
  // Fails like DigestTable::moveBy.
  void moveToPosition(double fraction);

 private:
  friend class DigestTable;
  void notifyState(DigestState state);
  void notifyRows();
  void notifyCurrent(long distance);
  void notifyField(const DigestField& field);
  void notifyUpdateData();

  DigestTable* table_ = nullptr;
  std::vector<DigestSourceListener*> listeners_;
};

}  // namespace vtdig
