// The post's invariants (post/Post.h): the checker names the one a state
// breaks, a post broken at a step is stopped before it writes anything
// wrong, and a change that could not be undone keeps every later post out
// until a recovery undoes it.
#include "post/Post.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DbfFixture.h"
#include "TableWriteFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"
#include "os/File.h"
#include "post/Journal.h"

namespace {

using dbf::detail::File;
using dbf::detail::Journal;
using dbf::detail::Post;
using dbftest::TempFolder;
using namespace writetest;

const std::vector<dbf::TagDefinition> kTags = {{"KEY", "KEY", "", false, false}};

// A post that keeps every invariant, as it stands at step.
Post::Facts sound(Post::Step step, bool appending) {
  Post::Facts f;
  f.appending = appending;
  f.hasIndex = true;
  f.recordLocked = true;  // an append's: the new number's
  f.headerExclusive = true;
  f.appendLocked = appending;
  f.indexExclusive = true;
  f.filesChecked = true;
  f.structureChecked = step != Post::Step::Begin;
  // A rewrite of record 10 of 10; an append of two records after them.
  f.countBefore = 10;
  f.appended = appending ? 2 : 0;
  if (step == Post::Step::Commit) f.countWritten = appending ? 12 : 10;
  switch (step) {
    case Post::Step::Begin: f.journal = Journal::State::Idle; break;
    case Post::Step::Commit: f.journal = Journal::State::Collecting; break;
    case Post::Step::Write: f.journal = Journal::State::Committed; break;
    case Post::Step::Spend: f.journal = Journal::State::Synced; break;
    case Post::Step::Done: f.journal = Journal::State::Idle; break;
    case Post::Step::Restore: f = {}; f.hasIndex = f.headerExclusive = f.indexExclusive = true; break;
  }
  if (step == Post::Step::Commit) {
    f.writes = {{"index page", 1024, 512, true, true, true},
                {"record", 417, appending ? 81u : 40u, true, true, true},
                {"header", 0, 32, true, true, true}};
    if (appending) f.counters = {{1002, 1002}};  // the column holds up to 1001
  }
  return f;
}

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::InvalidArgument);
    return e.what();
  }
  return "";
}

