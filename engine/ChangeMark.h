// A point in a table's history as its files show it, held by a caller that
// wants to know later whether another program changed the table
// (Table::changedSince). Opaque: a few header bytes and the files' sizes and
// times, compared as a whole.
//
// Thread safety: a value type.
#pragma once

#include <cstdint>
#include <vector>

namespace dbf {

class ChangeMark {
 public:
  // A mark that no table matches: the first changedSince reports a change.
  ChangeMark() = default;
  bool operator==(const ChangeMark&) const = default;

 private:
  friend class Table;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace dbf
