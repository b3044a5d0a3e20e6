// The rows a grid shows around the current row: which rows, and on which line
// the current one stands as the table moves, inserts, posts and is changed by
// another program.
#include "catalogue/DigestRowWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::keyed;
using testing::TempFolderTest;
using Lines = std::vector<std::string>;

// Follows the table as the grid does: every change it hears of reads the
// window again.
struct Follower : DigestSourceListener {
  explicit Follower(DigestRowWindow& w) : window(w) {}
  void stateChanged(DigestState s) override {
    if (s == DigestState::Closed) window.clear();
  }
  void rowsChanged() override { window.refresh(); }
  void currentRowChanged(long distance) override { window.moved(distance); }
  void fieldChanged(const DigestField&) override { window.currentValuesChanged(); }
  DigestRowWindow& window;
};

std::string key(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "k%02d", i);
  return buf;
}

class DigestRowWindowTest : public TempFolderTest {
 protected:
  // Rows k01..k<count>, written in reverse so that file order is not key order.
  void open(int count, int lines) {
    std::vector<testing::FixtureRow> rows;
    for (int i = count; i >= 1; --i) rows.push_back(keyed(key(i)));
    writeCatalogue(rows);
    source.setDataSet(&table);
    source.addListener(&follower);
    window.setSource(&source);
    window.setLines(lines);
    table.setActive(true);
  }
  void TearDown() override {
    source.removeListener(&follower);
    TempFolderTest::TearDown();
  }

  // The window as the user sees it: KEY per line, "*" on the current row,
  // "+" on a pending one; then "^" / "v" when rows lie above / below it.
  Lines shown() const {
    EXPECT_TRUE(window.checkInvariants());
    Lines out;
    if (window.hasRowsBefore()) out.push_back("^");
    for (const DigestRow& row : window.rows()) {
      std::string line = row.entry[DigestFieldId::KEY].value_or("<blank>");
      if (row.isCurrent) line += "*";
      if (row.isPending) line += "+";
      out.push_back(line);
    }
    if (window.hasRowsAfter()) out.push_back("v");
    return out;
  }

  DigestTable table;
  DigestSource source;
  DigestRowWindow window;
  Follower follower{window};
};

TEST_F(DigestRowWindowTest, MovesWalkToTheEdgeLinesThenScrollAndTheEndsFillTheWindow) {
  open(20, 5);
  EXPECT_EQ(shown(), (Lines{"k01*", "k02", "k03", "k04", "k05", "v"}));
  EXPECT_TRUE(window.currentIsFirst());

  struct Step {
    const char* what;
    void (*act)(DigestTable&);
    Lines expected;
  };
  const Step steps[] = {
      {"Down x3 walks down the lines", [](DigestTable& t) { for (int i = 0; i < 3; ++i) t.moveBy(1); },
       {"k01", "k02", "k03", "k04*", "k05", "v"}},
      {"Down x2 stops on the bottom line and scrolls", [](DigestTable& t) { t.moveBy(1); t.moveBy(1); },
       {"^", "k02", "k03", "k04", "k05", "k06*", "v"}},
      {"PgDn by the lines shown keeps the bottom line", [](DigestTable& t) { t.moveBy(5); },
       {"^", "k07", "k08", "k09", "k10", "k11*", "v"}},
      {"Up x2 walks up", [](DigestTable& t) { t.moveBy(-2); }, {"^", "k07", "k08", "k09*", "k10", "k11", "v"}},
      {"PgUp stops on the top line", [](DigestTable& t) { t.moveBy(-5); },
       {"^", "k04*", "k05", "k06", "k07", "k08", "v"}},
      {"last puts the last row on the bottom line", [](DigestTable& t) { t.last(); },
       {"^", "k16", "k17", "k18", "k19", "k20*"}},
      {"a position keeps the line", [](DigestTable& t) { t.moveToPosition(0.5); },
       {"^", "k07", "k08", "k09", "k10", "k11*", "v"}},
      {"first puts the first row on the top line", [](DigestTable& t) { t.first(); },
       {"k01*", "k02", "k03", "k04", "k05", "v"}},
      {"a position near the end sinks to fill the lines", [](DigestTable& t) { t.moveToPosition(0.85); },
       {"^", "k16", "k17", "k18*", "k19", "k20"}},
      {"a position near the start rises", [](DigestTable& t) { t.moveToPosition(0.0); },
       {"k01*", "k02", "k03", "k04", "k05", "v"}},
      {"Up on the first row stays", [](DigestTable& t) { t.moveBy(-1); }, {"k01*", "k02", "k03", "k04", "k05", "v"}},
      {"the end at the bottom line", [](DigestTable& t) { t.last(); t.moveBy(10); },
       {"^", "k16", "k17", "k18", "k19", "k20*"}},
  };
  for (const Step& s : steps) {
    s.act(table);
    EXPECT_EQ(shown(), s.expected) << s.what;
  }
  EXPECT_TRUE(window.currentIsLast());
  EXPECT_FALSE(window.currentIsFirst());
}

