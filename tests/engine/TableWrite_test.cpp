// Appending, rewriting and deleting: every tag kept right (against a model of
// the records), and the DBF bytes a peer reads: count, date, record, '*', 0x1A.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "DbfFixture.h"
#include "TableWriteFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"
#include "mdx/LiveBlocksAhead.h"

namespace {

using dbftest::TempFolder;
using namespace writetest;

// Record r starts at kHeader + (r - 1) * kRecord, and its first byte is the delete flag. With n
// records the end mark sits at kHeader + n * kRecord, so a whole file is one byte longer than
// that: 193 + 3 * 39 + 1 = 311 bytes for three records.
constexpr std::size_t kHeader = 193;  // 32 + 5·32 + 1
constexpr std::size_t kRecord = 39;   // 1 + 2 + 4 + 20 + 2 + 10

struct TagKind {
  const char* name;
  dbf::TagDefinition tag;
};

// The operations run on the unique kind too, so the keys they make must differ from one another
// and from the built rows. The model reads any FOR as "live records only", and knows just a field
// name or YEAR+MO+PAGE as a key; a kind with another FOR or expression needs the model extended
// first.
const std::vector<TagKind> kTagKinds = {
    {"plain", {"KEY", "KEY", "", false, false}},
    {"expression", {"YMP", "YEAR+MO+PAGE", "", false, false}},
    {"unique", {"UKEY", "KEY", "", true, false}},
    {"descending", {"DKEY", "KEY", "", false, true}},
    {"live", {"LIVE", "KEY", ".NOT. DELETED()", false, false}},
};

struct Operation {
  const char* name;
  // Applies the operation once, the n-th time (n counts from 0).
  std::function<void(dbf::Table&, int n)> apply;
};

// row() repeats its keys every 600 numbers, so the ranges are chosen to stay apart modulo 600:
// 1000 + n falls on 400 and up, 2000 + n on 200 and up, and the built rows start at 0. With n
// below 80 and 150 built rows none of them meet; a higher n or a bigger table can bring a key
// violation in the unique tag.
const std::vector<Operation> kOperations = {
    {"append", [](dbf::Table& t, int n) { t.append(fill(t.blankRecord(), row(1000 + n))); }},
    {"rewrite moving the key",
     [](dbf::Table& t, int n) {
       // Steps of 7 through the table, wrapped into 1 to recordCount(): with 150 records n = 21
       // gives record 148 and n = 22 gives record 5. As 7 and 150 share no factor, 80 runs hit 80
       // different records. The table must not be empty, or the remainder divides by zero.
       const auto recno = static_cast<std::uint32_t>(1 + (n * 7) % t.recordCount());
       t.rewrite(recno, fill(t.readRecord(recno), row(2000 + n)));
     }},
    {"rewrite keeping the key",
     [](dbf::Table& t, int n) {
       const auto recno = static_cast<std::uint32_t>(1 + (n * 7) % t.recordCount());
       auto r = t.readRecord(recno);
       // TITLE is in no tag's key expression, so the entries of all tags have to come out of this
       // rewrite as they went in.
       r.setValue(2, "Retitled " + std::to_string(n));
       t.rewrite(recno, r);
     }},
    {"delete",
     [](dbf::Table& t, int n) { t.markDeleted(static_cast<std::uint32_t>(1 + (n * 7) % t.recordCount())); }},
    {"append of many",
     [](dbf::Table& t, int n) {
       // Keys past the years row() gives, so no other operation's rows meet them.
       std::vector<dbf::Record> records;
       // A batch has 1 to 5 records and starts at 5n, so batches of different n never share an i:
       // n = 7 takes 35, 36 and 37, n = 8 starts at 40.
       for (int i = 5 * n; i < 5 * n + 1 + n % 5; ++i) {
         Row r = row(i);
         r.year = std::to_string(2100 + i / 100);
         // The page stays at two digits, 10 to 99, and comes round after 90 rows, within the same
         // year. The month then tells the keys apart: i = 0 and i = 90 both give year 2100 and
         // page 10, but months 01 and 07.
         r.page = std::to_string(10 + i % 90);
         records.push_back(fill(t.blankRecord(), r));
       }
       t.appendAll(records);
     }},
    {"delete, then recall",
     [](dbf::Table& t, int n) {
       // The integer division comes first, so n = 0 and 1 both choose record 1, and n = 2 and 3
       // both choose record 8: the even call deletes the record and the odd one recalls it.
       const auto recno = static_cast<std::uint32_t>(1 + (n / 2 * 7) % t.recordCount());
       const dbf::Record record = t.readRecord(recno);
       // The choice goes by the record's flag and not by whether n is even, since in the mixed run
       // this operation only gets odd n and other operations delete records too. The record just
       // read is handed to recall, which compares it with what the table holds.
       if (record.isDeleted()) {
         EXPECT_TRUE(t.recall(recno, record));
       } else {
         t.markDeleted(recno);
       }
     }},
};

// Each pairing of tag kind and operation gets a folder and table of its own, so a failure in one
// can't spoil the next, and the trace names the pair.
TEST(TableWrite, EveryOperationKeepsEveryKindOfTagRight) {
  for (const auto& kind : kTagKinds) {
    for (const auto& op : kOperations) {
      SCOPED_TRACE(std::string(op.name) + " on a " + kind.name + " tag");
      TempFolder dir;
      const auto path = dir.file("T.DBF");
      build(path, {kind.tag}, 150);  // a few leaves, so entries move between them
      auto table = dbf::Table::open(path);
      for (int n = 0; n < 80; ++n) op.apply(*table, n);  // enough appends to split nodes
      expectTagsRight(*table);
      // What a fresh opener (another program) sees.
      table.reset();
      // The first check went through the handle that made the posts and could be answered from
      // what it holds in memory. Closing it and opening again makes the second check rest on the
      // files.
      auto again = dbf::Table::open(path);
      expectTagsRight(*again);
    }
  }
}

// One post now has to update five tags in step, the unique and the filtered one included, while
// the kinds of operation alternate.
TEST(TableWrite, AllTagsTogetherFollowMixedPosts) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  std::vector<dbf::TagDefinition> tags;
  for (const auto& k : kTagKinds) tags.push_back(k.tag);
  build(path, tags, 40);
  auto table = dbf::Table::open(path);
  // n keeps counting across the operations, so each sees every sixth value: append gets 0, 6, 12
  // and so on up to 54. The keys therefore stay distinct for the unique tag, as in the test above.
  for (int n = 0; n < 60; ++n) kOperations[static_cast<std::size_t>(n) % kOperations.size()].apply(*table, n);
  expectTagsRight(*table);
}

