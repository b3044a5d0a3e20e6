// One post (an append of one record or of many, a rewrite, a delete or a
// recall) to an open table: it reaches the DBF and its production index whole
// or not at all, whatever instant the process dies, the disk fills or another
// of our processes posts, reads or recovers at the same time (engine/FORMAT.md
// §4.1). An append of many records is one post like any other: one journal,
// one set of locks and syncs, the same invariants.
//
// The steps of a post, the function behind each, and the checker's
// transitions (Step) between them:
//
//   1. lock         record -> header -> append -> index (TableLocks); an
//                   append's new numbers after step 4
//   2. check files  OpenTable::checkFiles, under those locks
//        -- Step::Begin --
//   3. begin        Journal::begin(): a dead writer's journal rolled back first
//   4. gather       count and tree re-read; the record edited (an append:
//                   the records laid after the last one); the index changes
//                   gathered in memory (IndexUpdate): nothing written
//   5. journal      every page, the header and the records, each with its
//                   before-image and the bytes the post writes there
//        -- Step::Commit --
//   6. commit       Journal::commitBeforeImages(): journal synced
//        -- Step::Write --
//   7. write        index pages, the records (an append: and 0x1A), the
//                   header
//   8. sync         Journal::syncFiles(): both files synced
//        -- Step::Spend --
//   9. spend        Journal::spend(): the journal's header cleared, synced
//        -- Step::Done --
//  10. follow       the index's cached blocks and the count brought up to date
//  11. unlock       in the reverse order (the holds end)
//
// Invariants. These are what every post keeps, what a reader may trust and
// what recovery restores; Journal.h, TableLocks.h, CommittedView.h,
// OpenTable.h and Recovery.h refer to them by number, and engine/FORMAT.md
// ("Sharing and posts" and the sections after it) tells the same rules with
// their reasons and points here. check() tests those a step can see, at
// each transition above (the steps in brackets), in every build without
// NDEBUG (the debug and sanitizer builds); a broken one fails the post with
// EngineError(InvalidArgument, "Post invariant <n> broken <when>: <what>.")
// before the step it guards.
//
//   1. Locks. A post takes its locks in the order record -> header -> append
//      -> index, the same in every process of ours, so two posts never wait
//      on each other in a circle: a rewrite or delete its record's lock (the
//      edit's own, or one taken for the post), an append the append lock,
//      which keeps two appenders from one record number. It holds the header
//      lock, and with an index the index lock (taken through the index, so
//      its own cursors nest inside it), exclusively from before its journal
//      begins until the journal is spent or the post rolled back. An
//      exclusive opener's range lock stands for the record, header and
//      append locks. Each of these locks, held exclusively, takes TDbf's
//      byte of it too (TableLocks.h); an append's record locks are TDbf's
//      bytes of its new numbers, taken last, without waiting, once its
//      index changes are gathered and before its journal is written
//      (append), so only from Commit on. [Begin, Commit, Write, Spend,
//      Done]
//   2. Lost files. Under those locks, before the journal begins, the files
//      are checked to be the ones opened, with their structure
//      (checkFiles): nothing is ever written into a file another program
//      removed, replaced or cut short. Each file has one name
//      (checkSingleName): a table with a second hard-linked name takes no
//      post, since a dead writer's journal, which lies beside the name it
//      posted through, would not be found through the other. Once a dead
//      writer's journal is rolled back, and before anything is written, the
//      DBF passes verify's checks of its structure (the count against the
//      file, the end mark), once per open, and the MDX its page count
//      against the file (writableCheck): a post never writes into a file
//      whose header misplaces its end. [Begin, Commit]
//   3. One journal at a time. Journal::begin() first rolls back any journal
//      still unfinished: under the exclusive header lock only a writer that
//      died, or a rollback of ours that failed (9), can have left one. No
//      post's journal is written over another's. [Commit]
//   4. Before-images. Before the journal is committed, every byte the post
//      will overwrite below its file's size at begin() has its before-image
//      in the journal. Bytes past that size need none: the rollback cuts the
//      file back to it. [Commit]
//   5. What a post writes. Only the update's index pages (whole 512-byte
//      blocks), its records in one run at their offset (a change: the one
//      record; an append: its records one after the other from the old last
//      record's end, followed by the 0x1A), and DBF header bytes
//      0..DbfHeader::postBytes()-1, of which it changes the date (1-3), the
//      count (4-7) and, in an append, the level-7 autoincrement counters,
//      and nothing else. Never bytes 8..11 or the rest of the descriptors:
//      the journal's test that it belongs to the table (Journal.h) and every
//      reader's layout rest on them. [Commit]
//   6. Durable first. The journal (its images, then its header, whose
//      checksum covers both) is synced, and its folder when the file is
//      new, before the first byte of either file is written. [Write]
//   7. Synced before spent. Both files are synced before the journal is
//      spent (its header cleared: a spent journal is no journal). [Spend]
//   8. Done means spent. A post is reported done iff its journal was spent,
//      and its locks are let go only after that (or after its rollback).
//      Bringing the cached state (index blocks, count) up to date comes
//      after and never fails the post: the caller would post the row a
//      second time. The next read or post re-reads what changed. [Done]
//   9. Failure. A failure after the commit and before the spend rolls the
//      post back under the same locks, and is rethrown. If that rollback
//      fails too, the journal stays unfinished, the table's Journal is
//      RollbackFailed, and this table refuses every further post
//      (RecoveryNeeded) until a recovery succeeds: the next read, post or
//      open of any of our processes makes one (10, 11). A failure before
//      the commit leaves nothing to undo: the uncommitted journal is
//      removed, the files were not touched.
//  10. What a reader may trust. A reader that holds the header lock or the
//      index lock, shared, and finds no unfinished journal under it, reads
//      both files as the last finished post left them (by 1, 6, 7). A
//      journal it finds unfinished under either lock is a dead writer's or
//      a failed rollback's, never a live post's: the reader lets go, has it
//      rolled back (CommittedView), and takes its lock again.
//  11. Recovery (Recovery, Journal::recover). It runs under the header and
//      index locks held exclusively (or an exclusive opener's range lock,
//      which keeps every other opener of ours out) and applies a journal
//      only to the table it belongs to: the file name, bytes 8..11 and the
//      descriptors as recorded; the count the old one or the one the post
//      writes (14), the file no longer than the records it counts and the
//      0x1A make it; each file the one the post began on (its inode, on a
//      local file system) and no shorter, nor longer than the post could
//      make it; every byte the post wrote (the journal holds them with the
//      before-images, 4, 14) old or new, or past the old size 0 or missing.
//      Any other journal is set aside, with a message, and the files are
//      left as they are. It writes every image back, then cuts the
//      files to their old sizes, syncs both, and only then removes the
//      journal (clears it, on a network folder: 12). It writes nothing its
//      own checks rest on, so a recovery that dies or fails anywhere leaves
//      a journal the next one applies again from the start, and every state
//      on the way opens. [Restore]
//  12. Spent journals. A spent journal stays beside the table for the next
//      post (no folder sync per post); it is removed only under the header
//      lock with no unfinished journal found under it: at the close, and at
//      an open for writing that finds one a writer left as it died. On a
//      network folder it is never removed, here or in 11: it is cleared
//      (its header zeroed and synced), so every machine finds the one file
//      under its name (Journal.h).
//  13. Numbers never repeat. An append gives each level-7 autoincrement
//      column the higher of its counter and one past the highest number the
//      column holds (AutoincrementFloor), so a counter another program set
//      back never gives a number twice. [Commit]
//  14. Every write recorded, one count. Each write a post makes is in the
//      journal with the very bytes it writes there (a write record, beside
//      its before-image), and an append of n records counts them all in its
//      one header write: the count it writes is the old one plus n (a
//      change: the old one). So a recovery (11) checks every byte of the
//      post, the records and the count among them, and knows the one count
//      the post could have left besides the old one. [Commit]
//
//      No sync between an append's records and the header that counts them.
//      A power cut may leave the files' pages on disk in any order: the
//      header counting n records over records that never reached the disk
//      (past the old size, zeros or no bytes at all), or only some of them.
//      Every such byte is old, new, or past the old size 0 or missing, and
//      the count is old or new, so recovery applies the journal and undoes
//      the post; a process killed at any instant leaves even less (its
//      writes reach the page cache in order). Records or a count a peer
//      wrote since differ somewhere, and the journal is refused (but a peer
//      that wrote byte for byte what the post wrote, which no check can
//      tell). A sync there would buy nothing for the rollback, and a sync
//      is the dearest step of a post. (TableCrash_test: every write and sync
//      of an append of many, and the orders a power cut may leave.)
//
// Thread safety: one thread, with the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "post/Journal.h"
#include "post/LockHold.h"

