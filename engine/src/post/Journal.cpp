#include "post/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "os/FileIdentity.h"
#include "os/FileLookup.h"
#include "os/FileSystem.h"
#include "os/LittleEndian.h"

namespace dbf::detail {

namespace {

// The journal header, as the table in Journal.h draws it.
constexpr char magic[8] = {'V', 'T', 'D', 'I', 'G', 'J', 'N', 'L'};
constexpr std::uint32_t formatVersion = 2;
// The previous version's journals, which may still lie beside a table
// whose writer died before this version was installed.
constexpr std::uint32_t formatVersion1 = 1;
constexpr std::size_t magicOffset = 0;
constexpr std::size_t versionOffset = 8;
constexpr std::size_t fileCountOffset = 12;
constexpr std::size_t lengthOffset = 16;
constexpr std::size_t imageCountOffset = 24;
constexpr std::size_t sizesOffset = 32;  // 8 bytes per file, Journal::maxFiles of them
constexpr std::size_t dbfHeaderOffset = 64;
constexpr std::size_t descriptorHashOffset = 96;
constexpr std::size_t nameOffset = 104;
constexpr std::size_t nameSize = 16;
constexpr std::size_t afterSizesOffset = 120;  // format 2 on; 8 bytes per file
constexpr std::size_t inodesOffset = 152;      // format 2 on; 8 bytes per file
constexpr std::size_t checksumOffset = 248;
constexpr std::size_t headerSize = 256;
// Format 1: the same fields up to byte 119, then its checksum, and no more.
constexpr std::size_t checksumOffset1 = 120;
constexpr std::size_t headerSize1 = 128;
static_assert(sizesOffset + 8 * Journal::maxFiles == dbfHeaderOffset);
static_assert(dbfHeaderOffset + DbfHeader::kFileHeaderBytes == descriptorHashOffset);
static_assert(afterSizesOffset + 8 * Journal::maxFiles == inodesOffset);
static_assert(inodesOffset + 8 * Journal::maxFiles <= checksumOffset);

// One record: its header, then its bytes.
constexpr std::size_t recordFileOffset = 0;
constexpr std::uint32_t writeRecordFlag = 0x80000000U;  // in the file index: a write record
constexpr std::size_t recordLengthOffset = 4;
constexpr std::size_t recordOffsetOffset = 8;
constexpr std::size_t recordHeaderSize = 16;
// Images are cut into records of at most this many bytes, so neither the
// writer nor recovery ever holds more than one chunk, however large the change.
constexpr std::size_t chunkSize = 64 * 1024;
// A write record holds its before-image and the bytes written: half each.
constexpr std::size_t writeChunkSize = chunkSize / 2;

constexpr std::uint64_t fnvBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

[[noreturn]] void outOfOrder(const char* what) {
  throw EngineError(ErrorCode::InvalidArgument, std::string("Journal: ") + what + " called out of order.");
}

// Removes the journal's name and syncs its folder, so the removal survives
// a power cut. required: a name that is still there afterwards (for any
// reason but that it is gone already) throws EngineError(IoError, "I/O
// error: remove: <why>."); else nothing throws.
void removeJournalFile(const std::string& path, bool required) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    if (required)
      throw EngineError(ErrorCode::IoError, std::string("I/O error: remove: ") + std::strerror(err) + ".",
                        {"File: " + path});
  }
  syncDirectoryOf(path);
}

// On a network folder a journal file is never removed, only cleared (its
// header zeroed and synced: a cleared journal is no journal). Another
// machine keeps the name's file for up to a second after it is gone (a
// GlusterFS client even opens and reads the removed file), so a journal
// created anew under a removed one's name could go unseen there, a dead
// writer's among them; or the removed one be found instead, unfinished, and
// applied over posts made since. A file that stays is the one every machine
// finds. required: as removeJournalFile.
void retireJournalFile(const std::string& path, bool keep, bool required) {
  if (!keep) {
    removeJournalFile(path, required);
    return;
  }
  try {
    File journal(path, File::Mode::ReadWrite, File::Links::Refuse);
    const std::uint8_t zero[headerSize] = {};
    journal.writeAt(0, zero, sizeof zero);
    journal.sync();
  } catch (const EngineError&) {
    if (required) throw;
  }
}

// One record's header, and where its bytes lie in the buffer readImage fills.
struct Image {
  std::uint32_t file = 0;
  bool write = false;        // a write record: the bytes written follow the before-image
  std::uint32_t length = 0;  // the bytes of the file the record is about
  std::uint64_t offset = 0;
  std::uint32_t before = 0;  // of those, the ones whose before-image it holds
  std::size_t dataBytes() const { return before + (write ? length : 0); }
  const std::uint8_t* beforeBytes(const std::vector<std::uint8_t>& chunk) const { return chunk.data() + recordHeaderSize; }
  const std::uint8_t* writtenBytes(const std::vector<std::uint8_t>& chunk) const {
    return chunk.data() + recordHeaderSize + before;
  }
};

