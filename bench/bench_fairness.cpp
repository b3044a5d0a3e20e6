// Fairness between our own processes posting into one shared table.
//
//   bench_fairness [SECONDS [PROCESSES]]     (default 60 s, 4 processes)
//
// A catalogue of 1,000 rows (the catalogue's eight C columns, tag KEY on KEY);
// PROCESSES processes post in a loop for SECONDS seconds, each as fast as it
// can: the even ones append rows, the odd ones raise a counter held in record
// 1 (row lock, read, rewrite, unlock: an edit as the grid makes it). Per
// process it prints the posts made and the wait of each post (from the call
// until the post is in the file, its own work included: p50, p99, max in ms),
// and every post refused (by error code). At the end it checks the table:
// every append there once, the counter equal to the increments, verify clean.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/EngineError.h"
#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "engine/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::catalogueDefinition;

dbf::Record article(dbf::Record r, long i) {
  char key[16];
  std::snprintf(key, sizeof key, "%04ld%02ld%02ld", 1950 + i % 76, 1 + i % 12, 1 + i % 99);
  const std::string k = key;
  r.setValue(0, k.substr(4, 2));
  r.setValue(1, k.substr(0, 4));
  r.setValue(2, "Article " + std::to_string(i));
  r.setValue(3, k.substr(6, 2));
  r.setValue(4, k);
  return r;
}

// What one process reports to the parent, as one line of text.
struct Report {
  long posts = 0;
  double p50 = 0, p99 = 0, max = 0;  // ms
  std::map<int, long> refused;       // error code -> count
};

std::string encode(const Report& r) {
  std::string s = std::to_string(r.posts) + " " + std::to_string(r.p50) + " " + std::to_string(r.p99) + " " +
                  std::to_string(r.max);
  for (const auto& [code, n] : r.refused) s += " " + std::to_string(code) + ":" + std::to_string(n);
  return s + "\n";
}

Report decode(const std::string& line) {
  Report r;
  char* p = nullptr;
  r.posts = std::strtol(line.c_str(), &p, 10);
  r.p50 = std::strtod(p, &p);
  r.p99 = std::strtod(p, &p);
  r.max = std::strtod(p, &p);
  while (*p == ' ') {
    const int code = static_cast<int>(std::strtol(p, &p, 10));
    r.refused[code] = std::strtol(p + 1, &p, 10);
  }
  return r;
}

double percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// One process's loop; appenders number their rows from base.
Report poster(const std::string& path, bool appends, long base, Clock::time_point end) {
  Report report;
  std::vector<double> waits;
  auto table = dbf::Table::open(path);
  for (long n = 0; Clock::now() < end; ++n) {
    const auto start = Clock::now();
    try {
      if (appends) {
        table->append(article(table->blankRecord(), base + n));
      } else {
        table->lockRecord(1);
        auto r = table->readRecord(1);
        r.setValue(7, std::to_string(std::stol(r.value(7).value_or("0")) + 1));
        table->rewrite(1, r);
        table->unlockRecord(1);
      }
      ++report.posts;
    } catch (const dbf::EngineError& e) {
      ++report.refused[static_cast<int>(e.code())];
      if (!appends) table->unlockRecord(1);
    }
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report.max = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
  report.p50 = percentile(waits, 0.5);
  report.p99 = percentile(waits, 0.99);
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int processes = argc > 2 ? std::atoi(argv[2]) : 4;
  if (seconds <= 0 || processes < 2) {
    std::fprintf(stderr, "usage: bench_fairness [SECONDS [PROCESSES >= 2]]\n");
    return 2;
  }
  const bench::BenchFolder folder("fairness");
  const std::string path = (folder.path() / "TBLVTDIG.DBF").string();
  constexpr long kRows = 1000;
  {
    dbf::TableBuilder builder(path, catalogueDefinition());
    for (long i = 0; i < kRows; ++i) builder.add(article(builder.blankRecord(), i));
    builder.finish();
  }

  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<pid_t> pids;
  std::vector<int> pipes;
  for (int p = 0; p < processes; ++p) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string line;
      try {
        line = encode(poster(path, p % 2 == 0, 1'000'000L * (p + 1), end));
      } catch (const std::exception& e) {
        line = "0 0 0 0\n";
        std::fprintf(stderr, "process %d: %s\n", p, e.what());
      }
      [[maybe_unused]] const auto w = ::write(fds[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    pids.push_back(pid);
    pipes.push_back(fds[0]);
  }

  std::printf("%d processes, %d s, one table of %ld rows; wait = one post from the call until it is in the file\n",
              processes, seconds, kRows);
  std::printf("%-8s %-9s %8s %10s %10s %10s  %s\n", "process", "posts", "count", "p50 ms", "p99 ms", "max ms",
              "refused (code: count)");
  long appends = 0, increments = 0, refusedTotal = 0;
  for (int p = 0; p < processes; ++p) {
    std::string line;
    char buf[512];
    for (ssize_t n; (n = ::read(pipes[static_cast<std::size_t>(p)], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
    ::close(pipes[static_cast<std::size_t>(p)]);
    ::waitpid(pids[static_cast<std::size_t>(p)], nullptr, 0);
    const Report r = decode(line);
    std::string refused;
    for (const auto& [code, n] : r.refused) {
      char text[32];
      std::snprintf(text, sizeof text, "%s%04x: %ld", refused.empty() ? "" : ", ", static_cast<unsigned>(code), n);
      refused += text;
      refusedTotal += n;
    }
    std::printf("%-8d %-9s %8ld %10.2f %10.2f %10.2f  %s\n", p, p % 2 == 0 ? "append" : "rewrite", r.posts, r.p50,
                r.p99, r.max, refused.empty() ? "none" : refused.c_str());
    (p % 2 == 0 ? appends : increments) += r.posts;
  }
  std::printf("appends %ld, rewrites %ld, refused %ld\n", appends, increments, refusedTotal);

  int status = 0;
  try {
    auto table = dbf::Table::open(path);
    const long rows = table->recordCount();
    const long counter = std::stol(table->readRecord(1).value(7).value_or("0"));
    const auto report = table->verify();
    std::printf("table: %ld rows (expected %ld), counter %ld (expected %ld), verify %s\n", rows, kRows + appends,
                counter, increments, report.ok ? "clean" : report.problems.front().c_str());
    if (rows != kRows + appends || counter != increments || !report.ok) status = 1;
  } catch (const std::exception& e) {
    std::printf("table: %s\n", e.what());
    status = 1;
  }
  return status;
}
