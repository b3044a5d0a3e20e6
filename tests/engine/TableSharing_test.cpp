// Sharing a table between programs: two processes posting at once, row locks
// refused (not waited on forever), exclusive opens refusing and refused, a
// poster in a loop letting the others have their turn, readers in a loop
// letting the posts in, a table another program has open never replaced, a
// file another program cuts never read past, and a name that is no regular
// file refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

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

TEST(TableSharing, APosterInALoopLetsTheOthersHaveTheirTurn) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 20);
  {
    auto table = dbf::Table::open(path);
    auto r = table->readRecord(1);
    r.setValue(2, std::string("0"));
    table->rewrite(1, r);
  }
  // Two editors raise the counter in record 1 as fast as they can until the
  // appender is done; every post of all three must go through (a refusal
  // ends its child with status 1). No time is asserted: a starved poster
  // shows as a lock refused after the engine's retry.
  const std::string stop = dir.file("stop");
  auto editor = [&] {
    auto table = dbf::Table::open(path);
    int rewrites = 0;
    while (!std::filesystem::exists(stop) || rewrites == 0) {
      table->lockRecord(1);
      auto r = table->readRecord(1);
      r.setValue(2, std::to_string(std::stoi(r.value(2).value_or("0")) + 1));
      table->rewrite(1, r);
      table->unlockRecord(1);
      ++rewrites;
    }
  };
  const pid_t editors[] = {spawn(editor), spawn(editor)};
  constexpr int kAppends = 150;
  const pid_t appender = spawn([&] {
    auto table = dbf::Table::open(path);
    for (int i = 0; i < kAppends; ++i) table->append(fill(table->blankRecord(), row(5000 + i)));
  });
  EXPECT_EQ(waitFor(appender), 0);
  dbftest::writeFile(stop, {});
  for (const pid_t e : editors) EXPECT_EQ(waitFor(e), 0);

  auto table = dbf::Table::open(path);
  EXPECT_EQ(table->recordCount(), 20u + kAppends);
  EXPECT_GE(std::stoi(table->readRecord(1).value(2).value_or("0")), 2);
  expectTagsRight(*table);
}

// Two readers skip over the whole tag in a loop: each skip holds the index
// lock shared for dozens of leaves and takes it again a moment after letting
// go, so between them it is nearly always held. Every post of the appender
// must still go through (a refusal after the engine's retry ends it with
// status 1); no time is asserted.
TEST(TableSharing, ReadersSkippingInALoopLetThePostsIn) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 20000);  // about 320 leaves
  const std::string stop = dir.file("stop");
  auto skipper = [&] {
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto table = dbf::Table::open(path, readOnly);
    dbf::Cursor c = table->cursor(0);
    long rounds = 0;
    while (!std::filesystem::exists(stop) || rounds == 0) {
      if (c.first()) c.skip(1'000'000);
      if (c.last()) c.skip(-1'000'000);
      ++rounds;
    }
  };
  const pid_t skippers[] = {spawn(skipper), spawn(skipper)};
  constexpr int kAppends = 100;
  const pid_t appender = spawn([&] {
    auto table = dbf::Table::open(path);
    for (int i = 0; i < kAppends; ++i) table->append(fill(table->blankRecord(), row(9000 + i)));
  });
  EXPECT_EQ(waitFor(appender), 0);
  dbftest::writeFile(stop, {});
  for (const pid_t s : skippers) EXPECT_EQ(waitFor(s), 0);
  auto table = dbf::Table::open(path);
  EXPECT_EQ(table->recordCount(), 20000u + kAppends);
  expectTagsRight(*table);
}

// A table whose keys fill 100 bytes: nine to a node, so a few hundred rows
// make a tree of three levels. Posts that take the lowest key and file it
// as a new highest one empty the first leaves one by one (their blocks go
// to the free chain) and split the last ones (into blocks taken from it):
// a block the walk entered behind it is soon a new node ahead of it, under
// parents the walk's path does not pass through.
constexpr int kLongKey = 100;

std::string longKey(long n) {
  char text[32];
  std::snprintf(text, sizeof text, "name %09ld", n);
  return text;
}

