// Find, Go to and Undo delete on the table: what row becomes current,
// checked against a simple model of the catalogue (its rows sorted by key).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DigestFind.h"
#include "catalogue/DigestTable.h"
#include "engine/Table.h"

namespace vtdig {
namespace {

using testing::TempFolderTest;

struct Row {
  std::string key, title;
};

class Commands : public TempFolderTest {
 protected:
  // Writes the rows (in this physical order) and opens the table on them.
  void open(const std::vector<Row>& rows) {
    std::vector<testing::FixtureRow> fixture;
    for (const Row& r : rows) fixture.push_back({{"KEY", r.key}, {"TITLE", r.title}});
    writeCatalogue(fixture);
    model = rows;
    std::stable_sort(model.begin(), model.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    table.open();
  }
  // Makes the row with this key current.
  void at(const std::string& key) {
    table.first();
    while (table.fieldValue("KEY") != key) ASSERT_EQ(table.moveBy(1), 1) << key;
  }
  // The model's answer: the key of the next (previous) row after start, in
  // key order, wrapping once and ending with start itself, whose title
  // holds text folded; nullopt when none does.
  std::optional<std::string> modelFind(const std::string& start, const std::string& text, bool forward) {
    // ASCII and the Latin-1 capitals of the rows here: "É" (C3 89) is "é" (C3 A9).
    const auto folded = [](std::string s) {
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] + 32);
        if (s[i] == '\xC3' && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9E && s[i + 1] != '\x97')
          s[i + 1] = static_cast<char>(s[i + 1] + 0x20);
      }
      return s;
    };
    const std::size_t n = model.size();
    std::size_t from = 0;
    while (from < n && model[from].key != start) ++from;
    for (std::size_t step = 1; step <= n; ++step) {
      const std::size_t i = forward ? (from + step) % n : (from + n - step % n) % n;
      if (folded(model[i].title).find(folded(text)) != std::string::npos) return model[i].key;
    }
    return std::nullopt;
  }
  // Runs a search to its end, a few rows at a time; the current row after it.
  DigestFind::Outcome find(const std::string& text, DigestFind::Direction direction, bool* wrapped = nullptr) {
    DigestFind search(table, text, direction);
    DigestFind::Outcome outcome;
    while ((outcome = search.step(2)) == DigestFind::Outcome::Searching) {
    }
    if (outcome == DigestFind::Outcome::Found) search.makeCurrent();
    if (wrapped) *wrapped = search.wrapped();
    return outcome;
  }

  std::vector<Row> model;
  DigestTable table;
};

const std::vector<Row> kRows = {
    {"19900512", "The Bridge at Velt"}, {"19850103", "Alpha Notes"},    {"20011140", "Gamma Rays over the Valley"},
    {"19870101", "Bridges of the North"}, {"19950707", "café society"}, {"19990909", "ÉTÉ AU CAFÉ"},
    {"20050505", "The last word"},
};

