// A poster beside a long verify: a catalogue of ROWS rows (default
// 5,000,000, the catalogue's shape, records in random order), verified
// REPEAT times (default 3) by this process while another process rewrites
// a random record every PAUSE ms (default 2) for as long as the verifies
// run. Prints each verify's wall time and how it ended (its restarts are
// not visible from outside, only its time), then the poster's posts: how
// many, how many failed, and the median, 99th percentile and longest time
// of one post, with the machine's fdatasync latency from the same run (a
// post syncs four times).
//
//   bench_verify_post [ROWS] [REPEAT] [PAUSE]
//
// A program that prints its figures; nothing is asserted.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void makeTable(const std::string& path, long rows) {
  std::vector<long> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  dbf::TableBuilder builder(path, bench::catalogueDefinition());
  for (const long i : order) {
    dbf::Record r = builder.blankRecord();
    char key[16];
    std::snprintf(key, sizeof key, "%04ld%02ld%02ld", 1900 + (i / 12 / 99) % 9000, i % 12 + 1, i / 12 % 99 + 1);
    r.setValue(2, "Article number " + std::to_string(i));
    r.setValue(4, key);
    builder.add(r);
  }
  builder.finish();
}

double fdatasyncMicros(const std::string& dir) {
  const std::string path = dir + "/sync-probe";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  std::vector<char> page(4096, 'x');
  std::vector<double> times;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    if (::pwrite(fd, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) break;
    times.push_back(micros(Clock::now() - start));
  }
  ::close(fd);
  ::unlink(path.c_str());
  std::sort(times.begin(), times.end());
  return times.empty() ? 0 : times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 5000000;
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int pauseMs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 2;
  bench::BenchFolder folder("verify-post");
  const std::string path = (folder.path() / "TBLVTDIG.DBF").string();
  const auto madeAt = Clock::now();
  makeTable(path, rows);
  std::printf("made %ld rows in %.1f s; fdatasync of 4 KiB: %.0f us\n", rows,
              micros(Clock::now() - madeAt) / 1e6, fdatasyncMicros(folder.path().string()));
  {
    auto table = dbf::Table::open(path, dbf::OpenOptions{true, false, {}});
    const auto start = Clock::now();
    const bool ok = table->verify().ok;
    std::printf("verify alone:        %8.3f s  %s\n", micros(Clock::now() - start) / 1e6, ok ? "ok" : "PROBLEMS");
  }

  int toPoster[2];
  int fromPoster[2];
  if (::pipe(toPoster) != 0 || ::pipe(fromPoster) != 0) return 1;
  const pid_t poster = ::fork();
  if (poster == 0) {
    ::close(toPoster[1]);
    ::close(fromPoster[0]);
    ::fcntl(toPoster[0], F_SETFL, O_NONBLOCK);
    std::vector<double> times;
    long failed = 0;
    try {
      auto table = dbf::Table::open(path);
      std::mt19937 random(7);
      char stop = 0;
      while (::read(toPoster[0], &stop, 1) != 1) {
        const auto recno = static_cast<std::uint32_t>(1 + random() % static_cast<std::uint32_t>(rows));
        dbf::Record r = table->readRecord(recno);
        r.setValue(7, "Posted " + std::to_string(times.size()));
        const auto start = Clock::now();
        try {
          table->rewrite(recno, r);
        } catch (const dbf::EngineError& e) {
          ++failed;
          std::fprintf(stderr, "post failed: %s\n", e.what());
        }
        times.push_back(micros(Clock::now() - start));
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "poster: %s\n", e.what());
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))]; };
    const double figures[5] = {static_cast<double>(times.size()), static_cast<double>(failed), at(0.5), at(0.99),
                               times.empty() ? 0.0 : times.back()};
    if (::write(fromPoster[1], figures, sizeof figures) != sizeof figures) ::_exit(1);
    ::_exit(0);
  }
  ::close(toPoster[0]);
  ::close(fromPoster[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the poster's open
  {
    auto table = dbf::Table::open(path, dbf::OpenOptions{true, false, {}});
    for (int i = 0; i < repeat; ++i) {
      const auto start = Clock::now();
      std::string outcome;
      try {
        outcome = table->verify().ok ? "ok" : "PROBLEMS";
      } catch (const dbf::EngineError& e) {
        outcome = e.what();
      }
      std::printf("verify beside posts: %8.3f s  %s\n", micros(Clock::now() - start) / 1e6, outcome.c_str());
      std::fflush(stdout);
    }
  }
  const char stop = 1;
  if (::write(toPoster[1], &stop, 1) != 1) return 1;
  double figures[5] = {};
  if (::read(fromPoster[0], figures, sizeof figures) != sizeof figures) return 1;
  ::waitpid(poster, nullptr, 0);
  std::printf("posts: %.0f, failed %.0f; one post: median %.0f us, p99 %.0f us, longest %.0f us\n", figures[0],
              figures[1], figures[2], figures[3], figures[4]);
  return 0;
}
