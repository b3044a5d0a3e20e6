// An open production index: the header, tag table and tag headers checked at
// open (O(1) in the table size), and every node checked again when it is read,
// because another program may rewrite the file under us.
//
// Thread safety: one thread, with the table that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "File.h"
#include "MdxFile.h"
#include "BlockCache.h"
#include "MdxNode.h"
#include "MdxTag.h"
#include "RecordSource.h"

namespace dbf::detail {

class MdxReader final : public MdxFile {
 public:
  static constexpr std::size_t kHeaderBytes = 2048;  // file header and tag table, pages 0-3
  static constexpr std::uint32_t kFirstBlockPage = 4;
  static constexpr std::size_t kTagTableOffset = 544;
  static constexpr std::size_t kTagEntryBytes = 32;
  static constexpr std::size_t kMaxTags = 47;
  static constexpr std::size_t kTagHeaderBytes = 1024;
  static constexpr std::size_t kExpressionBytes = 220;
  // Deeper than any real tree (a million keys need four levels); bounds every
  // descent so a damaged file with a cycle cannot hang a walk.
  static constexpr std::size_t kMaxDepth = 64;
  // Blocks kept in memory: a few root-to-leaf paths of every tag.
  static constexpr std::size_t kCachedBlocks = 128;
  // File header offsets (format note, MDX "File header").
  static constexpr std::size_t kPageCountAt = 32;
  static constexpr std::size_t kFreePageAt = 36;
  // Tag header offsets (format note, MDX "Tag header block").
  static constexpr std::size_t kRootAt = 0;
  static constexpr std::size_t kVersionAt = 20;
  static constexpr std::size_t kHasKeysAt = 246;

  // Throws EngineError(CorruptIndex) naming the file for any inconsistency.
  MdxReader(File file, RecordSource& records);
  ~MdxReader() override;

  const std::vector<TagInfo>& tags() const override { return infos_; }
  const std::string& path() const override { return file_.path(); }
  std::unique_ptr<CursorImpl> cursor(std::size_t tag) override;
  std::string keyOf(std::size_t tag, const std::uint8_t* record) const override;
  bool admits(std::size_t tag, const std::uint8_t* record) const override;
  bool checkOrder(std::size_t tag) override;
  File& file() override { return file_; }
  void lockIndex(File::LockKind kind) override;
  void unlockIndex() override;
  void setCommittedView(CommittedView* view) override { view_ = view; }
  void refresh() override;
  void writableCheck() override;
  std::unique_ptr<IndexUpdate> beginUpdate() override;
  void applied(const IndexUpdate& update) override;
  std::vector<std::string> verify() override;

  // --- For the cursors and the write path ---

  const MdxTag& tag(std::size_t i) const { return tags_[i]; }
  std::uint16_t blockPages() const noexcept { return blockPages_; }
  std::size_t blockBytes() const noexcept { return std::size_t{blockPages_} * BlockCache::kPageBytes; }
  // Pages that may hold blocks: the header's page count or the file's size,
  // the smaller.
  std::uint32_t pageBound();
  // The file header (pages 0-3) as last read under the index lock.
  const std::vector<std::uint8_t>& header() const noexcept { return header_; }
  std::uint32_t pageCount() const noexcept;
  std::uint32_t freePage() const noexcept;
  // Re-reads the file header and tag's header (cheaply: their first bytes);
  // on any change drops the cached blocks and raises the stamp of every tag
  // that changed. REQUIRES: lock::index held.
  void refreshTag(std::size_t tag);
  // Reads the n bytes at offset through the block cache; nullptr iff they
  // do not lie in the file. Valid as node()'s view.
  const std::uint8_t* bytesAt(std::uint64_t offset, std::size_t n) { return cache_.read(offset, n); }
  std::uint64_t fileSize() const noexcept { return cache_.size(); }
  // The node of tag at page, checked: inside the file, on a block boundary,
  // no more keys than fit. The view is valid until the next call on this reader.
  MdxNode node(std::size_t tag, std::uint32_t page);

  RecordSource& records() noexcept { return records_; }
  const std::shared_ptr<const Layout>& layout() const noexcept { return layout_; }

  // Throws EngineError(CorruptIndex) with sentence and the file's name.
  [[noreturn]] void corrupt(const std::string& sentence) const;

 private:
  void readTag(std::size_t slot, const std::uint8_t* entry);
  void readHeader(std::size_t n);
  // Takes the tag header's root, version and has-keys from th; true iff any changed.
  bool takeTagHead(std::size_t tag, const std::uint8_t* th);
  void checkHeader();
  void appliedPages(const IndexUpdate& update);

  File file_;
  RecordSource& records_;
  BlockCache cache_;
  std::vector<std::uint8_t> header_;
  std::shared_ptr<const Layout> layout_;
  std::uint16_t blockPages_ = 2;
  std::vector<MdxTag> tags_;
  std::vector<TagInfo> infos_;
  int lockDepth_ = 0;
  bool lockExclusive_ = false;
  CommittedView* view_ = nullptr;
};

}  // namespace dbf::detail
