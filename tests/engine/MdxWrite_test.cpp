// The index write path: inserts, rewrites and deletes through IndexUpdate
// over every kind of tag, checked with verify(), against a sorted model of
// the keys and with a search made as other engines make it; the bytes peers
// read (version byte, has-keys byte, page count, free chain, the zeroed item
// after a leaf's last key, separators); refusals of damaged indexes that
// leave the file as it was; readers and writers that follow another
// program's changes whatever its counters say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mdx/KeyCodec.h"
#include "dbf/LockOffsets.h"
#include "mdx/MdxFile.h"
#include "MdxFixture.h"
#include "engine/EngineError.h"

namespace {

using dbf::EngineError;
using dbf::ErrorCode;
using dbf::TagDefinition;
using dbf::detail::File;
using dbf::detail::IndexUpdate;
using dbf::detail::KeyCodec;
using dbf::detail::MdxFile;
using mdxtest::MemoryRecords;

std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A search made on the file's bytes as other engines make it: down into the
// first child whose key is >= the sought one, then that leaf alone.
bool peerFinds(const std::vector<std::uint8_t>& b, std::size_t tag, const std::string& key) {
  const std::size_t head = std::size_t{le32At(b, 544 + 32 * tag)} * 512;
  const std::size_t keyLength = b[head + 12] | b[head + 13] << 8;
  const std::size_t item = b[head + 18] | b[head + 19] << 8;
  std::uint32_t page = le32At(b, head);
  for (int depth = 0; depth < 64; ++depth) {
    const std::size_t node = std::size_t{page} * 512;
    const std::uint32_t n = le32At(b, node);
    const auto keyAt = [&](std::uint32_t i) { return &b[node + 8 + i * item + 4]; };
    std::uint32_t i = 0;
    while (i < n && std::memcmp(keyAt(i), key.data(), keyLength) < 0) ++i;
    if (le32At(b, node + 8 + n * item) == 0) return i < n && std::memcmp(keyAt(i), key.data(), keyLength) == 0;
    page = le32At(b, node + 8 + i * item);
  }
  return false;
}

constexpr std::size_t kTitle = 100;  // a C100 key: nine keys per node, so trees grow deep fast

MemoryRecords catalogue() { return MemoryRecords({{"TITLE", 'C', kTitle}, {"YEAR", 'C', 4}, {"MO", 'C', 2}, {"PAGE", 'C', 2}}); }

struct Row {
  std::string title, year, mo, page;
  bool deleted = false;
};

// The key each tag kind files a row under, written out independently of the
// engine's expression evaluator; nullopt-like empty pair when not admitted.
struct Kind {
  const char* name;
  TagDefinition definition;
  std::string (*key)(const Row&);
  bool admitsDeleted;
};

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}
std::string titleKey(const Row& r) { return pad(r.title, kTitle); }
std::string upperKey(const Row& r) {
  std::string k = titleKey(r);
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}
std::string dateKey(const Row& r) { return pad(r.year, 4) + pad(r.mo, 2) + pad(r.page, 2); }

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"plain", {"T", "TITLE", "", false, false}, titleKey, true},
      {"upper", {"U", "UPPER(TITLE)", "", false, false}, upperKey, true},
      {"sum", {"K", "YEAR+MO+PAGE", "", false, false}, dateKey, true},
      {"unique", {"Q", "YEAR+MO+PAGE", "", true, false}, dateKey, true},
      {"descending", {"D", "TITLE", "", false, true}, titleKey, true},
      {"forlive", {"F", "TITLE", ".NOT. DELETED()", false, false}, titleKey, false},
  };
  return k;
}

