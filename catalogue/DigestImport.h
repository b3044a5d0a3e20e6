// Import: the rows of a CSV file added to the catalogue as new articles.
//
// Columns are found by the names on the file's first line, without regard
// to case or to blanks around them, in any order: MO, YEAR, PAGE and TITLE
// must be there; any other name of a table column (SHORTTITLE, REVKEY, a
// column the file has beyond the eight) is taken too; KEY and MONTH are
// derived, never taken; every other name is reported and ignored.
//
// Each row is checked and stored as the Add command checks and stores the
// panel's article:
//   - MO must be exactly one of "01" to "12" ("Invalid Month must be
//     01-12", Add's own words); YEAR and PAGE may hold only digits and
//     blanks, at most as many as their columns are wide (4 and 2), as the
//     panel's masked inputs give them;
//   - MO, YEAR, PAGE and TITLE are written in that order, each of the
//     eight cut to its width in characters as a field write cuts it (a
//     title of 300 characters keeps its first 254), every value converted
//     to the table's code page (a character it cannot hold refuses the row
//     with the engine's words);
//   - KEY and MONTH are derived from YEAR, MO and PAGE as the table gives
//     them back, by DeriveKeyAndMonth's own rule (DigestKeyOf, MonthNameOf).
// A row with another number of fields than the first line, or one the file
// ends inside a quoted field of, is refused as well.
//
// Two passes, so that a file of any size is never held whole:
//   1. check(): every row read and checked; nothing is written. Then
//      refused() lists each refused row by line with its reason, and
//      rowsToAdd() says how many will be added.
//   2. addBatch(): the file read again from its start, and the rows that
//      passed posted kBatchRows at a time, each batch one post
//      (dbf::Table::appendAll): all of its rows reach the file or none,
//      whatever instant the program dies, and other programs wait only
//      for the one post while it runs, not for the import. A batch the
//      engine refuses (a lock held past the retry, a full disk) is not
//      stored; the batches before it are, and storedLines() says which.
// A file that changed between the passes (its size, its time, its inode)
// is refused at the start of the second, before anything is added.
//
// States:
//   Checking --check() reads the last row--> Checked
//   Checked --addBatch()--> Adding --addBatch() stores the last batch--> Done
//   Adding --addBatch() fails--> Adding (stored batches stay; a further
//            addBatch() tries the same rows again)
//
// Thread: the table's thread. The table must outlive the import and stay
// open while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vtdig {

class DigestTable;

class DigestImport {
 public:
  struct Refusal {
    long line = 0;
    std::string reason;
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };
  // A run of lines, first to last, all stored.
  using LineRange = std::pair<long, long>;

  // Rows per post. A batch holds the table's locks while its keys are filed
  // and its pages journalled, written and synced: some tens of
  // milliseconds at a million rows (bench/bench_catalogue_commands).
  static constexpr std::size_t kBatchRows = 1000;

  // Settles the table's pending row (its failure is thrown, and nothing is
  // imported), opens the file and reads its first line. Throws:
  // ClosedDataset, ReadOnlyDataset as DigestTable::insert; the file's loss;
  // CatalogueError FileError "Cannot read <file>: <why>."; FileRefused
  // "<file> is empty: it has no line naming its columns.", "<file> has no
  // column MO, TITLE." (each one missing named), "<file> names the column
  // TITLE twice.", "<file> is not UTF-8 text (line <n>).".
  DigestImport(DigestTable& table, std::string csvPath);
  ~DigestImport();
  DigestImport(const DigestImport&) = delete;
  DigestImport& operator=(const DigestImport&) = delete;

  // Checks up to rows more rows; true iff every row is checked. Throws
  // FileRefused for a field that is not UTF-8 (the whole file is refused),
  // FileError for a failed read.
  bool check(long rows);
  const std::vector<Refusal>& refused() const noexcept { return refused_; }
  long rowsToAdd() const noexcept { return good_; }
  // The first line's names that are no table column, as the file spells them.
  const std::vector<std::string>& ignoredColumns() const noexcept { return ignored_; }
  // KEY and MONTH, where the file has them: derived, the file's values unused.
  const std::vector<std::string>& derivedColumns() const noexcept { return derived_; }
  // 0..1 through the file, in either pass.
  double progress() const noexcept;

  // REQUIRES: check() returned true. Posts the next batch; true iff every
  // row that passed is stored. Throws the engine's error for a batch it
  // refuses, CatalogueError FileRefused "<file> changed after it was
  // checked; nothing was added from it." when the file is no longer the one
  // checked (only before the first batch: later the rows are checked again
  // as they are read, and the count must still agree), and as the
  // constructor for the table.
  bool addBatch();
  long rowsAdded() const noexcept { return added_; }
  // The lines of every row stored, as runs; "2-501, 503-1001" in words.
  const std::vector<LineRange>& storedLines() const noexcept { return stored_; }
  static std::string describe(const std::vector<LineRange>& lines);

  const std::string& path() const noexcept { return path_; }

  struct Pass;

 private:
  // The row's record as Add would store it, or the reason it is refused.
  struct Checked;
  Checked prepare(const std::vector<std::string>& fields, bool unterminated) const;
  void requireTableTakesRows() const;

  DigestTable& table_;
  std::string path_;
  // For each column of the first line: the table column it fills, or -1.
  std::vector<int> columnOf_;
  std::size_t fieldCount_ = 0;
  int moAt_ = -1, yearAt_ = -1, pageAt_ = -1, titleAt_ = -1;  // positions in a row
  std::vector<std::string> ignored_;
  std::vector<std::string> derived_;
  std::vector<Refusal> refused_;
  long good_ = 0;
  long added_ = 0;
  std::vector<LineRange> stored_;
  bool checked_ = false;
  bool adding_ = false;
  struct Identity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity identity_;
  static Identity identityOf(const std::string& path);
  std::unique_ptr<Pass> pass_;
};

}  // namespace vtdig
