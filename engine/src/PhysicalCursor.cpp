#include "PhysicalCursor.h"

#include <cmath>
#include <vector>

#include "CommittedView.h"
#include "DbfFile.h"

namespace dbf::detail {

bool PhysicalCursor::visible(std::uint32_t recno) const {
  return showDeleted_ || table_.recordBytes(recno)[0] != '*';
}

std::uint32_t PhysicalCursor::forward(std::uint32_t from) const {
  const std::uint32_t count = table_.recordCount();
  for (std::uint32_t r = from; r >= 1 && r <= count; ++r) {
    if (visible(r)) return r;
  }
  return 0;
}

std::uint32_t PhysicalCursor::backward(std::uint32_t from) const {
  for (std::uint32_t r = std::min(from, table_.recordCount()); r >= 1; --r) {
    if (visible(r)) return r;
  }
  return 0;
}

bool PhysicalCursor::first() {
  view_.committedCount();
  recno_ = forward(1);
  return recno_ != 0;
}

bool PhysicalCursor::last() {
  recno_ = backward(view_.committedCount());
  return recno_ != 0;
}

bool PhysicalCursor::seek(std::string_view) { return first(); }

bool PhysicalCursor::seekEntry(std::string_view, std::uint32_t recno) {
  if (recno < 1 || (recno > table_.recordCount() && recno > view_.committedCount())) return false;
  if (!visible(recno)) return false;
  recno_ = recno;
  return true;
}

bool PhysicalCursor::moveTo(double fraction) {
  const std::uint32_t count = view_.committedCount();
  if (count == 0) {
    recno_ = 0;
    return false;
  }
  if (!(fraction >= 0.0)) fraction = 0.0;  // NaN too
  if (fraction > 1.0) fraction = 1.0;
  const auto target = static_cast<std::uint32_t>(1 + std::llround(fraction * (count - 1)));
  std::uint32_t r = forward(target);
  if (r == 0) r = backward(target);
  recno_ = r;
  return recno_ != 0;
}

bool PhysicalCursor::next() {
  if (recno_ == 0) return false;
  std::uint32_t r = forward(recno_ + 1);
  if (r == 0 && recno_ >= table_.recordCount() && view_.committedCount() > recno_) r = forward(recno_ + 1);
  if (r == 0) return false;
  recno_ = r;
  return true;
}

bool PhysicalCursor::prior() {
  if (recno_ <= 1) return false;
  const std::uint32_t r = backward(recno_ - 1);
  if (r == 0) return false;
  recno_ = r;
  return true;
}

Record PhysicalCursor::record() const {
  const std::uint8_t* bytes = table_.recordBytes(recno_);
  return Record(table_.layoutPtr(), std::vector<std::uint8_t>(bytes, bytes + table_.layout().recordLength()), recno_);
}

double PhysicalCursor::position() const {
  const std::uint32_t count = table_.recordCount();
  if (recno_ == 0 || count <= 1) return 0.0;
  return static_cast<double>(recno_ - 1) / static_cast<double>(count - 1);
}

}  // namespace dbf::detail
