// The catalogue grid on 1,000 and on 1,000,000 rows (tools/mkcatalogue's
// plausible articles, in random file order), driven through the real window
// on the offscreen platform, one fresh process per measurement:
//   StartToRows: wall time from the program's main() to the first paint of the
//                grid with the catalogue's rows in it (ms).
//   Down, PgDn, CtrlEnd: the program's CPU time (user + system, every thread)
//                per key, from the top of the catalogue for Ctrl+End, the
//                repaint it causes included (ms; mean of a run).
//   ThumbDrag:   the same per drag of the scroll-bar thumb from the top to
//                past the bottom in one mouse move (press, move, release).
//   ThumbStep:   the same per mouse move of a slow drag from the top to past
//                the bottom in 20 moves (each move moves the table and
//                repaints).
//   TourRss:     resident memory after the tour Ctrl+End, 50 x PgDn,
//                500 x Down, a thumb drag (MiB; also its anonymous and file
//                parts).
// The figures are printed, never asserted; the last column is 1,000,000 over
// 1,000.
//   bench_grid [ROWS...]           (default: 1000 1000000)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "WindowBench.h"
#include "window/Application.h"
#include "window/DigestGrid.h"
#include "window/MaintDigestUnit.h"

namespace {

using bench::cpuMs;
using bench::wallMs;



// kB figures of /proc/self/status.
long statusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// --- The child: one program run on one catalogue ----------------------------

class Driver {
 public:
  explicit Driver(vtdig::TMaintDigest& window) : window_(window), grid_(window.DBGrid1) {}

  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : grid_;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(target, &release);
    settle();
  }

  // The thumb from where it is to past the bottom, in `moves` moves.
  void dragThumbToBottom(int moves) {
    QScrollBar* bar = grid_->verticalScrollBar();
    const QRect thumb = grid_->scrollBarPart(QStyle::SC_ScrollBarSlider);
    const QPoint from = thumb.center();
    const QPoint to(from.x(), bar->height() + 20);
    mouse(bar, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= moves; ++i) {
      mouse(bar, QEvent::MouseMove, from + (to - from) * i / moves, Qt::NoButton, Qt::LeftButton);
      settle();
    }
    mouse(bar, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    settle();
  }

  // The repaint and whatever else the action posted.
  static void settle() { QApplication::processEvents(); }

 private:
  static void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }

  vtdig::TMaintDigest& window_;
  vtdig::DigestGrid* grid_;
};

// Notes the first paint of the grid that shows rows.
class FirstRows : public QObject {
 public:
  explicit FirstRows(vtdig::DigestGrid* grid) : grid_(grid) { grid->viewport()->installEventFilter(this); }
  double at = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (at < 0 && event->type() == QEvent::Paint && grid_->model()->rowCount() > 1) at = wallMs();
    return false;
  }

 private:
  vtdig::DigestGrid* grid_;
};

template <class F>
double cpuPer(int times, F&& action) {
  const double before = cpuMs();
  for (int i = 0; i < times; ++i) action();
  return (cpuMs() - before) / times;
}

