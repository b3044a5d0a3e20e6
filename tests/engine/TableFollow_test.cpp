// Following other programs: the change mark, the check that the files are
// still the ones opened (and that no post writes into a lost one), and the
// network folders, whose file-system type the tests give the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "DbfFixture.h"
#include "os/File.h"
#include "os/FileSystem.h"
#include "dbf/LockOffsets.h"
#include "TableWriteFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using dbftest::TempFolder;
using dbf::detail::FileSystem;
using namespace writetest;

const std::vector<dbf::TagDefinition> kKeyTag = {{"KEY", "KEY", "", false, false}};

std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine's file-system facts for the length of a test.
class FactsForTest {
 public:
  explicit FactsForTest(FileSystem::Facts facts) { FileSystem::useFactsForTesting(std::move(facts)); }
  ~FactsForTest() { FileSystem::useFactsForTesting(std::nullopt); }
  FactsForTest(const FactsForTest&) = delete;
  FactsForTest& operator=(const FactsForTest&) = delete;
};

constexpr std::int64_t kNfs = 0x6969;
constexpr std::int64_t kCifs = 0xFF534D42;
constexpr std::int64_t kSmb3 = 0xFE534D42;
constexpr std::int64_t kFuse = 0x65735546;

// A write the file system can date apart from the one before: the times a
// mark holds move in clock ticks.
void afterATick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(TableFollow, ChangedSinceSeesEveryPostOfAnotherOpenerAndNothingElse) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kKeyTag, 20);
  auto watcher = dbf::Table::open(path);
  auto other = dbf::Table::open(path);
  dbf::ChangeMark mark;
  EXPECT_TRUE(watcher->changedSince(mark)) << "a fresh mark matches no table";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(watcher->changedSince(mark)) << "nothing changed, look " << i;
  // Reading does not count as a change.
  auto walk = watcher->cursor(0);
  for (bool ok = walk.first(); ok; ok = walk.next()) {
  }
  EXPECT_FALSE(watcher->changedSince(mark));

  const std::pair<const char*, std::function<void()>> posts[] = {
      {"append", [&] { other->append(fill(other->blankRecord(), row(500))); }},
      {"rewrite that moves a key", [&] { other->rewrite(3, fill(other->blankRecord(), row(501))); }},
      // The same key and the same day: only the record's bytes change, and
      // the file's modification time with them.
      {"rewrite of a title alone",
       [&] {
         auto r = other->readRecord(4);
         r.setValue(2, std::string("A new title"));
         other->rewrite(4, r);
       }},
      {"delete", [&] { other->markDeleted(5); }},
  };
  for (const auto& [name, post] : posts) {
    SCOPED_TRACE(name);
    afterATick();
    post();
    EXPECT_TRUE(watcher->changedSince(mark));
    EXPECT_FALSE(watcher->changedSince(mark)) << "the mark follows";
  }
}

// How a file is lost under an open table, by another program.
struct Loss {
  const char* name;
  const char* text;  // the message's first line
  std::function<void(const std::string& dbf, const std::string& mdx, TempFolder& dir)> lose;
};