TEST_F(Commands, FindMakesCurrentTheRowTheModelFindsInEitherDirection) {
  open(kRows);
  struct Case {
    const char* start;
    const char* text;
    bool forward;
  };
  const std::vector<Case> cases = {
      {"19850103", "alpha", true},    // only the row it starts from: found again after a round
      {"19850103", "BRIDGE", true},   // the next row
      {"19870101", "bridge", true},   // the middle
      {"19900512", "word", true},     // the last row
      {"20050505", "bridge", true},   // wraps to the first rows
      {"19900512", "bridge", false},  // back one
      {"19850103", "the", false},     // wraps back to the last
      {"19850103", "CAFÉ", true},     // é folded: "café", "ÉTÉ AU CAFÉ"
      {"19950707", "été", true},
      {"19850103", "nothing like it", true},
      {"20011140", "nothing like it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.text + (c.forward ? " next" : " previous"));
    at(c.start);
    const auto expected = modelFind(c.start, c.text, c.forward);
    const auto outcome = find(c.text, c.forward ? DigestFind::Direction::Next : DigestFind::Direction::Previous);
    EXPECT_EQ(outcome, expected ? DigestFind::Outcome::Found : DigestFind::Outcome::NotFound);
    EXPECT_EQ(table.fieldValue("KEY"), expected ? *expected : std::string(c.start)) << "no match moves nothing";
    EXPECT_TRUE(table.checkInvariants());
  }
}

TEST_F(Commands, FindSaysWhenItWrappedAndSavesAPendingEditFirst) {
  open(kRows);
  at("20011140");
  bool wrapped = false;
  EXPECT_EQ(find("alpha", DigestFind::Direction::Next, &wrapped), DigestFind::Outcome::Found);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(find("bridge", DigestFind::Direction::Next, &wrapped), DigestFind::Outcome::Found);
  EXPECT_FALSE(wrapped);
  EXPECT_EQ(table.fieldValue("KEY"), "19870101");

  // A title typed into the current row, not yet saved, is saved and searched.
  table.edit();
  table.setFieldValue("TITLE", std::string("Zebra Crossing"));
  EXPECT_EQ(find("zebra", DigestFind::Direction::Next), DigestFind::Outcome::Found);
  EXPECT_EQ(table.state(), DigestState::Browse);
  EXPECT_EQ(table.fieldValue("KEY"), "19870101");
  EXPECT_EQ(table.fieldValue("TITLE"), "Zebra Crossing");
}

TEST_F(Commands, ASaveTheTableRefusesEndsTheFindBeforeItSearches) {
  dbf::TableDefinition unique = testing::catalogueDefinition();
  unique.tags[0].unique = true;
  testing::writeTable("TBLVTDIG.DBF", unique, {testing::keyed("1985"), testing::keyed("1990")});
  table.open();
  table.edit();
  table.setFieldValue("KEY", std::string("1990"));
  try {
    DigestFind search(table, "t", DigestFind::Direction::Next);
    ADD_FAILURE() << "searched";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::DuplicateKey);
  }
  EXPECT_EQ(table.state(), DigestState::Edit);
  EXPECT_EQ(table.fieldValue("KEY"), "1990");
  EXPECT_EQ(table.fieldValue("TITLE"), "t1985");
}

TEST_F(Commands, ASearchGoesOnWhereItStoodAfterAnotherProgramDeletesThatRow) {
  open(kRows);
  at("19850103");
  DigestFind search(table, "word", DigestFind::Direction::Next);
  ASSERT_EQ(search.step(1), DigestFind::Outcome::Searching);  // stands on 19870101 now
  {
    auto other = dbf::Table::open("TBLVTDIG.DBF");
    const auto key = *other->findField("KEY");
    for (std::uint32_t r = 1; r <= other->recordCount(); ++r)
      if (other->readRecord(r).value(key) == "19870101") other->markDeleted(r);
  }
  DigestFind::Outcome outcome;
  while ((outcome = search.step(1)) == DigestFind::Outcome::Searching) {
  }
  EXPECT_EQ(outcome, DigestFind::Outcome::Found);
  search.makeCurrent();
  EXPECT_EQ(table.fieldValue("KEY"), "20050505");
}

TEST_F(Commands, ASearchWhoseTableClosedMeanwhileSaysSo) {
  open(kRows);
  DigestFind search(table, "nothing like it", DigestFind::Direction::Next);
  ASSERT_EQ(search.step(1), DigestFind::Outcome::Searching);
  table.close();
  try {
    search.step(10);
    ADD_FAILURE() << "searched a closed table";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(e.kind(), CatalogueError::Kind::ClosedDataset);
  }
  // Opened again, it goes on from the row it stood on, with a cursor of the new open.
  table.open();
  DigestFind::Outcome outcome;
  while ((outcome = search.step(1)) == DigestFind::Outcome::Searching) {
  }
  EXPECT_EQ(outcome, DigestFind::Outcome::NotFound);
  EXPECT_EQ(search.walked(), static_cast<long>(kRows.size()));
}

TEST_F(Commands, FindOnAnEmptyCatalogueFindsNothing) {
  open({});
  EXPECT_EQ(find("x", DigestFind::Direction::Next), DigestFind::Outcome::NotFound);
  EXPECT_EQ(find("x", DigestFind::Direction::Previous), DigestFind::Outcome::NotFound);
}