void buildLongKeys(const std::string& path, int rows) {
  dbf::TableDefinition d;
  d.fields = {{"NAME", 'C', kLongKey, 0}};
  d.tags = {{"NAME", "NAME", "", false, false}};
  dbf::TableBuilder b(path, d);
  for (int i = 0; i < rows; ++i) {
    dbf::Record r = b.blankRecord();
    r.setValue(0, longKey(1 + (i * 7919L) % rows));  // keys 1..rows, in no file order
    b.add(r);
  }
  b.finish();
}

// One post: the record holding the tag's lowest key gets key to.
void moveLowestKey(dbf::Table& table, long to) {
  dbf::Cursor c = table.cursor(0);
  if (!c.first()) return;
  dbf::Record r = table.readRecord(c.recno());
  r.setValue(0, longKey(to));
  table.rewrite(c.recno(), r);
}

// Between two of a walk's locks, another program's posts empty a node
// behind the walk and build a new one in its block ahead of it, while the
// nodes of the walk's path stay as they were: the tree is sound, and the
// walk reaches the same page a second time. It must go on, in order, to
// the end, and never call the tree damaged. Each walk meets a burst of
// posts half way; the bursts grow, so that some free a block, take it
// again and leave the root as it was.
TEST(TableSharing, AWalkGoesOnThroughABlockOtherPostsFreedAndUsedAgain) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  constexpr int kRows = 400;
  buildLongKeys(path, kRows);
  auto reader = dbf::Table::open(path);
  auto other = dbf::Table::open(path);  // descriptors and locks of its own
  long next = 2'000'000;                // the moved keys: past every other
  for (int burst = 1; burst <= 30; ++burst) {
    SCOPED_TRACE("a burst of " + std::to_string(burst) + " posts");
    dbf::Cursor c = reader->cursor(0);
    std::vector<std::string> shown;
    const std::uint32_t count = reader->recordCount();
    try {
      for (bool ok = c.first(); ok; ok = c.next()) {
        shown.push_back(c.key());
        if (shown.size() == count / 2)
          for (int i = 0; i < burst; ++i) moveLowestKey(*other, next++);
      }
    } catch (const dbf::EngineError& e) {
      ADD_FAILURE() << "the walk was refused after " << shown.size() << " rows: " << e.what();
    }
    for (std::size_t i = 1; i < shown.size(); ++i)
      EXPECT_LE(shown[i - 1], shown[i]) << "row " << i;
    // The rows ahead of the walk, and every one the burst moved there.
    EXPECT_EQ(shown.size(), count + static_cast<std::size_t>(burst));
  }
  const auto report = other->verify();
  EXPECT_TRUE(report.ok);
  for (const auto& p : report.problems) ADD_FAILURE() << p;
}

// The same, as it happens: three writers taking the lowest key to a new
// highest one, appending now and then, each killed at random in the middle
// of whatever it does and started again, and a reader walking both ways,
// refusing to go on at the first error that is not a lock's time-out. A
// few seconds of it.
TEST(TableSharing, AReaderAmongWritersKilledAtRandomNeverCallsASoundTreeDamaged) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  constexpr int kRows = 300;
  buildLongKeys(path, kRows);
  const std::string stop = dir.file("stop");
  const std::string said = dir.file("reader.txt");
  const auto writer = [&](int who) {
    return [&, who] {
      auto table = dbf::Table::open(path);
      std::mt19937 random(static_cast<unsigned>(::getpid() * 31 + who));
      // Keys above every other, unique to this process.
      long next = 100'000'000L * (who + 1) + 10'000L * (::getpid() % 10'000);
      for (;;) {
        try {
          if (random() % 8 == 0) {
            dbf::Record r = table->blankRecord();
            r.setValue(0, longKey(next++));
            table->append(r);
          } else {
            moveLowestKey(*table, next++);
          }
        } catch (const dbf::EngineError& e) {
          // Locks timed out in the crowd: try again.
          if (e.code() != dbf::ErrorCode::TableLocked && e.code() != dbf::ErrorCode::IndexLocked &&
              e.code() != dbf::ErrorCode::RecordLocked)
            throw;
        }
      }
    };
  };
  const pid_t readerPid = spawn([&] {
    auto table = dbf::Table::open(path);
    long walks = 0;
    while (!std::filesystem::exists(stop) || walks < 2) {
      try {
        dbf::Cursor c = table->cursor(0);
        if (walks % 2 == 0) {
          for (bool ok = c.first(); ok; ok = c.next()) {
          }
        } else {
          for (bool ok = c.last(); ok; ok = c.prior()) {
          }
        }
        ++walks;
      } catch (const dbf::EngineError& e) {
        if (e.code() == dbf::ErrorCode::TableLocked || e.code() == dbf::ErrorCode::IndexLocked) continue;
        dbftest::writeFile(said, std::vector<std::uint8_t>(e.text().begin(), e.text().end()));
        ::_exit(2);
      }
    }
  });
  std::vector<pid_t> writers;
  for (int who = 0; who < 3; ++who) writers.push_back(spawn(writer(who)));
  std::mt19937 random(5);
  int kills = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < until && !std::filesystem::exists(said)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
    const std::size_t victim = random() % writers.size();
    ::kill(writers[victim], SIGKILL);
    EXPECT_EQ(waitFor(writers[victim]), 128 + SIGKILL) << "a writer ended on its own";
    writers[victim] = spawn(writer(static_cast<int>(victim)));
    ++kills;
  }
  for (const pid_t w : writers) {
    ::kill(w, SIGKILL);
    waitFor(w);
  }
  dbftest::writeFile(stop, {});
  const int readerEnded = waitFor(readerPid);
  const auto text = dbftest::readFile(said);
  EXPECT_EQ(readerEnded, 0) << "the reader was refused: " << std::string(text.begin(), text.end());
  EXPECT_GT(kills, 0);
  auto table = dbf::Table::open(path);  // a killed writer's post rolled back first
  const auto report = table->verify();
  EXPECT_TRUE(report.ok);
  for (const auto& p : report.problems) ADD_FAILURE() << p;
}

