// Our tables as another dBASE engine sees them: Free Pascal's TDbf, driven
// through the peer program (TdbfPeer.h), reads what we write row for row in
// every order and finds every key; writes through its own index code on our
// tables, after which we read it all and verify clean; and reads the level-7
// files another engine wrote as that engine lists them.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DbfFixture.h"
#include "TdbfPeer.h"
#include "ToolRun.h"
#include "engine/EngineError.h"
#include "engine/Table.h"
#include "os/File.h"
#include "post/Journal.h"
#include "post/Post.h"
#include "post/Recovery.h"

namespace {

using dbftest::PeerRow;
using dbftest::TempFolder;

// ---------- our side ----------

std::string trimmed(std::string_view raw) {
  std::size_t n = raw.size();
  while (n > 0 && raw[n - 1] == ' ') --n;
  return std::string(raw.substr(0, n));
}

// A record as the peer prints one: C fields as stored, trailing blanks dropped.
PeerRow rowOf(const dbf::Record& r, std::uint32_t recno) {
  PeerRow row{recno, r.isDeleted(), {}};
  for (std::size_t i = 0; i < r.fieldCount(); ++i) row.fields.push_back(trimmed(r.rawField(i)));
  return row;
}

std::vector<PeerRow> ourRows(dbf::Table& table) {
  std::vector<PeerRow> rows;
  for (std::uint32_t n = 1; n <= table.recordCount(); ++n) rows.push_back(rowOf(table.readRecord(n), n));
  return rows;
}

std::vector<std::uint32_t> ourWalk(dbf::Table& table, std::size_t tag) {
  std::vector<std::uint32_t> out;
  auto c = table.cursor(tag);
  c.setShowDeleted(true);
  for (bool ok = c.first(); ok; ok = c.next()) out.push_back(c.recno());
  return out;
}

std::vector<std::uint32_t> recnos(const std::vector<PeerRow>& rows) {
  std::vector<std::uint32_t> out;
  for (const auto& r : rows) out.push_back(r.recno);
  return out;
}

void expectVerified(dbf::Table& table) {
  const auto report = table.verify();
  EXPECT_TRUE(report.ok);
  for (const auto& p : report.problems) ADD_FAILURE() << p;
}

// The catalogue's columns, as mkcatalogue makes them.
dbf::TableDefinition catalogue(int level, std::uint8_t driver) {
  dbf::TableDefinition d;
  d.fields = {{"MO", 'C', 2, 0},  {"YEAR", 'C', 4, 0},   {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
              {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}, {"SHORTTITLE", 'C', 50, 0}};
  d.level = level;
  d.languageDriver = driver;
  d.tags = {{"KEY", "KEY", "", false, false}};
  return d;
}
constexpr std::size_t kTitle = 2, kKey = 4, kMonth = 6, kShortTitle = 7;

// An article as bytes in code page 1252 (the titles hold an e-acute, 0xE9).
struct Article {
  std::string mo, year, title, page;
  std::string key() const { return year + mo + page; }
  std::string month() const {
    static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    return names[std::stoi(mo) - 1];
  }
};

Article article(std::mt19937& rng, int n) {
  auto two = [](unsigned v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
  Article a;
  a.mo = two(1 + rng() % 12);
  a.year = std::to_string(1950 + rng() % 76);
  a.page = two(1 + rng() % 99);
  a.title = "Caf\xE9 notes " + std::to_string(n);
  return a;
}

// What the peer prints for a record holding a (and nothing else).
PeerRow peerRow(std::uint32_t recno, bool deleted, const Article& a) {
  return {recno, deleted, {a.mo, a.year, a.title, a.page, a.key(), "", a.month(), a.title}};
}

// Stores a's bytes as they are: 1252 bytes read back as the text they mean.
dbf::Record filled(dbf::Record r, const Article& a) {
  auto utf8 = [](const std::string& cp1252) {
    std::string out;
    for (unsigned char c : cp1252) {
      if (c < 0x80) out += char(c);
      else out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));  // Latin-1 range: 0xE9 is U+00E9
    }
    return out;
  };
  r.setValue(0, a.mo);
  r.setValue(1, a.year);
  r.setValue(kTitle, utf8(a.title));
  r.setValue(3, a.page);
  r.setValue(kKey, a.key());
  r.setValue(kMonth, a.month());
  r.setValue(kShortTitle, utf8(a.title));
  return r;
}

dbftest::PeerFields peerFields(const Article& a) {
  return {{"MO", a.mo},       {"YEAR", a.year},           {"TITLE", a.title},
          {"PAGE", a.page},   {"KEY", a.key()},           {"MONTH", a.month()},
          {"SHORTTITLE", a.title}};
}

// Everything a peer should see of table: every row, every tag in our
// order, and (where TDbf can seek at all) every key of every tag found where
// an entry of that key lies.
void expectPeerSeesWhatWeSee(const std::string& path, bool seeks = true) {
  auto table = dbf::Table::open(path, dbftest::readOnly());
  const auto rows = ourRows(*table);

  const auto physical = dbftest::peerDump(path);
  EXPECT_EQ(physical.rows, rows) << "physical order";
  std::vector<PeerRow> live;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(live), [](const PeerRow& r) { return !r.deleted; });
  EXPECT_EQ(dbftest::peerDump(path, std::nullopt, dbftest::Deleted::hidden).rows, live) << "live rows";

  for (std::size_t t = 0; t < table->tags().size(); ++t) {
    const auto& tag = table->tags()[t];
    SCOPED_TRACE("tag " + tag.name);
    const auto walked = dbftest::peerDump(path, tag.name);
    EXPECT_EQ(recnos(walked.rows), ourWalk(*table, t));
    if (!seeks) continue;

    std::map<std::string, std::set<std::uint32_t>> byKey;  // key -> records of its entries
    auto c = table->cursor(t);
    c.setShowDeleted(true);
    for (bool ok = c.first(); ok; ok = c.next()) byKey[c.key()].insert(c.recno());
    std::vector<std::string> keys;
    for (const auto& [key, _] : byKey) keys.push_back(key);
    const auto found = dbftest::peerSeek(path, tag.name, keys);
    ASSERT_EQ(found.size(), keys.size());
    int misses = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const bool right = found[i].found && byKey[keys[i]].count(found[i].recno) == 1;
      if (!right && ++misses <= 5)
        ADD_FAILURE() << "seek '" << keys[i] << "': "
                      << (found[i].found ? "landed on record " + std::to_string(found[i].recno) : "not found");
    }
    EXPECT_EQ(misses, 0) << "of " << keys.size() << " keys";
  }
}

