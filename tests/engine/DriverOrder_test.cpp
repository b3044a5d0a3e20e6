// Tables another dBASE engine wrote with collating language drivers
// (tests/fixtures/collation): read in every order as that engine lists it,
// verified clean, and kept in the driver's order through our writes, with
// the order checked against the driver's rank table and a sorted list, not
// against the engine's own comparison. Also the claims that do not hold: a
// driver byte that says binary over keys in a national order, and a driver
// this program does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DbfFixture.h"
#include "TdbfPeer.h"
#include "engine/EngineError.h"
#include "engine/Record.h"
#include "engine/Reindexer.h"
#include "engine/Table.h"

namespace {

using dbftest::TempFolder;

const std::filesystem::path kTables = std::filesystem::path(VTDIG_FIXTURES) / "collation" / "tables";
const std::filesystem::path kOrders = std::filesystem::path(VTDIG_FIXTURES) / ".." / ".." / "engine" / "data" / "collation";

// A driver's rank of every byte, read from its rank file.
using Ranks = std::array<int, 256>;

Ranks ranksOf(const std::string& driverFile) {
  Ranks ranks{};
  ranks.fill(-1);
  std::ifstream in(kOrders / driverFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cells(line);
    std::string byte;
    int rank = 0;
    cells >> byte >> rank;
    ranks[static_cast<std::size_t>(std::stoi(byte, nullptr, 16))] = rank;
  }
  return ranks;
}

Ranks binaryRanks() {
  Ranks r{};
  for (int b = 0; b < 256; ++b) r[static_cast<std::size_t>(b)] = b;
  return r;
}

// The model's order: byte by byte on rank.
bool rankLess(const Ranks& ranks, const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
    return ranks[static_cast<unsigned char>(x)] < ranks[static_cast<unsigned char>(y)];
  });
}

struct Fixture {
  const char* folder;
  const char* rankFile;  // the driver the table names
};
const Fixture kFixtures[] = {
    {"level4-DBWINUS0", "57-DBWINUS0.tsv"},
    {"level4-DBWINWE0", "58-DBWINWE0.tsv"},
    {"level7-DBWINWE0", "58-DBWINWE0.tsv"},
    {"level7-DBWINES0", "59-DBWINES0.tsv"},
};

// A writable copy of a fixture table in dir.
std::string copyOf(const TempFolder& dir, const std::string& folder) {
  for (const char* name : {"TBLVTDIG.DBF", "TBLVTDIG.MDX"}) {
    std::filesystem::copy_file(kTables / folder / name, dir.file(name));
    std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  return dir.file("TBLVTDIG.DBF");
}

// A line of the dump tool's format: tab-separated, a backslash, tab, line
// feed or carriage return inside a value escaped.
std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> out;
  for (const std::string& cell : dbftest::splitTabs(line)) out.push_back(dbftest::unescape(cell));
  return out;
}

std::string trimmed(std::string_view raw) {
  std::size_t n = raw.size();
  while (n > 0 && raw[n - 1] == ' ') --n;
  return std::string(raw.substr(0, n));
}

void expectClean(dbf::Table& table) {
  const auto report = table.verify();
  EXPECT_TRUE(report.ok);
  for (const auto& p : report.problems) ADD_FAILURE() << p;
}

TEST(DriverOrder, EveryOrderOfTheCollatingTablesReadsAsTheirWriterListsItAndVerifiesClean) {
  int orders = 0;
  for (const Fixture& f : kFixtures) {
    auto table = dbf::Table::open((kTables / f.folder / "TBLVTDIG.DBF").string(), dbftest::readOnly());
    for (const std::string tagName : {"KEY", "UKEY", "SHORT", "physical"}) {
      SCOPED_TRACE(std::string(f.folder) + " " + tagName);
      std::optional<std::size_t> tag;
      if (tagName != "physical") {
        tag = table->findTag(tagName);
        ASSERT_TRUE(tag.has_value());
      }
      std::ifstream listed(kTables / f.folder / ("order-" + tagName + ".tsv"));
      std::string line;
      ASSERT_TRUE(std::getline(listed, line));
      auto cursor = table->cursor(tag);
      cursor.setShowDeleted(true);
      std::size_t rows = 0;
      for (bool more = cursor.first(); more; more = cursor.next(), ++rows) {
        ASSERT_TRUE(std::getline(listed, line)) << "more entries than the other engine lists";
        const auto cells = cellsOf(line);
        const dbf::Record r = cursor.record();
        ASSERT_EQ(cells.size(), 2 + r.fieldCount()) << line;
        EXPECT_EQ(cells[0], std::to_string(r.recno()));
        EXPECT_EQ(cells[1], r.isDeleted() ? "*" : "-");
        for (std::size_t i = 0; i < r.fieldCount(); ++i) EXPECT_EQ(cells[2 + i], trimmed(r.rawField(i))) << i;
      }
      EXPECT_FALSE(std::getline(listed, line)) << "fewer entries than the other engine lists";
      EXPECT_EQ(rows, 420u);  // the 420 records, the two deleted ones included
      ++orders;
    }
    expectClean(*table);
  }
  EXPECT_EQ(orders, 16);
}

