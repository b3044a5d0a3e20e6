#include "post/TableLocks.h"

#include <chrono>
#include <thread>

#include "dbf/LockOffsets.h"
#include "mdx/MdxFile.h"

namespace dbf::detail {

namespace {

constexpr const char* kTableLocked = "Table is locked by another user.";
constexpr const char* kIndexLocked = "Index is locked by another user.";

}  // namespace

TableLocks::~TableLocks() { unlockAll(); }

void TableLocks::takeOpenLock(File& file, bool exclusive) {
  if (!exclusive) {
    if (!file.lockWithRetry(lock::openMarker, 1, File::LockKind::Shared, lock::retryMs))
      throw EngineError(ErrorCode::TableLocked, "Table is open exclusively by another user.", {"File: " + file.path()});
    return;
  }
  const auto kind = file.isWritable() ? File::LockKind::Exclusive : File::LockKind::Shared;
  if (!file.lockWithRetry(lock::tableStart, lock::tableLength, kind, lock::retryMs))
    throw EngineError(ErrorCode::TableLocked, "Table is in use by another user.", {"File: " + file.path()});
  // TDbf looks at nothing but its whole-file lock when it opens a table and
  // rewrites its header: held exclusively, it keeps TDbf from opening the
  // table at all, and refuses us while TDbf has it open. Exclusively for a
  // read-only open too: TDbf's readers and writers take the same shared one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock::retryMs);
  while (!file.tryLockWhole(File::LockKind::Exclusive)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      try {
        file.unlock(lock::tableStart, lock::tableLength);
      } catch (...) {
        // the caller closes the descriptor, which frees it
      }
      throw EngineError(ErrorCode::TableLocked, "Table is in use by another user.", {"File: " + file.path()});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TableLocks::takeRecordBytes(std::uint32_t recno) {
  if (recno == 0 || recno > lock::maxLockableRecord)
    throw EngineError(ErrorCode::InvalidArgument,
                      "Record " + std::to_string(recno) + " cannot be locked: dBASE locks reach record 1 to " +
                          std::to_string(lock::maxLockableRecord) + ".",
                      {"Table: " + dbf_.path()});
  if (exclusive_) return;
  const auto locked = [&] {
    return EngineError(ErrorCode::RecordLocked, "Record locked by another user.",
                       {"Table: " + dbf_.path(), "Record: " + std::to_string(recno)});
  };
  // dBASE IV's byte first, then TDbf's, in every process of ours: one of
  // ours waits for the other at the first, and only TDbf holds the second
  // alone. TDbf queues for nothing: its editor just fails at once.
  if (!dbf_.lockWithRetry(lock::recordLockOffset(recno), 1, File::LockKind::Exclusive, lock::retryMs, lock::recordQueue))
    throw locked();
  bool peer = false;
  try {
    peer = dbf_.lockWithRetry(lock::tdbfRecordLockOffset(recno), 1, File::LockKind::Exclusive, lock::retryMs);
  } catch (...) {
    unlockRecordBytes(recno);
    throw;
  }
  if (!peer) {
    try {
      dbf_.unlock(lock::recordLockOffset(recno), 1);
    } catch (...) {
      // freed with the descriptor at the latest
    }
    throw locked();
  }
}

void TableLocks::unlockRecordBytes(std::uint32_t recno) noexcept {
  try {
    dbf_.unlockUnqueued(lock::tdbfRecordLockOffset(recno), 1);
  } catch (...) {
    // closing the descriptor frees it regardless
  }
  try {
    dbf_.unlock(lock::recordLockOffset(recno), 1);
  } catch (...) {
    // closing the descriptor frees it regardless
  }
}

void TableLocks::lockRecord(std::uint32_t recno) {
  if (holdsRecord(recno)) return;
  takeRecordBytes(recno);
  records_.insert(recno);
}

void TableLocks::unlockRecord(std::uint32_t recno) {
  if (records_.erase(recno) == 0 || exclusive_) return;
  dbf_.unlockUnqueued(lock::tdbfRecordLockOffset(recno), 1);
  dbf_.unlock(lock::recordLockOffset(recno), 1);
}

void TableLocks::unlockAll() noexcept {
  if (exclusive_) records_.clear();
  for (const std::uint32_t recno : records_) unlockRecordBytes(recno);
  records_.clear();
}

LockHold TableLocks::record(std::uint32_t recno) {
  if (holdsRecord(recno)) return LockHold::alreadyHeld(File::LockKind::Exclusive);
  takeRecordBytes(recno);
  if (exclusive_) return LockHold::alreadyHeld(File::LockKind::Exclusive);
  LockHold hold = LockHold::adopt(dbf_, lock::recordLockOffset(recno), File::LockKind::Exclusive);
  hold.adoptPeer(dbf_, lock::tdbfRecordLockOffset(recno));
  return hold;
}

LockHold TableLocks::newRecords(std::uint32_t first, std::uint32_t n) {
  if (exclusive_) return LockHold::alreadyHeld(File::LockKind::Exclusive);
  // TDbf's bytes run down from its header byte: the last number's is the lowest.
  const std::uint64_t offset = lock::tdbfRecordLockOffset(first + n - 1);
  if (!dbf_.tryLock(offset, n, File::LockKind::Exclusive)) return {};
  return LockHold::adopt(dbf_, offset, File::LockKind::Exclusive, false, n);
}

bool TableLocks::holdsAnyElsewhere(std::uint32_t first, std::uint32_t n) const {
  return !exclusive_ && dbf_.isLockedElsewhere(lock::tdbfRecordLockOffset(first + n - 1), n, File::LockKind::Exclusive);
}

LockHold TableLocks::header(File::LockKind kind) {
  if (exclusive_) return LockHold::alreadyHeld(File::LockKind::Exclusive);
  return headerOn(dbf_, kind);
}

LockHold TableLocks::append() {
  if (exclusive_) return LockHold::alreadyHeld(File::LockKind::Exclusive);
  return LockHold::take(dbf_, lock::append, File::LockKind::Exclusive, std::nullopt, ErrorCode::TableLocked,
                        kTableLocked);
}

LockHold TableLocks::index(File::LockKind kind) {
  if (!mdx_) return {};
  LockHold hold = LockHold::index(*mdx_, kind);
  // Another byte than the index lock's, so it stacks with no cursor's.
  if (kind == File::LockKind::Exclusive)
    hold.takePeer(mdx_->file(), lock::tdbfIndexHeader, ErrorCode::IndexLocked, kIndexLocked);
  return hold;
}

LockHold TableLocks::headerOn(File& dbf, File::LockKind kind) {
  LockHold hold = LockHold::take(dbf, lock::header, kind, lock::headerQueue, ErrorCode::TableLocked, kTableLocked);
  if (kind == File::LockKind::Exclusive) hold.takePeer(dbf, lock::tdbfHeader, ErrorCode::TableLocked, kTableLocked);
  return hold;
}

LockHold TableLocks::indexOn(File& mdx, File::LockKind kind) {
  LockHold hold = LockHold::take(mdx, lock::index, kind, lock::indexQueue, ErrorCode::IndexLocked, kIndexLocked);
  if (kind == File::LockKind::Exclusive) hold.takePeer(mdx, lock::tdbfIndexHeader, ErrorCode::IndexLocked, kIndexLocked);
  return hold;
}

LockHold TableLocks::tryHeaderOn(File& dbf) {
  LockHold hold = LockHold::tryTake(dbf, lock::header, File::LockKind::Exclusive);
  if (hold.isHeld()) hold.tryTakePeer(dbf, lock::tdbfHeader);
  return hold;
}

LockHold TableLocks::tryIndexOn(File& mdx) {
  LockHold hold = LockHold::tryTake(mdx, lock::index, File::LockKind::Exclusive);
  if (hold.isHeld()) hold.tryTakePeer(mdx, lock::tdbfIndexHeader);
  return hold;
}

}  // namespace dbf::detail
