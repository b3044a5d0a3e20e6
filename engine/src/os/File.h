// An open file: positioned I/O that never returns short, fsync, and the
// byte-range locks through which dBASE programs share a table.
//
// Locks are open-file-description locks (F_OFD_SETLK): they belong to this
// descriptor, not to the process, so closing some other descriptor of the same
// file (a second Table, a tool) does not silently drop them the way classic
// POSIX locks would. Offsets are 64-bit: the dBASE lock bytes lie near
// 0xEFFFFFFF, past 2^31.
//
// Only regular files are opened: a FIFO, device or folder under a table's
// name is refused at once, before anything could block on it. A file opened
// with Links::Refuse must not be a symbolic link either (the engine's own
// files beside a table, which nobody else has a reason to link elsewhere).
//
// On a network folder (FileSystem::isNetwork) this machine keeps pages and
// attributes of the file that another machine's writes do not reach, and
// nothing the engine reads may come from them: a lock says who may write,
// the cache does not hear of it. So there every read goes past the pages:
// through a second descriptor of the same file opened with O_DIRECT, in
// whole aligned 4 KB blocks (the server may refuse anything less), so the
// kernel asks the server every time and never looks at a page; where the
// file system refuses O_DIRECT, the file's pages are dropped before each
// read instead (posix_fadvise DONTNEED), which leaves in place a page that
// something else of this machine holds at that instant. And size() asks the
// server (statx AT_STATX_FORCE_SYNC), where fstat would answer from
// attributes up to a second old, clipping reads and the record count to a
// file another machine has since made longer. GlusterFS keeps two more caches in its
// client, above the kernel (wholeCopyLimit): a stat cache, which a read that
// reaches the server refreshes, so size() reads one byte first; and whole
// copies of small files, which only a write through this machine drops: a
// descriptor opened for writing drops the copy each time it takes an
// exclusive lock (dropClientCopy), so what a writer reads under its locks is
// the server's, and so does a reader's that may write each time it takes a
// shared lock to read (dropClientCopyForReading). A read-only descriptor
// cannot drop it, and on GlusterFS may read a file of at most wholeCopyLimit
// bytes as it was up to a second before (format note, "Network folders"). Writes need nothing more: every one the
// engine makes is synced (sync) before the post that made it is reported
// done and its locks are let go, which pushes it through every client cache
// to the server.
//
// Every failure is an EngineError naming the file. Thread safety: one thread,
// but readAt may also run on several threads at once, on a network folder
// too (a walk's reads on DbfFile's helper threads), while no other call is
// made on the File.
#pragma once

#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "os/FileSystem.h"

namespace dbf::detail {

class File {
 public:
  // Create truncates or makes the file; OpenOrCreate makes it or opens it as
  // it is, for a caller that must lock it before it truncates.
  enum class Mode { ReadOnly, ReadWrite, Create, OpenOrCreate };
  // Refuse: a symbolic link under the name is "Not a regular file." too, and
  // is never followed, so nothing is read or written (or created) through a
  // link someone put where the engine keeps a file of its own.
  enum class Links { Follow, Refuse };

  File() = default;
  // Throws EngineError: FileNotFound (ENOENT), ReadOnlyFile (EACCES/EROFS/EPERM
  // for ReadWrite while the file can be opened for reading), AccessDenied
  // (also "Not a regular file."), IoError.
  File(const std::string& path, Mode mode, Links links = Links::Follow);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The same open file (not whatever its name means now) opened again for
  // reading, through /proc/self/fd: a description of its own, with no
  // locks, named as this one in messages. Throws EngineError as the
  // constructor (FileNotFound where /proc is not mounted).
  File reopenForReading() const;

  bool isOpen() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  bool isWritable() const noexcept { return writable_; }
  // The file system the file lies on. REQUIRES: isOpen().
  const FileSystem& fileSystem() const noexcept { return *fileSystem_; }