// ---------- random writes, against a model ----------

// Bytes in code page 1252 whose order differs most between drivers: case,
// accents (a-acute, e-acute, n-tilde and their capitals), blank, digits,
// punctuation.
const std::string kAlphabet = std::string("aAbBzZ0 9_-.,") + "\xE1\xC1\xE9\xC9\xF1\xD1";

std::string upper1252(std::string s) {
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || b == 0xE1 || b == 0xE9 || b == 0xF1) c = static_cast<char>(b - 0x20);
  }
  return s;
}

constexpr std::size_t kKeyField = 4, kShortField = 7;

// A record of table with KEY and SHORTTITLE set to these bytes.
dbf::Record recordWith(dbf::Table& table, const std::string& key, const std::string& shortTitle) {
  const dbf::Record blank = table.blankRecord();
  std::vector<std::uint8_t> bytes = blank.bytes();
  const auto put = [&](std::size_t field, const std::string& raw) {
    const auto& d = table.fields()[field];
    for (std::size_t i = 0; i < d.length; ++i) bytes[d.offset + i] = i < raw.size() ? static_cast<std::uint8_t>(raw[i]) : ' ';
  };
  put(kKeyField, key);
  put(kShortField, shortTitle);
  return dbf::Record(blank.layout(), bytes, 0);
}

std::string randomText(std::mt19937& rng, std::size_t most) {
  std::string s(1 + rng() % most, ' ');
  for (char& c : s) c = kAlphabet[rng() % kAlphabet.size()];
  return s;
}

// Appends (one at a time and several in one post), rewrites, deletes and
// recalls, seeded; returns nothing: the files say it.
void randomWrites(dbf::Table& table, unsigned seed, int operations) {
  std::mt19937 rng(seed);
  for (int i = 0; i < operations; ++i) {
    const std::uint32_t count = table.recordCount();
    const unsigned what = rng() % 12;
    if (what < 4 || count == 0) {
      table.append(recordWith(table, randomText(rng, 10), randomText(rng, 12)));
    } else if (what < 8) {
      table.rewrite(1 + rng() % count, recordWith(table, randomText(rng, 10), randomText(rng, 12)));
    } else if (what < 10) {
      const std::uint32_t recno = 1 + rng() % count;
      const dbf::Record record = table.readRecord(recno);
      if (record.isDeleted()) {
        EXPECT_TRUE(table.recall(recno, record));
      } else {
        table.markDeleted(recno);
      }
    } else {
      std::vector<dbf::Record> records;
      for (unsigned n = 2 + rng() % 6; n > 0; --n)
        records.push_back(recordWith(table, randomText(rng, 10), randomText(rng, 12)));
      table.appendAll(records);
    }
  }
}

// The key tag holds for record r, by the model: the field's bytes, UPPER
// of them for UKEY.
std::string modelKey(const std::string& tag, const dbf::Record& r) {
  if (tag == "KEY") return std::string(r.rawField(kKeyField));
  if (tag == "UKEY") return upper1252(std::string(r.rawField(kKeyField)));
  return std::string(r.rawField(kShortField));
}