TEST(TableWrite, TheFileHoldsCountDateRecordFlagAndEndMark) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 2);
  auto table = dbf::Table::open(path);
  // Yesterday's date in the header, so the post must visibly write today's.
  {
    // The bytes are changed under the open table, so the append below must put its own date into
    // the file.
    auto f = dbftest::readFile(path);
    f[1] = 80;
    f[2] = 1;
    f[3] = 1;
    dbftest::writeFile(path, f);
  }
  const auto recno = table->append(fill(table->blankRecord(), row(7)));
  EXPECT_EQ(recno, 3u);
  auto f = dbftest::readFile(path);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  // An ASSERT, since the lines below index into the file by these offsets and would run past the
  // end of a shorter one.
  ASSERT_EQ(f.size(), kHeader + 3 * kRecord + 1);
  EXPECT_EQ(f[1], today.tm_year);  // years since 1900
  EXPECT_EQ(f[2], today.tm_mon + 1);
  EXPECT_EQ(f[3], today.tm_mday);
  EXPECT_EQ(le32(f, 4), 3u);
  // Record 3 takes bytes 271 to 309. Row 7 gives month 08, year 1900 + 259 % 120 = 1919 and page
  // 07, so the key is 19190807. A blank flag stands in front, and TITLE and KEY are padded with
  // blanks to 20 and 10.
  EXPECT_EQ(std::string(f.begin() + kHeader + 2 * kRecord, f.begin() + kHeader + 3 * kRecord),
            " 081919Title 7             0719190807  ");
  EXPECT_EQ(f.back(), 0x1A);

  table->markDeleted(2);
  f = dbftest::readFile(path);
  EXPECT_EQ(f[kHeader + kRecord], '*');
  EXPECT_EQ(f[kHeader], ' ');
  // A deleted record stays in its place and still counts; only its flag byte at 232 turns to '*'.
  EXPECT_EQ(le32(f, 4), 3u);
  ASSERT_EQ(f.size(), kHeader + 3 * kRecord + 1);
  EXPECT_EQ(f.back(), 0x1A);

  // Deleting it again changes nothing at all.
  EXPECT_FALSE(table->markDeleted(2));
  EXPECT_EQ(dbftest::readFile(path), f);

  // A recall clears the flag and nothing else; one that finds the record
  // live, or not as it was deleted, writes nothing.
  const std::vector<std::uint8_t> deleted = f;
  auto asDeleted = table->readRecord(2);
  // The copy differs from the stored record in TITLE alone, which is enough for recall to return
  // false. The untouched copy, read while the record was deleted, is the one accepted below.
  auto changed = asDeleted;
  changed.setValue(2, "Changed since");
  EXPECT_FALSE(table->recall(2, changed));
  EXPECT_FALSE(table->recall(1, table->readRecord(1)));
  EXPECT_EQ(dbftest::readFile(path), deleted);
  EXPECT_TRUE(table->recall(2, asDeleted));
  f = dbftest::readFile(path);
  EXPECT_EQ(f[kHeader + kRecord], ' ');
  // The comparison starts behind the date in bytes 1 to 3, so a date stamped afresh by the recall
  // doesn't count as a difference. From the record count on, only the flag of record 2 may differ.
  for (std::size_t i = 4; i < f.size(); ++i) {
    if (i != kHeader + kRecord) {
      EXPECT_EQ(f[i], deleted[i]) << "byte " << i;
    }
  }
  // The record is live by now, so the same copy that worked a moment ago no longer matches a
  // deleted record.
  EXPECT_FALSE(table->recall(2, asDeleted)) << "recalled once only";

  // An append of many: the records one after the other, counted once, one end mark.
  EXPECT_EQ(table->appendAll({fill(table->blankRecord(), row(8)), fill(table->blankRecord(), row(9))}), 4u);
  f = dbftest::readFile(path);
  ASSERT_EQ(f.size(), kHeader + 5 * kRecord + 1);
  EXPECT_EQ(le32(f, 4), 5u);
  // The two literals join into one text of 78 characters, records 4 and 5 back to back with no
  // mark between them. Rows 8 and 9 get the years 1900 + 296 % 120 = 1956 and 1900 + 333 % 120 =
  // 1993.
  EXPECT_EQ(std::string(f.begin() + kHeader + 3 * kRecord, f.begin() + kHeader + 5 * kRecord),
            " 091956Title 8             0819560908  " " 101993Title 9             0919931009  ");
  EXPECT_EQ(f.back(), 0x1A);
  // appendAll returns the number of the first record it added, 4 above; for an empty list it
  // returns 0, which is no valid record number, and leaves even the header as it was.
  EXPECT_EQ(table->appendAll({}), 0u);
  EXPECT_EQ(dbftest::readFile(path), f);
}

