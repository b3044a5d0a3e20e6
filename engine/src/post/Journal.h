// The rollback journal that makes a change to a table's files atomic: the
// change reaches the DBF and MDX whole or not at all, whatever instant the
// process dies or the disk fills.
//
// Before the files are touched, the bytes about to be overwritten (the
// before-images) and the files' sizes are written to a journal beside the
// table and made durable; only then may the caller write. A journal found on
// disk later means a change did not finish: recover() writes the
// before-images back, cuts the files to their old sizes, syncs them and only
// then removes the journal. It changes nothing the journal's own checks rest
// on, so a recovery that dies or fails at any write, cut or sync leaves a
// journal the next recover() applies again from the start, and each state on
// the way opens (see restore).
//
// Name: <base>.VTJ beside <base>.DBF (".vtj" for a lower-case ".dbf"),
// the table's path taken past symbolic links (pathFor). No
// dBASE program uses that extension, so a peer neither trips over the
// journal nor mistakes one of its own files for it. The name is never
// followed as a symbolic link: anything but a regular file there (a link, a
// FIFO, a folder) is refused, so no journal is ever written into, or
// created at, a file elsewhere that a link names.
//
// Journal file, little-endian (format 2):
//
//   offset size  field
//   0      8     magic "VTDIGJNL"
//   8      4     format version, 2
//   12     4     file count n (1..4); file 0 is the DBF
//   16     8     journal length: this header and every record
//   24     4     record count
//   28     4     0
//   32     8×4   each file's size before the change (unused slots 0)
//   64     32    the DBF's bytes 0..31 before the change
//   96     8     FNV-1a 64 of the DBF's field descriptors (bytes 32 up to
//                the header length in DBF bytes 8..9), with the bytes a
//                change may write there (level-7 autoincrement counters)
//                counted as zero
//   104    16    the DBF's file name, upper case, NUL-padded, cut to 16
//   120    8×4   each file's size after the change, at most: the old size,
//                or the end of the furthest range it saves or writes
//   152    8×4   each file's inode number when the change began
//   184    64    0
//   248    8     FNV-1a 64 of bytes 0..247, then of every record
//   256    ...   records, each: file index (4), length n (4), offset (8),
//                then
//                - an image record (file index as is): the n bytes of
//                  [offset, offset + n) as they were before the change;
//                - a write record (file index + 0x80000000): the bytes of
//                  [offset, offset + n) below the file's old size as they
//                  were before the change, then the n bytes the change
//                  writes there.
//
// Format 1, which the previous version wrote, has the same fields up to byte
// 119, its checksum at 120 over bytes 0..119 and its image records, from
// 128 on, and no write records. One may still lie beside a table whose
// writer died before this version was installed: it is applied with the
// checks that version made (all but the files' identity and content below).
//
// The header is written last, after the records, with one checksum over it
// and them: a journal the writer did not commit (zero header, cut short,
// torn header, records missing) fails the check, is known to precede any
// write to the table, and is discarded.
//
// What "belongs to this table" means: a committed journal is applied only if
//   - the DBF's file name, its header length and record length (bytes 8..11)
//     and its field descriptors are still those recorded. A change never
//     alters those bytes (but the counters an append moves on, which the
//     check leaves out), so they read the same whatever instant the writer
//     died, while a journal copied beside another table, or left behind by
//     a table that was since restructured, fails the test;
//   - the record count (bytes 4..7) and the DBF's size differ from those
//     recorded only as far as the change could take them. A change writes
//     the count once, in its one write of the header, whatever order its
//     writes reach the disk in: the count is the old one or the one that
//     write sets (its write record of bytes 4..7; n higher for an append of
//     n records), and the size grows by at most those records and their
//     0x1A. A change whose
//     journal holds no write of the count (one journalled by its
//     before-images alone, and every format-1 change) appends one record at
//     most: the count the old one or one more. Anything else was written
//     after the writer died, by a program that knows nothing of the
//     journal, and rolling back would destroy it;
//   - (format 2) each file is the one the change began on: its inode number
//     as recorded (on a local file system: on a network folder another
//     machine's client numbers files its own way), its size no smaller than
//     before the change and no larger than the change could make it;
//   - (format 2) every byte the change writes (its write records) holds
//     what it held before or what the change wrote there; past the old
//     size, also 0 or nothing. A writer dies between writes or inside one
//     (some bytes new, the rest old), a recovery dies half way through
//     putting the old bytes back: each leaves every byte old or new. A power
//     cut before the files were synced may leave any of the change's pages
//     on disk and not others, in any order (an append's count over records
//     that never got there, past the old size zeros or no bytes at all):
//     again every byte old, new, or 0 or missing. A restored copy renamed or
//     copied over the table, another table's files or records a peer wrote
//     since hold other bytes, or are other files.
// Such a journal is never applied: recover() moves it aside, to
// <journal>.1 (or .2, ...: the first free name), and throws JournalMismatch
// naming the journal, where it went, the table and the index, and why; the
// files are left as they are, and the next open finds no journal.
//
// On a network folder the journal file is never removed: where this note
// says removed, it is cleared there (the header zeroed and synced), since
// another machine may go on finding a removed file under its name for a
// while and miss the one created after it (Journal.cpp, retireJournalFile).
// On GlusterFS it is also kept longer than any whole-file copy the client
// keeps (FileSystem::wholeCopyLimit), so every reader reads it from the
// server.
//
// States (the function behind each transition):
//
//          begin()              commitBeforeImages()             syncFiles()
//   Idle ----------> Collecting --------------------> Committed -------------> Synced
//    ^ ^                 |                               |                      |
//    | '-- any failure --'           rollback() fails    |                      |
//    |   (journal removed)        (a failed syncFiles()'s too)                  |
//    |                                                   v                      |
//    '-- recover() or begin()'s recovery succeeds -- RollbackFailed             |
//    '-- rollback() from Committed or Synced, spend() from Synced --------------'
//
//   From               | Call                                        | To
//   -------------------+---------------------------------------------+---------------
//   Idle               | begin()                                     | Collecting
//   Collecting         | saveBeforeImage()                           | Collecting
//   Collecting         | commitBeforeImages()                        | Committed
//   Collecting         | cancel(), or any failure (journal removed)  | Idle
//   Committed          | syncFiles()                                 | Synced
//   Synced             | spend()                                     | Idle
//   Synced             | spend() fails (the journal kept)            | Synced
//   Committed, Synced  | rollback() restores the files               | Idle
//   Committed, Synced  | rollback() fails                            | RollbackFailed
//   Committed          | syncFiles() fails: it rolls back as above   | Idle or RollbackFailed
//   Idle, RollbackFailed | recover() succeeds                        | Idle
//   RollbackFailed     | begin(), its recovery fails (RecoveryNeeded)| RollbackFailed
//
// finish() is syncFiles() then spend(). In RollbackFailed the journal is
// still on disk, unfinished, and the files may be half written: begin()
// first tries to recover it and, when that fails again, refuses the change
// with EngineError(RecoveryNeeded). A failed spend() leaves Synced (the
// caller rolls back); a failure in Collecting or at the commit removes the
// uncommitted journal.
//
// The order of a post around these steps, the locks it holds and what
// readers and recovery may rely on are the post's invariants, numbered in
// post/Post.h; a recovery keeps invariant 11.
//
// Thread safety: one thread, under the table's write locks (the caller's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "dbf/DbfHeader.h"
#include "os/File.h"

