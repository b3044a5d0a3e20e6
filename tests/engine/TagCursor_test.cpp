// Tags built by the bulk builder, walked and searched against a simple model:
// the same keys in a sorted multimap.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "mdx/KeyCodec.h"
#include "mdx/MdxFile.h"
#include "MdxFixture.h"
#include "engine/EngineError.h"

namespace {

using dbf::TagDefinition;
using dbf::detail::CursorImpl;
using dbf::detail::File;
using dbf::detail::KeyCodec;
using dbf::detail::MdxFile;
using mdxtest::MemoryRecords;

using Model = std::vector<std::pair<std::string, std::uint32_t>>;  // entries in tag order

std::vector<std::pair<std::string, std::uint32_t>> walk(CursorImpl& c) {
  Model out;
  for (bool more = c.first(); more; more = c.next()) out.emplace_back(c.key(), c.recno());
  return out;
}

class TagCursorTest : public ::testing::Test {
 protected:
  std::unique_ptr<MdxFile> build(MemoryRecords& records, const std::vector<TagDefinition>& tags) {
    MdxFile::build(path_, "TEST", 0x03, tags, records);
    return MdxFile::open(File(path_, File::Mode::ReadOnly), records);
  }
  // 100-byte keys: nine to a node, so 400 rows make a three-level tree.
  static MemoryRecords wideRecords(std::size_t rows, unsigned seed) {
    MemoryRecords records({{"NAME", 'C', 100}, {"NUM", 'N', 8, 2}});
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::string name = "K" + std::to_string(random() % 60);  // many equal keys
      records.add({name, std::to_string(static_cast<int>(random() % 2000) - 1000) + ".25"});
    }
    return records;
  }
  static Model model(MemoryRecords& records, bool descending) {
    std::multimap<std::string, std::uint32_t> sorted;  // equal keys keep record order
    for (std::uint32_t r = 1; r <= records.recordCount(); ++r) {
      const auto* bytes = reinterpret_cast<const char*>(records.recordBytes(r));
      sorted.emplace(std::string(bytes + 1, 100), r);
    }
    Model out(sorted.begin(), sorted.end());
    if (descending)
      std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return out;
  }
  mdxtest::TempDir dir_;
  std::string path_ = dir_.file("TEST.MDX");
};

TEST_F(TagCursorTest, WalksAndSeeksAgreeWithModelInBothDirections) {
  MemoryRecords records = wideRecords(400, 1);
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    auto mdx = build(records, {{"NAME", "NAME", "", false, descending}});
    EXPECT_EQ(mdx->tags()[0].descending, descending);
    auto c = mdx->cursor(0);
    const Model expected = model(records, descending);
    ASSERT_EQ(walk(*c), expected);
    Model backward;
    for (bool more = c->last(); more; more = c->prior()) backward.emplace_back(c->key(), c->recno());
    ASSERT_EQ(Model(backward.rbegin(), backward.rend()), expected);
    // Every entry is found again from its key and record number.
    for (const auto& [key, recno] : expected) {
      ASSERT_TRUE(c->seekEntry(key, recno)) << key << " " << recno;
      ASSERT_EQ(c->recno(), recno);
    }
    // seek lands on the first entry at or after the key in the tag's order.
    for (const std::string probe : {"K1", "K15", "K3", "K", "K9", "K99", "L"}) {
      const auto at = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
        const int cmp = e.first.compare(0, probe.size(), probe);
        return descending ? cmp <= 0 : cmp >= 0;
      });
      EXPECT_EQ(c->seek(probe), at != expected.end()) << probe;
      if (at != expected.end()) {
        EXPECT_EQ(c->recno(), at->second) << probe;
      }
    }
  }
}

TEST_F(TagCursorTest, PositionAndMoveToTrackTheRankWithinALeaf) {
  MemoryRecords records = wideRecords(400, 2);
  auto mdx = build(records, {{"NAME", "NAME", "", false, false}});
  auto c = mdx->cursor(0);
  const Model expected = model(records, false);
  const double n = static_cast<double>(expected.size());
  const double leaf = 9.0 / n;  // nine keys to a leaf
  double previous = -1;
  std::size_t rank = 0;
  for (bool more = c->first(); more; more = c->next(), ++rank) {
    const double p = c->position();
    EXPECT_GE(p, previous);
    EXPECT_NEAR(p, rank / n, leaf + 1 / n);
    previous = p;
  }
  for (int i = 0; i <= 20; ++i) {
    const double f = i / 20.0;
    ASSERT_TRUE(c->moveTo(f));
    const auto at = std::find(expected.begin(), expected.end(), std::make_pair(c->key(), c->recno()));
    ASSERT_NE(at, expected.end());
    EXPECT_NEAR(static_cast<double>(at - expected.begin()) / n, f, leaf + 1 / n) << f;
  }
}