TEST(Post, TheCheckerNamesTheInvariantAStepBreaks) {
  using Step = Post::Step;
  struct Case {
    const char* name;
    Step step;
    bool appending;
    std::function<void(Post::Facts&)> breakIt;
    const char* message;  // empty: the facts keep every invariant
  };
  const auto keep = [](Post::Facts&) {};
  const std::vector<Case> cases = {
      {"a sound append begins", Step::Begin, true, keep, ""},
      {"a sound rewrite is committed", Step::Commit, false, keep, ""},
      {"a sound append writes", Step::Write, true, keep, ""},
      {"a sound append of two records is committed", Step::Commit, true, keep, ""},
      {"a sound delete is spent", Step::Spend, false, keep, ""},
      {"a sound append is done", Step::Done, true, keep, ""},
      {"a sound recovery restores", Step::Restore, false, keep, ""},
      {"a table without an index takes no index lock", Step::Commit, true,
       [](Post::Facts& f) { f.hasIndex = f.indexExclusive = false; }, ""},
      {"the header lock held shared", Step::Commit, true, [](Post::Facts& f) { f.headerExclusive = false; },
       "Post invariant 1 broken before the journal is committed: the header lock is not held exclusively."},
      {"the index lock let go", Step::Write, false, [](Post::Facts& f) { f.indexExclusive = false; },
       "Post invariant 1 broken before the files are written: the index lock is not held exclusively."},
      {"an append without the append lock", Step::Begin, true, [](Post::Facts& f) { f.appendLocked = false; },
       "Post invariant 1 broken before the journal begins: the append lock is not held."},
      {"a delete without its record's lock", Step::Spend, false, [](Post::Facts& f) { f.recordLocked = false; },
       "Post invariant 1 broken before the journal is spent: the record's lock is not held."},
      {"an append without the locks of its numbers", Step::Write, true, [](Post::Facts& f) { f.recordLocked = false; },
       "Post invariant 1 broken before the files are written: the new records' locks are not held."},
      {"the files not checked", Step::Begin, false, [](Post::Facts& f) { f.filesChecked = false; },
       "Post invariant 2 broken before the journal begins: the files were not checked to be the ones opened."},
      {"the table's structure not checked", Step::Commit, false, [](Post::Facts& f) { f.structureChecked = false; },
       "Post invariant 2 broken before the journal is committed: the table's structure was not checked as verify "
       "checks it."},
      {"an autoincrement number the column holds", Step::Commit, true,
       [](Post::Facts& f) { f.counters[0].given = 500; },
       "Post invariant 13 broken before the journal is committed: the autoincrement value 500 is one the column "
       "holds (it holds up to 1001)."},
      {"no journal begun", Step::Commit, true, [](Post::Facts& f) { f.journal = Journal::State::Idle; },
       "Post invariant 3 broken before the journal is committed: the journal was not begun afresh."},
      {"the header without its before-image", Step::Commit, true,
       [](Post::Facts& f) { f.writes[2].imaged = false; },
       "Post invariant 4 broken before the journal is committed: the header at offset 0 (32 bytes) has no "
       "before-image."},
      {"the record written where it does not lie", Step::Commit, false,
       [](Post::Facts& f) { f.writes[1].allowed = false; },
       "Post invariant 5 broken before the journal is committed: the record at offset 417 (40 bytes) is not a "
       "post's to write."},
      {"the files written before the journal is durable", Step::Write, true,
       [](Post::Facts& f) { f.journal = Journal::State::Collecting; },
       "Post invariant 6 broken before the files are written: the journal is not committed and synced."},
      {"the journal spent before the files are synced", Step::Spend, false,
       [](Post::Facts& f) { f.journal = Journal::State::Committed; },
       "Post invariant 7 broken before the journal is spent: the files are not synced."},
      {"the records journalled without the bytes they write", Step::Commit, true,
       [](Post::Facts& f) { f.writes[1].recorded = false; },
       "Post invariant 14 broken before the journal is committed: the record at offset 417 (81 bytes) is not in the "
       "journal with the bytes it writes."},
      {"an append of two that counts one", Step::Commit, true, [](Post::Facts& f) { f.countWritten = 11; },
       "Post invariant 14 broken before the journal is committed: the header counts 11 records; the table holds 10 "
       "and the post appends 2."},
      {"a rewrite that moves the count", Step::Commit, false, [](Post::Facts& f) { f.countWritten = 11; },
       "Post invariant 14 broken before the journal is committed: the header counts 11 records; the table holds 10 "
       "and the post appends 0."},
      {"done with the journal not spent", Step::Done, true,
       [](Post::Facts& f) { f.journal = Journal::State::Synced; },
       "Post invariant 8 broken as the post is done: the journal is not spent."},
      {"a recovery without the index lock", Step::Restore, false,
       [](Post::Facts& f) { f.indexExclusive = false; },
       "Post invariant 11 broken before a recovery restores the files: the index lock is not held exclusively."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Post::Facts facts = sound(c.step, c.appending);
    c.breakIt(facts);
    EXPECT_EQ(messageOf([&] { Post::check(c.step, facts); }), c.message);
  }
}

struct Files {
  std::vector<std::uint8_t> dbf, mdx;
  bool operator==(const Files&) const = default;
};

Files filesOf(const TempFolder& dir) {
  return {dbftest::readFile(dir.file("T.DBF")), dbftest::readFile(dir.file("T.MDX"))};
}

TEST(Post, APostBrokenAtAStepIsStoppedBeforeItWritesAnythingWrong) {
  if (!Post::kChecked) GTEST_SKIP() << "the checker runs only in builds without NDEBUG";
  struct Case {
    const char* name;
    Post::Fault fault;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the index lock let go of early", Post::Fault::LetGoOfIndexLock,
       "Post invariant 1 broken before the journal is committed: the index lock is not held exclusively."},
      {"the header's before-image skipped", Post::Fault::SkipHeaderImage,
       "Post invariant 4 broken before the journal is committed: the header at offset 0 (32 bytes) has no "
       "before-image."},
      {"the files written before the commit", Post::Fault::WriteBeforeCommit,
       "Post invariant 6 broken before the files are written: the journal is not committed and synced."},
      {"the journal spent unsynced", Post::Fault::SkipFileSync,
       "Post invariant 7 broken before the journal is spent: the files are not synced."},
      {"the header journalled without the count it writes", Post::Fault::HeaderImagedOnly,
       "Post invariant 14 broken before the journal is committed: the header at offset 0 (32 bytes) is not in the "
       "journal with the bytes it writes."},
  };
  const std::vector<std::pair<const char*, std::function<void(dbf::Table&)>>> posts = {
      {"append", [](dbf::Table& t) { t.append(fill(t.blankRecord(), row(900))); }},
      {"append of many",
       [](dbf::Table& t) {
         t.appendAll({fill(t.blankRecord(), row(910)), fill(t.blankRecord(), row(911)),
                      fill(t.blankRecord(), row(912))});
       }},
      {"rewrite", [](dbf::Table& t) { t.rewrite(2, fill(t.readRecord(2), row(901))); }},
      {"delete", [](dbf::Table& t) { t.markDeleted(3); }},
  };
  for (const auto& entry : posts) {
    // Named, not a structured binding: a lambda may not capture one in clang 14.
    const char* postName = entry.first;
    const auto& post = entry.second;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(postName) + ", " + c.name);
      TempFolder dir;
      build(dir.file("T.DBF"), kTags, 40);
      const Files before = filesOf(dir);
      auto table = dbf::Table::open(dir.file("T.DBF"));
      Post::breakNextPostForTesting(c.fault);
      EXPECT_EQ(messageOf([&] { post(*table); }), c.message);
      EXPECT_TRUE(filesOf(dir) == before) << "the broken post changed the files";
      EXPECT_FALSE(Journal::isUnfinished(dir.file("T.VTJ")));
      // The next post is whole.
      post(*table);
      EXPECT_FALSE(filesOf(dir) == before);
      expectTagsRight(*table);
    }
  }
}

