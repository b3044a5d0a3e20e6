// One lock held for the length of one call (a post, a recovery, a read, a
// poll), let go of when the hold ends, on every path out, exceptions
// included. Every lock the table takes that way is held by a LockHold. The
// locks that outlive a call (the open lock, an edit's row locks) are
// TableLocks' own, and a cursor's shared index lock, nested per move, is
// the index's (MdxFile::lockIndex).
//
// What a hold can be:
//   - nothing (default; a try that found the lock taken; a table without
//     an index asked for its index lock);
//   - a lock the table holds anyway for longer than the hold (an exclusive
//     opener's range lock stands for the row, header and append locks; a row
//     an edit has locked already): nothing to take or let go;
//   - one byte of a file, taken on its descriptor (or a run of bytes: an
//     append's TDbf bytes of its numbers, TableLocks::newRecords);
//   - the index lock, taken through the index (MdxFile::lockIndex), so that
//     its cursors' shared locks nest inside it instead of replacing it:
//     locks of one open file description do not stack.
// A byte or index hold may hold TDbf's byte of the same lock besides
// (takePeer: dbf/LockOffsets.h), taken after the first and let go of
// before it.
//
// A lock that fails to unlock is left to the descriptor's close, which frees
// it at the latest: the destructor never throws. A byte lock whose file was
// closed meanwhile went with the descriptor: there is nothing to let go of.
//
// Thread safety: one thread, with the files it locks, which outlive it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/EngineError.h"
#include "os/File.h"

namespace dbf::detail {

class MdxFile;

class LockHold {
 public:
  LockHold() = default;  // holds nothing
  ~LockHold() { release(); }
  LockHold(LockHold&& other) noexcept;
  LockHold& operator=(LockHold&& other) noexcept;
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

  // Takes the byte at offset of file, retrying for lock::retryMs, queueing
  // on queueByte while it waits when given (File::lockWithRetry). Throws
  // EngineError(code, text, {"File: <path>"}) when another description
  // still holds a conflicting lock after the retry.
  static LockHold take(File& file, std::uint64_t offset, File::LockKind kind, std::optional<std::uint64_t> queueByte,
                       ErrorCode code, const char* text);
  // The byte at offset if no other description holds a conflicting lock
  // now, else nothing (isHeld() false). Never waits.
  static LockHold tryTake(File& file, std::uint64_t offset, File::LockKind kind);
  // A byte lock the caller has just taken on file (length bytes from
  // offset), to be let go of here. queued: processes of ours queue for it
  // (File::lockWithRetry), so its release is noted for their step-aside
  // rule.
  static LockHold adopt(File& file, std::uint64_t offset, File::LockKind kind, bool queued = true,
                        std::uint64_t length = 1) noexcept;
  // The index lock through the index. Throws as MdxFile::lockIndex.
  static LockHold index(MdxFile& mdx, File::LockKind kind);
  // A lock the table holds for longer than this hold: nothing to let go.
  static LockHold alreadyHeld(File::LockKind kind) noexcept;

  // TDbf's byte of the same lock, at offset of file, of this hold's kind,
  // retrying for lock::retryMs (TDbf queues for nothing). Nothing to take
  // for a hold of nothing or of a lock held anyway. Throws
  // EngineError(code, text, {"File: <path>"}) when TDbf still holds it
  // after the retry, having let go of everything this hold held.
  void takePeer(File& file, std::uint64_t offset, ErrorCode code, const char* text);
  // The same if nobody holds it now; else lets go of everything and returns
  // false. Never waits.
  bool tryTakePeer(File& file, std::uint64_t offset);
  // TDbf's byte, which the caller has just taken on file, to be let go of
  // here, first.
  void adoptPeer(File& file, std::uint64_t offset) noexcept;

  // The descriptor the byte locks were taken on now belongs to file (a File
  // moved into the object that keeps it): the locks are let go of there.
  // The locks themselves never moved; they belong to the descriptor.
  void follow(File& file) noexcept;

  bool isHeld() const noexcept { return how_ != How::Nothing; }
  bool isExclusive() const noexcept { return isHeld() && kind_ == File::LockKind::Exclusive; }
  // TDbf's byte is held too, or is part of a lock held anyway.
  bool holdsPeer() const noexcept { return how_ == How::AlreadyHeld || peer_ != nullptr; }
  // Lets go now; afterwards the hold holds nothing.
  void release() noexcept;

 private:
  enum class How : std::uint8_t { Nothing, AlreadyHeld, Byte, Index };

  How how_ = How::Nothing;
  File::LockKind kind_ = File::LockKind::Shared;
  File* file_ = nullptr;
  MdxFile* index_ = nullptr;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 1;
  bool queued_ = true;
  File* peer_ = nullptr;  // TDbf's byte's file, while it is held
  std::uint64_t peerOffset_ = 0;
};

}  // namespace dbf::detail