// ---------- tables we make ----------

struct Made {
  const char* name;
  std::function<std::string(const TempFolder&)> make;  // returns the table's path
  bool seeks = true;
};

std::string byTool(const TempFolder& dir, int level, int rows) {
  const std::string folder = dbftest::folderOf(dir.file("x"));
  const auto run = dbftest::runTool("mkcatalogue", (level == 7 ? "--level 7 " : "") + dbftest::quoted(folder) + " " +
                                                       std::to_string(rows), dir);
  EXPECT_EQ(run.status, 0) << run.out;
  return dir.file("TBLVTDIG.DBF");
}

dbf::Record markedDeleted(const dbf::Record& r) {
  auto bytes = r.bytes();
  bytes[0] = '*';
  return dbf::Record(r.layout(), std::move(bytes), r.recno());
}

// TDbf keeps no FOR clause: it puts every record in such a tag when it
// writes or rebuilds one. forTag = false leaves the FOR tag out.
std::string byBuilder(const TempFolder& dir, int level, std::uint8_t driver, int rows, bool forTag = true) {
  auto d = catalogue(level, driver);
  d.tags.push_back({"ISSUE", "YEAR+MO+PAGE", "", false, false});
  // Not UPPER(SHORTTITLE): TDbf 3.2.2 crashes (runtime error 217) on UPPER()
  // of a field wider than 28 characters, in its own tables as in ours.
  d.tags.push_back({"MONTHS", "UPPER(MONTH)", "", false, true});
  d.tags.push_back({"TITLE", "SHORTTITLE", "", false, false});
  if (forTag) d.tags.push_back({"LIVE", "KEY", ".NOT. DELETED()", false, false});
  const auto path = dir.file("CAT.DBF");
  dbf::TableBuilder b(path, d);
  std::mt19937 rng(7);
  for (int i = 0; i < rows; ++i) {
    const auto r = filled(b.blankRecord(), article(rng, i));
    b.add(i % 17 == 3 ? markedDeleted(r) : r);
  }
  b.finish();
  return path;
}

std::string byAppends(const TempFolder& dir, int level, std::uint8_t driver, int rows) {
  const auto path = dir.file("Cat.dbf");
  dbf::Table::create(path, catalogue(level, driver));
  auto table = dbf::Table::open(path);
  std::mt19937 rng(11);
  for (int i = 0; i < rows; ++i) table->append(filled(table->blankRecord(), article(rng, i)));
  return path;
}

TEST(TdbfPeer, ReadsTheTablesWeWriteRowForRowInEveryOrderAndFindsEveryKey) {
  REQUIRE_TDBF_PEER();
  ASSERT_FALSE(dbftest::toolPath("mkcatalogue").empty()) << "mkcatalogue is not built";
  const Made cases[] = {
      {"mkcatalogue, level 4, 3000 articles", [](const TempFolder& d) { return byTool(d, 4, 3000); }},
      {"mkcatalogue, level 7, 3000 articles", [](const TempFolder& d) { return byTool(d, 7, 3000); }},
      {"builder, level 4, five tags, some deleted", [](const TempFolder& d) { return byBuilder(d, 4, 0x03, 800); }},
      {"builder, level 7, five tags, some deleted", [](const TempFolder& d) { return byBuilder(d, 7, 0x57, 800); }},
      {"create and appends, level 4", [](const TempFolder& d) { return byAppends(d, 4, 0x03, 500); }},
      {"create and appends, level 7", [](const TempFolder& d) { return byAppends(d, 7, 0x57, 500); }},
      // TDbf (3.2.2, Linux) finds no key at all in a table of an OEM
      // driver, its own tables included: only its walks are compared.
      {"create and appends, level 4, DOS code page 437", [](const TempFolder& d) { return byAppends(d, 4, 0x01, 300); },
       false},
  };
  for (const Made& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string path = c.make(dir);
    expectPeerSeesWhatWeSee(path, c.seeks);
  }
}

// ---------- random runs of writes ----------

// The rows a run of writes must leave, by record number.
class Model {
 public:
  std::vector<PeerRow> rows;

  std::uint32_t pickLive(std::mt19937& rng) const {
    std::vector<std::uint32_t> live;
    for (const auto& r : rows)
      if (!r.deleted) live.push_back(r.recno);
    return live.empty() ? 0 : live[rng() % live.size()];
  }
  std::vector<std::pair<std::string, std::uint32_t>> keyOrder() const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& r : rows) out.emplace_back(r.fields[kKey], r.recno);
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::vector<std::pair<std::string, std::uint32_t>> keyOrder(const std::vector<PeerRow>& rows) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& r : rows) out.emplace_back(r.fields[kKey], r.recno);
  return out;
}

// Walked in key order: equal keys may come in any record order, but nothing
// else may move.
void expectInKeyOrder(const std::vector<PeerRow>& walked, const Model& model) {
  auto order = keyOrder(walked);
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_LE(order[i - 1].first, order[i].first) << "at row " << i << " of the walk";
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, model.keyOrder());
}

class TdbfPeerAfterWrites : public testing::TestWithParam<int> {};

TEST_P(TdbfPeerAfterWrites, OurRandomAppendsRewritesAndDeletesLeaveATableTdbfWalksAndSeeksRight) {
  REQUIRE_TDBF_PEER();
  TempFolder dir;
  // Five tags, a descending one and one with a FOR clause among them, all
  // kept by our posts; TDbf only reads here.
  const std::string path = byBuilder(dir, GetParam(), GetParam() == 7 ? 0x57 : 0x03, 120);
  Model model;
  auto table = dbf::Table::open(path);
  model.rows = ourRows(*table);
  std::mt19937 rng(20240517u + static_cast<unsigned>(GetParam()));
  for (int op = 0; op < 400; ++op) {
    const unsigned what = rng() % 100;
    const std::uint32_t victim = model.pickLive(rng);
    const Article a = article(rng, 1000 + op);
    if (what < 50 || victim == 0) {
      const std::uint32_t n = table->append(filled(table->blankRecord(), a));
      ASSERT_EQ(n, model.rows.size() + 1);
      model.rows.push_back(peerRow(n, false, a));
    } else if (what < 80) {
      table->rewrite(victim, filled(table->readRecord(victim), a));
      model.rows[victim - 1] = peerRow(victim, false, a);
    } else {
      table->markDeleted(victim);
      model.rows[victim - 1].deleted = true;
    }
  }
  table.reset();

  EXPECT_EQ(dbftest::peerDump(path).rows, model.rows);
  const auto walked = dbftest::peerDump(path, "KEY");
  expectInKeyOrder(walked.rows, model);
  expectPeerSeesWhatWeSee(path);
}