// The first fault points at which an append fails after its commit and its
// own rollback fails too, leaving the journal unfinished: k counts I/O
// from the append's start, j from that first fault.
struct FailedRollback {
  long k = -1, j = -1;
};

FailedRollback findFailedRollback(const TempFolder& dir, const Files& before) {
  for (long k = 0; k < 40; ++k) {
    for (long j = 0; j < 12; ++j) {
      dbftest::writeFile(dir.file("T.DBF"), before.dbf);
      dbftest::writeFile(dir.file("T.MDX"), before.mdx);
      std::filesystem::remove(dir.file("T.VTJ"));
      auto table = dbf::Table::open(dir.file("T.DBF"));
      File::failIoAfterForTesting(k);
      File::thenFailIoAfterForTesting(j);
      try {
        table->append(fill(table->blankRecord(), row(700)));
      } catch (const dbf::EngineError&) {
      }
      const bool unfinished = Journal::isUnfinished(dir.file("T.VTJ"));
      File::failIoAfterForTesting(-1);
      if (unfinished) return {k, j};
    }
  }
  return {};
}

TEST(Post, AChangeThatCouldNotBeUndoneKeepsEveryLaterPostOutUntilItIs) {
  TempFolder dir;
  build(dir.file("T.DBF"), kTags, 40);
  const Files before = filesOf(dir);
  const FailedRollback at = findFailedRollback(dir, before);
  ASSERT_GE(at.k, 0) << "no fault point leaves a failed rollback";

  dbftest::writeFile(dir.file("T.DBF"), before.dbf);
  dbftest::writeFile(dir.file("T.MDX"), before.mdx);
  std::filesystem::remove(dir.file("T.VTJ"));
  auto table = dbf::Table::open(dir.file("T.DBF"));
  File::failIoAfterForTesting(at.k);
  File::thenFailIoAfterForTesting(at.j);
  EXPECT_THROW(table->append(fill(table->blankRecord(), row(700))), dbf::EngineError);
  ASSERT_TRUE(Journal::isUnfinished(dir.file("T.VTJ")));

  // The next post tries to undo it first; where that fails again (its
  // first write, and the cut or write after it), the post is refused with
  // the reason, and nothing is written.
  const Files torn = filesOf(dir);
  File::failIoAfterForTesting(0);
  File::thenFailIoAfterForTesting(0);
  try {
    table->append(fill(table->blankRecord(), row(701)));
    ADD_FAILURE() << "a post was taken over a change that could not be undone";
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::RecoveryNeeded);
    EXPECT_EQ(e.text(),
              "A change to the table failed half way and could not be undone; the table takes no further change "
              "until it is. Open the table again.");
    ASSERT_GE(e.details().size(), 3u);
    EXPECT_EQ(e.details()[0], "File: " + dir.file("T.VTJ"));
    EXPECT_EQ(e.details()[1], "Table: " + dir.file("T.DBF"));
  }
  File::failIoAfterForTesting(-1);
  EXPECT_TRUE(Journal::isUnfinished(dir.file("T.VTJ")));
  EXPECT_TRUE(filesOf(dir) == torn);

  // A read undoes it; then posts are taken again, and the failed append is
  // nowhere.
  EXPECT_EQ(table->recordCount(), 40u);
  EXPECT_TRUE(filesOf(dir) == before);
  table->append(fill(table->blankRecord(), row(702)));
  EXPECT_EQ(table->recordCount(), 41u);
  EXPECT_EQ(table->readRecord(41).value(2).value_or(""), row(702).title);
  expectTagsRight(*table);
}

}  // namespace
