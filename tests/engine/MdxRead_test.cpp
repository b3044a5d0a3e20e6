// The index reader against files laid down byte by byte: one leaf, a
// two-level tree with equal keys in both record orders across a leaf
// boundary, and damaged files that must be refused with a clear sentence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MdxFixture.h"
#include "mdx/MdxFile.h"
#include "engine/EngineError.h"
#include "engine/Record.h"

namespace {

using dbf::EngineError;
using dbf::ErrorCode;
using dbf::detail::CursorImpl;
using dbf::detail::File;
using dbf::detail::MdxFile;
using mdxtest::MdxImage;
using mdxtest::MemoryRecords;

// Records 1..7 keyed AAAA BBBB BBBB CCCC BBBB DDDD EEEE. The tree stores the
// BBBB run as 3, 2 (descending, as CodeBase inserts) then 5 in the next leaf.
MdxImage twoLevelImage() {
  MdxImage image;
  image.rootPage = 6;
  image.nodes = {
      {6, {{8, "BBBB"}, {10, "CCCC"}}, 12},
      {8, {{1, "AAAA"}, {3, "BBBB"}, {2, "BBBB"}}},
      {10, {{5, "BBBB"}, {4, "CCCC"}}},
      {12, {{6, "DDDD"}, {7, "EEEE"}}},
  };
  return image;
}

MemoryRecords sevenRecords() {
  MemoryRecords records({{"KEY", 'C', 4}, {"NOTE", 'C', 3}});
  for (const char* key : {"AAAA", "BBBB", "BBBB", "CCCC", "BBBB", "DDDD", "EEEE"}) records.add({key, "x"});
  return records;
}

std::vector<std::uint32_t> walkForward(CursorImpl& c) {
  std::vector<std::uint32_t> out;
  for (bool more = c.first(); more; more = c.next()) out.push_back(c.recno());
  return out;
}

std::vector<std::uint32_t> walkBackward(CursorImpl& c) {
  std::vector<std::uint32_t> out;
  for (bool more = c.last(); more; more = c.prior()) out.push_back(c.recno());
  return out;
}

class MdxReadTest : public ::testing::Test {
 protected:
  std::unique_ptr<MdxFile> open(const std::vector<std::uint8_t>& bytes, MemoryRecords& records) {
    mdxtest::writeBytes(path_, bytes);
    return MdxFile::open(File(path_, File::Mode::ReadOnly), records);
  }
  mdxtest::TempDir dir_;
  std::string path_ = dir_.file("TEST.MDX");
};

TEST_F(MdxReadTest, OneLeafReadsTagInfoAndEntriesInOrder) {
  MemoryRecords records({{"KEY", 'C', 4}});
  for (const char* key : {"CCCC", "AAAA", "BBBB"}) records.add({key});
  MdxImage image;
  image.flags = 0x50;  // unique
  image.nodes = {{6, {{2, "AAAA"}, {3, "BBBB"}, {1, "CCCC"}}}};
  auto mdx = open(image.bytes(), records);

  ASSERT_EQ(mdx->tags().size(), 1u);
  const dbf::TagInfo& info = mdx->tags()[0];
  EXPECT_EQ(info.name, "KEY");
  EXPECT_EQ(info.keyExpression, "KEY");
  EXPECT_EQ(info.forExpression, "");
  EXPECT_EQ(info.keyType, 'C');
  EXPECT_EQ(info.keyLength, 4);
  EXPECT_TRUE(info.unique);
  EXPECT_FALSE(info.descending);
  EXPECT_TRUE(info.expressionUsable);

  auto c = mdx->cursor(0);
  EXPECT_EQ(walkForward(*c), (std::vector<std::uint32_t>{2, 3, 1}));
  EXPECT_EQ(walkBackward(*c), (std::vector<std::uint32_t>{1, 3, 2}));
  ASSERT_TRUE(c->first());
  EXPECT_EQ(c->key(), "AAAA");
  EXPECT_EQ(dbf::Record(c->layout(), c->recordBytes(), c->recno()).rawField(0), "AAAA");
  EXPECT_EQ(mdx->keyOf(0, records.recordBytes(1)), "CCCC");
}

TEST_F(MdxReadTest, TwoLevelTreeWalksBothWaysAcrossLeaves) {
  MemoryRecords records = sevenRecords();
  auto mdx = open(twoLevelImage().bytes(), records);
  auto c = mdx->cursor(0);
  EXPECT_EQ(walkForward(*c), (std::vector<std::uint32_t>{1, 3, 2, 5, 4, 6, 7}));
  EXPECT_EQ(walkBackward(*c), (std::vector<std::uint32_t>{7, 6, 4, 5, 2, 3, 1}));
  // At either end a move fails and leaves the cursor where it was.
  ASSERT_TRUE(c->last());
  EXPECT_FALSE(c->next());
  EXPECT_EQ(c->recno(), 7u);
  ASSERT_TRUE(c->first());
  EXPECT_FALSE(c->prior());
  EXPECT_EQ(c->recno(), 1u);
  EXPECT_EQ(c->skip(4), 4);
  EXPECT_EQ(c->recno(), 4u);
  EXPECT_EQ(c->skip(-10), -4);
  EXPECT_EQ(c->recno(), 1u);
}

TEST_F(MdxReadTest, SeekFindsFirstEntryAtOrAfterKeyComparingShorterKeysAsPrefix) {
  MemoryRecords records = sevenRecords();
  auto mdx = open(twoLevelImage().bytes(), records);
  auto c = mdx->cursor(0);
  const struct {
    std::string key;
    std::uint32_t recno;  // 0: not positioned
  } cases[] = {{"", 1}, {"A", 1}, {"AAAB", 3}, {"BB", 3}, {"BBBB", 3}, {"BC", 4}, {"CCCC", 4}, {"CCCD", 6}, {"E", 7},
               {"EEEF", 0}, {"Z", 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(c->seek(k.key), k.recno != 0);
    if (k.recno != 0) {
      EXPECT_EQ(c->recno(), k.recno);
    }
  }
}

TEST_F(MdxReadTest, SeekEntryFindsEachRecordAmongEqualKeysInEitherOrder) {
  MemoryRecords records = sevenRecords();
  auto mdx = open(twoLevelImage().bytes(), records);
  auto c = mdx->cursor(0);
  for (std::uint32_t recno : {2u, 3u, 5u}) {
    ASSERT_TRUE(c->first());
    EXPECT_TRUE(c->seekEntry("BBBB", recno)) << recno;
    EXPECT_EQ(c->recno(), recno);
    EXPECT_EQ(c->key(), "BBBB");
  }
  // No such entry: the position stays.
  ASSERT_TRUE(c->seekEntry("DDDD", 6));
  EXPECT_FALSE(c->seekEntry("BBBB", 4));
  EXPECT_FALSE(c->seekEntry("BBBC", 2));
  EXPECT_EQ(c->recno(), 6u);
  ASSERT_TRUE(c->seekEntry("BBBB", 5));
  EXPECT_TRUE(c->next());
  EXPECT_EQ(c->recno(), 4u);
}

TEST_F(MdxReadTest, DeletedRecordsAreHiddenButTheirEntriesStay) {
  MemoryRecords records = sevenRecords();
  records.setDeleted(1, true);
  records.setDeleted(2, true);
  records.setDeleted(5, true);
  records.setDeleted(7, true);
  auto mdx = open(twoLevelImage().bytes(), records);
  auto c = mdx->cursor(0);
  EXPECT_EQ(walkForward(*c), (std::vector<std::uint32_t>{3, 4, 6}));
  EXPECT_EQ(walkBackward(*c), (std::vector<std::uint32_t>{6, 4, 3}));
  EXPECT_TRUE(c->seek("BBBB"));
  EXPECT_EQ(c->recno(), 3u);
  EXPECT_FALSE(c->seekEntry("BBBB", 5));
  c->setShowDeleted(true);
  EXPECT_EQ(walkForward(*c), (std::vector<std::uint32_t>{1, 3, 2, 5, 4, 6, 7}));
}

TEST_F(MdxReadTest, UnparsableExpressionLeavesTagReadable) {
  MemoryRecords records = sevenRecords();
  MdxImage image = twoLevelImage();
  image.keyExpression = "NOSUCHFIELD+KEY";
  auto mdx = open(image.bytes(), records);
  EXPECT_FALSE(mdx->tags()[0].expressionUsable);
  auto c = mdx->cursor(0);
  EXPECT_EQ(walkForward(*c).size(), 7u);
  try {
    mdx->keyOf(0, records.recordBytes(1));
    FAIL() << "keyOf of an unusable tag";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::TagNotWritable);
    EXPECT_EQ(e.text(), "Tag KEY cannot be maintained: its expression is not supported.");
  }
}

TEST_F(MdxReadTest, CheckOrderTellsStoredOrderFromOurs) {
  MemoryRecords records = sevenRecords();
  auto mdx = open(twoLevelImage().bytes(), records);
  EXPECT_TRUE(mdx->checkOrder(0));
  EXPECT_TRUE(mdx->tags()[0].orderUsable);

  MdxImage national = twoLevelImage();
  national.nodes[3].items = {{6, "D_DD"}, {7, "DDDD"}};  // '_' after letters: not byte order
  auto other = open(national.bytes(), records);
  EXPECT_TRUE(other->tags()[0].orderUsable);  // not walked at open
  EXPECT_FALSE(other->checkOrder(0));
  EXPECT_FALSE(other->tags()[0].orderUsable);
}

struct Damage {
  const char* name;
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
  const char* fragment;
};

std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

TEST_F(MdxReadTest, DamagedIndexIsRefusedWithClearSentence) {
  const MdxImage image = twoLevelImage();
  const std::size_t tagHeader = 4 * 512;
  const std::vector<Damage> cases = {
      {"child pointer outside the file", image.itemOffset(6, 1), le32(200), "the node at page 200 lies outside the file"},
      {"child pointer off a block", image.itemOffset(6, 1), le32(9), "the node at page 9 does not start a block"},
      {"key count above max", image.nodeOffset(10), le32(127), "the node at page 10 holds 127 keys; at most 126 fit"},
      {"cycle to the root", image.itemOffset(6, 2), le32(6), "page 6 is reached twice on one path"},
      {"record number outside the table", image.itemOffset(12, 1), le32(8),
       "the leaf at page 12 holds record number 8, outside the table (1..7)"},
      {"tag header page outside", 544, le32(500), "Tag KEY: its header page 500 lies outside the file"},
      {"root page outside", tagHeader, le32(64), "Tag KEY: its root page 64 lies outside the file"},
      {"key length against item length", tagHeader + 12, {9, 0}, "key length 9 does not agree with item length 8"},
      {"max keys against item length", tagHeader + 14, {100, 0}, "100 keys per node do not agree with item length 8"},
      {"numeric key length", tagHeader + 9, {'N'}, "key length 4 is not valid for type N"},
      {"unknown key type", tagHeader + 9, {'X'}, "key type 88 is none of C, N and D"},
      {"unterminated key expression", tagHeader + 24, std::vector<std::uint8_t>(220, 'K'),
       "its key expression is not terminated"},
      {"block sizes disagree", 22, {0x00, 0x08}, "invalid block size (2 pages, 2048 bytes)"},
      {"too many tags", 28, {48, 0}, "lists 48 tags; at most 47 fit"},
      {"free page outside", 36, le32(99), "first free page 99 lies outside the file"},
      {"tag without a name", 548, std::vector<std::uint8_t>(11, 0), "Tag 1 of the tag table has no valid name"},
      // A name goes into messages as text: no byte that is no character.
      {"tag name with byte 0xFF", 548, {0xFF}, "Tag 1 of the tag table has no valid name"},
      {"tag name with an escape byte", 549, {0x1B}, "Tag 1 of the tag table has no valid name"},
      {"tag name with a space", 550, {' '}, "Tag 1 of the tag table has no valid name"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    std::vector<std::uint8_t> bytes = image.bytes();
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.offset));
    MemoryRecords records = sevenRecords();
    try {
      auto mdx = open(bytes, records);
      auto c = mdx->cursor(0);
      walkForward(*c);
      walkBackward(*c);
      FAIL() << "accepted";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::CorruptIndex);
      EXPECT_NE(e.text().find(d.fragment), std::string::npos) << e.text();
      EXPECT_EQ(e.details(), std::vector<std::string>{"File: " + path_});
    }
  }
}

