// The import as a user meets it: which rows of a CSV file go in and which
// are refused, with what words, and that every row that goes in is the
// record the Add command would have stored for the same article (the
// oracle: the same articles added through the table's own insert, field
// writes, DeriveKeyAndMonth and post). A writer killed in the middle leaves
// whole batches only, and the table verifies clean.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DeriveKeyAndMonth.h"
#include "catalogue/DigestImport.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::TempFolderTest;
using Refusal = DigestImport::Refusal;

void writeFile(const std::string& name, const std::string& bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// An article as the panel (and the grid, for the two others) would give it.
struct Article {
  std::string mo, year, page, title, shortTitle = {}, revKey = {};
};

// The records a table holds after its first `from`, as raw bytes.
std::vector<std::string> recordsOf(const std::string& path, std::uint32_t from = 1) {
  auto t = dbf::Table::open(path, dbf::OpenOptions{true, false, {}});
  std::vector<std::string> out;
  for (std::uint32_t r = from; r <= t->recordCount(); ++r) {
    const dbf::Record record = t->readRecord(r);
    out.emplace_back(record.bytes().begin(), record.bytes().end());
  }
  return out;
}

class Import : public TempFolderTest {
 protected:
  // The records the Add command stores for these articles, in a table of
  // its own: insert, MO, YEAR, PAGE, TITLE (and the grid's SHORTTITLE and
  // REVKEY) written, KEY and MONTH derived, posted.
  std::vector<std::string> asAddStores(const std::vector<Article>& articles) {
    std::filesystem::create_directories("oracle");
    testing::writeTable("oracle/TBLVTDIG.DBF", testing::catalogueDefinition(), {});
    {
      DigestTable oracle;
      oracle.setDatabaseName("oracle");
      oracle.open();
      for (const Article& a : articles) {
        oracle.insert();
        oracle.setFieldValue("MO", a.mo);
        oracle.setFieldValue("YEAR", a.year);
        oracle.setFieldValue("PAGE", a.page);
        oracle.setFieldValue("TITLE", a.title);
        if (!a.shortTitle.empty()) oracle.setFieldValue("SHORTTITLE", a.shortTitle);
        if (!a.revKey.empty()) oracle.setFieldValue("REVKEY", a.revKey);
        DeriveKeyAndMonth(oracle);
        oracle.post();
      }
    }
    return recordsOf("oracle/TBLVTDIG.DBF");
  }

  // Checks the whole file, then adds every row that passed.
  void importAll(DigestImport& import) {
    while (!import.check(3)) {
    }
    while (!import.addBatch()) {
    }
  }
};

TEST_F(Import, EachRowGoesInAsAddWouldStoreItOrIsRefusedWithItsLineAndReason) {
  const std::string title300(300, 'x');
  struct Case {
    const char* name;
    std::string csv;
    std::vector<Article> added;
    std::vector<Refusal> refused;
    std::vector<std::string> ignored = {};
    std::vector<std::string> derived = {};
  };
  const std::vector<Case> cases = {
      {"good rows", "MO,YEAR,PAGE,TITLE\n05,1987,12,Alpha\n11,2001,40,Beta\n",
       {{"05", "1987", "12", "Alpha"}, {"11", "2001", "40", "Beta"}}, {}},
      {"columns in any order and case", "title,Page,YEAR, mo \nGamma,03,1990,01\n", {{"01", "1990", "03", "Gamma"}}, {}},
      {"quoted fields with commas, quotes and line ends",
       "MO,YEAR,PAGE,TITLE\n02,1988,07,\"Bridges, Old and New\"\n03,1988,08,\"The \"\"Valley\"\" Press\"\n"
       "04,1988,09,\"Two\nlines\"\n05,1988,10,after\n",
       {{"02", "1988", "07", "Bridges, Old and New"},
        {"03", "1988", "08", "The \"Valley\" Press"},
        {"04", "1988", "09", "Two\nlines"},
        {"05", "1988", "10", "after"}},
       {}},
      {"a byte order mark and CRLF line ends", "\xEF\xBB\xBFMO,YEAR,PAGE,TITLE\r\n06,1999,01,Delta\r\n",
       {{"06", "1999", "01", "Delta"}}, {}},
      {"a long title is cut as Add cuts it", "MO,YEAR,PAGE,TITLE\n07,2000,02," + title300 + "\n",
       {{"07", "2000", "02", title300}}, {}},
      {"a year and a page typed in part, or left blank", "MO,YEAR,PAGE,TITLE\n08,87,5,Part\n09,,,Blank\n10, 9 , 4,Gaps\n",
       {{"08", "87", "5", "Part"}, {"09", "", "", "Blank"}, {"10", " 9 ", " 4", "Gaps"}}, {}},
      {"other columns of the table are taken, the rest ignored, KEY and MONTH derived",
       "MO,YEAR,PAGE,TITLE,SHORTTITLE,REVKEY,KEY,MONTH,Notes\n12,1975,33,Epsilon,Eps,R1,99999999,Junk,ignored\n",
       {{"12", "1975", "33", "Epsilon", "Eps", "R1"}}, {}, {"Notes"}, {"KEY", "MONTH"}},
      {"every kind of refused row",
       "MO,YEAR,PAGE,TITLE\n"
       "13,1990,01,month 13\n"
       "1,1990,01,one digit month\n"
       ",1990,01,no month\n"
       "05,19x7,01,letters in the year\n"
       "05,19871,01,a year of five digits\n"
       "05,1990,123,a page of three digits\n"
       "05,1990,p1,letters in the page\n"
       "05,1990,01\n"
       "05,1990,01,too,many\n"
       "05,1990,01,\xCE\xA9mega\n"
       "05,1990,01,good one\n"
       "05,1990,01,\"never closed\n",
       {{"05", "1990", "01", "good one"}},
       {{2, "Invalid Month must be 01-12"},
        {3, "Invalid Month must be 01-12"},
        {4, "Invalid Month must be 01-12"},
        {5, "Invalid Year must be at most 4 digits or blank"},
        {6, "Invalid Year must be at most 4 digits or blank"},
        {7, "Invalid Page must be at most 2 digits or blank"},
        {8, "Invalid Page must be at most 2 digits or blank"},
        {9, "It has 3 fields; the first line names 4 columns"},
        {10, "It has 5 fields; the first line names 4 columns"},
        {11, "Character '\xCE\xA9' cannot be stored in field TITLE: code page 1252 has no such character"},
        {13, "The file ends inside a quoted field"}}},
      {"only the first line", "MO,YEAR,PAGE,TITLE\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("oracle");
    writeCatalogue({testing::keyed("19000101")});
    writeFile("in.csv", c.csv);
    {
      DigestTable table;
      table.open();
      DigestImport import(table, "in.csv");
      while (!import.check(2)) {
      }
      EXPECT_EQ(import.rowsToAdd(), static_cast<long>(c.added.size()));
      EXPECT_EQ(import.refused(), c.refused);
      EXPECT_EQ(import.ignoredColumns(), c.ignored);
      EXPECT_EQ(import.derivedColumns(), c.derived);
      while (!import.addBatch()) {
      }
      EXPECT_EQ(import.rowsAdded(), static_cast<long>(c.added.size()));
      EXPECT_TRUE(table.checkInvariants());
    }
    EXPECT_EQ(recordsOf("TBLVTDIG.DBF", 2), asAddStores(c.added));
    auto check = dbf::Table::open("TBLVTDIG.DBF");
    EXPECT_TRUE(check->verify().ok);
  }
}

TEST_F(Import, AFileItCannotTakeIsRefusedWholeAndNothingIsAdded) {
  struct Case {
    const char* name;
    std::string csv;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an empty file", "", "in.csv is empty: it has no line naming its columns."},
      {"blank lines only", "\n\r\n\n", "in.csv is empty: it has no line naming its columns."},
      {"columns missing", "MO,YEAR,Heading\n01,1990,x\n", "in.csv has no column PAGE, TITLE."},
      {"a column named twice", "MO,YEAR,PAGE,TITLE,title\n", "in.csv names the column TITLE twice."},
      {"not UTF-8", "MO,YEAR,PAGE,TITLE\n01,1990,01,Caf\xE9\n", "in.csv is not UTF-8 text (line 2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeCatalogue({testing::keyed("19000101")});
    writeFile("in.csv", c.csv);
    DigestTable table;
    table.open();
    try {
      DigestImport import(table, "in.csv");
      importAll(import);
      ADD_FAILURE() << "imported";
    } catch (const CatalogueError& e) {
      EXPECT_EQ(e.kind(), CatalogueError::Kind::FileRefused);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(keysInFile(), (std::vector<std::string>{"19000101"}));
  }
}

TEST_F(Import, APendingRowIsSavedFirstAndAReadOnlyTableTakesNothing) {
  writeCatalogue({testing::keyed("19000101")});
  writeFile("in.csv", "MO,YEAR,PAGE,TITLE\n05,1987,12,Alpha\n");
  {
    DigestTable table;
    table.open();
    table.insert();
    table.setFieldValue("KEY", std::string("19990909"));
    DigestImport import(table, "in.csv");
    EXPECT_EQ(table.state(), DigestState::Browse);
    importAll(import);
  }
  EXPECT_EQ(keysInFile(), (std::vector<std::string>{"19000101", "19990909", "19870512"}));

  DigestTable readOnly;
  readOnly.setReadOnly(true);
  readOnly.open();
  try {
    DigestImport import(readOnly, "in.csv");
    ADD_FAILURE() << "a read-only table took an import";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(std::string(e.what()), "DigestTable: Cannot modify a read-only dataset");
  }
}

TEST_F(Import, ItSaysWhichLinesWereStoredBatchByBatch) {
  writeCatalogue({});
  std::string csv = "MO,YEAR,PAGE,TITLE\n";
  for (int i = 0; i < 2500; ++i) {
    // Line 2 + i; every 700th row is refused.
    csv += (i % 700 == 699 ? "13" : "01") + std::string(",1990,01,Row ") + std::to_string(i) + "\n";
  }
  writeFile("in.csv", csv);
  DigestTable table;
  table.open();
  DigestImport import(table, "in.csv");
  while (!import.check(1000)) {
  }
  EXPECT_EQ(import.rowsToAdd(), 2497);
  std::vector<std::string> afterEach;
  while (!import.addBatch()) afterEach.push_back(DigestImport::describe(import.storedLines()));
  afterEach.push_back(DigestImport::describe(import.storedLines()));
  EXPECT_EQ(afterEach, (std::vector<std::string>{"2-700, 702-1002", "2-700, 702-1400, 1402-2003",
                                                 "2-700, 702-1400, 1402-2100, 2102-2501"}));
}

TEST_F(Import, AFileChangedBetweenTheCheckAndTheAddingAddsNothing) {
  writeCatalogue({});
  writeFile("in.csv", "MO,YEAR,PAGE,TITLE\n05,1987,12,Alpha\n");
  DigestTable table;
  table.open();
  DigestImport import(table, "in.csv");
  while (!import.check(10)) {
  }
  writeFile("in.csv", "MO,YEAR,PAGE,TITLE\n05,1987,12,Alpha\n06,1987,12,Beta\n");
  try {
    import.addBatch();
    ADD_FAILURE() << "added";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(std::string(e.what()), "in.csv changed after it was checked; nothing was added from it.");
  }
  EXPECT_TRUE(keysInFile().empty());
}

// A writer killed at any moment of a long import leaves whole batches, in
// the file's order, and a table that verifies clean.
TEST_F(Import, AWriterKilledInTheMiddleLeavesWholeBatchesOnly) {
  constexpr int kRows = 4500;
  std::string csv = "MO,YEAR,PAGE,TITLE\n";
  for (int i = 0; i < kRows; ++i) {
    char row[64];
    std::snprintf(row, sizeof row, "%02d,%04d,%02d,Row %d\n", 1 + i % 12, 1900 + i % 97, i % 90, i);
    csv += row;
  }
  writeFile("in.csv", csv);
  std::mt19937 random(20261221);
  std::set<std::size_t> endings;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeCatalogue({testing::keyed("19000101")});
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      try {
        DigestTable table;
        table.open();
        DigestImport import(table, "in.csv");
        while (!import.check(1000)) {
        }
        for (bool done = false; !done;) {
          done = import.addBatch();
          if (::write(out[1], "b", 1) != 1) ::_exit(3);
        }
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(out[1]);
    // Killed after a few batches, at some moment of the next one.
    const int batches = static_cast<int>(random() % 4);
    char c;
    int reported = 0;
    while (reported < batches && ::read(out[0], &c, 1) == 1) ++reported;
    ::usleep(static_cast<useconds_t>(random() % 30000));
    ::kill(pid, SIGKILL);
    while (::read(out[0], &c, 1) == 1) ++reported;
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    auto table = dbf::Table::open("TBLVTDIG.DBF");  // rolls a torn batch back
    EXPECT_FALSE(std::filesystem::exists("TBLVTDIG.VTJ"));
    const std::size_t title = *table->findField("TITLE");
    std::vector<std::string> titles;
    for (std::uint32_t r = 2; r <= table->recordCount(); ++r) titles.push_back(table->readRecord(r).value(title).value_or(""));
    ASSERT_EQ(titles.size() % DigestImport::kBatchRows == 0 || titles.size() == kRows, true) << titles.size();
    EXPECT_GE(titles.size(), static_cast<std::size_t>(reported) * DigestImport::kBatchRows > kRows
                                 ? static_cast<std::size_t>(kRows)
                                 : static_cast<std::size_t>(reported) * DigestImport::kBatchRows);
    for (std::size_t i = 0; i < titles.size(); ++i) {
      ASSERT_EQ(titles[i], "Row " + std::to_string(i)) << "the rows go in in the file's order, once each";
    }
    endings.insert(titles.size());
    const auto report = table->verify();
    ASSERT_TRUE(report.ok) << report.problems.front();
  }
  EXPECT_GE(endings.size(), 2u) << "the kills landed after different batches";
}

}  // namespace
}  // namespace vtdig