// The part of [offset, offset + length) below size, as a length.
std::uint64_t below(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset >= size ? 0 : std::min(length, size - offset);
}

// Reads the record at pos of journal, which ends at end, into chunk (its
// header, then its bytes). oldSizes: each file's size before the change,
// which tells how much of a write record is before-image (writes: a
// format that has write records). False iff the record does not lie whole
// before end, or a read comes back short: then nothing in chunk may be used.
bool readImage(const File& journal, std::uint64_t pos, std::uint64_t end, const std::uint64_t* oldSizes,
               std::uint32_t fileCount, bool writes, std::vector<std::uint8_t>& chunk, Image& image) {
  if (end - pos < recordHeaderSize) return false;
  if (journal.readAt(pos, chunk.data(), recordHeaderSize) != recordHeaderSize) return false;
  image.file = le::load32(chunk.data() + recordFileOffset);
  image.write = writes && (image.file & writeRecordFlag) != 0;
  if (image.write) image.file &= ~writeRecordFlag;
  image.length = le::load32(chunk.data() + recordLengthOffset);
  image.offset = le::load64(chunk.data() + recordOffsetOffset);
  if (image.length > (image.write ? writeChunkSize : chunkSize)) return false;
  image.before = !image.write ? image.length
                 : image.file < fileCount && image.file < Journal::maxFiles
                     ? static_cast<std::uint32_t>(below(image.offset, image.length, oldSizes[image.file]))
                     : 0;
  const std::size_t n = image.dataBytes();
  if (end - pos - recordHeaderSize < n) return false;
  return journal.readAt(pos + recordHeaderSize, chunk.data() + recordHeaderSize, n) == n;
}

}  // namespace

// A journal header as read back, checked for its magic and lengths.
struct Journal::Stored {
  std::uint8_t bytes[headerSize] = {};  // as on disk, for the checksum
  std::uint32_t version = 0;
  std::size_t headerBytes = 0;  // of its format
  std::uint32_t fileCount = 0;
  std::uint64_t length = 0;
  std::uint32_t imageCount = 0;
  std::uint64_t sizes[maxFiles] = {};
  std::uint64_t afterSizes[maxFiles] = {};  // format 2 on
  std::uint64_t inodes[maxFiles] = {};      // format 2 on
  const std::uint8_t* dbfHeader() const { return bytes + dbfHeaderOffset; }
  std::size_t checksumAt() const { return version == formatVersion1 ? checksumOffset1 : checksumOffset; }
};

bool Journal::isUnfinished(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;  // recover() refuses it with the reason
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return true;  // recover() reports why it cannot be read
  char head[sizeof magic] = {};
  ssize_t n = 0;
  if (FileSystem::of(fd)->isNetwork()) {
    // This machine may hold the page as a journal another machine has
    // since rewritten: a dead writer's must not read as spent.
    int direct = -1;
    bool refused = false;
    n = static_cast<ssize_t>(File::readFromServer(fd, 0, head, sizeof head, direct, refused));
    if (direct >= 0) ::close(direct);
  } else {
    n = ::pread(fd, head, sizeof head, 0);
  }
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, magic, sizeof magic) == 0;
}

void Journal::removeSpent(const std::string& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // On a network folder the file stays (retireJournalFile): spent, it is no journal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return;
  const bool network = FileSystem::of(fd)->isNetwork();
  ::close(fd);
  if (!network) removeJournalFile(path, false);
}

std::string Journal::pathFor(const std::string& linkedPath) {
  // Whatever name or folder a program reached the table by, every one
  // must find the journal a writer that reached it otherwise left.
  const std::string tablePath = FileLookup::resolved(linkedPath);
  const auto slash = tablePath.find_last_of('/');
  const auto dot = tablePath.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return tablePath + ".VTJ";
  const bool lower = dot + 1 < tablePath.size() && tablePath[dot + 1] >= 'a' && tablePath[dot + 1] <= 'z';
  return tablePath.substr(0, dot) + (lower ? ".vtj" : ".VTJ");
}

Journal::Journal(std::vector<std::reference_wrapper<File>> files, std::string path, HeaderRanges counters)
    : files_(std::move(files)), path_(std::move(path)), counters_(std::move(counters)) {
  if (files_.empty() || files_.size() > maxFiles)
    throw EngineError(ErrorCode::InvalidArgument, "Journal: a table has 1 to 4 files.");
  keepsFile_ = files_[0].get().fileSystem().isNetwork();
}