TEST_P(TdbfPeerAfterWrites, TdbfsRandomAppendsRewritesAndDeletesLeaveATableWeReadAndVerifyClean) {
  REQUIRE_TDBF_PEER();
  TempFolder dir;
  const std::string path = byAppends(dir, GetParam(), GetParam() == 7 ? 0x57 : 0x03, 60);
  Model model;
  {
    auto table = dbf::Table::open(path, dbftest::readOnly());
    model.rows = ourRows(*table);
  }
  std::mt19937 rng(19500101u + static_cast<unsigned>(GetParam()));
  for (int op = 0; op < 150; ++op) {
    const unsigned what = rng() % 100;
    const std::uint32_t victim = model.pickLive(rng);
    const Article a = article(rng, 5000 + op);
    if (what < 45 || victim == 0) {
      const std::uint32_t n = dbftest::peerAppend(path, peerFields(a));
      ASSERT_EQ(n, model.rows.size() + 1);
      model.rows.push_back(peerRow(n, false, a));
    } else if (what < 80) {
      const auto run = dbftest::peerRewrite(path, victim, peerFields(a));
      ASSERT_EQ(run.status, 0) << run.errors;
      model.rows[victim - 1] = peerRow(victim, false, a);
    } else {
      const auto run = dbftest::peerDelete(path, victim);
      ASSERT_EQ(run.status, 0) << run.errors;
      model.rows[victim - 1].deleted = true;
    }
  }

  auto table = dbf::Table::open(path);
  EXPECT_EQ(ourRows(*table), model.rows);
  expectVerified(*table);
  std::vector<std::uint32_t> walk = ourWalk(*table, *table->findTag("KEY"));
  const auto peerWalk = dbftest::peerDump(path, "KEY");
  EXPECT_EQ(recnos(peerWalk.rows), walk);
  expectInKeyOrder(peerWalk.rows, model);

  // And our writes go on from there, where TDbf sees them too.
  std::mt19937 more(3);
  for (int i = 0; i < 40; ++i) table->append(filled(table->blankRecord(), article(more, 9000 + i)));
  table->rewrite(2, filled(table->readRecord(2), article(more, 9999)));
  expectVerified(*table);
  table.reset();
  expectPeerSeesWhatWeSee(path);
}

INSTANTIATE_TEST_SUITE_P(Levels, TdbfPeerAfterWrites, testing::Values(4, 7),
                         [](const testing::TestParamInfo<int>& p) { return "level" + std::to_string(p.param); });

// ---------- tables other engines wrote ----------

TEST(TdbfPeer, ReadsTheLevel7FixturesAsTheirOrderFilesList) {
  REQUIRE_TDBF_PEER();
  const std::filesystem::path root = std::string(VTDIG_FIXTURES) + "/level7";
  int orders = 0;
  for (const auto& folder : std::filesystem::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    TempFolder dir;  // TDbf never writes a table it reads here, but the fixtures are never handed to it
    for (const auto& f : std::filesystem::directory_iterator(folder))
      std::filesystem::copy_file(f.path(), dir.file(f.path().filename().string()));
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
      const std::string name = f.path().filename().string();
      if (name.rfind("order-", 0) != 0) continue;
      const std::string order = name.substr(6, name.size() - 6 - 4);
      SCOPED_TRACE(folder.path().filename().string() + " " + order);
      const auto expected = dbftest::readFile(f.path().string());
      const auto dump = dbftest::peerDump(dir.file("TBLVTDIG.DBF"),
                                          order == "physical" ? std::nullopt : std::optional<std::string>(order));
      EXPECT_EQ(dump.text, std::string(expected.begin(), expected.end()));
      ++orders;
    }
  }
  EXPECT_GE(orders, 18);
}

// ---------- language drivers ----------

// The language drivers a level-7 table of ours may record, and what TDbf
// makes of each: its index opened, every row and key where we put them.
TEST(TdbfPeer, OpensTheIndexOfALevel7TableWeCreateForEachNamedDriver) {
  REQUIRE_TDBF_PEER();
  for (const std::uint8_t driver : {std::uint8_t{0x57}, std::uint8_t{0x58}, std::uint8_t{0x00}}) {
    SCOPED_TRACE("driver " + std::to_string(driver));
    TempFolder dir;
    const auto path = byAppends(dir, 7, driver, 120);
    const auto info = dbftest::runPeer({"info", dbftest::folderOf(path), dbftest::nameOf(path)});
    EXPECT_EQ(info.status, 0) << info.errors;
    EXPECT_NE(info.out.find("tag\tKEY\tKEY"), std::string::npos) << info.out << info.errors;
    expectPeerSeesWhatWeSee(path);
  }
}

TEST(TdbfPeer, OpensTheIndexOfALevel7TableWeCreateWithACodePageMark) {
  REQUIRE_TDBF_PEER();
  // Our level-7 header keeps the code-page mark (0x01 DOS 437, 0x02 DOS 850,
  // 0x03 Windows 1252) in byte 29 beside the driver's name. TDbf at level 7
  // takes its order from byte 29, knows none for a mark, and leaves the index
  // closed ("TDbf leaves the index closed: the language driver's order is not
  // available to it"); a program on TDbf then walks no tag and appends
  // without maintaining it. The other engine's level-7 files hold 0 there.
  // Fails with: info lists no tag; dump KEY: "TDbf sees no tag KEY (it sees: )."
  GTEST_SKIP() << "TDbf leaves the index of a level-7 table with byte 29 = 0x01..0x03 closed";
  for (const std::uint8_t driver : {std::uint8_t{0x03}, std::uint8_t{0x01}, std::uint8_t{0x02}}) {
    SCOPED_TRACE("driver " + std::to_string(driver));
    TempFolder dir;
    const auto path = byAppends(dir, 7, driver, 120);
    const auto info = dbftest::runPeer({"info", dbftest::folderOf(path), dbftest::nameOf(path)});
    EXPECT_EQ(info.errors, "");
    EXPECT_NE(info.out.find("tag\tKEY\tKEY"), std::string::npos) << info.out;
    expectPeerSeesWhatWeSee(path, driver == 0x03);  // no seek finds anything under an OEM driver
  }
}

