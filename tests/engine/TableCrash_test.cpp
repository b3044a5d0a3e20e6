// Posts a crash cannot tear: a writer killed at any instant, a write that
// fails at any point, a disk that fills. Afterwards the table opens, verify
// is clean, and every post that returned is there exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "DbfFixture.h"
#include "os/File.h"
#include "post/Journal.h"
#include "TableWriteFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using dbftest::TempFolder;
using namespace writetest;

const std::vector<dbf::TagDefinition> kTags = {{"KEY", "KEY", "", false, false},
                                         {"LIVE", "YEAR+MO+PAGE", ".NOT. DELETED()", false, false}};

// The child's posts: append row n; every third post also deletes the row it
// appended. It reports each post that returned as one line "A n" / "D n".
void postForever(const std::string& path, int writeFd, int first) {
  auto table = dbf::Table::open(path);
  for (int n = first;; ++n) {
    const auto recno = table->append(fill(table->blankRecord(), row(n)));
    std::string line = "A " + std::to_string(n) + "\n";
    if (n % 3 == 0) {
      table->markDeleted(recno);
      line += "D " + std::to_string(n) + "\n";
    }
    if (::write(writeFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
  }
}

std::string drain(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

TEST(TableCrash, AWriterKilledAtAnyInstantLeavesEveryReturnedPostOnceAndNothingTorn) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 5);
  std::mt19937 random(20261218);
  std::map<std::string, int> appended;  // title -> times a returned post says so
  std::set<std::string> deleted;
  int next = 100;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // Half the rounds die inside a write, torn half way (any write of any
    // post); the other half are killed from outside at a random instant.
    const bool torn = round % 2 == 0;
    const long writes = static_cast<long>(random() % 24);
    const auto delayUs = static_cast<useconds_t>(random() % 4000);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      if (torn) dbf::detail::File::failIoAfterForTesting(writes, SIGKILL);
      try {
        postForever(path, out[1], next);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        ::_exit(2);
      }
    }
    ::close(out[1]);
    if (!torn) {
      ::usleep(delayUs);
      ::kill(pid, SIGKILL);
    }
    const std::string reported = drain(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;

    int last = next - 1;
    std::size_t at = 0;
    while (at < reported.size()) {
      const auto end = reported.find('\n', at);
      const char what = reported[at];
      const int n = std::stoi(reported.substr(at + 2, end - at - 2));
      (what == 'A' ? static_cast<void>(++appended[row(n).title]) : static_cast<void>(deleted.insert(row(n).title)));
      last = std::max(last, n);
      at = end + 1;
    }
    next = last + 2;  // the post in flight may or may not have landed; never reuse its row

    auto table = dbf::Table::open(path);  // rolls the dead writer's post back
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ")));
    std::map<std::string, int> found;
    for (std::uint32_t r = 6; r <= table->recordCount(); ++r) {
      const auto rec = table->readRecord(r);
      ++found[rec.value(2).value_or("")];
      if (deleted.count(rec.value(2).value_or(""))) {
        EXPECT_TRUE(rec.isDeleted()) << rec.value(2).value_or("");
      }
    }
    for (const auto& [title, times] : appended) EXPECT_EQ(found[title], 1) << title;
    for (const auto& [title, times] : found) EXPECT_EQ(times, 1) << title;
    const auto report = table->verify();
    ASSERT_TRUE(report.ok) << report.problems.front();
  }
  auto table = dbf::Table::open(path);
  expectTagsRight(*table);
}