// Runs a tool of tools/ beside these tests; its exit status and stderr.
std::pair<int, std::string> runTool(const std::string& name, const std::string& arguments, const TempFolder& dir) {
  const auto tool = std::filesystem::current_path() / ("../tools/" + name);
  const std::string errors = dir.file("stderr.txt");
  const int status = std::system((tool.string() + " " + arguments + " >/dev/null 2>'" + errors + "'").c_str());
  const auto err = dbftest::readFile(errors);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

TEST(TableSharing, ATableAnotherProgramHasOpenIsNeverReplaced) {
  TempFolder dir;
  // The open table's name differs in case from the one asked for: the
  // builder replaces the table an open would find, so it is refused too.
  const auto path = dir.file("tblvtdig.dbf");
  build(path, {{"KEY", "KEY", "", false, false}}, 5);
  const auto dbfBefore = dbftest::readFile(path);
  const auto mdxBefore = dbftest::readFile(dir.file("tblvtdig.mdx"));
  auto open = dbf::Table::open(path);
  const std::string message = "Table is in use by another user.\nFile: " + path;
  try {
    dbf::TableBuilder builder(dir.file("TBLVTDIG.DBF"), definition({{"KEY", "KEY", "", false, false}}));
    ADD_FAILURE() << "the builder took a table that is open";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::TableLocked);
    EXPECT_EQ(std::string(e.what()), message);
  }
  if (std::filesystem::exists(std::filesystem::current_path() / "../tools/mkcatalogue")) {
    const auto [status, said] = runTool("mkcatalogue", "'" + std::filesystem::path(path).parent_path().string() + "' 10", dir);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, message + "\n");
  }
  EXPECT_EQ(dbftest::readFile(path), dbfBefore);
  EXPECT_EQ(dbftest::readFile(dir.file("tblvtdig.mdx")), mdxBefore);
  EXPECT_FALSE(std::filesystem::exists(dir.file("TBLVTDIG.DBF")));
  EXPECT_EQ(open->recordCount(), 5u);
  expectTagsRight(*open);

  open.reset();  // once nobody has it open, it is replaced as asked
  build(dir.file("TBLVTDIG.DBF"), {{"KEY", "KEY", "", false, false}}, 2);
  EXPECT_EQ(dbf::Table::open(path)->recordCount(), 2u);
}

