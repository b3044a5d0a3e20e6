// Sharing a table between programs: two processes posting at once, row locks
// refused (not waited on forever), exclusive opens refusing and refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "DbfFixture.h"
#include "TableWriteFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using dbftest::TempFolder;
using namespace writetest;

// Runs body in a child process; returns its exit status (0 = body returned).
pid_t spawn(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      status = 1;
    }
    ::_exit(status);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TableSharing, TwoProcessesAppendAndEditAtOnceWithoutLosingAPost) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}, {"LIVE", "YEAR+MO+PAGE", ".NOT. DELETED()", false, false}}, 1);
  constexpr int kPosts = 300;
  // Record 1's PAGE..TITLE hold a counter both children raise under the row
  // lock: a lost update shows as a total below 2·kPosts.
  auto child = [&](int who) {
    return [&, who] {
      auto table = dbf::Table::open(path);
      for (int i = 0; i < kPosts; ++i) {
        table->append(fill(table->blankRecord(), row(10000 * (who + 1) + i)));
        table->lockRecord(1);
        auto r = table->readRecord(1);
        const int seen = std::stoi(r.value(2).value_or("0"));
        r.setValue(2, std::to_string(seen + 1));
        table->rewrite(1, r);
        table->unlockRecord(1);
      }
    };
  };
  {
    auto table = dbf::Table::open(path);
    auto r = table->readRecord(1);
    r.setValue(2, std::string("0"));
    table->rewrite(1, r);
  }
  const pid_t a = spawn(child(0));
  const pid_t b = spawn(child(1));
  EXPECT_EQ(waitFor(a), 0);
  EXPECT_EQ(waitFor(b), 0);

  auto table = dbf::Table::open(path);
  ASSERT_EQ(table->recordCount(), 1u + 2 * kPosts);
  EXPECT_EQ(table->readRecord(1).value(2), std::to_string(2 * kPosts));
  std::multiset<std::string> titles;
  for (std::uint32_t r = 2; r <= table->recordCount(); ++r) titles.insert(table->readRecord(r).value(2).value_or(""));
  for (int who = 0; who < 2; ++who)
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(titles.count(row(10000 * (who + 1) + i).title), 1u);
  expectTagsRight(*table);
}

TEST(TableSharing, ARowLockHeldElsewhereFailsWithTheEngineMessage) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 3);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = spawn([&] {
    auto table = dbf::Table::open(path);
    table->lockRecord(2);
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1) throw std::runtime_error("pipe");
    if (::read(done[0], &c, 1) != 1) throw std::runtime_error("pipe");
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  auto table = dbf::Table::open(path);
  const auto before = dbftest::readFile(path);
  const std::string message = "Record locked by another user.\nTable: " + path + "\nRecord: 2";
  const std::vector<std::pair<const char*, std::function<void()>>> attempts = {
      {"lockRecord", [&] { table->lockRecord(2); }},
      {"rewrite", [&] { table->rewrite(2, fill(table->readRecord(2), row(99))); }},
      {"markDeleted", [&] { table->markDeleted(2); }},
  };
  for (const auto& [name, attempt] : attempts) {
    SCOPED_TRACE(name);
    try {
      attempt();
      ADD_FAILURE() << "no error";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::RecordLocked);
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_EQ(dbftest::readFile(path), before);
  table->lockRecord(3);  // other rows stay free
  table->unlockRecord(3);

  ASSERT_EQ(::write(done[1], "x", 1), 1);
  EXPECT_EQ(waitFor(holder), 0);
  table->lockRecord(2);  // freed when the holder closed the table
  table->markDeleted(2);
  EXPECT_TRUE(table->readRecord(2).isDeleted());
}

TEST(TableSharing, ExclusiveAndSharedOpensRefuseEachOther) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 2);
  struct Case {
    bool firstExclusive, secondExclusive;
    std::string message;  // empty: the second open succeeds
  };
  const std::vector<Case> cases = {
      {false, false, ""},
      {false, true, "Table is in use by another user.\nFile: " + path},
      {true, false, "Table is open exclusively by another user.\nFile: " + path},
      {true, true, "Table is in use by another user.\nFile: " + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstExclusive) + "/" + std::to_string(c.secondExclusive));
    dbf::OpenOptions first, second;
    first.exclusive = c.firstExclusive;
    second.exclusive = c.secondExclusive;
    auto holder = dbf::Table::open(path, first);  // OFD locks: a second open in one process is another user
    try {
      auto other = dbf::Table::open(path, second);
      EXPECT_EQ(c.message, "");
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::TableLocked);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Once the holder is gone, the exclusive opener writes as usual.
  dbf::OpenOptions exclusive;
  exclusive.exclusive = true;
  auto table = dbf::Table::open(path, exclusive);
  table->lockRecord(1);
  table->rewrite(1, fill(table->readRecord(1), row(40)));
  table->append(fill(table->blankRecord(), row(41)));
  table->unlockRecord(1);
  expectTagsRight(*table);
}

}  // namespace