TEST_F(TagCursorTest, SkipMovesOverAsManyVisibleEntriesAsStepsWould) {
  // Nine keys to a leaf: 134 leaves, so the longest skips let writers in on the way.
  MemoryRecords records = wideRecords(1200, 3);
  std::mt19937 random(5);
  std::vector<bool> deleted(1201, false);
  for (std::uint32_t r = 1; r <= 1200; ++r) {
    deleted[r] = random() % 3 == 0;
    records.setDeleted(r, deleted[r]);
  }
  auto mdx = build(records, {{"NAME", "NAME", "", false, false}, {"LIVE", "NAME", ".NOT. DELETED()", false, false}});
  const Model all = model(records, false);
  const struct {
    std::size_t tag;
    bool showDeleted;
  } cases[] = {{0, false}, {0, true}, {1, false}};
  const long steps[] = {1, 2, 8, 9, 10, 57, 500, 1500, -1, -9, -10, -57, -500, -1500, 0};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(mdx->tags()[k.tag].name) + (k.showDeleted ? " showing deleted" : ""));
    Model visible;
    for (const auto& entry : all)
      if (k.showDeleted || !deleted[entry.second]) visible.push_back(entry);
    auto c = mdx->cursor(k.tag);
    c->setShowDeleted(k.showDeleted);
    EXPECT_EQ(c->skip(5), 0);  // not positioned
    const auto size = static_cast<long>(visible.size());
    for (int trial = 0; trial < 300; ++trial) {
      const long from = static_cast<long>(random() % visible.size());
      const long n = steps[trial % std::size(steps)];
      ASSERT_TRUE(c->seekEntry(visible[from].first, visible[from].second));
      const long to = std::clamp(from + n, 0L, size - 1);
      ASSERT_EQ(c->skip(n), to - from) << "from " << from << " by " << n;
      ASSERT_EQ(c->recno(), visible[to].second) << "from " << from << " by " << n;
      if (to + 1 < size) {
        ASSERT_TRUE(c->next());
        ASSERT_EQ(c->recno(), visible[to + 1].second);
      }
    }
  }
}

TEST_F(TagCursorTest, ForClauseUniqueAndDeletedRecords) {
  MemoryRecords records({{"NAME", 'C', 4}});
  const char* names[] = {"BB", "AA", "BB", "CC", "AA", "DD"};
  for (std::size_t i = 0; i < 6; ++i) records.add({names[i]}, i == 1 || i == 3);  // 2 and 4 deleted
  auto mdx = build(records, {{"ALL", "NAME", "", false, false},
                             {"LIVE", "NAME", ".NOT. DELETED()", false, false},
                             {"ONCE", "NAME", "", true, false},
                             {"NOTBB", "NAME", "NAME <> \"BB\"", false, false}});
  const struct {
    std::size_t tag;
    bool showDeleted;
    std::vector<std::uint32_t> recnos;
  } cases[] = {
      {0, false, {5, 1, 3, 6}},        // deleted records hidden, their keys kept
      {0, true, {2, 5, 1, 3, 4, 6}},   // ... and shown on request
      {1, true, {5, 1, 3, 6}},         // FOR .NOT. DELETED() leaves them out of the tag
      {2, true, {2, 1, 4, 6}},         // UNIQUE keeps the first record of each key
      {2, false, {1, 6}},
      {3, true, {2, 5, 4, 6}},         // the FOR clause leaves the first record out too
  };
  for (const auto& k : cases) {
    auto c = mdx->cursor(k.tag);
    c->setShowDeleted(k.showDeleted);
    std::vector<std::uint32_t> got;
    for (bool more = c->first(); more; more = c->next()) got.push_back(c->recno());
    EXPECT_EQ(got, k.recnos) << mdx->tags()[k.tag].name << " showDeleted=" << k.showDeleted;
  }
  EXPECT_EQ(mdx->tags()[1].forExpression, ".NOT. DELETED()");
  EXPECT_TRUE(mdx->tags()[2].unique);
  EXPECT_FALSE(mdx->admits(1, records.recordBytes(2)));
  EXPECT_TRUE(mdx->admits(1, records.recordBytes(1)));
}

