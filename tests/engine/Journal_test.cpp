#include "post/Journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/File.h"
#include "engine/EngineError.h"

namespace dbf::detail {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small DBF (one C field, three records, 0x1A) and a 2 KiB index file.
Bytes makeDbf(const char* fieldName = "NAME", std::uint8_t fieldLength = 10) {
  const std::size_t recordLength = 1 + fieldLength;
  Bytes b(65, 0);
  b[0] = 0x03;
  b[4] = 3;
  b[8] = 65;
  b[10] = static_cast<std::uint8_t>(recordLength);
  std::memcpy(b.data() + 32, fieldName, std::strlen(fieldName));
  b[43] = 'C';
  b[48] = fieldLength;
  b[64] = 0x0D;
  for (int r = 0; r < 3; ++r) {
    b.push_back(' ');
    for (std::size_t i = 0; i < fieldLength; ++i) b.push_back(static_cast<std::uint8_t>('a' + r));
  }
  b.push_back(0x1A);
  return b;
}

Bytes makeMdx() {
  Bytes b(2048);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

// One write of the simulated post: which file, where, what.
struct Write {
  std::size_t file;
  std::uint64_t offset;
  Bytes bytes;
};

// The record the simulated post appends: record 4, at offset 98.
const Bytes kAppended{' ', 'd', 'd', 'd', 'd', 'd', 'd', 'd', 'd', 'd', 'd'};

// A post as the table will make it: one record rewritten, one appended
// with the 0x1A moved behind it, then the record count in the header that
// counts it (a post writes the records it counts first), an index page
// rewritten and one appended.
std::vector<Write> postWrites() {
  Bytes appended = kAppended;
  appended.push_back(0x1A);
  return {
      {0, 65 + 11, Bytes(11, 'X')},
      {0, 98, appended},
      {0, 4, {4}},
      {1, 512, Bytes(512, 0xEE)},
      {1, 0, Bytes(16, 0x11)},
      {1, 2048, Bytes(512, 0x22)},
  };
}

Bytes applied(Bytes file, std::size_t index) {
  for (const Write& w : postWrites()) {
    if (w.file != index) continue;
    if (file.size() < w.offset + w.bytes.size()) file.resize(w.offset + w.bytes.size());
    std::copy(w.bytes.begin(), w.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(w.offset));
  }
  return file;
}

void post(Journal& journal, File& dbf, File& mdx) {
  journal.begin();
  journal.saveBeforeImage(0, 0, 32);
  journal.saveBeforeImage(0, 65 + 11, 11);
  journal.saveBeforeImage(0, 98, 12);  // the 0x1A, and the new record past the end
  journal.saveBeforeImage(1, 512, 512);
  journal.saveBeforeImage(1, 0, 16);
  journal.saveBeforeImage(1, 2048, 512);  // past the end: rollback cuts it off
  journal.commitBeforeImages();
  try {
    File* files[] = {&dbf, &mdx};
    for (const Write& w : postWrites()) files[w.file]->writeAt(w.offset, w.bytes.data(), w.bytes.size());
  } catch (...) {
    journal.rollback();
    throw;
  }
  journal.finish();
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("vtdig-journal-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir_);
    dbfPath_ = (dir_ / "TBLVTDIG.DBF").string();
    mdxPath_ = (dir_ / "TBLVTDIG.MDX").string();
    journalPath_ = Journal::pathFor(dbfPath_);
    reset();
  }
  void TearDown() override {
    File::failIoAfterForTesting(-1);
    fs::remove_all(dir_);
  }
  void reset() {
    writeAll(dbfPath_, beforeDbf_);
    writeAll(mdxPath_, beforeMdx_);
  }
  bool isBefore() const { return readAll(dbfPath_) == beforeDbf_ && readAll(mdxPath_) == beforeMdx_; }
  bool isAfter() const { return readAll(dbfPath_) == afterDbf_ && readAll(mdxPath_) == afterMdx_; }
  bool journalExists() const { return fs::exists(journalPath_); }

  // Opens the pair, runs f(journal, dbf, mdx).
  void withTable(const std::function<void(Journal&, File&, File&)>& f) const {
    File dbf(dbfPath_, File::Mode::ReadWrite);
    File mdx(mdxPath_, File::Mode::ReadWrite);
    Journal journal({dbf, mdx}, journalPath_);
    f(journal, dbf, mdx);
  }
  bool recover() const {
    bool result = false;
    withTable([&](Journal& j, File&, File&) { result = j.recover(); });
    return result;
  }

  fs::path dir_;
  std::string dbfPath_, mdxPath_, journalPath_;
  const Bytes beforeDbf_ = makeDbf();
  const Bytes beforeMdx_ = makeMdx();
  const Bytes afterDbf_ = applied(makeDbf(), 0);
  const Bytes afterMdx_ = applied(makeMdx(), 1);
};

TEST_F(JournalTest, NamesTheJournalBesideTheTable) {
  EXPECT_EQ(Journal::pathFor("/data/TBLVTDIG.DBF"), "/data/TBLVTDIG.VTJ");
  EXPECT_EQ(Journal::pathFor("/data/tblvtdig.dbf"), "/data/tblvtdig.vtj");
  EXPECT_EQ(Journal::pathFor("/da.ta/TABLE"), "/da.ta/TABLE.VTJ");
}

TEST_F(JournalTest, FinishKeepsTheChangeAndRollbackOrACrashUndoesIt) {
  // finish: the change stays; the journal is spent (header cleared), so the
  // next recover finds nothing to undo and removes the file.
  withTable([](Journal& j, File& dbf, File& mdx) { post(j, dbf, mdx); });
  EXPECT_TRUE(isAfter());
  ASSERT_TRUE(journalExists());
  const Bytes spent = readAll(journalPath_);
  ASSERT_GE(spent.size(), 128U);
  EXPECT_EQ(Bytes(spent.begin(), spent.begin() + 128), Bytes(128, 0));
  EXPECT_FALSE(recover());
  EXPECT_TRUE(isAfter());
  EXPECT_FALSE(journalExists());

  // A spent journal is written over by the next change and spent again.
  withTable([](Journal& j, File& dbf, File& mdx) { post(j, dbf, mdx); });
  EXPECT_TRUE(isAfter());
  EXPECT_FALSE(recover());

  // rollback after every write was made: back to the bytes before.
  reset();
  withTable([](Journal& j, File& dbf, File& mdx) {
    j.begin();
    j.saveBeforeImage(0, 0, 200);
    j.saveBeforeImage(1, 0, 4096);
    j.commitBeforeImages();
    for (const Write& w : postWrites()) (w.file == 0 ? dbf : mdx).writeAt(w.offset, w.bytes.data(), w.bytes.size());
    j.rollback();
    EXPECT_EQ(j.state(), Journal::State::Idle);
  });
  EXPECT_TRUE(isBefore());
  EXPECT_FALSE(journalExists());

  // a crash after the writes (the Journal never finishes): the next
  // recover restores the bytes before.
  reset();
  withTable([](Journal& j, File& dbf, File& mdx) {
    j.begin();
    j.saveBeforeImage(0, 0, 200);
    j.saveBeforeImage(1, 0, 4096);
    j.commitBeforeImages();
    for (const Write& w : postWrites()) (w.file == 0 ? dbf : mdx).writeAt(w.offset, w.bytes.data(), w.bytes.size());
  });
  EXPECT_TRUE(journalExists());
  EXPECT_TRUE(isAfter());
  EXPECT_TRUE(recover());
  EXPECT_TRUE(isBefore());
  EXPECT_FALSE(journalExists());
}

TEST_F(JournalTest, SavesEachByteOnce) {
  withTable([&](Journal& j, File&, File&) {
    j.begin();
    j.saveBeforeImage(1, 0, 512);
    const auto once = fs::file_size(journalPath_);
    j.saveBeforeImage(1, 0, 512);
    j.saveBeforeImage(1, 100, 50);
    EXPECT_EQ(fs::file_size(journalPath_), once);
    j.saveBeforeImage(1, 256, 512);  // only 512..768 is new: one record of 256 bytes
    EXPECT_EQ(fs::file_size(journalPath_), once + 16 + 256);
    j.saveBeforeImage(1, 2048, 4096);  // past the end: only the size is kept
    EXPECT_EQ(fs::file_size(journalPath_), once + 16 + 256);
  });
  EXPECT_FALSE(journalExists()) << "an uncommitted journal is removed";
  EXPECT_TRUE(isBefore());
}

TEST_F(JournalTest, DiscardsAJournalTheWriterDidNotCommit) {
  withTable([](Journal& j, File&, File&) {
    j.begin();
    j.saveBeforeImage(0, 0, 98);
    j.saveBeforeImage(1, 0, 300);
    j.commitBeforeImages();
  });  // left committed, files untouched
  const Bytes committed = readAll(journalPath_);
  ASSERT_GT(committed.size(), 128U);

  std::vector<Bytes> torn;
  for (std::size_t n = 0; n < committed.size(); ++n) torn.emplace_back(committed.begin(), committed.begin() + static_cast<std::ptrdiff_t>(n));
  Bytes unwrittenHeader = committed;  // images written, header not yet
  std::fill(unwrittenHeader.begin(), unwrittenHeader.begin() + 128, 0);
  torn.push_back(unwrittenHeader);
  Bytes tornHeader = committed;  // the header's second half still zero
  std::fill(tornHeader.begin() + 64, tornHeader.begin() + 128, 0);
  torn.push_back(tornHeader);

  for (const Bytes& journal : torn) {
    SCOPED_TRACE(journal.size());
    writeAll(journalPath_, journal);
    EXPECT_FALSE(recover());
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(isBefore());
  }
}

TEST_F(JournalTest, RefusesAJournalOfAnotherTable) {
  // A committed journal of TBLVTDIG, its change half written.
  withTable([](Journal& j, File& dbf, File&) {
    j.begin();
    j.saveBeforeImage(0, 0, 98);
    j.commitBeforeImages();
    const Bytes record(11, 'Z');
    dbf.writeAt(65, record.data(), record.size());
  });
  const Bytes journal = readAll(journalPath_);

  // The same table after a peer that knows nothing of journals appended
  // records to the half-written file: rolling back would cut them off.
  const auto appendedBy = [](std::uint8_t records) {
    Bytes b = makeDbf();
    b.pop_back();  // the 0x1A
    for (std::uint8_t r = 0; r < records; ++r) {
      b.push_back(' ');
      b.insert(b.end(), 10, static_cast<std::uint8_t>('p' + r));
    }
    b.push_back(0x1A);
    b[4] = static_cast<std::uint8_t>(3 + records);
    return b;
  };
  Bytes longer = appendedBy(2);
  longer[4] = 4;  // a count the change could have written, over a file it could not have made

  struct Case {
    const char* name;
    const char* dbfName;  // the table the journal is found beside
    Bytes dbf;
    const char* text;
  };
  const char* const other = "The table has a rollback journal that belongs to another table; it was not applied.";
  const char* const later = "The table was changed after its rollback journal was written; it was not applied.";
  const std::vector<Case> cases = {
      {"other field names", "TBLVTDIG.DBF", makeDbf("TITLE"), other},
      {"other record length", "TBLVTDIG.DBF", makeDbf("NAME", 12), other},
      {"other table name", "ARCHIVE.DBF", makeDbf(), other},
      {"two records appended since", "TBLVTDIG.DBF", appendedBy(2), later},
      {"a file longer than one append makes it", "TBLVTDIG.DBF", longer, later},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dbfPath = (dir_ / c.dbfName).string();
    const std::string journalPath = Journal::pathFor(dbfPath);
    writeAll(dbfPath, c.dbf);
    writeAll(journalPath, journal);
    File dbf(dbfPath, File::Mode::ReadWrite);
    File mdx(mdxPath_, File::Mode::ReadWrite);
    Journal j({dbf, mdx}, journalPath);
    const std::string asideAs = journalPath + ".1";
    try {
      j.recover();
      ADD_FAILURE() << "applied";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::JournalMismatch);
      EXPECT_EQ(std::string(e.what()), std::string(c.text) + "\nFile: " + journalPath + "\nSet aside as: " + asideAs +
                                           "\nTable: " + dbfPath + "\nIndex: " + mdxPath_);
    }
    EXPECT_EQ(readAll(dbfPath), c.dbf);
    EXPECT_EQ(readAll(mdxPath_), beforeMdx_);
    EXPECT_FALSE(fs::exists(journalPath)) << "every open would refuse the table again";
    EXPECT_EQ(readAll(asideAs), journal) << "kept for inspection";
    // A new change starts on the table as it is, and leaves the set-aside journal be.
    j.begin();
    j.cancel();
    EXPECT_EQ(readAll(asideAs), journal);
    fs::remove(asideAs);
  }
}

// A journal of format 1, as the previous version wrote it, may lie beside a
// table whose writer died before this version was installed: it is still
// applied, with the checks that version made. Laid out here byte by byte
// from the format's description in Journal.h.
TEST_F(JournalTest, AppliesAFormatOneJournalThePreviousVersionLeft) {
  const auto store = [](Bytes& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto fnv = [](std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
  };
  constexpr std::uint64_t basis = 0xcbf29ce484222325ULL;
  // The images of the simulated post's writes, each as it was before.
  Bytes images;
  std::uint32_t count = 0;
  for (const Write& w : postWrites()) {
    const Bytes& old = w.file == 0 ? beforeDbf_ : beforeMdx_;
    if (w.offset >= old.size()) continue;
    const std::size_t n = std::min(w.bytes.size(), old.size() - static_cast<std::size_t>(w.offset));
    Bytes record(16 + n);
    store(record, 0, w.file, 4);
    store(record, 4, n, 4);
    store(record, 8, w.offset, 8);
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(w.offset), n, record.begin() + 16);
    images.insert(images.end(), record.begin(), record.end());
    ++count;
  }
  Bytes journal(128, 0);
  std::memcpy(journal.data(), "VTDIGJNL", 8);
  store(journal, 8, 1, 4);
  store(journal, 12, 2, 4);
  store(journal, 16, 128 + images.size(), 8);
  store(journal, 24, count, 4);
  store(journal, 32, beforeDbf_.size(), 8);
  store(journal, 40, beforeMdx_.size(), 8);
  std::copy_n(beforeDbf_.begin(), 32, journal.begin() + 64);
  store(journal, 96, fnv(basis, beforeDbf_.data() + 32, 65 - 32), 8);
  std::memcpy(journal.data() + 104, "TBLVTDIG.DBF", 12);
  store(journal, 120, fnv(fnv(basis, images.data(), images.size()), journal.data(), 120), 8);
  journal.insert(journal.end(), images.begin(), images.end());

  // The post half written: every write but the DBF header's.
  writeAll(dbfPath_, afterDbf_);
  writeAll(mdxPath_, afterMdx_);
  {
    File dbf(dbfPath_, File::Mode::ReadWrite);
    dbf.writeAt(4, beforeDbf_.data() + 4, 1);
  }
  writeAll(journalPath_, journal);
  EXPECT_TRUE(recover());
  EXPECT_TRUE(isBefore());
  EXPECT_FALSE(journalExists());

  // Its change appended one record at most: applied over the count one
  // higher (the header written too), set aside over a second record a
  // peer appended after it.
  Bytes peer = afterDbf_;
  peer.pop_back();  // the 0x1A
  peer.insert(peer.end(), {' ', 'p', 'p', 'p', 'p', 'p', 'p', 'p', 'p', 'p', 'p', 0x1A});
  peer[4] = 5;
  for (const auto& [dbf, applied] : std::vector<std::pair<Bytes, bool>>{{afterDbf_, true}, {peer, false}}) {
    SCOPED_TRACE(applied ? "one record more" : "two records more");
    writeAll(dbfPath_, dbf);
    writeAll(mdxPath_, afterMdx_);
    writeAll(journalPath_, journal);
    std::string what;
    try {
      EXPECT_TRUE(recover());
    } catch (const EngineError& e) {
      what = e.what();
    }
    if (applied) {
      EXPECT_EQ(what, "");
      EXPECT_TRUE(isBefore());
    } else {
      EXPECT_EQ(what, "The table was changed after its rollback journal was written; it was not applied.\nFile: " +
                          journalPath_ + "\nSet aside as: " + journalPath_ + ".1\nTable: " + dbfPath_ +
                          "\nIndex: " + mdxPath_);
      EXPECT_EQ(readAll(dbfPath_), peer) << "what the peer wrote is kept";
      EXPECT_EQ(readAll(journalPath_ + ".1"), journal) << "kept for inspection";
      fs::remove(journalPath_ + ".1");
    }
    EXPECT_FALSE(journalExists());
  }
}

// A committed journal of an append of three records after the table's
// three, made as the post makes it: each write with its before-image and
// the bytes it writes (the header counting six, the records and the 0x1A).
// A writer killed anywhere in its writes, or a power cut that leaves any of
// their pages on disk and not others, leaves every byte old, new, or past
// the old size 0 or missing, and the count 3 or 6: the journal undoes it.
// What a peer wrote after the writer died differs somewhere, in a byte or
// in the count, and the journal is set aside.
TEST_F(JournalTest, AppliesAnAppendOfManyRecordsOverWhatItOrAPowerCutLeftAndNeverOverAPeers) {
  const auto record = [](char c) {
    Bytes r(11, static_cast<std::uint8_t>(c));
    r[0] = ' ';
    return r;
  };
  const Bytes u = record('u'), v = record('v'), w = record('w'), p = record('p'), q = record('q');
  Bytes run;
  for (const Bytes& r : {u, v, w}) run.insert(run.end(), r.begin(), r.end());
  run.push_back(0x1A);
  Bytes head(beforeDbf_.begin(), beforeDbf_.begin() + 32);
  head[4] = 6;
  withTable([&](Journal& j, File&, File&) {
    j.begin();
    j.saveWrite(0, 0, head.data(), head.size());
    j.saveWrite(0, 98, run.data(), run.size());
    j.commitBeforeImages();
  });
  const Bytes journal = readAll(journalPath_);

  // The table as the dead writer, a power cut or a peer after it left it:
  // these records after the table's three (the 0x1A after them), this
  // count, the file cut to cutTo bytes if given.
  const auto table = [&](const std::vector<Bytes>& records, std::uint8_t count, std::size_t cutTo = 0) {
    Bytes b = makeDbf();
    b.pop_back();  // the 0x1A
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    b.push_back(0x1A);
    if (cutTo != 0) b.resize(cutTo);
    b[4] = count;
    return b;
  };
  const Bytes zeros(11, 0);
  Bytes deleted = w;
  deleted[0] = '*';
  const std::string later = "The table was changed after its rollback journal was written; it was not applied.";
  const std::string other = "The table's files are not the ones its rollback journal was written for; it was not applied.";
  const auto byte = [](int at) {
    return "Byte " + std::to_string(at) +
           " of the table file holds neither what it held before the change nor what the change wrote there.";
  };
  struct Case {
    const char* name;
    Bytes dbf;
    std::string refused;  // the message's first line, and its reason after the index; "" when applied
    std::string why;
  };
  const std::vector<Case> cases = {
      {"nothing written yet", table({}, 3), "", ""},
      {"the records written, not yet counted", table({u, v, w}, 3), "", ""},
      {"half the records written", table({u, v, w}, 3, 98 + 17), "", ""},
      {"the records counted", table({u, v, w}, 6), "", ""},
      {"counted, no record on disk (a power cut): the file at its old size", table({}, 6, 99), "", ""},
      {"counted over the first record and zeros (a power cut)", table({u, zeros, zeros}, 6, 98 + 33), "", ""},
      {"counted over records cut short (a power cut)", table({u, v, w}, 6, 98 + 22), "", ""},
      {"a peer appended one record", table({p}, 4), later, ""},
      {"a peer appended two records", table({p, q}, 5), later, ""},
      {"a peer appended one over the records not yet counted", table({p, v, w}, 4), later, ""},
      {"a peer appended after the change was counted", table({u, v, w, p}, 7), later, ""},
      {"a peer appended as many records as the change", table({p, q, p}, 6), other, byte(99)},
      {"a peer rewrote a record the change counted", table({u, q, w}, 6), other, byte(110)},
      {"a peer deleted a record the change counted", table({u, v, deleted}, 6), other, byte(120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(dbfPath_, c.dbf);
    writeAll(mdxPath_, beforeMdx_);
    writeAll(journalPath_, journal);
    std::string what;
    try {
      EXPECT_TRUE(recover());
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::JournalMismatch);
      what = e.what();
    }
    if (c.refused.empty()) {
      EXPECT_EQ(what, "");
      EXPECT_EQ(readAll(dbfPath_), beforeDbf_);
    } else {
      EXPECT_EQ(what, c.refused + "\nFile: " + journalPath_ + "\nSet aside as: " + journalPath_ + ".1\nTable: " +
                          dbfPath_ + "\nIndex: " + mdxPath_ + (c.why.empty() ? "" : "\n" + c.why));
      EXPECT_EQ(readAll(dbfPath_), c.dbf) << "what the peer wrote is kept";
      EXPECT_EQ(readAll(journalPath_ + ".1"), journal) << "kept for inspection";
      fs::remove(journalPath_ + ".1");
    }
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(readAll(mdxPath_), beforeMdx_);
  }
}

TEST_F(JournalTest, AFailedWriteCutOrSyncAtAnyPointLeavesTheFilesAsBefore) {
  long writes = 0;
  for (;; ++writes) {
    SCOPED_TRACE(writes);
    reset();
    File::failIoAfterForTesting(writes);
    bool failed = false;
    try {
      withTable([](Journal& j, File& dbf, File& mdx) { post(j, dbf, mdx); });
    } catch (const EngineError& e) {
      failed = true;
      const bool diskFull = e.code() == ErrorCode::DiskFull && e.text() == "Insufficient disk space.";
      const bool syncFailed = e.code() == ErrorCode::IoError && e.text() == "I/O error: sync: Input/output error.";
      EXPECT_TRUE(diskFull || syncFailed) << e.what();
    }
    File::failIoAfterForTesting(-1);
    EXPECT_FALSE(recover()) << "no live journal is left";
    EXPECT_FALSE(journalExists());
    if (!failed) break;
    EXPECT_TRUE(isBefore());
  }
  EXPECT_TRUE(isAfter());
  EXPECT_GE(writes, 13) << "journal records, its header and sync, every file write and the files' syncs";
}

// Runs f in a child process; returns its wait status.
int inChild(const std::function<void()>& f, const std::function<void(pid_t)>& parent = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      f();
    } catch (const EngineError& e) {
      code = e.code() == ErrorCode::DiskFull ? 10 : 11;
    } catch (...) {
      code = 12;
    }
    ::_exit(code);
  }
  if (parent) parent(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(JournalTest, AKilledWriterLeavesTheTableBeforeOrAfterNeverBetween) {
  // How many writes one post makes, to pick kill points among them.
  long writesPerPost = 0;
  for (;; ++writesPerPost) {
    reset();
    File::failIoAfterForTesting(writesPerPost);
    try {
      withTable([](Journal& j, File& dbf, File& mdx) { post(j, dbf, mdx); });
      break;
    } catch (const EngineError&) {
    }
  }
  File::failIoAfterForTesting(-1);

  std::mt19937 random(20261218);
  int befores = 0, afters = 0;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    reset();
    const bool atAWrite = trial % 2 == 0;
    const long killAt = static_cast<long>(random() % static_cast<unsigned>(writesPerPost + 1));
    const auto delay = std::chrono::microseconds(random() % 3000);
    const int status = inChild(
        [&] {
          // At a write: half its bytes reach the file, then the process dies.
          if (atAWrite) File::failIoAfterForTesting(killAt, SIGKILL);
          withTable([](Journal& j, File& dbf, File& mdx) { post(j, dbf, mdx); });
        },
        [&](pid_t pid) {
          if (atAWrite) return;
          std::this_thread::sleep_for(delay);
          ::kill(pid, SIGKILL);
        });
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
    recover();
    const bool before = isBefore();
    const bool after = isAfter();
    ASSERT_TRUE(before || after);
    befores += before;
    afters += after;
    EXPECT_FALSE(journalExists());
  }
  std::printf("[          ] killed writers: %d tables as before, %d as after\n", befores, afters);
  EXPECT_GT(befores, 0);
  EXPECT_GT(afters, 0);
}

TEST_F(JournalTest, AFileSizeLimitLeavesTheFilesAsBefore) {
  int refused = 0, done = 0;
  for (rlim_t limit = 0; limit <= 2560 + 256; limit += 64) {
    SCOPED_TRACE(limit);
    reset();
    const int status = inChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);  // else the kernel kills the writer instead of failing the write
      const rlimit fileSize{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &fileSize);
      withTable([](Journal& j, File& dbf, File& mdx) { post(j, dbf, mdx); });
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 10) << "exit " << code;
    // Where even the rollback cannot write (the limit lies inside the old
    // index), the journal stays and the next open restores the files.
    const bool restoredLater = recover();
    if (code == 10) {
      EXPECT_TRUE(isBefore());
      ++refused;
    } else {
      EXPECT_FALSE(restoredLater);
      EXPECT_TRUE(isAfter());
      ++done;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(done, 0);
}

// A committed journal, left as a writer that died after writing every
// byte of its change leaves it.
void commitAndWrite(Journal& j, File& dbf, File& mdx) {
  j.begin();
  j.saveBeforeImage(0, 0, 32);
  j.saveBeforeImage(0, 65 + 11, 11);
  j.saveBeforeImage(0, 98, 12);
  j.saveBeforeImage(1, 512, 512);
  j.saveBeforeImage(1, 0, 16);
  j.saveBeforeImage(1, 2048, 512);
  j.commitBeforeImages();
  File* files[] = {&dbf, &mdx};
  for (const Write& w : postWrites()) files[w.file]->writeAt(w.offset, w.bytes.data(), w.bytes.size());
}

// Every byte of now is the file's byte before the change or after it.
bool beforeOrAfter(const Bytes& now, const Bytes& before, const Bytes& after) {
  for (std::size_t i = 0; i < now.size(); ++i) {
    const bool wasThere = i < before.size() && now[i] == before[i];
    const bool isWritten = i < after.size() && now[i] == after[i];
    if (!wasThere && !isWritten) return false;
  }
  return true;
}

TEST_F(JournalTest, AReadThatComesBackShortNeverPutsBackBytesTheFilesDidNotHold) {
  withTable(commitAndWrite);
  ASSERT_TRUE(isAfter());
  const Bytes journal = readAll(journalPath_);
  const std::string refused =
      "The table's rollback journal could not be read back whole; the change is only partly undone, and the "
      "journal is kept to finish it.\nFile: " + journalPath_ + "\nTable: " + dbfPath_;
  int refusals = 0;
  for (long k = 0;; ++k) {
    SCOPED_TRACE("the read " + std::to_string(k) + " comes back short");
    writeAll(dbfPath_, afterDbf_);
    writeAll(mdxPath_, afterMdx_);
    writeAll(journalPath_, journal);
    File::shortReadAfterForTesting(k);
    std::string what;
    try {
      recover();
    } catch (const EngineError& e) {
      what = e.what();
    }
    const bool fired = File::ioFaultsFiredForTesting() > 0;
    File::shortReadAfterForTesting(-1);
    if (!fired) {
      EXPECT_TRUE(isBefore());
      break;
    }
    // Whatever the recovery made of the short read, it wrote only bytes
    // of the journal's images.
    EXPECT_TRUE(beforeOrAfter(readAll(dbfPath_), beforeDbf_, afterDbf_));
    EXPECT_TRUE(beforeOrAfter(readAll(mdxPath_), beforeMdx_, afterMdx_));
    if (what != refused) continue;  // short while checking: read as a journal cut short, or another table's
    ++refusals;
    EXPECT_EQ(readAll(journalPath_), journal) << "the journal is kept";
    EXPECT_TRUE(recover());
    EXPECT_TRUE(isBefore());
    EXPECT_FALSE(journalExists());
  }
  EXPECT_GE(refusals, 5) << "a short read of each of the five images the restore reads back";
}

TEST_F(JournalTest, AFailedRollbackKeepsTheJournalAndRefusesTheNextChangeUntilARecoverySucceeds) {
  withTable([&](Journal& j, File& dbf, File& mdx) {
    commitAndWrite(j, dbf, mdx);
    // The rollback's first write fails for a full disk, and the cut that
    // would make room fails too.
    File::failIoAfterForTesting(0);
    File::thenFailIoAfterForTesting(0);
    std::string cause;
    try {
      j.rollback();
      ADD_FAILURE() << "the rollback did not fail";
    } catch (const EngineError& e) {
      cause = e.what();
    }
    EXPECT_EQ(cause, "I/O error: truncate: Input/output error.\nFile: " + dbfPath_);
    EXPECT_EQ(j.state(), Journal::State::RollbackFailed);
    EXPECT_TRUE(Journal::isUnfinished(journalPath_));

    // A change begun on top is refused while its recovery fails.
    File::failIoAfterForTesting(0);
    File::thenFailIoAfterForTesting(0);
    try {
      j.begin();
      ADD_FAILURE() << "a change began over one that could not be undone";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::RecoveryNeeded);
      EXPECT_EQ(std::string(e.what()),
                "A change to the table failed half way and could not be undone; the table takes no further change "
                "until it is. Open the table again.\nFile: " + journalPath_ + "\nTable: " + dbfPath_ + "\n" + cause);
    }
    EXPECT_EQ(j.state(), Journal::State::RollbackFailed);
    EXPECT_TRUE(Journal::isUnfinished(journalPath_));

    // Once the recovery goes through, the change begins on the files as before.
    File::failIoAfterForTesting(-1);
    j.begin();
    EXPECT_EQ(j.state(), Journal::State::Collecting);
    EXPECT_TRUE(isBefore());
  });
  EXPECT_FALSE(journalExists()) << "the change never committed leaves no journal";
  EXPECT_TRUE(isBefore());
}

}  // namespace
}  // namespace dbf::detail
