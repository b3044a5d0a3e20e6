// Posting, settling, deleting and moving, and the rows a bound control is
// shown around the current row.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::catalogueDefinition;
using testing::keyed;
using testing::TempFolderTest;
using testing::writeTable;

// The lines a grid would show: the KEY of each row, "*" marking the current
// one and "+" a pending one.
std::vector<std::string> lines(const DigestTable& t, int before = 10, int after = 10) {
  std::vector<std::string> out;
  for (const DigestRow& row : t.rowsAround(before, after)) {
    std::string line = row.entry[DigestFieldId::KEY].value_or("<null>");
    if (row.isCurrent) line += "*";
    if (row.isPending) line += "+";
    out.push_back(line);
  }
  return out;
}

using Lines = std::vector<std::string>;

class DigestTableRows : public TempFolderTest {
 protected:
  void open(const std::vector<std::string>& keys) {
    std::vector<testing::FixtureRow> rows;
    for (const std::string& k : keys) rows.push_back(keyed(k));
    writeCatalogue(rows);
    table.setActive(true);
  }
  DigestTable table;
};

TEST_F(DigestTableRows, BrowseShowsRowsInKeyOrderAroundTheCurrentOne) {
  open({"2003", "2001", "2005", "2002", "2004"});
  EXPECT_EQ(lines(table), (Lines{"2001*", "2002", "2003", "2004", "2005"}));
  EXPECT_EQ(table.moveBy(2), 2);
  EXPECT_EQ(lines(table, 1, 1), (Lines{"2002", "2003*", "2004"}));
  EXPECT_EQ(table.moveBy(10), 2);
  EXPECT_EQ(lines(table, 1, 1), (Lines{"2004", "2005*"}));
  EXPECT_EQ(table.moveBy(-10), -4);
  EXPECT_EQ(table.fieldValue("KEY"), "2001");
  table.last();
  EXPECT_EQ(table.fieldValue("KEY"), "2005");
  table.first();
  EXPECT_EQ(table.fieldValue("KEY"), "2001");
  table.moveToPosition(1.0);
  EXPECT_EQ(table.fieldValue("KEY"), "2005");
  EXPECT_GT(table.position(), 0.5);
  EXPECT_LE(table.position(), 1.0);
}

TEST_F(DigestTableRows, APendingRowTakesTheCurrentLineOrFollowsTheLast) {
  open({"2001", "2002", "2003"});
  table.moveBy(1);
  table.insert();
  EXPECT_EQ(lines(table), (Lines{"2001", "<null>*+", "2002", "2003"}));
  EXPECT_EQ(lines(table, 0, 1), (Lines{"<null>*+", "2002"}));
  table.setFieldValue("KEY", std::string("9999"));
  EXPECT_EQ(lines(table, 1, 0), (Lines{"2001", "9999*+"}));
  table.cancel();
  EXPECT_EQ(lines(table), (Lines{"2001", "2002*", "2003"}));
  table.append();
  EXPECT_EQ(lines(table, 2, 5), (Lines{"2002", "2003", "<null>*+"}));
  // A control whose top line is the current row asks for none before it.
  EXPECT_EQ(lines(table, 0, 5), (Lines{"<null>*+"}));
  table.cancel();
  EXPECT_EQ(table.fieldValue("KEY"), "2003");
}

TEST_F(DigestTableRows, InsertIntoAnEmptyTableShowsOnlyThePendingRow) {
  open({});
  EXPECT_TRUE(table.isEmpty());
  EXPECT_EQ(lines(table), Lines{});
  table.edit();  // no rows: edit starts an insert
  EXPECT_EQ(table.state(), DigestState::Insert);
  EXPECT_EQ(lines(table), (Lines{"<null>*+"}));
}

TEST_F(DigestTableRows, SettlingCancelsAnUnmodifiedRowAndPostsAModifiedOne) {
  open({"2001", "2003"});
  table.insert();
  table.first();
  EXPECT_EQ(table.state(), DigestState::Browse);
  EXPECT_EQ(keysInFile(), (Lines{"2001", "2003"}));

  table.insert();
  table.setFieldValue("KEY", std::string("2002"));
  table.settle();
  EXPECT_EQ(table.state(), DigestState::Browse);
  EXPECT_EQ(lines(table), (Lines{"2001", "2002*", "2003"}));
  EXPECT_EQ(keysInFile(), (Lines{"2001", "2003", "2002"}));
  EXPECT_TRUE(table.checkInvariants());
}