TEST(TableSharing, AFileAnotherProgramCutsIsNeverReadPastItsEnd) {
  const dbftest::HelpersForTest helpers(2);
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  constexpr std::uint32_t kRows = 6000;  // a walk long enough for helper threads
  build(path, {{"KEY", "KEY", "", false, false}}, static_cast<int>(kRows));
  const std::uint64_t header = 32 + 32 * 5 + 1;
  const std::uint64_t record = 1 + 2 + 4 + 20 + 2 + 10;
  struct Case {
    const char* name;
    std::uint64_t size;     // the DBF's size after the cut
    std::uint32_t holds;    // the records left whole
    std::uint32_t asked;    // a record that is gone
  };
  const std::vector<Case> cases = {
      // In the last page: where a mapping would read zeros past the end.
      {"cut inside the last page", header + (kRows - 2) * record, kRows - 2, kRows - 1},
      {"cut through a record", header + (kRows - 3) * record + record / 2, kRows - 3, kRows - 2},
      // Pages the file no longer has: where a mapping would fault (SIGBUS).
      {"cut by many pages", header + 1000 * record, 1000, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(path, {{"KEY", "KEY", "", false, false}}, static_cast<int>(kRows));
    auto table = dbf::Table::open(path);
    // The walk keeps its helper threads until its cursor moves elsewhere;
    // the file is never mapped.
    auto walker = table->cursor(0);
    std::uint32_t read = 0;
    const dbftest::WalkAtAnyPaceForTest anyPace;
    for (bool ok = walker.first(); ok; ok = walker.next()) read += walker.record().isDeleted() ? 0 : 1;
    ASSERT_EQ(read, kRows);
    ASSERT_EQ(dbftest::helpersRunning(), 2U);
    ASSERT_FALSE(dbftest::isMapped(path));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);

    const std::string message = "Record " + std::to_string(c.asked) + " is not in the table (" +
                                std::to_string(c.holds) + " records).\nFile: " + path;
    for (const std::uint32_t recno : {c.asked, kRows}) {
      try {
        const auto r = table->readRecord(recno);
        ADD_FAILURE() << "record " << recno << " read from past the end: '" << r.value(2).value_or("") << "'";
      } catch (const dbf::EngineError& e) {
        EXPECT_EQ(e.code(), dbf::ErrorCode::RecordNotFound);
        if (recno == c.asked) {
          EXPECT_EQ(std::string(e.what()), message);
        }
      }
    }
    EXPECT_EQ(table->readRecord(c.holds).value(2), row(static_cast<int>(c.holds) - 1).title);
    auto cursor = table->cursor(std::nullopt);
    EXPECT_TRUE(cursor.seekEntry("", c.holds));  // the records that are left still read
    EXPECT_EQ(cursor.record().value(2), row(static_cast<int>(c.holds) - 1).title);
  }
}

// Only a walk that steps far and fast has helper threads read its records,
// and only until its cursor is moved elsewhere or goes: between walks, no
// thread waits. Nothing maps the table.
TEST(TableSharing, OnlyAFastLongWalkHasHelperThreadsAndOnlyWhileItLasts) {
  const dbftest::HelpersForTest helpers(2);
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 6000);
  auto table = dbf::Table::open(path);
  const auto walk = [](dbf::Cursor& c, int steps) {
    for (int i = 0; i < steps; ++i) ASSERT_TRUE(c.next());
  };
  const auto helped = [] { return dbftest::helpersRunning() > 0; };

  for (std::uint32_t r = 1; r <= 6000; ++r) table->readRecord(r);
  auto grid = table->cursor(0);  // the rows around a place, at place after place
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(grid.moveTo(i / 400.0));
    for (int j = 0; j < 32 && grid.next(); ++j) grid.record();
  }
  auto physical = table->cursor(std::nullopt);
  for (bool ok = physical.first(); ok; ok = physical.next()) physical.record();
  EXPECT_FALSE(helped()) << "reads on their own started helpers";

  {
    const dbftest::WalkAtAnyPaceForTest anyPace;  // a sanitized build steps slowly
    auto walker = std::make_unique<dbf::Cursor>(table->cursor(0));
    ASSERT_TRUE(walker->first());
    walk(*walker, 5000);
    EXPECT_EQ(dbftest::helpersRunning(), 2U);
    ASSERT_TRUE(walker->seek(""));
    EXPECT_FALSE(helped()) << "helpers still there after the walk's cursor moved elsewhere";
    walk(*walker, 5000);
    EXPECT_EQ(dbftest::helpersRunning(), 2U);
    walker.reset();
    EXPECT_FALSE(helped()) << "helpers still there after the walk's cursor went";
  }

  // At a user's pace the steps never add up to a walk.
  auto paging = table->cursor(0);
  ASSERT_TRUE(paging.first());
  walk(paging, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  walk(paging, 2900);
  EXPECT_FALSE(helped());
  EXPECT_FALSE(dbftest::isMapped(path));
}