// A writer that appends its rows four at a time, each four in one post,
// killed at any instant: every four it reported are there once, and the
// four it was posting as it died are there all or not at all.
TEST(TableCrash, AWriterOfManyRecordsAtOnceKilledAtAnyInstantLeavesWholeBatchesOnly) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 5);
  constexpr int kBatch = 4;
  std::mt19937 random(20261219);
  std::set<int> reportedBatches;
  int next = 100;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const bool torn = round % 2 == 0;
    const long writes = static_cast<long>(random() % 40);
    const auto delayUs = static_cast<useconds_t>(random() % 6000);
    const int first = next;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      try {
        auto table = dbf::Table::open(path);
        if (torn) dbf::detail::File::failIoAfterForTesting(writes, SIGKILL);
        for (int n = first;; n += kBatch) {
          std::vector<dbf::Record> records;
          for (int i = 0; i < kBatch; ++i) records.push_back(fill(table->blankRecord(), row(n + i)));
          table->appendAll(records);
          const std::string line = std::to_string(n) + "\n";
          if (::write(out[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        ::_exit(2);
      }
    }
    ::close(out[1]);
    if (!torn) {
      ::usleep(delayUs);
      ::kill(pid, SIGKILL);
    }
    const std::string reported = drain(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    int last = first - kBatch;
    for (std::size_t at = 0; at < reported.size();) {
      const auto end = reported.find('\n', at);
      last = std::stoi(reported.substr(at, end - at));
      reportedBatches.insert(last);
      at = end + 1;
    }
    next = last + 2 * kBatch;  // the batch in flight may or may not have landed; never reuse its rows

    auto table = dbf::Table::open(path);
    std::map<std::string, int> found;
    for (std::uint32_t r = 6; r <= table->recordCount(); ++r) ++found[table->readRecord(r).value(2).value_or("")];
    for (const auto& [title, times] : found) EXPECT_EQ(times, 1) << title;
    // Whole batches: the rows of each one from this round's first on.
    for (int n = first; n <= last + kBatch; n += kBatch) {
      int present = 0;
      for (int i = 0; i < kBatch; ++i) present += found.count(row(n + i).title) ? 1 : 0;
      if (reportedBatches.count(n)) {
        EXPECT_EQ(present, kBatch) << "a reported batch from row " << n;
      } else {
        EXPECT_TRUE(present == 0 || present == kBatch) << present << " rows of the batch from row " << n;
      }
    }
    const auto report = table->verify();
    ASSERT_TRUE(report.ok) << report.problems.front();
  }
  auto table = dbf::Table::open(path);
  expectTagsRight(*table);
}

TEST(TableCrash, ADeadWritersPostIsRolledBackOnlyUnderTheIndexLock) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  const auto mdxPath = dir.file("T.MDX");
  build(path, kTags, 60);
  const auto dbfBefore = dbftest::readFile(path);
  const auto mdxBefore = dbftest::readFile(mdxPath);
  // A writer killed after it changed index pages: the first write at which
  // the killed child leaves the index file changed.
  std::vector<std::uint8_t> mdxTorn;
  for (long killAt = 0; killAt < 60 && mdxTorn.empty(); ++killAt) {
    dbftest::writeFile(path, dbfBefore);
    dbftest::writeFile(mdxPath, mdxBefore);
    std::filesystem::remove(dir.file("T.VTJ"));
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto table = dbf::Table::open(path);
      dbf::detail::File::failIoAfterForTesting(killAt, SIGKILL);
      table->append(fill(table->blankRecord(), row(700)));
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && dbftest::readFile(mdxPath) != mdxBefore) mdxTorn = dbftest::readFile(mdxPath);
  }
  ASSERT_FALSE(mdxTorn.empty());
  ASSERT_TRUE(std::filesystem::exists(dir.file("T.VTJ")));

  {
    // A reader elsewhere is inside the tree: the restore must wait for it.
    dbf::detail::File reader(mdxPath, dbf::detail::File::Mode::ReadOnly);
    ASSERT_TRUE(reader.tryLock(0xEFFFFFFEull, 1, dbf::detail::File::LockKind::Shared));
    try {
      dbf::Table::open(path);
      ADD_FAILURE() << "opened, restoring the tree under a reader";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::IndexLocked);
      EXPECT_EQ(std::string(e.what()), "Index is locked by another user.\nFile: " + mdxPath);
    }
    EXPECT_EQ(dbftest::readFile(mdxPath), mdxTorn);
    EXPECT_TRUE(std::filesystem::exists(dir.file("T.VTJ")));
  }
  auto table = dbf::Table::open(path);
  EXPECT_EQ(dbftest::readFile(mdxPath), mdxBefore);
  EXPECT_EQ(table->recordCount(), 60u);
  expectTagsRight(*table);
}

// The three files of a table as they lie on disk; no journal is empty.
struct Disk {
  std::vector<std::uint8_t> dbf, mdx, vtj;
  bool hasJournal = false;
  bool sameTable(const Disk& o) const { return dbf == o.dbf && mdx == o.mdx; }
};

Disk snapshot(const TempFolder& dir) {
  Disk d{dbftest::readFile(dir.file("T.DBF")), dbftest::readFile(dir.file("T.MDX")), {}, false};
  d.hasJournal = std::filesystem::exists(dir.file("T.VTJ"));
  if (d.hasJournal) d.vtj = dbftest::readFile(dir.file("T.VTJ"));
  return d;
}

void restore(const TempFolder& dir, const Disk& d) {
  dbftest::writeFile(dir.file("T.DBF"), d.dbf);
  dbftest::writeFile(dir.file("T.MDX"), d.mdx);
  std::filesystem::remove(dir.file("T.VTJ"));
  if (d.hasJournal) dbftest::writeFile(dir.file("T.VTJ"), d.vtj);
}

