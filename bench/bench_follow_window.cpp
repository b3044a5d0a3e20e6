// The open window following another program, on 1,000 and 1,000,000 rows
// (tools/mkcatalogue's plausible articles), through the real window on the
// offscreen platform, one fresh process per measurement:
//   IdleCpu:  the window's CPU time (user + system, every thread) per second
//             of wall time while it sits open on the first rows and nothing
//             changes, over 20 s (ms CPU per s; the watcher looks twice a
//             second); also per look (µs), and the CPU time of one look
//             made directly, 500 in a row (LookCpu, µs).
//   PostToPaint: another process appends a row that sorts among the first
//             rows shown, the current row being the first, at a random moment (0-600 ms after the
//             last one was painted); the time from the end of its post to
//             the paint of the grid that shows it, over 100 posts: median,
//             p99 and the largest (ms).
// The figures are printed, never asserted.
//   bench_follow_window [ROWS...]           (default: 1000 1000000)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Table.h"
#include "BenchFolder.h"
#include "WindowBench.h"
#include "window/Application.h"
#include "window/DigestGrid.h"
#include "window/DigestGridModel.h"
#include "window/DigestTableWatcher.h"
#include "window/MaintDigestUnit.h"

namespace {

using bench::cpuMs;
using bench::wallMs;



constexpr int kPosts = 100;
constexpr int kKeyColumn = 5;  // KEY in the grid's display order

bool readAll(int fd, void* buffer, std::size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The other program: engine only, no Qt. At each byte from `go` it waits a
// random while, appends the row keyed first + (99 - i) (each sorts right
// after the rows filed under the first key, a dozen at most, before the
// earlier ones: on the first screen), and reports when its post ended
// (CLOCK_MONOTONIC, shared by every process).
[[noreturn]] void poster(int go, int done) {
  auto table = dbf::Table::open("TBLVTDIG.DBF");
  const std::size_t key = *table->findField("KEY");
  auto cursor = table->cursor(table->findTag("KEY"));
  cursor.first();
  const std::string first = cursor.record().value(key).value_or("");
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pause(0, 600);
  char byte = 0;
  for (int i = 0; i < kPosts && readAll(go, &byte, 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    dbf::Record r = table->blankRecord();
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%02d", 99 - i);
    r.setValue(key, first + suffix);
    r.setValue(*table->findField("TITLE"), "Posted by another program " + std::to_string(i));
    table->append(r);
    const double at = wallMs();
    if (write(done, &at, sizeof at) != sizeof at) break;
  }
  _exit(0);
}

// Notes the paints of the grid, and when one first showed `wanted`.
class Paints : public QObject {
 public:
  explicit Paints(vtdig::DigestGrid* grid) : grid_(grid) { grid->viewport()->installEventFilter(this); }
  double firstRows = -1;
  QString wanted;
  double shown = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    const QAbstractItemModel* model = grid_->model();
    if (firstRows < 0 && model->rowCount() > 1) firstRows = wallMs();
    if (shown < 0 && !wanted.isEmpty()) {
      for (int line = 0; line < model->rowCount(); ++line)
        if (model->index(line, kKeyColumn).data().toString() == wanted) shown = wallMs();
    }
    return false;
  }

 private:
  vtdig::DigestGrid* grid_;
};

void runFor(double ms) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
  loop.exec();
}

int child(int argc, char** argv, const std::string& what) {
  int go[2];
  int done[2];
  if (what == "posts") {
    if (pipe(go) != 0 || pipe(done) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(done[0]);
      poster(go[0], done[1]);
    }
    close(go[0]);
    close(done[1]);
  }
  vtdig::Application app(argc, argv);
  vtdig::TMaintDigest window;
  Paints paints(window.DBGrid1);
  window.show();
  window.activateWindow();
  const double start = wallMs();
  while (paints.firstRows < 0) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (wallMs() - start > 60000) {
      std::fprintf(stderr, "no rows painted within a minute\n");
      return 2;
    }
  }
  runFor(1000);  // whatever the start left to do
  std::ostringstream out;
  if (what == "idle") {
    constexpr double kSeconds = 20;
    const double before = cpuMs();
    runFor(kSeconds * 1000);
    const double perSecond = (cpuMs() - before) / kSeconds;
    out << "IdleCpu " << perSecond << "\n";
    out << "IdleCpuPerLook " << perSecond * 1000 / (1000.0 / vtdig::DigestTableWatcher::kIntervalMs) << "\n";
    constexpr int kLooks = 500;
    const double looksBefore = cpuMs();
    for (int i = 0; i < kLooks; ++i) window.watcher()->look();
    out << "LookCpu " << (cpuMs() - looksBefore) * 1000 / kLooks << "\n";
  } else if (what == "posts") {
    const std::string first = window.DigestTable.fieldValue("KEY").value_or("");
    std::vector<double> latencies;
    for (int i = 0; i < kPosts; ++i) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "%02d", 99 - i);
      paints.wanted = QString::fromStdString(first + suffix);
      paints.shown = -1;
      if (write(go[1], "x", 1) != 1) return 3;
      double posted = 0;
      if (!readAll(done[0], &posted, sizeof posted)) return 3;
      while (paints.shown < 0) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (wallMs() - posted > 10000) {
          std::fprintf(stderr, "post %d not painted within 10 s\n", i);
          return 4;
        }
      }
      latencies.push_back(paints.shown - posted);
    }
    std::sort(latencies.begin(), latencies.end());
    out << "PostToPaintMedian " << latencies[latencies.size() / 2] << "\n";
    // Nearest rank: the 99th of 100.
    out << "PostToPaintP99 " << latencies[(latencies.size() * 99 + 99) / 100 - 1] << "\n";
    out << "PostToPaintMax " << latencies.back() << "\n";
    close(go[1]);
    wait(nullptr);
  }
  window.DigestTable.setActive(false);
  std::fputs(out.str().c_str(), stdout);
  return 0;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") return child(argc, argv, argv[2]);

  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {1000, 1000000};
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const bench::BenchFolder base("follow-window");
  std::vector<std::map<std::string, double>> results;
  for (long rows : sizes) {
    const auto folder = base.path() / std::to_string(rows);
    if (!bench::makeCatalogue(VTDIG_MKCATALOGUE, folder, rows)) return 1;
    std::map<std::string, double> all = bench::runChild(self, folder, "idle");
    for (const auto& [k, v] : bench::runChild(self, folder, "posts")) all[k] = v;
    results.push_back(all);
  }

  const char* names[] = {"IdleCpu", "IdleCpuPerLook", "LookCpu", "PostToPaintMedian", "PostToPaintP99",
                         "PostToPaintMax"};
  const char* units[] = {"ms CPU/s", "us CPU", "us CPU", "ms wall", "ms wall", "ms wall"};
  std::printf("%-18s %-9s", "figure", "unit");
  for (long rows : sizes) std::printf(" %12ld", rows);
  std::printf("\n");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    std::printf("%-18s %-9s", names[i], units[i]);
    for (const auto& r : results) std::printf(" %12.3f", r.count(names[i]) ? r.at(names[i]) : -1.0);
    std::printf("\n");
  }
  return 0;
}
