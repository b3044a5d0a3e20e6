// The locks one open table takes in its DBF and MDX (FORMAT.md §4,
// offsets in dbf/LockOffsets.h), all OFD locks on the table's own
// descriptors. Which lock is held for what, and in which order, is Post
// invariant 1 (post/Post.h); the readers' side is invariant 10.
//
// A row lock, and every exclusive header or index lock, takes TDbf's byte
// beside dBASE IV's, so TDbf (whose POSIX locks meet our OFD locks) and we
// keep each other out of a row, the header and the index's page table; an
// append takes TDbf's bytes of the numbers it appends, as TDbf does, but
// only once nothing but a write can stop it (Post::append). Shared (readers') locks take
// none, but for the open's checks and verify's (TDbf reads under no lock
// at all).
//
// Waits for the header lock and for row locks queue (lock::headerQueue,
// lock::recordQueue; File::lockWithRetry), and so does a post's wait for the
// index lock (lock::indexQueue), so a process posting or editing in a loop
// lets the others have their turn.
//
// The open lock: a shared opener holds a shared lock on lock::openMarker for
// as long as the table is open; an exclusive opener holds the whole table
// range exclusively, and flock's whole-file lock exclusively, which TDbf
// holds shared while it has the table open. Either refuses the other at
// open.
//
// Thread safety: one thread, with the table that owns it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/EngineError.h"
#include "os/File.h"
#include "post/LockHold.h"

namespace dbf::detail {

class MdxFile;

class TableLocks {
 public:
  // REQUIRES: dbf (and mdx, when the table has an index) outlive this
  // object and keep their descriptors. exclusive: the table range is held
  // already (takeOpenLock), so row, header and append locks are implied and
  // never taken: taking and freeing one inside our own range lock would
  // punch a hole in it.
  TableLocks(File& dbf, MdxFile* mdx, bool exclusive) : dbf_(dbf), mdx_(mdx), exclusive_(exclusive) {}
  ~TableLocks();
  TableLocks(const TableLocks&) = delete;
  TableLocks& operator=(const TableLocks&) = delete;

  // Takes the open lock. Throws EngineError(TableLocked): "Table is open
  // exclusively by another user." for a shared open, "Table is in use by
  // another user." for an exclusive one (also while TDbf has the table
  // open). A read-only exclusive open holds the range shared: nobody of
  // ours writes, and our readers may still read; TDbf, which takes the same
  // whole-file lock to read as to write, is kept out altogether.
  // REQUIRES: dbf is the descriptor the table keeps open (the lock lives as
  // long as it does).
  static void takeOpenLock(File& dbf, bool exclusive);

  // Row locks an edit holds across calls: dBASE IV's byte and TDbf's.
  // lockRecord is a no-op iff recno is held already. Throws EngineError(RecordLocked, "Record locked by
  // another user.", {"Table: <path>", "Record: <n>"}) when another
  // description holds it past lock::retryMs; InvalidArgument past
  // lock::maxLockableRecord.
  void lockRecord(std::uint32_t recno);
  void unlockRecord(std::uint32_t recno);
  bool holdsRecord(std::uint32_t recno) const { return records_.count(recno) != 0; }
  void unlockAll() noexcept;

  // --- The locks of one post or read, in the order a post takes them ---

  // Record recno's lock for one rewrite or delete: the edit's own when it
  // holds it (kept after the hold), else taken for the hold. Throws as
  // lockRecord.
  LockHold record(std::uint32_t recno);
  // An append's record locks: TDbf's bytes of its numbers first to first +
  // n - 1, in one run, if nobody holds any of them now; else nothing
  // (isHeld() false). Never waits: TDbf takes its number before it waits
  // for its header lock, so a wait for one under our header lock could wait
  // on a TDbf waiting for us. An exclusive opener's range lock stands for
  // them. REQUIRES: header(Exclusive) held; first + n - 1 <=
  // lock::maxLockableRecord.
  LockHold newRecords(std::uint32_t first, std::uint32_t n);
  // True iff another description holds any of those bytes now (an append
  // of TDbf's in flight, or its edit of a record the file holds past the
  // count). Never for an exclusive opener.
  bool holdsAnyElsewhere(std::uint32_t first, std::uint32_t n) const;
  // Exclusive: with TDbf's header byte. Throws EngineError(TableLocked,
  // "Table is locked by another user.").
  LockHold header(File::LockKind kind);
  LockHold append();
  // Through the index (MdxFile::lockIndex); nothing for a table without one.
  // Exclusive: with TDbf's byte of the index's first page. Throws
  // EngineError(IndexLocked, "Index is locked by another user.").
  LockHold index(File::LockKind kind);

  // The header and index locks on descriptors a recovery opened itself
  // (with no index of ours on them to nest in). Throw as header and index.
  static LockHold headerOn(File& dbf, File::LockKind kind);
  static LockHold indexOn(File& mdx, File::LockKind kind);
  // Exclusively, with TDbf's byte, if free now; else nothing. Never wait.
  static LockHold tryHeaderOn(File& dbf);
  static LockHold tryIndexOn(File& mdx);

 private:
  // Takes recno's two bytes (nothing when exclusive_). Throws as lockRecord.
  void takeRecordBytes(std::uint32_t recno);
  void unlockRecordBytes(std::uint32_t recno) noexcept;

  File& dbf_;
  MdxFile* mdx_;
  bool exclusive_;
  std::set<std::uint32_t> records_;
};

}  // namespace dbf::detail