TEST_F(MdxReadTest, TruncatedFileIsRefused) {
  MemoryRecords records = sevenRecords();
  std::vector<std::uint8_t> bytes = twoLevelImage().bytes();
  bytes.resize(2000);
  try {
    open(bytes, records);
    FAIL() << "accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::CorruptIndex);
    EXPECT_EQ(e.text(), "The index file is too short to hold its header.");
  }
  // A page count beyond the file: the file's end bounds the pages.
  bytes = twoLevelImage().bytes();
  bytes.resize(12 * 512);
  auto mdx = open(bytes, records);
  auto c = mdx->cursor(0);
  EXPECT_THROW(walkForward(*c), EngineError);
}

// Another program cuts the index and writes it whole again (a rebuild in
// place), its header counts as they were: an opener that walked while it was
// short walks the whole file again, without being opened anew.
TEST_F(MdxReadTest, AFileCutAndWrittenAgainIsReadWholeAgain) {
  MemoryRecords records = sevenRecords();
  const std::vector<std::uint8_t> bytes = twoLevelImage().bytes();
  auto mdx = open(bytes, records);
  auto c = mdx->cursor(0);
  const std::vector<std::uint32_t> whole = walkForward(*c);
  ASSERT_EQ(whole.size(), 7u);
  std::vector<std::uint8_t> cut = bytes;
  cut.resize(10 * 512);  // the leaves at pages 10 and 12 gone
  mdxtest::writeBytes(path_, cut);
  EXPECT_THROW(walkForward(*c), EngineError);
  mdxtest::writeBytes(path_, bytes);
  EXPECT_EQ(walkForward(*c), whole);
  EXPECT_EQ(walkForward(*mdx->cursor(0)), whole);
}

