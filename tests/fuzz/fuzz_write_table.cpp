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

#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

constexpr std::string_view kMarker = "\n--MDX--\n";

char gFolder[] = "/tmp/fuzz_write_table.XXXXXX";

std::string folder() {
  static const bool made = [] {
    if (!::mkdtemp(gFolder)) std::abort();
    std::atexit([] {
      for (const char* name : {"T.DBF", "T.MDX", "T.VTJ"}) {
        char path[sizeof gFolder + 8];
        std::snprintf(path, sizeof path, "%s/%s", gFolder, name);
        ::unlink(path);
      }
      ::rmdir(gFolder);
    });
    return true;
  }();
  (void)made;
  return gFolder;
}

void write(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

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
  const std::string dbfPath = folder() + "/T.DBF";
  const std::string mdxPath = folder() + "/T.MDX";
  ::unlink((folder() + "/T.VTJ").c_str());
  const auto at = input.find(kMarker);
  write(dbfPath, input.substr(0, at));
  if (at == std::string_view::npos) {
    ::unlink(mdxPath.c_str());
  } else {
    write(mdxPath, input.substr(at + kMarker.size()));
  }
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
