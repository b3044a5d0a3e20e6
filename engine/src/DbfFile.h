// The table file (.DBF) of a level III+ or IV table, read side: the header
// and field descriptors (format note §1.1–1.2), validated once at open, and
// the records (§1.3), read through a read-only shared mapping so that a walk
// costs no system call per record.
//
// Invariants after construction:
//   1. headerLength() >= 32 + 32·fields + 1, and the descriptors end in 0x0D;
//   2. the fields tile the record: 1 + Σ widths == recordLength;
//   3. the file holds at least headerLength + recordCount()·recordLength bytes
//      (as last checked: at open and at every refreshCount);
//   4. the mapping covers every record up to recordCount().
// Another program may append at any time: refreshCount() re-reads bytes 4–7
// and the file size and widens the mapping. A file that shrinks below the
// records already known is refused there (CorruptTable), before the mapping
// is touched. A truncation by another program between two refreshes cannot be
// seen without a system call per record; dBASE programs never truncate a
// shared table (PACK needs it exclusively).
//
// Thread safety: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
  // Throws EngineError(RecordNotFound) outside 1..recordCount().
  const std::uint8_t* recordBytes(std::uint32_t recno) override;

  std::uint8_t version() const noexcept { return version_; }
  std::uint8_t languageDriver() const noexcept { return languageDriver_; }
  // Header byte 28: a production index of the table's base name exists.
  bool hasProductionIndex() const noexcept { return productionIndex_; }
  std::uint32_t headerLength() const noexcept { return headerLength_; }
  File& file() noexcept { return file_; }
  const std::string& path() const noexcept { return file_.path(); }

 private:
  void mapFile(std::uint64_t size);
  void unmap() noexcept;
  [[noreturn]] void corrupt(const std::string& text) const;

  File file_;
  std::shared_ptr<const Layout> layout_;
  std::uint8_t version_ = 0;
  std::uint8_t languageDriver_ = 0;
  bool productionIndex_ = false;
  std::uint32_t headerLength_ = 0;
  std::uint32_t recordLength_ = 0;
  std::uint32_t count_ = 0;
  const std::uint8_t* map_ = nullptr;
  std::uint64_t mapLength_ = 0;
};

}  // namespace dbf::detail