TEST(TableWrite, FieldsNotWrittenKeepTheirBytes) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 1);
  // A byte no writer of ours produces, in a field nobody touches.
  auto f = dbftest::readFile(path);
  // TITLE starts 7 bytes into the record, after the flag, MO and YEAR, so its last byte is at 193
  // + 7 + 19 = 219. A rewrite that built the record anew from its field values, and not from its
  // raw bytes, could lose this one.
  f[kHeader + 1 + 2 + 4 + 19] = 0x01;  // last byte of TITLE
  dbftest::writeFile(path, f);

  auto table = dbf::Table::open(path);
  auto r = table->readRecord(1);
  r.setValue(1, std::string("2001"));
  table->rewrite(1, r);
  auto after = dbftest::readFile(path);
  // YEAR lies at bytes 3 to 6 of the record. KEY keeps its old text, because a rewrite doesn't
  // derive one field from others. The comparison leaves out the header, where the post may change
  // the date.
  f[kHeader + 3] = '2', f[kHeader + 4] = '0', f[kHeader + 5] = '0', f[kHeader + 6] = '1';
  EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + kHeader, after.end()),
            std::vector<std::uint8_t>(f.begin() + kHeader, f.end()));

  // A new row: the columns the caller leaves alone are blank.
  auto blank = table->blankRecord();
  blank.setValue(2, std::string("Only a title"));
  table->append(blank);
  after = dbftest::readFile(path);
  // Seven blanks stand for the flag, MO and YEAR, and the blanks after the title fill TITLE, PAGE
  // and KEY up to 39 bytes. The record is indexed under a blank key.
  EXPECT_EQ(std::string(after.begin() + kHeader + kRecord, after.begin() + kHeader + 2 * kRecord),
            "       Only a title                    ");
}