  // On a network folder, as the server has it now (see above).
  std::uint64_t size() const;
  // Reads exactly n bytes at offset; returns the number read, fewer only at end of file.
  std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Writes exactly n bytes at offset. ENOSPC/EFBIG become ErrorCode::DiskFull.
  void writeAt(std::uint64_t offset, const void* buffer, std::size_t n);
  void truncate(std::uint64_t size);
  void sync();  // fdatasync: data and the size needed to read it back

  enum class LockKind { Shared, Exclusive };
  // Tries to lock [offset, offset+length); returns false iff another open
  // file description holds a conflicting lock. Never waits. An exclusive
  // lock taken by a writable descriptor on GlusterFS drops the client's
  // copy of the file (dropClientCopy) before it returns.
  bool tryLock(std::uint64_t offset, std::uint64_t length, LockKind kind);
  // Retries tryLock for up to timeoutMs (sleeps of 0.1 ms, growing to 0.4 ms,
  // between tries); false on timeout.
  // Polling alone is unfair: a process that posts in a loop takes the lock
  // back within microseconds of letting go, and a poller keeps missing that
  // gap. With queueByte, waiting is fair among processes that share the
  // convention: a waiter holds a shared lock on queueByte while it waits, and
  // a process that let go of this same lock (offset) less than 5 ms ago steps
  // aside while anybody is queued, up to 50 ms, instead of taking it straight
  // back. A post lets go of several locks; the rule looks at the one asked
  // for, whatever was let go of after it.
  bool lockWithRetry(std::uint64_t offset, std::uint64_t length, LockKind kind, int timeoutMs,
                     std::optional<std::uint64_t> queueByte = std::nullopt);
  void unlock(std::uint64_t offset, std::uint64_t length);
  // The same, for a lock nobody queues for (TDbf's bytes): not noted for the
  // step-aside rule, so it never pushes out a queued lock's note.
  void unlockUnqueued(std::uint64_t offset, std::uint64_t length);
  // True iff another description holds a lock conflicting with kind on the range.
  bool isLockedElsewhere(std::uint64_t offset, std::uint64_t length, LockKind kind) const;

  // flock(2), the whole-file lock TDbf takes, shared, at every open of a
  // table and its index (its exclusive opens too), and the only lock it
  // looks at before it reads and rewrites the header (FORMAT.md §4, "TDbf").
  // It is of another kind than the byte-range locks: the two never meet.
  // Returns false iff another description holds a conflicting one. Takes
  // nothing, and returns true, on a network folder, where Linux turns it
  // into a byte-range lock over the whole file, which would refuse every
  // other opener's byte locks, and where the file system has no flock.
  bool tryLockWhole(LockKind kind);
  void unlockWhole() noexcept;

  // Drops the whole copy of the file that the client of a GlusterFS folder
  // may hold (FileSystem::wholeCopyLimit), so that the next read reaches the
  // server. Nothing elsewhere, or for a descriptor that may not write: the
  // only way to drop it is a request that writes, here an fallocate of the
  // first byte that keeps the size and changes no byte (the server moves
  // the file's modification time, as any post does). Throws
  // EngineError(IoError).
  void dropClientCopy();
  // The same, for a reader that has just taken a shared lock under which it
  // reads what posts write (a read window of a walk, a record read): the
  // copy may be older than the last post, or taken in the middle of one.
  // Only where the file may be small enough for the client to keep a copy:
  // at most twice wholeCopyLimit when size() last looked (a copy taken a
  // moment before the file grew past the limit still serves reads), or
  // never looked at. The drop moves the file's change time, which other
  // openers' change marks see (FORMAT.md §7). Throws EngineError(IoError).
  void dropClientCopyForReading();

  void close() noexcept;