// ---------- tables TDbf makes ----------

TEST(TdbfPeer, ACatalogueTdbfCreatesTakesOurWritesAndTdbfReadsThemBack) {
  REQUIRE_TDBF_PEER();
  struct Case {
    int level;
    const char* driver;
    std::uint8_t byte29;   // what TDbf records
    const char* name;      // the level-7 driver name it records
    bool seeks;            // false: an OEM driver, where TDbf finds no key
  };
  const Case cases[] = {{4, "0x57", 0x57, "", true},
                        {4, "DBWINUS0", 0x57, "", true},
                        {4, "0x01", 0x01, "", false},
                        {7, "DBWINUS0", 0x00, "DBWINUS0", true},
                        {7, "0x01", 0x00, "DB437US0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.driver);
    TempFolder dir;
    const std::string folder = dbftest::folderOf(dir.file("x"));
    const auto made = dbftest::runPeer({"create", folder, "TBLVTDIG.DBF", std::to_string(c.level), c.driver});
    ASSERT_EQ(made.status, 0) << made.errors;
    const auto bytes = dbftest::readFile(dir.file("TBLVTDIG.DBF"));
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_EQ(bytes[29], c.byte29);
    if (c.level == 7) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 32), c.name);
    }

    // TDbf names its index TBLVTDIG.mdx; we find it all the same.
    auto table = dbf::Table::open(dir.file("TBLVTDIG.DBF"));
    EXPECT_EQ(table->level(), c.level);
    ASSERT_TRUE(table->findTag("KEY"));
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) table->append(filled(table->blankRecord(), article(rng, i)));
    table->markDeleted(7);
    expectVerified(*table);
    table.reset();
    expectPeerSeesWhatWeSee(dir.file("TBLVTDIG.DBF"), c.seeks);
  }
}

TEST(TdbfPeer, AnIndexTdbfRebuildsForOurTableVerifiesCleanAndWalksAsOurs) {
  REQUIRE_TDBF_PEER();
  for (int level : {4, 7}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TempFolder dir;
    const std::string path = byBuilder(dir, level, level == 7 ? 0x57 : 0x03, 600, false);
    std::vector<std::vector<std::uint32_t>> before;
    {
      auto table = dbf::Table::open(path, dbftest::readOnly());
      for (std::size_t t = 0; t < table->tags().size(); ++t) before.push_back(ourWalk(*table, t));
    }
    const auto run = dbftest::runPeer({"reindex", dbftest::folderOf(path), dbftest::nameOf(path)});
    ASSERT_EQ(run.status, 0) << run.errors;
    auto table = dbf::Table::open(path);
    expectVerified(*table);
    ASSERT_EQ(table->tags().size(), before.size());
    for (std::size_t t = 0; t < before.size(); ++t) {
      SCOPED_TRACE(table->tags()[t].name);
      // Equal keys may come in another record order from another builder.
      auto walk = ourWalk(*table, t);
      EXPECT_EQ(walk.size(), before[t].size());
      EXPECT_EQ(std::multiset<std::uint32_t>(walk.begin(), walk.end()),
                std::multiset<std::uint32_t>(before[t].begin(), before[t].end()));
    }
  }
}

// ---------- sharing ----------

TEST(TdbfPeer, RowsWeAppendWhileTdbfHasTheTableOpenStayWhenTdbfClosesIt) {
  REQUIRE_TDBF_PEER();
  TempFolder dir;
  const std::string path = byAppends(dir, 4, 0x03, 20);
  {
    dbftest::PeerHold hold(path, 3);
    ASSERT_EQ(hold.said(), "held 3");
    auto table = dbf::Table::open(path);
    std::mt19937 rng(9);
    for (int i = 0; i < 5; ++i) table->append(filled(table->blankRecord(), article(rng, 100 + i)));
    EXPECT_EQ(hold.release(), 0);  // TDbf rewrites the header as it closes
  }
  auto table = dbf::Table::open(path);
  EXPECT_EQ(table->recordCount(), 25u);
  expectVerified(*table);
}

// What a call of ours says: its error code and message, or "" when it
// succeeds.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const dbf::EngineError& e) {
    return std::to_string(static_cast<int>(e.code())) + " " + e.text();
  }
  return "";
}

TEST(TdbfPeer, ARowTdbfIsEditingIsLockedForUsAndTheOtherWayRound) {
  REQUIRE_TDBF_PEER();
  // TDbf on Linux locks record n at 0x7FFFFFFF - n, where dBASE IV and we
  // lock 0xEFFFFFFE - n: our row locks and posts take its byte too, and its
  // POSIX lock and our OFD lock meet between the two processes. Each side
  // is kept out of the one row the other holds, and only of that one.
  TempFolder dir;
  const std::string path = byAppends(dir, 4, 0x03, 10);
  const std::string locked =
      std::to_string(static_cast<int>(dbf::ErrorCode::RecordLocked)) + " Record locked by another user.";
  {
    dbftest::PeerHold hold(path, 3);
    ASSERT_EQ(hold.said(), "held 3");
    auto table = dbf::Table::open(path);
    const auto mine = table->readRecord(3);
    EXPECT_EQ(refusal([&] { table->lockRecord(3); }), locked);
    EXPECT_EQ(refusal([&] { table->rewrite(3, mine); }), locked);
    EXPECT_EQ(refusal([&] { table->markDeleted(3); }), locked);
    EXPECT_EQ(refusal([&] { table->lockRecord(2); }), "");
    EXPECT_EQ(refusal([&] { table->lockRecord(4); }), "");
    EXPECT_EQ(hold.release(), 0);
    EXPECT_EQ(refusal([&] { table->lockRecord(3); }), "") << "once TDbf has let go";
  }
  const auto before = dbftest::peerDump(path).rows;
  auto table = dbf::Table::open(path);
  table->lockRecord(4);
  for (const auto& run : {dbftest::peerRewrite(path, 4, {{"TITLE", "mine"}}), dbftest::peerDelete(path, 4)}) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "tdbfpeer: Record locked.\n");
  }
  EXPECT_EQ(dbftest::peerDump(path).rows, before) << "TDbf wrote a row we hold";
  EXPECT_EQ(dbftest::peerRewrite(path, 5, {{"TITLE", "next door"}}).status, 0);
  table->unlockRecord(4);
  EXPECT_EQ(dbftest::peerRewrite(path, 4, {{"TITLE", "mine"}}).status, 0);
  EXPECT_EQ(trimmed(table->readRecord(4).rawField(kTitle)), "mine");
  EXPECT_EQ(trimmed(table->readRecord(5).rawField(kTitle)), "next door");
}