namespace dbf::detail {

class IndexUpdate;
class OpenTable;

class Post {
 public:
  // Fills after from before, the record as the file holds it under the
  // post's locks; returns false iff there is nothing to write.
  using Edit = std::function<bool(const std::vector<std::uint8_t>& before, std::vector<std::uint8_t>& after)>;

  // Appends records (each the table's record length, delete flag first,
  // which is cleared) as records count + 1 to count + n, in their order,
  // maintaining every tag; each autoincrement column gets the table's next
  // values in turn (invariant 13), and its counter moves on to one past the
  // last in the same post. Returns the first new record's number; the
  // others follow it. All of them reach the files or none does. Throws
  // EngineError: InvalidArgument when the table would hold more than
  // lock::maxLockableRecord records or a counter has given its last value;
  // TableLocked (also when TDbf's appends in flight hold its numbers, or
  // leave records past the count, for lock::retryMs), IndexLocked;
  // FileLost, ReadOnlyFile (a second name, invariant 2); CorruptTable
  // (verify's structure checks; records past the count that no append in
  // flight explains after lock::retryMs); DuplicateKey
  // (also between two of the records), TagNotWritable, CorruptIndex;
  // JournalMismatch, RecoveryNeeded; IoError, DiskFull. A failure leaves
  // both files as they were (but 9).
  // Cost: the locks are held for the whole post: O(n log N) index work in
  // memory, the pages it changes journalled and written, and one post's
  // syncs (the journal, both files, the spent journal) whatever n is.
  // REQUIRES: table.requireWritable() passed; records not empty.
  static std::uint32_t append(OpenTable& table, std::vector<std::vector<std::uint8_t>> records);

