// Posting, settling, deleting and moving, and the rows a bound control is
// shown around the current row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::catalogueSpec;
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
  VTDIG_WRITE_OR_SKIP(table.settle());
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
  VTDIG_WRITE_OR_SKIP(table.first());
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
  VTDIG_WRITE_OR_SKIP(table.moveBy(1));
  EXPECT_EQ(table.fieldValue("KEY"), "2003");
  EXPECT_EQ(lines(table, 1, 0), (Lines{"2002", "2003*"}));
}

TEST_F(DigestTableRows, APostTheEngineRefusesKeepsTheRowAndIsTriedAgain) {
  dbf::TableSpec spec = catalogueSpec();
  spec.tags[0].unique = true;
  writeTable("TBLVTDIG.DBF", spec, {keyed("1999")});
  table.setActive(true);
  table.insert();
  table.setFieldValue("KEY", std::string("1999"));
  table.setFieldValue("TITLE", std::string("duplicate"));
  std::string first;
  try {
    table.post();
  } catch (const dbf::EngineError& e) {
    first = e.what();
  }
  if (first.empty()) GTEST_SKIP() << "the engine stores a duplicate key of a unique tag; no refusal to observe";
  EXPECT_EQ(first.rfind("DigestTable", 0), std::string::npos) << first;
  EXPECT_EQ(table.state(), DigestState::Insert);
  EXPECT_TRUE(table.isModified());
  EXPECT_EQ(table.fieldValue("TITLE"), "duplicate");

  std::string second;
  try {
    table.insert();  // settles the pending row first: the post is tried again
  } catch (const dbf::EngineError& e) {
    second = e.what();
  }
  EXPECT_EQ(second, first);
  EXPECT_EQ(table.state(), DigestState::Insert);
  EXPECT_EQ(table.fieldValue("TITLE"), "duplicate");
  EXPECT_TRUE(table.checkInvariants());
  table.setActive(false);
  EXPECT_EQ(keysInFile(), (Lines{"1999"}));
}

TEST_F(DigestTableRows, EditReadsTheRowAfreshAndShowsItsPendingValues) {
  open({"2001", "2002"});
  table.moveBy(1);
  {
    // Another program changes the row after we read it.
    auto other = dbf::Table::open("TBLVTDIG.DBF");
    dbf::Record r = other->readRecord(2);
    r.setValue(*other->findField("TITLE"), std::string("changed elsewhere"));
    VTDIG_WRITE_OR_SKIP(other->rewrite(2, r));
  }
  VTDIG_WRITE_OR_SKIP(table.edit());
  EXPECT_EQ(table.fieldValue("TITLE"), "changed elsewhere");
  table.setFieldValue("KEY", std::string("2000"));
  EXPECT_EQ(lines(table), (Lines{"2001", "2000*+"}));
  VTDIG_WRITE_OR_SKIP(table.post());
  EXPECT_EQ(lines(table), (Lines{"2000*", "2001"}));
  EXPECT_TRUE(table.checkInvariants());
}

TEST_F(DigestTableRows, DeleteMakesTheNextRowCurrentOrThePreviousAtTheEnd) {
  open({"2001", "2002", "2003"});
  table.moveBy(1);
  VTDIG_WRITE_OR_SKIP(table.deleteRecord());
  EXPECT_EQ(lines(table), (Lines{"2001", "2003*"}));
  VTDIG_WRITE_OR_SKIP(table.deleteRecord());
  EXPECT_EQ(lines(table), (Lines{"2001*"}));
  VTDIG_WRITE_OR_SKIP(table.deleteRecord());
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
