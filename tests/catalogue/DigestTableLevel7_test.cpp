// The catalogue on a level-7 TBLVTDIG.DBF: it opens, refuses and takes rows
// exactly as on a level-IV one, on tables of our own builder and on tables
// another dBASE engine wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/CsvReader.h"
#include "catalogue/DeriveKeyAndMonth.h"
#include "catalogue/DigestExport.h"
#include "catalogue/DigestFind.h"
#include "catalogue/DigestImport.h"
#include "catalogue/DigestTable.h"
#include "engine/Table.h"

namespace vtdig {
namespace {

using testing::catalogueDefinition;
using testing::keyed;
using testing::TempFolderTest;
using testing::writeTable;

class DigestTableLevel7 : public TempFolderTest {
 protected:
  // The other engine's table of that name, copied into the folder.
  void copyFixture(const std::string& name) {
    const std::filesystem::path from = std::filesystem::path(VTDIG_FIXTURES) / "level7" / name;
    for (const char* file : {"TBLVTDIG.DBF", "TBLVTDIG.MDX"}) {
      std::filesystem::remove(file);
      std::filesystem::copy_file(from / file, file);
      std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
  }
};

dbf::TableDefinition level7(dbf::TableDefinition definition) {
  definition.level = 7;
  definition.languageDriver = 0x57;
  return definition;
}

std::string openMessage() {
  DigestTable t;
  try {
    t.setActive(true);
  } catch (const CatalogueError& e) {
    EXPECT_FALSE(t.active());
    return e.what();
  }
  return "opened";
}

TEST_F(DigestTableLevel7, EveryOpenMessageIsTheOneOfLevelFour) {
  struct Case {
    const char* name;
    std::function<void(dbf::TableDefinition&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"no SHORTTITLE column", [](dbf::TableDefinition& d) { d.fields.pop_back(); },
       "DigestTable: Field 'SHORTTITLE' not found"},
      {"YEAR holds dates", [](dbf::TableDefinition& d) { d.fields[1] = {"YEAR", 'D', 8, 0}; },
       "DigestTable: Type mismatch for field 'YEAR', expecting: String actual: Date"},
      {"PAGE is numeric", [](dbf::TableDefinition& d) { d.fields[3] = {"PAGE", 'N', 2, 0}; },
       "DigestTable: Type mismatch for field 'PAGE', expecting: String actual: Float"},
      {"no tag KEY", [](dbf::TableDefinition& d) { d.tags[0].name = "YEARKEY"; },
       "DigestTable: Index does not exist. Index: KEY"},
      {"no production index at all", [](dbf::TableDefinition& d) { d.tags.clear(); },
       "DigestTable: Index does not exist. Index: KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string messages[2];
    for (const int level : {4, 7}) {
      std::filesystem::remove("TBLVTDIG.DBF");
      std::filesystem::remove("TBLVTDIG.MDX");
      dbf::TableDefinition d = catalogueDefinition();
      if (level == 7) d = level7(d);
      c.change(d);
      writeTable("TBLVTDIG.DBF", d, {});
      messages[level == 7] = openMessage();
    }
    EXPECT_EQ(messages[1], c.message);
    EXPECT_EQ(messages[1], messages[0]);
  }
}

TEST_F(DigestTableLevel7, TheNewTypesAreNamedInATypeMismatch) {
  struct Case {
    char type;
    std::uint8_t width;
    const char* name;
  };
  for (const Case& c : {Case{'I', 4, "Integer"}, Case{'+', 4, "Autoinc"}, Case{'O', 8, "Double"},
                        Case{'@', 8, "DateTime"}}) {
    SCOPED_TRACE(c.name);
    dbf::TableDefinition d = level7(catalogueDefinition());
    d.fields[3] = {"PAGE", c.type, c.width, 0};
    writeTable("TBLVTDIG.DBF", d, {});
    EXPECT_EQ(openMessage(), std::string("DigestTable: Type mismatch for field 'PAGE', expecting: String actual: ") + c.name);
  }
}

TEST_F(DigestTableLevel7, AnotherEnginesTablesOpenOrAreRefusedAsTheContractSays) {
  const std::pair<const char*, const char*> cases[] = {
      {"normal", "opened"},
      {"lowercase", "opened"},
      {"extra_column", "opened"},
      {"title100", "opened"},
      {"no_key_tag", "DigestTable: Index does not exist. Index: KEY"},
      {"year_date", "DigestTable: Type mismatch for field 'YEAR', expecting: String actual: Date"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    copyFixture(name);
    EXPECT_EQ(openMessage(), message);
  }
}

TEST_F(DigestTableLevel7, ARowAddedThroughTheCatalogueLandsInAnotherEnginesTable) {
  for (const char* name : {"normal", "lowercase"}) {
    SCOPED_TRACE(name);
    copyFixture(name);
    const auto before = dbf::Table::open("TBLVTDIG.DBF")->recordCount();
    {
      DigestTable t;
      t.setActive(true);
      t.insert();
      t.setFieldValue("MO", std::string("06"));
      t.setFieldValue("YEAR", std::string("1999"));
      t.setFieldValue("PAGE", std::string("42"));
      t.setFieldValue("TITLE", std::string("Added through the catalogue"));
      DeriveKeyAndMonth(t);
      t.post();
      EXPECT_EQ(t.state(), DigestState::Browse);
      EXPECT_EQ(t.fieldValue("KEY"), "19990642");
      EXPECT_EQ(t.fieldValue("MONTH"), "June");
      EXPECT_TRUE(t.checkInvariants());
    }
    auto table = dbf::Table::open("TBLVTDIG.DBF");
    EXPECT_EQ(table->level(), 7);
    ASSERT_EQ(table->recordCount(), before + 1);
    const auto row = table->readRecord(before + 1);
    EXPECT_EQ(row.value(*table->findField("TITLE")), "Added through the catalogue");
    EXPECT_EQ(row.value(*table->findField("month")), "June");
    const auto report = table->verify();
    EXPECT_TRUE(report.ok);
    for (const auto& p : report.problems) ADD_FAILURE() << p;
  }
}

TEST_F(DigestTableLevel7, OurOwnLevelSevenCatalogueOpensInKeyOrderAndTakesRows) {
  writeTable("TBLVTDIG.DBF", level7(catalogueDefinition()), {keyed("2001"), keyed("1999"), keyed("2000")});
  DigestTable t;
  t.setActive(true);
  EXPECT_EQ(t.fieldValue("KEY"), "1999");
  t.insert();
  t.setFieldValue("KEY", std::string("1998"));
  t.post();
  t.first();
  EXPECT_EQ(t.fieldValue("KEY"), "1998");
  EXPECT_TRUE(t.checkInvariants());
}

// Another engine's level-7 table, its language driver DBWINUS0 (character
// keys in that driver's order): the rows an import adds are filed so that
// verify finds the tag clean, Go to and Find land on them, and the export
// writes the live rows as the tag walks them.
TEST_F(DigestTableLevel7, TheCommandsWorkOnAnotherEnginesTableInItsDriversOrder) {
  copyFixture("normal");
  {
    std::ofstream csv("in.csv", std::ios::binary);
    csv << "MO,YEAR,PAGE,TITLE\r\n05,1987,03,Spring in the hills\r\n01,1950,02,\"\xC3\x89" "ditions, old and new\"\r\n"
           "12,2030,01,The last one\r\n07,,,No year at all\r\n";
  }
  DigestTable t;
  t.setActive(true);
  {
    DigestImport import(t, "in.csv");
    while (!import.check(2)) {
    }
    EXPECT_EQ(import.rowsToAdd(), 4);
    EXPECT_TRUE(import.refused().empty());
    while (!import.addBatch()) {
    }
    EXPECT_EQ(import.storedLines(), (std::vector<DigestImport::LineRange>{{2, 5}}));
  }
  // The tag's own walk, live rows only, in its order.
  std::vector<std::string> walked;
  {
    auto table = dbf::Table::open("TBLVTDIG.DBF");
    const auto report = table->verify();
    EXPECT_TRUE(report.ok);
    for (const auto& p : report.problems) ADD_FAILURE() << p;
    auto cursor = table->cursor(*table->findTag("KEY"));
    const std::size_t key = *table->findField("KEY");
    for (bool ok = cursor.first(); ok; ok = cursor.next())
      if (!cursor.record().isDeleted()) walked.push_back(cursor.record().value(key).value_or(""));
  }
  ASSERT_EQ(walked.size(), 11u);  // the fixture's seven live rows and the four imported

  t.moveToKey("1987");
  EXPECT_EQ(t.fieldValue("TITLE"), "Spring in the hills");
  t.moveToKey("2030");
  EXPECT_EQ(t.fieldValue("TITLE"), "The last one");
  t.first();
  EXPECT_EQ(t.fieldValue("TITLE"), "No year at all") << "a blank KEY (no year, no page: none derived) comes first";

  DigestFind find(t, "\xC3\xA9" "DITIONS", DigestFind::Direction::Next);
  DigestFind::Outcome outcome;
  while ((outcome = find.step(3)) == DigestFind::Outcome::Searching) {
  }
  ASSERT_EQ(outcome, DigestFind::Outcome::Found);
  find.makeCurrent();
  EXPECT_EQ(t.fieldValue("TITLE"), "\xC3\x89" "ditions, old and new");

  {
    DigestExport out(t, "out.csv");
    while (!out.step(4)) {
    }
    out.finish();
  }
  CsvReader csv("out.csv");
  CsvReader::Record header, row;
  ASSERT_TRUE(csv.next(header));
  const auto column = std::find(header.fields.begin(), header.fields.end(), "KEY") - header.fields.begin();
  std::vector<std::string> exported;
  while (csv.next(row)) exported.push_back(row.fields.at(static_cast<std::size_t>(column)));
  EXPECT_EQ(exported, walked);
}

}  // namespace
}  // namespace vtdig
