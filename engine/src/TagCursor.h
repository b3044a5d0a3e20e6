// A cursor in one tag's key order (contract in engine/Cursor.h).
//
// The position is the path from the root: per level the node's page, the
// index taken in it and the node's key count when it was read. MDX leaves have
// no sibling links, so next/prior climb the path to the nearest level with a
// neighbour and descend again: O(1) page reads amortised over a walk.
//
// Sharing: every read of the tree's nodes happens under a shared lock on the
// index lock byte (lock::index), so a reader never sees a tree half way
// through another program's write, nor one a dead writer left half written
// (MdxFile::lockIndex has that rolled back first); under it the tag's header
// is re-read, and
// when the tree changed since the path was built (tag version, root, page
// count), the path is rebuilt by seeking the current (key, recno), or the
// nearest entry after it when that one is gone. Stepping within the current
// leaf uses a copy of it: no lock, no system call.
//
// A damaged tree never hangs or misleads a walk: every descent is bounded by
// MdxReader::kMaxDepth and refuses a page already on its path (a cycle), and
// a walk in one direction that reaches more leaves than the file has pages
// must be revisiting one (two parents sharing a child) and is refused.
//
// Invariants while positioned:
//   1. path_ runs from the root (front) to a leaf (back);
//   2. path_.back().index < path_.back().count, and key_/recno_ are that entry;
//   3. the entry's record is live, or showDeleted_ is set.
// The position is (key_, recno_): seekEntry rebuilds it from those alone.
//
// Thread safety: one thread, with its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CursorImpl.h"
#include "MdxNode.h"

namespace dbf::detail {

class MdxReader;

class TagCursor final : public CursorImpl {
 public:
  // REQUIRES: tag < reader.tags().size(); reader outlives the cursor.
  TagCursor(MdxReader& reader, std::size_t tag);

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
  Record record() const override;
  double position() const override;
  void setShowDeleted(bool show) override { showDeleted_ = show; }

 private:
  struct Level {
    std::uint32_t page;
    std::uint32_t index;  // interior: the child taken (0..count); leaf: the entry
    std::uint32_t count;  // the node's key count
  };
  struct State {
    std::vector<Level> path;
    std::vector<std::uint8_t> leaf;
    std::uint64_t stamp = 0;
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
  // The recno at index i of the copied leaf.
  std::uint32_t leafRecno(std::uint32_t i) const;

  // Ordering under the tag's direction: <0 iff stored sorts before wanted.
  int order(std::string_view stored, std::string_view wanted) const;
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
  bool stepForward();
  bool stepBackward();
  void countLeaf(int direction);
  void loadEntry();
  bool isVisible();
  bool seekRaw(std::string_view key);
  // Skips hidden entries in direction; false iff none is visible that way.
  bool findVisible(int direction);
  void save();
  void restore();
  void reset();

  MdxReader& reader_;
  std::size_t tag_;
  std::vector<Level> path_;
  std::vector<std::uint8_t> leaf_;  // a copy of the block at path_.back()
  std::uint64_t stamp_ = 0;         // the tag's stamp when path_ was built
  std::string key_;
  std::uint32_t recno_ = 0;
  bool positioned_ = false;
  bool showDeleted_ = false;
  State saved_;
  std::uint64_t leafSteps_ = 0;
  int stepDirection_ = 0;
};

}  // namespace dbf::detail
