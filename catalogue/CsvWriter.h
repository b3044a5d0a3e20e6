// Writes CSV as RFC 4180 has it, for a spreadsheet or another program: one
// record per line, fields separated by commas, CRLF line ends, a field that
// holds a comma, a quote, a CR or an LF between double quotes with each
// quote doubled, every other field as it is. Text passes through as given
// (UTF-8 here); no byte order mark is written.
//
// Output goes to a file descriptor through a buffer of its own; nothing is
// written but whole buffers, and what is still buffered goes out at
// flush(). A failed write throws CatalogueError(FileError) naming the file
// and the reason; what was written before stays written (the caller writes
// to a file of its own and renames it only once flush() has returned).
//
// Ownership: the descriptor stays the caller's. Thread: one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtdig {

class CsvWriter {
 public:
  // name: the file as the user knows it, for messages ("standard output").
  CsvWriter(int fd, std::string name);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // One record; nullopt writes an empty field, as an empty text does.
  void writeRecord(const std::vector<std::optional<std::string>>& fields);
  // Everything buffered written out. Throws as writeRecord.
  void flush();

  // The field as it stands in a record: quoted iff it must be.
  static void appendField(std::string& out, std::string_view field);

 private:
  int fd_;
  std::string name_;
  std::string buffer_;
};

}  // namespace vtdig