int child(int argc, char** argv, double mainAt, const std::string& what) {
  vtdig::Application app(argc, argv);
  vtdig::TMaintDigest window;
  FirstRows first(window.DBGrid1);
  window.show();
  window.activateWindow();
  while (first.at < 0) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (wallMs() - mainAt > 60000) {
      std::fprintf(stderr, "no rows painted within a minute\n");
      return 2;
    }
  }
  Driver drive(window);
  window.DBGrid1->setFocus();
  Driver::settle();
  std::ostringstream out;
  if (what == "start") {
    out << "StartToRows " << (first.at - mainAt) << "\n";
  } else if (what == "moves") {
    drive.key(Qt::Key_PageDown);  // away from the first row, so Down scrolls
    out << "Down " << cpuPer(300, [&] { drive.key(Qt::Key_Down); }) << "\n";
    out << "PgDn " << cpuPer(50, [&] { drive.key(Qt::Key_PageDown); }) << "\n";
    double ctrlEnd = 0;
    for (int i = 0; i < 20; ++i) {
      drive.key(Qt::Key_Home, Qt::ControlModifier);
      ctrlEnd += cpuPer(1, [&] { drive.key(Qt::Key_End, Qt::ControlModifier); });
    }
    out << "CtrlEnd " << ctrlEnd / 20 << "\n";
    double thumb = 0;
    double step = 0;
    for (int i = 0; i < 10; ++i) {
      drive.key(Qt::Key_Home, Qt::ControlModifier);
      thumb += cpuPer(1, [&] { drive.dragThumbToBottom(1); });
      drive.key(Qt::Key_Home, Qt::ControlModifier);
      step += cpuPer(1, [&] { drive.dragThumbToBottom(20); }) / 20;
    }
    out << "ThumbDrag " << thumb / 10 << "\n";
    out << "ThumbStep " << step / 10 << "\n";
  } else if (what == "tour") {
    drive.key(Qt::Key_End, Qt::ControlModifier);
    drive.key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 50; ++i) drive.key(Qt::Key_PageDown);
    for (int i = 0; i < 500; ++i) drive.key(Qt::Key_Down);
    drive.dragThumbToBottom(20);
    out << "TourRss " << statusKb("VmRSS") / 1024.0 << "\n";
    out << "TourRssAnon " << statusKb("RssAnon") / 1024.0 << "\n";
    out << "TourRssFile " << statusKb("RssFile") / 1024.0 << "\n";
  }
  window.DigestTable.setActive(false);
  std::fputs(out.str().c_str(), stdout);
  return 0;
}

// --- The parent: the catalogues, the runs, the table -------------------------


}  // namespace

int main(int argc, char** argv) {
  const double mainAt = wallMs();
  if (argc >= 3 && std::string(argv[1]) == "--child") return child(argc, argv, mainAt, argv[2]);

  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {1000, 1000000};
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const bench::BenchFolder base("grid");
  std::vector<std::map<std::string, double>> results;
  for (long rows : sizes) {
    const auto folder = base.path() / std::to_string(rows);
    if (!bench::makeCatalogue(VTDIG_MKCATALOGUE, folder, rows)) return 1;
    std::map<std::string, double> all;
    // The start is the fastest of five runs: the first also pays for cold caches.
    double start = 1e18;
    for (int i = 0; i < 5; ++i) start = std::min(start, bench::runChild(self, folder, "start")["StartToRows"]);
    all["StartToRows"] = start;
    for (const auto& [k, v] : bench::runChild(self, folder, "moves")) all[k] = v;
    for (const auto& [k, v] : bench::runChild(self, folder, "tour")) all[k] = v;
    results.push_back(all);
  }

  const char* names[] = {"StartToRows", "Down",    "PgDn", "CtrlEnd",     "ThumbDrag",
                         "ThumbStep",   "TourRss", "TourRssAnon", "TourRssFile"};
  const char* units[] = {"ms wall", "ms CPU", "ms CPU", "ms CPU", "ms CPU", "ms CPU", "MiB", "MiB", "MiB"};
  std::printf("%-12s %-8s", "figure", "unit");
  for (long rows : sizes) std::printf(" %12ld", rows);
  if (sizes.size() == 2) std::printf(" %10s", "ratio");
  std::printf("\n");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    std::printf("%-12s %-8s", names[i], units[i]);
    for (const auto& r : results) std::printf(" %12.3f", r.count(names[i]) ? r.at(names[i]) : -1.0);
    if (results.size() == 2 && results[0].count(names[i]) && results[0].at(names[i]) > 0) {
      std::printf(" %10.2f", results[1].at(names[i]) / results[0].at(names[i]));
    }
    std::printf("\n");
  }
  if (results.size() == 2) {
    std::printf("TourRss difference: %.1f MiB\n", results[1]["TourRss"] - results[0]["TourRss"]);
  }
  return 0;
}
