// A scattered walk's batches (DbfFile::readMany under Walk Order::Scattered,
// as a cursor walking a tag reads them) on a table of ROWS records of the
// catalogue's length (343 bytes) at random places: time per record read,
// by the records in a batch and the helper threads that share it (0: the
// caller's thread alone): 1e9 / items_per_second ns. A cursor's batch is one leaf's entries (40 to
// 90) or a few leaves' (to a few thousand); a grid's move reads 32.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "dbf/DbfFile.h"
#include "engine/Table.h"

namespace {

using dbf::detail::DbfFile;
using dbf::detail::File;
using dbf::detail::RecordSource;

std::string tableFor(long rows) {
  static const bench::BenchFolder folder("read-many");
  static std::map<long, std::string> made;
  if (auto it = made.find(rows); it != made.end()) return it->second;
  const std::string path = (folder.path() / ("T" + std::to_string(rows) + ".DBF")).string();
  dbf::TableDefinition definition = bench::catalogueDefinition();
  definition.tags.clear();
  dbf::TableBuilder builder(path, definition);
  const dbf::Record blank = builder.blankRecord();
  for (long i = 0; i < rows; ++i) builder.add(blank);
  builder.finish();
  made[rows] = path;
  return path;
}

// rows, records a batch, helpers.
void ReadMany(benchmark::State& state) {
  const long rows = state.range(0);
  const auto batch = static_cast<std::size_t>(state.range(1));
  DbfFile::helpersForTesting(static_cast<unsigned>(state.range(2)));
  DbfFile table(File(tableFor(rows), File::Mode::ReadOnly), 1252);
  const std::size_t length = table.layout().recordLength();
  std::vector<std::uint8_t> bytes(batch * length);
  std::vector<std::uint8_t*> outs(batch);
  for (std::size_t i = 0; i < batch; ++i) outs[i] = bytes.data() + i * length;
  std::vector<std::uint8_t> ok(batch);
  // Batches enough that a run of them spreads over the whole file.
  const std::size_t batches = std::max<std::size_t>(16, (1 << 20) / batch);
  std::vector<std::uint32_t> recnos(batches * batch);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> place(1, static_cast<std::uint32_t>(rows));
  for (auto& r : recnos) r = place(random);
  std::size_t next = 0;
  {
    RecordSource::Walk walk(table, RecordSource::Order::Scattered);
    for (auto _ : state) {
      table.readMany(batch, recnos.data() + next * batch, outs.data(), ok.data());
      next = (next + 1) % batches;
    }
  }
  DbfFile::helpersForTesting(std::nullopt);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(batch));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const long rows : {10000000L})
    for (const long batch : {8L, 16L, 32L, 64L, 256L, 2048L})
      for (const long helpers : {0L, 1L, 2L, 4L, 6L, 8L, 10L, 14L}) b->Args({rows, batch, helpers});
}

BENCHMARK(ReadMany)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
