// The dump tool as people use it: its exact lines for a table in physical
// and in tag order, deleted records marked, and its refusal of an unknown tag.
// Runs when the tool is built beside these tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DbfFixture.h"
#include "TableWriteFixture.h"
#include "ToolRun.h"
#include "engine/Table.h"

namespace {

using dbftest::runTool;
using dbftest::TempFolder;
using dbftest::ToolRun;

ToolRun dbfdump(const std::string& arguments, const TempFolder& dir) { return runTool("dbfdump", arguments, dir); }

TEST(Dbfdump, PrintsEveryEntryOfTheOrderUnderTheColumnNames) {
  if (dbftest::toolPath("dbfdump").empty()) GTEST_SKIP() << "dbfdump is not built";
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  writetest::build(path, {{"KEY", "KEY", "", false, false}, {"LIVE", "KEY", ".NOT. DELETED()", false, false}}, 3, 1);
  {
    auto table = dbf::Table::open(path);
    auto r = table->readRecord(2);
    r.setValue(2, std::string("  Spaced  "));
    table->rewrite(2, r);
    auto last = table->readRecord(1);
    last.setValue(4, std::string("20990101"));  // record 1 sorts last
    table->rewrite(1, last);
    table->markDeleted(3);
  }
  const std::string head = "#recno\tdel\tMO\tYEAR\tTITLE\tPAGE\tKEY\n";
  const std::string r1 = "1\t-\t02\t1937\tTitle 1\t01\t20990101\n";
  const std::string r2 = "2\t-\t03\t1974\t  Spaced\t02\t19740302\n";
  const std::string r3 = "3\t*\t04\t2011\tTitle 3\t03\t20110403\n";
  struct Case {
    const char* tag;
    std::string lines;
  };
  const Case cases[] = {
      {"-", head + r1 + r2 + r3},
      {"KEY", head + r2 + r3 + r1},
      {"key", head + r2 + r3 + r1},
      {"LIVE", head + r2 + r1},  // the tag holds no entry for the deleted record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const ToolRun run = dbfdump("'" + path + "' " + c.tag, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.lines);
  }

  const ToolRun unknown = dbfdump("'" + path + "' TITLE", dir);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Index does not exist.\nIndex: TITLE\nFile: " + dir.file("T.MDX") + "\n");
}

}  // namespace