void truncateTo(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

const Loss kLosses[] = {
    {"table removed", "The table file was removed or replaced by another program.",
     [](const std::string& dbf, const std::string&, TempFolder&) { std::filesystem::remove(dbf); }},
    {"index removed", "The index file was removed or replaced by another program.",
     [](const std::string&, const std::string& mdx, TempFolder&) { std::filesystem::remove(mdx); }},
    {"table replaced by another", "The table file was removed or replaced by another program.",
     [](const std::string& dbf, const std::string&, TempFolder& dir) {
       build(dir.file("NEW.DBF"), {}, 30, 100);
       std::filesystem::rename(dir.file("NEW.DBF"), dbf);
     }},
    {"index replaced by another", "The index file was removed or replaced by another program.",
     [](const std::string&, const std::string& mdx, TempFolder& dir) {
       build(dir.file("NEW.DBF"), kKeyTag, 30, 100);
       std::filesystem::rename(dir.file("NEW.MDX"), mdx);
     }},
    {"both cut to 0 bytes", "The table file was removed or replaced by another program.",
     [](const std::string& dbf, const std::string& mdx, TempFolder&) {
       truncateTo(dbf, 0);
       truncateTo(mdx, 0);
     }},
    {"table cut below its records", "The table file was removed or replaced by another program.",
     [](const std::string& dbf, const std::string&, TempFolder&) {
       truncateTo(dbf, static_cast<off_t>(std::filesystem::file_size(dbf) - 100));
     }},
    {"index cut below its tag header", "The index file was removed or replaced by another program.",
     [](const std::string&, const std::string& mdx, TempFolder&) { truncateTo(mdx, 2048); }},
    {"table rewritten in place for another structure", "The table file was removed or replaced by another program.",
     [](const std::string& dbf, const std::string&, TempFolder& dir) {
       // As `cp` does it: the same file, cut and written again, longer.
       dbf::TableDefinition wider = definition({});
       wider.fields.push_back({"NOTE", 'C', 40, 0});
       dbf::TableBuilder b(dir.file("WIDE.DBF"), wider);
       for (int i = 0; i < 40; ++i) b.add(b.blankRecord());
       b.finish();
       const auto bytes = bytesOf(dir.file("WIDE.DBF"));
       std::ofstream(dbf, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
     }},
};

// A post into a file nobody will see again, or into bytes that no longer
// mean what the engine thinks, is silent data loss: every write is refused
// and nothing at all is written, neither to the old file nor to the new one.
TEST(TableFollow, EveryWriteToALostFileIsRefusedAndWritesNothing) {
  for (const Loss& loss : kLosses) {
    SCOPED_TRACE(loss.name);
    TempFolder dir;
    const auto dbfPath = dir.file("T.DBF");
    const auto mdxPath = dir.file("T.MDX");
    build(dbfPath, kKeyTag, 20);
    auto table = dbf::Table::open(dbfPath);
    // Second names keep the opened files reachable after a removal or a
    // replacement, so their bytes can be compared afterwards (made after
    // the open, which refuses to write a file with two names).
    ASSERT_EQ(::link(dbfPath.c_str(), dir.file("OLD.DBF").c_str()), 0);
    ASSERT_EQ(::link(mdxPath.c_str(), dir.file("OLD.MDX").c_str()), 0);
    dbf::ChangeMark mark;
    table->changedSince(mark);
    table->lockRecord(2);  // an edit in progress

    loss.lose(dbfPath, mdxPath, dir);
    const auto opened = std::make_pair(bytesOf(dir.file("OLD.DBF")), bytesOf(dir.file("OLD.MDX")));
    const bool dbfThere = std::filesystem::exists(dbfPath);
    const bool mdxThere = std::filesystem::exists(mdxPath);
    const auto named = std::make_pair(bytesOf(dbfPath), bytesOf(mdxPath));

    const std::pair<const char*, std::function<void()>> attempts[] = {
        {"check", [&] { table->checkFiles(); }},
        {"changedSince", [&] { table->changedSince(mark); }},
        {"append", [&] { table->append(fill(table->blankRecord(), row(900))); }},
        {"rewrite of the locked row", [&] { table->rewrite(2, fill(table->blankRecord(), row(901))); }},
        {"rewrite", [&] { table->rewrite(3, fill(table->blankRecord(), row(902))); }},
        {"delete", [&] { table->markDeleted(4); }},
        {"lock", [&] { table->lockRecord(5); }},
    };
    for (const auto& [what, attempt] : attempts) {
      SCOPED_TRACE(what);
      try {
        attempt();
        ADD_FAILURE() << "not refused";
      } catch (const dbf::EngineError& e) {
        EXPECT_EQ(e.code(), dbf::ErrorCode::FileLost) << e.what();
        EXPECT_EQ(e.text(), loss.text);
        ASSERT_FALSE(e.details().empty());
        EXPECT_EQ(e.details()[0].rfind("File: ", 0), 0U) << e.what();
      }
    }
    table.reset();  // closing writes nothing either (no spent journal applied)
    EXPECT_EQ(bytesOf(dir.file("OLD.DBF")), opened.first);
    EXPECT_EQ(bytesOf(dir.file("OLD.MDX")), opened.second);
    EXPECT_EQ(std::filesystem::exists(dbfPath), dbfThere) << "recreated";
    EXPECT_EQ(std::filesystem::exists(mdxPath), mdxThere) << "recreated";
    EXPECT_EQ(std::make_pair(bytesOf(dbfPath), bytesOf(mdxPath)), named);
    EXPECT_FALSE(std::filesystem::exists(dir.file("T.VTJ"))) << "a journal was begun";
  }
}

// What another program may do to a shared table without losing it for us:
// its posts, which grow the DBF and give the index new pages.
TEST(TableFollow, TheFilesStayOursThroughOtherProgramsPosts) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kKeyTag, 20);
  auto table = dbf::Table::open(path);
  auto other = dbf::Table::open(path);
  for (int i = 0; i < 300; ++i) other->append(fill(other->blankRecord(), row(1000 + i)));
  other->markDeleted(7);
  EXPECT_NO_THROW(table->checkFiles());
  EXPECT_EQ(table->recordCount(), 320u);
  table->append(fill(table->blankRecord(), row(5000)));
  EXPECT_EQ(other->recordCount(), 321u);
}