// The cases share one reader and one writer, so a refused write must leave the open table fit for
// the next case as well as the files unchanged.
TEST(TableWrite, RefusedWritesNameTheirReasonAndLeaveTheFilesAlone) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"UKEY", "KEY", "", true, false}}, 3);
  const auto dbfBefore = dbftest::readFile(path);
  const auto mdxBefore = dbftest::readFile(dir.file("T.MDX"));

  dbf::OpenOptions readOnly;
  readOnly.readOnly = true;
  auto reader = dbf::Table::open(path, readOnly);
  auto writer = dbf::Table::open(path);
  struct Case {
    const char* name;
    std::function<void()> write;
    dbf::ErrorCode code;
    std::string message;
  };
  // The built rows 0, 1 and 2 are records 1, 2 and 3. Appending row(1) thus repeats the key of
  // record 2, and rewriting record 1 as row(2) takes the key of record 3.
  const std::vector<Case> cases = {
      {"append to a read-only table", [&] { reader->append(reader->blankRecord()); }, dbf::ErrorCode::ReadOnlyTable,
       "Table is read only.\nFile: " + path},
      {"rewrite in a read-only table", [&] { reader->rewrite(1, reader->readRecord(1)); },
       dbf::ErrorCode::ReadOnlyTable, "Table is read only.\nFile: " + path},
      {"delete in a read-only table", [&] { reader->markDeleted(1); }, dbf::ErrorCode::ReadOnlyTable,
       "Table is read only.\nFile: " + path},
      {"duplicate in a unique tag", [&] { writer->append(fill(writer->blankRecord(), row(1))); },
       dbf::ErrorCode::DuplicateKey, "Key violation.\nIndex: UKEY\nFile: " + dir.file("T.MDX")},
      {"rewrite onto another row's unique key", [&] { writer->rewrite(1, fill(writer->readRecord(1), row(2))); },
       dbf::ErrorCode::DuplicateKey, "Key violation.\nIndex: UKEY\nFile: " + dir.file("T.MDX")},
      {"rewrite past the end", [&] { writer->rewrite(4, writer->blankRecord()); }, dbf::ErrorCode::RecordNotFound,
       "Record 4 is not in the table (3 records).\nFile: " + path},
      {"delete record 0", [&] { writer->markDeleted(0); }, dbf::ErrorCode::RecordNotFound,
       "Record 0 is not in the table (3 records).\nFile: " + path},
      {"append of many to a read-only table", [&] { reader->appendAll({reader->blankRecord()}); },
       dbf::ErrorCode::ReadOnlyTable, "Table is read only.\nFile: " + path},
      {"recall in a read-only table", [&] { reader->recall(1, reader->readRecord(1)); },
       dbf::ErrorCode::ReadOnlyTable, "Table is read only.\nFile: " + path},
      {"recall past the end",
       [&] {
         // The flag is set to '*' by hand because recall turns down a live record by returning
         // false. With a record that looks deleted, the number 4 is what remains to be refused,
         // and that has to throw.
         auto bytes = writer->readRecord(1).bytes();
         bytes[0] = '*';
         writer->recall(4, dbf::Record(writer->blankRecord().layout(), bytes, 1));
       },
       dbf::ErrorCode::RecordNotFound, "Record 4 is not in the table (3 records).\nFile: " + path},
      {"append of many, one a duplicate of a row in the table",
       [&] { writer->appendAll({fill(writer->blankRecord(), row(50)), fill(writer->blankRecord(), row(2))}); },
       dbf::ErrorCode::DuplicateKey, "Key violation.\nIndex: UKEY\nFile: " + dir.file("T.MDX")},
      {"append of many, two of them duplicates",
       [&] {
         // Neither key is in the table yet, so a check against the index alone would pass. The
         // batch must be checked against itself too, and before its first record is written, as
         // the files are compared afterwards.
         writer->appendAll({fill(writer->blankRecord(), row(51)), fill(writer->blankRecord(), row(52)),
                            fill(writer->blankRecord(), row(51))});
       },
       dbf::ErrorCode::DuplicateKey, "Key violation.\nIndex: UKEY\nFile: " + dir.file("T.MDX")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.write();
      ADD_FAILURE() << "no error";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(dbftest::readFile(path), dbfBefore);
    EXPECT_EQ(dbftest::readFile(dir.file("T.MDX")), mdxBefore);
    // A refused write may not leave a T.VTJ behind in the folder either.
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ")));
  }
}