// Nodes a walk enters twice: it refuses at the second entry, before it shows
// any entry twice, in either direction.
TEST_F(MdxReadTest, AWalkIntoANodeItEnteredBeforeIsRefused) {
  const auto leaf = [](std::uint32_t page, std::vector<std::pair<std::uint32_t, std::string>> items) {
    return MdxImage::Node{page, std::move(items)};
  };
  MdxImage everySlot;  // every pointer of the root names page 8
  everySlot.nodes = {{6, {{8, "BBBB"}, {8, "BBBB"}, {8, "BBBB"}, {8, "BBBB"}}, 8}, leaf(8, {{1, "AAAA"}})};
  MdxImage twoSlots = twoLevelImage();  // the root's second slot names its first child again
  twoSlots.nodes[0].items[1].first = 8;
  MdxImage twoParents;  // two interior nodes share the leaf at page 14
  twoParents.nodes = {{6, {{8, "BBBB"}}, 10},
                      {8, {{12, "AAAA"}}, 14},
                      {10, {{14, "CCCC"}}, 16},
                      leaf(12, {{1, "AAAA"}}),
                      leaf(14, {{3, "BBBB"}, {2, "BBBB"}}),
                      leaf(16, {{6, "DDDD"}, {7, "EEEE"}})};
  const struct {
    const char* name;
    MdxImage image;
    std::uint32_t page;
  } cases[] = {{"every slot names one child", everySlot, 8},
               {"two slots name one child", twoSlots, 8},
               {"two parents share a child", twoParents, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecords records = sevenRecords();
    auto mdx = open(c.image.bytes(), records);
    auto cursor = mdx->cursor(0);
    for (const bool forward : {true, false}) {
      std::vector<std::uint32_t> shown;
      try {
        for (bool more = forward ? cursor->first() : cursor->last(); more; more = forward ? cursor->next() : cursor->prior())
          shown.push_back(cursor->recno());
        ADD_FAILURE() << "walked to the end";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), ErrorCode::CorruptIndex);
        EXPECT_EQ(e.text(), "Tag KEY: a walk reaches the node at page " + std::to_string(c.page) +
                                " twice (two slots name it as a child).");
      }
      std::sort(shown.begin(), shown.end());
      EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "an entry shown twice";
    }
  }
}

