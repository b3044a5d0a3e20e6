// Posts a crash cannot tear: a writer killed at any instant, a write that
// fails at any point, a disk that fills. Afterwards the table opens, verify
// is clean, and every post that returned is there exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "DbfFixture.h"
#include "File.h"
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
      if (torn) dbf::detail::File::failWritesAfterForTesting(writes, SIGKILL);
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
      dbf::detail::File::failWritesAfterForTesting(killAt, SIGKILL);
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

TEST(TableCrash, AWriteFailingAtAnyPointLeavesBothFilesByteIdentical) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kTags, 60);
  auto table = dbf::Table::open(path);
  const std::vector<std::pair<const char*, std::function<void()>>> posts = {
      {"append", [&] { table->append(fill(table->blankRecord(), row(500))); }},
      {"rewrite", [&] { table->rewrite(3, fill(table->readRecord(3), row(501))); }},
      {"delete", [&] { table->markDeleted(4); }},
  };
  for (const auto& [name, post] : posts) {
    for (long failAt = 0; failAt < 100; ++failAt) {
      SCOPED_TRACE(std::string(name) + ", write " + std::to_string(failAt) + " fails");
      const auto dbfBefore = dbftest::readFile(path);
      const auto mdxBefore = dbftest::readFile(dir.file("T.MDX"));
      dbf::detail::File::failWritesAfterForTesting(failAt);
      bool failed = false;
      try {
        post();
      } catch (const dbf::EngineError& e) {
        failed = true;
        EXPECT_EQ(e.code(), dbf::ErrorCode::DiskFull);
        EXPECT_EQ(e.text(), "Insufficient disk space.");
      }
      dbf::detail::File::failWritesAfterForTesting(-1);
      if (!failed) break;  // every write of the post was tried
      ASSERT_LT(failAt, 99) << "the post never succeeds";
      EXPECT_EQ(dbftest::readFile(path), dbfBefore);
      EXPECT_EQ(dbftest::readFile(dir.file("T.MDX")), mdxBefore);
      EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ")));
    }
  }
  expectTagsRight(*table);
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

}  // namespace
