// A scattered walk's batches (DbfFile::readMany under Walk Order::Scattered),
// read by positioned reads on the caller's thread and on helper threads:
// checked against the bytes the table was laid down with.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "DbfFixture.h"
#include "dbf/DbfFile.h"
#include "engine/EngineError.h"

namespace {

using dbf::detail::DbfFile;
using dbf::detail::File;
using dbf::detail::RecordSource;
using dbftest::HelpersForTest;
using dbftest::TempFolder;

constexpr std::uint32_t kRows = 6000;

// A table of kRows records of 400 bytes, each of its own bytes, so that a
// few hundred at random lie apart (far more reads than records joined);
// the file's bytes kept as the model every read is checked against.
struct Laid {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::size_t header = 0;
  std::size_t length = 0;

  explicit Laid(const TempFolder& dir) : path(dir.file("T.DBF")) {
    dbftest::DbfImage image;
    image.fields = {{"NAME", 'C', 40}, {"NOTE", 'C', 255}, {"MORE", 'C', 104}};
    std::mt19937 random(11);
    for (std::uint32_t r = 1; r <= kRows; ++r) {
      std::string record = " row " + std::to_string(r);
      while (record.size() < 400) record += static_cast<char>('a' + random() % 26);
      image.records.push_back(record);
    }
    bytes = image.bytes();
    header = image.headerLength();
    length = image.recordLength();
    dbftest::writeFile(path, bytes);
  }
  std::vector<std::uint8_t> record(std::uint32_t recno) const {
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(header + (recno - 1) * length);
    return {at, at + static_cast<std::ptrdiff_t>(length)};
  }
};

// One batch's buffers, filled with a byte no record holds.
struct Reads {
  std::vector<std::uint32_t> recnos;
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<std::uint8_t*> outs;
  std::vector<std::uint8_t> ok;

  Reads(std::vector<std::uint32_t> asked, std::size_t length)
      : recnos(std::move(asked)), records(recnos.size(), std::vector<std::uint8_t>(length, 0xEE)), ok(recnos.size(), 7) {
    for (auto& r : records) outs.push_back(r.data());
  }
  void from(DbfFile& table) { table.readMany(recnos.size(), recnos.data(), outs.data(), ok.data()); }
};

std::vector<std::uint32_t> scattered(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> place(1, kRows);
  std::vector<std::uint32_t> out(n);
  for (auto& r : out) r = place(random);
  return out;
}

TEST(ScatteredReads, EveryBatchReadsExactlyTheRecordsAsked) {
  TempFolder dir;
  const Laid laid(dir);
  std::vector<std::uint32_t> all(kRows);
  std::iota(all.rbegin(), all.rend(), 1U);  // every record, last first
  std::vector<std::uint32_t> oddOnes = {0, 1, 1, kRows, kRows + 1, 0xFFFFFFFF, 5, 5, 5, 4, 6, kRows, 0};
  for (const std::uint32_t r : scattered(40, 3)) oddOnes.push_back(r);
  std::vector<std::uint32_t> neighbours = scattered(600, 4);
  for (std::uint32_t r = 2000; r < 2400; ++r) neighbours.push_back(r);  // one run after another
  std::shuffle(neighbours.begin(), neighbours.end(), std::mt19937(5));
  struct Case {
    const char* name;
    std::vector<std::uint32_t> recnos;
  };
  const std::vector<Case> cases = {
      {"one record", {4321}},
      {"a screenful, too few to hand over", scattered(7, 1)},
      {"one leaf's entries", scattered(64, 2)},
      {"several leaves', close ones joined", neighbours},
      {"duplicates and numbers outside the table", oddOnes},
      {"every record, in runs as long as they go", all},
  };
  for (const unsigned helpers : {0U, 3U}) {
    const HelpersForTest asked(helpers);
    DbfFile table(File(laid.path, File::Mode::ReadOnly), 1252);
    RecordSource::Walk walk(table, RecordSource::Order::Scattered);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", helpers " + std::to_string(helpers));
      Reads reads(c.recnos, laid.length);
      reads.from(table);
      for (std::size_t i = 0; i < c.recnos.size(); ++i) {
        const std::uint32_t r = c.recnos[i];
        const bool inTable = r >= 1 && r <= kRows;
        ASSERT_EQ(reads.ok[i], inTable ? 1 : 0) << "record " << r << " at " << i;
        if (inTable) {
          ASSERT_EQ(reads.records[i], laid.record(r)) << "record " << r << " at " << i;
        }
      }
    }
    EXPECT_EQ(table.helpers(), helpers);
  }
}

