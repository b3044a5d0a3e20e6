// The index rebuild (vtdig-reindex) on catalogues of 1,000 and of 1,000,000
// rows in random key order (the catalogue's eight C columns, tag KEY on KEY,
// made with TableBuilder), the index's tree lost first:
//   rebuild_s: Reindexer::rebuild whole: exclusive open, bulk build, the check
//              of the new index against every record, backup link, rename;
//   verify_s:  the Table::verify the tool runs afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "BenchFolder.h"
#include "engine/Reindexer.h"
#include "engine/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void makeCatalogue(const std::string& path, long rows) {
  dbf::TableDefinition definition;
  definition.fields = {{"MO", 'C', 2, 0},  {"YEAR", 'C', 4, 0},   {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
                       {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0},  {"SHORTTITLE", 'C', 50, 0}};
  definition.tags = {{"KEY", "KEY", "", false, false}};
  dbf::TableBuilder builder(path, definition);
  std::mt19937 random(13);
  char text[64];
  for (long i = 0; i < rows; ++i) {
    dbf::Record r = builder.blankRecord();
    const unsigned mo = 1 + random() % 12, year = 1950 + random() % 76, page = 1 + random() % 99;
    std::snprintf(text, sizeof text, "%02u", mo);
    r.setValue(0, std::string(text));
    r.setValue(1, std::to_string(year));
    r.setValue(2, "Article " + std::to_string(i) + " on the history of the Veltrane valley");
    std::snprintf(text, sizeof text, "%02u", page);
    r.setValue(3, std::string(text));
    std::snprintf(text, sizeof text, "%u%02u%02u", year, mo, page);
    r.setValue(4, std::string(text));
    builder.add(r);
  }
  builder.finish();
}

// Cuts the index short after its header and tag headers: every tree is gone.
void loseTrees(const std::string& mdx) {
  std::filesystem::resize_file(mdx, 4096);
}

void Rebuild(benchmark::State& state) {
  const long rows = state.range(0);
  const bench::BenchFolder folder("reindex");
  const std::string path = (folder.path() / "TBLVTDIG.DBF").string();
  try {
    makeCatalogue(path, rows);
    for (auto _ : state) {
      loseTrees((folder.path() / "TBLVTDIG.MDX").string());
      auto start = Clock::now();
      const dbf::ReindexReport report = dbf::Reindexer::rebuild(path);
      const double rebuild = secondsSince(start);
      start = Clock::now();
      dbf::OpenOptions readOnly;
      readOnly.readOnly = true;
      const auto verify = dbf::Table::open(path, readOnly)->verify();
      const double verifySeconds = secondsSince(start);
      if (!verify.ok) state.SkipWithError(("verify: " + verify.problems.front()).c_str());
      if (report.tags.empty() || report.tags[0].entries != static_cast<std::uint64_t>(rows))
        state.SkipWithError("the rebuilt tag does not hold every row");
      state.counters["rebuild_s"] = rebuild;
      state.counters["verify_s"] = verifySeconds;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(Rebuild)->Arg(1'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