TEST_F(Commands, GoToMakesCurrentTheFirstRowAtOrAfterTheYearOrTheMonth) {
  open(kRows);
  struct Case {
    const char* prefix;
    const char* current;
  };
  const std::vector<Case> cases = {
      {"1800", "19850103"},    // before the first row
      {"1985", "19850103"},    // a year with a row
      {"1986", "19870101"},    // between rows
      {"1999", "19990909"},
      {"199909", "19990909"},  // a year and a month
      {"199910", "20011140"},  // a month after the year's last row
      {"2005", "20050505"},
      {"2006", "20050505"},    // past the last row: the last row
      {"9999", "20050505"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    table.first();
    table.moveToKey(c.prefix);
    EXPECT_EQ(table.fieldValue("KEY"), c.current);
    EXPECT_TRUE(table.checkInvariants());
  }
  // A pending row is saved first.
  table.first();
  table.edit();
  table.setFieldValue("TITLE", std::string("Saved by the move"));
  table.moveToKey("2001");
  EXPECT_EQ(table.fieldValue("KEY"), "20011140");
  table.first();
  EXPECT_EQ(table.fieldValue("TITLE"), "Saved by the move");
}

TEST_F(Commands, UndoDeleteBringsBackTheLastDeletedRowsInTurnAtTheirPlaces) {
  open(kRows);
  std::vector<std::string> keys;
  for (const Row& r : model) keys.push_back(r.key);
  // Deletes three rows; the model loses them too.
  std::vector<std::string> deleted;
  for (const char* key : {"19900512", "20050505", "19850103"}) {
    at(key);
    table.deleteRecord();
    deleted.push_back(key);
  }
  EXPECT_TRUE(table.canUndoDelete());
  // Each undo: the most recent first, current at its place.
  while (!deleted.empty()) {
    table.first();
    table.undoDelete();
    EXPECT_EQ(table.fieldValue("KEY"), deleted.back());
    deleted.pop_back();
    std::vector<std::string> shown;
    for (const DigestRow& r : table.rowsAround(0, 20)) shown.push_back(r.entry[DigestFieldId::KEY].value_or(""));
    std::vector<std::string> expected;
    for (const std::string& k : keys) {
      if (std::find(deleted.begin(), deleted.end(), k) == deleted.end() && k >= *table.fieldValue("KEY"))
        expected.push_back(k);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(table.checkInvariants());
  }
  EXPECT_FALSE(table.canUndoDelete());
  try {
    table.undoDelete();
    ADD_FAILURE() << "undid nothing";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(e.kind(), CatalogueError::Kind::CannotUndo);
    EXPECT_EQ(std::string(e.what()), "DigestTable: No row deleted here is left to bring back");
  }
  std::vector<std::string> file = keysInFile();
  std::sort(file.begin(), file.end());
  EXPECT_EQ(file, keys);
}

TEST_F(Commands, UndoDeleteLeavesARowAnotherProgramChangedSince) {
  open(kRows);
  at("19950707");
  const std::uint32_t recno = table.recno();
  table.deleteRecord();
  at("19870101");
  table.deleteRecord();
  {
    // Another program brings the last one back itself, and rewrites the first.
    auto other = dbf::Table::open("TBLVTDIG.DBF");
    const auto title = *other->findField("TITLE");
    for (std::uint32_t r = 1; r <= other->recordCount(); ++r) {
      dbf::Record record = other->readRecord(r);
      if (record.value(title) == "Bridges of the North") {
        ASSERT_TRUE(other->recall(r, record));
      }
    }
    dbf::Record changed = other->readRecord(recno);
    changed.setValue(title, std::string("changed elsewhere"));
    other->rewrite(recno, changed);
  }
  for (int i = 0; i < 2; ++i) {
    try {
      table.undoDelete();
      ADD_FAILURE() << "undid a row another program changed";
    } catch (const CatalogueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "DigestTable: The deleted row was changed by another program since it was deleted; it cannot be "
                "brought back");
    }
  }
  EXPECT_FALSE(table.canUndoDelete());
  auto check = dbf::Table::open("TBLVTDIG.DBF");
  EXPECT_TRUE(check->readRecord(recno).isDeleted()) << "the changed row stays deleted";
}

TEST_F(Commands, OnlyDeletesOfThisOpenAreUndone) {
  open(kRows);
  at("19950707");
  table.deleteRecord();
  table.close();
  table.open();
  EXPECT_FALSE(table.canUndoDelete());
}

}  // namespace
}  // namespace vtdig
