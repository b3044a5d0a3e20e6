// Sharing the file with another program: a row that program holds locked
// cannot be edited, and the refusal is the engine's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "CatalogueFixture.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::keyed;
using testing::TempFolderTest;

class DigestTableSharing : public TempFolderTest {};

// The other program is a child process: it opens the table, locks record 1,
// reports over a pipe, and holds the lock until told to end.
TEST_F(DigestTableSharing, EditOfARowLockedElsewhereFailsAndStaysInBrowse) {
  writeCatalogue({keyed("2001"), keyed("2002")});
  int report[2];
  int release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::close(release[1]);  // so a parent that dies ends the child too
    char answer = 'L';
    std::unique_ptr<dbf::Table> other;
    try {
      other = dbf::Table::open("TBLVTDIG.DBF");
      other->lockRecord(1);
    } catch (const dbf::EngineError&) {
      answer = 'E';
    }
    (void)!::write(report[1], &answer, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    std::_Exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  char answer = 0;
  ASSERT_EQ(::read(report[0], &answer, 1), 1);
  auto endChild = [&] {
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ::close(release[1]);
  };
  if (answer != 'L') {
    endChild();
    FAIL() << "the other program could not lock the row";
  }

  DigestTable t;
  t.setActive(true);
  std::string message;
  try {
    t.edit();
  } catch (const dbf::EngineError& e) {
    message = e.what();
    EXPECT_EQ(e.code(), dbf::ErrorCode::RecordLocked);
  }
  EXPECT_FALSE(message.empty()) << "edit succeeded on a row locked elsewhere";
  EXPECT_EQ(message.rfind("DigestTable", 0), std::string::npos) << message;
  EXPECT_EQ(t.state(), DigestState::Browse);
  EXPECT_TRUE(t.checkInvariants());

  t.moveBy(1);  // another row is free
  std::string second;
  try {
    t.edit();
  } catch (const dbf::EngineError& e) {
    second = e.what();
  }
  endChild();
  EXPECT_EQ(second, "");
  EXPECT_EQ(t.state(), DigestState::Edit);
  EXPECT_TRUE(t.checkInvariants());
}

// Whether another program could take the row's lock now. The probe opens the
// file afresh, as another program would: the engine's locks belong to an open
// file, not to the process.
std::string lockFromElsewhere(std::uint32_t recno) {
  auto other = dbf::Table::open("TBLVTDIG.DBF");
  try {
    other->lockRecord(recno);
  } catch (const dbf::EngineError& e) {
    return e.what();
  }
  other->unlockRecord(recno);
  return "";
}

// A lock left behind would keep every other user from editing the row until
// this program ends.
TEST_F(DigestTableSharing, EveryWayOutOfAnEditFreesTheRowForOthers) {
  struct Case {
    const char* name;
    bool modify;
    std::function<void(DigestTable&)> leave;
  };
  const Case cases[] = {
      {"post", true, [](DigestTable& t) { t.post(); }},
      {"post unmodified", false, [](DigestTable& t) { t.post(); }},
      {"cancel", true, [](DigestTable& t) { t.cancel(); }},
      {"delete", false, [](DigestTable& t) { t.deleteRecord(); }},
      {"close", true, [](DigestTable& t) { t.setActive(false); }},
      {"move, settled by a post", true, [](DigestTable& t) { t.moveBy(1); }},
      {"move, settled by a cancel", false, [](DigestTable& t) { t.moveBy(1); }},
      {"insert", true, [](DigestTable& t) { t.insert(); }},
  };
  writeCatalogue({keyed("2001"), keyed("2002")});
  {
    DigestTable t;
    t.setActive(true);
    t.edit();
    EXPECT_EQ(lockFromElsewhere(t.recno()).rfind("Record locked", 0), 0U) << "the edit holds no lock";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeCatalogue({keyed("2001"), keyed("2002")});
    DigestTable t;
    t.setActive(true);
    t.edit();
    const std::uint32_t recno = t.recno();
    if (c.modify) t.setFieldValue("TITLE", std::string("edited"));
    c.leave(t);
    EXPECT_EQ(lockFromElsewhere(recno), "");
    EXPECT_TRUE(t.checkInvariants());
  }
}

}  // namespace
}  // namespace vtdig
