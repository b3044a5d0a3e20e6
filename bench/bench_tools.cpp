// The command-line tools as a user runs them, each a fresh process on a
// catalogue of ROWS rows: wall time and peak resident memory of
//   mkcatalogue  vtdig-mkcatalogue DIR ROWS (the table and its index built)
//   dump         vtdig-dump TBLVTDIG.DBF KEY > /dev/null (every row, KEY order)
//   verify       vtdig-dump --verify TBLVTDIG.DBF
//   reindex      vtdig-reindex TBLVTDIG.DBF (the index rebuilt, then verified)
// and, in the same run, the machine's own limits: a warm sequential read of
// the DBF (the file read twice, the second timed) and the latency of one
// 4 KiB write with fdatasync (median of 50). Every figure is the median of
// REPEAT runs (default 3).
//
//   bench_tools [--repeat N] [--tools DIR] [ROWS...]   (default: 1000 1000000 10000000)
//
// --tools DIR runs the vtdig-dump, vtdig-reindex and vtdig-mkcatalogue found
// there (dbfdump, reindex, mkcatalogue) instead of this build's: another
// build's, for a before-and-after in one run.
//
// A program that prints its figures; nothing is asserted.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  double peakMiB = 0;
  int status = -1;
};

// Runs argv with stdout to out (nullptr: /dev/null) and cwd dir; its wall
// time and the peak resident memory the kernel counted for it.
Run runTool(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Repeats a run; the medians of its time and its peak.
Run measure(int repeat, const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<double> seconds;
  std::vector<double> peaks;
  Run last;
  for (int i = 0; i < repeat; ++i) {
    last = runTool(argv, dir);
    seconds.push_back(last.seconds);
    peaks.push_back(last.peakMiB);
  }
  return {median(seconds), median(peaks), last.status};
}

double readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return s;
}

double fdatasyncMicros(const std::string& dir) {
  const std::string path = dir + "/sync-probe";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  std::vector<char> page(4096, 'x');
  std::vector<double> micros;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    if (::pwrite(fd, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) break;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(fd);
  ::unlink(path.c_str());
  return median(micros);
}

void print(const char* what, std::uint64_t rows, const Run& r) {
  std::printf("%-12s %10llu rows  %9.3f s  %8.1f MiB peak%s\n", what, static_cast<unsigned long long>(rows),
              r.seconds, r.peakMiB, r.status == 0 ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string mkcatalogue = VTDIG_MKCATALOGUE;
  std::string dump = VTDIG_DUMP;
  std::string reindex = VTDIG_REINDEX;
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--tools" && i + 1 < argc) {
      const std::string tools = argv[++i];
      mkcatalogue = tools + "/mkcatalogue";
      dump = tools + "/dbfdump";
      reindex = tools + "/reindex";
    } else {
      sizes.push_back(std::strtoull(a.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {1000, 1000000, 10000000};

  bench::BenchFolder folder("tools");
  const std::string dir = folder.path().string();
  std::printf("fdatasync of 4 KiB: %.0f us (median of 50)\n", fdatasyncMicros(dir));
  for (const auto rows : sizes) {
    const std::string n = std::to_string(rows);
    print("mkcatalogue", rows, measure(repeat, {mkcatalogue, ".", n}, dir));
    const std::string dbf = dir + "/TBLVTDIG.DBF";
    readWhole(dbf);
    const double warm = readWhole(dbf);
    std::printf("%-12s %10llu rows  %9.3f s  %8.1f M rows/s (the machine's limit)\n", "warm read",
                static_cast<unsigned long long>(rows), warm, warm > 0 ? static_cast<double>(rows) / warm / 1e6 : 0.0);
    print("dump", rows, measure(repeat, {dump, "TBLVTDIG.DBF", "KEY"}, dir));
    print("verify", rows, measure(repeat, {dump, "--verify", "TBLVTDIG.DBF"}, dir));
    print("reindex", rows, measure(repeat, {reindex, "TBLVTDIG.DBF"}, dir));
    std::fflush(stdout);
  }
  return 0;
}
