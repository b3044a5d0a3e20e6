// The rows a grid shows of the catalogue: at most lines() of them, read from
// the table around its current row, with the current row on currentLine().
// Nothing else of the table is held, whatever its size: no count, no copy
// per row, no position of its own beyond the current line.
//
// Where the current row stands (what the user sees as the grid follows the
// table; the function behind each):
//   P1 refresh() keeps the current row on the line it was on: after a post,
//      a cancel, a delete, or a change another program made (a timer that
//      notices those calls refresh() and the user's place stays put).
//   P2 moved(n) moves the current line by n, stopping at the top and bottom
//      lines; beyond them the rows scroll under it. So Down walks down to the
//      bottom line and then scrolls, and PgDn lands on the bottom line.
//   P3 Near either end of the table no line stays blank while rows exist to
//      fill it: with fewer rows before the current row than its line, it
//      rises (first() puts it on the top line); with fewer rows after it than
//      lines below it, it sinks until the last row is on the bottom line
//      (last() puts it there, and so does a thumb drag to the bottom).
//
// Invariants (checkInvariants() asserts them; tests call it):
//   W1 rows().size() <= lines(), and lines() >= 1;
//   W2 rows() empty  iff  currentLine() == -1;
//   W3 otherwise exactly one row has isCurrent, on currentLine();
//   W4 hasRowsBefore() / hasRowsAfter() are false when rows() is empty.
//
// Cost: a refresh reads at most lines() + 2 rows through the source (one
// extra on each side tells whether more lie beyond the window), and reads
// once more only when a table end is near (P3). A failure of the read is the
// source's, thrown unchanged; the window then holds what it held before.
//
// Ownership: the source is not owned and must outlive the window, or be
// replaced first (setSource(nullptr)).
// Thread: the table's thread only.
#pragma once

#include <vector>

#include "catalogue/DigestEntry.h"
#include "catalogue/DigestRow.h"

namespace vtdig {

class DigestSource;

class DigestRowWindow {
 public:
  explicit DigestRowWindow(const DigestSource* source = nullptr, int lines = 1);

  // Holds no rows until the next refresh().
  void setSource(const DigestSource* source);
  const DigestSource* source() const noexcept { return source_; }

  // How many lines the grid shows. Values below 1 count as 1. Reads again.
  void setLines(int lines);
  int lines() const noexcept { return lines_; }

  // The rows shown, top to bottom. Valid until the next call of a
  // non-const member.
  const std::vector<DigestRow>& rows() const noexcept { return rows_; }
  // The current row's line; -1 iff rows() is empty (closed, or no rows and
  // nothing being inserted).
  int currentLine() const noexcept { return rows_.empty() ? -1 : currentLine_; }
  // True iff rows lie in the table before the top line / after the bottom line.
  bool hasRowsBefore() const noexcept { return moreBefore_; }
  bool hasRowsAfter() const noexcept { return moreAfter_; }
  // True iff the current row is the first / the last row of the table (a
  // row being appended counts as the last).
  bool currentIsFirst() const noexcept { return !rows_.empty() && currentLine_ == 0 && !moreBefore_; }
  bool currentIsLast() const noexcept {
    return !rows_.empty() && currentLine_ + 1 == static_cast<int>(rows_.size()) && !moreAfter_;
  }

  // P1: reads the rows again around the current row. True iff what the
  // window holds changed: a row's values, the rows, the current line, or
  // whether rows lie beyond either end.
  bool refresh();
  // P2: the current row moved by `distance` rows (0: to a place not counted
  // in rows, such as first, last or a scroll-bar position); reads again.
  void moved(long distance);
  // A field of the current row was written: takes its values afresh without
  // reading any other row.
  void currentValuesChanged();
  // Forgets every row (the table closed); the next rows start on the top line.
  void clear() noexcept;

  bool checkInvariants() const;

 private:
  // Reads the rows with the current row wanted on line `wanted`, placed by
  // P3; on a failed read nothing changes.
  void readAround(int wanted);

  const DigestSource* source_ = nullptr;
  int lines_ = 1;
  int currentLine_ = 0;  // where the current row stands, or will stand once there is one
  std::vector<DigestRow> rows_;
  bool moreBefore_ = false;
  bool moreAfter_ = false;
};

}  // namespace vtdig