// Every tag of the table walks in the order ranks give, holds each record
// its FOR clause admits once under the model's key, and seeks find each key.
void expectInDriversOrder(dbf::Table& table, const Ranks& ranks) {
  for (const std::string tagName : {"KEY", "UKEY", "SHORT"}) {
    SCOPED_TRACE(tagName);
    const std::size_t tag = *table.findTag(tagName);
    const bool dropsDeleted = table.tags()[tag].forExpression.find("DELETED") != std::string::npos;
    std::multimap<std::string, std::uint32_t> model;
    for (std::uint32_t n = 1; n <= table.recordCount(); ++n) {
      const dbf::Record r = table.readRecord(n);
      if (dropsDeleted && r.isDeleted()) continue;
      model.emplace(modelKey(tagName, r), n);
    }
    std::vector<std::pair<std::string, std::uint32_t>> walked;
    auto cursor = table.cursor(tag);
    cursor.setShowDeleted(true);
    for (bool more = cursor.first(); more; more = cursor.next()) walked.emplace_back(cursor.key(), cursor.recno());
    ASSERT_EQ(walked.size(), model.size());
    for (std::size_t i = 1; i < walked.size(); ++i)
      EXPECT_FALSE(rankLess(ranks, walked[i].first, walked[i - 1].first))
          << "'" << walked[i - 1].first << "' before '" << walked[i].first << "'";
    auto sortedWalk = walked;
    std::sort(sortedWalk.begin(), sortedWalk.end());
    std::vector<std::pair<std::string, std::uint32_t>> sortedModel(model.begin(), model.end());
    std::sort(sortedModel.begin(), sortedModel.end());
    EXPECT_EQ(sortedWalk, sortedModel);
    for (const auto& [key, recno] : sortedModel) {
      ASSERT_TRUE(cursor.seek(key)) << key;
      EXPECT_EQ(cursor.key(), key);
      EXPECT_TRUE(cursor.seekEntry(key, recno)) << key << " " << recno;
    }
  }
}

TEST(DriverOrder, RandomWritesKeepEveryTagInItsDriversOrder) {
  unsigned seed = 1;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.folder);
    TempFolder dir;
    const std::string path = copyOf(dir, f.folder);
    auto table = dbf::Table::open(path);
    randomWrites(*table, seed++, 300);
    expectInDriversOrder(*table, ranksOf(f.rankFile));
    expectClean(*table);
  }
}

TEST(DriverOrder, AfterOurRandomWritesTdbfWalksEveryTagInOrderAndSeeksEveryKey) {
  REQUIRE_TDBF_PEER();
  unsigned seed = 11;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.folder);
    TempFolder dir;
    const std::string path = copyOf(dir, f.folder);
    {
      auto table = dbf::Table::open(path);
      randomWrites(*table, seed++, 200);
    }
    auto table = dbf::Table::open(path, dbftest::readOnly());
    for (const std::string tagName : {"KEY", "UKEY", "SHORT"}) {
      SCOPED_TRACE(tagName);
      std::vector<std::uint32_t> ours;
      std::vector<std::string> keys;
      auto cursor = table->cursor(*table->findTag(tagName));
      cursor.setShowDeleted(true);
      for (bool more = cursor.first(); more; more = cursor.next()) {
        ours.push_back(cursor.recno());
        keys.push_back(trimmed(cursor.key()));
      }
      const auto walk = dbftest::peerDump(path, tagName);
      std::vector<std::uint32_t> theirs;
      for (const auto& row : walk.rows) theirs.push_back(row.recno);
      EXPECT_EQ(theirs, ours);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      keys.erase(std::remove(keys.begin(), keys.end(), std::string()), keys.end());
      for (const auto& s : dbftest::peerSeek(path, tagName, keys)) EXPECT_TRUE(s.found) << "'" << s.key << "'";
    }
  }
}

// ---------- claims that do not hold ----------

TEST(DriverOrder, ATableWhoseDriverByteSaysBinaryOverDbwinwe0KeysIsRefusedNamedAndMendedByReindex) {
  TempFolder dir;
  const std::string path = copyOf(dir, "level4-DBWINWE0");
  auto bytes = dbftest::readFile(path);
  bytes[29] = 0x00;  // no driver recorded: byte order, by our rule
  dbftest::writeFile(path, bytes);
  {
    auto table = dbf::Table::open(path);
    try {
      table->append(recordWith(*table, "x", "y"));
      FAIL() << "appended";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::TagNotWritable);
      EXPECT_EQ(e.text(),
                "Tag KEY cannot be maintained: its keys are stored in the order of language driver DBWINWE0, not in "
                "byte order, which the table's language driver 0x00 (none recorded) gives and this program keeps; "
                "rebuilding the index (vtdig-reindex) puts them in it.");
    }
    EXPECT_EQ(table->recordCount(), 420u);
    // SHORT holds "Article n" only, in the same order in both: it is no lie.
    const auto report = table->verify();
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.problems.size(), 2u);
    for (const std::string tagName : {"KEY", "UKEY"})
      EXPECT_NE(std::find(report.problems.begin(), report.problems.end(),
                          "Tag " + tagName +
                              ": its keys are in the order of language driver DBWINWE0, not in the order of the "
                              "table's language driver 0x00 (none recorded); this program does not write the table "
                              "until the index is rebuilt in the driver's order (vtdig-reindex)."),
                report.problems.end())
          << tagName;
  }
  dbf::Reindexer::rebuild(path);
  auto table = dbf::Table::open(path);
  expectClean(*table);
  randomWrites(*table, 5, 50);
  expectInDriversOrder(*table, binaryRanks());
  expectClean(*table);
}

