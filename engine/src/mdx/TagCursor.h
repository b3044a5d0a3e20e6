// A cursor in one tag's key order (contract in engine/Cursor.h).
//
// The position is the path from the root: per level the node's page, the
// index taken in it, the node's key count and a copy of the node as it was
// read. MDX leaves have no sibling links, so next/prior climb the path to the
// nearest level with a neighbour and descend again: O(1) page reads amortised
// over a walk. skip(n) moves by index within each leaf it passes, under one
// lock: O(log n) page reads for the path plus the leaves on the way, and one
// record read per entry passed unless deleted records are shown.
//
// Sharing: every read of the tree's nodes happens under a shared lock on the
// index lock byte (lock::index), so a reader never sees a tree half way
// through another program's write, nor one a dead writer left half written
// (MdxFile::lockIndex has that rolled back first). Under it the file
// header's tag table and the tag's header are re-read and checked as a post
// checks them (MdxReader::refreshTag): another program that rebuilt the
// index in place, with the tag given a FOR clause or the tags in another
// order, ends the walk with the post's CorruptIndex ("... open the table
// again.") at the next lock, never with rows of another definition. Then
// every node of the path is read again and compared with the
// copy the path was built from; when any differs, or the root moved, the
// path is rebuilt by seeking the current (key, recno), or the nearest entry
// after it when that one is gone. No counter in the file is trusted for
// this: the tag's version byte wraps after 256 changes and other engines
// need not keep it.
//
// Records are read under that same lock. A move that ends on an entry
// holds the records of entries of its leaf (hold: after a reposition the
// entry's own; after a step, at least 32 ahead, as many as the run of
// steps has passed, and those the step passed; at most 64 KB), and steps
// within those, and recordBytes(), show them: no lock, no system call.
// Every post and every recovery holds the index lock exclusively from
// before it writes a page or a record until its journal is spent, so what
// is held is what finished posts left, as the leaf's copy is: never a post
// in flight, nor one a dead or failing writer left for recovery to undo.
// A walk thus shows each leaf, and the records held with it, as they were
// at the lock that read them; a step past them takes the lock again. While
// deleted records are shown a move needs no record: none is held until
// recordBytes() is first called, which reads under a lock of its own, and from
// then on moves hold them as above.
//
// The records a move holds are read in one batch (RecordSource::readMany),
// sorted by their place in the file, so that records lying close together
// cost one read. A run of steps that passes kWalkSteps (4096) entries within
// kWalkPace (0.5 s) since the last reposition is a walk: the cursor holds a
// scattered RecordSource walk (DbfFile shares batches of many reads with
// helper threads) until first, last, seek, seekEntry or moveTo, or its
// destruction. A user paging never steps that fast; a program that does
// has its batches read in a fraction of the time.
//
// A walk forward also reads ahead: a step that takes the lock and ends in
// a leaf whose records it holds to the leaf's end reads, under that same
// lock, the leaves that follow (up to kAheadLeaves of them, kAheadBytes of
// their records) with the records of all their entries, in one batch. Steps
// into those leaves then take no lock: the walk shows them as they were at
// that lock, just as it shows the records held of the current leaf. So a
// walk takes the lock, reads its path again and pays the system calls of a
// lock once per kAheadLeaves leaves instead of once a leaf, and the records
// come in batches large enough to be read fast. Where reads are slow (a
// network folder) it reads fewer, so that the lock is let go within
// kAheadTime (2 ms) of reading ahead, or none. The nodes read ahead enter
// the walk's set of nodes (below) only when the walk steps into them, so a
// damaged node ahead fails the step that reaches it, after every entry
// before it, as without the reading ahead; reading ahead stops at the first
// leaf it cannot read whole (a damaged node, a record number outside the
// table, a record that did not read), which the walk then reaches under a
// lock of its own. Any other move forgets what was read ahead.
//
// A damaged tree never hangs a walk, nor makes a walk in one direction show
// a node's entries twice: such a walk fails with CorruptIndex where it sees
// the damage, after the entries before it. What a walk checks, at no extra
// page read:
//   - every descent is bounded by TreeCheck::kMaxDepth and refuses a page
//     already on its path (a cycle) (TreeCheck P1);
//   - a walk in one direction enters every node at most once: a node entered
//     again (two slots naming one child, two parents sharing a child, a loop
//     through a sibling) is refused (a set of the nodes entered, cleared when
//     the walk turns or its path changes under it). A page entered again
//     that holds another node than it did (other programs' posts between two
//     locks emptied the old node and built a new one in its block, ahead of
//     the walk) is no damage: the walk goes on into the new node. Told apart
//     by a 32-bit fingerprint of each node entered (its key count and its
//     first, middle and last items), kept per block;
//   - a child outside the file or off a block boundary, a node with more keys
//     than fit, a record number outside the table: refused when reached
//     (TreeCheck N1, N2, N5, through MdxReader::node and checkRecordNumber).
// What it does not check (TagVerifier does): keys out of order, one entry
// held by two nodes or twice in one, a child pointing at a wrong but sound
// subtree, entries reachable from nowhere.
//
// Invariants while positioned:
//   1. path_ runs from the root (front) to a leaf (back), and copies_ holds
//      each level's node as read when the level was entered;
//   2. path_.back().index < path_.back().count, and key_/recno_ are that entry;
//   3. the entry's record is live, or showDeleted_ is set;
//   4. the records held (heldFrom_..heldTo_-1, maybe none) are those of
//      entries of the leaf's copy, read under a lock under which that copy
//      was the file's; the current entry's is among them unless the last
//      move failed or no record was needed yet.
// The position is (key_, recno_): seekEntry rebuilds it from those alone.
//
// Thread safety: one thread, with its reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/CursorImpl.h"
#include "mdx/KeyCodec.h"
#include "mdx/MdxNode.h"