TEST(TdbfPeer, ATableWeHoldExclusivelyTdbfCannotOpenAndTheOtherWayRound) {
  REQUIRE_TDBF_PEER();
  // TDbf opens a table under flock's whole-file lock, shared, even for its
  // exclusive opens, and rewrites the header then under no other lock; our
  // exclusive open holds that lock exclusively, besides the range of every
  // dBASE lock byte (TDbf's included).
  TempFolder dir;
  const std::string path = byAppends(dir, 4, 0x03, 10);
  const std::string inUse = std::to_string(static_cast<int>(dbf::ErrorCode::TableLocked)) + " Table is in use by another user.";
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only exclusive open" : "exclusive open");
    dbf::OpenOptions exclusive;
    exclusive.exclusive = true;
    exclusive.readOnly = readOnly;
    const auto before = dbftest::readFile(path);
    {
      auto table = dbf::Table::open(path, exclusive);
      for (const auto& run : {dbftest::runPeer({"info", dbftest::folderOf(path), dbftest::nameOf(path)}),
                              dbftest::peerRewrite(path, 2, {{"TITLE", "theirs"}}),
                              dbftest::runPeer({"append", dbftest::folderOf(path), dbftest::nameOf(path), "KEY=x"})}) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("Unable to open file"), std::string::npos) << run.errors;
      }
    }
    EXPECT_EQ(dbftest::readFile(path), before) << "TDbf wrote the table we held";
    dbftest::PeerHold hold(path, 3);
    ASSERT_EQ(hold.said(), "held 3");
    EXPECT_EQ(refusal([&] { dbf::Table::open(path, exclusive); }), inUse);
    EXPECT_EQ(hold.release(), 0);
    EXPECT_EQ(refusal([&] { dbf::Table::open(path, exclusive); }), "") << "once TDbf has closed it";
  }
}

// What our side of a churn had acknowledged.
struct OurChurn {
  std::map<std::uint32_t, std::string> appended;  // record number -> key
  std::set<std::uint32_t> deleted;
  long posts = 0;
  std::vector<std::string> refused;  // the engine's messages
};