TEST(DriverOrder, AnUnknownDriverIsReadInTreeOrderButNeverWritten) {
  struct Case {
    const char* folder;
    std::size_t offset;  // where the claim is
    std::string bytes;
    const char* driver;  // as the message names it
  };
  const Case cases[] = {
      {"level4-DBWINWE0", 29, "\x7F", "0x7F"},
      {"level7-DBWINWE0", 32, "DBWINXX0", "DBWINXX0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempFolder dir;
    const std::string path = copyOf(dir, c.folder);
    auto bytes = dbftest::readFile(path);
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    dbftest::writeFile(path, bytes);
    {
      auto table = dbf::Table::open(path);
      std::ifstream listed(kTables / c.folder / "order-KEY.tsv");
      std::string line;
      std::getline(listed, line);
      auto cursor = table->cursor(*table->findTag("KEY"));
      cursor.setShowDeleted(true);
      for (bool more = cursor.first(); more; more = cursor.next()) {
        ASSERT_TRUE(std::getline(listed, line));
        EXPECT_EQ(cellsOf(line)[0], std::to_string(cursor.recno()));
      }
      try {
        table->rewrite(1, recordWith(*table, "x", "y"));
        FAIL() << "rewritten";
      } catch (const dbf::EngineError& e) {
        EXPECT_EQ(e.code(), dbf::ErrorCode::TagNotWritable);
        EXPECT_EQ(e.text(), std::string("Tag KEY cannot be maintained: the table's language driver ") + c.driver +
                                " is one this program does not know, so it cannot tell where a key belongs.");
      }
    }
    try {
      dbf::Reindexer::rebuild(path);
      FAIL() << "rebuilt";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::Unsupported);
      EXPECT_NE(e.text().find(c.driver), std::string::npos) << e.text();
    }
  }
}

TEST(DriverOrder, BytesOfOneRankAreOneKeyForSeeksAndUniqueTags) {
  // DB932JP1 (0x56) gives its control bytes 0x01-0x1F and 0x7F one rank:
  // "A\x01" and "A\x02" are the same key to its engines.
  TempFolder dir;
  const std::string path = dir.file("JP.DBF");
  dbf::TableDefinition definition;
  definition.fields = {{"KEY", 'C', 4, 0}};
  definition.languageDriver = 0x56;
  definition.tags = {{"ALL", "KEY", "", false, false}, {"ONCE", "KEY", "", true, false}};
  dbf::Table::create(path, definition);
  auto table = dbf::Table::open(path);
  const auto row = [&](const std::string& key) {
    const dbf::Record blank = table->blankRecord();
    std::vector<std::uint8_t> bytes = blank.bytes();
    std::copy(key.begin(), key.end(), bytes.begin() + 1);
    return dbf::Record(blank.layout(), bytes, 0);
  };
  table->append(row("A\x01"));
  table->append(row("B"));
  for (const char* same : {"A\x02", "A\x7F"}) {
    try {
      table->append(row(same));
      FAIL() << "a second record of one key in the unique tag";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::DuplicateKey);
    }
  }
  EXPECT_EQ(table->recordCount(), 2u);
  auto all = table->cursor(*table->findTag("ALL"));
  for (const char* sought : {"A\x02", "A\x1F", "A"}) {
    ASSERT_TRUE(all.seek(sought)) << sought;
    EXPECT_EQ(all.recno(), 1u);
    EXPECT_EQ(all.key(), std::string("A\x01  "));
  }
  ASSERT_TRUE(all.seek("AA"));  // a letter ranks above the control bytes
  EXPECT_EQ(all.recno(), 2u);
  expectClean(*table);
}

}  // namespace