namespace dbf::detail {

class MdxReader;

class TagCursor final : public CursorImpl {
 public:
  // REQUIRES: tag < reader.tags().size(); reader outlives the cursor.
  TagCursor(MdxReader& reader, std::size_t tag);
  ~TagCursor() override;
  TagCursor(const TagCursor&) = delete;
  TagCursor& operator=(const TagCursor&) = delete;

  bool first() override;
  bool last() override;
  bool seek(std::string_view key) override;
  bool seekEntry(std::string_view key, std::uint32_t recno) override;
  bool moveTo(double fraction) override;
  bool next() override;
  bool prior() override;
  long skip(long n) override;
  bool isPositioned() const override { return positioned_; }
  std::uint32_t recno() const override { return recno_; }
  std::string key() const override { return key_; }
  std::vector<std::uint8_t> recordBytes() const override;
  const std::shared_ptr<const Layout>& layout() const override;
  double position() const override;
  void setShowDeleted(bool show) override {
    if (show != showDeleted_) dropAhead();
    showDeleted_ = show;
  }

  // Learns where an N tag's stored keys put zero (storedZeroOrder, by a
  // cursor of its own), ZeroOrder::Bytes when they do not tell, into the
  // reader's state of the tag (MdxReader::setZeroOrder): what MdxTag::order
  // compares by. Nothing for other tags. REQUIRES: tag < reader.tags().size();
  // lock::index held by the caller. Throws CorruptIndex.
  static void learnZeroOrder(MdxReader& reader, std::size_t tag);
  // Test-only, process-wide: how fast kWalkSteps steps must come to make a
  // walk (nullopt: kWalkPace), so that a test of what a walk does is one on
  // a machine slowed by a sanitizer or a load too.
  static void walkPaceForTesting(std::optional<std::chrono::milliseconds> pace) noexcept;

 private:
  struct Level {
    std::uint32_t page;
    std::uint32_t index;  // interior: the child taken (0..count); leaf: the entry
    std::uint32_t count;  // the node's key count
  };
  struct State {
    std::vector<Level> path;
    std::vector<std::uint8_t> copies;
    std::string key;
    std::uint32_t recno = 0;
    bool positioned = false;
  };
  enum class Edge { First, Last };
  // first() and last(): down the tree's first or last edge, then to the
  // nearest visible entry from there.
  bool toEnd(Edge edge);
  // The shared index lock for one operation, with the tag's header re-read.
  class ReadLock;
  // Rebuilds the path when the tree changed since it was built. Returns
  // Same (path still valid), Exact (rebuilt on the same entry), Following
  // (the entry is gone; positioned on the first entry after it) or None
  // (no entry after it; the path is empty).
  enum class Relocation { Same, Exact, Following, None };
  Relocation relocate();
  // True iff the root is still path_'s first page and every node on the
  // path reads as its copy.
  bool pathUnchanged();
  // The copy of the node at path_ level i, and of the leaf.
  const std::uint8_t* copyAt(std::size_t level) const;
  const std::uint8_t* leafCopy() const { return copyAt(path_.size() - 1); }
  // The child that path_ level i's index names in that level's copy.
  std::uint32_t childOf(std::size_t level) const;
  // The recno at index i of the copied leaf.
  std::uint32_t leafRecno(std::uint32_t i) const;
  // True iff recno lies in the table as last counted (else loadEntry
  // reports the entry, under the lock).
  bool isRecordNumber(std::uint32_t recno) const;