// The value a control still holds (an open cell editor) is collected first,
// so it is posted with the row, and counts as a change on its own.
TEST_F(DigestTableRows, SettlingCollectsValuesHeldByControlsFirst) {
  struct Editor : DigestSourceListener {
    DigestTable* table = nullptr;
    std::optional<std::string> held;
    void updateData() override {
      if (held) table->setFieldValue("KEY", std::exchange(held, std::nullopt));
    }
  } editor;
  open({"2001", "2003"});
  DigestSource source(&table);
  editor.table = &table;
  source.addListener(&editor);
  table.insert();
  editor.held = "2004";
  table.first();
  EXPECT_EQ(keysInFile(), (Lines{"2001", "2003", "2004"}));
  EXPECT_EQ(table.fieldValue("KEY"), "2001");
  source.removeListener(&editor);
}

TEST_F(DigestTableRows, APostedRowIsCurrentAtItsPlaceAndAMoveGoesOnFromThere) {
  open({"2001", "2003", "2005"});
  table.last();
  table.insert();
  table.setFieldValue("KEY", std::string("2002"));
  table.setFieldValue("TITLE", std::string("new"));
  table.moveBy(1);
  EXPECT_EQ(table.fieldValue("KEY"), "2003");
  EXPECT_EQ(lines(table, 1, 0), (Lines{"2002", "2003*"}));
}

// Runs body in a child process (so that a file-size limit set there cannot
// touch the test runner) and returns what it reported.
std::string reportFromChild(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(out[0]);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& e) {
      report += std::string("thrown: ") + e.what();
    }
    (void)!::write(out[1], report.data(), report.size());
    std::_Exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return report;
}

