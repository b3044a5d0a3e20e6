// Opening a table: what the reader accepts, what it refuses and with which
// message, and what the records read as.
#include <gtest/gtest.h>

#include <cstring>

#include "DbfFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using dbftest::DbfImage;
using dbftest::TempFolder;

using dbftest::caseName;
using dbftest::readOnly;

DbfImage smallTable() {
  DbfImage t;
  t.fields = {{"MO", 'C', 2}, {"TITLE", 'C', 12}, {"PAGES", 'N', 4}};
  t.records = {std::string(" 01") + "Hello world " + "  42", std::string("*02") + "Gone away   " + "   7", " 03"};
  return t;
}

TEST(DbfOpen, HandLaidTableReadsFieldsAndRecords) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  dbftest::writeFile(path, smallTable().bytes());
  auto table = dbf::Table::open(path, readOnly());

  ASSERT_EQ(table->fields().size(), 3u);
  EXPECT_EQ(table->fields()[1].name, "TITLE");
  EXPECT_EQ(table->fields()[1].offset, 3u);
  EXPECT_EQ(table->fields()[2].typeName(), "Float");
  EXPECT_EQ(table->recordCount(), 3u);
  EXPECT_EQ(table->codePage(), 1252);
  EXPECT_EQ(table->findField("title"), 1u);
  EXPECT_EQ(table->findField("Pages"), 2u);
  EXPECT_EQ(table->findField("TITL"), std::nullopt);
  EXPECT_TRUE(table->indexPath().empty());

  const auto r1 = table->readRecord(1);
  EXPECT_FALSE(r1.isDeleted());
  EXPECT_EQ(r1.value(0), "01");
  EXPECT_EQ(r1.value(1), "Hello world");  // trailing spaces dropped
  EXPECT_EQ(r1.value(2), "  42");         // leading ones kept
  EXPECT_EQ(r1.rawField(1), "Hello world ");
  EXPECT_TRUE(table->readRecord(2).isDeleted());
  const auto r3 = table->readRecord(3);
  EXPECT_EQ(r3.value(1), std::nullopt);  // all spaces: null
  EXPECT_EQ(r3.value(2), std::nullopt);

  for (std::uint32_t bad : {0u, 4u}) {
    try {
      table->readRecord(bad);
      ADD_FAILURE() << bad;
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::RecordNotFound);
    }
  }
}

TEST(DbfOpen, AllNulFieldReadsNull) {
  TempFolder dir;
  auto t = smallTable();
  t.records = {std::string(" 01") + std::string(12, '\0') + "   1"};
  dbftest::writeFile(dir.file("T.DBF"), t.bytes());
  auto table = dbf::Table::open(dir.file("T.DBF"), readOnly());
  EXPECT_EQ(table->readRecord(1).value(1), std::nullopt);
}

struct Damage {
  const char* name;
  std::size_t offset;            // where the bytes go
  std::vector<std::uint8_t> bytes;
  std::size_t truncateTo;        // 0: keep the size
  dbf::ErrorCode code;
  const char* message;           // the engine's first line, exactly
};