TEST_F(MdxReadTest, VerifyReportsASeparatorAboveItsChildsLastKey) {
  // Leaf 8 ends with AAAA, but the root's key for it says BBBB: every key
  // lies within its bounds, yet other engines descend by that key.
  MemoryRecords records = sevenRecords();
  MdxImage image;
  image.nodes = {{6, {{8, "BBBB"}, {10, "CCCC"}}, 12},
                 {8, {{1, "AAAA"}}},
                 {10, {{3, "BBBB"}, {2, "BBBB"}, {5, "BBBB"}, {4, "CCCC"}}},
                 {12, {{6, "DDDD"}, {7, "EEEE"}}}};
  mdxtest::writeBytes(path_, image.bytes());
  auto mdx = MdxFile::open(File(path_, File::Mode::ReadOnly), records);
  EXPECT_EQ(mdx->verify(), std::vector<std::string>{"Tag KEY: interior key 1 at page 6 is not the last key of its child "
                                                    "at page 8 (other programs searching the tag would miss keys)."});
  auto c = mdx->cursor(0);
  EXPECT_EQ(walkForward(*c), (std::vector<std::uint32_t>{1, 3, 2, 5, 4, 6, 7}));
  EXPECT_TRUE(c->seek("BBBB"));
  EXPECT_EQ(c->recno(), 3u);
}