class MdxWriteTest : public ::testing::Test {
 protected:
  void build(const std::vector<TagDefinition>& tags) {
    MdxFile::build(path_, "TEST", 0x03, tags, records_);
    mdx_ = MdxFile::open(File(path_, File::Mode::ReadWrite), records_);
  }
  void add(const Row& r) {
    rows_.push_back(r);
    records_.add({r.title, r.year, r.mo, r.page}, r.deleted);
  }
  // One post as the table side makes it: lock, refresh, check, gather,
  // write every page, tell the index.
  template <typename Change>
  void post(MdxFile& mdx, Change change) {
    mdx.lockIndex(File::LockKind::Exclusive);
    try {
      mdx.refresh();
      mdx.writableCheck();
      auto update = mdx.beginUpdate();
      change(*update);
      for (const IndexUpdate::Page& p : update->pages()) mdx.file().writeAt(p.offset, p.bytes.data(), p.bytes.size());
      mdx.applied(*update);
    } catch (...) {
      mdx.unlockIndex();
      throw;
    }
    mdx.unlockIndex();
  }
  void append(const Row& r) {
    add(r);
    const auto recno = static_cast<std::uint32_t>(rows_.size());
    post(*mdx_, [&](IndexUpdate& u) { u.recordInserted(recno, records_.recordBytes(recno)); });
  }
  void rewrite(std::uint32_t recno, const Row& r) {
    const std::string before(reinterpret_cast<const char*>(records_.recordBytes(recno)), records_.layout().recordLength());
    rows_[recno - 1] = r;
    records_.replace(recno, {r.title, r.year, r.mo, r.page}, r.deleted);
    post(*mdx_, [&](IndexUpdate& u) {
      u.recordChanged(recno, reinterpret_cast<const std::uint8_t*>(before.data()), records_.recordBytes(recno));
    });
  }
  // The tag's entries in order, and what the model says they must be.
  std::vector<std::pair<std::string, std::uint32_t>> walk(std::size_t tag) {
    auto c = mdx_->cursor(tag);
    c->setShowDeleted(true);
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (bool more = c->first(); more; more = c->next()) out.emplace_back(c->key(), c->recno());
    return out;
  }
  void expectAgreesWithModel(const Kind& kind, std::size_t tag) {
    std::vector<std::pair<std::string, std::uint32_t>> model;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (kind.admitsDeleted || !rows_[i].deleted) model.emplace_back(kind.key(rows_[i]), i + 1);
    std::sort(model.begin(), model.end());
    if (kind.definition.descending) std::stable_sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.first > b.first; });
    auto got = walk(tag);
    ASSERT_EQ(got.size(), model.size()) << kind.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, model[i].first) << kind.name << " entry " << i;
    std::sort(got.begin(), got.end());
    std::sort(model.begin(), model.end());
    EXPECT_EQ(got, model) << kind.name;
    EXPECT_EQ(mdx_->verify(), std::vector<std::string>{}) << kind.name;
    if (kind.definition.descending) return;
    const auto b = bytes();
    for (const auto& entry : model) EXPECT_TRUE(peerFinds(b, tag, entry.first)) << kind.name << " '" << entry.first << "'";
  }
  std::vector<std::uint8_t> bytes() const { return mdxtest::readBytes(path_); }
  static std::uint32_t at32(const std::vector<std::uint8_t>& b, std::size_t at) { return le32At(b, at); }

  mdxtest::TempDir dir_;
  std::string path_ = dir_.file("TEST.MDX");
  MemoryRecords records_ = catalogue();
  std::vector<Row> rows_;
  std::unique_ptr<MdxFile> mdx_;
};

// Titles that collide often (duplicates) and sort all over the place; dates
// distinct per record so the unique tag never refuses here.
Row randomRow(std::mt19937& rng, std::uint32_t serial) {
  static const char* words[] = {"alpha", "Beta", "gamma", "Delta", "eps", "ZETA", "eta", "theta"};
  std::string title = std::string(words[rng() % 8]) + " " + words[rng() % 8];
  const std::string n = std::to_string(100000 + serial);
  return {title, n.substr(0, 4), n.substr(4, 2), std::to_string(rng() % 2), false};
}

TEST_F(MdxWriteTest, EveryOperationOnEveryTagKindAgreesWithModel) {
  struct Op {
    const char* name;
    int appends, rewrites, deletes, recalls;
  };
  const Op ops[] = {{"appends into an empty tag", 60, 0, 0, 0},
                    {"rewrites that move keys", 40, 60, 0, 0},
                    {"deletes and recalls", 40, 10, 30, 15},
                    {"a mix, down to few keys", 80, 40, 70, 5}};
  std::vector<TagDefinition> definitions;
  for (const Kind& k : kinds()) definitions.push_back(k.definition);
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    records_ = catalogue();
    rows_.clear();
    build(definitions);
    std::mt19937 rng(7);
    std::uint32_t serial = 0;
    for (int i = 0; i < op.appends; ++i) append(randomRow(rng, serial++));
    for (int i = 0; i < op.rewrites; ++i) {
      const auto recno = static_cast<std::uint32_t>(rng() % rows_.size() + 1);
      Row r = randomRow(rng, serial++);
      r.deleted = rows_[recno - 1].deleted;
      rewrite(recno, r);
    }
    for (int i = 0; i < op.deletes + op.recalls; ++i) {
      const auto recno = static_cast<std::uint32_t>(rng() % rows_.size() + 1);
      Row r = rows_[recno - 1];
      r.deleted = i < op.deletes;
      rewrite(recno, r);
    }
    for (std::size_t t = 0; t < kinds().size(); ++t) expectAgreesWithModel(kinds()[t], t);
    // A second opener reads the same file alike.
    auto other = MdxFile::open(File(path_, File::Mode::ReadOnly), records_);
    EXPECT_EQ(other->verify(), std::vector<std::string>{});
  }
}

