// Export: every live row of the catalogue in KEY order into a CSV file
// (CsvWriter: RFC 4180, UTF-8), for a spreadsheet or a printed index.
//
// The file: a header line with the table's column names as the file names
// them, in the file's order (the eight of the catalogue and any others),
// then one line per row that is not deleted, every column as the engine
// reads it (trailing blanks dropped, a blank column empty): the same rows,
// columns and texts as `vtdig-dump FILE TAG` prints for the live entries,
// in the same order, and the same bytes as `vtdig-dump --csv`.
//
// The chosen name never holds half a file. The rows go into a file of their
// own beside it (".<name>.vtdig-XXXXXX", hidden, in the same folder), which
// is synced and renamed over the chosen name only when every row is in it
// (finish()); a cancel, a failed write (a full disk) or the destructor
// before that remove it, and a crash leaves it under its own name only.
// The rename replaces a file of the chosen name whole: a program that has
// it open reads the old one to its end.
//
// States (the function behind each):
//   Writing --step() writes the last row--> Written --finish()--> Done
//   Writing, Written --cancel(), a failure, the destructor--> Abandoned
//
// Cost: the walk of a cursor of its own, one record read per row, and the
// CSV text: about a second for a million rows (bench/bench_catalogue_commands).
//
// The rows are those the table holds as the walk passes them (another
// program's changes meanwhile included). Its cursor is the table's own
// (DigestTable::walkCursor), so that it never outlives the table: a table
// closed between two steps makes step() throw ClosedDataset (and removes
// the file).
//
// Thread: the table's thread. The table must outlive the export.
#pragma once

#include <memory>
#include <string>

namespace vtdig {

class DigestTable;

class DigestExport {
 public:
  // Settles the table's pending row (its failure is thrown: nothing is
  // exported), makes the file beside path and writes the header line.
  // Throws CatalogueError(FileError, "Cannot write <path>: <why>.") when
  // the folder takes no new file, or when path names one of the table's
  // own files (its DBF, index or journal: "it is one of the catalogue's
  // own files"). REQUIRES: open (ClosedDataset).
  DigestExport(DigestTable& table, std::string path);
  ~DigestExport();
  DigestExport(const DigestExport&) = delete;
  DigestExport& operator=(const DigestExport&) = delete;

  // Writes up to rows more rows; true iff every row is written (Written).
  // A failure (the engine's, a write's) removes the file and is thrown.
  bool step(long rows);
  // REQUIRES: step() returned true. Syncs the file and renames it to the
  // chosen name, and syncs the folder. A failure removes it and is thrown.
  void finish();
  // Removes the file; the chosen name is as it was. Never throws.
  void cancel() noexcept;

  long rowsWritten() const noexcept { return written_; }
  // Roughly how many rows a whole export takes (the table's records,
  // deleted ones included): for a progress bar.
  long rowsToWrite() const noexcept { return total_; }
  const std::string& path() const noexcept { return path_; }

  struct Walk;

 private:
  void abandon() noexcept;

  DigestTable& table_;
  std::string path_;
  std::string partPath_;
  int fd_ = -1;
  long written_ = 0;
  long total_ = 0;
  bool done_ = false;
  std::unique_ptr<Walk> walk_;
};

}  // namespace vtdig