TEST_F(MdxReadTest, VerifyWarnsWhenTheTagTableIsNoSearchTreeOfTheNames) {
  // As built: M in slot 1 the root, C (2) left of it, T (3) right, A (4) left of C.
  MemoryRecords records({{"NAME", 'C', 4}});
  MdxFile::build(path_, "TEST", 0x03,
                 {{"M", "NAME", "", false, false}, {"C", "NAME", "", false, false}, {"T", "NAME", "", false, false},
                  {"A", "NAME", "", false, false}},
                 records);
  const std::vector<std::uint8_t> built = mdxtest::readBytes(path_);
  const auto entry = [](std::size_t slot, std::size_t at) { return 544 + 32 * (slot - 1) + at; };
  const std::string tail = "): dBASE may not find a tag by name; rebuilding the index mends it.";
  const std::string head = "The index's tag table does not form a search tree of the tag names in bytes 16-18 (";
  const struct {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, value
    std::string warning;                                        // empty: none
  } cases[] = {
      {"as built", {}, ""},
      {"no tree at all", {{entry(1, 16), 0}, {entry(1, 17), 0}, {entry(2, 16), 0}, {entry(2, 18), 0}, {entry(3, 18), 0},
                          {entry(4, 18), 0}},
       head + "slots 1 and 2 both have no parent" + tail},
      {"the root's children swapped", {{entry(1, 16), 3}, {entry(1, 17), 2}},
       head + "tag M (slot 1) comes after T in its order" + tail},
      {"a child beyond the tags", {{entry(1, 17), 9}}, head + "slot 1 names slot 9, beyond the 4 tags" + tail},
      {"a parent byte that disagrees", {{entry(3, 18), 2}},
       head + "slot 3 hangs from slot 1 but names slot 2 as its parent" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = built;
    for (const auto& [at, value] : c.bytes) bytes[at] = value;
    auto mdx = open(bytes, records);
    EXPECT_EQ(mdx->verifyWarnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    EXPECT_EQ(mdx->verify(), std::vector<std::string>{});
  }
}

}  // namespace

namespace walkahead {

// A two-level tree of 120 leaves of 100 entries, record i + 1 at entry i,
// keyed by its rank: a walk of it passes the 4,096 quick steps that make it
// read leaves ahead.
constexpr std::uint32_t kLeaves = 120;
constexpr std::uint32_t kPerLeaf = 100;

std::string keyAt(std::uint32_t entry) {
  std::string key = std::to_string(entry / 3);
  return std::string(4 - key.size(), '0') + key;
}
std::uint32_t leafPage(std::uint32_t leaf) { return 8 + 2 * leaf; }

MdxImage wideImage() {
  MdxImage image;
  image.nodes.push_back({6, {}, leafPage(kLeaves - 1)});
  for (std::uint32_t leaf = 0; leaf < kLeaves; ++leaf) {
    MdxImage::Node node{leafPage(leaf), {}};
    for (std::uint32_t i = 0; i < kPerLeaf; ++i) node.items.emplace_back(leaf * kPerLeaf + i + 1, keyAt(leaf * kPerLeaf + i));
    if (leaf + 1 < kLeaves) image.nodes[0].items.emplace_back(leafPage(leaf), node.items.back().second);
    image.nodes.push_back(node);
  }
  return image;
}

MemoryRecords wideRecords() {
  MemoryRecords records({{"KEY", 'C', 4}});
  for (std::uint32_t entry = 0; entry < kLeaves * kPerLeaf; ++entry) records.add({keyAt(entry)});
  return records;
}

// Record numbers 1..n, but for those in the given leaves.
std::vector<std::uint32_t> shownWithout(std::uint32_t n, std::uint32_t fromLeaf, std::uint32_t toLeaf) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t r = 1; r <= n; ++r)
    if ((r - 1) / kPerLeaf < fromLeaf || (r - 1) / kPerLeaf >= toLeaf) out.push_back(r);
  return out;
}

}  // namespace walkahead

