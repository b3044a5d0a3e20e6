// The physical record order: records 1..n as they lie in the file.
//
// Deleted records are passed over unless setShowDeleted(true). The count is
// re-read at first/last/moveTo/seekEntry and when next() reaches the known
// end, as the last finished post left it (CommittedView), so records another
// program appended show up and a dead writer's append never does; no other
// move costs a system call.
//
// Thread safety: one thread, with its table.
#pragma once

#include <cstdint>

#include "CursorImpl.h"

namespace dbf::detail {

class CommittedView;
class DbfFile;

class PhysicalCursor final : public CursorImpl {
 public:
  // REQUIRES: table and view outlive the cursor.
  PhysicalCursor(DbfFile& table, CommittedView& view) : table_(table), view_(view) {}

  bool first() override;
  bool last() override;
  bool seek(std::string_view key) override;
  // Physical order has no keys: moves to recno when it is visible.
  bool seekEntry(std::string_view key, std::uint32_t recno) override;
  bool moveTo(double fraction) override;
  bool next() override;
  bool prior() override;
  bool isPositioned() const override { return recno_ != 0; }
  std::uint32_t recno() const override { return recno_; }
  std::string key() const override { return {}; }
  Record record() const override;
  // (recno - 1) / (count - 1); 0 for a table of one record.
  double position() const override;
  void setShowDeleted(bool show) override { showDeleted_ = show; }

 private:
  bool visible(std::uint32_t recno) const;
  // The first visible record at or after from / at or before from; 0 if none.
  std::uint32_t forward(std::uint32_t from) const;
  std::uint32_t backward(std::uint32_t from) const;

  DbfFile& table_;
  CommittedView& view_;
  std::uint32_t recno_ = 0;  // 0: unpositioned
  bool showDeleted_ = false;
};

}  // namespace dbf::detail