TEST_F(MdxWriteTest, SplitsGrowTheFileAndRaiseTheRootAndVersion) {
  build({{"T", "TITLE", "", false, false}});
  const auto before = bytes();
  const std::uint32_t tagPage = at32(before, 544);
  EXPECT_EQ(at32(before, 32), 8u);  // header 4 pages, tag header, one empty leaf
  EXPECT_EQ(before[tagPage * 512 + 246], 0);
  for (int i = 0; i < 100; ++i) append({"title " + std::to_string(1000 + (i * 37) % 100), "2000", "01", "01"});
  const auto after = bytes();
  const std::uint32_t pages = at32(after, 32);
  EXPECT_EQ(pages * 512u, after.size());
  EXPECT_EQ((pages - 4) % 2, 0u);
  EXPECT_EQ(after[tagPage * 512 + 20], static_cast<std::uint8_t>(before[tagPage * 512 + 20] + 100));
  EXPECT_EQ(after[tagPage * 512 + 246], 1);
  const std::uint32_t root = at32(after, tagPage * 512);
  EXPECT_NE(root, at32(before, tagPage * 512));
  // 100 keys at 9 per leaf need three levels; no interior node is full.
  std::vector<std::uint32_t> pagesToVisit{root};
  int interior = 0;
  while (!pagesToVisit.empty()) {
    const std::uint32_t p = pagesToVisit.back();
    pagesToVisit.pop_back();
    const std::uint32_t n = at32(after, p * 512);
    const std::uint32_t last = at32(after, p * 512 + 8 + n * 104);
    if (last == 0) continue;
    ++interior;
    EXPECT_LE(n, 8u) << "page " << p;
    for (std::uint32_t i = 0; i <= n; ++i) pagesToVisit.push_back(at32(after, p * 512 + 8 + i * 104));
  }
  EXPECT_GE(interior, 2);
  EXPECT_EQ(mdx_->verify(), std::vector<std::string>{});
  expectAgreesWithModel(kinds()[0], 0);
}

TEST_F(MdxWriteTest, EmptiedNodesGoToTheFreeChainAndAreTakenAgain) {
  build({{"T", "TITLE", "", false, false}});
  for (int i = 0; i < 40; ++i) append({"t" + std::to_string(100 + i), "2000", "01", "01"});
  const std::uint32_t pagesFull = at32(bytes(), 32);
  for (std::uint32_t r = 1; r <= 30; ++r) {
    Row row = rows_[r - 1];
    row.title = "";  // moves every key to the front: leaves at the back empty
    rewrite(r, row);
  }
  // Pull the first 30 out entirely via a FOR-less tag: remove their keys.
  post(*mdx_, [&](IndexUpdate& u) {
    for (std::uint32_t r = 1; r <= 30; ++r) EXPECT_TRUE(u.remove(0, pad("", kTitle), r));
  });
  auto b = bytes();
  const std::uint32_t head = at32(b, 36);
  ASSERT_NE(head, 0u);
  EXPECT_EQ(at32(b, head * 512), 0u);  // no keys in a free block
  EXPECT_EQ(at32(b, 32), pagesFull);
  const std::vector<std::string> problemsWhileFree = mdx_->verify();
  // Records 1..30 are now missing from the tag, which verify must say.
  ASSERT_EQ(problemsWhileFree.size(), 21u);  // 20 spelled out and a count
  EXPECT_EQ(problemsWhileFree[0], "Tag T: record 1 is missing.");
  post(*mdx_, [&](IndexUpdate& u) {
    for (std::uint32_t r = 1; r <= 30; ++r) u.insert(0, pad("", kTitle), r);
  });
  b = bytes();
  EXPECT_EQ(at32(b, 32), pagesFull) << "new nodes came from the free chain";
  EXPECT_EQ(mdx_->verify(), std::vector<std::string>{});
}

TEST_F(MdxWriteTest, RemovingALeafsLastKeyZeroesTheItemAfterIt) {
  build({{"K", "YEAR+MO+PAGE", "", false, false}});
  for (int i = 0; i < 3; ++i) append({"x", "2001", "0" + std::to_string(i + 1), "01"});
  const std::uint32_t root = at32(bytes(), at32(bytes(), 544) * 512);
  Row r = rows_[2];
  r.deleted = true;
  post(*mdx_, [&](IndexUpdate& u) { EXPECT_TRUE(u.remove(0, "20010301", 3)); });
  const auto b = bytes();
  const std::size_t leaf = root * 512;
  EXPECT_EQ(at32(b, leaf), 2u);
  // Item 2 (where the removed key was) reads as the leaf's end: all zero.
  const std::size_t item = 12;  // key 8 + pointer 4
  EXPECT_TRUE(std::all_of(b.begin() + static_cast<long>(leaf + 8 + 2 * item),
                          b.begin() + static_cast<long>(leaf + 8 + 3 * item), [](std::uint8_t v) { return v == 0; }));
  // Removing the rest leaves the root an empty leaf and byte 246 clear.
  post(*mdx_, [&](IndexUpdate& u) {
    EXPECT_TRUE(u.remove(0, "20010101", 1));
    EXPECT_TRUE(u.remove(0, "20010201", 2));
    EXPECT_FALSE(u.remove(0, "20010201", 2));
  });
  const auto e = bytes();
  EXPECT_EQ(at32(e, leaf), 0u);
  EXPECT_EQ(e[at32(e, 544) * 512 + 246], 0);
}

TEST_F(MdxWriteTest, DuplicateInUniqueTagIsRefusedAndNothingChanges) {
  build({{"T", "TITLE", "", false, false}, {"Q", "YEAR+MO+PAGE", "", true, false}});
  append({"first", "1999", "12", "07"});
  const auto before = bytes();
  add({"second", "1999", "12", "07"});
  try {
    post(*mdx_, [&](IndexUpdate& u) { u.recordInserted(2, records_.recordBytes(2)); });
    FAIL() << "duplicate accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::DuplicateKey);
    EXPECT_EQ(std::string(e.what()), "Key violation.\nIndex: Q\nFile: " + path_);
  }
  EXPECT_EQ(bytes(), before);
  // The index's own state did not move either: the next post still works.
  rows_.pop_back();
  records_.replace(2, {"second", "1999", "12", "08"});
  rows_.push_back({"second", "1999", "12", "08"});
  post(*mdx_, [&](IndexUpdate& u) { u.recordInserted(2, records_.recordBytes(2)); });
  EXPECT_EQ(mdx_->verify(), std::vector<std::string>{});
  EXPECT_EQ(walk(1).size(), 2u);
}