// Runs body in a child; its exit code, or 128 + the signal that ended it.
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (const dbf::EngineError& e) {
      code = e.code() == dbf::ErrorCode::DiskFull || e.code() == dbf::ErrorCode::IoError ? 10 : 11;
    } catch (...) {
      code = 12;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Exit codes of the children below.
constexpr int kFaultNeverFired = 0;  // the operation ran past every write, cut and sync
constexpr int kFaultFired = 1;       // it failed at one (or survived it) and returned
constexpr int kKilled = 128 + SIGKILL;
int faultOutcome() { return dbf::detail::File::ioFaultsFiredForTesting() == 0 ? kFaultNeverFired : kFaultFired; }

// One sweep over every write, cut and sync of a post and of the recoveries
// after it. The writer dies (SIGKILL, a write torn half way) or fails
// (full disk, I/O error) at each one in turn, and so, at each of its own,
// does the rollback or recovery that follows. Whatever the point:
//   - a reader that was open all along shows the table before or after
//     the post, never between (it rolls a dead writer's post back itself);
//     so do its cursors that stand in a leaf they read before the post, in
//     the record they stand on and in a step within that leaf onto the
//     post's record;
//   - the next open opens and finishes the recovery: both files are
//     byte for byte as before the post or as after it, no journal is left,
//     verify is clean; a post that reported failure is not there.
TEST(TableCrash, EveryStateOfAPostOrOfItsRecoveryOpensAndTheNextOpenFinishesIt) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 60);
  const Disk base = snapshot(dir);
  std::vector<std::uint32_t> walkedOrder;  // the records in KEY order
  for (const auto& [key, recno] : walk(*dbf::Table::open(path), 0)) walkedOrder.push_back(recno);
  struct Post {
    const char* name;
    // Reads what the post needs, then returns the post itself.
    std::function<std::function<void()>(dbf::Table&)> prepare;
    std::uint32_t record;  // the record it changes (an append: one beside its new entry)
    std::uint32_t countAfter;
    // Made, by a post that finished, before the table is snapshot as it
    // stands before this post; none: the table as built.
    std::function<void(dbf::Table&)> setUp = {};
  };
  const std::vector<Post> posts = {
      {"append", [](dbf::Table& t) { return [&t] { t.append(fill(t.blankRecord(), row(500))); }; }, 3, 61},
      {"append of many",
       [](dbf::Table& t) {
         return [&t] {
           t.appendAll({fill(t.blankRecord(), row(510)), fill(t.blankRecord(), row(511)),
                        fill(t.blankRecord(), row(512)), fill(t.blankRecord(), row(513))});
         };
       },
       3, 64},
      {"rewrite",
       [](dbf::Table& t) {
         auto r = fill(t.readRecord(3), row(501));
         return [&t, r] { t.rewrite(3, r); };
       },
       3, 60},
      {"delete", [](dbf::Table& t) { return [&t] { t.markDeleted(4); }; }, 4, 60},
      {"recall",
       [](dbf::Table& t) {
         const auto deleted = t.readRecord(4);
         return [&t, deleted] { EXPECT_TRUE(t.recall(4, deleted)); };
       },
       3, 60, [](dbf::Table& t) { t.markDeleted(4); }},
  };
  // Cursors in KEY order that have read their leaf: one on the post's
  // record, one on the entry before it. Their next moves stay in that leaf.
  struct InLeaf {
    dbf::Cursor on, before;
  };
  const auto inLeaf = [](dbf::Table& t, std::uint32_t recno) {
    const std::string key = t.keyOf(0, t.readRecord(recno));
    InLeaf c{t.cursor(0), t.cursor(0)};
    EXPECT_TRUE(c.on.seekEntry(key, recno));
    EXPECT_TRUE(c.before.seekEntry(key, recno) && c.before.prior());
    return c;
  };
  // What they show now, as one text: the record they stand on, then where
  // a step takes the one before and the record there.
  const auto text = [](const dbf::Record& r) { return std::string(r.bytes().begin(), r.bytes().end()); };
  const auto shows = [&](InLeaf& c) {
    const std::string on = text(c.on.record());
    const std::uint32_t stepped = c.before.next() ? c.before.recno() : 0;
    return on + "|" + std::to_string(stepped) + "|" + text(c.before.record());
  };
  // The same as a cursor that read the table t now would show it.
  const auto wouldShow = [&](dbf::Table& t, const Entry& previous, std::uint32_t recno) {
    auto c = t.cursor(0);
    EXPECT_TRUE(c.seekEntry(previous.first, previous.second));
    const std::uint32_t stepped = c.next() ? c.recno() : 0;
    return text(t.readRecord(recno)) + "|" + std::to_string(stepped) + "|" + text(c.record());
  };
  int points = 0;
  for (const auto& post : posts) {
    restore(dir, base);
    if (post.setUp) post.setUp(*dbf::Table::open(path));
    const Disk before = snapshot(dir);
    Entry previous;
    std::string showedAfter;
    {
      auto table = dbf::Table::open(path);
      previous = walk(*table, 0)[std::size_t(std::find(walkedOrder.begin(), walkedOrder.end(), post.record) -
                                             walkedOrder.begin()) - 1];
      post.prepare(*table)();
      showedAfter = wouldShow(*table, previous, post.record);
    }
    const Disk after = snapshot(dir);
    ASSERT_FALSE(after.hasJournal);
    const std::uint32_t countAfter = post.countAfter;

    // The table now on disk, opened as the next program would (read-write,
    // or read-only: both finish the recovery), is before or after.
    const auto expectBeforeOrAfter = [&](bool readOnly, bool mayBeAfter) {
      dbf::OpenOptions options;
      options.readOnly = readOnly;
      auto table = dbf::Table::open(path, options);
      const Disk now = snapshot(dir);
      EXPECT_FALSE(now.hasJournal);
      EXPECT_TRUE(now.sameTable(before) || (mayBeAfter && now.sameTable(after)))
          << "the files are neither as before nor as after the post";
      EXPECT_EQ(table->recordCount(), now.sameTable(after) ? countAfter : 60u);
      const auto report = table->verify();
      EXPECT_TRUE(report.ok) << report.problems.front();
    };

    for (long k = 0;; ++k) {
      SCOPED_TRACE(std::string(post.name) + ": the writer dies at I/O " + std::to_string(k));
      restore(dir, before);
      auto reader = dbf::Table::open(path);
      const auto walkedBefore = walk(*reader, 0);
      InLeaf cursors = inLeaf(*reader, post.record);
      const std::string showedBefore = wouldShow(*reader, previous, post.record);
      const int writer = inChild([&] {
        auto table = dbf::Table::open(path);
        const auto run = post.prepare(*table);
        dbf::detail::File::failIoAfterForTesting(k, SIGKILL);
        run();
        return faultOutcome();
      });
      ASSERT_TRUE(writer == kKilled || writer == kFaultNeverFired) << writer;
      const Disk torn = snapshot(dir);
      ++points;

      // The reader never reopened: it shows before or after, and leaves
      // the files so. Its cursors in their leaf take no lock to show what
      // they show, so they show it before anything rolls the post back.
      const bool unfinished = dbf::detail::Journal::isUnfinished(dir.file("T.VTJ"));
      const std::string showed = shows(cursors);
      EXPECT_EQ(dbf::detail::Journal::isUnfinished(dir.file("T.VTJ")), unfinished) << "the cursors took a lock";
      const std::uint32_t seen = reader->recordCount();
      EXPECT_TRUE(seen == 60u || seen == countAfter);
      if (seen == 60u && countAfter > 60u) {
        EXPECT_THROW(reader->readRecord(61), dbf::EngineError);
      }
      const auto walked = walk(*reader, 0);
      if (snapshot(dir).sameTable(before)) {
        EXPECT_EQ(walked, walkedBefore);
        EXPECT_EQ(showed, showedBefore) << "a cursor in its leaf showed what recovery undid";
      } else {
        EXPECT_TRUE(showed == showedBefore || showed == showedAfter) << "a cursor in its leaf showed a torn post";
      }
      expectTagsRight(*reader);
      EXPECT_FALSE(dbf::detail::Journal::isUnfinished(dir.file("T.VTJ")));
      reader.reset();

      // The next program's open is itself killed or failed at each of the
      // recovery's writes, cuts and syncs; the open after it finishes.
      for (long j = 0; torn.hasJournal; ++j) {
        bool done = false;
        for (const int signal : {SIGKILL, 0}) {
          SCOPED_TRACE("the recovery " + std::string(signal ? "dies" : "fails") + " at I/O " + std::to_string(j));
          restore(dir, torn);
          const int recovery = inChild([&] {
            dbf::detail::File::failIoAfterForTesting(j, signal);
            auto table = dbf::Table::open(path);
            return faultOutcome();
          });
          ASSERT_TRUE(recovery == kKilled || recovery == kFaultNeverFired || recovery == kFaultFired ||
                      recovery == 10)
              << recovery;
          done = done || recovery == kFaultNeverFired;
          expectBeforeOrAfter(j % 2 == 1, true);
          ++points;
        }
        if (done) break;
      }
      if (writer == kFaultNeverFired) break;
    }

    // A writer that fails (a full disk, an I/O error) rolls its post back
    // itself; its rollback dies or fails at each of its writes, cuts and
    // syncs. A post that reported failure is not in the files, and the
    // writer's own next read finishes a rollback that failed.
    enum : int { kPostFailed = 2, kPostFailedRollbackDone = 3, kPostDone = 4, kPostDoneAfterFault = 5, kShowsTorn = 6 };
    for (long k = 0;; ++k) {
      bool postDone = false;
      for (long j = 0;; ++j) {
        bool rollbackDone = false;
        for (const int signal : {SIGKILL, 0}) {
          SCOPED_TRACE(std::string(post.name) + ": the writer fails at I/O " + std::to_string(k) +
                       ", its rollback " + (signal ? "dies" : "fails") + " at I/O " + std::to_string(j));
          restore(dir, before);
          const int writer = inChild([&] {
            auto table = dbf::Table::open(path);
            const auto run = post.prepare(*table);
            dbf::detail::File::failIoAfterForTesting(k);
            dbf::detail::File::thenFailIoAfterForTesting(j, signal);
            try {
              run();
            } catch (const dbf::EngineError&) {
              const bool rolledBack = dbf::detail::File::ioFaultsFiredForTesting() == 1;
              dbf::detail::File::failIoAfterForTesting(-1);
              if (table->recordCount() != 60u || walk(*table, 0).size() != 60u) return int{kShowsTorn};
              return int{rolledBack ? kPostFailedRollbackDone : kPostFailed};
            }
            // The first fault fired only if the post survived it: the spent
            // journal's clearing failed, and the journal was removed instead.
            return int{dbf::detail::File::ioFaultsFiredForTesting() == 0 ? kPostDone : kPostDoneAfterFault};
          });
          ASSERT_TRUE(writer == kKilled || writer == kPostFailed || writer == kPostFailedRollbackDone ||
                      writer == kPostDone || writer == kPostDoneAfterFault)
              << writer;
          const bool went = writer == kPostDone || writer == kPostDoneAfterFault;
          postDone = postDone || writer == kPostDone;
          rollbackDone = rollbackDone || (writer != kKilled && writer != kPostFailed);
          expectBeforeOrAfter(false, went);
          if (went) {
            EXPECT_TRUE(snapshot(dir).sameTable(after));
          }
          ++points;
        }
        if (rollbackDone) break;
      }
      if (postDone) break;
    }
  }
  std::printf("[          ] %d crash and failure points, each opened and finished\n", points);
}