// Another program rebuilds the index in place (the same file, cut and
// written anew) while our cursor is half way through a walk of KEY. The
// rebuilt index keeps every tag's geometry, so nothing in its nodes looks
// wrong: KEY has gained a FOR clause (fewer rows), or the tags stand in
// another order (KEY's slot now holds another tag of the same key length).
// The walk must end at its next lock with the refusal a post gets, having
// shown only rows of KEY as it was defined.
TEST(TableFollow, AWalkEndsWhenAnotherProgramRebuildsTheIndexInPlace) {
  const dbf::TagDefinition key{"KEY", "KEY", "", false, false};
  // Ten bytes as KEY's: the same geometry, another order.
  const dbf::TagDefinition other{"OTHER", "PAGE+MO+YEAR+MO", "", false, false};
  const struct {
    const char* name;
    std::vector<dbf::TagDefinition> before;
    std::vector<dbf::TagDefinition> rebuilt;
    const char* refusal;      // the walk's, and a new walk's
    const char* postRefusal;  // a post's
  } cases[] = {
      // The tag header stays at its page: the tag table is the same.
      {"KEY gains a FOR clause", {key}, {{"KEY", "KEY", "PAGE < \"48\"", false, false}},
       "Tag KEY was defined anew by another program; open the table again.",
       "Tag KEY was defined anew by another program; open the table again."},
      // The post's check of the files sees the index's structure changed
      // first (IndexWatch), and calls it another file.
      {"the tags stand in another order", {key, other}, {other, key},
       "The index's tag table was changed by another program; open the table again.",
       "The index file was removed or replaced by another program."},
  };
  constexpr int kRows = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.file("T.DBF");
    build(path, c.before, kRows);
    TempFolder elsewhere;  // the same base name, which the index header holds
    build(elsewhere.file("T.DBF"), c.rebuilt, kRows);
    const auto rebuilt = bytesOf(elsewhere.file("T.MDX"));
    auto table = dbf::Table::open(path);
    const std::vector<Entry> expected = model(*table, table->tags()[0]);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRows));

    std::vector<Entry> shown;
    auto cursor = table->cursor(0);
    ASSERT_TRUE(cursor.first());
    shown.emplace_back(cursor.key(), cursor.recno());
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(cursor.next());
      shown.emplace_back(cursor.key(), cursor.recno());
    }
    {
      // As a peer rewrites it: under the index lock, the same file.
      dbf::detail::File mdx(dir.file("T.MDX"), dbf::detail::File::Mode::ReadWrite);
      ASSERT_TRUE(mdx.lockWithRetry(dbf::detail::lock::index, 1, dbf::detail::File::LockKind::Exclusive, 1000));
      mdx.writeAt(0, rebuilt.data(), rebuilt.size());
      mdx.truncate(rebuilt.size());
      mdx.sync();
      mdx.unlock(dbf::detail::lock::index, 1);
    }
    std::string refused;
    try {
      while (cursor.next()) shown.emplace_back(cursor.key(), cursor.recno());
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::CorruptIndex);
      refused = e.text();
    }
    EXPECT_EQ(refused, c.refusal) << "the walk ended after " << shown.size() << " of " << kRows << " rows";
    ASSERT_LE(shown.size(), expected.size());
    EXPECT_EQ(shown, std::vector<Entry>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(shown.size())))
        << "rows of another definition";
    // A new walk is refused the same way, and a post too, until the table is opened again.
    try {
      cursor.first();
      ADD_FAILURE() << "a new walk by the old definition";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.text(), c.refusal);
    }
    try {
      table->append(fill(table->blankRecord(), row(5000)));
      ADD_FAILURE() << "a post by the old definition";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.text(), c.postRefusal);
    }
    EXPECT_EQ(bytesOf(dir.file("T.MDX")), rebuilt);
    table.reset();
    auto reopened = dbf::Table::open(path);
    EXPECT_EQ(walk(*reopened, 0).size(), c.rebuilt[0].forExpression.empty() ? static_cast<std::size_t>(kRows) : 960u);
  }
}

