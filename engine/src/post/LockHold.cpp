/*
 * Ties a lock on a file byte range or on an MDX index to one movable object, so that it is given
 * back once. The static functions build a hold, which may then gain a second byte, the peer, of
 * the same kind; release() undoes both. What release() does depends on how_: a hold marked
 * AlreadyHeld unlocks nothing of its own. The files and the index are kept as plain pointers, so
 * they must outlive the hold.
 */
#include "post/LockHold.h"

#include <utility>

#include "dbf/LockOffsets.h"
#include "mdx/MdxFile.h"

namespace dbf::detail {

// Emptying how_ and peer_ in the source is enough to pass the locks on: its release() then finds
// nothing to unlock.
LockHold::LockHold(LockHold&& other) noexcept
    : how_(std::exchange(other.how_, How::Nothing)),
      kind_(other.kind_),
      file_(other.file_),
      index_(other.index_),
      offset_(other.offset_),
      length_(other.length_),
      queued_(other.queued_),
      peer_(std::exchange(other.peer_, nullptr)),
      peerOffset_(other.peerOffset_) {}

LockHold& LockHold::operator=(LockHold&& other) noexcept {
  if (this != &other) {
    // The locks held so far go first, since their offsets are about to be overwritten; without the
    // self-check above, a self-move would drop the lock.
    release();
    how_ = std::exchange(other.how_, How::Nothing);
    kind_ = other.kind_;
    file_ = other.file_;
    index_ = other.index_;
    offset_ = other.offset_;
    length_ = other.length_;
    queued_ = other.queued_;
    peer_ = std::exchange(other.peer_, nullptr);
    peerOffset_ = other.peerOffset_;
  }
  return *this;
}

LockHold LockHold::take(File& file, std::uint64_t offset, File::LockKind kind, std::optional<std::uint64_t> queueByte,
                        ErrorCode code, const char* text) {
  if (!file.lockWithRetry(offset, 1, kind, lock::retryMs, queueByte))
    throw EngineError(code, text, {"File: " + file.path()});
  return adopt(file, offset, kind);
}

LockHold LockHold::tryTake(File& file, std::uint64_t offset, File::LockKind kind) {
  if (!file.tryLock(offset, 1, kind)) return {};
  return adopt(file, offset, kind);
}

// Makes no lock call: the caller already has the range, and offset and length must be the ones it
// locked, as release() unlocks exactly those.
LockHold LockHold::adopt(File& file, std::uint64_t offset, File::LockKind kind, bool queued,
                         std::uint64_t length) noexcept {
  LockHold hold;
  hold.length_ = length;
  hold.how_ = How::Byte;
  hold.queued_ = queued;
  hold.kind_ = kind;
  hold.file_ = &file;
  hold.offset_ = offset;
  return hold;
}

LockHold LockHold::index(MdxFile& mdx, File::LockKind kind) {
  // Locked before the hold exists, so a throw here leaves nothing that would call unlockIndex().
  mdx.lockIndex(kind);
  LockHold hold;
  hold.how_ = How::Index;
  hold.kind_ = kind;
  hold.index_ = &mdx;
  return hold;
}

LockHold LockHold::alreadyHeld(File::LockKind kind) noexcept {
  LockHold hold;
  hold.how_ = How::AlreadyHeld;
  hold.kind_ = kind;
  return hold;
}

// All or nothing: if the peer byte is not obtained, the first lock is released too before the
// throw. There is room for one peer; a second would replace the first, which release() would then
// no longer free.
void LockHold::takePeer(File& file, std::uint64_t offset, ErrorCode code, const char* text) {
  if (how_ != How::Byte && how_ != How::Index) return;
  bool taken = false;
  try {
    taken = file.lockWithRetry(offset, 1, kind_, lock::retryMs);
  } catch (...) {
    release();
    throw;
  }
  if (!taken) {
    release();
    throw EngineError(code, text, {"File: " + file.path()});
  }
  adoptPeer(file, offset);
}

bool LockHold::tryTakePeer(File& file, std::uint64_t offset) {
  if (how_ != How::Byte && how_ != How::Index) return isHeld();
  bool taken = false;
  try {
    taken = file.tryLock(offset, 1, kind_);
  } catch (...) {
    release();
    throw;
  }
  if (!taken) {
    release();
    return false;
  }
  adoptPeer(file, offset);
  return true;
}

void LockHold::adoptPeer(File& file, std::uint64_t offset) noexcept {
  peer_ = &file;
  peerOffset_ = offset;
}

void LockHold::follow(File& file) noexcept {
  if (how_ != How::Byte) return;
  // Compared before file_ changes, or a peer on the same file would keep the old pointer.
  if (peer_ == file_) peer_ = &file;
  file_ = &file;
}

void LockHold::release() noexcept {
  // Cleared first, so a repeated call does nothing. The peer, taken last, is freed first, and in
  // its own try so that its failure cannot keep the main lock from being freed.
  const How how = std::exchange(how_, How::Nothing);
  try {
    if (File* peer = std::exchange(peer_, nullptr); peer && peer->isOpen()) peer->unlockUnqueued(peerOffset_, 1);
  } catch (...) {
    // freed with the descriptor at the latest
  }
  try {
    // A descriptor closed meanwhile took its locks with it.
    if (how == How::Byte && file_->isOpen()) {
      if (queued_) file_->unlock(offset_, length_);
      else file_->unlockUnqueued(offset_, length_);
    }
    if (how == How::Index) index_->unlockIndex();
  } catch (...) {
    // freed with the descriptor at the latest
  }
}

}  // namespace dbf::detail
