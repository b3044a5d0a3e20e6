// Writing and reading fields by name: cutting to width, blanks, the modified
// mark, the change handler and what the data source hears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::catalogueDefinition;
using testing::keyed;
using testing::TempFolderTest;
using testing::writeTable;

std::string repeat(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// What a bound control hears, in order.
struct Recorder : DigestSourceListener {
  std::vector<std::string> events;
  void stateChanged(DigestState s) override { events.push_back(std::string("state ") + toString(s)); }
  void rowsChanged() override { events.push_back("rows"); }
  void currentRowChanged(long d) override { events.push_back("current " + std::to_string(d)); }
  void fieldChanged(const DigestField& f) override { events.push_back("field " + std::string(f.name())); }
  void updateData() override { events.push_back("updateData"); }
};

class DigestTableFields : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    writeCatalogue({keyed("1999")});
    table.setActive(true);
  }
  DigestTable table;
};

TEST_F(DigestTableFields, WritesAreCutToTheFieldsWidthInCharacters) {
  struct Case {
    const char* field;
    std::optional<std::string> written;
    std::optional<std::string> readBack;
  };
  const Case cases[] = {
      {"TITLE", repeat("a", 300), repeat("a", 254)},
      {"TITLE", repeat("\xC3\xA9", 300), repeat("\xC3\xA9", 254)},  // é: one character, two bytes
      {"MONTH", std::string("September"), std::string("September")},
      {"MO", std::string("123"), std::string("12")},
      {"YEAR", std::string("19999"), std::string("1999")},
      {"SHORTTITLE", repeat("s", 51), repeat("s", 50)},
      {"KEY", std::string("199903121"), std::string("199903121")},
      {"title", std::string("any case"), std::string("any case")},
      {"PAGE", std::nullopt, std::nullopt},
      {"PAGE", std::string(""), std::nullopt},  // an empty text is stored blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.written.value_or("<null>").substr(0, 20));
    table.insert();
    table.setFieldValue(c.field, c.written);
    EXPECT_EQ(table.fieldValue(c.field), c.readBack);
    table.cancel();
  }
}

TEST_F(DigestTableFields, ANarrowerColumnInTheFileCutsFurther) {
  table.setActive(false);
  dbf::TableDefinition definition = catalogueDefinition();
  definition.fields[2].length = 100;
  writeTable("TBLVTDIG.DBF", definition, {});
  table.setActive(true);
  table.insert();
  table.setFieldValue("TITLE", repeat("b", 300));
  EXPECT_EQ(table.fieldValue("TITLE"), repeat("b", 100));
}

// Text the table's code page (1252 here) cannot hold is refused by the
// engine, never stored as '?': the field and the modified mark stay as they were.
TEST_F(DigestTableFields, TextTheCodePageCannotHoldIsRefusedAndNothingStored) {
  struct Case {
    const char* name;
    std::string text;
    dbf::ErrorCode code;
  };
  const Case cases[] = {
      {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC", dbf::ErrorCode::CannotEncode},
      {"malformed UTF-8", "ab\xFF", dbf::ErrorCode::InvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.insert();
    try {
      table.setFieldValue("TITLE", c.text);
      ADD_FAILURE() << "stored";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("DigestTable", 0), std::string::npos) << e.what();
    }
    EXPECT_EQ(table.fieldValue("TITLE"), std::nullopt);
    EXPECT_FALSE(table.isModified());
    table.cancel();
  }
}

TEST_F(DigestTableFields, FreshRowReadsNullAndWritingNullBlanksAgain) {
  table.insert();
  for (const DigestFieldDefinition& f : kDigestFields) EXPECT_EQ(table.fieldValue(f.name), std::nullopt) << f.name;
  EXPECT_FALSE(table.isModified());
  table.setFieldValue("TITLE", std::string("x"));
  table.cancel();
  table.insert();
  table.setFieldValue("TITLE", std::nullopt);
  EXPECT_TRUE(table.isModified());  // the null value counts as a write
  EXPECT_EQ(table.fieldValue("TITLE"), std::nullopt);
}

TEST_F(DigestTableFields, WritingWhileBrowsingFailsAndChangesNothing) {
  try {
    table.setFieldValue("TITLE", std::string("changed"));
    FAIL() << "write accepted";
  } catch (const CatalogueError& e) {
    EXPECT_STREQ(e.what(), "DigestTable: Dataset not in edit or insert mode");
  }
  EXPECT_EQ(table.fieldValue("TITLE"), "t1999");
  EXPECT_FALSE(table.isModified());
}

TEST_F(DigestTableFields, UnknownNameIsReportedAsTheCallerSpelledIt) {
  table.insert();
  for (const char* spelled : {"nope", "Titel", "MONTHS"}) {
    const std::string expected = std::string("DigestTable: Field '") + spelled + "' not found";
    try {
      table.setFieldValue(spelled, std::string("x"));
      ADD_FAILURE() << "write accepted";
    } catch (const CatalogueError& e) {
      EXPECT_EQ(e.what(), expected);
    }
    try {
      table.fieldValue(spelled);
      ADD_FAILURE() << "read accepted";
    } catch (const CatalogueError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  EXPECT_FALSE(table.isModified());
}

TEST_F(DigestTableFields, ReadWithoutACurrentRowGivesNull) {
  table.setActive(false);
  EXPECT_EQ(table.fieldValue("TITLE"), std::nullopt);
  writeCatalogue({});
  table.setActive(true);
  EXPECT_EQ(table.fieldValue("TITLE"), std::nullopt);
}

TEST_F(DigestTableFields, WriteMarksTheRowRunsTheHandlerThenTellsTheSource) {
  DigestSource source(&table);
  Recorder recorder;
  source.addListener(&recorder);
  std::vector<std::string> handled;
  for (DigestFieldId id : {DigestFieldId::MO, DigestFieldId::YEAR, DigestFieldId::PAGE}) {
    table.field(id).OnChange = [&](DigestField& sender) {
      handled.push_back(std::string(sender.name()) + "=" + sender.asString() +
                        (table.isModified() ? " modified" : " clean"));
      recorder.events.push_back("handler");
    };
  }
  table.insert();
  recorder.events.clear();
  table.field(DigestFieldId::MO).setValue(std::string("03"));
  table.setFieldValue("title", std::string("t"));
  table.setFieldValue("page", std::nullopt);
  EXPECT_EQ(handled, (std::vector<std::string>{"MO=03 modified", "PAGE= modified"}));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"handler", "field MO", "field TITLE", "handler", "field PAGE"}));
  source.removeListener(&recorder);
}

TEST_F(DigestTableFields, FieldObjectsKeepTheirNamesWidthsAndTable) {
  for (std::size_t i = 0; i < kDigestFieldCount; ++i) {
    const DigestField& f = table.field(static_cast<DigestFieldId>(i));
    EXPECT_EQ(f.name(), kDigestFields[i].name);
    EXPECT_EQ(f.width(), kDigestFields[i].width);
    EXPECT_EQ(&f.table(), &table);
    EXPECT_EQ(table.findField(std::string(f.name())), &f);
  }
  EXPECT_EQ(table.findField("shortTitle"), &table.field(DigestFieldId::SHORTTITLE));
  EXPECT_EQ(table.findField("NOPE"), nullptr);
}

}  // namespace
}  // namespace vtdig