TEST_F(MdxWriteTest, WritableCheckRefusesForeignOrderAndUnknownExpressions) {
  struct Case {
    const char* name;
    mdxtest::MdxImage image;
    std::string message;
  };
  mdxtest::MdxImage foreign;  // '_' before letters, as a national driver sorts
  foreign.rootPage = 6;
  foreign.nodes = {{6, {{2, "CO_S"}, {1, "CONT"}}}};
  mdxtest::MdxImage unknown = foreign;
  unknown.nodes = {{6, {{1, "CONT"}}}};
  unknown.keyExpression = "NOSUCH(KEY)";
  const Case cases[] = {
      {"foreign order", foreign,
       "Tag KEY cannot be maintained: its keys are stored in the order of language driver DBWINWE0, not in byte "
       "order, which the table's language driver 0x00 (none recorded) gives and this program keeps; rebuilding the "
       "index (vtdig-reindex) puts them in it.\nIndex: KEY\nExpression: KEY\nFile: "},
      {"unknown expression", unknown,
       "Tag KEY cannot be maintained: its expression is not supported.\nIndex: KEY\nExpression: NOSUCH(KEY)\n"
       "File: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecords records({{"KEY", 'C', 4}});
    records.add({"CONT"});
    records.add({"CO_S"});
    mdxtest::writeBytes(path_, c.image.bytes());
    auto mdx = MdxFile::open(File(path_, File::Mode::ReadWrite), records);
    mdx->lockIndex(File::LockKind::Exclusive);
    try {
      mdx->writableCheck();
      FAIL() << "tag accepted";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::TagNotWritable);
      EXPECT_EQ(std::string(e.what()), c.message + path_);
    }
    mdx->unlockIndex();
  }
}

TEST_F(MdxWriteTest, CursorOfAnotherOpenerFollowsChangesAndWaitsForNoOne) {
  build({{"T", "TITLE", "", false, false}});
  for (int i = 0; i < 60; ++i) append({"t" + std::to_string(100 + i), "2000", "01", "01"});
  auto reader = MdxFile::open(File(path_, File::Mode::ReadOnly), records_);
  auto c = reader->cursor(0);
  ASSERT_TRUE(c->seek("t120"));
  // Another program empties whole leaves after the cursor and adds keys.
  post(*mdx_, [&](IndexUpdate& u) {
    for (std::uint32_t r = 23; r <= 50; ++r) EXPECT_TRUE(u.remove(0, pad("t" + std::to_string(99 + r), kTitle), r));
  });
  for (int i = 0; i < 5; ++i) append({"t14" + std::to_string(i) + "x", "2000", "01", "01"});
  std::vector<std::string> now;
  for (const auto& [key, recno] : walk(0))
    if (key > pad("t120", kTitle)) now.push_back(key);
  // The cursor goes on from where it stood: never back, nothing skipped;
  // only the rest of the leaf it had copied may still show old entries.
  std::vector<std::string> seen;
  while (c->next()) {
    ASSERT_TRUE(seen.empty() || seen.back() < c->key());
    if (std::binary_search(now.begin(), now.end(), c->key())) seen.push_back(c->key());
  }
  EXPECT_EQ(seen, now);
  // A writer holding the index lock makes a reader fail, not hang.
  mdx_->lockIndex(File::LockKind::Exclusive);
  try {
    c->first();
    FAIL() << "read under a writer's lock";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::IndexLocked);
    EXPECT_EQ(std::string(e.what()), "Index is locked by another user.\nFile: " + path_);
  }
  mdx_->unlockIndex();
  EXPECT_TRUE(c->first());
  EXPECT_EQ(c->recno(), 1u);
}

TEST_F(MdxWriteTest, VerifyNamesDamage) {
  build({{"K", "YEAR+MO+PAGE", "", false, false}});
  for (int i = 0; i < 5; ++i) append({"x", "2000", "1" + std::to_string(i), "00"});
  records_.replace(3, {"x", "1999", "01", "00"});  // changed behind the index's back
  EXPECT_EQ(mdx_->verify(), std::vector<std::string>{"Tag K: record 3 is filed under a key its expression does not give (leaf at page 6)."});
  auto b = bytes();
  mdxtest::put32(b, 36, 4);  // the free chain points at the tag header
  mdxtest::writeBytes(path_, b);
  auto again = MdxFile::open(File(path_, File::Mode::ReadOnly), records_);
  const auto problems = again->verify();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[1], "The free chain's block at page 4 is a block already in use elsewhere.");
}

}  // namespace

