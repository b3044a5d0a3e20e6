// One line of what a listener shows: a row near the current one, as
// DigestSource::rowsAround gives it.
#pragma once

#include <cstdint>

#include "catalogue/DigestEntry.h"

namespace vtdig {

struct DigestRow {
  DigestEntry entry;         // the values as the line shows them (a pending row: its unposted values)
  std::uint32_t recno = 0;   // the record in the file; 0 for a row being inserted
  bool isCurrent = false;    // the table's current row
  bool isPending = false;    // being inserted or edited (the current row, in Insert or Edit)

  friend bool operator==(const DigestRow&, const DigestRow&) = default;
};

}  // namespace vtdig
