// The walk that learns an index's live blocks (LiveBlocks) and the order
// each tag's keys are stored in (MdxTag::orderOurs): every tree and the free
// chain once, before the first write after an open (MdxIndex::writableCheck,
// checkOrder; for a large index ahead of it, on a thread: LiveBlocksAhead)
// and again when a post finds the map stale (MdxUpdate rule 8).
// O(blocks), and a bit per record.
//
// It refuses an index that no post may be built on: EngineError(CorruptIndex)
// naming the tag and the page for a block that two tags, two slots or a tag
// and its header share, a free chain that leads outside the file or into a
// live block, or one in a cycle, a record number outside the table or met
// twice in one tag, a node TreeCheck refuses on reading (N1, N2, N5, P1),
// and, in a tag stored in this engine's order, a node whose keys lie
// outside the bounds its parents' keys give (P3). Each N tag's order of
// zero is learnt first (TagCursor::learnZeroOrder), since the order of its
// keys depends on it; the digit-count form its keys show is learnt on the
// way (MdxTag::digitsSeen). For a C tag not in the table's order, the known
// order it does follow is found (OrderFinder, a second pass) for the
// refusal's message.
//
// Thread safety: one thread, with its reader, under the index lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dbf::detail {

class MdxReader;

class LiveBlocksWalk {
 public:
  // Learns reader's live blocks, and each tag's order (MdxReader::setOrderOurs)
  // and order of zero. pace, when given, is called at every node and free
  // block the walk reaches; what it throws ends the walk (LiveBlocksAhead
  // lets go for a post that queued), the map left unknown.
  // REQUIRES: lock::index held.
  static void learn(MdxReader& reader, const std::function<void()>& pace = {});

 private:
  // What the walk finds in one tree's keys on its way.
  struct Tree {
    std::string previous;  // the last key met
    bool hasPrevious = false;
    bool ordered = true;      // no key sorts before the one before it
    std::string misplaced;    // the first node outside its separators' bounds
    std::vector<bool> filed;  // per record number: met in a leaf
  };

  LiveBlocksWalk(MdxReader& reader, const std::function<void()>& pace) : reader_(reader), pace_(pace) {}
  void claimHeaders();
  void walkTag(std::size_t tag);
  // Claims page and everything below it, whose keys the separators above
  // give the bounds [low, high] (empty: none).
  void walkTree(std::size_t tag, std::uint32_t page, std::size_t depth, std::string_view low, std::string_view high,
                Tree& tree);
  void walkFreeChain();

  MdxReader& reader_;
  const std::function<void()>& pace_;
};

}  // namespace dbf::detail