  // Reads n bytes at offset of the open file fd as its server holds them,
  // past every page this machine holds (see above): through direct, a
  // descriptor of the same file opened with O_DIRECT (opened here when -1,
  // the caller's to close), in whole aligned blocks; where the file system
  // refuses that (refused, set here on the first refusal), by dropping the
  // file's pages and reading. Returns the bytes read, fewer only at the end
  // of the file, or size_t(-1) with errno set.
  static std::size_t readFromServer(int fd, std::uint64_t offset, void* buffer, std::size_t n, int& direct,
                                    bool& refused);
  // O_DIRECT reads cover whole blocks of this size, aligned: the largest
  // logical block a disk under a server is likely to have.
  static constexpr std::size_t kDirectBlock = 4096;

  // Test-only fault injection, process-wide: after `operations` more
  // successful writeAt, truncate or sync calls (on any File), the next one
  // fails (a write as a full disk would, ErrorCode::DiskFull; a truncate or
  // sync as an I/O error, ErrorCode::IoError) and later ones succeed again.
  // With signal != 0 it raises that signal instead (SIGKILL: a crash): a
  // write first puts the first half of its bytes in the file, a truncate or
  // sync is not done. operations < 0 turns it off.
  static void failIoAfterForTesting(long operations, int signal = 0) noexcept;
  // A second fault, armed once the first has fired: `operations` calls after
  // it (a fault inside the rollback the first one set off).
  static void thenFailIoAfterForTesting(long operations, int signal = 0) noexcept;
  // A read that comes back short, process-wide: after `reads` more readAt
  // calls (on any File), the next one reads only half the bytes asked for,
  // as if the file ended there (the other half of the buffer keeps what it
  // held). One shot; reads < 0 turns it off. It counts as a fault fired.
  static void shortReadAfterForTesting(long reads) noexcept;
  // A read that fails as a failing disk's would (ErrorCode::IoError),
  // process-wide: after `reads` more readAt calls (on any File; with
  // otherThreads, only those made on threads other than the caller's), the
  // next one throws. One shot; reads < 0 turns it off. It counts as a fault
  // fired.
  static void failReadAfterForTesting(long reads, bool otherThreads = false) noexcept;
  // How many faults fired since failIoAfterForTesting (or
  // shortReadAfterForTesting, failReadAfterForTesting) armed them.
  static int ioFaultsFiredForTesting() noexcept;

 private:
  [[noreturn]] void fail(const char* what, int err) const;
  // readFromServer through this file's own direct descriptor; safe from
  // several threads at once (readAt's promise).
  std::size_t readFromServer(std::uint64_t offset, void* buffer, std::size_t n) const;

  // True iff this description let go of the lock at offset less than window ago.
  bool releasedWithin(std::uint64_t offset, std::chrono::steady_clock::duration window) const;

  int fd_ = -1;
  bool writable_ = false;
  bool network_ = false;  // fileSystem_->isNetwork(), kept for every read
  std::shared_ptr<const FileSystem> fileSystem_;
  std::string path_;
  // On a network folder, the file opened again for reads past this
  // machine's pages (readFromServer): -1 until the first read; refused when
  // the file system would not read that way, and the pages are dropped
  // before each read instead. Atomic: readAt may run on several threads.
  mutable std::atomic<int> directFd_{-1};
  mutable std::atomic<bool> directRefused_{false};
  // The size size() last found; all ones until it looked.
  mutable std::uint64_t seenSize_ = ~std::uint64_t{0};
  // The last few locks this description let go of, and when: lockWithRetry's
  // step-aside rule. A post lets go of several (index, header, append, row)
  // and the rule must see the one it is about to take again, not the last.
  struct Release {
    std::uint64_t offset = ~std::uint64_t{0};
    std::chrono::steady_clock::time_point at{};
  };
  static constexpr std::size_t kReleasesKept = 8;
  Release releases_[kReleasesKept];
  std::size_t nextRelease_ = 0;
};

// Syncs the folder holding path, so a created or removed file's name is durable.
void syncDirectoryOf(const std::string& path);

}  // namespace dbf::detail
