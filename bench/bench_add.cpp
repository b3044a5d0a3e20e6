// The Add command as the user meets it: CPU time of the program per Add,
// from the press of Add to the grid painted with the new row, over 200 Adds
// into a catalogue of 1,000 rows and into one of 1,000,000 rows (the
// catalogue's own layout, tag KEY on KEY, made with TableBuilder), both in
// one run, each in a window of its own on Qt's offscreen platform.
//
// Each Add has its values typed first (not measured: that is the user's
// time); the month, year and page are drawn at random, so the new rows land
// all over the key order. Printed per size: the first Add after the open,
// the median, mean and 90th percentile of all 200 and of Adds 2 to 200, and
// the ratio of the two sizes' means (the goal: at most 1.5).
//
//   build/release/bench/bench_add [adds]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BenchCatalogue.h"
#include "BenchFolder.h"
#include "engine/Table.h"
#include "window/Application.h"
#include "window/MaintDigestUnit.h"

namespace {

double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// User and system CPU time of the process so far, in ms.
std::pair<double, double> userSystemMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms(u.ru_utime), ms(u.ru_stime)};
}

std::string twoDigits(long n) {
  char s[8];
  std::snprintf(s, sizeof s, "%02ld", n);
  return s;
}

void writeCatalogue(const std::filesystem::path& folder, long rows) {
  dbf::TableBuilder builder((folder / "TBLVTDIG.DBF").string(), bench::catalogueDefinition());
  for (long n = 0; n < rows; ++n) {
    // Written out of key order, as a catalogue grows: i walks the keys in a scattered order.
    const long i = n * 7919 % rows;
    const std::string mo = twoDigits(i % 12 + 1);
    const std::string year = std::to_string(1900 + (i / 12 / 99) % 1000);
    const std::string page = twoDigits(i / 12 % 99 + 1);
    dbf::Record r = builder.blankRecord();
    r.setValue(0, mo);
    r.setValue(1, year);
    r.setValue(2, "Article " + std::to_string(i) + " on the history of the Veltrane valley");
    r.setValue(3, page);
    r.setValue(4, year + mo + page);
    r.setValue(6, std::string("March"));
    builder.add(r);
  }
  builder.finish();
}

struct Figures {
  double first = 0;
  double median = 0, mean = 0, p90 = 0;              // all Adds
  double medianRest = 0, meanRest = 0, p90Rest = 0;  // the second Add on
  double userMean = 0, systemMean = 0;               // all Adds, from getrusage
  bool ok = true;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Lets the loop run until cond() holds, at most ms.
template <class F>
bool waitFor(F cond, int ms) {
  return QTest::qWaitFor(cond, ms);
}

Figures run(long rows, int adds) {
  const bench::BenchFolder folder("add-" + std::to_string(rows));
  writeCatalogue(folder.path(), rows);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());

  Figures f;
  {
    vtdig::TMaintDigest window;
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window) ||
        !waitFor([&] { return window.DigestTable.state() == vtdig::DigestState::Browse; }, 30000)) {
      std::fprintf(stderr, "%ld rows: the catalogue did not open\n", rows);
      f.ok = false;
    }

    // A box would stop the run for good: close it and say so.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&f] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        std::fprintf(stderr, "a box came up: the run is not valid\n");
        f.ok = false;
        box->close();
      }
    });
    guard.start(1000);

    int paints = 0;
    struct PaintCounter : QObject {
      int* count;
      explicit PaintCounter(int* c) : count(c) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*count;
        return false;
      }
    } counter(&paints);
    window.DBGrid1->viewport()->installEventFilter(&counter);

    std::mt19937 random(static_cast<unsigned>(rows));
    std::vector<double> ms;
    for (int n = 0; n < adds && f.ok; ++n) {
      const std::string mo = twoDigits(static_cast<long>(random() % 12 + 1));
      const std::string year = std::to_string(1900 + random() % 1000);
      const std::string page = twoDigits(static_cast<long>(random() % 99 + 1));
      window.MoEdit->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(window.MoEdit, QString::fromStdString(mo));
      window.YearEdit->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(window.YearEdit, QString::fromStdString(year));
      window.PageEdit->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(window.PageEdit, QString::fromStdString(page));
      window.TitleEdit->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(window.TitleEdit, QStringLiteral("Added in the benchmark"));
      QApplication::processEvents();

      paints = 0;
      const auto [user0, system0] = userSystemMs();
      const double start = cpuMs();
      QTest::mouseClick(window.AddButton, Qt::LeftButton);
      // The command paints before it returns; wait should it not have.
      waitFor([&] { return paints > 0; }, 5000);
      ms.push_back(cpuMs() - start);
      const auto [user1, system1] = userSystemMs();
      f.userMean += (user1 - user0) / adds;
      f.systemMean += (system1 - system0) / adds;

      const auto key = window.DigestTable.fieldValue("KEY");
      if (paints == 0 || window.DigestTable.state() != vtdig::DigestState::Browse || !key ||
          *key != year + mo + page) {
        std::fprintf(stderr, "%ld rows, Add %d: the row was not added and painted\n", rows, n + 1);
        f.ok = false;
      }
    }
    if (!ms.empty()) {
      f.first = ms.front();
      f.median = percentile(ms, 0.5);
      f.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
      f.p90 = percentile(ms, 0.9);
      const std::vector<double> rest(ms.begin() + 1, ms.end());
      if (!rest.empty()) {
        f.medianRest = percentile(rest, 0.5);
        f.meanRest = std::accumulate(rest.begin(), rest.end(), 0.0) / static_cast<double>(rest.size());
        f.p90Rest = percentile(rest, 0.9);
      }
    }
    window.DBGrid1->viewport()->removeEventFilter(&counter);
  }
  std::filesystem::current_path(previous);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int adds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
  vtdig::Application app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  const long sizes[] = {1'000, 1'000'000};
  Figures figures[2];
  for (int i = 0; i < 2; ++i) figures[i] = run(sizes[i], adds);

  std::printf("CPU ms per Add, press to row painted, %d Adds (offscreen):\n", adds);
  std::printf("%10s %9s | %8s %8s %8s | %8s %8s %8s\n", "rows", "first", "median", "mean", "p90", "median*",
              "mean*", "p90*");
  for (int i = 0; i < 2; ++i) {
    const Figures& f = figures[i];
    std::printf("%10ld %9.3f | %8.3f %8.3f %8.3f | %8.3f %8.3f %8.3f%s\n", sizes[i], f.first, f.median, f.mean, f.p90,
                f.medianRest, f.meanRest, f.p90Rest, f.ok ? "" : "  (NOT VALID)");
  }
  std::printf("(* = the second Add on)\n");
  for (int i = 0; i < 2; ++i) {
    std::printf("%10ld: of the mean, user %.3f ms, system %.3f ms\n", sizes[i], figures[i].userMean,
                figures[i].systemMean);
  }
  std::printf("ratio of means 1,000,000 / 1,000: %.2f (all Adds), %.2f (the second Add on); goal <= 1.5\n",
              figures[1].mean / figures[0].mean, figures[1].meanRest / figures[0].meanRest);
  return figures[0].ok && figures[1].ok ? 0 : 1;
}