  MdxNode nodeAt(std::uint32_t page);
  // Appends levels from page down to a leaf; pick(node) chooses the index at
  // each level (clamped to the node's range).
  template <typename Pick>
  void descend(std::uint32_t page, Pick pick);
  void descendEdge(std::uint32_t page, Edge edge);
  // Moves to the first entry at or after / at or before the path's leaf
  // index (an index past the end, or an empty leaf, moves on). False iff none.
  bool settleForward();
  bool settleBackward();
  // A new walk from the root down its last edge, settled on the tree's last
  // entry; false iff the tree holds none.
  bool settleLast();
  bool stepForward();
  bool stepBackward();
  // The walk enters page, which holds node (as copied); throws CorruptIndex
  // when it entered that page before in this direction and it holds the
  // same node still.
  void enter(std::uint32_t page, const std::uint8_t* node);
  // The walk goes on in direction; a turn starts a new set of nodes entered.
  void turn(int direction);
  // Forgets the nodes entered, except those on the current path.
  void restartWalk();
  void loadEntry();
  bool isVisible();
  // Which order of zero the stored keys of an N tag show: the first and the
  // last entry of the band where the two orders differ (KeyCodec::numericBand
  // 1), found by two descents. nullopt when the band holds only zeros or no
  // zero. Leaves the cursor unpositioned. REQUIRES: the tag's key type is N;
  // lock::index held by the caller.
  std::optional<KeyCodec::ZeroOrder> storedZeroOrder();
  // Descends to the first entry at or after key (the tag's order of zero
  // learnt first where it matters) and settles there; false iff none.
  bool seekRaw(std::string_view key);
  // Descends to the first entry that below(key) does not place before the
  // place sought (below must be monotone in the tag's order) and settles
  // there; false iff there is none.
  template <typename Below>
  bool seekFirstNotBelow(Below below);
  // Skips hidden entries in direction; false iff none is visible that way.
  bool findVisible(int direction);
  // Moves over up to count visible entries in direction from the current
  // entry (which counts itself as the first when countCurrent), stopping
  // early on a visible entry once maxLeaves leaves were entered. Leaves the
  // cursor on the last visible entry reached (*ended set when there is no
  // further one), or restores saved_ when it moved over none.
  long advance(int direction, long count, bool countCurrent, std::size_t maxLeaves, bool* ended);
  // skip(): over up to want visible entries within the records held of the
  // current leaf (no lock, no system call); returns how many.
  long skipHeld(int direction, long want);
  // skip() on from moved entries passed, under the index lock, taken again
  // every kLeavesPerLock leaves. A throw leaves the cursor at origin, the
  // leaf index where the skip began.
  long skipUnderLocks(int direction, long want, long moved, std::uint32_t origin);
  // Under a new lock of skipUnderLocks: finds the skip's entry again. False
  // iff there is none to go on from; *countCurrent iff the entry it now
  // stands on counts as the first one passed.
  bool resumeSkip(int direction, bool* countCurrent);
  // Runs a move from the position saved in saved_: a move that finds
  // nothing, or throws, leaves the cursor back there, holding no records.
  template <typename Move>
  bool orStay(Move move);
  // orStay from the position already saved in saved_.
  template <typename Move>
  bool orStaySaved(Move move);
  void save(State& to) const;
  void restore(const State& from);
  void reset();