namespace dbf {
class EngineError;
}

namespace dbf::detail {

class Journal {
 public:
  enum class State { Idle, Collecting, Committed, Synced, RollbackFailed };
  static constexpr std::size_t maxFiles = 4;

  // The journal path for a table: <base>.VTJ beside the table file itself,
  // symbolic links resolved (as is the name the journal records), so every
  // opener of one table agrees on its journal, however it reached the file.
  // Hard links cannot be told apart: a table reached under two hard-linked
  // names would have two journals, which is why no post writes a file that
  // has a second name (post/Post.h, invariant 2): a dead writer's journal
  // is found under the name it posted through, and only there.
  static std::string pathFor(const std::string& tablePath);

  // True iff something at path may be a journal that was not spent: a file
  // that starts with the journal's magic, or something that is not a
  // regular file (recover() then says why it cannot be used). Cheap (a stat,
  // and an 8-byte read when a file is there), for readers that ask before
  // every read; recover() makes the real checks.
  static bool isUnfinished(const std::string& path);
  // Removes a spent journal at path (best effort: a spent journal is no
  // journal); on a network folder leaves it, as every removal there does
  // (see keepsFile_). REQUIRES: the table's header lock held, shared or
  // exclusive, and isUnfinished(path) false under it: then no writer is
  // using the file.
  static void removeSpent(const std::string& path) noexcept;