  // Rewrites record recno with what edit makes of it (a rewrite, a delete,
  // a recall),
  // maintaining every tag; the autoincrement columns keep the values the
  // file holds. Nothing is written when edit returns false. Throws as
  // append, and RecordNotFound, RecordLocked.
  // REQUIRES: table.requireWritable() passed.
  static void change(OpenTable& table, std::uint32_t recno, const Edit& edit);

  // --- The checker ---

  // The transitions check() runs at, in a post's order; Restore is a
  // recovery's, before it writes.
  enum class Step { Begin, Commit, Write, Spend, Done, Restore };

  // What check() looks at: the state of one post, or of one recovery.
  struct Facts {
    bool appending = false;
    bool hasIndex = false;
    bool recordLocked = false;  // a rewrite's or delete's row; an append's new numbers
    bool headerExclusive = false;
    bool appendLocked = false;  // an append's
    bool indexExclusive = false;
    bool filesChecked = false;      // and each has one name
    bool structureChecked = false;  // verify's checks of the DBF's structure
    Journal::State journal = Journal::State::Idle;
    // An append's autoincrement values: the one given, and the lowest the
    // column allows (one past the highest it holds).
    struct Counter {
      std::int64_t given = 0;
      std::int64_t floor = 0;
    };
    std::vector<Counter> counters;
    // The record count the post found under its locks, the records it
    // appends (0 for a change), and the count its header write puts in the
    // file (from Commit on).
    std::uint32_t countBefore = 0;
    std::uint32_t appended = 0;
    std::uint32_t countWritten = 0;
    // Each write the post is about to make (from Commit on).
    struct Write {
      const char* what = "";     // "index page", "record", "header": for the message
      std::uint64_t offset = 0;  // in its file
      std::uint64_t length = 0;
      bool imaged = false;   // its before-image is in the journal (invariant 4)
      bool allowed = false;  // it lies, and changes, only what invariant 5 allows
      bool recorded = false;  // the journal holds it as a write record of this very range (invariant 14)
    };
    std::vector<Write> writes;
  };

