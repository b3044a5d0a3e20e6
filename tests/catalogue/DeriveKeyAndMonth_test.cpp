// The derived key and month name, applied to a pending row through the table.
#include "catalogue/DeriveKeyAndMonth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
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
  };
  const Case cases[] = {
      {"March", "1987", "03", "12", {}, "19870312", "March"},
      {"December", "2001", "12", "01", {}, "20011201", "December"},
      {"September fills 9 of 10", "1999", "09", "45", {}, "19990945", "September"},
      {"13 keeps MONTH", "1999", "13", "45", "March", "19991345", "March"},
      {"00 keeps blank MONTH", "1999", "00", "45", {}, "19990045", {}},
      {"PAGE null: key blank, month set", "1999", "05", {}, {}, {}, "May"},
      {"MO null: key blank, MONTH kept", "1999", {}, "07", "June", {}, "June"},
      {"YEAR null: key blank", {}, "02", "07", {}, {}, "February"},
      {"single digit month", "1999", "5", "07", {}, "1999507", {}},
      {"leading blanks kept, trailing ones dropped on reading", "19 9", "1 ", " 7", {}, "19 91 7", {}},
      {"a blank month keeps MONTH", "1999", "  ", "07", "April", {}, "April"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.insert();
    table.setFieldValue("YEAR", c.year);
    table.setFieldValue("MO", c.mo);
    table.setFieldValue("PAGE", c.page);
    table.setFieldValue("MONTH", c.monthBefore);
    DeriveKeyAndMonth(table);
    EXPECT_EQ(table.fieldValue("KEY"), c.key);
    EXPECT_EQ(table.fieldValue("MONTH"), c.month);
    EXPECT_EQ(table.state(), DigestState::Insert);  // neither posted nor cancelled

    DeriveKeyAndMonth(table);  // twice on an unchanged row: the same
    EXPECT_EQ(table.fieldValue("KEY"), c.key);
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
