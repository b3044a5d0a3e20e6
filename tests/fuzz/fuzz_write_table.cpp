// Opens arbitrary bytes as a table (and, after the marker, its production
// index) for writing and, when it opens, appends, rewrites and deletes a few
// rows. Refusals are EngineErrors; anything else escaping, a crash, a hang or
// an out-of-bounds access is a finding, and so is a table that verify found
// clean before the writes and damaged after them. Uses the seeds of
// fuzz_open_table (same input format).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

// A value for every field: the same text in each, cut to the field's width
// by the record; fields that refuse it (code page, type) are left blank.
dbf::Record filled(dbf::Record r, const std::string& text) {
  for (std::size_t i = 0; i < r.fieldCount(); ++i) {
    try {
      r.setValue(i, text);
    } catch (const dbf::EngineError&) {
    }
  }
  return r;
}

void post(dbf::Table& table) {
  const auto recno = table.append(filled(table.blankRecord(), "19990512"));
  table.append(filled(table.blankRecord(), "A"));
  table.rewrite(recno, filled(table.readRecord(recno), "20010101"));
  if (table.recordCount() >= 1) table.rewrite(1, filled(table.readRecord(1), "0"));
  table.markDeleted(recno);
  table.markDeleted(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string dbfPath = fuzzinput::layTable(input);
  try {
    auto table = dbf::Table::open(dbfPath);
    if (table->recordCount() > 10000) return 0;  // keep each run short
    const bool cleanBefore = table->verify().ok;
    try {
      post(*table);
    } catch (const dbf::EngineError&) {
      // A damaged file may refuse a write; what did get written must still be sound.
    }
    if (cleanBefore) {
      const auto report = table->verify();
      if (!report.ok) {
        std::fprintf(stderr, "verify after writes: %s\n", report.problems.front().c_str());
        std::abort();
      }
    }
  } catch (const dbf::EngineError&) {
  }
  return 0;
}
