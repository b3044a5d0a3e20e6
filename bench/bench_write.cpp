// Durable posts into a catalogue of 1,000 and of 1,000,000 rows (the
// catalogue's eight C columns, tag KEY on KEY, made with TableBuilder), one
// table per size, each workload on the table the previous one left:
//   Insert:  10,000 single appends, each one durable post (p50/p99 per post, µs;
//            and the process's CPU time per post, which the wait for the
//            disk leaves out);
//   Rewrite: 10,000 rewrites that move a row's KEY elsewhere in the tag;
//   Delete:  10,000 deletes;
//   Walk:    every row in KEY order, all eight fields read (ms);
//   Verify:  Table::verify of the whole table (ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "engine/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::catalogueDefinition;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The process's CPU time so far, µs.
double cpuMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void Run(benchmark::State& state);

void Posts(benchmark::State& state) {
  try {
    Run(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void Run(benchmark::State& state) {
  const long rows = state.range(0);
  constexpr int kPosts = 10'000;
  const bench::BenchFolder folder("write");
  const std::string path = (folder.path() / "TBLVTDIG.DBF").string();
  for (auto _ : state) {
    {
      dbf::TableBuilder builder(path, catalogueDefinition());
      for (long i = 0; i < rows; ++i) builder.add(bench::catalogueRow(builder.blankRecord(), i * 7919 % rows));
      builder.finish();
    }
    auto table = dbf::Table::open(path);
    std::mt19937 random(7);
    std::vector<double> insert, rewrite, remove;
    double cpu = cpuMicros();
    for (int n = 0; n < kPosts; ++n) {
      const auto r = bench::catalogueRow(table->blankRecord(), static_cast<long>(random() % 1'000'000));
      const auto start = Clock::now();
      table->append(r);
      insert.push_back(since(start));
    }
    state.counters["insert_cpu_us"] = (cpuMicros() - cpu) / kPosts;
    const std::uint32_t count = table->recordCount();
    cpu = cpuMicros();
    for (int n = 0; n < kPosts; ++n) {
      const auto recno = static_cast<std::uint32_t>(1 + random() % count);
      const auto start = Clock::now();
      table->rewrite(recno, bench::catalogueRow(table->readRecord(recno), static_cast<long>(random() % 1'000'000)));
      rewrite.push_back(since(start));
    }
    state.counters["rewrite_cpu_us"] = (cpuMicros() - cpu) / kPosts;
    for (int n = 0; n < kPosts; ++n) {
      const auto recno = static_cast<std::uint32_t>(1 + random() % count);
      const auto start = Clock::now();
      table->markDeleted(recno);
      remove.push_back(since(start));
    }
    auto start = Clock::now();
    long walked = 0;
    auto cursor = table->cursor(0);
    for (bool ok = cursor.first(); ok; ok = cursor.next()) {
      const auto r = cursor.record();
      for (std::size_t f = 0; f < r.fieldCount(); ++f) benchmark::DoNotOptimize(r.value(f));
      ++walked;
    }
    const double walkMs = since(start) / 1000;
    start = Clock::now();
    const auto report = table->verify();
    const double verifyMs = since(start) / 1000;
    if (!report.ok) state.SkipWithError(("verify: " + report.problems.front()).c_str());
    state.counters["insert_p50_us"] = percentile(insert, 0.5);
    state.counters["insert_p99_us"] = percentile(insert, 0.99);
    state.counters["rewrite_p50_us"] = percentile(rewrite, 0.5);
    state.counters["rewrite_p99_us"] = percentile(rewrite, 0.99);
    state.counters["delete_p50_us"] = percentile(remove, 0.5);
    state.counters["delete_p99_us"] = percentile(remove, 0.99);
    state.counters["walk_ms"] = walkMs;
    state.counters["walked_rows"] = static_cast<double>(walked);
    state.counters["verify_ms"] = verifyMs;
  }
}

BENCHMARK(Posts)->Arg(1'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