// A power cut while an append of many records is in the page cache, its
// journal committed and synced, before the files' sync: the disk may hold
// any of the post's sectors and not others, in any order, and each file at
// its old length, its new one or one between (where the new sectors past
// the old end are missing, or zero). The header that counts the records may
// have reached the disk over records that did not; the post makes no sync
// between them (post/Post.h, invariant 14). Whatever the disk holds, the
// next open rolls the post back: both files byte for byte as before, no
// journal left, verify clean.
TEST(TableCrash, EveryOrderAPowerCutLeavesAnAppendOfManyInIsRolledBack) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 60);
  const Disk before = snapshot(dir);
  const auto batch = [](dbf::Table& t) {
    std::vector<dbf::Record> records;
    for (int i = 0; i < 40; ++i) records.push_back(fill(t.blankRecord(), row(800 + i)));
    t.appendAll(records);
  };
  batch(*dbf::Table::open(path));
  const Disk after = snapshot(dir);
  ASSERT_NE(after.dbf.size(), before.dbf.size());

  // The writer killed once every write reached the page cache: the files as
  // after, the journal committed. Power cuts are made from this.
  Disk written;
  for (long k = 0; k < 200 && !written.hasJournal; ++k) {
    restore(dir, before);
    const int writer = inChild([&] {
      auto table = dbf::Table::open(path);
      dbf::detail::File::failIoAfterForTesting(k, SIGKILL);
      batch(*table);
      return faultOutcome();
    });
    ASSERT_NE(writer, kFaultNeverFired) << "no point left the files written and the journal unfinished";
    if (snapshot(dir).sameTable(after) && dbf::detail::Journal::isUnfinished(dir.file("T.VTJ"))) written = snapshot(dir);
  }
  ASSERT_TRUE(written.hasJournal);

  // One file as a power cut may leave it: each 512-byte sector below length
  // new (newSector) or as it was (past the old end: zero).
  constexpr std::size_t kSector = 512;
  const auto cut = [](const std::vector<std::uint8_t>& old, const std::vector<std::uint8_t>& now, std::size_t length,
                      const std::function<bool(std::size_t)>& newSector) {
    std::vector<std::uint8_t> disk(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
      if (newSector(i / kSector)) {
        disk[i] = now[i];
      } else if (i < old.size()) {
        disk[i] = old[i];
      }
    }
    return disk;
  };
  const auto lengths = [&](const std::vector<std::uint8_t>& old, const std::vector<std::uint8_t>& now) {
    std::vector<std::size_t> out{old.size(), now.size()};
    for (std::size_t at = (old.size() / kSector + 1) * kSector; at < now.size(); at += kSector) out.push_back(at);
    return out;
  };
  const auto dbfLengths = lengths(before.dbf, after.dbf);
  const auto mdxLengths = lengths(before.mdx, after.mdx);
  struct Cut {
    std::string name;
    Disk disk;
  };
  std::vector<Cut> cuts;
  const auto add = [&](std::string name, std::size_t dbfLength, std::size_t mdxLength,
                       const std::function<bool(std::size_t)>& dbfNew, const std::function<bool(std::size_t)>& mdxNew) {
    Disk d = written;
    d.dbf = cut(before.dbf, after.dbf, dbfLength, dbfNew);
    d.mdx = cut(before.mdx, after.mdx, mdxLength, mdxNew);
    cuts.push_back({std::move(name), std::move(d)});
  };
  const auto all = [](std::size_t) { return true; };
  const auto none = [](std::size_t) { return false; };
  const auto headerOnly = [](std::size_t s) { return s == 0; };
  const auto allButHeader = [](std::size_t s) { return s != 0; };
  for (const std::size_t dbfLength : {before.dbf.size(), after.dbf.size()}) {
    const std::string at = dbfLength == before.dbf.size() ? " (the DBF at its old length)" : " (at its new length)";
    add("the count on disk, no record" + at, dbfLength, after.mdx.size(), headerOnly, all);
    add("the count on disk, no record, no index page" + at, dbfLength, before.mdx.size(), headerOnly, none);
    add("every record, not the count" + at, dbfLength, after.mdx.size(), allButHeader, all);
    add("the index, nothing of the DBF" + at, dbfLength, after.mdx.size(), none, all);
  }
  std::mt19937 random(20261220);
  for (int trial = 0; trial < 150; ++trial) {
    const std::size_t dbfLength = dbfLengths[random() % dbfLengths.size()];
    const std::size_t mdxLength = mdxLengths[random() % mdxLengths.size()];
    const std::uint32_t dbfMask = static_cast<std::uint32_t>(random()), mdxMask = static_cast<std::uint32_t>(random());
    add("sectors at random, trial " + std::to_string(trial), dbfLength, mdxLength,
        [dbfMask](std::size_t s) { return ((dbfMask >> (s % 32)) & 1U) != 0; },
        [mdxMask](std::size_t s) { return ((mdxMask >> (s % 32)) & 1U) != 0; });
  }

  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    restore(dir, c.disk);
    std::string refused;
    try {
      auto table = dbf::Table::open(path);
      EXPECT_EQ(table->recordCount(), 60u);
      const auto report = table->verify();
      EXPECT_TRUE(report.ok) << report.problems.front();
    } catch (const dbf::EngineError& e) {
      refused = e.what();
    }
    EXPECT_EQ(refused, "") << "the rollback was refused";
    EXPECT_TRUE(snapshot(dir).sameTable(before)) << "the files are not as before the post";
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ.1")));
  }
  std::printf("[          ] %zu orders a power cut may leave, each rolled back\n", cuts.size());
}

