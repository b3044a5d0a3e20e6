#include "os/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

std::string fileLine(const std::string& path) { return "File: " + path; }

std::atomic<long> operationsBeforeInjectedFailure{-1};
std::atomic<int> injectedSignal{0};
std::atomic<long> operationsBeforeSecondFailure{-1};
std::atomic<int> secondSignal{0};
std::atomic<int> faultsFired{0};
std::atomic<long> readsBeforeShortRead{-1};
std::atomic<long> readsBeforeFailure{-1};
std::atomic<pid_t> failureSparesThread{0};  // a thread whose reads are not counted; 0: none

// True iff the test hook says this operation is the one to fail; arms the
// second fault, if any, as the first fires. When the fault is a signal, it
// runs tear (the part of the operation that gets done) and raises it.
template <typename Tear>
bool injectedFailureNow(Tear tear) noexcept {
  if (operationsBeforeInjectedFailure.load(std::memory_order_relaxed) < 0 || operationsBeforeInjectedFailure-- != 0)
    return false;
  const int signal = injectedSignal.exchange(secondSignal.exchange(0));
  operationsBeforeInjectedFailure = operationsBeforeSecondFailure.exchange(-1);
  ++faultsFired;
  if (signal) {
    tear();
    ::raise(signal);
  }
  return true;
}

bool injectedFailureNow() noexcept {
  return injectedFailureNow([] {});
}

}  // namespace

void File::failIoAfterForTesting(long operations, int signal) noexcept {
  injectedSignal = signal;
  operationsBeforeInjectedFailure = operations;
  operationsBeforeSecondFailure = -1;
  secondSignal = 0;
  faultsFired = 0;
}

void File::thenFailIoAfterForTesting(long operations, int signal) noexcept {
  secondSignal = signal;
  operationsBeforeSecondFailure = operations;
}

void File::shortReadAfterForTesting(long reads) noexcept {
  readsBeforeShortRead = reads;
  faultsFired = 0;
}

void File::failReadAfterForTesting(long reads, bool otherThreads) noexcept {
  failureSparesThread = otherThreads ? ::gettid() : 0;
  readsBeforeFailure = reads;
  faultsFired = 0;
}

int File::ioFaultsFiredForTesting() noexcept { return faultsFired.load(); }

File::File(const std::string& path, Mode mode, Links links) : path_(path) {
  // A FIFO would block the open itself until some other process opened its
  // other end, a device or folder is no table: refuse them before opening,
  // and open without blocking, so one swapped in meanwhile cannot hang us
  // either (the fstat below then refuses it).
  struct stat st {};
  const bool follow = links == Links::Follow;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && !S_ISREG(st.st_mode))
    throw EngineError(ErrorCode::AccessDenied, "Not a regular file.", {fileLine(path)});
  int flags = O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::OpenOrCreate: flags |= O_RDWR | O_CREAT; break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      throw EngineError(ErrorCode::FileNotFound, "Table does not exist.", {fileLine(path)});
    if (err == EISDIR || err == ENXIO || (!follow && err == ELOOP))
      throw EngineError(ErrorCode::AccessDenied, "Not a regular file.", {fileLine(path)});
    if (mode == Mode::ReadWrite && (err == EACCES || err == EROFS || err == EPERM)) {
      // Tell "may only be read" apart from "may not be opened at all".
      const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (probe >= 0) {
        ::close(probe);
        throw EngineError(ErrorCode::ReadOnlyFile, "The table can only be opened for reading.", {fileLine(path)});
      }
    }
    if (err == EACCES || err == EPERM || err == EROFS)
      throw EngineError(ErrorCode::AccessDenied, "Permission denied.", {fileLine(path)});
    fail("open", err);
  }
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EngineError(ErrorCode::AccessDenied, "Not a regular file.", {fileLine(path)});
  }
  // O_NONBLOCK stays: reads and writes of a regular file never block, with
  // it or without (and clearing it would cost two calls on every open).
  writable_ = mode != Mode::ReadOnly;
  fileSystem_ = FileSystem::of(fd_);
  network_ = fileSystem_->isNetwork();
}

File::~File() { close(); }

File File::reopenForReading() const {
  File again("/proc/self/fd/" + std::to_string(fd_), Mode::ReadOnly);
  again.path_ = path_;
  return again;
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      writable_(other.writable_),
      network_(other.network_),
      fileSystem_(std::move(other.fileSystem_)),
      path_(std::move(other.path_)),
      directFd_(other.directFd_.exchange(-1)),
      directRefused_(other.directRefused_.load()) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    writable_ = other.writable_;
    network_ = other.network_;
    fileSystem_ = std::move(other.fileSystem_);
    path_ = std::move(other.path_);
    directFd_ = other.directFd_.exchange(-1);
    directRefused_ = other.directRefused_.load();
    other.fd_ = -1;
  }
  return *this;
}

void File::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  if (const int direct = directFd_.exchange(-1); direct >= 0) ::close(direct);
  fd_ = -1;
}

