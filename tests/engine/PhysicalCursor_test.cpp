// Walking the physical record order, and seeing another program's appends.
#include <gtest/gtest.h>

#include <fstream>

#include "DbfFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using dbftest::TempFolder;

// Records 1..n; those listed in deleted carry '*'.
std::vector<std::uint8_t> table(std::uint32_t n, const std::vector<std::uint32_t>& deleted) {
  dbftest::DbfImage t;
  t.fields = {{"N", 'C', 3}};
  for (std::uint32_t r = 1; r <= n; ++r) {
    const bool gone = std::find(deleted.begin(), deleted.end(), r) != deleted.end();
    std::string n3 = std::to_string(r);
    // A record is four bytes: the deletion mark and three digits, so record 7 is " 007". n must
    // stay below 1000, or the unsigned 3 - n3.size() wraps and the string constructor throws.
    t.records.push_back((gone ? "*" : " ") + std::string(3 - n3.size(), '0') + n3);
  }
  return t.bytes();
}

// Reads recno() only after a move has succeeded, so a table with no visible record yields an empty
// list.
std::vector<std::uint32_t> walk(dbf::Cursor& c, bool forward) {
  std::vector<std::uint32_t> seen;
  for (bool ok = forward ? c.first() : c.last(); ok; ok = forward ? c.next() : c.prior()) seen.push_back(c.recno());
  return seen;
}

struct WalkCase {
  std::uint32_t count;
  std::vector<std::uint32_t> deleted;
  bool showDeleted;
  std::vector<std::uint32_t> visible;
};

TEST(PhysicalCursor, WalksVisibleRecordsBothWays) {
  const WalkCase cases[] = {
      {5, {}, false, {1, 2, 3, 4, 5}},
      {5, {1, 3, 5}, false, {2, 4}},
      {5, {1, 3, 5}, true, {1, 2, 3, 4, 5}},
      {3, {1, 2, 3}, false, {}},
      {0, {}, false, {}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    dbftest::writeFile(dir.file("T.DBF"), table(c.count, c.deleted));
    auto t = dbf::Table::open(dir.file("T.DBF"));
    auto cursor = t->cursor(std::nullopt);
    EXPECT_FALSE(cursor.isPositioned());
    // A cursor without a position does not start at the first record on next(); walk() has to call
    // first() or last().
    EXPECT_FALSE(cursor.next());
    cursor.setShowDeleted(c.showDeleted);
    EXPECT_EQ(walk(cursor, true), c.visible);
    auto back = c.visible;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(walk(cursor, false), back);
    if (!c.visible.empty()) {
      // The backward walk ended with a failed prior(), which leaves the cursor on the first
      // visible record.
      EXPECT_EQ(cursor.record().value(0), "00" + std::to_string(c.visible.front()));
      EXPECT_EQ(cursor.key(), "");
    }
  }
}

TEST(PhysicalCursor, MovesToAFractionAndReportsPosition) {
  TempFolder dir;
  dbftest::writeFile(dir.file("T.DBF"), table(101, {51, 52}));
  auto t = dbf::Table::open(dir.file("T.DBF"));
  auto c = t->cursor(std::nullopt);
  // 101 records span 100 steps, so 0.25 lands on 1 + 25 = 26. 0.5 lands on 51, which is deleted,
  // and moves forward to 53. Fractions outside 0 to 1 are clamped to the ends.
  const std::pair<double, std::uint32_t> cases[] = {{0.0, 1}, {1.0, 101}, {0.25, 26}, {0.5, 53}, {-3, 1}, {7, 101}};
  for (const auto& [fraction, recno] : cases) {
    ASSERT_TRUE(c.moveTo(fraction));
    EXPECT_EQ(c.recno(), recno) << fraction;
    // The position comes from the record reached, not the fraction asked for: 0.5 reports 0.52.
    EXPECT_DOUBLE_EQ(c.position(), (recno - 1) / 100.0);
  }
  c.first();
  EXPECT_EQ(c.skip(60), 60);
  EXPECT_EQ(c.recno(), 63u);  // 51 and 52 passed over
  // skip() returns the visible records actually passed, signed by direction, so running into the
  // start gives -60.
  EXPECT_EQ(c.skip(-1000), -60);
  EXPECT_EQ(c.recno(), 1u);
  EXPECT_TRUE(c.seekEntry("", 50));
  EXPECT_FALSE(c.seekEntry("", 51));  // deleted and hidden
  // The failed seek for 51 has not moved the cursor off 50.
  EXPECT_EQ(c.recno(), 50u);
  EXPECT_FALSE(c.seekEntry("", 102));
}

// Changes the file behind the open table's back. The file must end in its 0x1A marker, which the
// new record overwrites; an empty record leaves the marker alone and changes just the count.
void appendRaw(const std::string& path, const std::string& record, std::uint32_t newCount, bool countFirst) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  auto writeCount = [&] {
    f.seekp(4);
    // The count is little-endian at bytes 4 to 7: 3 becomes 03 00 00 00.
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>(newCount >> (8 * i)));
  };
  if (countFirst) writeCount();
  f.seekp(0, std::ios::end);
  f.seekp(-1, std::ios::cur);  // over the 0x1A
  if (!record.empty()) f << record << '\x1A';
  if (!countFirst) writeCount();
}

TEST(PhysicalCursor, SeesRecordsAnotherProgramAppended) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  dbftest::writeFile(path, table(2, {}));
  auto t = dbf::Table::open(path);
  auto c = t->cursor(std::nullopt);
  ASSERT_TRUE(c.last());
  // The cursor stays on record 2 after this failure, which is why a later next() can reach record
  // 3.
  EXPECT_FALSE(c.next());

  // Half an append: the count is written, the record not yet.
  appendRaw(path, "", 3, true);
  EXPECT_EQ(t->recordCount(), 2u);
  EXPECT_FALSE(c.next());

  appendRaw(path, " 003", 3, false);
  ASSERT_TRUE(c.next());
  EXPECT_EQ(c.recno(), 3u);
  EXPECT_EQ(t->readRecord(3).value(0), "003");
  EXPECT_EQ(t->recordCount(), 3u);
}

TEST(PhysicalCursor, TableThatShrankIsRefusedNotFaulted) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  dbftest::writeFile(path, table(500, {}));
  auto t = dbf::Table::open(path);
  ASSERT_EQ(t->readRecord(500).value(0), "500");
  // 65 bytes of header (32, one 32-byte field descriptor, a terminator) and ten 4-byte records;
  // the header still claims 500.
  std::filesystem::resize_file(path, 65 + 4 * 10);
  try {
    t->recordCount();
    FAIL();
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::CorruptTable);
    EXPECT_EQ(e.text(), "Corrupt table: the file shrank; it holds 10 of its 500 records.");
  }
}

}  // namespace
