// The derived key and month name, applied to a pending row through the table.
#include "catalogue/DeriveKeyAndMonth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"
#include "catalogue/MonthNames.h"

namespace vtdig {
namespace {

using testing::TempFolderTest;
using Text = std::optional<std::string>;

using Written = std::vector<std::string>;

struct WriteRecorder : DigestSourceListener {
  Written fields;
  void fieldChanged(const DigestField& f) override { fields.emplace_back(f.name()); }
};

class DeriveKeyAndMonthTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    writeCatalogue({});
    table.setActive(true);
  }
  DigestTable table;
};

TEST_F(DeriveKeyAndMonthTest, DerivesKeyAndMonthStepForStep) {
  struct Case {
    const char* name;
    Text year, mo, page, monthBefore;
    Text key, month;
    Written writes;  // the fields the rule writes, in order
  };
  const Written keyOnly = {"KEY"};
  const Written both = {"KEY", "MONTH"};
  const Case cases[] = {
      {"March", "1987", "03", "12", {}, "19870312", "March", both},
      {"December", "2001", "12", "01", {}, "20011201", "December", both},
      {"September fills 9 of 10", "1999", "09", "45", {}, "19990945", "September", both},
      {"13 keeps MONTH", "1999", "13", "45", "March", "19991345", "March", keyOnly},
      {"00 keeps blank MONTH", "1999", "00", "45", {}, "19990045", {}, keyOnly},
      {"PAGE null: key blank, month set", "1999", "05", {}, {}, {}, "May", both},
      {"MO null: key blank, MONTH kept", "1999", {}, "07", "June", {}, "June", keyOnly},
      {"YEAR null: key blank", {}, "02", "07", {}, {}, "February", both},
      {"single digit month", "1999", "5", "07", {}, "1999507", {}, keyOnly},
      {"leading blanks kept, trailing ones dropped on reading", "19 9", "1 ", " 7", {}, "19 91 7", {}, keyOnly},
      {"a blank month keeps MONTH", "1999", "  ", "07", "April", {}, "April", keyOnly},
      {"lower case is not folded", "1999", "1o", "07", "May", "19991o07", "May", keyOnly},
  };
  WriteRecorder recorder;
  DigestSource source(&table);
  source.addListener(&recorder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.insert();
    table.setFieldValue("YEAR", c.year);
    table.setFieldValue("MO", c.mo);
    table.setFieldValue("PAGE", c.page);
    table.setFieldValue("MONTH", c.monthBefore);
    recorder.fields.clear();
    DeriveKeyAndMonth(table);
    EXPECT_EQ(table.fieldValue("KEY"), c.key);
    EXPECT_EQ(table.fieldValue("MONTH"), c.month);
    EXPECT_EQ(recorder.fields, c.writes);
    EXPECT_EQ(table.state(), DigestState::Insert);  // neither posted nor cancelled

    DeriveKeyAndMonth(table);  // twice on an unchanged row: the same
    EXPECT_EQ(table.fieldValue("KEY"), c.key);
    EXPECT_EQ(table.fieldValue("MONTH"), c.month);
    table.cancel();
  }
  source.removeListener(&recorder);
}

// A row being edited: KEY follows the new values (a null part clears the
// key the row had), MONTH keeps its earlier name unless MO names a month.
TEST_F(DeriveKeyAndMonthTest, ARowBeingEditedGetsANewKeyAndKeepsItsMonthUnlessMoNamesOne) {
  struct Case {
    const char* name;
    const char* field;
    Text value;
    Text key, month;
  };
  const Case cases[] = {
      {"MO 03 to 13", "MO", "13", "19871312", "March"},
      {"MO 03 to 07", "MO", "07", "19870712", "July"},
      {"PAGE blanked", "PAGE", {}, {}, "March"},
      {"MO blanked", "MO", {}, {}, "March"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.setActive(false);
    writeCatalogue({{{"YEAR", "1987"}, {"MO", "03"}, {"PAGE", "12"}, {"KEY", "19870312"}, {"MONTH", "March"}}});
    table.setActive(true);
    table.edit();
    table.setFieldValue(c.field, c.value);
    DeriveKeyAndMonth(table);
    table.post();
    EXPECT_EQ(table.fieldValue("KEY"), c.key);
    EXPECT_EQ(table.fieldValue("MONTH"), c.month);
    table.setActive(false);
    EXPECT_EQ(keysInFile(), std::vector<std::string>{c.key.value_or("<null>")});
  }
}

// MO is read again for every month, so a handler run by one of the rule's own
// writes that changes MO decides which month is found.
TEST_F(DeriveKeyAndMonthTest, MoIsReadAgainForEveryMonth) {
  struct Case {
    const char* name;
    DigestFieldId handlerOn;  // the field whose change handler rewrites MO
    Text moWritten;           // what the handler writes into MO (once)
    Text month;
  };
  const Case cases[] = {
      {"changed by the KEY write, before any month", DigestFieldId::KEY, "05", "May"},
      {"changed to a later month by the MONTH write", DigestFieldId::MONTH, "07", "July"},
      {"changed to an earlier month by the MONTH write", DigestFieldId::MONTH, "02", "March"},
      {"blanked by the KEY write", DigestFieldId::KEY, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.insert();
    table.setFieldValue("YEAR", std::string("1987"));
    table.setFieldValue("MO", std::string("03"));
    table.setFieldValue("PAGE", std::string("12"));
    bool done = false;
    table.field(c.handlerOn).OnChange = [&](DigestField&) {
      if (!std::exchange(done, true)) table.setFieldValue("MO", c.moWritten);
    };
    DeriveKeyAndMonth(table);
    table.field(c.handlerOn).OnChange = nullptr;
    EXPECT_EQ(table.fieldValue("KEY"), "19870312");  // from the values read first
    EXPECT_EQ(table.fieldValue("MONTH"), c.month);
    table.cancel();
  }
}

TEST_F(DeriveKeyAndMonthTest, KeyIsWrittenBeforeMonthAndEachWriteIsAnOrdinaryOne) {
  struct Writes : DigestSourceListener {
    std::vector<std::string> fields;
    void fieldChanged(const DigestField& f) override { fields.emplace_back(f.name()); }
  } writes;
  DigestSource source(&table);
  source.addListener(&writes);
  table.insert();
  table.setFieldValue("YEAR", std::string("1987"));
  table.setFieldValue("MO", std::string("03"));
  table.setFieldValue("PAGE", std::string("12"));
  writes.fields.clear();
  DeriveKeyAndMonth(table);
  EXPECT_EQ(writes.fields, (std::vector<std::string>{"KEY", "MONTH"}));
  source.removeListener(&writes);
}

TEST_F(DeriveKeyAndMonthTest, WithoutAPendingRowTheTablesFailurePassesThrough) {
  try {
    DeriveKeyAndMonth(table);
    FAIL() << "derived while browsing";
  } catch (const CatalogueError& e) {
    EXPECT_STREQ(e.what(), "DigestTable: Dataset not in edit or insert mode");
  }
}

TEST(MonthNames, TwelveNamesInKeyOrderTheLongestFitsMonth) {
  ASSERT_EQ(MonthNames.size(), 12U);
  for (std::size_t i = 0; i < MonthNames.size(); ++i) {
    const std::string key = (i < 9 ? "0" : "") + std::to_string(i + 1);
    EXPECT_EQ(MonthNames[i].key, key);
    EXPECT_LE(static_cast<int>(MonthNames[i].name.size()), digestField(DigestFieldId::MONTH).width);
  }
  EXPECT_EQ(MonthNames[8].name, "September");
}

}  // namespace
}  // namespace vtdig