Journal::~Journal() {
  if (state_ == State::Collecting) {
    abandon();
  } else {
    journal_.close();
  }
}

std::string Journal::tableName() const {
  const std::string p = FileLookup::resolved(files_[0].get().path());
  const auto slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (name.size() > nameSize) name.resize(nameSize);
  return name;
}

std::uint64_t Journal::descriptorHash(File& dbf) const {
  constexpr std::size_t from = DbfHeader::kFileHeaderBytes;
  std::uint8_t head[from] = {};
  dbf.readAt(0, head, sizeof head);
  const std::size_t headerLength = le::load16(head + DbfHeader::kHeaderLengthAt);
  if (headerLength <= from) return fnvBasis;
  std::vector<std::uint8_t> descriptors(headerLength - from);
  const std::size_t n = dbf.readAt(from, descriptors.data(), descriptors.size());
  // An append moves a level-7 autoincrement counter on: the table is the same.
  for (const auto& [offset, length] : counters_) {
    for (std::uint64_t at = offset; at < offset + length; ++at)
      if (at >= from && at - from < n) descriptors[at - from] = 0;
  }
  return fnv1a(fnvBasis, descriptors.data(), n);
}

void Journal::abandon() noexcept {
  journal_.close();
  // Never committed, its header is still the spent one it was begun on
  // (zero), unless the commit's own write of it failed part way.
  try {
    retireJournalFile(path_, keepsFile_, false);
  } catch (...) {
    // best effort, as the removal was: a torn header fails its checksum
  }
  state_ = State::Idle;
}

void Journal::cancel() noexcept {
  if (state_ == State::Collecting) abandon();
}

void Journal::writeJournal(const void* data, std::size_t n) {
  journal_.writeAt(journalLength_, data, n);
  checksum_ = fnv1a(checksum_, data, n);
  journalLength_ += n;
}

void Journal::begin() {
  if (state_ != State::Idle && state_ != State::RollbackFailed) outOfOrder("begin");
  // A journal still in place would be overwritten by the new one, and with
  // it the only way back to a consistent table. One left behind by a
  // finished post (its header cleared) is simply written over.
  if (state_ == State::Idle) {
    recoverImpl(false);
  } else {
    // Our own change that could not be undone: until it is, the files may
    // be half written, and a change on top of them would be journalled
    // from those bytes. The user hears why nothing is accepted.
    try {
      recoverImpl(false);
    } catch (const EngineError& e) {
      std::vector<std::string> details{"File: " + path_, "Table: " + files_[0].get().path(), e.text()};
      details.insert(details.end(), e.details().begin(), e.details().end());
      throw EngineError(ErrorCode::RecoveryNeeded,
                        "A change to the table failed half way and could not be undone; the table takes no "
                        "further change until it is. Open the table again.",
                        details);
    }
  }
  originalSizes_.clear();
  inodes_.clear();
  for (File& f : files_) {
    originalSizes_.push_back(f.size());
    inodes_.push_back(FileIdentity::of(f).inode());
  }
  afterSizes_ = originalSizes_;
  std::memset(dbfHeader_, 0, sizeof dbfHeader_);
  files_[0].get().readAt(0, dbfHeader_, sizeof dbfHeader_);
  descriptorHash_ = descriptorHash(files_[0].get());
  saved_.assign(files_.size(), {});
  written_.clear();
  imageCount_ = 0;
  checksum_ = fnvBasis;
  journalLength_ = headerSize;
  state_ = State::Collecting;
  try {
    // The file of an earlier post is reused: its header is zero, so until
    // this post's header lands it is no journal at all, and reusing it
    // spares the two folder syncs that creating and removing a file cost.
    struct stat st {};
    created_ = ::lstat(path_.c_str(), &st) != 0;
    journal_ = File(path_, created_ ? File::Mode::Create : File::Mode::ReadWrite, File::Links::Refuse);
    // GlusterFS's client serves a file no longer than this from a copy
    // taken when its name was last looked up, for up to a second, past
    // every lock (File.h). A journal longer than that is always read from
    // the server, so no reader finds a dead writer's journal spent. The byte
    // lands past whatever the reused file holds, or among a finished post's
    // images, which nothing reads again.
    if (const std::uint64_t limit = journal_.fileSystem().wholeCopyLimit(); limit > 0) {
      const std::uint8_t zero = 0;
      journal_.writeAt(limit, &zero, 1);
    }
  } catch (...) {
    abandon();
    throw;
  }
}