// Files whose headers verify calls damaged take no post: the first one is
// refused, before anything is written, with the sentence verify reports,
// and reading goes on as before.
TEST(TableWrite, AFileVerifyCallsDamagedTakesNoPostAndReadsOn) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dbf, const std::string& mdx)> damage;
    dbf::ErrorCode code;
  };
  // Overwrites bytes in place and keeps the file's length. The copy checks no bounds, so at plus
  // the number of bytes must lie within the file.
  const auto patch = [](const std::string& path, std::size_t at, std::vector<std::uint8_t> bytes) {
    auto b = dbftest::readFile(path);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    dbftest::writeFile(path, b);
  };
  const std::vector<Case> cases = {
      {"a header length one byte too long",
       [&](const std::string& dbf, const std::string&) {
         const auto b = dbftest::readFile(dbf);
         // The header length is stored low byte first in bytes 8 and 9: 193 becomes 194 and is
         // written back as 0xC2, 0x00.
         const std::uint32_t length = b[8] + 256u * b[9] + 1;
         patch(dbf, 8, {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)});
       },
       dbf::ErrorCode::CorruptTable},
      {"an index whose header counts 2^32-1 pages",
       [&](const std::string&, const std::string& mdx) { patch(mdx, 32, {0xFF, 0xFF, 0xFF, 0xFF}); },
       dbf::ErrorCode::CorruptIndex},
      {"a table file of 4 GB, sparse, past its end mark",
       [](const std::string& dbf, const std::string&) {
         // truncate also lengthens a file, filling it with zeros that need no disk space where
         // sparse files are supported. The shift is done in off_t because 1 << 32 overflows an
         // int. The ASSERT leaves only this lambda, not the test.
         ASSERT_EQ(::truncate(dbf.c_str(), off_t{1} << 32), 0);
       },
       dbf::ErrorCode::CorruptTable},
  };
  // The file's size and first megabyte: the sparse one is 4 GB.
  const auto state = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(1 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than a megabyte ends the read early; cutting the buffer to the bytes really
    // read keeps its unused zeros out of the comparison.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return std::make_pair(std::filesystem::file_size(path), head);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.file("T.DBF");
    const auto mdxPath = dir.file("T.MDX");
    build(path, {{"KEY", "KEY", "", false, false}}, 20);
    c.damage(path, mdxPath);
    // The snapshots are taken after the damage, so they are the state that the refused posts must
    // preserve.
    const auto dbfBefore = state(path);
    const auto mdxBefore = state(mdxPath);
    // Opening has to succeed in spite of the damage: verify reports it, and the posts refuse it.
    auto table = dbf::Table::open(path);
    const auto report = table->verify();
    ASSERT_FALSE(report.ok);
    const std::pair<const char*, std::function<void()>> posts[] = {
        {"append", [&] { table->append(fill(table->blankRecord(), row(900))); }},
        {"rewrite", [&] { table->rewrite(3, fill(table->blankRecord(), row(901))); }},
        {"delete", [&] { table->markDeleted(4); }},
    };
    for (const auto& [what, post] : posts) {
      SCOPED_TRACE(what);
      try {
        post();
        ADD_FAILURE() << "accepted";
      } catch (const dbf::EngineError& e) {
        EXPECT_EQ(e.code(), c.code) << e.what();
        // The refusal must repeat one of verify's problems word for word. text() is compared
        // because what() adds a line with the file's path, as the messages in the other tests
        // show.
        EXPECT_NE(std::find(report.problems.begin(), report.problems.end(), e.text()), report.problems.end())
            << e.text() << " is not what verify says";
      }
    }
    EXPECT_EQ(table->recordCount(), 20u);
    // Reading must still work after three refusals, both by way of the index and, in the next
    // line, directly by record number.
    EXPECT_EQ(walk(*table, 0).size(), 20u);
    EXPECT_NO_THROW(table->readRecord(7));
    // Compared inside EXPECT_TRUE so that a failure doesn't print up to a megabyte of file
    // contents.
    EXPECT_TRUE(state(path) == dbfBefore) << "the table was written";
    EXPECT_TRUE(state(mdxPath) == mdxBefore) << "the index was written";
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ")));
  }
}