// Our engine posting in a loop on path for seconds, as the grid posts, in
// random turn among ops: a appends a row of key PREFIX00001, PREFIX00002,
// ...; r rewrites a random row's TITLE (with k, its KEY too) and d deletes a
// random live row, each under its row lock, read after the lock is taken.
OurChurn ourChurn(const std::string& path, int seconds, unsigned seed, const std::string& prefix,
                  const std::string& ops) {
  OurChurn out;
  auto table = dbf::Table::open(path);
  std::mt19937 rng(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int n = 0;
  char key[16];
  while (std::chrono::steady_clock::now() < until) {
    const char op = ops[rng() % ops.size()];
    std::uint32_t locked = 0;
    try {
      if (op == 'a') {
        std::snprintf(key, sizeof key, "%s%05d", prefix.c_str(), ++n);
        auto r = table->blankRecord();
        r.setValue(kKey, std::string(key));
        r.setValue(kTitle, std::string(key));
        out.appended[table->append(r)] = key;
      } else if (op == 'r' || op == 'k') {
        const std::uint32_t recno = 1 + rng() % table->recordCount();
        table->lockRecord(locked = recno);
        auto r = table->readRecord(recno);
        r.setValue(kTitle, prefix + " rewrote " + std::to_string(recno));
        if (op == 'k') {
          std::snprintf(key, sizeof key, "%s%05d", prefix.c_str(), ++n);
          r.setValue(kKey, std::string(key));
          // The row now holds this key: what its append left is no longer in it.
          if (const auto it = out.appended.find(recno); it != out.appended.end()) it->second = key;
        }
        table->rewrite(recno, r);
        table->unlockRecord(recno);
      } else {
        const std::uint32_t recno = 1 + rng() % table->recordCount();
        table->lockRecord(locked = recno);
        if (!table->readRecord(recno).isDeleted()) {
          table->markDeleted(recno);
          out.deleted.insert(recno);
        }
        table->unlockRecord(recno);
      }
      ++out.posts;
    } catch (const dbf::EngineError& e) {
      out.refused.push_back(e.text());
      if (locked) table->unlockRecord(locked);
    }
  }
  return out;
}

TEST(TdbfPeer, TdbfAndWePostingAtOnceLoseNothingOfEachOther) {
  REQUIRE_TDBF_PEER();
  // Both engines post in a loop for a while, TDbf in one long open as a
  // program keeps a table open. Each takes the other's row bytes, so a row
  // one of them edits is the other's to wait for (TDbf refuses at once:
  // "Record locked."); our appends take the header with TDbf's byte, and
  // TDbf's bytes of their numbers before they commit, so two appends never
  // take one number nor count over each other. TDbf writes index pages as
  // it read them before it locked them (FORMAT.md §4, "TDbf"): with an
  // index, only the one of us that maintains it may change keys.
  struct Case {
    const char* name;
    bool index;
    const char* tdbfOps;
    const char* ourOps;
  };
  const Case cases[] = {
      {"no index: both append, rewrite and delete", false, "aard", "aard"},
      {"KEY tag: we append, change keys and delete; TDbf rewrites titles and deletes", true, "rd", "aakd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.file("Churn.dbf");
    auto definition = catalogue(4, 0x03);
    if (!c.index) definition.tags.clear();
    dbf::Table::create(path, definition);
    constexpr std::uint32_t kRows = 50;
    {
      auto table = dbf::Table::open(path);
      std::mt19937 rng(3);
      for (std::uint32_t i = 0; i < kRows; ++i) table->append(filled(table->blankRecord(), article(rng, int(i))));
    }

    dbftest::PeerChurn tdbf(path, 3, 7, "T", c.tdbfOps);
    ASSERT_EQ(tdbf.said(), "ready");
    const OurChurn ours = ourChurn(path, 3, 5, "O", c.ourOps);
    const auto theirs = tdbf.finish();

    std::map<std::uint32_t, std::string> appended = ours.appended;
    std::set<std::uint32_t> deleted = ours.deleted;
    std::size_t tdbfAppends = 0, tdbfPosts = 0;
    for (const auto& p : theirs) {
      if (p.op == "failed") {
        EXPECT_NE(p.what, "append") << p.key << ": " << p.message;
        EXPECT_EQ(p.message, "Record locked.") << p.what << " " << p.key;
        continue;
      }
      ++tdbfPosts;
      if (p.op == "append") {
        ++tdbfAppends;
        EXPECT_TRUE(appended.emplace(p.recno, p.key).second) << "TDbf and we both appended record " << p.recno;
      }
      if (p.op == "delete") deleted.insert(p.recno);
    }
    EXPECT_GT(ours.posts, 0) << "we made no post";
    EXPECT_GT(tdbfPosts, 0u) << "TDbf made no post";
    for (const auto& m : ours.refused) ADD_FAILURE() << "refused: " << m;

    auto table = dbf::Table::open(path);
    EXPECT_EQ(table->recordCount(), kRows + ours.appended.size() + tdbfAppends);
    std::map<std::string, std::vector<std::uint32_t>> holding;  // key -> the records that hold it
    for (std::uint32_t n = 1; n <= table->recordCount(); ++n) holding[trimmed(table->readRecord(n).rawField(kKey))].push_back(n);
    for (const auto& [recno, key] : appended)
      EXPECT_EQ(holding[key], std::vector<std::uint32_t>{recno}) << "the row appended as " << key;
    for (const std::uint32_t recno : deleted) EXPECT_TRUE(table->readRecord(recno).isDeleted()) << "record " << recno;
    expectVerified(*table);

    const auto rows = ourRows(*table);
    if (!c.index) {
      EXPECT_EQ(dbftest::peerDump(path).rows, rows);
      continue;
    }
    const auto walk = dbftest::peerDump(path, "KEY");
    const auto walked = recnos(walk.rows);
    EXPECT_EQ(walked, ourWalk(*table, 0));
    EXPECT_EQ(std::set<std::uint32_t>(walked.begin(), walked.end()).size(), rows.size())
        << "TDbf's walk of KEY misses rows";
    for (std::size_t i = 1; i < walk.rows.size(); ++i)
      EXPECT_LE(walk.rows[i - 1].fields[kKey], walk.rows[i].fields[kKey]) << "TDbf's walk of KEY at row " << i;
  }
}

// ---------- appends at one moment ----------

// TDbf numbers an append after the file's last whole record, skipping every
// number whose byte is held, takes that byte before it waits for its header
// lock, and under it counts one, whatever its number: a number it skipped
// must be an append that counts itself (FORMAT.md §4, "TDbf").

// A table of kRaceRows rows with a unique KEY tag (keys K00001...) or none.
constexpr std::uint32_t kRaceRows = 10;
std::string raceKey(std::uint32_t n) {
  char key[16];
  std::snprintf(key, sizeof key, "K%05u", n);
  return key;
}
dbf::Record raceRow(dbf::Table& table, const std::string& key) {
  auto r = table.blankRecord();
  r.setValue(kKey, key);
  r.setValue(kTitle, key);
  return r;
}
std::string raceTable(const TempFolder& dir, bool index) {
  const auto path = dir.file("Race.dbf");
  auto definition = catalogue(4, 0x03);
  definition.tags.clear();
  if (index) definition.tags.push_back({"KEY", "KEY", "", true, false});
  dbf::Table::create(path, definition);
  auto table = dbf::Table::open(path);
  for (std::uint32_t n = 1; n <= kRaceRows; ++n) table->append(raceRow(*table, raceKey(n)));
  return path;
}

// The peer's command line for an append of a row of key.
std::vector<std::string> peerAppendOf(const std::string& path, const std::string& key) {
  return {"append", dbftest::folderOf(path), dbftest::nameOf(path), "KEY=" + key, "TITLE=" + key};
}

// The key of every record, as we read them; "" for a record whose delete
// flag is neither ' ' nor '*' (verify names it).
std::map<std::uint32_t, std::string> keysByRecord(dbf::Table& table) {
  std::map<std::uint32_t, std::string> out;
  for (std::uint32_t n = 1; n <= table.recordCount(); ++n) {
    const auto r = table.readRecord(n);
    const char flag = static_cast<char>(r.bytes()[0]);
    out[n] = flag == ' ' || flag == '*' ? trimmed(r.rawField(kKey)) : "";
  }
  return out;
}

// After a case: the table opened anew holds the model's key in every
// record and verifies clean, and TDbf reads it as we do. Closes table.
void expectAsModelForBoth(std::unique_ptr<dbf::Table>& table, const std::string& path,
                          const std::map<std::uint32_t, std::string>& model) {
  table.reset();
  table = dbf::Table::open(path);
  EXPECT_EQ(keysByRecord(*table), model);
  expectVerified(*table);
  table.reset();
  expectPeerSeesWhatWeSee(path);
}

TEST(TdbfPeer, ATdbfAppendThatStartsDuringOursIsCountedWhetherOursPostsOrIsRefused) {
  REQUIRE_TDBF_PEER();
  // TDbf starts its append while our post holds the header lock. Ours takes
  // its numbers only once nothing but a write can stop it: one that posts
  // finds TDbf's number taken, waits for TDbf, and appends after it; one the
  // unique tag refuses has held none, and TDbf, which took the next number,
  // is counted for it.
  struct Case {
    const char* name;
    bool index;                     // a unique tag on KEY
    std::vector<std::string> keys;  // ours, in one post
    bool refused;                   // a key the table holds already
  };
  const Case cases[] = {
      {"one row", false, {"OURS1"}, false},
      {"three rows in one post", false, {"OURS1", "OURS2", "OURS3"}, false},
      {"a row the unique tag refuses", true, {raceKey(3)}, true},
      {"three rows, the last refused by the unique tag", true, {"OURS1", "OURS2", raceKey(3)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string path = raceTable(dir, c.index);
    auto table = dbf::Table::open(path);
    std::map<std::uint32_t, std::string> model;
    for (std::uint32_t n = 1; n <= kRaceRows; ++n) model[n] = raceKey(n);

    std::optional<dbftest::PeerProcess> tdbf;
    dbf::detail::Post::runInNextAppendForTesting([&] {
      tdbf.emplace(peerAppendOf(path, "TDBF"), dbftest::PeerProcess::Start::AtOnce);
      dbftest::awaitPeerRecordLock(path, kRaceRows + 1, kRaceRows + 64);
    });
    std::vector<dbf::Record> ours;
    for (const auto& key : c.keys) ours.push_back(raceRow(*table, key));
    std::uint32_t first = 0;
    const std::string said = refusal([&] { first = table->appendAll(ours); });
    ASSERT_TRUE(tdbf.has_value());
    ASSERT_EQ(tdbf->finish(), 0);
    model[static_cast<std::uint32_t>(std::stoul(tdbf->rest()))] = "TDBF";
    if (c.refused) {
      EXPECT_EQ(said.rfind(std::to_string(static_cast<int>(dbf::ErrorCode::DuplicateKey)) + " ", 0), 0u) << said;
    } else {
      EXPECT_EQ(said, "");
      for (std::size_t i = 0; i < c.keys.size(); ++i) model[first + static_cast<std::uint32_t>(i)] = c.keys[i];
    }

    expectAsModelForBoth(table, path, model);
  }
}

TEST(TdbfPeer, ADeadWritersAppendIsNotCutOffUnderATdbfAppendThatNumberedAfterIt) {
  REQUIRE_TDBF_PEER();
  // A writer of ours killed after it wrote an append's count, before its
  // journal was spent: rolling it back cuts the file back. TDbf, appending
  // meanwhile, numbered its record after the dead writer's; cut under it, it
  // would count one past the old count and write its record beyond that.
  // So the rollback waits for it, and then finds the table changed since the
  // journal (JournalMismatch, once): the journal is set aside, and the dead
  // writer's row stays.
  struct Case {
    const char* name;
    std::function<void(const std::function<void()>&)> whenRecovering;  // runs the function as the rollback begins
    std::function<void(dbf::Table&)> recover;                           // the call of ours that rolls it back
  };
  const Case cases[] = {
      {"a read rolls it back", dbf::detail::Recovery::runInNextRecoveryForTesting,
       [](dbf::Table& t) { t.readRecord(1); }},
      {"an append rolls it back", dbf::detail::Post::runInNextAppendForTesting,
       [](dbf::Table& t) { t.append(raceRow(t, "OURS")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string path = raceTable(dir, false);
    const std::string journal = dbf::detail::Journal::pathFor(path);
    const auto before = dbftest::readFile(path);
    const auto deadAppend = [&](long killAt) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        auto writer = dbf::Table::open(path);
        const auto row = raceRow(*writer, "DEAD");
        dbf::detail::File::failIoAfterForTesting(killAt, SIGKILL);
        writer->append(row);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      const auto bytes = dbftest::readFile(path);
      return WIFSIGNALED(status) && dbf::detail::Journal::isUnfinished(journal) && bytes.size() > 8 &&
             bytes[4] == kRaceRows + 1;
    };
    long killAt = 0;
    for (; killAt < 100; ++killAt) {
      dbftest::writeFile(path, before);
      std::filesystem::remove(journal);
      if (deadAppend(killAt)) break;
    }
    ASSERT_LT(killAt, 100) << "no write left the count and an unfinished journal";
    dbftest::writeFile(path, before);
    std::filesystem::remove(journal);
    auto table = dbf::Table::open(path);
    ASSERT_TRUE(deadAppend(killAt));

    std::optional<dbftest::PeerProcess> tdbf;
    c.whenRecovering([&] {
      tdbf.emplace(peerAppendOf(path, "TDBF"), dbftest::PeerProcess::Start::AtOnce);
      dbftest::awaitPeerRecordLock(path, kRaceRows + 1, kRaceRows + 64);
    });
    const std::string said = refusal([&] { c.recover(*table); });
    ASSERT_TRUE(tdbf.has_value());
    ASSERT_EQ(tdbf->finish(), 0);
    EXPECT_EQ(tdbf->rest(), std::to_string(kRaceRows + 2) + "\n");
    EXPECT_EQ(said.rfind(std::to_string(static_cast<int>(dbf::ErrorCode::JournalMismatch)) + " ", 0), 0u) << said;
    EXPECT_FALSE(dbf::detail::Journal::isUnfinished(journal));

    EXPECT_EQ(table->append(raceRow(*table, "OURS")), kRaceRows + 3);
    table.reset();
    table = dbf::Table::open(path);
    std::map<std::uint32_t, std::string> model;
    for (std::uint32_t n = 1; n <= kRaceRows; ++n) model[n] = raceKey(n);
    model[kRaceRows + 1] = "DEAD";
    model[kRaceRows + 2] = "TDBF";
    model[kRaceRows + 3] = "OURS";
    EXPECT_EQ(keysByRecord(*table), model);
    expectVerified(*table);
    table.reset();
    expectPeerSeesWhatWeSee(path);
  }
}

TEST(TdbfPeer, TwoTdbfAppendsCountedOutOfTurnAreNotWrittenOver) {
  REQUIRE_TDBF_PEER();
  // Two TDbf appends, of the next two numbers, and the second counts itself
  // first: for a while the count is one short and the second's record is
  // written, its number past the count. An append of ours then waits for
  // the first to finish (here stopped, so that the moment lasts), and
  // appends after both; when it never does, ours is refused, and writes
  // nothing. The table has taken a post in this open already: its
  // structure is not checked again.
  for (const bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "the first TDbf append goes on" : "the first TDbf append stays stopped");
    TempFolder dir;
    const std::string path = raceTable(dir, false);
    auto table = dbf::Table::open(path);
    std::map<std::uint32_t, std::string> model;
    for (std::uint32_t n = 1; n <= kRaceRows; ++n) model[n] = raceKey(n);
    const std::uint32_t count = table->append(raceRow(*table, "FIRST"));
    model[count] = "FIRST";

    // TDbf's header byte, held here so that both TDbf appends wait for it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock header {};
    header.l_type = F_WRLCK;
    header.l_whence = SEEK_SET;
    header.l_start = 0x7FFFFFFF;
    header.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &header), 0);
    dbftest::PeerProcess earlier(peerAppendOf(path, "EARLIER"), dbftest::PeerProcess::Start::AtOnce);
    const auto stopped = dbftest::awaitPeerRecordLock(path, count + 1, count + 1);
    ASSERT_NE(stopped.pid, 0);
    ASSERT_EQ(::kill(stopped.pid, SIGSTOP), 0);
    {
      dbftest::PeerProcess later(peerAppendOf(path, "LATER"), dbftest::PeerProcess::Start::AtOnce);
      EXPECT_NE(dbftest::awaitPeerRecordLock(path, count + 2, count + 2).pid, 0);
      header.l_type = F_UNLCK;
      ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &header), 0);
      EXPECT_EQ(later.finish(), 0);
      EXPECT_EQ(later.rest(), std::to_string(count + 2) + "\n");
    }
    ::close(fd);
    model[count + 1] = "EARLIER";
    model[count + 2] = "LATER";
    std::thread resume;
    if (resumed)
      resume = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(stopped.pid, SIGCONT);
      });
    const auto beforeOurs = dbftest::readFile(path);
    std::uint32_t ours = 0;
    const std::string said = refusal([&] { ours = table->append(raceRow(*table, "OURS")); });
    if (resume.joinable()) resume.join();
    if (resumed) {
      EXPECT_EQ(said, "");
      EXPECT_EQ(ours, count + 3);
      model[count + 3] = "OURS";
    } else {
      EXPECT_EQ(said, std::to_string(static_cast<int>(dbf::ErrorCode::TableLocked)) + " Table is locked by another user.");
      EXPECT_EQ(dbftest::readFile(path), beforeOurs) << "our refused append wrote";
      ::kill(stopped.pid, SIGCONT);
    }
    EXPECT_EQ(earlier.finish(), 0);
    EXPECT_EQ(earlier.rest(), std::to_string(count + 1) + "\n");
    expectAsModelForBoth(table, path, model);
  }
}