// The engine refuses a post: the row stays in insert with all its values and
// nothing reaches the file; the next insert tries that row again (and is
// refused the same way); once the cause is gone it goes in, once.
TEST_F(DigestTableRows, APostTheEngineRefusesKeepsTheRowAndIsTriedAgain) {
  struct Case {
    const char* name;
    bool uniqueTag;
    std::string key;
    std::string refusal;  // the engine's text, which begins the message
    std::function<void()> cause;
    std::function<void(DigestTable&)> removeCause;
  };
  const auto limitFileSize = [](rlim_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const Case cases[] = {
      {"duplicate in a unique tag", true, "1999", "Key violation.", [] {},
       [](DigestTable& t) { t.setFieldValue("KEY", std::string("2000")); }},
      // The table cannot grow by a byte; its journal, far smaller, still fits.
      {"full disk", false, "2000", "Insufficient disk space.",
       [&] {
         std::signal(SIGXFSZ, SIG_IGN);  // else the kernel ends the writer instead of failing the write
         limitFileSize(static_cast<rlim_t>(std::filesystem::file_size("TBLVTDIG.DBF")));
       },
       [&](DigestTable&) { limitFileSize(RLIM_INFINITY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dbf::TableDefinition definition = catalogueDefinition();
    definition.tags[0].unique = c.uniqueTag;
    std::vector<testing::FixtureRow> rows;
    Lines keys;
    for (int year = 1960; year < 2000; ++year) {
      keys.push_back(std::to_string(year));
      rows.push_back(keyed(keys.back()));
    }
    writeTable("TBLVTDIG.DBF", definition, rows);

    const std::string report = reportFromChild([&] {
      DigestTable t;
      t.setActive(true);
      t.insert();
      t.setFieldValue("KEY", c.key);
      t.setFieldValue("TITLE", std::string("refused"));
      const auto held = [&] {
        return std::string(toString(t.state())) + (t.isModified() ? " modified " : " clean ") +
               t.fieldValue("KEY").value_or("<null>") + " " + t.fieldValue("TITLE").value_or("<null>") + "\n";
      };
      const auto refusal = [&](const std::function<void()>& op) -> std::string {
        try {
          op();
        } catch (const dbf::EngineError& e) {
          return e.what();
        }
        return "accepted";
      };
      c.cause();
      const std::string first = refusal([&] { t.post(); });
      std::string out = "post: " + first.substr(0, first.find('\n')) + "\n" + held();
      const std::string second = refusal([&] { t.insert(); });
      out += std::string("insert: ") + (second == first ? "the same refusal" : second) + "\n" + held();
      c.removeCause(t);
      t.insert();
      out += "after the cause is gone: " + held();
      return out;
    });
    EXPECT_EQ(report, "post: " + c.refusal + "\ninsert modified " + c.key + " refused\n" +
                          "insert: the same refusal\ninsert modified " + c.key + " refused\n" +
                          "after the cause is gone: insert clean <null> <null>\n");
    Lines expected = keys;
    expected.push_back("2000");
    EXPECT_EQ(keysInFile(), expected);
  }
}

// The same for a row being edited: it stays in edit, with its values and its
// lock, and the file keeps the row as it was.
TEST_F(DigestTableRows, ARefusedRewriteKeepsTheEditedRow) {
  dbf::TableDefinition definition = catalogueDefinition();
  definition.tags[0].unique = true;
  writeTable("TBLVTDIG.DBF", definition, {keyed("1998"), keyed("1999")});
  table.setActive(true);
  table.edit();
  table.setFieldValue("KEY", std::string("1999"));
  try {
    table.post();
    FAIL() << "a duplicate key was stored";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.text(), "Key violation.");
  }
  EXPECT_EQ(table.state(), DigestState::Edit);
  EXPECT_TRUE(table.isModified());
  EXPECT_EQ(lines(table), (Lines{"1999*+", "1999"}));
  EXPECT_TRUE(table.checkInvariants());
  table.setFieldValue("KEY", std::string("2000"));
  table.post();
  EXPECT_EQ(lines(table), (Lines{"1999", "2000*"}));
  table.setActive(false);
  EXPECT_EQ(keysInFile(), (Lines{"2000", "1999"}));
}

TEST_F(DigestTableRows, EditReadsTheRowAfreshAndShowsItsPendingValues) {
  open({"2001", "2002"});
  table.moveBy(1);
  {
    // Another program changes the row after we read it.
    auto other = dbf::Table::open("TBLVTDIG.DBF");
    dbf::Record r = other->readRecord(2);
    r.setValue(*other->findField("TITLE"), std::string("changed elsewhere"));
    other->rewrite(2, r);
  }
  table.edit();
  EXPECT_EQ(table.fieldValue("TITLE"), "changed elsewhere");
  table.setFieldValue("KEY", std::string("2000"));
  EXPECT_EQ(lines(table), (Lines{"2001", "2000*+"}));
  table.post();
  EXPECT_EQ(lines(table), (Lines{"2000*", "2001"}));
  EXPECT_TRUE(table.checkInvariants());
}

// Another program deleted the row after we showed it. Editing it would post
// the user's changes into a deleted record, where no one sees them again:
// the edit is refused instead, and the row is left free for others.
TEST_F(DigestTableRows, EditOfARowDeletedElsewhereIsRefused) {
  open({"2001", "2002"});
  {
    auto other = dbf::Table::open("TBLVTDIG.DBF");
    other->markDeleted(1);
  }
  try {
    table.edit();
    FAIL() << "edited a deleted row";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::RecordNotFound);
    EXPECT_EQ(e.text(), "Record/Key deleted.");
  }
  EXPECT_EQ(table.state(), DigestState::Browse);
  EXPECT_TRUE(table.checkInvariants());
  auto other = dbf::Table::open("TBLVTDIG.DBF");
  other->lockRecord(1);  // not left locked
  other->unlockRecord(1);
  EXPECT_EQ(keysInFile(), Lines{"2002"});
}

TEST_F(DigestTableRows, DeleteMakesTheNextRowCurrentOrThePreviousAtTheEnd) {
  open({"2001", "2002", "2003"});
  table.moveBy(1);
  table.deleteRecord();
  EXPECT_EQ(lines(table), (Lines{"2001", "2003*"}));
  table.deleteRecord();
  EXPECT_EQ(lines(table), (Lines{"2001*"}));
  table.deleteRecord();
  EXPECT_EQ(lines(table), Lines{});
  EXPECT_TRUE(table.isEmpty());
  EXPECT_EQ(keysInFile(), Lines{});
  try {
    table.deleteRecord();
    FAIL() << "deleted from an empty table";
  } catch (const CatalogueError& e) {
    EXPECT_STREQ(e.what(), "DigestTable: Cannot perform this operation on an empty dataset");
  }
}

TEST_F(DigestTableRows, TheSourceHearsEveryChange) {
  struct Recorder : DigestSourceListener {
    std::vector<std::string> events;
    void stateChanged(DigestState s) override { events.push_back(std::string("state ") + toString(s)); }
    void rowsChanged() override { events.push_back("rows"); }
    void currentRowChanged(long d) override { events.push_back("current " + std::to_string(d)); }
    void updateData() override { events.push_back("updateData"); }
  } recorder;
  writeCatalogue({keyed("2001"), keyed("2002")});
  DigestSource source(&table);
  source.addListener(&recorder);
  table.setActive(true);
  table.moveBy(1);
  table.insert();
  table.moveBy(-1);
  table.setActive(false);
  EXPECT_EQ(recorder.events,
            (Lines{"state browse", "rows", "current 1", "state insert", "rows", "updateData", "state browse", "rows",
                   "current -1", "state closed"}));
  EXPECT_EQ(source.state(), DigestState::Closed);
  source.removeListener(&recorder);
}

}  // namespace
}  // namespace vtdig