TEST(TableFollow, MountOptionsAreReadForTheFilesDevice) {
  std::istringstream mountinfo(
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "61 28 0:52 / /mnt/archive rw,relatime shared:30 - nfs4 server:/export rw,vers=4.2,hard,local_lock=none\n"
      "62 28 0:53 / /mnt/share rw,relatime - cifs //server/share rw,vers=3.1.1,cache=strict,nobrl,actimeo=1\n");
  EXPECT_EQ(FileSystem::mountOptions(mountinfo, 0, 53), "rw,relatime,rw,vers=3.1.1,cache=strict,nobrl,actimeo=1");
  mountinfo.clear();
  mountinfo.seekg(0);
  EXPECT_EQ(FileSystem::mountOptions(mountinfo, 0, 52), "rw,relatime,rw,vers=4.2,hard,local_lock=none");
  mountinfo.clear();
  mountinfo.seekg(0);
  EXPECT_EQ(FileSystem::mountOptions(mountinfo, 8, 1), "");
}

// This machine's tests have no NFS or SMB server: they tell the engine the
// file system's type, its kind in the mount table and its options, as
// fstatfs and the mount table would. A folder that opens for reading only
// says why, in the line the user is shown.
TEST(TableFollow, NetworkFoldersAreNeverMappedAndOpenForWritingOnlyWhereLocksReachTheServer) {
  const dbftest::HelpersForTest helpers(2);  // reading past the pages on several threads at once
  struct Case {
    const char* name;
    FileSystem::Facts facts;
    bool network;
    const char* refusal;  // empty: opens for writing
  } const cases[] = {
      {"local disk", {0xEF53, "rw,relatime", "ext4"}, false, ""},
      {"NFSv4", {kNfs, "rw,relatime,vers=4.2,hard,proto=tcp,local_lock=none", "nfs4"}, true, ""},
      {"NFSv3 with its lock manager", {kNfs, "rw,vers=3,hard,proto=tcp,local_lock=none", "nfs"}, true, ""},
      {"NFS with nolock", {kNfs, "rw,vers=3,nolock,local_lock=all", "nfs"}, true, "the option nolock"},
      {"NFS with local_lock=posix", {kNfs, "rw,vers=4.1,local_lock=posix", "nfs4"}, true, "local_lock"},
      {"SMB", {kCifs, "rw,vers=3.1.1,cache=strict,actimeo=1", "cifs"}, true, ""},
      {"SMB3", {kSmb3, "rw,vers=3.1.1", "smb3"}, true, ""},
      {"SMB with nobrl", {kCifs, "rw,vers=3.0,nobrl", "cifs"}, true, "the option nobrl"},
      {"GlusterFS", {kFuse, "rw,relatime,rw,user_id=0,group_id=0,allow_other,max_read=131072", "fuse.glusterfs"},
       true, ""},
      {"sshfs", {kFuse, "rw,nosuid,nodev,rw,user_id=1000,group_id=1000", "fuse.sshfs"}, true,
       "an sshfs mount, which keeps its locks on this machine"},
      {"rclone", {kFuse, "rw,nosuid,nodev,rw,user_id=1000", "fuse.rclone"}, true, "an rclone mount"},
      {"gvfs", {kFuse, "rw,nosuid,nodev,rw,user_id=1000", "fuse.gvfsd-fuse"}, true, "a gvfs mount"},
      {"a FUSE file system of another kind", {kFuse, "rw,nosuid,nodev", "fuse.cloudmirror"}, true,
       "\"fuse.cloudmirror\", which this program does not know to carry locks between machines"},
      {"FUSE of a kind the mount table does not give", {kFuse, "rw", ""}, true, "of an unknown kind"},
      {"FUSE driving a disk of this machine", {kFuse, "rw,relatime,rw,user_id=0,allow_other", "fuseblk"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool writable = std::string(c.refusal).empty();
    TempFolder dir;
    const auto path = dir.file("T.DBF");
    build(path, kKeyTag, 5000);
    const FactsForTest facts(c.facts);
    std::unique_ptr<dbf::Table> table;
    try {
      table = dbf::Table::open(path);
      EXPECT_TRUE(writable) << "opened for writing where the locks stay on this machine";
    } catch (const dbf::EngineError& e) {
      EXPECT_FALSE(writable) << e.what();
      EXPECT_EQ(e.code(), dbf::ErrorCode::ReadOnlyFile);
      ASSERT_EQ(e.details().size(), 2U) << e.what();
      EXPECT_NE(e.details()[1].find(c.refusal), std::string::npos) << e.what();
      table = dbf::Table::open(path, dbf::OpenOptions{true, false, {}});
    }
    EXPECT_EQ(table->isOnNetworkFolder(), c.network);
    std::size_t seen = 0;
    auto cursor = table->cursor(0);  // a walk this long, its batches read by helper threads
    const dbftest::WalkAtAnyPaceForTest anyPace;  // each read goes to the server: slow
    for (bool ok = cursor.first(); ok; ok = cursor.next()) ++seen;
    EXPECT_EQ(seen, 5000U);
    EXPECT_EQ(dbftest::helpersRunning(), 2U);
    EXPECT_FALSE(dbftest::isMapped(path));
    if (writable) {
      table->append(fill(table->blankRecord(), row(7000)));
      table->rewrite(3, fill(table->blankRecord(), row(7001)));
      expectTagsRight(*table);
    }
  }
}

// GlusterFS's client serves a small file from a copy taken when its name
// was last looked up, past every lock; a journal longer than the largest
// such copy is read from the server by every reader that asks whether a
// writer died half way, while the table's files keep their sizes.
TEST(TableFollow, OnGlusterFSTheJournalIsLongerThanAnyCopyTheClientKeeps) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kKeyTag, 20);
  const auto tableBytes = std::filesystem::file_size(path);
  const auto indexBytes = std::filesystem::file_size(dir.file("T.MDX"));
  const FactsForTest facts({kFuse, "rw,user_id=0,group_id=0,allow_other", "fuse.glusterfs"});
  auto table = dbf::Table::open(path);
  const dbf::detail::File probe(path, dbf::detail::File::Mode::ReadOnly);
  const std::uint64_t limit = probe.fileSystem().wholeCopyLimit();
  ASSERT_GT(limit, 0U);
  table->append(fill(table->blankRecord(), row(100)));
  EXPECT_GT(std::filesystem::file_size(dir.file("T.VTJ")), limit);
  std::uintmax_t recordLength = 1;
  for (const auto& f : table->fields()) recordLength += f.length;
  EXPECT_EQ(std::filesystem::file_size(path), tableBytes + recordLength);
  EXPECT_EQ(std::filesystem::file_size(dir.file("T.MDX")), indexBytes);
  expectTagsRight(*table);
}

