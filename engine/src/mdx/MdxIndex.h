// The production index a table opens (the MdxFile it gets from
// MdxFile::open): it owns the MdxReader that reads the file, and makes what
// works on it: cursors (TagCursor), a post's update (MdxUpdate), the
// verifier (TagVerifier) and the walk that learns the live blocks
// (LiveBlocksWalk). MdxFile::build writes a new index through MdxBuilder.
//
// Who uses whom in this wing, each only what is on its line or below:
//   MdxIndex        the MdxFile; makes the others
//   MdxUpdate       one post's changes (learns the live blocks again
//                   through LiveBlocksWalk when they prove stale)
//   TagVerifier     verify
//   LiveBlocksAhead that walk made ahead of the first write, on a thread
//   LiveBlocksWalk  the live blocks and each tag's stored order
//   OrderFinder     the known order a tag's keys follow, where not ours
//   TagCursor       walks; an N tag's order of zero (learnZeroOrder)
//   MdxReader       header, tags, nodes, the index lock, the live-block map
//   TreeCheck, MdxNode, MdxTag, LiveBlocks, BlockCache, PageOverlay,
//   KeyCodec, TagKey
//   MdxLayout       where every byte is
// MdxBuilder (new indexes), MdxDefinitions (a rebuild's tag definitions,
// from the header pages alone) and IndexWatch (the table's watch of the
// file) stand beside these and use no reader.
//
// Thread safety: one thread, with the table that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdx/LiveBlocksAhead.h"
#include "mdx/MdxFile.h"
#include "mdx/MdxReader.h"

namespace dbf::detail {

class MdxIndex final : public MdxFile {
 public:
  // Fewest keys a node must hold for a tag to be written: with fewer, a
  // split leaves interior nodes that cannot divide the keys (one key a node
  // makes every split a new level). dBASE's longest key (100 bytes) leaves 9.
  static constexpr std::uint16_t kMinWritableKeys = 4;

  // Throws as MdxFile::open.
  MdxIndex(File file, RecordSource& records) : reader_(std::move(file), records) {}

  const std::vector<TagInfo>& tags() const override { return reader_.tags(); }
  const std::string& path() const override { return reader_.path(); }
  std::unique_ptr<CursorImpl> cursor(std::size_t tag) override;
  std::string keyOf(std::size_t tag, const std::uint8_t* record) const override { return reader_.keyOf(tag, record); }
  bool admits(std::size_t tag, const std::uint8_t* record) const override { return reader_.admits(tag, record); }
  bool checkOrder(std::size_t tag) override;
  File& file() override { return reader_.file(); }
  void lockIndex(File::LockKind kind) override { reader_.lockIndex(kind); }
  void unlockIndex() override { reader_.unlockIndex(); }
  void setCommittedView(CommittedView* view) override { reader_.setCommittedView(view); }
  void refresh() override { reader_.refresh(); }
  void writableCheck() override;
  void learnAhead(int table, std::uint32_t headerLength, std::function<bool()> unfinishedPost) override;
  std::unique_ptr<IndexUpdate> beginUpdate() override;
  void applied(const IndexUpdate& update) override;
  using MdxFile::verify;
  std::vector<std::string> verify(LockStretch* stretch) override;
  std::vector<std::string> verifyWarnings() override;

 private:
  MdxReader reader_;
  // The first write's walk, made ahead; gone once that write took it.
  std::unique_ptr<LiveBlocksAhead> ahead_;
};

}  // namespace dbf::detail
