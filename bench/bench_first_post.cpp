// The first post after an open against the later ones, in a catalogue of
// 1,000,000 and of 10,000,000 rows (the catalogue's eight C columns, tag
// KEY on KEY, made with TableBuilder). Before its first write a table walks
// its whole index once (the live blocks: LiveBlocksWalk); an open for
// writing makes that walk ahead, on a thread, while the user reads
// (LiveBlocksAhead). Five opens per size, each:
//   first_ms:   the first append, a second after the open (a user reading
//               the first screen and typing a row);
//   at_once_ms: the first append straight after the open (a program that
//               posts at once: it waits for the walk, as before);
//   later_ms:   the median of the next five appends;
//   open_ms:    the open itself;
//   other_open_ms: another opener's open and first 30 rows, begun just as
//               the first post at once begins (it waits for that post's
//               locks).
// Medians over the five opens. Each large size runs twice: ahead=1 as
// shipped, ahead=0 with the walk left to the first post (as before
// LiveBlocksAhead). 1,000 rows, whose index is too small for a walk ahead,
// show what every first post costs besides: its journal file is made anew
// (an open for writing removes a spent one), with a sync of the folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "engine/Table.h"
#include "mdx/LiveBlocksAhead.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Run(benchmark::State& state) {
  const long rows = state.range(0);
  using dbf::detail::LiveBlocksAhead;
  if (state.range(1) == 0) LiveBlocksAhead::aheadForTesting(~std::uint64_t{0}, false);
  else LiveBlocksAhead::aheadForTesting(std::nullopt, false);
  const bench::BenchFolder folder("first-post");
  const std::string path = (folder.path() / "TBLVTDIG.DBF").string();
  {
    dbf::TableBuilder builder(path, bench::catalogueDefinition());
    for (long i = 0; i < rows; ++i) builder.add(bench::catalogueRow(builder.blankRecord(), i * 7919 % rows));
    builder.finish();
  }
  long next = 0;
  const auto append = [&](dbf::Table& table) {
    const auto start = Clock::now();
    table.append(bench::catalogueRow(table.blankRecord(), (next++ * 104729) % 1'000'000));
    return msSince(start);
  };
  for (auto _ : state) {
    std::vector<double> first, atOnce, later, open, otherOpen;
    for (int round = 0; round < 5; ++round) {
      {
        auto start = Clock::now();
        auto table = dbf::Table::open(path);
        open.push_back(msSince(start));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        first.push_back(append(*table));
        std::vector<double> rest;
        for (int i = 0; i < 5; ++i) rest.push_back(append(*table));
        later.push_back(median(rest));
      }
      {
        auto table = dbf::Table::open(path);
        double other = 0;
        std::thread opener([&] {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          const auto start = Clock::now();
          auto peer = dbf::Table::open(path);
          auto c = peer->cursor(0);
          int n = 0;
          for (bool ok = c.first(); ok && n < 30; ok = c.next()) benchmark::DoNotOptimize(c.record()), ++n;
          other = msSince(start);
        });
        atOnce.push_back(append(*table));
        opener.join();
        otherOpen.push_back(other);
      }
    }
    state.counters["first_ms"] = median(first);
    state.counters["at_once_ms"] = median(atOnce);
    state.counters["later_ms"] = median(later);
    state.counters["open_ms"] = median(open);
    state.counters["other_open_ms"] = median(otherOpen);
  }
}

void FirstPost(benchmark::State& state) {
  try {
    Run(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(FirstPost)
    ->ArgNames({"rows", "ahead"})
    ->Args({1'000, 1})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 0})
    ->Args({10'000'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
