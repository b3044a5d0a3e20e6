// The table file (.DBF) of a level III+, IV or 7 table: the header and field
// descriptors (DbfHeader, validated once at open), and the records (FORMAT.md
// §1.5). The write path (post/Post.h) writes through file()
// under the table's locks and calls refreshCount() afterwards.
//
// How records are read follows the access. While no walk is held, each
// record read is one positioned read: an open, a screenful of rows, an edit
// cost a few microseconds and no memory. A walk in file order (Walk with
// Order::File: verify, an index build) reads a window of records ahead, 1 MB
// in one positioned read, and serves the records in it: as fast as copying
// from a mapping, in memory that does not grow with the table. A walk in
// another order (Order::Scattered: a cursor's fast run of steps in a tag's
// order) reads its batches (readMany) sorted by place in the file, records
// that lie close together in one positioned read; only a batch that lies far
// apart (too many reads for its records) maps the file, read-only and
// shared, made at the first such batch, so that it costs no system call per
// record; the last scattered Walk to end unmaps it. Only for scattered
// batches: a fault in a mapped file maps a whole large folio on current
// kernels (about 1 MB, even with MADV_RANDOM) and keeps it resident until
// the unmap, so a mapping is paid for in memory as the walk spreads over the
// file, which only a walk that jumps about recovers in speed. A file that
// must never be mapped (neverMap), or whose mapping the system refuses, is
// read by positioned reads in walks too.
//
// Invariants after construction:
//   1. the header length holds the file header, the descriptors and their 0x0D;
//   2. the fields tile the record: 1 + Σ widths == recordLength;
//   3. the file held at least headerLength + recordCount()·recordLength bytes
//      when last checked (at open and at every refreshCount);
//   4. mapped only while a scattered Walk is held; while mapped, the mapping
//      covers every record up to recordCount();
//   5. the window read ahead (records aheadFirst_.., aheadCount_ of them) is
//      kept only while a file-order Walk is held, and holds records as the
//      file held them when it was read: the caller of a walk keeps posts out
//      for as long as it trusts them (the locks of verify, the exclusive
//      hold of a build).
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
#include <utility>
#include <vector>

#include "dbf/DbfHeader.h"
#include "os/File.h"
#include "dbf/Layout.h"
#include "dbf/RecordSource.h"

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
  void dropClientCopy() override { file_.dropClientCopyForReading(); }
  // Throws EngineError(RecordNotFound, "Record <n> is not in the table (<m>
  // records).") with m the count as last read.
  [[noreturn]] void notInTable(std::uint32_t recno) const { notInTable(recno, count_); }
  // Reads records first..first+n-1 as they are in the file now, in one
  // positioned read, into out (n·recordLength bytes). Returns how many of
  // them the file holds whole (fewer when it ends early). REQUIRES:
  // first >= 1.
  std::uint32_t readRecordsNow(std::uint32_t first, std::uint32_t n, std::uint8_t* out);

  // Sorted by place, close ones in one read; copied from the mapping where
  // a scattered walk made one (see above). Never throws RecordNotFound.
  void readMany(std::size_t n, const std::uint32_t* recnos, std::uint8_t* const* outs, std::uint8_t* ok) override;

  // Walks (see above). beginWalk maps and reads nothing yet.
  void beginWalk(Order order) noexcept override { ++(order == Order::File ? fileWalks_ : scatteredWalks_); }
  void endWalk(Order order) noexcept override;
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
  // Maps size bytes; false (and nothing mapped) when the system refuses,
  // and the walk reads by positioned reads instead.
  bool mapFile(std::uint64_t size) noexcept;
  // True iff record recno is to be copied from the mapping: mapped as far
  // as the record, or a scattered walk may map it and the file could be
  // mapped that far. Throws RecordNotFound when the file ends before it.
  bool mapsRecord(std::uint32_t recno);
  // Record recno from the window read ahead, read anew from recno on when
  // it lies outside. REQUIRES: a file-order walk is held, recno counted.
  const std::uint8_t* aheadRecord(std::uint32_t recno);
  // Copies the mapped record at offset at into out; false iff the file no
  // longer holds it (a fault, or the zeros past a cut file's end).
  bool copyRecord(std::uint64_t at, std::uint8_t* out);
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
  std::uint32_t fileWalks_ = 0;       // Walks held, by order
  std::uint32_t scatteredWalks_ = 0;
  bool mapRefused_ = false;     // the system refused this walk's mapping
  bool mappable_ = true;
  std::vector<std::uint8_t> record_;  // the last record read
  std::vector<std::uint8_t> ahead_;   // the window a file-order walk read ahead
  std::uint32_t aheadFirst_ = 0;
  std::uint32_t aheadCount_ = 0;
  std::vector<std::uint8_t> staging_;  // readMany's runs of close records
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_;  // readMany's (recno, slot)
};

}  // namespace dbf::detail