// Another machine may go on finding a removed file under its name for a
// while, and miss a journal created after it: on a network folder the
// journal is cleared where a local disk's is removed, by the close and by
// the recovery of a writer killed in the middle of a post.
// On GlusterFS the client serves a file of at most its copy limit from a
// whole copy taken up to a second before, past every lock, until a write
// through it drops the copy. A reader whose descriptor may write drops it
// each time it takes a shared lock to read (a record, a read window of a
// walk): a fallocate that changes no byte and no size, only the file's
// change time, which a peer's change mark sees. A read-only opener cannot
// write, and a file too large for a copy needs nothing.
TEST(TableFollow, OnGlusterFSAReaderThatMayWriteDropsTheClientsCopiesOfSmallFiles) {
  const auto changeTime = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::make_pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  const struct {
    const char* name;
    int rows;
    bool readOnly;
    bool dropped;
  } cases[] = {
      {"a small table opened for writing", 20, false, true},
      {"a small table opened for reading only", 20, true, false},
      {"a table too large for a copy", 200000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.file("T.DBF");
    const auto mdxPath = dir.file("T.MDX");
    build(path, kKeyTag, c.rows);
    const auto bytes = std::make_pair(bytesOf(path), bytesOf(mdxPath));
    const FactsForTest facts({kFuse, "rw,user_id=0,group_id=0,allow_other", "fuse.glusterfs"});
    dbf::OpenOptions options;
    options.readOnly = c.readOnly;
    auto table = dbf::Table::open(path, options);
    afterATick();
    const auto before = std::make_pair(changeTime(path), changeTime(mdxPath));
    EXPECT_EQ(table->readRecord(2).value(2), "Title 1");
    auto cursor = table->cursor(0);
    ASSERT_TRUE(cursor.first());
    const auto after = std::make_pair(changeTime(path), changeTime(mdxPath));
    EXPECT_EQ(after.first != before.first, c.dropped) << "the table's copy";
    EXPECT_EQ(after.second != before.second, c.dropped) << "the index's copy";
    EXPECT_EQ(std::make_pair(bytesOf(path), bytesOf(mdxPath)), bytes) << "a byte changed";
  }
}

TEST(TableFollow, OnANetworkFolderTheJournalIsClearedWhereALocalDiskRemovesIt) {
  struct Case {
    const char* name;
    FileSystem::Facts facts;
    bool kept;
  } const cases[] = {
      {"local disk", {0xEF53, "rw,relatime", "ext4"}, false},
      {"NFSv4", {kNfs, "rw,vers=4.2,local_lock=none", "nfs4"}, true},
      {"GlusterFS", {kFuse, "rw,user_id=0,allow_other", "fuse.glusterfs"}, true},
  };
  const auto headerOf = [](const std::string& journal) {
    auto bytes = bytesOf(journal);
    bytes.resize(128);
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.file("T.DBF");
    const auto journal = dir.file("T.VTJ");
    build(path, kKeyTag, 50);
    const FactsForTest facts(c.facts);
    dbf::Table::open(path)->append(fill(dbf::Table::open(path)->blankRecord(), row(60)));
    EXPECT_EQ(std::filesystem::exists(journal), c.kept) << "after the close";
    if (c.kept) {
      EXPECT_EQ(headerOf(journal), std::vector<char>(128, 0));
    }

    // A writer dies with its journal committed and the files half written.
    const pid_t child = ::fork();
    if (child == 0) {
      auto table = dbf::Table::open(path);
      dbf::detail::File::failIoAfterForTesting(c.facts.kind == "fuse.glusterfs" ? 8 : 7, SIGKILL);
      table->append(fill(table->blankRecord(), row(61)));
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to die in the middle of its post";
    ASSERT_EQ(std::string(headerOf(journal).data(), 8), "VTDIGJNL") << "it died before its journal was committed";
    {
      auto table = dbf::Table::open(path);
      EXPECT_EQ(table->recordCount(), 51u) << "the dead writer's post was not rolled back";
      expectTagsRight(*table);
    }
    EXPECT_EQ(std::filesystem::exists(journal), c.kept);
    if (c.kept) {
      EXPECT_EQ(headerOf(journal), std::vector<char>(128, 0));
    }
  }
}

// On a network folder the marks are read under shared locks, which make the
// client ask the server again; a post under way elsewhere holds them, and
// the poll neither waits for it nor trusts what it would read.
TEST(TableFollow, OnANetworkFolderAPostUnderWayCountsAsAChange) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  build(path, kKeyTag, 20);
  const FactsForTest facts({kNfs, "rw,vers=4.2,local_lock=none", "nfs4"});
  auto table = dbf::Table::open(path);
  dbf::ChangeMark mark;
  table->changedSince(mark);
  EXPECT_FALSE(table->changedSince(mark));

  for (const auto& [file, offset] : {std::make_pair(path, dbf::detail::lock::header),
                                     std::make_pair(dir.file("T.MDX"), dbf::detail::lock::index)}) {
    SCOPED_TRACE(file);
    dbf::detail::File poster(file, dbf::detail::File::Mode::ReadWrite);
    ASSERT_TRUE(poster.tryLock(offset, 1, dbf::detail::File::LockKind::Exclusive));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(table->changedSince(mark));
    EXPECT_TRUE(table->changedSince(mark)) << "the mark must not have moved";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "the poll waited";
    poster.unlock(offset, 1);
    EXPECT_FALSE(table->changedSince(mark)) << "nothing was written after all";
  }
}

}  // namespace