void Journal::saveBeforeImage(std::size_t fileIndex, std::uint64_t offset, std::uint64_t length) {
  if (state_ != State::Collecting) outOfOrder("saveBeforeImage");
  if (fileIndex >= files_.size()) throw EngineError(ErrorCode::InvalidArgument, "Journal: no such file.");
  // Whatever lies past the old size is the change's to write: the rollback
  // cuts it off, and the file may grow that far.
  if (length > 0) afterSizes_[fileIndex] = std::max(afterSizes_[fileIndex], offset + length);
  const std::uint64_t size = originalSizes_[fileIndex];
  const std::uint64_t end = length > size || offset > size - length ? size : offset + length;
  if (offset >= end) return;
  auto& ranges = saved_[fileIndex];

  // The parts of [offset, end) not saved yet.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  std::uint64_t pos = offset;
  auto it = ranges.upper_bound(pos);
  if (it != ranges.begin() && std::prev(it)->second > pos) pos = std::prev(it)->second;
  while (pos < end) {
    it = ranges.lower_bound(pos);
    const std::uint64_t gapEnd = it == ranges.end() ? end : std::min(end, it->first);
    if (pos < gapEnd) gaps.emplace_back(pos, gapEnd);
    if (it == ranges.end()) break;
    pos = std::max(pos, it->second);
  }

  try {
    std::vector<std::uint8_t> chunk;
    for (auto [start, stop] : gaps) {
      while (start < stop) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(stop - start, chunkSize));
        chunk.resize(recordHeaderSize + n);
        le::store32(chunk.data() + recordFileOffset, static_cast<std::uint32_t>(fileIndex));
        le::store32(chunk.data() + recordLengthOffset, static_cast<std::uint32_t>(n));
        le::store64(chunk.data() + recordOffsetOffset, start);
        if (files_[fileIndex].get().readAt(start, chunk.data() + recordHeaderSize, n) != n)
          throw EngineError(ErrorCode::IoError, "The table file changed size while it was being written.",
                            {"File: " + files_[fileIndex].get().path()});
        writeJournal(chunk.data(), chunk.size());
        ++imageCount_;
        start += n;
      }
    }
  } catch (...) {
    abandon();
    throw;
  }

  noteSaved(fileIndex, offset, end);  // merged with its neighbours
}

void Journal::saveWrite(std::size_t fileIndex, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
  if (state_ != State::Collecting) outOfOrder("saveWrite");
  if (fileIndex >= files_.size()) throw EngineError(ErrorCode::InvalidArgument, "Journal: no such file.");
  if (length > 0) afterSizes_[fileIndex] = std::max(afterSizes_[fileIndex], offset + length);
  const std::uint64_t size = originalSizes_[fileIndex];
  try {
    std::vector<std::uint8_t> chunk;
    for (std::size_t done = 0; done < length;) {
      const std::size_t n = std::min(length - done, writeChunkSize);
      const std::uint64_t at = offset + done;
      const auto before = static_cast<std::size_t>(below(at, n, size));
      chunk.resize(recordHeaderSize + before + n);
      le::store32(chunk.data() + recordFileOffset, static_cast<std::uint32_t>(fileIndex) | writeRecordFlag);
      le::store32(chunk.data() + recordLengthOffset, static_cast<std::uint32_t>(n));
      le::store64(chunk.data() + recordOffsetOffset, at);
      if (before > 0 && files_[fileIndex].get().readAt(at, chunk.data() + recordHeaderSize, before) != before)
        throw EngineError(ErrorCode::IoError, "The table file changed size while it was being written.",
                          {"File: " + files_[fileIndex].get().path()});
      std::memcpy(chunk.data() + recordHeaderSize + before, bytes + done, n);
      writeJournal(chunk.data(), chunk.size());
      ++imageCount_;
      if (before > 0) noteSaved(fileIndex, at, at + before);
      done += n;
    }
  } catch (...) {
    abandon();
    throw;
  }
  written_.insert({fileIndex, offset, length});
}

void Journal::noteSaved(std::size_t fileIndex, std::uint64_t s, std::uint64_t e) {
  auto& ranges = saved_[fileIndex];
  auto it = ranges.upper_bound(s);
  if (it != ranges.begin() && std::prev(it)->second >= s) {
    --it;
    s = it->first;
    e = std::max(e, it->second);
    it = ranges.erase(it);
  }
  while (it != ranges.end() && it->first <= e) {
    e = std::max(e, it->second);
    it = ranges.erase(it);
  }
  ranges[s] = e;
}

bool Journal::recordsWrite(std::size_t fileIndex, std::uint64_t offset, std::uint64_t length) const {
  return written_.count({fileIndex, offset, length}) != 0;
}