  // DBF header bytes past 31 that a change may write: [offset, offset + length).
  using HeaderRanges = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

  // REQUIRES: 1 <= files.size() <= maxFiles; files[0] is the DBF; every file
  // is open for writing and outlives this Journal; counters lists every
  // descriptor byte a change of this table may write (the table's
  // autoincrement counters), the same for every Journal of the table.
  Journal(std::vector<std::reference_wrapper<File>> files, std::string path, HeaderRanges counters = {});
  // A Collecting journal is removed (nothing was written yet); a Committed
  // one stays on disk, as after a crash, for the next recover().
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  State state() const noexcept { return state_; }
  const std::string& path() const noexcept { return path_; }

  // Applies a journal left by a change that did not finish. Returns true iff
  // one was applied (the files are back as before that change); false when
  // there was none, it was never committed, or it is the spent journal of a
  // finished change (any such file is removed; on a network folder,
  // cleared). Either way the state is Idle afterwards.
  // Throws JournalMismatch for a journal of other files, which it sets
  // aside (see "belongs to this table"); IoError/DiskFull
  // when the files cannot be restored, or when the journal reads back
  // shorter than its checks found it (no byte is written from a short read):
  // the journal then stays, and the state is as before.
  // REQUIRES: state() is Idle or RollbackFailed.
  bool recover();

  // Starts a change: recovers any journal still in place, records the files'
  // sizes and the DBF's identity, creates the journal. Throws what recover()
  // throws; in RollbackFailed, when the recovery fails again,
  // EngineError(RecoveryNeeded, "A change to the table failed half way and
  // could not be undone; the table takes no further change until it is.
  // Open the table again.", {"File: <journal>", "Table: <dbf>", <why>}).
  // REQUIRES: Idle or RollbackFailed.
  void begin();
  // Saves the bytes of [offset, offset + length) of files[fileIndex] that lie
  // within its size before the change; bytes past it need no image (rollback
  // cuts the file back), but the file may now grow to offset + length. A
  // range saved before is not saved twice.
  // REQUIRES: Collecting; every byte the change will overwrite, or cut off
  // by truncating, is saved first; the change leaves DBF bytes 8..11 and the
  // field descriptors alone (but the counters given at construction); it
  // appends records only after the old last one, and writes the count in
  // one write (saveWrite() of bytes 4..7, or it appends at most one record).
  void saveBeforeImage(std::size_t fileIndex, std::uint64_t offset, std::uint64_t length);
  // True iff every byte of [offset, offset + length) of files[fileIndex]
  // that lies within its size before the change is saved: a rollback puts
  // every such byte back. REQUIRES: begin() succeeded for this change.
  bool covers(std::size_t fileIndex, std::uint64_t offset, std::uint64_t length) const;
  // saveBeforeImage(fileIndex, offset, length), and with it the bytes the
  // change will write there, so that recover() can tell the files it was
  // written for from any others (see "belongs to this table").
  // REQUIRES: as saveBeforeImage; the change writes exactly bytes there,
  // and no other write of the change overlaps them.
  void saveWrite(std::size_t fileIndex, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);
  // True iff saveWrite() was called for this change with exactly this range
  // of files[fileIndex] (for the post's checker). REQUIRES: begin()
  // succeeded for this change.
  bool recordsWrite(std::size_t fileIndex, std::uint64_t offset, std::uint64_t length) const;
  // The change is given up before anything was written (Collecting): the
  // journal file is removed, back to Idle. In any other state: nothing.
  void cancel() noexcept;
  // Writes the header, syncs the journal and its folder. From here on the
  // caller may write the files. REQUIRES: Collecting.
  void commitBeforeImages();
  // The change is written: syncs every file. If a sync fails, rolls back
  // and rethrows. REQUIRES: Committed.
  void syncFiles();
  // Clears the journal's header and syncs it, leaving the spent file for the
  // next change (a cleared header is no journal; recover() removes the
  // file); if it cannot be cleared, removes it. Throws iff the journal may
  // still undo the change later: the caller then rolls back.
  // REQUIRES: Synced.
  void spend();
  // syncFiles(), then spend(). REQUIRES: Committed.
  void finish();
  // The change failed part-way: restores the files from the journal and
  // removes it. Throws what recover() throws, leaving RollbackFailed.
  // REQUIRES: Committed or Synced.
  void rollback();