TEST(TableWrite, ASplitThatWouldTakeABlockInUseOrOnePastTheFileIsRefusedBeforeAnyWrite) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  const auto mdxPath = dir.file("T.MDX");
  // 63 keys of 10 bytes fill KEY's only leaf: the next append splits it and
  // takes a block from the free chain, or else one at the page count.
  build(path, {{"KEY", "KEY", "", false, false}, {"LIVE", "YEAR+MO+PAGE", ".NOT. DELETED()", false, false}}, 63);
  const auto built = dbftest::readFile(mdxPath);
  // The tag entries are 32 bytes apart, and each holds its header's page number at 544 + 32 * tag,
  // so KEY's is read at 544 and LIVE's at 576.
  const auto headerPage = [&](std::size_t tag) { return le32(built, 544 + 32 * tag); };
  // A page number times 512 is a byte offset, and a tag header begins with the number of its root
  // page. For LIVE the header is page 8, so the root's number, 10, is read at byte 4096. The
  // product is taken in size_t so that a large page number can't wrap at 32 bits.
  const auto rootPage = [&](std::size_t tag) { return le32(built, std::size_t{headerPage(tag)} * 512); };
  const auto pages = static_cast<std::uint32_t>(built.size() / 512);
  struct Case {
    const char* name;
    std::size_t at;  // header bytes 36-39: the first free page; 32-35: the page count
    std::uint32_t page;
    std::string message;
  };
  // KEY has a single leaf, which is also its root, so the first case offers the split the very
  // block it is splitting. The counts past the file are taken from the real size: 0x80000000 pages
  // of 512 bytes make 1 TB, and pages + 2 is the smallest overshoot, one block of two pages.
  const std::vector<Case> cases = {
      {"the leaf being split", 36, rootPage(0), "Tag KEY: the free chain leads to page 6, a node of the tag's tree."},
      {"another tag's root", 36, rootPage(1), "Tag LIVE: the free chain leads to page 10, a node of the tag's tree."},
      {"a tag header", 36, headerPage(1), "Tag LIVE: the free chain leads to page 8, the tag's header."},
      // A damaged count far past the end would make the file 1 TB, sparse.
      // Refused before the first write as verify reports it.
      {"a page count far past the file", 32, 0x80000000u + pages,
       "The index header counts " + std::to_string(0x80000000u + pages) + " pages; the file holds " +
           std::to_string(built.size()) + " bytes (" + std::to_string(pages) + " pages)."},
      {"a page count one block past the file", 32, pages + 2,
       "The index header counts " + std::to_string(pages + 2) + " pages; the file holds " +
           std::to_string(built.size()) + " bytes (" + std::to_string(pages) + " pages)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mdx = built;
    // Writes the number low byte first, as le32 reads it: page 6 becomes 06 00 00 00.
    for (std::size_t i = 0; i < 4; ++i) mdx[c.at + i] = static_cast<std::uint8_t>(c.page >> (8 * i));
    dbftest::writeFile(mdxPath, mdx);
    const auto dbfBefore = dbftest::readFile(path);
    auto table = dbf::Table::open(path);
    try {
      // This is the 64th key, the one that no longer fits in KEY's leaf and so needs a new block.
      table->append(fill(table->blankRecord(), row(500)));
      ADD_FAILURE() << "appended over a block in use or past the file";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::CorruptIndex);
      EXPECT_EQ(std::string(e.what()), c.message + "\nFile: " + mdxPath);
    }
    // The table file must be unchanged too: had the record gone in before the index was checked,
    // it would now have no entry in the tags.
    EXPECT_EQ(dbftest::readFile(path), dbfBefore);
    EXPECT_EQ(dbftest::readFile(mdxPath), mdx);
  }
}