bool Journal::covers(std::size_t fileIndex, std::uint64_t offset, std::uint64_t length) const {
  if (fileIndex >= saved_.size()) return false;
  const std::uint64_t size = originalSizes_[fileIndex];
  const std::uint64_t end = length > size || offset > size - length ? size : offset + length;
  if (offset >= end) return true;
  // Saved ranges are kept merged: one of them holds all of [offset, end) or none does.
  const auto& ranges = saved_[fileIndex];
  auto it = ranges.upper_bound(offset);
  if (it == ranges.begin()) return false;
  --it;
  return it->first <= offset && it->second >= end;
}

void Journal::commitBeforeImages() {
  if (state_ != State::Collecting) outOfOrder("commitBeforeImages");
  std::uint8_t header[headerSize] = {};
  std::memcpy(header + magicOffset, magic, sizeof magic);
  le::store32(header + versionOffset, formatVersion);
  le::store32(header + fileCountOffset, static_cast<std::uint32_t>(files_.size()));
  le::store64(header + lengthOffset, journalLength_);
  le::store32(header + imageCountOffset, imageCount_);
  for (std::size_t i = 0; i < originalSizes_.size(); ++i) {
    le::store64(header + sizesOffset + 8 * i, originalSizes_[i]);
    le::store64(header + afterSizesOffset + 8 * i, afterSizes_[i]);
    le::store64(header + inodesOffset + 8 * i, inodes_[i]);
  }
  std::memcpy(header + dbfHeaderOffset, dbfHeader_, sizeof dbfHeader_);
  le::store64(header + descriptorHashOffset, descriptorHash_);
  const std::string name = tableName();
  std::memcpy(header + nameOffset, name.data(), name.size());
  le::store64(header + checksumOffset, fnv1a(checksum_, header, checksumOffset));
  try {
    journal_.writeAt(0, header, sizeof header);
    journal_.sync();
    // A new journal's name must survive a power cut as surely as its bytes.
    if (created_) syncDirectoryOf(path_);
  } catch (...) {
    abandon();
    throw;
  }
  state_ = State::Committed;
}

void Journal::syncFiles() {
  if (state_ != State::Committed) outOfOrder("syncFiles");
  try {
    for (File& f : files_) f.sync();
  } catch (...) {
    try {
      rollback();
    } catch (...) {
      // RollbackFailed: the journal stays; the next recover() restores the files
    }
    throw;
  }
  state_ = State::Synced;
}

void Journal::spend() {
  if (state_ != State::Synced) outOfOrder("spend");
  // The change is in the files: clear the header, so the journal is no
  // journal any more, and keep the file for the next post. Left valid, the
  // journal would undo this finished change later while the caller was told
  // it succeeded: if it cannot be cleared, it is removed, and if that fails
  // too the failure is reported.
  try {
    const std::uint8_t zero[headerSize] = {};
    journal_.writeAt(0, zero, sizeof zero);
    journal_.sync();
    journal_.close();
  } catch (...) {
    journal_.close();
    removeJournalFile(path_, true);
  }
  state_ = State::Idle;
}

void Journal::finish() {
  syncFiles();
  spend();
}

void Journal::rollback() {
  if (state_ != State::Committed && state_ != State::Synced) outOfOrder("rollback");
  journal_.close();
  // Until the files are back, the journal on disk is the only way back.
  state_ = State::RollbackFailed;
  recover();
}

bool Journal::recover() {
  if (state_ != State::Idle && state_ != State::RollbackFailed) outOfOrder("recover");
  return recoverImpl(true);
}

bool Journal::recoverImpl(bool removeSpent) {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      const int err = errno;
      throw EngineError(ErrorCode::IoError, std::string("I/O error: stat: ") + std::strerror(err) + ".",
                        {"File: " + path_});
    }
    state_ = State::Idle;
    return false;
  }
  File journal(path_, File::Mode::ReadOnly, File::Links::Refuse);
  Stored stored;
  bool wellFormed = true;
  std::uint32_t images = 0;
  std::optional<std::uint32_t> countWritten;
  if (!readHeader(journal, stored) || !checksumHolds(journal, stored, wellFormed, images, countWritten)) {
    const bool applied = discard(journal, removeSpent);
    state_ = State::Idle;
    return applied;
  }
  // Committed: the table may be half written. Apply it only to its own table.
  try {
    checkIdentity(stored);
    checkCount(stored, wellFormed, images, countWritten);
    if (stored.version != formatVersion1) checkContent(journal, stored);
  } catch (const EngineError& e) {
    if (e.code() != ErrorCode::JournalMismatch) throw;
    journal.close();
    setAside(e);
  }
  checkNoPeerAppend(stored);
  restore(journal, stored);
  state_ = State::Idle;
  return true;
}

