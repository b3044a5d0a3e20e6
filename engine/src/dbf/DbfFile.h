// The table file (.DBF) of a level III+, IV or 7 table: the header and field
// descriptors (DbfHeader, validated once at open), and the records (FORMAT.md
// §1.5). The write path (post/Post.h) writes through file()
// under the table's locks and calls refreshCount() afterwards.
//
// How records are read follows the access, always by positioned reads:
// the file is never mapped (a mapping keeps every page a walk touched
// resident until it goes, gigabytes at ten million rows, and may show a
// network folder's other machines' writes late). While no walk is held, each
// record read is one positioned read: an open, a screenful of rows, an edit
// cost a few microseconds and no memory. A walk in file order (Walk with
// Order::File: verify, an index build) reads a window of records ahead, 1 MB
// in one positioned read, and serves the records in it, in memory that does
// not grow with the table. A walk in another order (Order::Scattered: a
// cursor's fast run of steps in a tag's order) reads its batches (readMany)
// sorted by place in the file, records that lie close together in one
// positioned read, and shares a batch of 16 reads or more with a few
// helper threads (ReadPool), started at the walk's first such batch and
// joined when the last scattered Walk ends, each reading through an open
// file description of its own (the file opened again; the table's own
// where that fails). A batch of fewer reads (a screenful, a grid's move),
// any batch outside a walk, and a walk's batches where the system refuses
// every thread are read on the caller's thread, with no handoff. A dump of
// ten million rows in key order takes 3.3 s with six helpers and 8 s
// without, in 6 MB (mapped, it took 2.8 s and 3.3 GB).
//
// Invariants after construction:
//   1. the header length holds the file header, the descriptors and their 0x0D;
//   2. the fields tile the record: 1 + Σ widths == recordLength;
//   3. the file held at least headerLength + recordCount()·recordLength bytes
//      when last checked (at open and at every refreshCount);
//   4. helper threads run only while a scattered Walk is held, and touch
//      nothing of this object's but readMany's batch (its runs, its
//      outputs, their lane's staging and file) while readMany runs;
//   5. the window read ahead (records aheadFirst_.., aheadCount_ of them) is
//      kept only while a file-order Walk is held, and holds records as the
//      file held them when it was read: the caller of a walk keeps posts out
//      for as long as it trusts them (the locks of verify, the exclusive
//      hold of a build).
// Another program may append at any time: refreshCount() re-reads bytes 4–7
// and the file size. A file that shrinks below the records already known is
// refused there (CorruptTable).
//
// Another program may also cut the file between two refreshes. A read never
// crashes on that and never makes a record up: a positioned read that comes
// back short fails with RecordNotFound (readMany: ok 0), the record is not
// in the table any more.
//
// Thread safety: one thread (the helpers are this object's own business).
// A child of fork() during a scattered walk reads its batches on its own
// thread, and its endWalk leaves the parent's helpers alone (ReadPool.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbf/DbfHeader.h"
#include "os/File.h"
#include "os/ReadPool.h"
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

  // Sorted by place, close ones in one read; under a scattered walk, a
  // batch of many reads shared with the helpers (see above). Never throws
  // RecordNotFound; an I/O error on any thread is thrown here, once every
  // helper is done with the batch.
  void readMany(std::size_t n, const std::uint32_t* recnos, std::uint8_t* const* outs, std::uint8_t* ok) override;

  // Walks (see above). beginWalk starts no thread and reads nothing yet;
  // the last scattered endWalk stops and joins the helpers.
  void beginWalk(Order order) noexcept override { ++(order == Order::File ? fileWalks_ : scatteredWalks_); }
  void endWalk(Order order) noexcept override;
  // The helper threads running now (0 outside a scattered walk).
  unsigned helpers() const noexcept { return helpers_ ? helpers_->helpers() : 0; }
  // Test-only, process-wide: the helpers a walk starts from now on (0: it
  // reads on the caller's thread); nullopt: as shipped.
  static void helpersForTesting(std::optional<unsigned> helpers) noexcept;

  // The whole records a file of size bytes holds after this table's header.
  std::uint64_t wholeRecords(std::uint64_t size) const noexcept {
    return size <= headerLength_ ? 0 : (size - headerLength_) / recordLength_;
  }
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
  // A run of close records read in one positioned read: sorted_[first, end),
  // bytes from from; got of them read.
  struct Run {
    std::uint32_t first;
    std::uint32_t end;
    std::uint64_t from;
    std::uint32_t bytes;
    std::uint32_t got;
  };
  // Where a batch's records go, for the threads that read them.
  struct Batch {
    DbfFile* file;
    std::uint8_t* const* outs;
  };
  // Record recno from the window read ahead, read anew from recno on when
  // it lies outside. REQUIRES: a file-order walk is held, recno counted.
  const std::uint8_t* aheadRecord(std::uint32_t recno);
  // True iff helpers run for this walk: started at its first call, once.
  bool startHelpers() noexcept;
  // Reads run r of the batch into its outputs, with lane's staging, and
  // sets its got.
  void readRun(const Batch& batch, std::size_t r, unsigned lane);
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
  std::uint32_t fileWalks_ = 0;       // Walks held, by order
  std::uint32_t scatteredWalks_ = 0;
  std::vector<std::uint8_t> record_;  // the last record read
  std::vector<std::uint8_t> ahead_;   // the window a file-order walk read ahead
  std::uint32_t aheadFirst_ = 0;
  std::uint32_t aheadCount_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_;  // readMany's (recno, slot)
  std::vector<Run> runs_;                                        // readMany's reads
  std::vector<std::vector<std::uint8_t>> staging_;  // each lane's run of close records
  std::unique_ptr<ReadPool> helpers_;  // invariant 4
  // Each helper's own open file description of the table (/proc/self/fd):
  // threads reading through one description all count its references on
  // one line of memory, which costs them about a third of their speed.
  std::vector<File> laneFiles_;
  bool helpersTried_ = false;          // this walk asked for them
};

}  // namespace dbf::detail