// The walk of the whole index the first post needs is made ahead, on a
// thread, at the open (here for every index, and waited for, so that the
// first post finds it done). What it learnt must protect that post as its
// own walk would: the same refusal for a damaged index, and a sound one
// kept right through another program's posts made since the walk.
class AheadForTest {
 public:
  // The setting is static and applies to tables opened later, so this object has to exist before
  // the open it is meant for.
  AheadForTest() { dbf::detail::LiveBlocksAhead::aheadForTesting(0, true); }
  // Putting the setting back in the destructor also covers a test that ends early, which would
  // otherwise pass it on to the tests that follow.
  ~AheadForTest() { dbf::detail::LiveBlocksAhead::aheadForTesting(std::nullopt, false); }
  // A copy would put the setting back when it is destroyed, while the first object still relies on
  // it.
  AheadForTest(const AheadForTest&) = delete;
  AheadForTest& operator=(const AheadForTest&) = delete;
};

TEST(TableWrite, TheWalkMadeAheadOfTheFirstPostRefusesWhatItsOwnWouldRefuse) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  const auto mdxPath = dir.file("T.MDX");
  build(path, {{"KEY", "KEY", "", false, false}, {"LIVE", "YEAR+MO+PAGE", ".NOT. DELETED()", false, false}}, 63);
  const auto built = dbftest::readFile(mdxPath);
  const auto headerPage = [&](std::size_t tag) { return le32(built, 544 + 32 * tag); };
  const auto rootPage = [&](std::size_t tag) { return le32(built, std::size_t{headerPage(tag)} * 512); };
  const struct {
    const char* name;
    std::uint32_t freePage;  // header bytes 36-39
    std::string message;
  } cases[] = {
      {"a free chain into a leaf", rootPage(0), "Tag KEY: the free chain leads to page 6, a node of the tag's tree."},
      {"a free chain into another tag's root", rootPage(1),
       "Tag LIVE: the free chain leads to page 10, a node of the tag's tree."},
      {"a free chain into a tag header", headerPage(1), "Tag LIVE: the free chain leads to page 8, the tag's header."},
  };
  const AheadForTest ahead;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mdx = built;
    for (std::size_t i = 0; i < 4; ++i) mdx[36 + i] = static_cast<std::uint8_t>(c.freePage >> (8 * i));
    // The damage must be in the file before the open, because that is when the walk ahead reads
    // the index.
    dbftest::writeFile(mdxPath, mdx);
    const auto dbfBefore = dbftest::readFile(path);
    auto table = dbf::Table::open(path);
    // Two posts, since the refusal must not be used up by the first one. The rewrite adds no
    // record, yet it must fail with the same sentence as the append.
    for (const auto& post : std::initializer_list<std::function<void()>>{
             [&] { table->append(fill(table->blankRecord(), row(500))); },
             [&] { table->rewrite(3, fill(table->blankRecord(), row(501))); }}) {
      try {
        post();
        ADD_FAILURE() << "posted into a damaged index";
      } catch (const dbf::EngineError& e) {
        EXPECT_EQ(e.code(), dbf::ErrorCode::CorruptIndex);
        EXPECT_EQ(std::string(e.what()), c.message + "\nFile: " + mdxPath);
      }
    }
    EXPECT_EQ(dbftest::readFile(path), dbfBefore);
    EXPECT_EQ(dbftest::readFile(mdxPath), mdx);
  }
}