TEST(TableSharing, ANameThatIsNoRegularFileIsRefusedAtOnce) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  enum class Kind { Fifo, Folder, DanglingLink, LinkToFile };
  struct Case {
    const char* name;
    const char* file;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"the table a FIFO", "T.DBF", Kind::Fifo},
      {"the index a FIFO", "T.MDX", Kind::Fifo},
      {"the journal a FIFO", "T.VTJ", Kind::Fifo},
      {"the table a folder", "T.DBF", Kind::Folder},
      // A journal is never written or created through a link: that would
      // write the table's bytes into whatever file the link names.
      {"the journal a link to nowhere", "T.VTJ", Kind::DanglingLink},
      {"the journal a link to a file", "T.VTJ", Kind::LinkToFile},
  };
  const auto target = dir.file("elsewhere.txt");
  const std::vector<std::uint8_t> notAJournal{'n', 'o', 't', ' ', 'm', 'i', 'n', 'e'};
  for (const auto& c : cases) {
    for (const int mode : {0, 1, 2}) {  // read-write, read-only, exclusive
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      std::filesystem::remove_all(dir.file("T.DBF"));
      std::filesystem::remove_all(dir.file("T.MDX"));
      std::filesystem::remove_all(dir.file("T.VTJ"));
      build(path, {{"KEY", "KEY", "", false, false}}, 3);
      const auto odd = dir.file(c.file);
      std::filesystem::remove(odd);
      std::filesystem::remove(target);
      if (c.kind == Kind::LinkToFile) dbftest::writeFile(target, notAJournal);
      switch (c.kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0); break;
        case Kind::Folder: ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0); break;
        case Kind::DanglingLink:
        case Kind::LinkToFile: std::filesystem::create_symlink(target, odd); break;
      }
      // In a child that a blocked open cannot keep: it reports the message
      // through a pipe, or dies by the alarm.
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(10);
        std::string said = "opened";
        try {
          dbf::OpenOptions options;
          options.readOnly = mode == 1;
          options.exclusive = mode == 2;
          dbf::Table::open(path, options);
        } catch (const dbf::EngineError& e) {
          said = e.what();
        }
        [[maybe_unused]] const auto w = ::write(out[1], said.data(), said.size());
        ::_exit(0);
      }
      ::close(out[1]);
      std::string said;
      char buf[512];
      for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
      ::close(out[0]);
      EXPECT_EQ(waitFor(pid), 0) << "the open blocked";
      EXPECT_EQ(said, "Not a regular file.\nFile: " + odd);
      if (c.kind == Kind::DanglingLink) {
        EXPECT_FALSE(std::filesystem::exists(target));
      }
      if (c.kind == Kind::LinkToFile) {
        EXPECT_EQ(dbftest::readFile(target), notAJournal);
      }
    }
  }
}

TEST(TableSharing, AJournalReplacedByALinkAfterAPostIsNeverWrittenThrough) {
  // The spent journal stays beside the table for the next post; another
  // program puts a link in its place between two posts.
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, {{"KEY", "KEY", "", false, false}}, 3);
  auto table = dbf::Table::open(path);
  auto record = table->readRecord(1);
  table->rewrite(1, record);
  const auto journal = dir.file("T.VTJ");
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(journal)));
  const auto target = dir.file("elsewhere.txt");
  const std::vector<std::uint8_t> notAJournal{'n', 'o', 't', ' ', 'm', 'i', 'n', 'e'};
  dbftest::writeFile(target, notAJournal);
  std::filesystem::remove(journal);
  std::filesystem::create_symlink(target, journal);
  const auto dbfBefore = dbftest::readFile(path);
  const auto mdxBefore = dbftest::readFile(dir.file("T.MDX"));
  try {
    table->append(table->blankRecord());
    ADD_FAILURE() << "the append went through a link";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(std::string(e.what()), "Not a regular file.\nFile: " + journal);
  }
  EXPECT_EQ(dbftest::readFile(target), notAJournal);
  EXPECT_EQ(dbftest::readFile(path), dbfBefore);
  EXPECT_EQ(dbftest::readFile(dir.file("T.MDX")), mdxBefore);
}

}  // namespace