void File::fail(const char* what, int err) const {
  if (err == ENOSPC || err == EFBIG || err == EDQUOT)
    throw EngineError(ErrorCode::DiskFull, "Insufficient disk space.", {fileLine(path_)});
  throw EngineError(ErrorCode::IoError, std::string("I/O error: ") + what + ": " + std::strerror(err) + ".",
                    {fileLine(path_)});
}

namespace {

// Reads n bytes at offset past this machine's pages: through direct (a
// descriptor opened with O_DIRECT) in whole aligned blocks, or with direct
// -1 by dropping the file's pages and reading fd. refusedNow is set when
// the file system refuses the direct read (EINVAL before any byte), which
// is then made the other way. Returns the bytes read, fewer only at the end
// of the file, or size_t(-1) with errno set.
std::size_t readPastPages(int fd, int direct, std::uint64_t offset, void* buffer, std::size_t n, bool& refusedNow) {
  if (n == 0) return 0;
  if (direct >= 0) {
    const std::uint64_t from = offset / File::kDirectBlock * File::kDirectBlock;
    const std::uint64_t to = (offset + n + File::kDirectBlock - 1) / File::kDirectBlock * File::kDirectBlock;
    const auto span = static_cast<std::size_t>(to - from);
    void* raw = nullptr;
    if (::posix_memalign(&raw, File::kDirectBlock, span) != 0) throw std::bad_alloc();
    const std::unique_ptr<char, decltype(&std::free)> block(static_cast<char*>(raw), &std::free);
    std::size_t got = 0;
    int err = 0;
    while (got < span) {
      const ssize_t r = ::pread(direct, block.get() + got, span - got, static_cast<off_t>(from + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        err = errno;
        break;
      }
      got += static_cast<std::size_t>(r);
      // Short of a whole block: the end of the file.
      if (r == 0 || got % File::kDirectBlock != 0) break;
    }
    if (err == 0) {
      const auto skip = static_cast<std::size_t>(offset - from);
      const std::size_t have = got > skip ? std::min(n, got - skip) : 0;
      std::memcpy(buffer, block.get() + skip, have);
      return have;
    }
    if (err != EINVAL || got != 0) {
      errno = err;
      return static_cast<std::size_t>(-1);
    }
    // A client that takes O_DIRECT but not reads of whole blocks.
    refusedNow = true;
  }
  // Length 0 runs to the end of the file: every page, whatever folio it is in.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return static_cast<std::size_t>(-1);
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// The same open file, not whatever the name means now; -1 when refused.
int openDirect(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

std::size_t File::readFromServer(int fd, std::uint64_t offset, void* buffer, std::size_t n, int& direct,
                                 bool& refused) {
  if (n == 0) return 0;
  if (!refused && direct < 0) {
    direct = openDirect(fd);
    if (direct < 0) refused = true;
  }
  bool refusedNow = false;
  const std::size_t got = readPastPages(fd, refused ? -1 : direct, offset, buffer, n, refusedNow);
  if (refusedNow) {
    refused = true;
    ::close(direct);
    direct = -1;
  }
  return got;
}

std::size_t File::readFromServer(std::uint64_t offset, void* buffer, std::size_t n) const {
  int direct = directFd_.load(std::memory_order_acquire);
  if (direct < 0 && !directRefused_.load(std::memory_order_relaxed)) {
    // Threads that read at once may each open one: the first kept stays.
    const int mine = openDirect(fd_);
    if (mine < 0) {
      directRefused_ = true;
    } else if (directFd_.compare_exchange_strong(direct, mine, std::memory_order_acq_rel)) {
      direct = mine;
    } else {
      ::close(mine);
    }
  }
  if (directRefused_.load(std::memory_order_relaxed)) direct = -1;
  bool refusedNow = false;
  const std::size_t got = readPastPages(fd_, direct, offset, buffer, n, refusedNow);
  // The descriptor stays open until close(): another thread may be reading
  // through it this instant, and a number closed under it could be reused
  // by the next open, for another file.
  if (refusedNow) directRefused_ = true;
  return got;
}

std::uint64_t File::size() const {
  if (network_) {
    if (fileSystem_->wholeCopyLimit() > 0) {
      char byte;
      if (readFromServer(0, &byte, 1) == static_cast<std::size_t>(-1))
        fail("read", errno);
    }
    struct statx sx {};
    if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) fail("stat", errno);
    seenSize_ = sx.stx_size;
    return sx.stx_size;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail("fstat", errno);
  seenSize_ = static_cast<std::uint64_t>(st.st_size);
  return seenSize_;
}

std::size_t File::readAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  if (readsBeforeShortRead.load(std::memory_order_relaxed) >= 0 && readsBeforeShortRead-- == 0 && n > 0) {
    ++faultsFired;
    n /= 2;
  }
  if (readsBeforeFailure.load(std::memory_order_relaxed) >= 0 &&
      failureSparesThread.load(std::memory_order_relaxed) != ::gettid() && readsBeforeFailure-- == 0) {
    ++faultsFired;
    fail("read", EIO);
  }
  if (network_) {
    done = readFromServer(offset, out, n);
    if (done == static_cast<std::size_t>(-1)) fail("read", errno);
    return done;
  }
  while (done < n) {
    const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("read", errno);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

void File::writeAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  if (injectedFailureNow(
          [&] { [[maybe_unused]] const ssize_t torn = ::pwrite(fd_, in, n / 2, static_cast<off_t>(offset)); }))
    fail("write", ENOSPC);
  while (done < n) {
    const ssize_t w = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    if (w == 0) fail("write", ENOSPC);
    done += static_cast<std::size_t>(w);
  }
}

void File::truncate(std::uint64_t size) {
  if (injectedFailureNow()) fail("truncate", EIO);
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) fail("truncate", errno);
  }
}

void File::sync() {
  if (injectedFailureNow()) fail("sync", EIO);
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) fail("sync", errno);
  }
}

