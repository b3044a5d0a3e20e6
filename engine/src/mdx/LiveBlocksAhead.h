// The walk that learns an index's live blocks (LiveBlocksWalk), made ahead
// of the first write, on a thread of its own, while the user reads: at an
// open for writing, the first post would otherwise walk the whole index
// under its exclusive locks (0.2 s at ten million rows), and every other
// process's open and post would wait for it.
//
// How it reads: as another process of ours would. It opens the index and
// the table again (their /proc/self/fd names: the same files, new open file
// descriptions, so its locks are its own), takes the index lock shared,
// looks for an unfinished journal under it (Post invariant 10: none means
// both files are as the last finished post left them; one means a dead
// writer's post, and it gives up), and walks a reader of its own over that
// state. It lets go as soon as a post queues for the lock (lock::indexQueue,
// looked at every 64 nodes), ours or another process's, and starts over
// once the queue is empty, a few times at most: a reader never keeps a post
// waiting for a whole walk.
//
// What it leaves: a reader (MdxReader) holding the map and each tag's
// stored order, order of zero and digit-count form as they were at its
// lock, for MdxReader::adopt at the first write. That state is as stale as
// the map is after any post of ours (LiveBlocks.h): other programs' posts
// since are learnt block by block, or by a walk again when the map proves
// wrong (MdxUpdate rule 8). A walk that finds damage, or that could not
// finish, leaves nothing: the first write walks again itself, under its
// locks, and refuses with the walk's own message.
//
// Only for an index of at least aheadFromBytes(): below that the walk costs
// about what one post does (a millisecond at 60,000 rows), and no thread is
// worth it. Not for an exclusive open (its locks are the table's range lock,
// which a second description of the index would not meet).
//
// Thread safety: the owner calls adoptInto() and the destructor from its own
// thread; the thread touches nothing of the owner's but the layout, which
// nobody changes. Not across fork(): a child that destroys its parent's
// object would wait for a thread the child does not have.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "dbf/Layout.h"
#include "dbf/RecordSource.h"

namespace dbf::detail {

class MdxReader;

class LiveBlocksAhead {
 public:
  // Starts the thread. index, table: the open descriptors of the index and
  // the table; headerLength: the table's; unfinishedPost: true iff the
  // table's journal holds an unfinished post (called on the thread, so it
  // must touch nothing of the caller's). Where the system refuses the
  // thread, nothing is learnt and the first write walks itself.
  LiveBlocksAhead(int index, int table, std::shared_ptr<const Layout> layout, std::uint32_t headerLength,
                  std::function<bool()> unfinishedPost);
  // Stops the thread (at its next look, within a few milliseconds) and
  // waits for it.
  ~LiveBlocksAhead();
  LiveBlocksAhead(const LiveBlocksAhead&) = delete;
  LiveBlocksAhead& operator=(const LiveBlocksAhead&) = delete;

  // Gives reader what the walk learnt (MdxReader::adopt) iff it finished
  // sound and reader's tags are the ones it walked; otherwise gives
  // nothing. Either way the thread is stopped and waited for first.
  // Returns true iff given. REQUIRES: lock::index held by reader's owner.
  bool adoptInto(MdxReader& reader);

  // The least index size worth a walk ahead.
  static std::uint64_t aheadFromBytes() noexcept;
  // Test-only, process-wide: walks ahead of indexes from bytes on, and
  // with wait the constructor waits for the walk to end (so that take()
  // finds what it left); fromBytes nullopt: as shipped.
  static void aheadForTesting(std::optional<std::uint64_t> fromBytes, bool wait) noexcept;

 private:
  void run(int index, int table, std::uint32_t headerLength) noexcept;
  // One attempt under one shared lock: true iff it ended (learnt, or gave
  // up for good); false when a post queued and it let go.
  bool attempt(int index, int table, std::uint32_t headerLength);

  std::shared_ptr<const Layout> layout_;
  std::function<bool()> unfinishedPost_;
  std::atomic<bool> stop_{false};
  // What the walk left, written by the thread before it ends: read only
  // after the join.
  std::unique_ptr<RecordSource> records_;
  std::unique_ptr<MdxReader> learnt_;
  std::thread thread_;
};

}  // namespace dbf::detail
