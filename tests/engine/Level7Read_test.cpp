// Reading level-7 tables: one laid down byte by byte here, the damaged ones
// refused with their messages, and the tables another engine wrote, every
// order as that engine reads it.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DbfFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using dbftest::DbfImage;
using dbftest::hex;
using dbftest::kLongName;
using dbftest::typesTable;
using dbftest::TempFolder;

using dbftest::caseName;
using dbftest::readOnly;

TEST(Level7Read, HandLaidTableReadsEveryTypeInTheFormsAUserReads) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  dbftest::writeFile(path, typesTable().bytes());
  auto table = dbf::Table::open(path, readOnly());
  EXPECT_EQ(table->level(), 7);
  ASSERT_EQ(table->fields().size(), 10u);
  EXPECT_EQ(table->fields()[1].name, kLongName);
  EXPECT_EQ(table->findField("abcdefghijklmnopqrstuvwxyz_1234"), 1u);
  EXPECT_EQ(table->fields()[2].typeName(), "Integer");
  EXPECT_EQ(table->fields()[3].typeName(), "Autoinc");
  EXPECT_EQ(table->fields()[4].typeName(), "Double");
  EXPECT_EQ(table->fields()[5].typeName(), "DateTime");
  EXPECT_EQ(table->fields()[9].decimals, 2);
  EXPECT_EQ(table->codePage(), 437);  // the id records none: the driver's name tells

  using Row = std::vector<std::optional<std::string>>;
  const auto row = [&](std::uint32_t recno) {
    Row out;
    const auto r = table->readRecord(recno);
    for (std::size_t i = 0; i < r.fieldCount(); ++i) out.push_back(r.value(i));
    return out;
  };
  EXPECT_EQ(row(1), (Row{"K1", "abcd", "3", "1", "1.5", "2000-08-16 17:21:41", "12.5000", "19991231", "T", "  12.50"}));
  EXPECT_EQ(row(2), (Row{"K2", "efgh", "-12", "2", "-2.25", "2000-08-16 17:21:41", "-0.0001", "19500101", "F",
                         "  -7.25"}));
  EXPECT_EQ(row(3), (Row{"K3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0.0000",
                         std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(table->readRecord(2).isDeleted());
}

TEST(Level7Read, ADamagedTimestampReadsAsNoTimestamp) {
  TempFolder dir;
  DbfImage t;
  t.level = 7;
  t.version = 0x04;
  t.fields = {{"STAMP", '@', 8}};
  // NaN, the largest double, day 0, and a time past the last day of 9999.
  t.records = {" " + hex("7FF8000000000000"), " " + hex("7FEFFFFFFFFFFFFF"), " " + hex("4184997000000000"),
               " " + hex("42F1EFAEE996C000")};
  dbftest::writeFile(dir.file("T.DBF"), t.bytes());
  auto table = dbf::Table::open(dir.file("T.DBF"), readOnly());
  for (std::uint32_t r = 1; r <= 4; ++r) EXPECT_EQ(table->readRecord(r).value(0), "?") << r;
}

TEST(Level7Read, TheLanguageDriverIdDecidesWhereTheNameDisagrees) {
  struct Case {
    std::uint8_t id;
    const char* name;
    int codePage;
  };
  for (const Case& c : {Case{0x03, "DB437DE0", 1252}, Case{0x65, "DBWINUS0", 866}, Case{0x00, "DB850DE0", 850},
                        Case{0x00, "DBWINWE0", 1252}, Case{0x00, "", 1252}, Case{0x00, "NOSUCHDR", 1252}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto t = typesTable();
    t.languageDriver = c.id;
    t.driverName = c.name;
    dbftest::writeFile(dir.file("T.DBF"), t.bytes());
    EXPECT_EQ(dbf::Table::open(dir.file("T.DBF"), readOnly())->codePage(), c.codePage);
  }
}

struct Damage {
  const char* name;
  std::size_t offset;  // where the bytes go
  std::vector<std::uint8_t> bytes;
  dbf::ErrorCode code;
  const char* message;  // the engine's first line, exactly
};

// The level-7 layout of the small table of the level-IV cases: descriptors
// at 68 + 48·i (type at +32, width at +33), the 0x0D at 68 + 48·3 = 212.
DbfImage smallTable() {
  DbfImage t;
  t.level = 7;
  t.version = 0x04;
  t.fields = {{"MO", 'C', 2}, {"TITLE", 'C', 12}, {"COUNT", 'I', 4}};
  t.records = {" 01Hello world " + hex("80000001"), "*02Gone away   " + hex("80000002"), " 03" + std::string(16, ' ')};
  return t;
}

const Damage kDamages[] = {
    {"header length below one field", 8, {100, 0}, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: header length 100 cannot hold one field (117)."},
    {"header ends inside the descriptors", 8, {180, 0}, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: the field descriptors end without the 0x0D terminator within the header length (180)."},
    {"no terminator", 212, {' '}, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: the field descriptors end without the 0x0D terminator within the header length (213)."},
    {"record length", 10, {40, 0}, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: record length 40 disagrees with the fields (19)."},
    {"zero width that the record length counts", 116 + 33, {0}, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: record length 19 disagrees with the fields (7)."},
    {"name without terminator", 68,
     std::vector<std::uint8_t>(32, 'N'), dbf::ErrorCode::CorruptTable,
     "Corrupt field descriptor 1: the name has no NUL terminator."},
    {"empty name", 116, {0}, dbf::ErrorCode::CorruptTable, "Corrupt field descriptor 2: the name is empty."},
    {"control byte in name", 117, {0x07}, dbf::ErrorCode::CorruptTable,
     "Corrupt field descriptor 2: the name holds the byte 0x07."},
    {"unknown type", 116 + 32, {'X'}, dbf::ErrorCode::CorruptTable,
     "Corrupt field descriptor 2 (TITLE): unknown type 'X'."},
    {"duplicate name", 164, {'t', 'i', 't', 'l', 'e', 0}, dbf::ErrorCode::CorruptTable,
     "Corrupt table header: the field name title occurs twice."},
    {"count the file cannot hold", 4, {4, 0, 0, 0}, dbf::ErrorCode::CorruptTable,
     "Corrupt table: the header counts 4 records, but the file holds only 3."},
    {"encrypted", 15, {0x01}, dbf::ErrorCode::Unsupported, "The table is encrypted."},
};

class DamagedLevel7Header : public testing::TestWithParam<Damage> {};

TEST_P(DamagedLevel7Header, IsRefusedWithItsMessage) {
  const Damage& d = GetParam();
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  auto bytes = smallTable().bytes();
  ASSERT_EQ(bytes.size(), 213u + 3 * 19 + 1);
  std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.offset));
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

INSTANTIATE_TEST_SUITE_P(Cases, DamagedLevel7Header, testing::ValuesIn(kDamages), caseName<Damage>);

TEST(Level7Read, ABinaryColumnOfTheWrongWidthIsRefused) {
  TempFolder dir;
  auto t = smallTable();
  t.fields[2].length = 5;
  for (auto& r : t.records) r += ' ';
  dbftest::writeFile(dir.file("T.DBF"), t.bytes());
  try {
    dbf::Table::open(dir.file("T.DBF"), readOnly());
    FAIL() << "opened";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.text(), "Corrupt field descriptor 3 (COUNT): a field of type 'I' is 4 bytes wide, not 5.");
  }
}

TEST(Level7Read, LevelSevenTypesInALevelFourTableAreUnknown) {
  TempFolder dir;
  auto t = smallTable();
  t.level = 4;
  t.version = 0x03;
  dbftest::writeFile(dir.file("T.DBF"), t.bytes());
  try {
    dbf::Table::open(dir.file("T.DBF"), readOnly());
    FAIL() << "opened";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.text(), "Corrupt field descriptor 3 (COUNT): unknown type 'I'.");
  }
}

// Descriptors real programs write that the record length explains: a
// trailing zero-width descriptor with a junk type, a C field 256 wide.
TEST(Level7Read, ReadingsTheRecordLengthConfirmsAreTakenAtBothLevels) {
  for (const int level : {4, 7}) {
    SCOPED_TRACE("level " + std::to_string(level));
    for (const std::uint8_t junk : {0x60, 0x30, 0xD8, 0x80}) {
      TempFolder dir;
      DbfImage t;
      t.level = level;
      t.version = level == 7 ? 0x04 : 0x03;
      t.fields = {{"MO", 'C', 2}, {"TITLE", 'C', 12}, {"_NULL", static_cast<char>(junk), 0}};
      t.records = {" 01Hello world "};
      dbftest::writeFile(dir.file("T.DBF"), t.bytes());
      auto table = dbf::Table::open(dir.file("T.DBF"), readOnly());
      ASSERT_EQ(table->fields().size(), 3u);
      EXPECT_EQ(table->fields()[2].length, 0u);
      EXPECT_EQ(table->readRecord(1).value(1), "Hello world");
      EXPECT_EQ(table->readRecord(1).value(2), std::nullopt);  // always blank
    }
    {
      TempFolder dir;
      DbfImage t;
      t.level = level;
      t.version = level == 7 ? 0x04 : 0x03;
      t.fields = {{"MO", 'C', 2}, {"WIDE", 'C', 0, 1}, {"PAGE", 'C', 2}};  // width byte 0, decimals 1
      t.records = {" 01" + std::string(255, 'w') + "x" + "42"};
      ASSERT_EQ(t.recordLength(), 1u + 2 + 256 + 2);
      dbftest::writeFile(dir.file("T.DBF"), t.bytes());
      auto table = dbf::Table::open(dir.file("T.DBF"), readOnly());
      EXPECT_EQ(table->fields()[1].length, 256u);
      EXPECT_EQ(table->fields()[2].offset, 259u);
      EXPECT_EQ(table->readRecord(1).value(1)->size(), 256u);
      EXPECT_EQ(table->readRecord(1).value(2), "42");
    }
  }
}

TEST(Level7Read, ADescriptorNoReadingExplainsIsRefused) {
  TempFolder dir;
  DbfImage t;
  t.fields = {{"MO", 'C', 2}, {"WIDE", 'C', 0, 1}};
  t.records = {" 01"};
  auto bytes = t.bytes();
  bytes[10] = 4, bytes[11] = 0;  // record length 4: neither 3 (width 0) nor 259 (width 256)
  dbftest::writeFile(dir.file("T.DBF"), bytes);
  try {
    dbf::Table::open(dir.file("T.DBF"), readOnly());
    FAIL() << "opened";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.text(), "Corrupt table header: record length 4 disagrees with the fields (3).");
  }
}

// The other engine's dump shows N and F columns as numbers ("12.5" for the
// stored "    12.50"); ours shows them as stored. Every other column is text.
bool sameValue(const std::string& ours, const std::string& theirs, char type) {
  if (type != 'N' && type != 'F') return ours == theirs;
  const auto number = [](const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    double v = 0;
    if (b != std::string::npos) std::from_chars(s.data() + b, s.data() + s.size(), v);
    return v;
  };
  return (ours.find_first_not_of(' ') == std::string::npos) == theirs.empty() && number(ours) == number(theirs);
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, '\t')) out.push_back(cell);
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

TEST(Level7Read, EveryOrderOfAnotherEnginesTablesReadsAsThatEngineReadsIt) {
  const std::filesystem::path root = std::filesystem::path(VTDIG_FIXTURES) / "level7";
  int orders = 0;
  for (const auto& folder : std::filesystem::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    auto table = dbf::Table::open((folder.path() / "TBLVTDIG.DBF").string(), readOnly());
    EXPECT_EQ(table->level(), 7);
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = file.path().filename().string();
      if (name.rfind("order-", 0) != 0) continue;
      const std::string tagName = name.substr(6, name.size() - 6 - 4);
      SCOPED_TRACE(folder.path().filename().string() + " " + tagName);
      std::optional<std::size_t> tag;
      if (tagName != "physical") {
        tag = table->findTag(tagName);
        ASSERT_TRUE(tag.has_value());
      }
      std::ifstream expected(file.path());
      std::string line;
      std::getline(expected, line);
      std::string header = "#recno\tdel";
      for (const auto& f : table->fields()) header += '\t' + f.name;
      EXPECT_EQ(line, header);
      auto cursor = table->cursor(tag);
      cursor.setShowDeleted(true);
      for (bool more = cursor.first(); more; more = cursor.next()) {
        ASSERT_TRUE(std::getline(expected, line)) << "more entries than the other engine shows";
        const auto cells = splitTabs(line);
        const dbf::Record r = cursor.record();
        ASSERT_EQ(cells.size(), 2 + r.fieldCount()) << line;
        EXPECT_EQ(cells[0], std::to_string(r.recno()));
        EXPECT_EQ(cells[1], r.isDeleted() ? "*" : "-");
        for (std::size_t i = 0; i < r.fieldCount(); ++i)
          EXPECT_TRUE(sameValue(r.value(i).value_or(""), cells[2 + i], r.field(i).type))
              << r.field(i).name << " of record " << r.recno() << ": ours '" << r.value(i).value_or("") << "'";
      }
      EXPECT_FALSE(std::getline(expected, line)) << "fewer entries than the other engine shows";
      ++orders;
    }
  }
  EXPECT_EQ(orders, 18);
}

}  // namespace
