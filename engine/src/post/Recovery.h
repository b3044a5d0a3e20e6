// Rolls back the post a writer left unfinished as it died, or that a
// failing writer could not roll back itself (Post invariants 9 to 11), and
// lets a reader wait for a moment no post is unfinished (invariant 10).
//
// Who calls it: the open, before it checks either file (the table is not
// open yet: the files are the open's own handles); every read of an open
// table that finds an unfinished journal under its lock (CommittedView); a
// rebuild of the index, under its exclusive open. A post's own journal
// rolls back a dead writer's inside Journal::begin(), under the post's
// locks.
//
// A read-only opener recovers with handles of its own, opened for writing,
// when it may write the files; when it may not, the files stay half
// written until a program that may opens them, and reading on would show
// that: it fails with RecoveryNeeded instead.
//
// Thread safety: one thread, with the files it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "dbf/DbfHeader.h"
#include "os/File.h"
#include "post/Journal.h"
#include "post/LockHold.h"
#include "post/TableLocks.h"

namespace dbf::detail {

class Recovery {
 public:
  // dbf: the table; mdx: its index iff the journal covers it (the table's
  // header byte 28 names one); both outlive the Recovery. counters: as
  // every Journal of the table is given them (DbfHeader::counterRanges).
  // exclusive: the caller holds the table range (an exclusive open), which
  // stands for the header and index locks.
  Recovery(File& dbf, File* mdx, std::string journalPath, Journal::HeaderRanges counters, bool exclusive);
  // Before the table is open: the counters' places are read from the
  // header as it is under the recovery's locks (a post writes nothing they
  // are found by; none when it cannot be read, and the journal's own checks
  // decide).
  Recovery(File& dbf, File* mdx, std::string journalPath, bool exclusive);

  // Rolls back the journal, if there is an unfinished one, under the header
  // and index locks taken exclusively here; afterwards no unfinished journal
  // is left. own: the table's own Journal over these same handles, which
  // leaves RollbackFailed when this succeeds; nullptr, or handles opened
  // for reading: one made here. A rollback that waits for a TDbf append in
  // flight (Journal::recover) lets go of the locks and goes again, for
  // lock::retryMs. Throws EngineError: TableLocked / IndexLocked past the
  // retry; RecoveryNeeded when the files may only be
  // read; what Journal::recover() throws.
  // REQUIRES: the caller holds neither lock on these files' descriptions.
  void run(Journal* own = nullptr);

  // Before a table is open: run() over the files a table's open would hand
  // its journal. index() opens the index and returns it; it is called only
  // when header byte 28 as dbf holds it now names one (a post never changes
  // that byte, so it tells whether a journal covers an index), and may
  // return nullptr when there is none to open. Throws as run() and index().
  template <typename OpenIndex>
  static void beforeOpen(File& dbf, const std::string& journalPath, bool exclusive, OpenIndex&& index) {
    File* mdx = DbfHeader::productionIndexIn(dbf) ? index() : nullptr;
    Recovery(dbf, mdx, journalPath, exclusive).run();
  }

  // Tests, in every build: fn runs once, in the next recovery this process
  // makes (run(), not a post's own rollback), under its header and index
  // locks, before the journal is looked at: as if another program acted
  // just then.
  static void runInNextRecoveryForTesting(std::function<void()> fn);

  // The header lock of dbf, shared (or the exclusive open's range), taken
  // at a moment when no journal at journalPath is unfinished: until the hold
  // ends, both files read as the last finished post left them. Each time it
  // finds one unfinished, it lets go and calls rollBack(), which must leave
  // none or throw. Throws EngineError(TableLocked) past the retry, and what
  // rollBack throws.
  template <typename RollBack>
  static LockHold holdFinished(File& dbf, bool exclusive, const std::string& journalPath, RollBack&& rollBack) {
    for (;;) {
      LockHold header = exclusive ? LockHold::alreadyHeld(File::LockKind::Shared)
                                  : TableLocks::headerOn(dbf, File::LockKind::Shared);
      if (!Journal::isUnfinished(journalPath)) return header;
      header.release();
      rollBack();
    }
  }

 private:
  // One go of run() on the handles that may write: the locks, the check,
  // the journal applied.
  void recoverUnderLocks(File& dbf, File* mdx, Journal* own);

  File& dbf_;
  File* mdx_;
  std::string journalPath_;
  std::optional<Journal::HeaderRanges> counters_;  // none: read under the locks
  bool exclusive_;
};

}  // namespace dbf::detail
