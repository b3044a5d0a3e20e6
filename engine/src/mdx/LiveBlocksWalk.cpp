#include "mdx/LiveBlocksWalk.h"

#include "mdx/LiveBlocks.h"
#include "mdx/MdxLayout.h"
#include "mdx/MdxNode.h"
#include "mdx/MdxReader.h"
#include "mdx/OrderFinder.h"
#include "mdx/TagCursor.h"
#include "mdx/TreeCheck.h"
#include "os/LittleEndian.h"

namespace dbf::detail {

namespace {

std::string pageText(std::uint32_t page) { return "page " + std::to_string(page); }

}  // namespace

void LiveBlocksWalk::learn(MdxReader& reader, const std::function<void()>& pace) {
  LiveBlocksWalk walk(reader, pace);
  reader.liveBlocks().startLearning();
  try {
    walk.claimHeaders();
    for (std::size_t i = 0; i < reader.tags().size(); ++i) walk.walkTag(i);
    walk.walkFreeChain();
  } catch (...) {
    reader.liveBlocks().forget();
    throw;
  }
  reader.liveBlocks().learnt();
}

void LiveBlocksWalk::claimHeaders() {
  LiveBlocks& live = reader_.liveBlocks();
  const auto& infos = reader_.tags();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    // A tag header is one 1024-byte block whatever the block size.
    const std::uint32_t first = reader_.tag(i).headerPage;
    for (std::uint32_t p = first; p < first + mdx::kTagHeaderPages; p += reader_.blockPages()) {
      const LiveBlocks::Owner owner = live.owner(p);
      if (owner != LiveBlocks::kUnknown)
        reader_.corrupt("Tag " + infos[i].name + ": its header " + pageText(p) + " is also the header of tag " +
                        infos[LiveBlocks::tagOf(owner)].name + ".");
      live.set(p, LiveBlocks::header(i));
    }
  }
}

void LiveBlocksWalk::walkTag(std::size_t tag) {
  TagCursor::learnZeroOrder(reader_, tag);
  reader_.forgetDigits(tag);
  Tree tree;
  tree.filed.assign(std::size_t{reader_.records().recordCount()} + 1, false);
  walkTree(tag, reader_.tag(tag).rootPage, 0, {}, {}, tree);
  // Separators are bounds only in the order the keys were filed in: in a
  // tag kept in another order they say nothing of damage.
  if (tree.ordered && !tree.misplaced.empty()) reader_.corrupt(tree.misplaced);
  reader_.setOrderOurs(tag, tree.ordered);
  // Tell the user which order the keys do follow, where one fits: a second
  // pass, for a tag that will be refused anyway.
  reader_.setStoredOrder(tag, !tree.ordered && reader_.tag(tag).keyType == 'C' ? OrderFinder::find(reader_, tag)
                                                                                 : nullptr);
}

void LiveBlocksWalk::walkTree(std::size_t tag, std::uint32_t page, std::size_t depth, std::string_view low,
                              std::string_view high, Tree& tree) {
  const MdxTag& t = reader_.tag(tag);
  const auto& infos = reader_.tags();
  const std::string& name = infos[tag].name;
  if (const std::string problem = reader_.treeCheck(tag).depth(depth); !problem.empty()) reader_.corrupt(problem);
  if (pace_) pace_();
  const MdxNode n = reader_.node(tag, page);
  LiveBlocks& live = reader_.liveBlocks();
  const LiveBlocks::Owner owner = live.owner(page);
  if (owner == LiveBlocks::tree(tag))
    reader_.corrupt("Tag " + name + ": the node at " + pageText(page) +
                    " is reached twice (two slots name it as a child).");
  if (LiveBlocks::isTree(owner))
    reader_.corrupt("Tag " + name + ": the node at " + pageText(page) + " is also part of tag " +
                    infos[LiveBlocks::tagOf(owner)].name + ".");
  if (LiveBlocks::isHeader(owner))
    reader_.corrupt("Tag " + name + ": the node at " + pageText(page) + " is the header of tag " +
                    infos[LiveBlocks::tagOf(owner)].name + ".");
  live.set(page, LiveBlocks::tree(tag));
  if (tree.misplaced.empty()) tree.misplaced = reader_.treeCheck(tag).bounds(n, low, high);
  if (n.isLeaf()) {
    for (std::uint32_t i = 0; i < n.keyCount(); ++i) {
      const std::uint32_t recno = n.pointer(i);
      reader_.checkRecordNumber(tag, page, recno);
      if (recno >= tree.filed.size()) tree.filed.resize(std::size_t{recno} + 1, false);
      if (tree.filed[recno])
        reader_.corrupt("Tag " + name + ": record " + std::to_string(recno) + " is filed twice (again in the leaf at " +
                        pageText(page) + ").");
      tree.filed[recno] = true;
      reader_.seeDigits(tag, n.key(i));
      if (tree.ordered && tree.hasPrevious && t.order(tree.previous, n.key(i)) > 0) tree.ordered = false;
      tree.previous.assign(n.key(i));
      tree.hasPrevious = true;
    }
    return;
  }
  // The view goes stale as the children are read: work on a copy.
  const std::vector<std::uint8_t> copy(n.data(), n.data() + reader_.blockBytes());
  const MdxNode parent(copy.data(), page, t.itemLength, t.keyLength, reader_.blockBytes());
  for (std::uint32_t i = 0; i <= parent.keyCount(); ++i)
    walkTree(tag, parent.pointer(i), depth + 1, i == 0 ? low : parent.key(i - 1),
             i < parent.keyCount() ? parent.key(i) : high, tree);
}

void LiveBlocksWalk::walkFreeChain() {
  LiveBlocks& live = reader_.liveBlocks();
  const auto& infos = reader_.tags();
  for (std::uint32_t page = reader_.freePage(); page != 0;) {
    if (!reader_.startsBlock(page) || page > reader_.pageBound() || reader_.pageBound() - page < reader_.blockPages())
      reader_.corrupt("The index's free chain leads to " + pageText(page) + ", outside the file.");
    const LiveBlocks::Owner owner = live.owner(page);
    if (owner == LiveBlocks::kFree)
      reader_.corrupt("The index's free chain runs in a cycle through " + pageText(page) + ".");
    if (LiveBlocks::isTree(owner))
      reader_.corrupt("Tag " + infos[LiveBlocks::tagOf(owner)].name + ": the free chain leads to " + pageText(page) +
                      ", a node of the tag's tree.");
    if (LiveBlocks::isHeader(owner))
      reader_.corrupt("Tag " + infos[LiveBlocks::tagOf(owner)].name + ": the free chain leads to " + pageText(page) +
                      ", the tag's header.");
    live.set(page, LiveBlocks::kFree);
    if (pace_) pace_();
    const std::uint8_t* block = reader_.bytesAt(std::uint64_t{page} * mdx::kPageBytes, mdx::node::nextFree.end());
    if (block == nullptr) reader_.corrupt("The index's free chain leads to " + pageText(page) + ", outside the file.");
    page = le::load32(block + mdx::node::nextFree.at);
  }
}

}  // namespace dbf::detail