  // Which records of the leaf a move that ends on an entry holds: its own
  // after a reposition; after a step, those ahead of it and up to `passed`
  // behind it (the way back over what the step passed).
  enum class Hold { Here, Forward, Backward };
  // Reads the records of the leaf's entries that how asks for, the current
  // one first (its failure throws; a later one's ends the reading there).
  // REQUIRES: positioned, under the lock this move took.
  void hold(Hold how, long passed = 0);
  // Ends a move under its lock: holds records per how when found.
  bool landed(bool found, Hold how, long passed = 0);
  void dropHeld() noexcept {
    heldFrom_ = heldTo_ = 0;
    dropAhead();
  }
  // Reads batchRecnos_ into batchOuts_, batchRead_ saying which read; false
  // (and none read) when the file cannot be read.
  bool readBatch();
  // Under the lock of a step forward that landed in a leaf held to its end,
  // in a walk: reads the leaves after it, and their records, into ahead_.
  // Leaves the position as it was. Never throws: what it cannot read, the
  // walk reads under its own lock when it gets there.
  void readAhead();
  // Moves path_ from its leaf (past its last entry) to the next leaf in key
  // order, without entering the nodes in the walk's set; false iff there is
  // none. Throws CorruptIndex (a descent that fails its checks).
  bool toNextLeaf();
  // next() past the end of the current leaf, into the leaves read ahead:
  // true iff it landed on a visible entry there. False with the cursor on the
  // last entry read ahead (none of them visible), for the locked step to go
  // on from; saved_ holds where next() began. Throws CorruptIndex when a node
  // read ahead is one the walk has entered before (see enter).
  bool stepIntoAhead();
  void dropAhead() noexcept {
    ahead_.clear();
    aheadNext_ = 0;
  }
  bool isHeld(std::uint32_t index) const noexcept { return index >= heldFrom_ && index < heldTo_; }
  bool holdsRecords() const noexcept { return !showDeleted_ || recordsAsked_; }
  const std::uint8_t* heldRecord(std::uint32_t index) const {
    return held_.data() + std::size_t{index - heldBase_} * recordLength_;
  }
  // The run of steps since the last reposition, and the walk it may make.
  void repositioned() noexcept;
  void stepped(long entries) noexcept;

  MdxReader& reader_;
  std::size_t tag_;
  std::size_t blockBytes_;
  std::vector<Level> path_;
  std::vector<std::uint8_t> copies_;  // blockBytes_ per level of path_
  std::string key_;
  std::uint32_t recno_ = 0;
  bool positioned_ = false;
  bool showDeleted_ = false;
  State saved_;
  State mark_;
  // The nodes a walk in walkDirection_ entered: a bit per block, and the
  // words set, so clearing costs what was entered, not the file's size.
  std::vector<std::uint64_t> entered_;
  std::vector<std::uint32_t> enteredWords_;
  // Per block entered: a fingerprint of the node it held then (enter).
  std::vector<std::uint32_t> prints_;
  int walkDirection_ = 0;
  std::size_t leavesEntered_ = 0;
  // The records of the leaf's entries heldFrom_..heldTo_-1 (entry heldBase_
  // first in held_), read under the lock under which path_ was last built or
  // found unchanged: what steps within the leaf and recordBytes() show.
  std::size_t recordLength_;
  std::uint32_t maxHeld_;
  std::vector<std::uint8_t> held_;
  std::uint32_t heldBase_ = 0;
  std::uint32_t heldFrom_ = 0;
  std::uint32_t heldTo_ = 0;
  // hold()'s batch: the record numbers, where each goes in held_, which were read.
  std::vector<std::uint32_t> batchRecnos_;
  std::vector<std::uint8_t*> batchOuts_;
  std::vector<std::uint8_t> batchRead_;
  // The leaves read ahead (readAhead), in key order from ahead_[aheadNext_]
  // on: each one's path from the root (its levels, and their copies at
  // copiesAt in aheadCopies_), and, when it was read while records are
  // held, the records of all its entries at recordsAt in aheadRecords_.
  struct AheadLeaf {
    std::vector<Level> path;
    std::size_t copiesAt;
    std::size_t recordsAt;
    bool records;
  };
  std::vector<AheadLeaf> ahead_;
  std::size_t aheadNext_ = 0;
  std::vector<std::uint8_t> aheadCopies_;
  std::vector<std::uint8_t> aheadRecords_;
  bool entering_ = true;  // descend() enters each node in the walk's set
  // What a record cost in the last batch hold() read (zero: not known yet).
  std::chrono::steady_clock::duration recordCost_{0};
  mutable bool recordsAsked_ = false;  // recordBytes() was called while deleted records are shown
  long run_ = 0;
  std::chrono::steady_clock::time_point runStart_;
  bool walking_ = false;  // a RecordSource walk is held for this run
};

}  // namespace dbf::detail
