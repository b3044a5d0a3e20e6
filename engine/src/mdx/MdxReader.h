// The low-level part of an open production index: the header, tag table and
// tag headers checked at open (O(1) in the table size), the index lock, the
// block cache, and every node checked again when it is read (TreeCheck),
// because another program may rewrite the file under us. It also keeps each
// tag's state (root, has-keys, the order of zero its keys show, whether its
// order is ours) and the map of live blocks (LiveBlocks) for those above it:
// the cursors (TagCursor), a post's update (MdxUpdate), the verifier
// (TagVerifier), the walk that learns the live blocks (LiveBlocksWalk), and
// the index that makes them all (MdxIndex). It calls none of them.
//
// Layout: MdxLayout.h, FORMAT.md §2.
//
// Thread safety: one thread, with the table that owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/CommittedView.h"
#include "dbf/Layout.h"
#include "dbf/RecordSource.h"
#include "engine/TagInfo.h"
#include "mdx/BlockCache.h"
#include "mdx/IndexUpdate.h"
#include "mdx/KeyCodec.h"
#include "mdx/LiveBlocks.h"
#include "mdx/MdxLayout.h"
#include "mdx/MdxNode.h"
#include "mdx/MdxTag.h"
#include "mdx/TreeCheck.h"
#include "os/File.h"

namespace dbf::detail {

class MdxReader {
 public:
  // Throws EngineError(CorruptIndex) naming the file for any inconsistency
  // (contract: MdxFile::open).
  MdxReader(File file, RecordSource& records);
  ~MdxReader();
  MdxReader(const MdxReader&) = delete;
  MdxReader& operator=(const MdxReader&) = delete;

  // --- As MdxFile gives them (contracts there) ---

  const std::vector<TagInfo>& tags() const noexcept { return infos_; }
  const std::string& path() const noexcept { return file_.path(); }
  File& file() noexcept { return file_; }
  std::string keyOf(std::size_t tag, const std::uint8_t* record) const;
  bool admits(std::size_t tag, const std::uint8_t* record) const;
  void lockIndex(File::LockKind kind);
  void unlockIndex();
  void setCommittedView(CommittedView* view) noexcept { view_ = view; }
  void refresh();

  // --- Tags ---

  const MdxTag& tag(std::size_t i) const { return tags_[i]; }
  // Re-reads the file header's page count and free page, and tag's root and
  // has-keys byte; throws CorruptIndex, with the refusal refresh() gives a
  // post, when the tag count, block size, the tag table up to the tag's slot
  // (names, header pages) or the tag's definition (key and FOR expressions,
  // key type, geometry, flags) changed since the open: another program
  // rebuilt the index in place. Two reads (the file header to the tag's
  // slot, the tag header up to its FOR expression).
  // REQUIRES: lock::index held.
  void refreshTag(std::size_t tag);
  // Where an N tag's stored keys put zero, as learnt by TagCursor::learnZeroOrder.
  void setZeroOrder(std::size_t tag, KeyCodec::ZeroOrder order) { tags_[tag].zeroOrder = order; }
  // Whether tag's stored order is one this engine keeps, as learnt by
  // LiveBlocksWalk (MdxTag::orderOurs, TagInfo::orderUsable).
  void setOrderOurs(std::size_t tag, bool ours);
  // Throws EngineError(TagNotWritable, "Tag <name> cannot be maintained: "
  // + why, {"Index: <name>", "Expression: <key>", "File: <mdx>"}).
  [[noreturn]] void refuseUnwritable(std::size_t tag, const std::string& why) const;
  // Refuses the first tag whose stored order the last LiveBlocksWalk
  // found not ours, naming the table's driver and the order the keys do
  // follow (MdxTag::storedOrder).
  void refuseForeignOrder() const;
  // The known order a C tag's keys follow where it is not ours (OrderFinder).
  void setStoredOrder(std::size_t tag, const Collation* order);
  // An N tag's stored key seen: what it tells of the digit-count form
  // (MdxTag::digitsSeen). Nothing for other tags.
  void seeDigits(std::size_t tag, std::string_view key);
  void forgetDigits(std::size_t tag);

  // --- Blocks and nodes ---

