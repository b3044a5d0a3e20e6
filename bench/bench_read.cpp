// Reading a catalogue in the order of its KEY tag, at 1,000 / 100,000 /
// 1,000,000 rows (the walks also at 10,000,000: a 3.4 GB table, made only
// when a walk asks for it) of the catalogue's shape (eight C columns, tag KEY on KEY,
// records in random file order), each table made once with TableBuilder.
//   OpenRead30: open the table, read the first 30 rows in KEY order (all eight fields), close.
//   FullWalk:   walk every row in KEY order reading all eight fields (rows/s).
//   KeyWalk:    walk every entry in KEY order reading only its key, deleted
//               records shown: the index's own cost per walk (rows/s).
//   RowRead:    at 1,000 rows, record() and all eight fields of the 64 rows
//               after the first, in turn, without moving: what a walk's
//               reader pays per row beyond the walk (time per row).
//   Skip:       from the middle of KEY order, skip(+n) then skip(-n): n = 30,
//               a page of the grid, and 300 (time per pair of skips).
//   RowsAround: what the grid reads per move, at 64 places spread over the
//               table in turn, for 32 rows shown with the current one on
//               line n: seekEntry, n rows back, seekEntry again, the row and
//               31 - n after it (time per move); n = 15, the middle, and
//               31, the bottom line, where Down and PgDn leave it.
// Before the benchmarks, a forked child per size opens the table, reads 30
// rows and reports how far its peak resident memory grew (KiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "engine/Table.h"

namespace {

const std::filesystem::path& benchFolder() {
  static const bench::BenchFolder folder("read");
  return folder.path();
}

using bench::catalogueDefinition;

// The table of rows rows, made on first use.
std::string tableFor(long rows) {
  static std::map<long, std::string> made;
  if (auto it = made.find(rows); it != made.end()) return it->second;
  const auto folder = benchFolder() / std::to_string(rows);
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "TBLVTDIG.DBF").string();
  std::vector<long> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  const auto start = std::chrono::steady_clock::now();
  dbf::TableBuilder builder(path, catalogueDefinition());
  for (const long i : order) builder.add(bench::catalogueFullRow(builder.blankRecord(), i));
  builder.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "made %ld rows with TableBuilder in %.3f s\n", rows, seconds);
  made[rows] = path;
  return path;
}

std::size_t readRow(const dbf::Cursor& cursor) {
  const dbf::Record r = cursor.record();
  std::size_t bytes = 0;
  for (std::size_t f = 0; f < r.fieldCount(); ++f)
    if (auto v = r.value(f)) bytes += v->size();
  return bytes;
}

std::size_t openAndRead30(const std::string& path) {
  dbf::OpenOptions options;
  options.readOnly = true;
  auto table = dbf::Table::open(path, options);
  dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
  std::size_t bytes = 0;
  int n = 0;
  for (bool more = cursor.first(); more && n < 30; more = cursor.next(), ++n) bytes += readRow(cursor);
  return bytes;
}

void OpenRead30(benchmark::State& state) {
  const std::string path = tableFor(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(openAndRead30(path));
}

void FullWalk(benchmark::State& state) {
  const std::string path = tableFor(state.range(0));
  dbf::OpenOptions options;
  options.readOnly = true;
  auto table = dbf::Table::open(path, options);
  dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
  long rows = 0;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (bool more = cursor.first(); more; more = cursor.next(), ++rows) bytes += readRow(cursor);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void KeyWalk(benchmark::State& state) {
  const std::string path = tableFor(state.range(0));
  dbf::OpenOptions options;
  options.readOnly = true;
  auto table = dbf::Table::open(path, options);
  dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
  cursor.setShowDeleted(true);
  long rows = 0;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (bool more = cursor.first(); more; more = cursor.next(), ++rows) bytes += cursor.key().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void RowRead(benchmark::State& state) {
  const std::string path = tableFor(state.range(0));
  dbf::OpenOptions options;
  options.readOnly = true;
  auto table = dbf::Table::open(path, options);
  dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
  // The rows a cursor holds, so the loop measures the reader alone and not
  // the walk; varied, so no branch learns one row's text by heart.
  std::vector<dbf::Cursor> rows;
  cursor.first();
  for (int i = 0; i < 64 && cursor.next(); ++i) {
    dbf::Cursor at = table->cursor(table->findTag("KEY"));
    at.seekEntry(cursor.key(), cursor.recno());
    rows.push_back(std::move(at));
  }
  std::size_t bytes = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    bytes += readRow(rows[i]);
    i = (i + 1) % rows.size();
  }
  benchmark::DoNotOptimize(bytes);
}

void Skip(benchmark::State& state) {
  const std::string path = tableFor(state.range(0));
  const long n = state.range(1);
  dbf::OpenOptions options;
  options.readOnly = true;
  auto table = dbf::Table::open(path, options);
  dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
  cursor.moveTo(0.5);
  long moved = 0;
  for (auto _ : state) {
    moved += cursor.skip(n);
    moved += cursor.skip(-n);
  }
  benchmark::DoNotOptimize(moved);
}

void RowsAround(benchmark::State& state) {
  const std::string path = tableFor(state.range(0));
  const auto line = static_cast<int>(state.range(1));
  dbf::OpenOptions options;
  options.readOnly = true;
  auto table = dbf::Table::open(path, options);
  dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
  std::vector<std::pair<std::string, std::uint32_t>> places;
  for (int i = 0; i < 64; ++i) {
    cursor.moveTo((i * 37 % 64 + 0.5) / 64);
    places.emplace_back(cursor.key(), cursor.recno());
  }
  std::size_t at = 0;
  for (auto _ : state) {
    const auto& [key, recno] = places[at++ % places.size()];
    std::size_t bytes = 0;
    cursor.seekEntry(key, recno);
    for (int i = 0; i < line && cursor.prior(); ++i) bytes += readRow(cursor);
    cursor.seekEntry(key, recno);
    bytes += readRow(cursor);
    for (int i = 0; i < 31 - line && cursor.next(); ++i) bytes += readRow(cursor);
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(OpenRead30)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FullWalk)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyWalk)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RowRead)->Arg(1000)->Unit(benchmark::kNanosecond);
BENCHMARK(Skip)->Args({1000, 30})->Args({1000000, 30})->Args({1000, 300})->Args({1000000, 300})->Unit(benchmark::kMicrosecond);
BENCHMARK(RowsAround)->Args({1000, 15})->Args({1000000, 15})->Args({1000000, 31})->Unit(benchmark::kMicrosecond);

// Peak resident growth (KiB) of a fresh child that opens path and reads 30 rows.
long peakGrowthKiB(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    openAndRead30(path);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const long growth = after.ru_maxrss - before.ru_maxrss;
    if (::write(fds[1], &growth, sizeof growth) != sizeof growth) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  long growth = -1;
  if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return growth;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const long rows : {1000L, 1000000L}) {
    const std::string path = tableFor(rows);
    std::fprintf(stderr, "peak RSS growth, open + 30 rows at %ld rows: %ld KiB\n", rows, peakGrowthKiB(path));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