// The small table: header 32 + 3·32 + 1 = 129 bytes, records 19 bytes each.
const Damage kDamages[] = {
    {"shorter than a header", 0, {}, 20, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: the file holds 20 bytes, fewer than a header needs."},
    {"unknown version", 0, {0x41}, 0, dbf::ErrorCode::CorruptTable, "Not a dBASE table: unknown version byte 0x41."},
    {"FoxPro", 0, {0x30}, 0, dbf::ErrorCode::Unsupported, "Unsupported table format: FoxPro (version byte 0x30)."},
    {"encrypted", 15, {0x01}, 0, dbf::ErrorCode::Unsupported, "The table is encrypted."},
    {"header length past the end", 8, {0x00, 0x10}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: header length 4096 exceeds the file size (187)."},
    {"header length below one field", 8, {40, 0}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: header length 40 cannot hold one field (65)."},
    {"header ends inside the descriptors", 8, {97, 0}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: the field descriptors end without the 0x0D terminator within the header length (97)."},
    {"no terminator", 128, {' '}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: the field descriptors end without the 0x0D terminator within the header length (129)."},
    {"record length", 10, {40, 0}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: record length 40 disagrees with the fields (19)."},
    {"zero width that the record length counts", 64 + 16, {0}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: record length 19 disagrees with the fields (7)."},
    {"name without terminator", 32, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'}, 0,
     dbf::ErrorCode::CorruptTable, "Corrupt field descriptor 1: the name has no NUL terminator."},
    {"empty name", 64, {0}, 0, dbf::ErrorCode::CorruptTable, "Corrupt field descriptor 2: the name is empty."},
    {"control byte in name", 65, {0x07}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt field descriptor 2: the name holds the byte 0x07."},
    {"unknown type", 64 + 11, {'X'}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt field descriptor 2 (TITLE): unknown type 'X'."},
    {"unprintable type", 64 + 11, {0x00}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt field descriptor 2 (TITLE): unknown type 0x00."},
    {"duplicate name", 96, {'t', 'i', 't', 'l', 'e', 0}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: the field name title occurs twice."},
    {"count the file cannot hold", 4, {4, 0, 0, 0}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table: the header counts 4 records, but the file holds only 3."},
    {"huge count", 4, {0xFF, 0xFF, 0xFF, 0xFF}, 0, dbf::ErrorCode::CorruptTable,
     "Corrupt table: the header counts 4294967295 records, but the file holds only 3."},
    {"file cut inside the records", 0, {}, 129 + 19 * 2 + 5, dbf::ErrorCode::CorruptTable,
     "Corrupt table: the header counts 3 records, but the file holds only 2."},
};

class DamagedHeader : public testing::TestWithParam<Damage> {};

TEST_P(DamagedHeader, IsRefusedWithItsMessage) {
  const Damage& d = GetParam();
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  auto bytes = smallTable().bytes();
  ASSERT_EQ(bytes.size(), 129u + 3 * 19 + 1);
  std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.offset));
  if (d.truncateTo) bytes.resize(d.truncateTo);
  dbftest::writeFile(path, bytes);
  try {
    dbf::Table::open(path, readOnly());
    FAIL() << "opened";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), d.code);
    EXPECT_EQ(e.text(), d.message);
    EXPECT_EQ(e.details(), std::vector<std::string>{"File: " + path});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedHeader, testing::ValuesIn(kDamages), caseName<Damage>);

struct Oddity {
  const char* name;
  void (*apply)(DbfImage& image, std::vector<std::uint8_t>& bytes);
};

const Oddity kOddities[] = {
    {"junk in reserved bytes 12-27",
     [](DbfImage&, std::vector<std::uint8_t>& b) {
       const std::uint8_t junk[] = {0xb0, 0xa6, 0x22, 0xf6, 0x82, 0x42, 0xc1, 0x01, 9, 9, 9, 9, 9, 9, 9, 9};
       std::memcpy(b.data() + 12, junk, sizeof junk);
     }},
    {"transaction byte set", [](DbfImage&, std::vector<std::uint8_t>& b) { b[14] = 0x01; }},
    {"junk in descriptor reserved bytes",
     [](DbfImage&, std::vector<std::uint8_t>& b) {
       for (std::size_t i = 0; i < 3; ++i) {
         std::memset(b.data() + 32 + 32 * i + 12, 0x5A, 4);
         std::memset(b.data() + 32 + 32 * i + 18, 0x5A, 13);
       }
     }},
    {"junk after the name's NUL",
     [](DbfImage&, std::vector<std::uint8_t>& b) { std::memcpy(b.data() + 64 + 6, "JUNK", 4); }},
    {"no end-of-file mark", [](DbfImage&, std::vector<std::uint8_t>& b) { b.pop_back(); }},
    {"stale end-of-file mark", [](DbfImage&, std::vector<std::uint8_t>& b) { b.back() = 'x'; }},
    {"file longer than the records",
     [](DbfImage&, std::vector<std::uint8_t>& b) { b.insert(b.end(), 1000, 0x1A); }},
    {"dBASE IV memo version", [](DbfImage&, std::vector<std::uint8_t>& b) { b[0] = 0x8B; }},
    {"dBASE III+ memo version", [](DbfImage&, std::vector<std::uint8_t>& b) { b[0] = 0x83; }},
    {"SQL table version", [](DbfImage&, std::vector<std::uint8_t>& b) { b[0] = 0x43; }},
};

class UnusualTable : public testing::TestWithParam<Oddity> {};

TEST_P(UnusualTable, OpensAndReads) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  auto image = smallTable();
  auto bytes = image.bytes();
  GetParam().apply(image, bytes);
  dbftest::writeFile(path, bytes);
  auto table = dbf::Table::open(path, readOnly());
  ASSERT_EQ(table->recordCount(), 3u);
  EXPECT_EQ(table->readRecord(1).value(1), "Hello world");
  EXPECT_EQ(table->readRecord(3).value(0), "03");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusualTable, testing::ValuesIn(kOddities), caseName<Oddity>);

TEST(DbfOpen, WideCharacterColumnExtraHeaderByteAndMemoFieldRead) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  DbfImage t;
  t.version = 0x8B;
  t.fields = {{"WIDE", 'C', 255}, {"NOTES", 'M', 10}, {"D", 'D', 8}};
  t.records = {" " + std::string(254, 'w') + "x" + "        12" + "20240517"};
  t.extraHeaderBytes = 1;  // dBASE III put a NUL after the 0x0D
  dbftest::writeFile(path, t.bytes());
  auto table = dbf::Table::open(path, readOnly());
  const auto r = table->readRecord(1);
  EXPECT_EQ(r.value(0)->size(), 255u);
  EXPECT_EQ(r.value(0)->back(), 'x');
  EXPECT_EQ(r.value(1), "        12");
  EXPECT_EQ(r.field(1).typeName(), "Memo");
  EXPECT_EQ(r.value(2), "20240517");
}

TEST(DbfOpen, MissingTableIsReportedByName) {
  TempFolder dir;
  const auto path = dir.file("NONE.DBF");
  try {
    dbf::Table::open(path);
    FAIL();
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::FileNotFound);
    EXPECT_EQ(std::string(e.what()), "Table does not exist.\nFile: " + path);
  }
}

TEST(DbfOpen, AnAppendToAHandLaidTableLandsWhereDbaseLooks) {
  TempFolder dir;
  const auto before = smallTable().bytes();
  dbftest::writeFile(dir.file("T.DBF"), before);
  auto table = dbf::Table::open(dir.file("T.DBF"));
  EXPECT_FALSE(table->isReadOnly());
  auto r = table->blankRecord();
  r.setValue(0, std::string("04"));
  r.setValue(1, std::string("New"));
  EXPECT_EQ(table->append(r), 4u);
  const auto after = dbftest::readFile(dir.file("T.DBF"));
  const std::size_t header = 32 + 3 * 32 + 1, record = 19;
  ASSERT_EQ(after.size(), header + 4 * record + 1);
  EXPECT_EQ(after[4], 4);  // count, bytes 4-7
  EXPECT_EQ(std::string(after.begin() + header + 3 * record, after.end()), " 04New             \x1A");
  // Everything before the old end-of-file mark is as it was, but the date and count.
  EXPECT_TRUE(std::equal(before.begin() + 8, before.end() - 1, after.begin() + 8));
}

}  // namespace