void Journal::checkNoPeerAppend(const Stored& stored) const {
  File& dbf = files_[0].get();
  const std::uint64_t size = dbf.size();
  if (size <= stored.sizes[0]) return;
  const std::uint8_t* old = stored.dbfHeader();
  const std::uint64_t oldCount = le::load32(old + DbfHeader::kRecordCountAt);
  const std::uint64_t headerLength = le::load16(old + DbfHeader::kHeaderLengthAt);
  const std::uint64_t recordLength = le::load16(old + DbfHeader::kRecordLengthAt);
  if (recordLength == 0 || oldCount >= lock::maxLockableRecord) return;
  const std::uint64_t whole = size <= headerLength ? 0 : (size - headerLength) / recordLength;
  // One number past the file's last record for each TDbf appending at once
  // (each skips the numbers the others hold).
  const std::uint64_t first = oldCount + 1;
  const std::uint64_t last =
      std::min<std::uint64_t>(std::max(whole, oldCount) + lock::tdbfAppendersAtOnce, lock::maxLockableRecord);
  const auto lastNumber = static_cast<std::uint32_t>(last);
  if (dbf.isLockedElsewhere(lock::tdbfRecordLockOffset(lastNumber), last - first + 1, File::LockKind::Exclusive))
    throw EngineError(ErrorCode::TableLocked, "Table is locked by another user.", {"File: " + dbf.path()});
}

void Journal::setAside(const EngineError& refused) const {
  // Left in place, it would refuse every open and post for good; applied,
  // it would write another file's bytes into these. Moved aside under a
  // name no reader looks for, it is kept for whoever wants to know what
  // the dead writer was doing, and the table goes on as it is.
  std::string where;
  int err = 0;
  for (int n = 1; n < 1000 && where.empty() && err == 0; ++n) {
    const std::string to = path_ + "." + std::to_string(n);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) continue;
    if (errno != ENOENT || ::rename(path_.c_str(), to.c_str()) != 0) {
      err = errno;
    } else {
      where = to;
    }
  }
  std::vector<std::string> details = refused.details();
  if (where.empty()) {
    details.insert(details.begin() + 1, std::string("It could not be set aside") +
                                            (err ? std::string(": ") + std::strerror(err) : std::string()) + ".");
  } else {
    syncDirectoryOf(path_);
    details.insert(details.begin() + 1, "Set aside as: " + where);
  }
  throw EngineError(ErrorCode::JournalMismatch, refused.text(), details);
}

[[noreturn]] void Journal::refuse(const std::string& text, const std::string& why) const {
  std::vector<std::string> details{"File: " + path_, "Table: " + files_[0].get().path()};
  if (files_.size() > 1) details.push_back("Index: " + files_[1].get().path());
  if (!why.empty()) details.push_back(why);
  throw EngineError(ErrorCode::JournalMismatch, text, details);
}

void Journal::checkContent(const File& journal, const Stored& stored) const {
  const char* const text = "The table's files are not the ones its rollback journal was written for; it was not applied.";
  const auto kind = [](std::size_t i) { return std::string(i == 0 ? "table" : i == 1 ? "index" : "journalled"); };
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    File& file = files_[i].get();
    sizes.push_back(file.size());
    // A change only grows a file, and no further than its writes reach;
    // a recovery cuts it back to the old size and no further.
    if (sizes[i] < stored.sizes[i] || sizes[i] > stored.afterSizes[i])
      refuse(text, "The " + kind(i) + " file holds " + std::to_string(sizes[i]) + " bytes; the change began at " +
                       std::to_string(stored.sizes[i]) + " and could have left at most " +
                       std::to_string(stored.afterSizes[i]) + ".");
    // On a network folder the number is the client's, and another machine's
    // (or another mount's) may differ for the same file: the bytes decide.
    if (!file.fileSystem().isNetwork() && FileIdentity::of(file).inode() != stored.inodes[i])
      refuse(text, "The " + kind(i) + " file is another file (inode " + std::to_string(FileIdentity::of(file).inode()) +
                       ") than the one the journal was written for (inode " + std::to_string(stored.inodes[i]) + ").");
  }
  // Every byte the change wrote holds, now, what it held before or what the
  // change wrote: a writer killed half way through a write leaves some of
  // both, and a recovery killed half way puts back some of the old. Past
  // the old size a byte not written yet may also be 0 (the file grown by a
  // later write) or not there at all. A restored copy, another table's
  // files, or records a peer wrote since, hold something else.
  std::vector<std::uint8_t> chunk(recordHeaderSize + chunkSize);
  std::vector<std::uint8_t> now;
  for (std::uint64_t pos = stored.headerBytes; pos < stored.length;) {
    Image image;
    if (!readImage(journal, pos, stored.length, stored.sizes, stored.fileCount, true, chunk, image))
      throw EngineError(ErrorCode::IoError, "The table's rollback journal could not be read back whole; it was not applied.",
                        {"File: " + path_, "Table: " + files_[0].get().path()});
    pos += recordHeaderSize + image.dataBytes();
    if (!image.write) continue;
    const std::uint64_t size = sizes[image.file];
    now.resize(static_cast<std::size_t>(below(image.offset, image.length, size)));
    if (files_[image.file].get().readAt(image.offset, now.data(), now.size()) != now.size())
      throw EngineError(ErrorCode::IoError, "The table file changed size while it was being read.",
                        {"File: " + files_[image.file].get().path()});
    const std::uint8_t* old = image.beforeBytes(chunk);
    const std::uint8_t* written = image.writtenBytes(chunk);
    for (std::size_t i = 0; i < now.size(); ++i) {
      const bool kept = i < image.before ? now[i] == old[i] : now[i] == 0;
      if (!kept && now[i] != written[i])
        refuse(text, "Byte " + std::to_string(image.offset + i) + " of the " + kind(image.file) +
                         " file holds neither what it held before the change nor what the change wrote there.");
    }
  }
}

