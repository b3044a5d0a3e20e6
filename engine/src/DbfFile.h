// The table file (.DBF) of a level III+, IV or 7 table: the header and field
// descriptors (DbfHeader, validated once at open), and the records (format
// note, DBF "Records"). The write path (Table) writes through file() under the table's
// locks and calls refreshCount() afterwards.
//
// How records are read adapts to the access: the first kWalkThreshold record
// reads since open are positioned reads of one record each (an open, a
// screenful of rows, an edit cost a few microseconds and no memory), and only
// then is the file mapped read-only and shared, so that a long walk costs no
// system call per record. A fault in a mapped file maps a whole large folio on
// current kernels: a handful of random reads through a mapping of a big table
// would raise peak memory by tens of megabytes.
//
// Invariants after construction:
//   1. the header length holds the file header, the descriptors and their 0x0D;
//   2. the fields tile the record: 1 + Σ widths == recordLength;
//   3. the file held at least headerLength + recordCount()·recordLength bytes
//      when last checked (at open and at every refreshCount);
//   4. once mapped, the mapping covers every record up to recordCount().
// Another program may append at any time: refreshCount() re-reads bytes 4–7
// and the file size and widens the mapping. A file that shrinks below the
// records already known is refused there (CorruptTable).
//
// Another program may also cut the file between two refreshes. A read never
// crashes on that and never makes a record up: a positioned read that comes
// back short, a mapped copy that faults (SIGBUS, caught while the copy runs)
// and a mapped record that ends in zeros the file no longer holds (the rest
// of a cut file's last page) all fail with RecordNotFound: the record is not
// in the table any more.
//
// Thread safety: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DbfHeader.h"
#include "File.h"
#include "Layout.h"
#include "RecordSource.h"

namespace dbf::detail {

class DbfFile final : public RecordSource {
 public:
  // Throws EngineError: CorruptTable or Unsupported (with "File: <path>"),
  // IoError. defaultCodePage applies when byte 29 names no code page.
  DbfFile(File file, int defaultCodePage);
  ~DbfFile() override;
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;

  const Layout& layout() const override { return *layout_; }
  const std::shared_ptr<const Layout>& layoutPtr() const noexcept { return layout_; }
  std::uint32_t recordCount() const override { return count_; }
  std::uint32_t refreshCount() override;
  // A copy of the record's bytes, valid until the next call. Throws
  // EngineError(RecordNotFound, "Record <n> is not in the table (<m>
  // records).") outside 1..recordCount() and when the file no longer holds
  // the record.
  const std::uint8_t* recordBytes(std::uint32_t recno) override;

  // Record reads after which the file is mapped (see above).
  static constexpr std::uint32_t kWalkThreshold = 4096;
  bool isMapped() const noexcept { return map_ != nullptr; }
  // Every record is read by a positioned read from now on, the file never
  // mapped: on a network folder a mapping may show other machines' writes
  // late, while a read after a lock shows what the server holds.
  // REQUIRES: not mapped yet.
  void neverMap() noexcept { mappable_ = false; }

  // Where record recno (1-based) starts: headerLength + (recno − 1)·recordLength.
  std::uint64_t recordOffset(std::uint32_t recno) const noexcept {
    return headerLength_ + static_cast<std::uint64_t>(recno - 1) * recordLength_;
  }
  // Reads record recno as it is in the file now, past any buffer, into out
  // (recordLength bytes). REQUIRES: 1 <= recno <= recordCount(). Throws
  // RecordNotFound when the file ends before it.
  void readRecordNow(std::uint32_t recno, std::uint8_t* out);
  // Reads header bytes 0..n-1 as they are in the file now.
  void readHeaderNow(std::uint8_t* out, std::size_t n);

  // The header as read at open (its count is refreshCount's business).
  const DbfHeader& header() const noexcept { return *header_; }
  std::uint8_t version() const noexcept { return header_->version(); }
  std::uint8_t languageDriver() const noexcept { return header_->languageDriver(); }
  // Header byte 28: a production index of the table's base name exists.
  bool hasProductionIndex() const noexcept { return header_->hasProductionIndex(); }
  std::uint32_t headerLength() const noexcept { return headerLength_; }
  File& file() noexcept { return file_; }
  const std::string& path() const noexcept { return file_.path(); }

 private:
  void mapFile(std::uint64_t size);
  void unmap() noexcept;
  [[noreturn]] void corrupt(const std::string& text) const;
  [[noreturn]] void notInTable(std::uint32_t recno, std::uint64_t records) const;
  // The file no longer holds record recno: follows it and throws RecordNotFound.
  [[noreturn]] void beyondFile(std::uint32_t recno);

  File file_;
  std::unique_ptr<const DbfHeader> header_;
  std::shared_ptr<const Layout> layout_;
  std::uint32_t headerLength_ = 0;
  std::uint32_t recordLength_ = 0;
  std::uint32_t count_ = 0;
  const std::uint8_t* map_ = nullptr;
  std::uint64_t mapLength_ = 0;
  std::uint32_t reads_ = 0;          // record reads while not mapped
  bool mappable_ = true;
  std::vector<std::uint8_t> record_;  // the last record read
};

}  // namespace dbf::detail
