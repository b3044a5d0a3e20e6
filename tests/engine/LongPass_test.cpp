// Long passes over a big table while other processes post: a verify that
// lets go of its locks now and then still reports one state of the table
// (a sound one as sound, a damaged one with exactly its damage), and no
// post beside it is refused; a walk in a tag's order, whose records are read
// a leaf's worth at a time sorted by their place in the file, shows every
// row once, in the tag's order, with the bytes the file holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DbfFixture.h"
#include "TableWriteFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"
#include "post/VerifyStretches.h"

namespace {

using dbftest::TempFolder;
using namespace writetest;

const std::vector<dbf::TagDefinition> kTags = {{"KEY", "KEY", "", false, false},
                                               {"LIVE", "YEAR+MO+PAGE", ".NOT. DELETED()", false, false}};
constexpr std::uint64_t kHeaderBytes = 32 + 32 * 5 + 1;
constexpr std::uint64_t kRecordBytes = 1 + 2 + 4 + 20 + 2 + 10;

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

void writeByte(const std::string& path, std::uint64_t at, char byte) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
}

// A verify long enough to span many stretches, run again and again while
// two other processes post (rewrites, appends, deletes) in bursts. Every
// report it gives is the one a verify with the posts kept out gives; a
// report it cannot finish because the table kept changing says so; every
// post of the other processes succeeds.
TEST(LongPass, AVerifyBesidePostersReportsOneStateAndRefusesNoPost) {
  struct Case {
    const char* name;
    bool damaged;  // record 7's delete flag is 'X', which no post touches
  };
  const std::vector<Case> cases = {{"a sound table", false}, {"a table with a bad delete flag", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.file("T.DBF");
    build(path, kTags, 150000);
    if (c.damaged) writeByte(path, kHeaderBytes + 6 * kRecordBytes, 'X');
    const std::vector<std::string> expected =
        c.damaged ? std::vector<std::string>{"Record 7 has the delete flag 88, neither ' ' nor '*'."}
                  : std::vector<std::string>{};
    {
      auto table = dbf::Table::open(path);
      ASSERT_EQ(table->verify().problems, expected);
    }
    // Bursts of posts with quiet between them: a verify started in a burst
    // starts over, one in the quiet ends.
    const auto poster = [&](int who) {
      return [&, who] {
        auto table = dbf::Table::open(path);
        for (int burst = 0; burst < 4; ++burst) {
          for (int i = 0; i < 15; ++i) {
            const int k = who * 1000 + burst * 100 + i;
            const auto recno = static_cast<std::uint32_t>(100 + (k * 7919) % 140000);
            table->rewrite(recno, fill(table->blankRecord(), row(200000 + k)));
            if (i % 5 == 0) table->append(fill(table->blankRecord(), row(300000 + k)));
            if (i % 7 == 0) table->markDeleted(recno + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
      };
    };
    const pid_t first = spawn(poster(1));
    const pid_t second = spawn(poster(2));
    auto table = dbf::Table::open(path, dbf::OpenOptions{true, false, {}});
    // A stretch of 1 ms: the pass lets go of its locks dozens of times.
    dbf::detail::VerifyStretches::setFirstStretchForTesting(std::chrono::milliseconds(1));
    for (int round = 0; round < 6; ++round) {
      try {
        const auto report = table->verify();
        EXPECT_EQ(report.problems, expected);
      } catch (const dbf::EngineError& e) {
        EXPECT_EQ(e.code(), dbf::ErrorCode::TableLocked) << e.what();
        EXPECT_EQ(e.text(), "The table kept changing while it was checked; check it again when fewer programs "
                            "write to it.");
      }
    }
    dbf::detail::VerifyStretches::setFirstStretchForTesting(std::chrono::milliseconds(50));
    EXPECT_EQ(waitFor(first), 0) << "a post beside the verify failed";
    EXPECT_EQ(waitFor(second), 0) << "a post beside the verify failed";
    const auto report = table->verify();  // quiet now: it finishes
    EXPECT_EQ(report.problems, expected);
    if (!c.damaged) {
      auto writer = dbf::Table::open(path);
      expectTagsRight(*writer);
    }
  }
}

// Walks fast and long enough to read a leaf's records in batches, on a
// table kept in key order (a batch is one read of neighbours) and on one
// whose records lie anywhere (a batch maps the file), with runs of deleted
// rows that cross leaf boundaries, shown and hidden: the rows and their
// order are the model's, and each row's bytes are the record's.
TEST(LongPass, AWalkInATagsOrderShowsEveryRowOnceWithItsBytes) {
  struct Case {
    const char* name;
    bool inKeyOrder;
    bool showDeleted;
  };
  const std::vector<Case> cases = {{"key order, deleted hidden", true, false},
                                   {"key order, deleted shown", true, true},
                                   {"scattered, deleted hidden", false, false},
                                   {"scattered, deleted shown", false, true}};
  constexpr int kRows = 12000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.file("T.DBF");
    {
      // row(i) spreads keys over the years; sorted by key, the file is in
      // the tag's order.
      std::vector<int> order(kRows);
      for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
      if (c.inKeyOrder)
        std::sort(order.begin(), order.end(), [](int a, int b) { return row(a).key() < row(b).key(); });
      dbf::TableBuilder b(path, definition({kTags[0]}));
      for (const int i : order) b.add(fill(b.blankRecord(), row(i)));
      b.finish();
    }
    auto table = dbf::Table::open(path);
    // Runs of 1, 40 and 150 deleted rows: past a leaf's end, and a whole leaf.
    for (std::uint32_t r = 1; r <= kRows; r += 997) {
      const std::uint32_t run = r % 3 == 0 ? 1 : (r % 3 == 1 ? 40 : 150);
      for (std::uint32_t d = r; d < r + run && d <= kRows; ++d) table->markDeleted(d);
    }
    std::vector<std::pair<std::string, std::uint32_t>> expected;
    for (const auto& e : model(*table, table->tags()[0]))
      if (c.showDeleted || !table->readRecord(e.second).isDeleted()) expected.push_back(e);

    auto cursor = table->cursor(0);
    cursor.setShowDeleted(c.showDeleted);
    std::vector<std::pair<std::string, std::uint32_t>> walked;
    std::size_t wrongBytes = 0;
    for (bool ok = cursor.first(); ok; ok = cursor.next()) {
      walked.emplace_back(cursor.key(), cursor.recno());
      const dbf::Record shown = cursor.record();
      const dbf::Record stored = table->readRecord(cursor.recno());
      if (shown.bytes() != stored.bytes()) ++wrongBytes;
    }
    // Equal keys keep no record order: compare the runs of equal keys as sets.
    auto sortedWalk = walked;
    std::sort(sortedWalk.begin(), sortedWalk.end());
    EXPECT_EQ(sortedWalk, expected);
    for (std::size_t i = 1; i < walked.size(); ++i) ASSERT_LE(walked[i - 1].first, walked[i].first) << i;
    EXPECT_EQ(wrongBytes, 0U);
  }
}

}  // namespace