// Another program cuts the file while batches are read: a record is read
// whole, as laid down, or not at all; one the cut left is always read.
TEST(ScatteredReads, AFileCutMidWalkReadsWhatItStillHolds) {
  TempFolder dir;
  const Laid laid(dir);
  constexpr std::uint32_t kLeft = 2500;
  const HelpersForTest asked(3);
  DbfFile table(File(laid.path, File::Mode::ReadOnly), 1252);
  RecordSource::Walk walk(table, RecordSource::Order::Scattered);
  pid_t cutter = -1;
  for (unsigned batch = 0; batch < 12; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    if (batch == 3) {
      cutter = ::fork();
      ASSERT_GE(cutter, 0);
      if (cutter == 0) {
        // Through a record, so that the last one left is followed by half of one.
        const auto size = static_cast<off_t>(laid.header + kLeft * laid.length + laid.length / 2);
        ::_exit(::truncate(laid.path.c_str(), size) == 0 ? 0 : 1);
      }
    }
    if (batch == 9) {
      int status = 0;
      ASSERT_EQ(::waitpid(cutter, &status, 0), cutter);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Reads reads(scattered(300, 20 + batch), laid.length);
    reads.from(table);
    for (std::size_t i = 0; i < reads.recnos.size(); ++i) {
      const std::uint32_t r = reads.recnos[i];
      if (r <= kLeft || batch < 3) {
        ASSERT_EQ(reads.ok[i], 1) << "record " << r;
      }
      if (batch >= 9 && r > kLeft) {
        ASSERT_EQ(reads.ok[i], 0) << "record " << r << " read past the cut";
      }
      if (reads.ok[i]) {
        ASSERT_EQ(reads.records[i], laid.record(r)) << "record " << r;
      }
    }
  }
  EXPECT_EQ(table.helpers(), 3U);
}

// A read that fails on any thread is the caller's error, thrown once the
// batch is done with; the walk reads on after it.
TEST(ScatteredReads, AReadThatFailsOnAnyThreadFailsTheCallersBatch) {
  TempFolder dir;
  const Laid laid(dir);
  struct Case {
    const char* name;
    unsigned helpers;
    long readsBefore;
    bool onHelper;
  };
  const std::vector<Case> cases = {
      {"on the caller's thread, no helpers", 0, 5, false},
      {"on whichever thread reads first, helpers reading too", 3, 0, false},
      {"on a helper, its first read", 3, 0, true},
      {"on a helper, later in the batch", 3, 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HelpersForTest asked(c.helpers);
    DbfFile table(File(laid.path, File::Mode::ReadOnly), 1252);
    RecordSource::Walk walk(table, RecordSource::Order::Scattered);
    Reads(scattered(300, 1), laid.length).from(table);
    ASSERT_EQ(table.helpers(), c.helpers);
    File::failReadAfterForTesting(c.readsBefore, c.onHelper);
    // A helper may find no read to take in a batch (the caller took them
    // all first): the fault fires in some batch, and that batch throws.
    bool thrown = false;
    for (unsigned batch = 0; batch < 200 && !thrown; ++batch) {
      Reads reads(scattered(300, 100 + batch), laid.length);
      try {
        reads.from(table);
        ASSERT_EQ(File::ioFaultsFiredForTesting(), 0) << "a failed read was not reported";
      } catch (const dbf::EngineError& e) {
        thrown = true;
        EXPECT_EQ(File::ioFaultsFiredForTesting(), 1);
        EXPECT_EQ(e.code(), dbf::ErrorCode::IoError);
        EXPECT_EQ(std::string(e.what()), "I/O error: read: Input/output error.\nFile: " + laid.path);
      }
    }
    File::failReadAfterForTesting(-1);
    EXPECT_TRUE(thrown);
    Reads after(scattered(300, 9), laid.length);
    after.from(table);
    for (std::size_t i = 0; i < after.recnos.size(); ++i) {
      ASSERT_EQ(after.ok[i], 1);
      ASSERT_EQ(after.records[i], laid.record(after.recnos[i]));
    }
  }
}

// Threads the system refuses are done without: the walk's batches are
// read by the helpers that started, or on the caller's thread alone.
TEST(ScatteredReads, AWalkTheSystemRefusesThreadsReadsWithThoseItGets) {
  TempFolder dir;
  const Laid laid(dir);
  for (const unsigned startable : {0U, 1U}) {
    SCOPED_TRACE("threads the system gives: " + std::to_string(startable));
    const HelpersForTest asked(3);
    dbf::detail::ReadPool::startAtMostForTesting(startable);
    DbfFile table(File(laid.path, File::Mode::ReadOnly), 1252);
    {
      RecordSource::Walk walk(table, RecordSource::Order::Scattered);
      for (unsigned batch = 0; batch < 3; ++batch) {
        Reads reads(scattered(300, 40 + batch), laid.length);
        reads.from(table);
        for (std::size_t i = 0; i < reads.recnos.size(); ++i) {
          ASSERT_EQ(reads.ok[i], 1);
          ASSERT_EQ(reads.records[i], laid.record(reads.recnos[i]));
        }
      }
      EXPECT_EQ(table.helpers(), startable);
    }
    dbf::detail::ReadPool::startAtMostForTesting(std::nullopt);
    EXPECT_EQ(dbftest::helpersRunning(), 0U);
  }
}

// A child of fork() has none of its parent's helpers: it reads its batches
// on its own thread, and its walk ends without waiting for them.
TEST(ScatteredReads, AChildOfForkReadsItsBatchesOnItsOwnThread) {
  TempFolder dir;
  const Laid laid(dir);
  const HelpersForTest asked(3);
  DbfFile table(File(laid.path, File::Mode::ReadOnly), 1252);
  table.beginWalk(RecordSource::Order::Scattered);
  Reads(scattered(500, 1), laid.length).from(table);
  ASSERT_EQ(table.helpers(), 3U);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Reads reads(scattered(500, 2), laid.length);
    reads.from(table);
    bool right = table.helpers() == 0;
    for (std::size_t i = 0; i < reads.recnos.size(); ++i)
      right = right && reads.ok[i] == 1 && reads.records[i] == laid.record(reads.recnos[i]);
    table.endWalk(RecordSource::Order::Scattered);
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's batch was read wrong";
  Reads reads(scattered(500, 3), laid.length);
  reads.from(table);
  EXPECT_EQ(reads.records[17], laid.record(reads.recnos[17]));
  table.endWalk(RecordSource::Order::Scattered);
  EXPECT_EQ(table.helpers(), 0U);
}

}  // namespace