namespace {

// Another opener's changes reach every later read and write of ours,
// whatever the file's counters say: the version byte wraps after 256
// changes, and a program that keeps no counter changes the node alone.
TEST_F(MdxWriteTest, ChangesByAnotherProgramAreSeenWhateverItsCountersSay) {
  const Kind& kind = kinds()[2];  // YEAR+MO+PAGE: 84 keys to a leaf
  const struct {
    const char* name;
    int rewrites;  // by another opener, each a key moved inside its leaf
    bool bare;     // or one key changed in place, nothing else touched
  } cases[] = {{"256 rewrites", 256, false}, {"512 rewrites", 512, false}, {"a key changed by a program keeping no counter", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records_ = catalogue();
    rows_.clear();
    build({kind.definition});
    for (int i = 0; i < 200; ++i) append({"t", std::to_string(1000 + 10 * i), "00", "00"});
    // This opener has read every block and stands on the first entry.
    expectAgreesWithModel(kind, 0);
    auto cursor = mdx_->cursor(0);
    ASSERT_TRUE(cursor->first());
    auto other = MdxFile::open(File(path_, File::Mode::ReadWrite), records_);
    const auto move = [&](std::uint32_t recno, int by) {
      Row r = rows_[recno - 1];
      r.year = std::to_string(1000 + 10 * static_cast<int>(recno - 1) + by);  // between its neighbours
      return r;
    };
    for (int k = 0; k < c.rewrites; ++k) {
      const auto recno = static_cast<std::uint32_t>(60 + k % 40);
      const std::string before(reinterpret_cast<const char*>(records_.recordBytes(recno)), records_.layout().recordLength());
      const Row r = move(recno, 1 + k / 40 % 9);
      rows_[recno - 1] = r;
      records_.replace(recno, {r.title, r.year, r.mo, r.page});
      post(*other, [&](IndexUpdate& u) {
        u.recordChanged(recno, reinterpret_cast<const std::uint8_t*>(before.data()), records_.recordBytes(recno));
      });
    }
    if (c.bare) {
      auto b = bytes();
      const std::string old = dateKey(rows_[69]);
      const Row r = move(70, 3);
      const std::string now = dateKey(r);
      const auto at = std::search(b.begin(), b.end(), old.begin(), old.end());
      ASSERT_NE(at, b.end());
      std::copy(now.begin(), now.end(), at);
      mdxtest::writeBytes(path_, b);
      rows_[69] = r;
      records_.replace(70, {r.title, r.year, r.mo, r.page});
    }
    // The walk that was under way, a new walk, and a post all see the truth.
    std::vector<std::string> seen{cursor->key()};
    while (cursor->next()) seen.push_back(cursor->key());
    std::vector<std::string> truth;
    for (const Row& r : rows_) truth.push_back(dateKey(r));
    std::sort(truth.begin(), truth.end());
    EXPECT_EQ(seen, truth);
    expectAgreesWithModel(kind, 0);
    rewrite(150, move(150, 5));
    expectAgreesWithModel(kind, 0);
  }
}

// Blocks that another opener freed from one tag and gave to another are
// learnt again, not taken for damage.
TEST_F(MdxWriteTest, BlocksAnotherProgramMovedBetweenTagsAreNoDamage) {
  const Kind& sum = kinds()[2];
  const Kind& live = kinds()[5];
  build({sum.definition, live.definition});
  for (int i = 0; i < 60; ++i) append({"t" + std::to_string(100 + i), std::to_string(1000 + i), "00", "00"});
  auto other = MdxFile::open(File(path_, File::Mode::ReadWrite), records_);
  // The other opener deletes 30 rows (their FOR tag's leaves go to the free
  // chain), then appends 40 (the date tag's splits take those blocks).
  for (std::uint32_t recno = 1; recno <= 30; ++recno) {
    const std::string before(reinterpret_cast<const char*>(records_.recordBytes(recno)), records_.layout().recordLength());
    rows_[recno - 1].deleted = true;
    records_.setDeleted(recno, true);
    post(*other, [&](IndexUpdate& u) {
      u.recordChanged(recno, reinterpret_cast<const std::uint8_t*>(before.data()), records_.recordBytes(recno));
    });
  }
  for (int i = 0; i < 40; ++i) {
    add({"u" + std::to_string(i), std::to_string(2000 + i), "00", "00"});
    const auto recno = static_cast<std::uint32_t>(rows_.size());
    post(*other, [&](IndexUpdate& u) { u.recordInserted(recno, records_.recordBytes(recno)); });
  }
  append({"v", "3000", "00", "00"});  // into a leaf that was the FOR tag's
  expectAgreesWithModel(sum, 0);
  expectAgreesWithModel(live, 1);
}

TEST_F(MdxWriteTest, DamagedIndexesAreRefusedBeforeAnythingIsWritten) {
  // Two tags of one geometry (8-byte keys, 84 to a leaf); 213 rows in
  // order leave K's last leaf full, so the next append splits it.
  build({{"K", "YEAR+MO+PAGE", "", false, false}, {"L", "PAGE+MO+YEAR", ".NOT. DELETED()", false, false}});
  for (int i = 0; i < 213; ++i) append({"t", std::to_string(1000 + i), "01", "01"});
  mdx_.reset();
  const std::vector<std::uint8_t> built = bytes();
  const auto headerPage = [&](std::size_t tag) { return at32(built, 544 + 32 * tag); };
  const auto rootPage = [&](std::size_t tag) { return at32(built, std::size_t{headerPage(tag)} * 512); };
  const std::uint32_t lRoot = rootPage(1);
  const std::uint32_t lLeaf = at32(built, std::size_t{lRoot} * 512 + 8);  // L's first child
  ASSERT_NE(at32(built, std::size_t{lRoot} * 512 + 8 + at32(built, std::size_t{lRoot} * 512) * 12), 0u)
      << "L's root is an interior node";
  const std::uint32_t pages = at32(built, 32);
  // K's root and its last two children; 8-byte keys in 12-byte items.
  const std::uint32_t kRoot = rootPage(0);
  const std::size_t kRootAt = std::size_t{kRoot} * 512;
  const std::uint32_t kSeparators = at32(built, kRootAt);
  ASSERT_GE(kSeparators, 2u) << "K's root has three children at least";
  const auto kSeparatorAt = [&](std::uint32_t i) { return kRootAt + 8 + i * 12 + 4; };
  const std::uint32_t kLast = at32(built, kRootAt + 8 + kSeparators * 12);
  const std::uint32_t kBeforeLast = at32(built, kRootAt + 8 + (kSeparators - 1) * 12);
  const auto setKey = [](std::vector<std::uint8_t>& b, std::size_t at, const std::string& key) {
    std::memcpy(&b[at], key.data(), key.size());
  };
  const auto freeHead = [](std::uint32_t page) {
    return [page](std::vector<std::uint8_t>& b) { mdxtest::put32(b, 36, page); };
  };
  MemoryRecords longKeys({{"TITLE", 'C', 100}});
  longKeys.add({"only"});
  mdxtest::MdxImage oneKeyANode;  // 1,008-byte keys: one fits a node
  oneKeyANode.keyExpression = "TITLE";
  oneKeyANode.keyLength = 1008;
  oneKeyANode.nodes = {{6, {{1, pad("only", 1008)}}}};
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool afterAPost;  // the damage comes after this opener learnt the file
    ErrorCode code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a free chain into a live leaf", freeHead(lLeaf), false, ErrorCode::CorruptIndex,
       "Tag L: the free chain leads to page " + std::to_string(lLeaf) + ", a node of the tag's tree."},
      {"the same, made after a first post", freeHead(lLeaf), true, ErrorCode::CorruptIndex,
       "Tag L: the free chain leads to page " + std::to_string(lLeaf) + ", a node of the tag's tree."},
      {"a free chain in a cycle of two blocks",
       [&](std::vector<std::uint8_t>& b) {
         b.resize(b.size() + 2048, 0);
         mdxtest::put32(b, 32, pages + 4);
         mdxtest::put32(b, 36, pages);
         mdxtest::put32(b, std::size_t{pages} * 512 + 4, pages + 2);
         mdxtest::put32(b, std::size_t{pages + 2} * 512 + 4, pages);
       },
       false, ErrorCode::CorruptIndex, "The index's free chain runs in a cycle through page " + std::to_string(pages) + "."},
      {"two tags sharing a tree",
       [&](std::vector<std::uint8_t>& b) { mdxtest::put32(b, std::size_t{headerPage(1)} * 512, rootPage(0)); }, false,
       ErrorCode::CorruptIndex,
       "Tag L: the node at page " + std::to_string(rootPage(0)) + " is also part of tag K."},
      {"two tags sharing a tag header", [&](std::vector<std::uint8_t>& b) { mdxtest::put32(b, 544 + 32, headerPage(0)); },
       false, ErrorCode::CorruptIndex, "Tag L: its header page 4 is also the header of tag K."},
      {"an interior node naming one child twice",
       [&](std::vector<std::uint8_t>& b) { mdxtest::put32(b, std::size_t{lRoot} * 512 + 8 + 12, lLeaf); }, false,
       ErrorCode::CorruptIndex,
       "Tag L: the node at page " + std::to_string(lLeaf) + " is reached twice (two slots name it as a child)."},
      // A descent by separators that lie files the new key where no search
      // finds it; the first write's walk sees them all, a later post those
      // on its way.
      {"a separator below the keys of its child",
       [&](std::vector<std::uint8_t>& b) { setKey(b, kSeparatorAt(kSeparators - 1), "10000101"); }, false,
       ErrorCode::CorruptIndex,
       "Tag K: the node at page " + std::to_string(kBeforeLast) +
           " holds keys outside the bounds its parent's keys give (the index is damaged; rebuild it)."},
      {"a separator above the keys after it, made after a first post",
       [&](std::vector<std::uint8_t>& b) { setKey(b, kSeparatorAt(kSeparators - 1), "99980000"); }, true,
       ErrorCode::CorruptIndex,
       "Tag K: the node at page " + std::to_string(kLast) + " holds keys below the separator at page " +
           std::to_string(kRoot) + " that leads to it (the index is damaged; rebuild it)."},
      {"a separator that sends the new key past smaller ones, made after a first post",
       [&](std::vector<std::uint8_t>& b) {
         // The new key 99990101 now descends into the child before the
         // last, whose keys the separators still bound, and would go last
         // there, ahead of the last child's smaller keys: only the leaf
         // beyond shows it.
         setKey(b, kSeparatorAt(kSeparators - 1), "99999999");
       },
       true, ErrorCode::CorruptIndex,
       "Tag K: the node at page " + std::to_string(kLast) + " holds keys below the separator at page " +
           std::to_string(kRoot) + " that leads to it (the index is damaged; rebuild it)."},
      {"a leaf's keys out of order, made after a first post",
       [&](std::vector<std::uint8_t>& b) {
         const std::size_t leaf = std::size_t{kLast} * 512;
         std::swap_ranges(&b[leaf + 8], &b[leaf + 20], &b[leaf + 20]);
       },
       true, ErrorCode::CorruptIndex,
       "Tag K: the node at page " + std::to_string(kLast) +
           " holds its keys out of order (the index is damaged; rebuild it)."},
      {"a leaf naming a record outside the table",
       [&](std::vector<std::uint8_t>& b) { mdxtest::put32(b, std::size_t{kLast} * 512 + 8, 5000); }, false,
       ErrorCode::CorruptIndex,
       "Tag K: the leaf at page " + std::to_string(kLast) +
           " holds record number 5000, outside the table (1..{records})."},
      {"a record filed twice",
       [&](std::vector<std::uint8_t>& b) {
         mdxtest::put32(b, std::size_t{kLast} * 512 + 8 + 12, at32(b, std::size_t{kLast} * 512 + 8));
       },
       false, ErrorCode::CorruptIndex,
       "Tag K: record " + std::to_string(at32(built, std::size_t{kLast} * 512 + 8)) +
           " is filed twice (again in the leaf at page " + std::to_string(kLast) + ")."},
      {"keys that leave one to a node", [&](std::vector<std::uint8_t>& b) { b = oneKeyANode.bytes(); }, false,
       ErrorCode::TagNotWritable,
       "Tag KEY cannot be maintained: its keys of 1008 bytes leave room for 1 in a node, and a tree needs at least 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> b = built;
    if (!c.afterAPost) c.damage(b);
    mdxtest::writeBytes(path_, b);
    const bool longKeyCase = c.code == ErrorCode::TagNotWritable;
    MemoryRecords& records = longKeyCase ? longKeys : records_;
    auto mdx = MdxFile::open(File(path_, File::Mode::ReadWrite), records);
    if (c.afterAPost) {
      post(*mdx, [](IndexUpdate&) {});
      c.damage(b);
      mdxtest::writeBytes(path_, b);
    }
    records.add(longKeyCase ? std::vector<std::string>{"zz new"} : std::vector<std::string>{"zz new", "9999", "01", "01"});
    const std::uint32_t recno = records.recordCount();
    try {
      post(*mdx, [&](IndexUpdate& u) { u.recordInserted(recno, records.recordBytes(recno)); });
      ADD_FAILURE() << "posted into a damaged index";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), c.code);
      std::string text = c.text;
      if (const std::size_t at = text.find("{records}"); at != std::string::npos)
        text.replace(at, 9, std::to_string(records.recordCount()));
      EXPECT_EQ(e.text(), text);
      EXPECT_EQ(e.details().back(), "File: " + path_);
    }
    EXPECT_EQ(bytes(), b);
  }
}

