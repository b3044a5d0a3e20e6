// The export: the file holds what vtdig-dump prints of the live rows, in
// KEY order, read back through a CSV reader, and the very bytes of
// vtdig-dump --csv; the chosen name never holds half a file, whatever
// stops the export (a cancel, a full disk, a kill).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/CsvReader.h"
#include "catalogue/DigestExport.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::TempFolderTest;

// The tools built beside the tests, found before any test moves to a folder of its own.
const std::filesystem::path kTools = std::filesystem::current_path() / "../tools";

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string readAll(const std::string& name) {
  std::string out;
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// What the folder holds besides the table, its index and its journal.
std::vector<std::string> otherFiles() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    if (n != "TBLVTDIG.DBF" && n != "TBLVTDIG.MDX" && n != "TBLVTDIG.VTJ") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Export : public TempFolderTest {
 protected:
  void exportAll(const std::string& path, long rowsPerStep = 3) {
    DigestExport out(table, path);
    while (!out.step(rowsPerStep)) {
    }
    out.finish();
  }
  DigestTable table;
};

TEST_F(Export, TheFileHoldsWhatTheDumpPrintsOfTheLiveRowsInKeyOrder) {
  // Texts that CSV must quote, and one that the dump's tabs would not survive
  // are left out: the dump is the model here.
  writeCatalogue({{{"KEY", "19900512"}, {"TITLE", "Bridges, Old and New"}, {"MO", "05"}},
                  {{"KEY", "19850103"}, {"TITLE", "The \"Valley\" Press"}, {"SHORTTITLE", "Valley"}},
                  {{"KEY", "20011140"}, {"TITLE", "Café society"}, {"MONTH", "November"}},
                  {{"KEY", "19870101"}, {"TITLE", "  leading blanks"}},
                  {{"KEY", "19950707"}, {"TITLE", "to be deleted"}}});
  table.open();
  table.moveToKey("1995");
  table.deleteRecord();
  exportAll("out.csv");
  EXPECT_TRUE(table.checkInvariants());

  if (!std::filesystem::exists(kTools / "dbfdump")) GTEST_SKIP() << "dbfdump is not built";
  const std::string dump = run(kTools.string() + "/dbfdump TBLVTDIG.DBF KEY");
  // The dump's lines: #recno, del, then the columns; the live ones only.
  std::vector<std::vector<std::string>> expected;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
      const auto tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (fields[1] == "*") continue;
    expected.emplace_back(fields.begin() + 2, fields.end());
  }
  std::vector<std::vector<std::string>> read;
  CsvReader reader("out.csv");
  CsvReader::Record r;
  while (reader.next(r)) read.push_back(r.fields);
  EXPECT_EQ(read, expected);
  EXPECT_EQ(read.size(), 5u) << "the column names and the four live rows";
  EXPECT_EQ(readAll("out.csv"), run(kTools.string() + "/dbfdump --csv TBLVTDIG.DBF KEY")) << "byte for byte";
  EXPECT_EQ(otherFiles(), (std::vector<std::string>{"out.csv"}));
}

TEST_F(Export, ACancelOrAFailedWriteLeavesNothingUnderTheChosenName) {
  std::vector<testing::FixtureRow> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back(testing::keyed(std::to_string(19000000 + i)));
  writeCatalogue(rows);
  table.open();
  {
    DigestExport out(table, "cancelled.csv");
    EXPECT_FALSE(out.step(100));
    out.cancel();
  }
  {
    DigestExport out(table, "dropped.csv");
    EXPECT_FALSE(out.step(100));
  }  // destroyed unfinished
  EXPECT_TRUE(otherFiles().empty());

  // A disk that fills: a file-size limit the rows pass, in a child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20000, 20000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      DigestTable child;
      child.open();
      DigestExport out(child, "full.csv");
      while (!out.step(10)) {
      }
      out.finish();
    } catch (const CatalogueError& e) {
      ::_exit(std::string(e.what()).rfind("Cannot write full.csv: File too large.", 0) == 0 ? 10 : 11);
    } catch (...) {
      ::_exit(12);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10);
  EXPECT_TRUE(otherFiles().empty());

  // And the export goes through after all that.
  exportAll("whole.csv", 700);
  EXPECT_EQ(otherFiles(), (std::vector<std::string>{"whole.csv"}));
}

TEST_F(Export, TheCataloguesOwnFilesAreNeverWrittenOver) {
  writeCatalogue({testing::keyed("19850103")});
  const std::string dbf = readAll("TBLVTDIG.DBF");
  const std::string mdx = readAll("TBLVTDIG.MDX");
  table.open();
  for (const char* name : {"TBLVTDIG.DBF", "./tblvtdig.mdx", "tblvtdig.vtj"}) {
    SCOPED_TRACE(name);
    try {
      exportAll(name);
      ADD_FAILURE() << "exported over it";
    } catch (const CatalogueError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write " + std::string(name) + ": it is one of the catalogue's own files.");
    }
  }
  EXPECT_EQ(readAll("TBLVTDIG.DBF"), dbf);
  EXPECT_EQ(readAll("TBLVTDIG.MDX"), mdx);
  EXPECT_TRUE(otherFiles().empty());
}

TEST_F(Export, AnExportKilledMidwayLeavesNoFileUnderTheChosenName) {
  std::vector<testing::FixtureRow> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back(testing::keyed(std::to_string(19000000 + i)));
  writeCatalogue(rows);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    DigestTable child;
    child.open();
    DigestExport csv(child, "killed.csv");
    for (;;) {
      if (csv.step(100)) break;
      if (::write(out[1], "s", 1) != 1) ::_exit(3);  // a step written; the parent kills on the tenth
    }
    ::_exit(0);  // not reached: the parent kills first
  }
  ::close(out[1]);
  char c;
  for (int steps = 0; steps < 10 && ::read(out[0], &c, 1) == 1;) ++steps;
  ::kill(pid, SIGKILL);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(std::filesystem::exists("killed.csv"));
  const auto left = otherFiles();
  ASSERT_EQ(left.size(), 1u) << "the killed export's own file, under its own name";
  EXPECT_EQ(left[0].rfind(".killed.csv.vtdig-", 0), 0u) << left[0];
}

}  // namespace
}  // namespace vtdig