// Kills an appender of row 700 to the table in dir (T.DBF, as before) at
// its first write after which it leaves an unfinished journal (and, when
// changed, files that differ from before), and returns that write's number;
// -1 when no write does. The table is left in that state.
long killAppenderLeavingAJournal(const TempFolder& dir, const Disk& before, bool changed) {
  for (long killAt = 0; killAt < 40; ++killAt) {
    restore(dir, before);
    inChild([&] {
      auto table = dbf::Table::open(dir.file("T.DBF"));
      dbf::detail::File::failIoAfterForTesting(killAt, SIGKILL);
      table->append(fill(table->blankRecord(), row(700)));
      return 0;
    });
    if (dbf::detail::Journal::isUnfinished(dir.file("T.VTJ")) && (!changed || !snapshot(dir).sameTable(before)))
      return killAt;
  }
  return -1;
}

TEST(TableCrash, AReaderThatMayNotWriteRefusesADeadWritersPostAndLeavesItForOneThatMay) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 60);
  const Disk before = snapshot(dir);
  // The first write after which a killed appender leaves an unfinished journal.
  const long killAt = killAppenderLeavingAJournal(dir, before, false);
  ASSERT_GE(killAt, 0);
  restore(dir, before);
  for (const char* name : {"T.DBF", "T.MDX"}) ::chmod(dir.file(name).c_str(), 0444);
  // A reader that may only read: another user (or, not running as root,
  // this one, the files being read-only).
  const auto mayOnlyRead = [] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(30);
  };
  const std::string message =
      "The table holds a change that a program stopped in the middle of; only a program that may write the table "
      "can undo it.\nFile: " + dir.file("T.VTJ") + "\nTable: " + path;

  // One reader is open before the writer dies, one opens after.
  int ready[2], go[2], said[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(said), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    mayOnlyRead();
    std::string out;
    try {
      dbf::OpenOptions options;
      options.readOnly = true;
      auto table = dbf::Table::open(path, options);
      walk(*table, 0);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(31);
      for (const std::function<void()>& read : std::vector<std::function<void()>>{
               [&] { walk(*table, 0); }, [&] { table->recordCount(); }, [&] { table->readRecord(1); }}) {
        try {
          read();
          out += "read|";
        } catch (const dbf::EngineError& e) {
          out += std::string(e.what()) + "|";
        }
      }
      try {
        dbf::Table::open(path, options);
        out += "opened|";
      } catch (const dbf::EngineError& e) {
        out += std::string(e.what()) + "|";
      }
    } catch (const std::exception& e) {
      out = std::string("failed: ") + e.what();
    }
    [[maybe_unused]] const auto w = ::write(said[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(said[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const int writer = inChild([&] {
    auto table = dbf::Table::open(path);
    dbf::detail::File::failIoAfterForTesting(killAt, SIGKILL);
    table->append(fill(table->blankRecord(), row(700)));
    return 0;
  });
  ASSERT_EQ(writer, kKilled);
  const Disk torn = snapshot(dir);
  ASSERT_TRUE(torn.hasJournal);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_EQ(out, message + "|" + message + "|" + message + "|" + message + "|");
  const Disk now = snapshot(dir);
  EXPECT_TRUE(now.sameTable(torn) && now.vtj == torn.vtj) << "a reader that may not write changed the files";

  // One that may write finishes it.
  for (const char* name : {"T.DBF", "T.MDX"}) ::chmod(dir.file(name).c_str(), 0644);
  auto table = dbf::Table::open(path);
  EXPECT_TRUE(snapshot(dir).sameTable(before));
  expectTagsRight(*table);
}

TEST(TableCrash, AnOpenerThroughALinkToTheTableFindsADeadWritersJournal) {
  // The writer opened the table in its own folder; others reach the same
  // files through links, in another folder, under the same or another name.
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 60);
  const Disk before = snapshot(dir);
  // Killed after it changed the files: a committed journal to roll back.
  ASSERT_GE(killAppenderLeavingAJournal(dir, before, true), 0);
  const Disk torn = snapshot(dir);
  const auto links = dir.file("links");
  std::filesystem::create_directory(links);
  for (const char* name : {"T", "CATALOG"}) {
    SCOPED_TRACE(name);
    restore(dir, torn);
    const std::string linked = links + "/" + name;
    std::filesystem::remove(linked + ".DBF");
    std::filesystem::remove(linked + ".MDX");
    std::filesystem::create_symlink(path, linked + ".DBF");
    std::filesystem::create_symlink(dir.file("T.MDX"), linked + ".MDX");
    {
      auto table = dbf::Table::open(linked + ".DBF");
      EXPECT_TRUE(snapshot(dir).sameTable(before)) << "the dead writer's post is still there";
      EXPECT_EQ(table->recordCount(), 60u);
      expectTagsRight(*table);
      table->append(fill(table->blankRecord(), row(701)));
    }
    EXPECT_FALSE(std::filesystem::exists(linked + ".VTJ"));
    // The dead writer's post is gone, the linked opener's is there once.
    auto direct = dbf::Table::open(path);
    EXPECT_EQ(direct->recordCount(), 61u);
    expectTagsRight(*direct);
    EXPECT_FALSE(dbf::detail::Journal::isUnfinished(dir.file("T.VTJ")));
  }
}

TEST(TableCrash, AFullDiskLeavesTheTableByteIdentical) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  // A DBF larger than its index and far larger than one post's journal, so
  // that the limit stops the table's growth and nothing else: under a
  // file-size limit even a rollback cannot write past it.
  build(path, {kTags[0]}, 2000);
  const auto dbfBefore = dbftest::readFile(path);
  const auto mdxBefore = dbftest::readFile(dir.file("T.MDX"));
  struct Case {
    const char* name;
    rlim_t limit;
  };
  const std::vector<Case> cases = {
      {"the journal cannot be written", 140},
      {"the table cannot grow", static_cast<rlim_t>(dbfBefore.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      std::string said = "no error";
      try {
        auto table = dbf::Table::open(path);
        const rlimit limit{c.limit, c.limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        table->append(fill(table->blankRecord(), row(900)));
      } catch (const dbf::EngineError& e) {
        said = std::to_string(static_cast<int>(e.code())) + " " + e.text();
      }
      [[maybe_unused]] const auto w = ::write(out[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(out[1]);
    const std::string said = drain(out[0]);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(said, std::to_string(static_cast<int>(dbf::ErrorCode::DiskFull)) + " Insufficient disk space.");
    EXPECT_EQ(dbftest::readFile(path), dbfBefore);
    EXPECT_EQ(dbftest::readFile(dir.file("T.MDX")), mdxBefore);
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ")));
  }
}

// The table's files gain a second, hard-linked name in another folder (a
// restore, a backup tool, two shares of one disk): before a writer opens
// them, while it is open, or while it is in the middle of a post, which it
// then dies in. No name takes a post while both exist, so no recovery
// through one name undoes what was acknowledged through the other; the
// name the writer posted through finds its journal. Once the second name
// is gone, the table takes posts again, and every acknowledged one is there.
TEST(TableCrash, TwoNamesOfOneTableNeverLoseAnAcknowledgedPost) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 60);
  const Disk before = snapshot(dir);
  const auto other = dir.file("other");
  std::filesystem::create_directory(other);
  const std::string second = other + "/T.DBF";
  const auto link = [&] {
    ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
    ASSERT_EQ(::link(dir.file("T.MDX").c_str(), (other + "/T.MDX").c_str()), 0);
  };
  const auto unlink = [&] {
    std::filesystem::remove(second);
    std::filesystem::remove(other + "/T.MDX");
  };
  const auto refusal = [](const std::string& table, const char* file) {
    return "The table can only be opened for reading.\nFile: " + table + "\nThe " + file +
           " file has 2 names (hard links): a change cut short through one of them could not be undone through "
           "another, so no name takes changes.";
  };
  const auto messageOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::ReadOnlyFile);
      return std::string(e.what());
    }
    return std::string("accepted");
  };

  // Both names there before anybody opens: read only, through either.
  link();
  for (const std::string& name : {path, second}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(messageOf([&] { dbf::Table::open(name); }), refusal(name, "table"));
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    EXPECT_EQ(dbf::Table::open(name, readOnly)->recordCount(), 60u);
  }
  unlink();

  // A writer open before the second name appeared: its next post is refused.
  {
    auto writer = dbf::Table::open(path);
    link();
    EXPECT_EQ(messageOf([&] { writer->append(fill(writer->blankRecord(), row(400))); }), refusal(path, "table"));
    EXPECT_EQ(messageOf([&] { writer->markDeleted(3); }), refusal(path, "table"));
    EXPECT_TRUE(snapshot(dir).sameTable(before));
    unlink();
  }

  // A writer that dies in its post, at each write, cut and sync, once the
  // second name appeared after its post passed its checks.
  int points = 0;
  for (long k = 0;; ++k) {
    SCOPED_TRACE("the writer dies at I/O " + std::to_string(k));
    restore(dir, before);
    const int writer = inChild([&] {
      auto table = dbf::Table::open(path);
      dbf::detail::File::failIoAfterForTesting(k, SIGKILL);
      table->append(fill(table->blankRecord(), row(500)));
      return faultOutcome();
    });
    ASSERT_TRUE(writer == kKilled || writer == kFaultNeverFired) << writer;
    const bool acknowledged = writer == kFaultNeverFired;
    link();
    ++points;
    // A post through the second name, as the program reached by it tries.
    EXPECT_EQ(messageOf([&] {
                auto table = dbf::Table::open(second);
                table->append(fill(table->blankRecord(), row(600)));
              }),
              refusal(second, "table"));
    // Through the name it posted by, its journal is found and finished.
    {
      dbf::OpenOptions readOnly;
      readOnly.readOnly = true;
      auto table = dbf::Table::open(path, readOnly);
      EXPECT_FALSE(dbf::detail::Journal::isUnfinished(dir.file("T.VTJ")));
      const std::uint32_t count = table->recordCount();
      EXPECT_TRUE(count == 60u || count == 61u) << count;
      if (acknowledged) {
        EXPECT_EQ(count, 61u) << "an acknowledged post was lost";
      }
      const auto report = table->verify();
      EXPECT_TRUE(report.ok) << report.problems.front();
    }
    // With one name again, it takes posts; both names' files are one.
    unlink();
    std::uint32_t expected = 0;
    {
      auto table = dbf::Table::open(path);
      expected = table->recordCount() + 1;
      EXPECT_EQ(table->append(fill(table->blankRecord(), row(700))), expected);
      expectTagsRight(*table);
    }
    EXPECT_EQ(dbf::Table::open(path)->recordCount(), expected);
    if (acknowledged) break;
  }
  std::printf("[          ] %d kill points with a second name\n", points);
}

// A writer dies in the middle of a post after another program put a table
// of the same structure and record count under the names (a restored copy
// renamed over them, or copied over them in place). Its journal belongs to
// the files it wrote, not to these: it is set aside with a message naming
// the journal, where it went and the table, and the files are left exactly
// as the other program put them.
TEST(TableCrash, ADeadWritersJournalIsSetAsideWhenAnotherTableTookItsNames) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 60);
  const Disk before = snapshot(dir);
  TempFolder elsewhere;
  build(elsewhere.file("T.DBF"), kTags, 60, 1000);  // the same columns and tags and count, other rows
  const auto copyDbf = dbftest::readFile(elsewhere.file("T.DBF"));
  const auto copyMdx = dbftest::readFile(elsewhere.file("T.MDX"));
  std::vector<std::uint32_t> copyOrder;
  for (const auto& [key, recno] : walk(*dbf::Table::open(elsewhere.file("T.DBF")), 0)) copyOrder.push_back(recno);

  struct Swap {
    const char* name;
    std::function<void()> put;
  };
  const std::vector<Swap> swaps = {
      {"renamed over the table",
       [&] {
         dbftest::writeFile(dir.file("NEW.DBF"), copyDbf);
         dbftest::writeFile(dir.file("NEW.MDX"), copyMdx);
         std::filesystem::rename(dir.file("NEW.DBF"), path);
         std::filesystem::rename(dir.file("NEW.MDX"), dir.file("T.MDX"));
       }},
      {"copied over the table in place",
       [&] {
         dbftest::writeFile(path, copyDbf);
         dbftest::writeFile(dir.file("T.MDX"), copyMdx);
       }},
  };
  int setAside = 0;
  for (const Swap& swap : swaps) {
    for (long k = 0; k < 40; ++k) {
      SCOPED_TRACE(std::string(swap.name) + ", the writer dies at I/O " + std::to_string(k));
      restore(dir, before);
      const int writer = inChild([&] {
        auto table = dbf::Table::open(path);
        dbf::detail::File::failIoAfterForTesting(k, SIGKILL);
        table->append(fill(table->blankRecord(), row(500)));
        return faultOutcome();
      });
      if (writer == kFaultNeverFired) break;
      ASSERT_EQ(writer, kKilled);
      // The files are written only once the journal is committed: a writer
      // that changed them and left its journal unspent left one to apply.
      // Otherwise it may have left a committed journal too, one it never
      // finished writing, or a spent one.
      const bool changed = !snapshot(dir).sameTable(before);
      const bool unfinished = dbf::detail::Journal::isUnfinished(dir.file("T.VTJ"));
      const auto journal = unfinished ? dbftest::readFile(dir.file("T.VTJ")) : std::vector<std::uint8_t>{};
      swap.put();
      std::string said = "opened";
      try {
        dbf::Table::open(path);
      } catch (const dbf::EngineError& e) {
        EXPECT_EQ(e.code(), dbf::ErrorCode::JournalMismatch);
        said = e.what();
      }
      if ((changed && unfinished) || said != "opened") {
        ++setAside;
        EXPECT_EQ(said.substr(0, said.find('\n', said.find("Index: "))),
                  "The table's files are not the ones its rollback journal was written for; it was not applied."
                  "\nFile: " + dir.file("T.VTJ") + "\nSet aside as: " + dir.file("T.VTJ.1") + "\nTable: " + path +
                      "\nIndex: " + dir.file("T.MDX"));
        EXPECT_EQ(dbftest::readFile(dir.file("T.VTJ.1")), journal) << "the journal was not kept";
      } else {
        EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ.1")));
      }
      EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ")));
      EXPECT_EQ(dbftest::readFile(path), copyDbf) << "the other program's table was changed";
      EXPECT_EQ(dbftest::readFile(dir.file("T.MDX")), copyMdx) << "the other program's index was changed";
      // The next open goes on with the table as the other program left it.
      auto table = dbf::Table::open(path);
      EXPECT_EQ(table->recordCount(), 60u);
      std::vector<std::uint32_t> order;
      for (const auto& [key, recno] : walk(*table, 0)) order.push_back(recno);
      EXPECT_EQ(order, copyOrder);
      EXPECT_TRUE(table->verify().ok);
      std::filesystem::remove(dir.file("T.VTJ.1"));
    }
  }
  EXPECT_GT(setAside, 10);
  std::printf("[          ] %d dead writers' journals set aside\n", setAside);
}

}  // namespace
