// Find: the next (or previous) row in KEY order whose TITLE contains a
// text, ignoring case (detail::TitleMatch says how case is folded).
//
// The search starts at the row after the current one (before it, going
// back), walks the KEY order with a cursor of its own, without holding the
// table and without moving the current row, and wraps once: past the last
// row it goes on from the first (going back, past the first from the last)
// and ends with the row it started from, which is tested last. It walks in
// steps (step()), so that a window can show its progress and stop it
// between two; what it reads is what other programs' finished posts left
// as it moves (dbf::Cursor), rows they add or delete meanwhile included.
//
// States:
//   Searching --step() finds a row--> Found --makeCurrent()--> (done)
//   Searching --step() is back where it started--> NotFound
//   Searching --step() fails (the engine's error)--> Searching (the next
//             step() tries again from where it stood)
//
// Cost: per row walked, one record read (most come with the leaf the
// cursor reads them with, without a system call) and a scan of its title:
// about a second for a million rows at most (bench/bench_catalogue_commands).
//
// Its cursor is the table's own (DigestTable::walkCursor), so that it
// never outlives the table: the table may close between two steps (Exit),
// and step() then throws ClosedDataset; opened again, the search finds the
// entry it stood on again (or, when another program removed it meanwhile,
// the place its key sorts at) and goes on.
//
// Thread: the table's thread. The table must outlive the search.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dbf {
class Cursor;
}

namespace vtdig {

class DigestTable;

class DigestFind {
 public:
  enum class Direction { Next, Previous };
  enum class Outcome { Searching, Found, NotFound };

  // Settles the table's pending row first (a failure there is thrown, and
  // no search begins: the table's own rule for every move), then notes the
  // current row as the place to start from (none: the first row, going on;
  // the last, going back). REQUIRES: open (ClosedDataset).
  DigestFind(DigestTable& table, std::string text, Direction direction);
  ~DigestFind();
  DigestFind(const DigestFind&) = delete;
  DigestFind& operator=(const DigestFind&) = delete;

  // Walks at most rows rows and says where the search stands. Found and
  // NotFound are final: step() then walks no further.
  Outcome step(long rows);
  Outcome outcome() const noexcept { return outcome_; }
  // True iff the search went past the end (going back: the start) and on
  // from the other end.
  bool wrapped() const noexcept { return wrapped_; }
  // Rows walked so far, and roughly how many a whole round takes (the
  // table's records, deleted ones included): for a progress bar.
  long walked() const noexcept { return walked_; }
  long rowsToWalk() const noexcept { return total_; }
  const std::string& text() const noexcept { return text_; }
  Direction direction() const noexcept { return direction_; }

  // REQUIRES: outcome() == Found. Settles the table (the user may have
  // typed into a row while the search ran), then makes the found row
  // current; when it has gone meanwhile, the row at its key's place.
  void makeCurrent();

  struct Walk;

 private:
  void step(dbf::Cursor& cursor, bool made, long rows);

  DigestTable& table_;
  std::string text_;
  Direction direction_;
  Outcome outcome_ = Outcome::Searching;
  bool wrapped_ = false;
  long walked_ = 0;
  long total_ = 0;
  std::unique_ptr<Walk> walk_;
};

}  // namespace vtdig