  std::uint16_t blockPages() const noexcept { return blockPages_; }
  std::size_t blockBytes() const noexcept { return std::size_t{blockPages_} * mdx::kPageBytes; }
  // True iff page is where a block may start: at or after the first block
  // page, on a block boundary (in the file or not).
  bool startsBlock(std::uint32_t page) const noexcept {
    return page >= mdx::kFirstBlockPage && (page - mdx::kFirstBlockPage) % blockPages_ == 0;
  }
  // Pages that may hold blocks: the header's page count or the file's size,
  // the smaller.
  std::uint32_t pageBound();
  // True iff pages pages from page lie within pageBound(), the file's size
  // looked at again before saying no.
  bool holds(std::uint32_t page, std::uint32_t pages);
  // The file header (pages 0-3) as last read under the index lock.
  const std::vector<std::uint8_t>& header() const noexcept { return header_; }
  std::uint32_t pageCount() const noexcept;
  std::uint32_t freePage() const noexcept;
  std::uint64_t fileSize() const noexcept { return cache_.size(); }
  // Reads the n bytes at offset through the block cache; nullptr iff they
  // do not lie in the file. Valid as node()'s view.
  const std::uint8_t* bytesAt(std::uint64_t offset, std::size_t n) { return cache_.read(offset, n); }
  // The rules of tag's nodes and paths, within the file and the table as
  // last looked at. Valid while this reader and its tags are.
  TreeCheck treeCheck(std::size_t tag);
  // The node of tag at page, checked (TreeCheck N1, N2): a block inside the
  // file, the file's size looked at again before saying no; no more keys
  // than fit. The view is valid until the next call on this reader.
  // Throws CorruptIndex.
  MdxNode node(std::size_t tag, std::uint32_t page);
  // Throws CorruptIndex naming tag and the leaf at page unless recno is a
  // record of the table (TreeCheck N5, its count read again before
  // refusing: another program may have appended the record since).
  void checkRecordNumber(std::size_t tag, std::uint32_t page, std::uint32_t recno);
  LiveBlocks& liveBlocks() noexcept { return live_; }
  // Takes what a walk of another reader of the same file learnt
  // (LiveBlocksAhead): its live-block map and each tag's stored order,
  // order of zero and digit-count form. Takes nothing, and returns false,
  // unless learnt reads the index as this reader does: the block size, and
  // every tag's header page and definition.
  bool adopt(const MdxReader& learnt);

  // The pages of update were written: the cached state (blocks, page count,
  // roots, the live-block map) follows. allocated: the blocks it took for a
  // tag's tree (page -> tag); freed: those it left on the free chain (the
  // update's own lists). When this throws, no cached block is trusted.
  void applied(const IndexUpdate& update, const std::map<std::uint32_t, std::size_t>& allocated,
               const std::set<std::uint32_t>& freed);

  RecordSource& records() noexcept { return records_; }
  const std::shared_ptr<const Layout>& layout() const noexcept { return layout_; }

  // Throws EngineError(CorruptIndex) with sentence and the file's name.
  [[noreturn]] void corrupt(const std::string& sentence) const;

 private:
  // Blocks kept in memory: a few root-to-leaf paths of every tag.
  static constexpr std::size_t kCachedBlocks = 128;

  void readTag(std::size_t slot, const std::uint8_t* entry);
  void readHeader(std::size_t n);
  // Takes the tag header's root and has-keys byte from th.
  void takeTagHead(std::size_t tag, const std::uint8_t* th);
  // Throws CorruptIndex when the n bytes th of tag's header no longer give
  // the key type, geometry and flags read at open (and, when n covers them,
  // the key expression and whether there is a FOR clause, and the FOR
  // expression where the flag is set and n covers it).
  void checkDefinition(std::size_t tag, const std::uint8_t* th, std::size_t n);
  void checkHeader();
  // Throws CorruptIndex unless the file header bytes now give the tag count,
  // the first entries of the tag table and the block size read at open.
  void checkTagTable(const std::uint8_t* now, std::size_t entries) const;
  void appliedPages(const IndexUpdate& update, const std::map<std::uint32_t, std::size_t>& allocated,
                    const std::set<std::uint32_t>& freed);
  // A reader taking the shared lock again a moment after letting go of it
  // (a walk, a long skip) lets a post queued for it go first, now and then.
  void stepAsideForPost();

  File file_;
  RecordSource& records_;
  BlockCache cache_;
  std::vector<std::uint8_t> header_;
  std::shared_ptr<const Layout> layout_;
  std::uint16_t blockPages_ = 2;
  std::vector<MdxTag> tags_;
  std::vector<TagInfo> infos_;
  LiveBlocks live_;
  int lockDepth_ = 0;
  bool lockExclusive_ = false;
  // When the index lock was last let go of, and how many shared takes in a
  // row followed a release by less than kQuickRetake (lockIndex).
  std::chrono::steady_clock::time_point released_{};
  unsigned quickTakes_ = 0;
  CommittedView* view_ = nullptr;
};

}  // namespace dbf::detail