bool Journal::discard(File& journal, bool removeSpent) const {
  journal.close();
  if (!removeSpent) return false;
  // One left in place that still starts like a journal would be found
  // unfinished again by every reader: that is an error, not a loop.
  try {
    retireJournalFile(path_, keepsFile_, true);
  } catch (const EngineError&) {
    if (isUnfinished(path_)) throw;
  }
  return false;
}

bool Journal::readHeader(const File& journal, Stored& stored) const {
  const std::uint64_t size = journal.size();
  const std::uint8_t* h = stored.bytes;
  if (size < headerSize1 || journal.readAt(0, stored.bytes, headerSize1) != headerSize1) return false;
  if (std::memcmp(h + magicOffset, magic, sizeof magic) != 0) return false;
  stored.version = le::load32(h + versionOffset);
  if (stored.version != formatVersion && stored.version != formatVersion1) return false;
  stored.headerBytes = stored.version == formatVersion1 ? headerSize1 : headerSize;
  if (size < stored.headerBytes ||
      journal.readAt(headerSize1, stored.bytes + headerSize1, stored.headerBytes - headerSize1) !=
          stored.headerBytes - headerSize1)
    return false;
  stored.fileCount = le::load32(h + fileCountOffset);
  stored.length = le::load64(h + lengthOffset);
  stored.imageCount = le::load32(h + imageCountOffset);
  for (std::size_t i = 0; i < maxFiles; ++i) stored.sizes[i] = le::load64(h + sizesOffset + 8 * i);
  if (stored.version != formatVersion1) {
    for (std::size_t i = 0; i < maxFiles; ++i) {
      stored.afterSizes[i] = le::load64(h + afterSizesOffset + 8 * i);
      stored.inodes[i] = le::load64(h + inodesOffset + 8 * i);
    }
  }
  return stored.length >= stored.headerBytes && stored.length <= size && stored.fileCount != 0 && stored.fileCount <= maxFiles;
}

bool Journal::checksumHolds(const File& journal, const Stored& stored, bool& wellFormed, std::uint32_t& images,
                            std::optional<std::uint32_t>& countWritten) const {
  // One pass over the records: the checksum, whether each one would write
  // inside its file's old size, and the record count the change writes.
  std::uint64_t checksum = fnvBasis;
  std::vector<std::uint8_t> chunk(recordHeaderSize + chunkSize);
  for (std::uint64_t pos = stored.headerBytes; pos < stored.length;) {
    Image image;
    if (!readImage(journal, pos, stored.length, stored.sizes, stored.fileCount, stored.version != formatVersion1,
                   chunk, image))
      return false;
    checksum = fnv1a(checksum, chunk.data(), recordHeaderSize + image.dataBytes());
    // A write record's before-image is cut at the old size by its reader.
    if (image.file >= stored.fileCount ||
        (!image.write && (image.offset > stored.sizes[image.file] ||
                          image.length > stored.sizes[image.file] - image.offset)))
      wellFormed = false;
    constexpr std::uint64_t countAt = DbfHeader::kRecordCountAt;
    if (image.write && image.file == 0 && image.offset <= countAt && image.offset + image.length >= countAt + 4)
      countWritten = le::load32(image.writtenBytes(chunk) + (countAt - image.offset));
    pos += recordHeaderSize + image.dataBytes();
    ++images;
  }
  return fnv1a(checksum, stored.bytes, stored.checksumAt()) == le::load64(stored.bytes + stored.checksumAt());
}