// ---------- a collating language driver ----------

// Words whose order differs between byte order and a national driver's:
// case, accents, a blank and a hyphen (UTF-8 here, 1252 in the table).
const char* const kWords[] = {"apple", "Apple", "\xC3\xA9t\xC3\xA9", "Ete", "zebra", "Zebra", "\xC3\x89mile", "emile",
                              "b",     "B",     "a b",                  "ab",  "A-B",   "\xC3\xB1u", "nu",         "Nz"};

TEST(TdbfPeer, ACollatingDriverTableWeWriteWalksAndSeeksInTdbfsOrder) {
  REQUIRE_TDBF_PEER();
  // DBWINWE0 (0x58) orders a A b B ... with accents after; TDbf re-finds
  // its place by that order after each step, so a tag kept in any other
  // order (byte order: A-B, Apple, B, Ete, ...) makes its walk of KEY
  // come back on itself for ever and its seeks miss.
  for (int level : {4, 7}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TempFolder dir;
    const auto path = dir.file("WE.DBF");
    dbf::Table::create(path, catalogue(level, 0x58));
    auto table = dbf::Table::open(path);
    std::mt19937 rng(1);
    int n = 0;
    for (const char* word : kWords) {
      auto r = filled(table->blankRecord(), article(rng, n++));
      r.setValue(kKey, std::string(word));
      table->append(r);
    }
    table.reset();
    expectPeerSeesWhatWeSee(path);
  }
}

