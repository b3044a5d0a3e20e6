// Opens arbitrary bytes as a table (and, after the marker, its production
// index) and walks every order, reading every field. Refusals are
// EngineErrors; anything else escaping, a crash, a hang or an out-of-bounds
// read is a finding.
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

constexpr long kMaxSteps = 100000;  // a cycle in a damaged tree must not hang the walk

void readAll(const dbf::Cursor& c) {
  const dbf::Record r = c.record();
  for (std::size_t i = 0; i < r.fieldCount(); ++i) (void)r.value(i);
  (void)c.key();
  (void)c.position();
}

void walk(dbf::Cursor c) {
  c.setShowDeleted(true);
  long steps = 0;
  for (bool ok = c.first(); ok && steps < kMaxSteps; ok = c.next(), ++steps) readAll(c);
  steps = 0;
  for (bool ok = c.last(); ok && steps < kMaxSteps; ok = c.prior(), ++steps) readAll(c);
  c.setShowDeleted(false);
  if (c.moveTo(0.5)) readAll(c);
  if (c.seek("1999")) readAll(c);
  if (c.seek("")) readAll(c);
  (void)c.skip(3);
  (void)c.skip(-5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string dbfPath = fuzzinput::layTable(input);
  try {
    dbf::OpenOptions options;
    options.readOnly = true;
    auto table = dbf::Table::open(dbfPath, options);
    (void)table->recordCount();
    walk(table->cursor(std::nullopt));
    for (std::size_t t = 0; t < table->tags().size(); ++t) {
      try {
        walk(table->cursor(t));
        (void)table->keyOf(t, table->blankRecord());
      } catch (const dbf::EngineError&) {
        // One damaged tag; the others are still walked.
      }
    }
  } catch (const dbf::EngineError&) {
  }
  return 0;
}