 private:
  // A committed journal's header, as read back by recover().
  struct Stored;
  bool recoverImpl(bool removeSpent);
  // The steps of recoverImpl, in order.
  // False iff the header is no committed journal's: magic, version, lengths.
  bool readHeader(const File& journal, Stored& stored) const;
  // False iff an image record is cut short or the checksum over the header
  // and the images fails. wellFormed: every image lies inside its file's
  // old size; images: how many records there are; countWritten: the DBF
  // record count a write record puts in bytes 4..7, if one does.
  bool checksumHolds(const File& journal, const Stored& stored, bool& wellFormed, std::uint32_t& images,
                     std::optional<std::uint32_t>& countWritten) const;
  // Throws JournalMismatch unless the journal is this table's: its name,
  // DBF bytes 8..11 and descriptors.
  void checkIdentity(const Stored& stored) const;
  // Format 2: throws JournalMismatch unless every file is the one the change
  // began on, of a size it could leave, and every byte it wrote old or new.
  void checkContent(const File& journal, const Stored& stored) const;
  // Moves the journal aside and rethrows refused, naming where it went.
  [[noreturn]] void setAside(const EngineError& refused) const;
  [[noreturn]] void refuse(const std::string& text, const std::string& why) const;
  // Throws JournalMismatch for a damaged journal, or a table changed since
  // (its count, its size).
  void checkCount(const Stored& stored, bool wellFormed, std::uint32_t images,
                  std::optional<std::uint32_t> countWritten) const;
  // Throws EngineError(TableLocked, "Table is locked by another user.")
  // when the cut would take records off the DBF while TDbf holds the byte of
  // a number from the old count on: an append of TDbf's in flight, which
  // numbered its record after the file's last whole record as the change
  // left it, and would write it there over empty records, counted one past
  // the old count; or its edit of a record the cut would take. Nothing is
  // written first, so the next recovery applies the journal as this one
  // would have (or, once that append has counted itself, refuses it).
  void checkNoPeerAppend(const Stored& stored) const;
  // The images written back, then the cut, the syncs, the journal removed.
  void restore(const File& journal, const Stored& stored);
  // A journal that was never committed, or is spent: closed and, with
  // removeSpent, removed (throwing only when it cannot be and still starts
  // like a journal, which every reader would find unfinished again).
  // Returns false: nothing was applied.
  bool discard(File& journal, bool removeSpent) const;
  std::string tableName() const;
  std::uint64_t descriptorHash(File& dbf) const;
  void abandon() noexcept;  // removes the journal file, back to Idle
  void writeJournal(const void* data, std::size_t n);
  void noteSaved(std::size_t fileIndex, std::uint64_t start, std::uint64_t end);

  std::vector<std::reference_wrapper<File>> files_;
  std::string path_;
  State state_ = State::Idle;
  File journal_;
  bool created_ = false;  // this change made the journal file
  // On a network folder the journal file is cleared where it would be
  // removed (Journal.cpp, retireJournalFile), so every machine finds the same
  // one.
  bool keepsFile_ = false;
  std::uint64_t journalLength_ = 0;
  std::uint64_t checksum_ = 0;  // running FNV-1a over the image records
  std::uint32_t imageCount_ = 0;
  std::vector<std::uint64_t> originalSizes_;
  std::vector<std::uint64_t> afterSizes_;  // the furthest each file may grow
  std::vector<std::uint64_t> inodes_;
  std::uint8_t dbfHeader_[DbfHeader::kFileHeaderBytes] = {};
  std::uint64_t descriptorHash_ = 0;
  HeaderRanges counters_;
  // Per file: the ranges saved so far, start → end, disjoint.
  std::vector<std::map<std::uint64_t, std::uint64_t>> saved_;
  // The ranges saveWrite() recorded: file index, offset, length.
  std::set<std::tuple<std::size_t, std::uint64_t, std::uint64_t>> written_;
};

}  // namespace dbf::detail