  // Throws EngineError(InvalidArgument, "Post invariant <n> broken <when>:
  // <what>.") naming the first invariant above that facts break at step;
  // returns normally iff none. Cheap; posts call it only where kChecked.
  static void check(Step step, const Facts& facts);

#ifdef NDEBUG
  static constexpr bool kChecked = false;
#else
  static constexpr bool kChecked = true;
#endif

  // Test-only fault injection, process-wide, one shot: the next post breaks
  // one step as a wrong change to this code would, and the checker must
  // catch it before the step it guards (so nothing is written wrong). Does
  // nothing where !kChecked: nothing would catch it there.
  enum class Fault {
    None,
    LetGoOfIndexLock,   // the index lock let go of before the commit: invariant 1
    SkipHeaderImage,    // the header's before-image not saved: invariant 4
    WriteBeforeCommit,  // the files written before the journal is durable: invariant 6
    SkipFileSync,       // the journal spent with the files not synced: invariant 7
    HeaderImagedOnly,   // the header, the count in it, journalled by its before-image alone: invariant 14
  };
  static void breakNextPostForTesting(Fault fault) noexcept;
  // Tests, in every build: fn runs once, in the next append this process
  // makes, as soon as the post holds its header, append and index locks,
  // before it looks at the table: as if another program acted just then.
  static void runInNextAppendForTesting(std::function<void()> fn);

 private:
  // Why one go at an append came back without posting (append says how it
  // waits for each): Numbers, a TDbf append holds one of its numbers;
  // RecordsPastCount, the file holds records past its count and no dead
  // writer of ours explains them; Rollback, a dead writer's rollback waits
  // for a TDbf append in flight.
  enum class Busy { No, Numbers, RecordsPastCount, Rollback };
  // One go, under the post's locks taken here: Busy::No once the records
  // are posted as first to first + n - 1. Throws as append.
  static Busy appendOnce(OpenTable& table, std::vector<std::vector<std::uint8_t>>& records, std::uint32_t& first);

  Post(OpenTable& table, bool appending);
  ~Post();
  Post(const Post&) = delete;
  Post& operator=(const Post&) = delete;

  // Steps 2 and 3, under the locks step 1 took: checkFiles(), then
  // beginJournal().
  void begin();
  void checkFiles();
  void beginJournal();
  // Steps 5 to 10. head: header bytes 0..head.size()-1 as the post leaves
  // them; record: the record's bytes at recordOffset.
  void commit(IndexUpdate* update, std::uint32_t recno, const std::vector<std::uint8_t>& record,
              const std::vector<std::uint8_t>& head);
  // The facts at step; the planned writes only at Commit, where they are
  // checked.
  Facts facts(Step step) const;
  void checkStep(Step step) const;

  OpenTable& table_;
  Journal& journal_;
  const bool appending_;
  LockHold record_;
  LockHold header_;
  LockHold append_;
  LockHold index_;
  bool filesChecked_ = false;
  bool structureChecked_ = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> given_;  // an append's counters: value, floor
  // The writes of step 7, once planned (for the checker).
  struct Planned {
    std::size_t file;  // 0 the DBF, 1 the MDX
    const char* what;
    std::uint64_t offset;
    const std::vector<std::uint8_t>* bytes;
  };
  std::vector<Planned> planned_;
  std::uint32_t recno_ = 0;        // the (first) record written
  std::uint32_t records_ = 1;      // how many
  std::uint32_t countBefore_ = 0;  // the record count found under the locks
  Fault fault_ = Fault::None;
};

}  // namespace dbf::detail