// A fast walk reads leaves ahead under one lock; what it shows must be what
// a walk leaf by leaf shows: every entry once, in order, hidden records
// passed over (whole leaves of them too), and a damaged node or a bad record
// number met where it lies, after every entry before it.
TEST_F(MdxReadTest, AFastWalkShowsWhatALeafByLeafWalkShowsAndStopsAtDamageWhereItLies) {
  using namespace walkahead;
  const std::uint32_t all = kLeaves * kPerLeaf;
  MdxImage sound = wideImage();
  MdxImage twoSlots = wideImage();  // slot 100 names leaf 99 again
  twoSlots.nodes[0].items[100].first = leafPage(99);
  MdxImage badRecno = wideImage();  // leaf 90's entry 50 names no record
  badRecno.nodes[1 + 90].items[50].first = all + 7;
  struct Case {
    const char* name;
    MdxImage image;
    std::uint32_t hiddenFrom, hiddenTo;  // leaves whose records are deleted
    std::vector<std::uint32_t> shown;
    std::string error;  // empty: the walk ends
  };
  const Case cases[] = {
      {"sound", sound, 0, 0, shownWithout(all, 0, 0), ""},
      {"twenty leaves hidden", sound, 60, 80, shownWithout(all, 60, 80), ""},
      {"the last leaves hidden", sound, 100, kLeaves, shownWithout(all, 100, kLeaves), ""},
      {"two slots name one child", twoSlots, 0, 0, shownWithout(100 * kPerLeaf, 0, 0),
       "Tag KEY: a walk reaches the node at page " + std::to_string(leafPage(99)) +
           " twice (two slots name it as a child)."},
      {"a record number outside the table", badRecno, 0, 0, shownWithout(90 * kPerLeaf + 50, 0, 0), "record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecords records = wideRecords();
    for (std::uint32_t r = c.hiddenFrom * kPerLeaf + 1; r <= c.hiddenTo * kPerLeaf; ++r) records.setDeleted(r, true);
    auto mdx = open(c.image.bytes(), records);
    auto cursor = mdx->cursor(0);
    std::vector<std::uint32_t> shown;
    try {
      for (bool more = cursor->first(); more; more = cursor->next()) {
        shown.push_back(cursor->recno());
        ASSERT_EQ(dbf::Record(cursor->layout(), cursor->recordBytes(), cursor->recno()).rawField(0),
                  walkahead::keyAt(cursor->recno() - 1));
      }
      EXPECT_EQ(c.error, "") << "walked to the end";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::CorruptIndex);
      EXPECT_NE(c.error, "") << e.text();
      EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
      // A failed step stays on the entry before the damage.
      EXPECT_EQ(cursor->recno(), c.shown.back());
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// What another program changes beyond what the walk read ahead, the walk
// shows; and the walk's records are those of the entries it shows.
TEST_F(MdxReadTest, AFastWalkShowsAChangeMadeAheadOfWhatItRead) {
  using namespace walkahead;
  MemoryRecords records = wideRecords();
  MdxImage image = wideImage();
  auto mdx = open(image.bytes(), records);
  auto cursor = mdx->cursor(0);
  MdxImage changed = image;  // leaf 115 holds its records in reverse
  std::reverse(changed.nodes[1 + 115].items.begin(), changed.nodes[1 + 115].items.end());
  for (std::uint32_t i = 0; i < kPerLeaf; ++i) changed.nodes[1 + 115].items[i].second = keyAt(115 * kPerLeaf + i);
  std::vector<std::uint32_t> shown;
  for (bool more = cursor->first(); more; more = cursor->next()) {
    shown.push_back(cursor->recno());
    if (shown.size() == 6000) mdxtest::writeBytes(path_, changed.bytes());
  }
  std::vector<std::uint32_t> expected = shownWithout(kLeaves * kPerLeaf, 0, 0);
  std::reverse(expected.begin() + 115 * kPerLeaf, expected.begin() + 116 * kPerLeaf);
  EXPECT_EQ(shown, expected);
}