// Another program rebuilds the index in place: same tag name and pages, but
// the tag now keys another expression, or another key length. The opener's
// next post would file keys by the old definition, its next walk would read
// nodes by the old geometry or show rows of another definition: both are
// refused until the table is opened again.
TEST_F(MdxWriteTest, ATagDefinedAnewByAnotherProgramIsRefusedUntilOpenedAgain) {
  struct Case {
    const char* name;
    TagDefinition before;
    TagDefinition now;
  };
  const std::vector<Case> cases = {
      {"another expression, same key length", {"T", "YEAR+MO+PAGE", "", false, false}, {"T", "PAGE+MO+YEAR", "", false, false}},
      {"another key length", {"T", "TITLE", "", false, false}, {"T", "YEAR+MO+PAGE", "", false, false}},
      {"a FOR clause", {"T", "TITLE", "", false, false}, {"T", "TITLE", ".NOT. DELETED()", false, false}},
      {"descending", {"T", "TITLE", "", false, false}, {"T", "TITLE", "", false, true}},
  };
  const std::string refusal = "Tag T was defined anew by another program; open the table again.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records_ = catalogue();
    for (int i = 0; i < 30; ++i) records_.add({"title " + std::to_string(i), std::to_string(1900 + i), "01", "02"});
    build({c.before});
    auto cursor = mdx_->cursor(0);
    ASSERT_TRUE(cursor->first());
    const std::string other = dir_.file("OTHER.MDX");
    MdxFile::build(other, "TEST", 0x03, {c.now}, records_);
    const std::vector<std::uint8_t> rebuilt = mdxtest::readBytes(other);
    mdxtest::writeBytes(path_, rebuilt);  // in place: the opener's descriptor reads it
    records_.add({"zz new", "2000", "01", "01"});
    const std::uint32_t recno = records_.recordCount();
    try {
      post(*mdx_, [&](IndexUpdate& u) { u.recordInserted(recno, records_.recordBytes(recno)); });
      ADD_FAILURE() << "posted by the old definition";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::CorruptIndex);
      EXPECT_EQ(e.text(), refusal);
    }
    EXPECT_EQ(bytes(), rebuilt);
    for (const auto& move : {+1, -1}) {
      try {
        if (move > 0) cursor->next();
        else cursor->first();
        ADD_FAILURE() << "walked by the old definition";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), ErrorCode::CorruptIndex);
        EXPECT_EQ(e.text(), refusal);
      }
    }
  }
}