void Journal::checkIdentity(const Stored& stored) const {
  File& dbf = files_[0].get();
  std::uint8_t current[DbfHeader::kFileHeaderBytes] = {};
  dbf.readAt(0, current, sizeof current);
  char storedName[nameSize + 1] = {};
  std::memcpy(storedName, stored.bytes + nameOffset, nameSize);
  // Bytes 8..11: the header and record lengths, which no change writes.
  const bool sameLengths = std::memcmp(current + DbfHeader::kHeaderLengthAt,
                                       stored.dbfHeader() + DbfHeader::kHeaderLengthAt, 4) == 0;
  const bool sameTable = stored.fileCount == files_.size() && tableName() == storedName && sameLengths &&
                         descriptorHash(dbf) == le::load64(stored.bytes + descriptorHashOffset);
  if (!sameTable) refuse("The table has a rollback journal that belongs to another table; it was not applied.", "");
}

void Journal::checkCount(const Stored& stored, bool wellFormed, std::uint32_t images,
                         std::optional<std::uint32_t> countWritten) const {
  File& dbf = files_[0].get();
  if (!wellFormed || images != stored.imageCount) refuse("The table's rollback journal is damaged; it was not applied.", "");
  // A dead writer's change left the record count as it was or as its one
  // header write sets it: n higher for an append of n records (a change
  // whose journal holds no write of the count, a format-1 one among them,
  // appends one at most), and the file no longer than those records and
  // their 0x1A make it. Anything else was written after the crash by a
  // program that knows nothing of our journal (a dBASE peer appending), or
  // the table is an older copy put back beside it: rolling back would cut
  // off or overwrite those records.
  std::uint8_t current[DbfHeader::kFileHeaderBytes] = {};
  dbf.readAt(0, current, sizeof current);
  const std::uint8_t* old = stored.dbfHeader();
  const std::uint64_t oldCount = le::load32(old + DbfHeader::kRecordCountAt);
  const std::uint64_t headerLength = le::load16(old + DbfHeader::kHeaderLengthAt);
  const std::uint64_t recordLength = le::load16(old + DbfHeader::kRecordLengthAt);
  const std::uint64_t nowCount = le::load32(current + DbfHeader::kRecordCountAt);
  const std::uint64_t newCount = countWritten ? *countWritten : oldCount + 1;
  const std::uint64_t longest =
      std::max(stored.sizes[0], headerLength + std::max(oldCount, newCount) * recordLength + 1);
  if ((nowCount != oldCount && nowCount != newCount) || dbf.size() > longest)
    refuse("The table was changed after its rollback journal was written; it was not applied.", "");
}

void Journal::restore(const File& journal, const Stored& stored) {
  // Images first, then the cut: every state on the way is one a reader can
  // open. With the old header back and the file still long, the table reads
  // as the old count over a longer file (what a peer's unfinished append
  // leaves too), and the index as its old pages in a file longer than its
  // page count. Cut first, the header would count records the file no
  // longer holds until its image landed. The images lie inside the old
  // sizes, in space the files hold already; only where the file system
  // copies on write does an overwrite need more, and there, on a full disk,
  // the cut goes first to free what the failed change took.
  std::vector<std::uint8_t> chunk(recordHeaderSize + chunkSize);
  const auto restoreImages = [&] {
    for (std::uint64_t pos = stored.headerBytes; pos < stored.length;) {
      Image image;
      // The check read it whole a moment ago; a read that now comes back
      // short would leave the last chunk's bytes in the buffer, and writing
      // those would put bytes back that no file ever held there.
      if (!readImage(journal, pos, stored.length, stored.sizes, stored.fileCount, stored.version != formatVersion1,
                     chunk, image))
        throw EngineError(ErrorCode::IoError,
                          "The table's rollback journal could not be read back whole; the change is only partly "
                          "undone, and the journal is kept to finish it.",
                          {"File: " + path_, "Table: " + files_[0].get().path()});
      if (image.before > 0) files_[image.file].get().writeAt(image.offset, image.beforeBytes(chunk), image.before);
      pos += recordHeaderSize + image.dataBytes();
    }
  };
  const auto cut = [&] {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].get().size() > stored.sizes[i]) files_[i].get().truncate(stored.sizes[i]);
    }
  };
  try {
    restoreImages();
  } catch (const EngineError& e) {
    if (e.code() != ErrorCode::DiskFull) throw;
    cut();
    restoreImages();
  }
  cut();
  for (File& f : files_) f.sync();
  retireJournalFile(path_, keepsFile_, true);
}

}  // namespace dbf::detail
