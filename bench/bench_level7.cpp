// A level-7 catalogue against the same catalogue at level IV: 1,000,000 rows
// of the catalogue's shape (eight C columns, tag KEY on KEY, records in
// random file order), the same rows at both levels, each table made once
// with TableBuilder. Argument: the level (4 or 7).
//   OpenRead30: open the table, read the first 30 rows in KEY order (all eight fields), close.
//   FullWalk:   walk every row in KEY order reading all eight fields (rows/s).
//   Insert:     2,000 single appends into a copy of the table, each a durable post
//               (p50/p99 per post, µs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "engine/Table.h"

namespace {

using Clock = std::chrono::steady_clock;
// Below the 12 * 99 * 9000 = 10,692,000 row numbers fill() can tell apart, so no two rows of a
// built table share year, month and page.
constexpr long kRows = 1'000'000;

// One folder for the whole run, made at the first call; the paths tableFor() keeps point into it.
const std::filesystem::path& benchFolder() {
  static const bench::BenchFolder folder("level7");
  return folder.path();
}

using bench::catalogueDefinition;

// The table at level, made on first use.
std::string tableFor(int level) {
  static std::map<int, std::string> made;
  if (auto it = made.find(level); it != made.end()) return it->second;
  const auto folder = benchFolder() / ("level" + std::to_string(level));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "TBLVTDIG.DBF").string();
  std::vector<long> order(static_cast<std::size_t>(kRows));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  dbf::TableBuilder builder(path, catalogueDefinition(level));
  for (const long i : order) builder.add(bench::catalogueFullRow(builder.blankRecord(), i));
  builder.finish();
  made[level] = path;
  return path;
}

// Fields without a value add nothing. The sum goes to DoNotOptimize in the callers, which keeps
// the compiler from dropping the reads.
std::size_t readRow(const dbf::Cursor& cursor) {
  const dbf::Record r = cursor.record();
  std::size_t bytes = 0;
  for (std::size_t f = 0; f < r.fieldCount(); ++f)
    if (auto v = r.value(f)) bytes += v->size();
  return bytes;
}

dbf::OpenOptions readOnly() {
  dbf::OpenOptions options;
  options.readOnly = true;
  return options;
}

void OpenRead30(benchmark::State& state) {
  // Outside the timed loop, so building the table is not counted.
  const std::string path = tableFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto table = dbf::Table::open(path, readOnly());
    dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
    std::size_t bytes = 0;
    int n = 0;
    // Stops early on a shorter table; after the 30th row the cursor still makes one more step.
    for (bool more = cursor.first(); more && n < 30; more = cursor.next(), ++n) bytes += readRow(cursor);
    benchmark::DoNotOptimize(bytes);
  }
}

void FullWalk(benchmark::State& state) {
  const std::string path = tableFor(static_cast<int>(state.range(0)));
  auto table = dbf::Table::open(path, readOnly());
  dbf::Cursor cursor = table->cursor(table->findTag("KEY"));
  // Adds up over all iterations, since the rate counter divides the total by the time of the whole
  // run.
  long rows = 0;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (bool more = cursor.first(); more; more = cursor.next(), ++rows) bytes += readRow(cursor);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// Takes v by value, so sorting leaves the caller's order alone. The rank is cut down, not
// interpolated: 2,000 values at p = 0.99 give index 1979 (0.99 * 1999 = 1979.01). v must not be
// empty, or size() - 1 wraps around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void Insert(benchmark::State& state) {
  constexpr int kPosts = 2'000;
  const int level = static_cast<int>(state.range(0));
  const std::filesystem::path from = tableFor(level);
  const auto folder = benchFolder() / ("insert" + std::to_string(level));
  std::filesystem::create_directories(folder);
  const auto path = folder / "TBLVTDIG.DBF";
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* ext : {".DBF", ".MDX"})
      std::filesystem::copy_file(std::filesystem::path(from).replace_extension(ext),
                                 std::filesystem::path(path).replace_extension(ext),
                                 std::filesystem::copy_options::overwrite_existing);
    auto table = dbf::Table::open(path.string());
    std::mt19937 random(7);
    std::vector<double> times;
    state.ResumeTiming();
    for (int n = 0; n < kPosts; ++n) {
      const auto r = bench::catalogueFullRow(table->blankRecord(), static_cast<long>(random() % kRows));
      const auto start = Clock::now();
      table->append(r);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["insert_p50_us"] = percentile(times, 0.5);
    state.counters["insert_p99_us"] = percentile(times, 0.99);
  }
}

BENCHMARK(OpenRead30)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(FullWalk)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);
// One iteration is already 2,000 posts, and the counters are set anew by each iteration.
BENCHMARK(Insert)->Arg(4)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
