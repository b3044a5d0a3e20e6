// Following another program: its appends, rewrites and deletes reach the
// source's listeners at the next look, the current row stays current (or
// gives way to the next one), a pending row is never disturbed, and a file
// another program removed, cut or replaced takes no post.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace vtdig {
namespace {

using testing::keyed;
using testing::TempFolderTest;

class DigestTableFollow : public TempFolderTest {};

struct RowsRecorder : DigestSourceListener {
  int rows = 0;
  void rowsChanged() override { ++rows; }
};

// Another program: a child process that opens the file with the engine
// alone, makes one post and ends. Returns what it reports ("" or the
// engine's message).
std::string inAnotherProcess(const std::function<void(dbf::Table&)>& post) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string answer;
    try {
      auto table = dbf::Table::open("TBLVTDIG.DBF");
      post(*table);
    } catch (const std::exception& e) {
      answer = e.what();
      if (answer.empty()) answer = "error";
    }
    (void)!::write(report[1], answer.data(), answer.size());
    std::_Exit(0);
  }
  ::close(report[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// The engine's record number of the live row whose KEY is key.
std::uint32_t recnoOf(dbf::Table& table, const std::string& key) {
  const std::size_t column = *table.findField("KEY");
  for (std::uint32_t r = 1; r <= table.recordCount(); ++r) {
    const dbf::Record record = table.readRecord(r);
    if (!record.isDeleted() && record.value(column) == key) return r;
  }
  throw std::runtime_error("no row " + key);
}

void appendKey(dbf::Table& table, const std::string& key) {
  dbf::Record record = table.blankRecord();
  record.setValue(*table.findField("KEY"), key);
  record.setValue(*table.findField("TITLE"), "t" + key);
  table.append(record);
}

void rekey(dbf::Table& table, const std::string& from, const std::string& to) {
  const std::uint32_t recno = recnoOf(table, from);
  dbf::Record record = table.readRecord(recno);
  record.setValue(*table.findField("KEY"), to);
  table.rewrite(recno, record);
}

void remove(dbf::Table& table, const std::string& key) { table.markDeleted(recnoOf(table, key)); }

std::vector<std::string> keysShown(const DigestSource& source) {
  std::vector<std::string> keys;
  for (const DigestRow& row : source.rowsAround(50, 50)) {
    const std::string key = row.entry[DigestFieldId::KEY].value_or("<blank>");
    keys.push_back(row.isCurrent ? "[" + key + "]" : key);
  }
  return keys;
}

using Keys = std::vector<std::string>;

TEST_F(DigestTableFollow, AnotherProcesssPostsReachTheListenersAndTheCurrentRowStaysCurrent) {
  writeCatalogue({keyed("2001"), keyed("2002"), keyed("2003"), keyed("2004"), keyed("2005")});
  DigestTable table;
  DigestSource source(&table);
  RowsRecorder recorder;
  source.addListener(&recorder);
  table.setActive(true);
  table.moveBy(2);
  EXPECT_FALSE(table.followChanges()) << "nothing changed yet";

  struct Step {
    const char* name;
    std::function<void(dbf::Table&)> post;
    Keys shown;
  };
  const Step steps[] = {
      {"an append before the current row", [](dbf::Table& t) { appendKey(t, "2000"); },
       {"2000", "2001", "2002", "[2003]", "2004", "2005"}},
      {"a rewrite that moves the current row to the end", [](dbf::Table& t) { rekey(t, "2003", "2009"); },
       {"2000", "2001", "2002", "2004", "2005", "[2009]"}},
      {"a delete of the current row at the end: the previous one",
       [](dbf::Table& t) { remove(t, "2009"); }, {"2000", "2001", "2002", "2004", "[2005]"}},
      {"a rewrite that moves another row before it", [](dbf::Table& t) { rekey(t, "2000", "2004A"); },
       {"2001", "2002", "2004", "2004A", "[2005]"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(inAnotherProcess(step.post), "");
    const int told = recorder.rows;
    EXPECT_TRUE(table.followChanges());
    EXPECT_EQ(recorder.rows, told + 1);
    EXPECT_EQ(keysShown(source), step.shown);
    for (const std::string& shown : step.shown) {
      if (shown.front() == '[') {
        EXPECT_EQ("[" + table.fieldValue("KEY").value_or("") + "]", shown);
      }
    }
    EXPECT_FALSE(table.followChanges()) << "told once";
    EXPECT_TRUE(table.checkInvariants());
  }

  // A delete of the current row in the middle: the next one in key order.
  table.moveBy(-2);
  ASSERT_EQ(table.fieldValue("KEY"), "2004");
  EXPECT_EQ(inAnotherProcess([](dbf::Table& t) { remove(t, "2004"); }), "");
  EXPECT_TRUE(table.followChanges());
  EXPECT_EQ(keysShown(source), (Keys{"2001", "2002", "[2004A]", "2005"}));
  EXPECT_EQ(table.fieldValue("TITLE"), "t2000");
  source.removeListener(&recorder);
}

TEST_F(DigestTableFollow, APendingRowIsNeverDisturbedAndItsSaveGoesThroughTheUsualChecks) {
  for (const bool inserting : {false, true}) {
    SCOPED_TRACE(inserting ? "insert" : "edit");
    writeCatalogue({keyed("2001"), keyed("2002"), keyed("2003"), keyed("2004"), keyed("2005")});
    DigestTable table;
    DigestSource source(&table);
    table.setActive(true);
    table.moveBy(2);
    if (inserting) {
      table.insert();
      table.setFieldValue("KEY", std::string("2003B"));
    } else {
      table.edit();
    }
    table.setFieldValue("TITLE", std::string("typed"));
    const std::string key = inserting ? "2003B" : "2003";

    EXPECT_EQ(inAnotherProcess([&](dbf::Table& t) { appendKey(t, inserting ? "1999" : "2000"); }), "");
    EXPECT_TRUE(table.followChanges());
    EXPECT_EQ(inAnotherProcess([](dbf::Table& t) { rekey(t, "2005", "2002A"); }), "");
    EXPECT_TRUE(table.followChanges());
    EXPECT_EQ(inAnotherProcess([](dbf::Table& t) { remove(t, "2001"); }), "");
    EXPECT_TRUE(table.followChanges());
    if (!inserting) {
      // The row lock keeps the other program off the row being edited.
      EXPECT_EQ(inAnotherProcess([](dbf::Table& t) { rekey(t, "2003", "2003X"); }).rfind("Record locked", 0), 0U);
      EXPECT_FALSE(table.followChanges());
    }

    EXPECT_EQ(table.state(), inserting ? DigestState::Insert : DigestState::Edit);
    EXPECT_EQ(table.fieldValue("TITLE"), "typed");
    bool pendingShown = false;
    for (const DigestRow& row : source.rowsAround(10, 10)) {
      if (row.isPending) pendingShown = row.entry[DigestFieldId::TITLE] == "typed";
    }
    EXPECT_TRUE(pendingShown);
    EXPECT_TRUE(table.checkInvariants());

    table.post();
    EXPECT_EQ(table.fieldValue("KEY"), key);
    const std::vector<std::string> expected =
        inserting ? std::vector<std::string>{"2002", "2003", "2004", "2002A", "1999", "2003B"}
                  : std::vector<std::string>{"2002", "2003", "2004", "2002A", "2000"};
    EXPECT_EQ(keysInFile(), expected);
  }
}

// A program that keeps no row locks deletes the row being edited: the save
// is refused as the engine refuses it, and the user's values stay.
TEST_F(DigestTableFollow, AnEditedRowDeletedWithoutALockIsRefusedOnSave) {
  writeCatalogue({keyed("2001"), keyed("2002")});
  DigestTable table;
  table.setActive(true);
  table.edit();
  table.setFieldValue("TITLE", std::string("typed"));
  {
    // Record 1's delete flag, written over the lock as such a program would.
    std::fstream file("TBLVTDIG.DBF", std::ios::in | std::ios::out | std::ios::binary);
    char head[12];
    file.read(head, sizeof head);
    const int headerLength = static_cast<unsigned char>(head[8]) | static_cast<unsigned char>(head[9]) << 8;
    file.seekp(headerLength);
    file.put('*');
  }
  try {
    table.post();
    FAIL() << "posted into a deleted row";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.text(), "Record/Key deleted.");
  }
  EXPECT_EQ(table.state(), DigestState::Edit);
  EXPECT_EQ(table.fieldValue("TITLE"), "typed");
  EXPECT_EQ(keysInFile(), (std::vector<std::string>{"2002"}));
}

struct Loss {
  const char* name;
  std::function<void()> lose;
};

const Loss kLosses[] = {
    {"deleted", [] { std::filesystem::remove("TBLVTDIG.DBF"); }},
    {"cut to 0 bytes with its index",
     [] {
       std::filesystem::resize_file("TBLVTDIG.DBF", 0);
       std::filesystem::resize_file("TBLVTDIG.MDX", 0);
     }},
    {"replaced by another catalogue",
     [] {
       testing::writeTable("OTHER.DBF", testing::catalogueDefinition(), {keyed("1990")});
       std::filesystem::rename("OTHER.DBF", "TBLVTDIG.DBF");
       std::filesystem::rename("OTHER.MDX", "TBLVTDIG.MDX");
     }},
};

std::vector<char> bytesAt(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The loss found by the post itself, or first by a look on the timer: either
// way it is reported once, every later change is refused with it, the rows
// are no longer shown and the pending row keeps its values.
TEST_F(DigestTableFollow, ALostFileRefusesThePostKeepsTheRowPendingAndIsReportedOnce) {
  for (const bool lookFirst : {false, true}) {
    for (const Loss& loss : kLosses) {
      SCOPED_TRACE(std::string(loss.name) + (lookFirst ? ", found by a look" : ", found by the post"));
      writeCatalogue({keyed("2001"), keyed("2002"), keyed("2003")});
      DigestTable table;
      DigestSource source(&table);
      RowsRecorder recorder;
      source.addListener(&recorder);
      table.setActive(true);
      table.moveBy(1);
      table.edit();
      table.setFieldValue("TITLE", std::string("typed"));
      loss.lose();
      const auto there = std::make_pair(bytesAt("TBLVTDIG.DBF"), bytesAt("TBLVTDIG.MDX"));

      int reports = 0;
      auto expectLost = [&](const std::function<void()>& call, const char* what) {
        try {
          call();
          ADD_FAILURE() << what << " was not refused";
        } catch (const dbf::EngineError& e) {
          EXPECT_EQ(e.code(), dbf::ErrorCode::FileLost) << what << ": " << e.what();
          EXPECT_EQ(e.text(), "The table file was removed or replaced by another program.");
          EXPECT_NE(std::string(e.what()).find("TBLVTDIG.DBF"), std::string::npos) << e.what();
          ++reports;
        }
      };
      const int told = recorder.rows;
      if (lookFirst) expectLost([&] { table.followChanges(); }, "the look");
      expectLost([&] { table.post(); }, "the post");
      EXPECT_EQ(reports, lookFirst ? 2 : 1);
      EXPECT_GT(recorder.rows, told) << "the rows gone were not told";
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(table.followChanges()) << "reported again";

      EXPECT_TRUE(table.isFileLost());
      EXPECT_EQ(table.state(), DigestState::Edit);
      EXPECT_EQ(table.fieldValue("TITLE"), "typed");
      const auto rows = source.rowsAround(10, 10);
      ASSERT_EQ(rows.size(), 1U) << "rows that are gone are still shown";
      EXPECT_TRUE(rows[0].isPending);
      EXPECT_EQ(rows[0].entry[DigestFieldId::TITLE], "typed");
      expectLost([&] { table.moveBy(1); }, "a move, which saves");
      EXPECT_EQ(table.state(), DigestState::Edit);

      table.cancel();
      EXPECT_TRUE(source.rowsAround(10, 10).empty());
      EXPECT_TRUE(table.isEmpty());
      expectLost([&] { table.insert(); }, "an insert");
      expectLost([&] { table.edit(); }, "an edit");
      EXPECT_EQ(table.state(), DigestState::Browse);
      EXPECT_TRUE(table.checkInvariants());
      table.setActive(false);
      EXPECT_EQ(std::make_pair(bytesAt("TBLVTDIG.DBF"), bytesAt("TBLVTDIG.MDX")), there) << "written to";
      EXPECT_FALSE(std::filesystem::exists("TBLVTDIG.VTJ"));
      source.removeListener(&recorder);
    }
  }
}

}  // namespace
}  // namespace vtdig