bool File::tryLock(std::uint64_t offset, std::uint64_t length, LockKind kind) {
  struct flock fl {};
  fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required by OFD locks
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    fail("lock", errno);
  }
  if (kind == LockKind::Exclusive) {
    try {
      dropClientCopy();
    } catch (...) {
      // Not held by anybody's hold yet: let go here, or it stays until the close.
      fl.l_type = F_UNLCK;
      while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
      }
      throw;
    }
  }
  return true;
}

void File::dropClientCopy() {
  if (!writable_ || !fileSystem_ || fileSystem_->wholeCopyLimit() == 0) return;
  while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, 1) != 0) {
    if (errno != EINTR) fail("fallocate", errno);
  }
}

void File::dropClientCopyForReading() {
  if (!writable_ || !fileSystem_) return;
  const std::uint64_t limit = fileSystem_->wholeCopyLimit();
  if (limit == 0 || (seenSize_ != ~std::uint64_t{0} && seenSize_ > 2 * limit)) return;
  dropClientCopy();
}

bool File::lockWithRetry(std::uint64_t offset, std::uint64_t length, LockKind kind, int timeoutMs,
                         std::optional<std::uint64_t> queueByte) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const auto start = Clock::now();
  const auto deadline = start + milliseconds(timeoutMs);
  if (queueByte && releasedWithin(offset, milliseconds(5))) {
    // We had this lock a moment ago: let a queued process have its turn.
    const auto stepAside = std::min(deadline, start + milliseconds(50));
    while (Clock::now() < stepAside && isLockedElsewhere(*queueByte, 1, LockKind::Exclusive))
      std::this_thread::sleep_for(microseconds(250));
  }
  if (tryLock(offset, length, kind)) return true;

  bool queued = queueByte && tryLock(*queueByte, 1, LockKind::Shared);
  auto leaveQueue = [&]() noexcept {
    if (!queued) return;
    queued = false;
    try {
      unlock(*queueByte, 1);
    } catch (...) {
      // freed with the descriptor at the latest; a stale entry only slows others a little
    }
  };
  auto pause = microseconds(100);
  try {
    for (;;) {
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      if (pause < microseconds(400)) pause *= 2;
      if (tryLock(offset, length, kind)) {
        leaveQueue();
        return true;
      }
    }
  } catch (...) {
    leaveQueue();
    throw;
  }
  leaveQueue();
  return false;
}

bool File::releasedWithin(std::uint64_t offset, std::chrono::steady_clock::duration window) const {
  const auto now = std::chrono::steady_clock::now();
  for (const Release& r : releases_) {
    if (r.offset == offset && now - r.at < window) return true;
  }
  return false;
}

void File::unlock(std::uint64_t offset, std::uint64_t length) {
  Release* slot = &releases_[nextRelease_];
  for (Release& r : releases_) {
    if (r.offset == offset) slot = &r;
  }
  if (slot == &releases_[nextRelease_]) nextRelease_ = (nextRelease_ + 1) % kReleasesKept;
  *slot = {offset, std::chrono::steady_clock::now()};
  unlockUnqueued(offset, length);
}

void File::unlockUnqueued(std::uint64_t offset, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) fail("unlock", errno);
  }
}

bool File::isLockedElsewhere(std::uint64_t offset, std::uint64_t length, LockKind kind) const {
  struct flock fl {};
  fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  while (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) fail("lock query", errno);
  }
  return fl.l_type != F_UNLCK;
}

bool File::tryLockWhole(LockKind kind) {
  if (network_) return true;
  const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (::flock(fd_, operation) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
    fail("flock", errno);
  }
}

void File::unlockWhole() noexcept {
  if (network_) return;
  while (::flock(fd_, LOCK_UN) != 0 && errno == EINTR) {
  }
}

void syncDirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: some file systems refuse directory fsync
  ::fsync(fd);
  ::close(fd);
}

}  // namespace dbf::detail
