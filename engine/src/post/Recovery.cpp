#include "post/Recovery.h"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "post/OnceHook.h"
#include "post/Post.h"

namespace dbf::detail {

namespace {

OnceHook nextRecoveryHook;

}  // namespace

void Recovery::runInNextRecoveryForTesting(std::function<void()> fn) {
  nextRecoveryHook.set(std::move(fn));
}

Recovery::Recovery(File& dbf, File* mdx, std::string journalPath, Journal::HeaderRanges counters, bool exclusive)
    : dbf_(dbf), mdx_(mdx), journalPath_(std::move(journalPath)), counters_(std::move(counters)), exclusive_(exclusive) {}

Recovery::Recovery(File& dbf, File* mdx, std::string journalPath, bool exclusive)
    : dbf_(dbf), mdx_(mdx), journalPath_(std::move(journalPath)), exclusive_(exclusive) {}

void Recovery::run(Journal* own) {
  File dbfWriter;
  File mdxWriter;
  File* dbf = &dbf_;
  File* mdx = mdx_;
  if (!dbf_.isWritable()) {
    try {
      dbfWriter = File(dbf_.path(), File::Mode::ReadWrite);
      if (mdx_) mdxWriter = File(mdx_->path(), File::Mode::ReadWrite);
    } catch (const EngineError& e) {
      if (e.code() != ErrorCode::ReadOnlyFile && e.code() != ErrorCode::AccessDenied) throw;
      throw EngineError(ErrorCode::RecoveryNeeded,
                        "The table holds a change that a program stopped in the middle of; only a program "
                        "that may write the table can undo it.",
                        {"File: " + journalPath_, "Table: " + dbf_.path()});
    }
    dbf = &dbfWriter;
    if (mdx_) mdx = &mdxWriter;
    own = nullptr;  // the table's journal is over the handles that may not write
  }
  // A rollback that would cut records off under a TDbf append in flight
  // waits for it, with every lock let go of (Journal::recover): TDbf needs
  // its header lock to finish.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock::retryMs);
  for (;;) {
    try {
      recoverUnderLocks(*dbf, mdx, own);
      return;
    } catch (const EngineError& e) {
      if (e.code() != ErrorCode::TableLocked || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(400));
  }
}

void Recovery::recoverUnderLocks(File& dbf, File* mdx, Journal* own) {
  // Readers elsewhere read the tree under the index lock and must not see
  // it half restored; the header lock is every live writer's while its
  // journal exists.
  LockHold header = exclusive_ ? LockHold::alreadyHeld(File::LockKind::Exclusive)
                               : TableLocks::headerOn(dbf, File::LockKind::Exclusive);
  LockHold index;
  if (mdx)
    index = exclusive_ ? LockHold::alreadyHeld(File::LockKind::Exclusive)
                       : TableLocks::indexOn(*mdx, File::LockKind::Exclusive);
  if constexpr (Post::kChecked) {
    Post::Facts facts;
    facts.hasIndex = mdx != nullptr;
    facts.headerExclusive = header.isExclusive() && header.holdsPeer();
    facts.indexExclusive = index.isExclusive() && index.holdsPeer();
    Post::check(Post::Step::Restore, facts);
  }
  nextRecoveryHook.runOnce();
  if (own) {
    own->recover();
    return;
  }
  std::vector<std::reference_wrapper<File>> files{dbf};
  if (mdx) files.emplace_back(*mdx);
  Journal(files, journalPath_, counters_ ? *counters_ : DbfHeader::counterRangesIn(dbf)).recover();
}

}  // namespace dbf::detail