TEST_F(TagCursorTest, NumericAndDateKeysFollowTheOrderPeersKeep) {
  MemoryRecords records({{"NUM", 'N', 8, 2}, {"BORN", 'D', 8}});
  const char* nums[] = {"   -5.00", "  123.45", "    0.05", "    0.00", "  -12.50", "    3.00", "    0.50"};
  const char* dates[] = {"20000101", "19991231", "        ", "20240229", "18000101", "20000102", "19700101"};
  for (std::size_t i = 0; i < 7; ++i) records.add({nums[i], dates[i]});
  auto mdx = build(records, {{"NUM", "NUM", "", false, false}, {"BORN", "BORN", "", false, false}});
  ASSERT_EQ(mdx->tags()[0].keyType, 'N');
  ASSERT_EQ(mdx->tags()[0].keyLength, 12);
  ASSERT_EQ(mdx->tags()[1].keyType, 'D');
  ASSERT_EQ(mdx->tags()[1].keyLength, 8);
  const auto recnos = [&](std::size_t tag) {
    std::vector<std::uint32_t> out;
    auto c = mdx->cursor(tag);
    for (bool more = c->first(); more; more = c->next()) out.push_back(c->recno());
    return out;
  };
  // A new tag keeps zero as the other engines do: after 0.05, before 0.5.
  EXPECT_EQ(recnos(0), (std::vector<std::uint32_t>{5, 1, 3, 4, 7, 6, 2}));
  EXPECT_EQ(recnos(1), (std::vector<std::uint32_t>{3, 5, 7, 2, 1, 6, 4}));
  EXPECT_EQ(mdx->keyOf(0, records.recordBytes(2)), *KeyCodec::numericFromText("123.45"));
  EXPECT_EQ(mdx->keyOf(1, records.recordBytes(1)), KeyCodec::dateFromJulian(2451545.0));
  auto c = mdx->cursor(0);
  ASSERT_TRUE(c->seek(*KeyCodec::numericFromText("0.1")));
  EXPECT_EQ(c->recno(), 7u);
}

TEST_F(TagCursorTest, BuiltFileHasTheBytesPeersExpect) {
  MemoryRecords records({{"NAME", 'C', 4}});
  auto mdx = build(records, {{"m", "NAME", "", false, false},
                             {"C", "NAME", "", false, true},
                             {"T", "NAME", "", true, false},
                             {"A", "NAME", "", false, false}});
  EXPECT_EQ(mdx->tags()[0].name, "M");
  auto c = mdx->cursor(0);
  EXPECT_FALSE(c->first());  // empty table: an empty root leaf
  const std::vector<std::uint8_t> b = mdxtest::readBytes(path_);
  ASSERT_EQ(b.size(), 2048u + 4 * 2 * 1024u);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4]), 5), std::string("TEST\0", 5));
  EXPECT_EQ(b[20] | b[21] << 8, 2);
  EXPECT_EQ(b[22] | b[23] << 8, 1024);
  EXPECT_EQ(b[28], 4);
  EXPECT_EQ(b[31], 0x03);
  EXPECT_EQ(b[32] | b[33] << 8, 20);  // pages in the file
  EXPECT_EQ(b[529], 1);
  // Tag table: name tree M(1) with C(2) left, T(3) right, A(4) left of C.
  const struct {
    std::uint8_t left, right, parent;
  } tree[] = {{2, 3, 0}, {4, 0, 1}, {0, 0, 1}, {0, 0, 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t e = 544 + 32 * i;
    SCOPED_TRACE(i);
    EXPECT_EQ(b[e] | b[e + 1] << 8, 4 + 4 * static_cast<int>(i));  // header pages 4, 8, 12, 16
    EXPECT_EQ(b[e + 15], 0x10);
    EXPECT_EQ(b[e + 16], tree[i].left);
    EXPECT_EQ(b[e + 17], tree[i].right);
    EXPECT_EQ(b[e + 18], tree[i].parent);
    EXPECT_EQ(b[e + 19], 2);
    EXPECT_EQ(b[e + 20], 'C');
  }
  const std::size_t th = 4 * 512;
  EXPECT_EQ(b[th], 6);                  // root right after the tag header
  EXPECT_EQ(b[th + 8], 0x10);
  EXPECT_EQ(b[th + 8 + 4 * 512], 0x18);  // descending
  EXPECT_EQ(b[th + 8 + 8 * 512], 0x50);  // unique
  EXPECT_EQ(b[th + 23 + 8 * 512], 0x40);
  EXPECT_EQ(b[th + 12], 4);   // key length
  EXPECT_EQ(b[th + 14], 126); // keys per node
  EXPECT_EQ(b[th + 18], 8);   // item length
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[th + 24])), "NAME");
  EXPECT_EQ(b[th + 246], 0);  // no keys
}

TEST_F(TagCursorTest, BuildRefusesBadTags) {
  MemoryRecords records({{"NAME", 'C', 4}, {"LONG", 'C', 120}});
  const struct {
    TagDefinition tag;
    const char* text;
  } cases[] = {
      {{"", "NAME", "", false, false}, "A tag name must be 1 to 10 letters, digits or underscores."},
      {{"ELEVENCHARS", "NAME", "", false, false}, "A tag name must be 1 to 10 letters, digits or underscores."},
      {{"L", "LONG", "", false, false}, "A character key must be 1 to 100 bytes long."},
  };
  for (const auto& k : cases) {
    try {
      MdxFile::build(path_, "TEST", 0x03, {k.tag}, records);
      FAIL() << k.text;
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::InvalidArgument);
      EXPECT_EQ(e.text(), k.text);
    }
  }
  EXPECT_THROW(MdxFile::build(path_, "TEST", 0x03, {{"A", "NAME", ""}, {"a", "NAME", ""}}, records), dbf::EngineError);
}

}  // namespace