TEST_F(DigestRowWindowTest, ACatalogueSmallerThanTheGridShowsWhole) {
  open(3, 5);
  EXPECT_EQ(shown(), (Lines{"k01*", "k02", "k03"}));
  table.last();
  EXPECT_EQ(shown(), (Lines{"k01", "k02", "k03*"}));
  // Down past the last row: the new row on the next line.
  table.append();
  EXPECT_EQ(shown(), (Lines{"k01", "k02", "k03", "<blank>*+"}));
  // Up drops it: the last row is current on its own line again.
  table.cancel();
  EXPECT_EQ(shown(), (Lines{"k01", "k02", "k03*"}));
  table.setActive(false);
  EXPECT_EQ(shown(), Lines{});
  EXPECT_EQ(window.currentLine(), -1);
}

TEST_F(DigestRowWindowTest, AnEmptyCatalogueShowsNothingUntilARowIsBegun) {
  open(0, 5);
  EXPECT_EQ(shown(), Lines{});
  table.edit();  // on no rows: a new row
  EXPECT_EQ(shown(), (Lines{"<blank>*+"}));
  table.setFieldValue("KEY", "k07");
  EXPECT_EQ(shown(), (Lines{"k07*+"}));
  table.post();
  EXPECT_EQ(shown(), (Lines{"k07*"}));
}

TEST_F(DigestRowWindowTest, InsertTakesTheCurrentLineAndAppendScrollsAtTheBottom) {
  open(20, 5);
  table.moveBy(2);
  table.insert();
  EXPECT_EQ(shown(), (Lines{"k01", "k02", "<blank>*+", "k03", "k04", "v"}));
  table.cancel();
  EXPECT_EQ(shown(), (Lines{"k01", "k02", "k03*", "k04", "k05", "v"}));
  table.last();
  table.append();
  EXPECT_EQ(shown(), (Lines{"^", "k17", "k18", "k19", "k20", "<blank>*+"}));
  table.cancel();
  EXPECT_EQ(shown(), (Lines{"^", "k16", "k17", "k18", "k19", "k20*"}));
}

TEST_F(DigestRowWindowTest, ASavedRowStaysOnItsLineAtItsNewPlaceAndTheMoveGoesOnFromThere) {
  open(20, 5);
  table.moveBy(2);  // k03 on line 2
  table.edit();
  table.setFieldValue("KEY", "k10x");
  EXPECT_EQ(shown(), (Lines{"k01", "k02", "k10x*+", "k04", "k05", "v"}));
  // Down saves, then goes on from the saved row's new place.
  EXPECT_EQ(table.moveBy(1), 1);
  EXPECT_EQ(shown(), (Lines{"^", "k09", "k10", "k10x", "k11*", "k12", "v"}));
  // A field written into the current row shows without another read.
  table.edit();
  table.setFieldValue("TITLE", "retitled");
  ASSERT_EQ(window.rows()[3].entry[DigestFieldId::TITLE], std::optional<std::string>("retitled"));
}

TEST_F(DigestRowWindowTest, RowsAnotherProgramAddsAboveKeepTheCurrentRowOnItsLine) {
  open(20, 5);
  table.moveBy(8);  // k09 on the bottom line
  table.moveBy(-2);  // k07 on line 2
  ASSERT_EQ(shown(), (Lines{"^", "k05", "k06", "k07*", "k08", "k09", "v"}));
  {
    DigestTable other;
    other.setActive(true);
    for (const char* k : {"k06a", "k06b", "k00"}) {
      other.insert();
      other.setFieldValue("KEY", std::string(k));
      other.post();
    }
  }
  window.refresh();
  EXPECT_EQ(shown(), (Lines{"^", "k06a", "k06b", "k07*", "k08", "k09", "v"}))
      << "the current row is k07 still, on its line; the rows before it changed";
}

TEST_F(DigestRowWindowTest, MoreLinesReadMoreRowsAndFewerKeepTheCurrentRowInView) {
  open(20, 5);
  table.moveBy(4);
  window.setLines(8);
  EXPECT_EQ(shown(), (Lines{"k01", "k02", "k03", "k04", "k05*", "k06", "k07", "k08", "v"}));
  window.setLines(2);
  EXPECT_EQ(shown(), (Lines{"^", "k04", "k05*", "v"}));
  window.setLines(0);
  EXPECT_EQ(window.lines(), 1);
  EXPECT_EQ(shown(), (Lines{"^", "k05*", "v"}));
}

}  // namespace
}  // namespace vtdig