// The fault another engine met: K01..K70 (the tree splits K01-K32 |
// K33-K70), record 32 rewritten to X32, then K32 appended. Its search went
// by the stale separator K32 into the left leaf and missed the new K32.
TEST_F(MdxWriteTest, SeparatorsStayTheLastKeyOfTheirChildAfterRewritesAndDeletes) {
  records_ = MemoryRecords({{"TITLE", 'C', 10}, {"YEAR", 'C', 4}, {"MO", 'C', 2}, {"PAGE", 'C', 2}});
  build({{"T", "TITLE", "", false, false}});  // 10-byte keys: 63 to a leaf
  const auto name = [](int i) { return std::string(i < 10 ? "K0" : "K") + std::to_string(i); };
  for (int i = 1; i <= 70; ++i) append({name(i), "2000", "01", "01"});
  const auto separator = [&] {
    const auto b = bytes();
    const std::size_t root = std::size_t{at32(b, std::size_t{at32(b, 544)} * 512)} * 512;
    EXPECT_EQ(at32(b, root), 1u);
    return std::string(reinterpret_cast<const char*>(&b[root + 8 + 4]), 10);
  };
  ASSERT_EQ(separator(), pad("K32", 10));
  rewrite(32, {"X32", "2000", "01", "01"});
  EXPECT_EQ(separator(), pad("K31", 10));
  append({"K32", "2000", "01", "01"});
  EXPECT_TRUE(peerFinds(bytes(), 0, pad("K32", 10)));
  // The deletes: the left leaf's last keys leave one by one, then the leaf.
  for (std::uint32_t recno = 31; recno >= 1; --recno) {
    post(*mdx_, [&](IndexUpdate& u) { ASSERT_TRUE(u.remove(0, pad(name(static_cast<int>(recno)), 10), recno)); });
    if (recno > 1) {
      EXPECT_EQ(separator(), pad(name(static_cast<int>(recno) - 1), 10));
    }
    EXPECT_TRUE(peerFinds(bytes(), 0, pad("K32", 10)));
  }
}