TEST(TableWrite, WhatTheWalkAheadLearntKeepsTheTagsRightThroughOtherProgramsPosts) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}, {"LIVE", "YEAR+MO+PAGE", ".NOT. DELETED()", false, false}}, 400);
  const AheadForTest ahead;
  auto table = dbf::Table::open(path);  // the walk ahead learns the blocks as they are now
  {
    // Another program moves blocks about before our first post: splits
    // take new blocks, deletes empty LIVE's leaves onto the free chain.
    auto other = dbf::Table::open(path);
    // Brings the table to 700 records; the 200 appends below make the 900 checked at the end.
    for (int i = 0; i < 300; ++i) other->append(fill(other->blankRecord(), row(1000 + i)));
    for (std::uint32_t r = 1; r <= 200; ++r) other->markDeleted(r);
  }
  for (int i = 0; i < 200; ++i) {
    // Keys repeat every 600 rows, so row(5000) has the key of row(200), which is still in record
    // 201 when record 701 is appended with it. The rewrite that follows must take out the entry of
    // record 201 and leave that of 701, so key and record number both have to match. Neither tag
    // is unique, so the shared keys are allowed.
    table->append(fill(table->blankRecord(), row(5000 + i)));
    // Records 201 to 400 are the built ones that the other program left live. Starting from a
    // blank record is therefore right here; on a deleted record it would change the flag as well.
    table->rewrite(static_cast<std::uint32_t>(201 + i), fill(table->blankRecord(), row(7000 + i)));
  }
  EXPECT_EQ(table->recordCount(), 900u);
  expectTagsRight(*table);
}

TEST(TableWrite, ATableWithoutIndexTakesPostsToo) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  // With no tags there are no keys to check or entries to update, so the posts concern the table
  // file alone.
  build(path, {}, 2);
  auto table = dbf::Table::open(path);
  EXPECT_EQ(table->append(fill(table->blankRecord(), row(5))), 3u);
  table->markDeleted(1);
  table->rewrite(2, fill(table->readRecord(2), row(9)));
  EXPECT_TRUE(table->readRecord(1).isDeleted());
  EXPECT_EQ(table->readRecord(2).value(2), "Title 9");
  EXPECT_EQ(table->readRecord(3).value(2), "Title 5");
  const auto report = table->verify();
  // The problem list may be empty, so its first element is read only when there is one.
  EXPECT_TRUE(report.ok) << (report.problems.empty() ? "" : report.problems[0]);
}

TEST(TableWrite, AnotherOpenerSeesThePostsAtOnce) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 3);
  auto reader = dbf::Table::open(path);
  auto c = reader->cursor(0);
  // Placing a cursor makes the reader load index data before the writer's append. What it keeps
  // from that must not hide the fourth record from the count or from the walk below.
  ASSERT_TRUE(c.first());
  auto writer = dbf::Table::open(path);
  writer->append(fill(writer->blankRecord(), row(50)));
  EXPECT_EQ(reader->recordCount(), 4u);
  expectTagsRight(*reader);
}

TEST(TableWrite, VerifyNamesTheDamageInTheTable) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  // Built without tags, so verify has only the table file to report on and each damage can be
  // matched to a single sentence.
  build(path, {}, 3);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string problem;
  };
  // Each case harms one thing: 'X' is character 88, pop_back cuts the file off right after record
  // 3 at 310 bytes, and push_back leaves the end mark in place with one byte behind it.
  const std::vector<Case> cases = {
      {"flag byte", [](auto& f) { f[kHeader + kRecord] = 'X'; },
       "Record 2 has the delete flag 88, neither ' ' nor '*'."},
      {"end mark gone", [](auto& f) { f.pop_back(); }, "The end-of-file mark 0x1A after record 3 is missing."},
      {"end mark wrong", [](auto& f) { f.back() = 0; },
       "The byte after record 3 is not the end-of-file mark 0x1A."},
      {"tail", [](auto& f) { f.push_back(' '); }, "The file holds 1 bytes after its end-of-file mark."},
  };
  const auto good = dbftest::readFile(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = good;
    c.damage(f);
    dbftest::writeFile(path, f);
    try {
      auto table = dbf::Table::open(path);
      const auto report = table->verify();
      EXPECT_FALSE(report.ok);
      // Comparing the whole list also fails when one damage brings up a second problem. An
      // exception from open or verify counts as a failure, since such damage is to be reported and
      // not thrown.
      EXPECT_EQ(report.problems, std::vector<std::string>{c.problem});
    } catch (const dbf::EngineError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
