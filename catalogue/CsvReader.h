// Reads CSV as RFC 4180 has it and as spreadsheets write it, one record at a
// time, without holding the file:
//   - fields separated by commas; a field in double quotes may hold commas,
//     line ends and quotes (doubled: "" is one "), kept as they stand;
//   - a record ends at CRLF, LF or a lone CR outside quotes; a line with
//     nothing on it is no record and is skipped;
//   - a UTF-8 byte order mark at the very start is skipped;
//   - leniently, as common readers are: a quote inside an unquoted field, or
//     text after a closing quote, is taken as it stands.
// Every field must be UTF-8: the first one that is not refuses the file
// (CatalogueError FileRefused, "<file> is not UTF-8 text (line <n>).").
//
// Line numbers count physical lines from 1, as an editor shows them: a
// record's line is the one it starts on (a quoted line end inside it moves
// the next record's line on).
//
// Thread: one at a time. Ownership: the reader owns its descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtdig {

class CsvReader {
 public:
  struct Record {
    long line = 0;  // the line it starts on
    std::vector<std::string> fields;
    bool unterminated = false;  // the file ended inside a quoted field
  };

  // Opens path for reading. Throws CatalogueError(FileError, "Cannot read
  // <path>: <why>.").
  explicit CsvReader(std::string path);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record; false at the end of the file. Throws FileRefused for a
  // field that is not UTF-8, FileError for a failed read.
  bool next(Record& record);

  // How far the reading has got, for a progress bar.
  std::uint64_t bytesRead() const noexcept { return consumed_; }
  std::uint64_t size() const noexcept { return size_; }
  const std::string& path() const noexcept { return path_; }

 private:
  // The next byte, or -1 at the end of the file.
  int get();
  void fill();
  void checkUtf8(const std::string& field, long line) const;

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t consumed_ = 0;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool started_ = false;  // the byte order mark looked for
  long line_ = 1;
  int pending_ = -2;  // a byte read ahead (after a CR); -2: none
};

}  // namespace vtdig