TEST_F(MdxWriteTest, NumericZeroStaysWhereTheStoredKeysPutIt) {
  const auto key = [](const char* text) { return *KeyCodec::numericFromText(text); };
  const struct {
    const char* name;
    bool descending;
    std::vector<const char*> stored;  // in the order the file holds them
    std::vector<const char*> appended;
    std::vector<const char*> after;  // the values in the tag's order afterwards
  } cases[] = {
      {"zero lowest, as this engine wrote before", false, {"0", "0.05", "0.5"}, {"0", "0.01", "0.07"},
       {"0", "0", "0.01", "0.05", "0.07", "0.5"}},
      {"zero after the small fractions, as the other engines write", false, {"0.05", "0", "0.5"}, {"0", "0.01"},
       {"0.01", "0.05", "0", "0", "0.5"}},
      {"keys that do not tell: the other engines' order", false, {"0", "0", "3"}, {"0.05", "-1"},
       {"-1", "0.05", "0", "0", "3"}},
      {"descending, zero lowest", true, {"0.5", "0.05", "0"}, {"0.01", "0"}, {"0.5", "0.05", "0.01", "0", "0"}},
      {"descending, the other engines' order", true, {"0.5", "0", "0.05"}, {"0.01", "0"},
       {"0.5", "0", "0", "0.05", "0.01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecords records({{"NUM", 'N', 8, 2}});
    mdxtest::MdxImage image;
    image.keyType = 'N';
    image.keyLength = 12;
    image.keyExpression = "NUM";
    if (c.descending) image.flags = 0x18;
    mdxtest::MdxImage::Node leaf{6, {}};
    for (const char* v : c.stored) {
      records.add({v});
      leaf.items.emplace_back(records.recordCount(), key(v));
    }
    image.nodes = {leaf};
    mdxtest::writeBytes(path_, image.bytes());
    auto mdx = MdxFile::open(File(path_, File::Mode::ReadWrite), records);
    EXPECT_EQ(mdx->verify(), std::vector<std::string>{});
    auto cursor = mdx->cursor(0);
    for (const char* v : c.stored) EXPECT_TRUE(cursor->seek(key(v)) && cursor->key() == key(v)) << v;
    for (const char* v : c.appended) {
      records.add({v});
      const std::uint32_t recno = records.recordCount();
      post(*mdx, [&](IndexUpdate& u) { u.recordInserted(recno, records.recordBytes(recno)); });
    }
    std::vector<std::string> got;
    for (bool more = cursor->first(); more; more = cursor->next()) got.push_back(cursor->key());
    std::vector<std::string> expected;
    for (const char* v : c.after) expected.push_back(key(v));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(mdx->verify(), std::vector<std::string>{});
  }
}

}  // namespace