TEST(TdbfPeer, ACollatingDriverTableTdbfWritesVerifiesCleanForUs) {
  REQUIRE_TDBF_PEER();
  // TDbf keeps a DBWINWE0 tag in the driver's order ("a b", ab, apple, A-B,
  // Apple, b, B, emile, Ete, ...); a verify that checked byte order would
  // call it "keys out of order".
  for (int level : {4, 7}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TempFolder dir;
    const std::string folder = dbftest::folderOf(dir.file("x"));
    const auto made = dbftest::runPeer({"create", folder, "WE.DBF", std::to_string(level), "DBWINWE0"});
    ASSERT_EQ(made.status, 0) << made.errors;
    auto table = dbf::Table::open(dir.file("WE.DBF"), dbftest::readOnly());
    const auto blank = table->blankRecord();
    for (const char* word : kWords) {
      dbf::Record r = blank;
      r.setValue(kKey, std::string(word));
      EXPECT_NE(dbftest::peerAppend(dir.file("WE.DBF"), {{"KEY", std::string(r.rawField(kKey))}}), 0u);
    }
    table.reset();
    table = dbf::Table::open(dir.file("WE.DBF"));
    expectVerified(*table);
    expectPeerSeesWhatWeSee(dir.file("WE.DBF"));
  }
}

// ---------- the peer itself ----------

TEST(TdbfPeer, ThePeerStopsAWalkThatComesBackOnItselfAndRefusesAWrongCommandLine) {
  REQUIRE_TDBF_PEER();
  // A tag in byte order under a header that names DBWINWE0: TDbf re-finds
  // its place after each step by the driver's order, lands behind itself,
  // and would walk the same two records for ever.
  TempFolder dir;
  const auto path = dir.file("LOOP.DBF");
  dbf::Table::create(path, catalogue(4, 0x03));
  {
    auto table = dbf::Table::open(path);
    std::mt19937 rng(1);
    int n = 0;
    for (const char* word : kWords) {
      auto r = filled(table->blankRecord(), article(rng, n++));
      r.setValue(kKey, std::string(word));
      table->append(r);
    }
  }
  // The driver byte of the DBF (29), the MDX header (31) and the one tag header (page 4, byte 11).
  auto bytes = dbftest::readFile(path);
  bytes[29] = 0x58;
  dbftest::writeFile(path, bytes);
  const auto mdx = dir.file("LOOP.MDX");
  auto index = dbftest::readFile(mdx);
  index[31] = 0x58;
  index[4 * 512 + 11] = 0x58;
  dbftest::writeFile(mdx, index);

  const auto walk = dbftest::peerDump(path, "KEY", dbftest::Deleted::shown, true);
  EXPECT_EQ(walk.run.status, 1);
  EXPECT_EQ(walk.run.errors, "tdbfpeer: Walk does not end: more than the table's 16 rows in KEY order.\n");
  EXPECT_EQ(walk.rows.size(), 16u);

  const auto wrong = dbftest::runPeer({"seek", dbftest::folderOf(path)});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.errors, "tdbfpeer: usage: seek DIR TABLE TAG KEY...\n");
  const auto missing = dbftest::runPeer({"dump", dbftest::folderOf(path), "NONE.DBF"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.errors, "tdbfpeer: No table NONE.DBF in " + dbftest::folderOf(path) + ".\n");
}

}  // namespace
