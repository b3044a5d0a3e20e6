// The window's commands on catalogues of 1,000 and 1,000,000 rows
// (tools/mkcatalogue's plausible articles, in random file order), each
// catalogue made afresh, one after the other in one process on the
// offscreen platform:
//   FindLast:     Find from the first row for the one title that holds the
//                 text, the last row in KEY order: the whole walk, through
//                 the catalogue's DigestFind (ms wall; goal 1 s at 1,000,000).
//   FindLastBox:  the same through the Find box, its slices and the event
//                 loop between them, until the row is current (ms wall).
//   GoTo:         Go to a year (DigestTable::moveToKey, the tag's seek), at
//                 100 years spread over the catalogue in turn (ms per go to;
//                 goal 5 ms at 1,000,000).
//   Export:       every row into a CSV file, synced and renamed (ms wall;
//                 goal 2 s at 1,000,000); ExportMB its size.
//   ImportCheck, ImportAdd: 100,000 new rows from a CSV file (plausible
//                 articles of other years) into the catalogue: the check of
//                 every row, then the adding a batch at a time (ms wall;
//                 goal 10 s in all at 1,000,000); ImportBatchMax and
//                 ImportBatchMedian, one batch's post, the time other
//                 programs wait for the table's locks (ms).
//   Verify:       every tag verified against the records after the import
//                 (ms); VerifyOk 1 iff clean.
// The figures are printed, never asserted.
//   bench_catalogue_commands [ROWS...]     (default: 1000 1000000)
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "WindowBench.h"
#include "catalogue/DigestExport.h"
#include "catalogue/DigestFind.h"
#include "catalogue/DigestImport.h"
#include "catalogue/DigestTable.h"
#include "engine/Table.h"
#include "window/Application.h"
#include "window/CatalogueCommands.h"
#include "window/FindBox.h"
#include "window/MaintDigestUnit.h"

namespace {

using bench::wallMs;

constexpr long kImportRows = 100000;
const char* const kNeedle = "zanzibar";

// The last row in KEY order gets the one title that holds the needle.
void markLastRow(const std::string& path) {
  auto table = dbf::Table::open(path);
  auto cursor = table->cursor(*table->findTag("KEY"));
  if (!cursor.last()) return;
  dbf::Record r = cursor.record();
  r.setValue(*table->findField("TITLE"), std::string("Notes from Zanzibar, the last of all"));
  table->rewrite(cursor.recno(), r);
}

void writeImport(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "MO,YEAR,PAGE,TITLE,SHORTTITLE\r\n";
  char line[160];
  for (long i = 0; i < kImportRows; ++i) {
    std::snprintf(line, sizeof line, "%02ld,%04ld,%02ld,\"Imported article %ld, on the valley\",Import %ld\r\n",
                  1 + i % 12, 2100 + (i * 7919) % 800, i % 100, i, i);
    out << line;
  }
}

std::map<std::string, double> measure(const std::filesystem::path& folder) {
  std::map<std::string, double> f;
  std::filesystem::current_path(folder);
  markLastRow("TBLVTDIG.DBF");

  vtdig::TMaintDigest window;
  window.show();
  vtdig::DigestTable& table = window.DigestTable;
  table.open();

  table.first();
  {
    const double t0 = wallMs();
    vtdig::DigestFind find(table, kNeedle, vtdig::DigestFind::Direction::Next);
    while (find.step(100000) == vtdig::DigestFind::Outcome::Searching) {
    }
    f["FindLast"] = wallMs() - t0;
    find.makeCurrent();
  }
  table.first();
  {
    vtdig::FindBox& box = *window.commands()->findBox();
    box.showBox();
    box.input()->setText(QString::fromLatin1(kNeedle));
    const double t0 = wallMs();
    QTest::keyClick(box.input(), Qt::Key_Return);
    while (box.isSearching()) QApplication::processEvents();
    f["FindLastBox"] = wallMs() - t0;
    box.hide();
  }

  table.first();
  const std::string firstKey = table.fieldValue("KEY").value_or("1950");
  table.last();
  const std::string lastKey = table.fieldValue("KEY").value_or("2050");
  const int from = std::atoi(firstKey.substr(0, 4).c_str());
  const int to = std::atoi(lastKey.substr(0, 4).c_str());
  {
    constexpr int kGoTos = 100;
    const double t0 = wallMs();
    for (int i = 0; i < kGoTos; ++i) {
      const int year = from + (to - from) * ((i * 37) % kGoTos) / kGoTos;
      table.moveToKey(std::to_string(year));
    }
    f["GoTo"] = (wallMs() - t0) / kGoTos;
  }

  {
    const double t0 = wallMs();
    vtdig::DigestExport out(table, (folder / "export.csv").string());
    while (!out.step(50000)) {
    }
    out.finish();
    f["Export"] = wallMs() - t0;
    f["ExportMB"] = static_cast<double>(std::filesystem::file_size(folder / "export.csv")) / 1e6;
    std::filesystem::remove(folder / "export.csv");
  }

  writeImport((folder / "import.csv").string());
  {
    double t0 = wallMs();
    vtdig::DigestImport import(table, (folder / "import.csv").string());
    while (!import.check(50000)) {
    }
    f["ImportCheck"] = wallMs() - t0;
    std::vector<double> batches;
    t0 = wallMs();
    for (bool done = false; !done;) {
      const double b0 = wallMs();
      done = import.addBatch();
      batches.push_back(wallMs() - b0);
    }
    f["ImportAdd"] = wallMs() - t0;
    std::sort(batches.begin(), batches.end());
    f["ImportBatchMax"] = batches.back();
    f["ImportBatchMedian"] = batches[batches.size() / 2];
    f["ImportRows"] = static_cast<double>(import.rowsAdded());
  }
  table.close();
  {
    auto engine = dbf::Table::open("TBLVTDIG.DBF", dbf::OpenOptions{true, false, {}});
    const double t0 = wallMs();
    f["VerifyOk"] = engine->verify().ok ? 1 : 0;
    f["Verify"] = wallMs() - t0;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {1000, 1000000};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  vtdig::Application app(argc, argv);
  const bench::BenchFolder base("commands");
  const auto start = std::filesystem::current_path();
  std::vector<std::map<std::string, double>> results;
  for (long rows : sizes) {
    const auto folder = base.path() / std::to_string(rows);
    if (!bench::makeCatalogue(VTDIG_MKCATALOGUE, folder, rows)) return 1;
    results.push_back(measure(folder));
    std::filesystem::current_path(start);
  }
  const char* names[] = {"FindLast",   "FindLastBox",    "GoTo",           "Export",
                         "ExportMB",   "ImportCheck",    "ImportAdd",      "ImportBatchMax",
                         "ImportBatchMedian", "ImportRows", "Verify",      "VerifyOk"};
  const char* units[] = {"ms", "ms", "ms", "ms", "MB", "ms", "ms", "ms", "ms", "rows", "ms", "1=ok"};
  std::printf("%-18s %-5s", "figure", "unit");
  for (long rows : sizes) std::printf(" %12ld", rows);
  std::printf("\n");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    std::printf("%-18s %-5s", names[i], units[i]);
    for (const auto& r : results) std::printf(" %12.3f", r.count(names[i]) ? r.at(names[i]) : -1.0);
    std::printf("\n");
  }
  return 0;
}
