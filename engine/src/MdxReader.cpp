#include "MdxReader.h"

#include <algorithm>
#include <cstring>

#include "KeyCodec.h"
#include "LockOffsets.h"
#include "TagCursor.h"
#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Header offsets (format note, MDX "File header").
constexpr std::size_t kBlockPagesAt = 20;
constexpr std::size_t kBlockBytesAt = 22;
constexpr std::size_t kEntryLengthAt = 26;
constexpr std::size_t kTagsInUseAt = 28;
constexpr std::size_t kPageCountAt = 32;
constexpr std::size_t kFreePageAt = 36;
constexpr std::uint16_t kMaxBlockPages = 32;

// Tag header offsets (format note, MDX "Tag header block").
constexpr std::size_t kRootAt = 0;
constexpr std::size_t kFlagsAt = 8;
constexpr std::size_t kKeyTypeAt = 9;
constexpr std::size_t kKeyLengthAt = 12;
constexpr std::size_t kMaxKeysAt = 14;
constexpr std::size_t kItemLengthAt = 18;
constexpr std::size_t kKeyExpressionAt = 24;
constexpr std::size_t kHasForAt = 245;
constexpr std::size_t kForExpressionAt = 762;
constexpr std::uint8_t kUniqueBit = 0x40;
constexpr std::uint8_t kDescendingBit = 0x08;

std::string pageText(std::uint32_t page) { return "page " + std::to_string(page); }

}  // namespace

MdxReader::MdxReader(File file, RecordSource& records)
    : file_(std::move(file)), records_(records), layout_(std::make_shared<const Layout>(records.layout())) {
  if (file_.size() < kHeaderBytes) corrupt("The index file is too short to hold its header.");
  map_ = std::make_unique<MdxMap>(file_);
  const std::uint8_t* h = map_->bytes(0, kHeaderBytes);
  if (h == nullptr) corrupt("The index file is too short to hold its header.");

  blockPages_ = load16(h + kBlockPagesAt);
  const std::uint16_t blockBytes = load16(h + kBlockBytesAt);
  if (blockPages_ < 1 || blockPages_ > kMaxBlockPages || blockBytes != blockPages_ * MdxMap::kPageBytes)
    corrupt("The index header gives an invalid block size (" + std::to_string(blockPages_) + " pages, " +
            std::to_string(blockBytes) + " bytes).");
  if (h[kEntryLengthAt] != kTagEntryBytes)
    corrupt("The index header gives a tag entry length of " + std::to_string(h[kEntryLengthAt]) +
            " bytes; 32 are expected.");
  const std::uint16_t tagCount = load16(h + kTagsInUseAt);
  if (tagCount > kMaxTags)
    corrupt("The index header lists " + std::to_string(tagCount) + " tags; at most 47 fit in the tag table.");
  if (MdxNode::load32(h + kPageCountAt) < kFirstBlockPage)
    corrupt("The index header gives a page count too small to hold the header.");
  const std::uint32_t freePage = MdxNode::load32(h + kFreePageAt);
  if (freePage != 0 && (freePage < kFirstBlockPage || freePage >= pageBound()))
    corrupt("The index header's first free " + pageText(freePage) + " lies outside the file.");

  tags_.reserve(tagCount);
  infos_.reserve(tagCount);
  for (std::size_t i = 0; i < tagCount; ++i) {
    h = map_->bytes(0, kHeaderBytes);
    readTag(i, h + kTagTableOffset + i * kTagEntryBytes);
  }
}

MdxReader::~MdxReader() = default;

void MdxReader::readTag(std::size_t slot, const std::uint8_t* entry) {
  const std::string slotName = "Tag " + std::to_string(slot + 1);
  const char* nameBytes = reinterpret_cast<const char*>(entry + 4);
  const std::size_t nameLength = strnlen(nameBytes, 11);
  if (nameLength == 0 || nameLength > 10) corrupt(slotName + " of the tag table has no valid name.");
  TagInfo info;
  info.name.assign(nameBytes, nameLength);
  const std::string tagName = "Tag " + info.name;

  MdxTag tag;
  tag.headerPage = MdxNode::load32(entry);
  const std::uint32_t headerPages = static_cast<std::uint32_t>(kTagHeaderBytes / MdxMap::kPageBytes);
  if (tag.headerPage < kFirstBlockPage || (tag.headerPage - kFirstBlockPage) % blockPages_ != 0 ||
      tag.headerPage > pageBound() || pageBound() - tag.headerPage < headerPages)
    corrupt(tagName + ": its header " + pageText(tag.headerPage) + " lies outside the file.");
  const std::uint8_t* th = map_->bytes(std::uint64_t{tag.headerPage} * MdxMap::kPageBytes, kTagHeaderBytes);
  if (th == nullptr) corrupt(tagName + ": its header " + pageText(tag.headerPage) + " lies outside the file.");

  tag.rootPage = MdxNode::load32(th + kRootAt);
  tag.keyType = static_cast<char>(th[kKeyTypeAt]);
  tag.keyLength = load16(th + kKeyLengthAt);
  tag.maxKeys = load16(th + kMaxKeysAt);
  tag.itemLength = load16(th + kItemLengthAt);
  tag.unique = (th[kFlagsAt] & kUniqueBit) != 0;
  tag.descending = (th[kFlagsAt] & kDescendingBit) != 0;

  if (tag.keyType != 'C' && tag.keyType != 'N' && tag.keyType != 'D')
    corrupt(tagName + ": key type " + std::to_string(th[kKeyTypeAt]) + " is none of C, N and D.");
  if ((tag.keyType == 'N' && tag.keyLength != KeyCodec::kNumericLength) ||
      (tag.keyType == 'D' && tag.keyLength != KeyCodec::kDateLength) || tag.keyLength == 0)
    corrupt(tagName + ": key length " + std::to_string(tag.keyLength) + " is not valid for type " +
            std::string(1, tag.keyType) + ".");
  const std::size_t itemLength = (std::size_t{tag.keyLength} + 4 + 3) / 4 * 4;
  if (tag.itemLength != itemLength)
    corrupt(tagName + ": key length " + std::to_string(tag.keyLength) + " does not agree with item length " +
            std::to_string(tag.itemLength) + ".");
  if (MdxNode::kItemsOffset + itemLength + 4 > blockBytes())
    corrupt(tagName + ": key length " + std::to_string(tag.keyLength) + " does not fit a node.");
  const std::size_t maxKeys = (blockBytes() - 12) / itemLength;
  if (tag.maxKeys != maxKeys)
    corrupt(tagName + ": " + std::to_string(tag.maxKeys) + " keys per node do not agree with item length " +
            std::to_string(tag.itemLength) + " (" + std::to_string(maxKeys) + " fit).");
  if (tag.rootPage < kFirstBlockPage || (tag.rootPage - kFirstBlockPage) % blockPages_ != 0 ||
      tag.rootPage > pageBound() || pageBound() - tag.rootPage < blockPages_)
    corrupt(tagName + ": its root " + pageText(tag.rootPage) + " lies outside the file.");

  const auto text = [&](std::size_t at, const char* what) {
    const char* p = reinterpret_cast<const char*>(th + at);
    const std::size_t n = strnlen(p, kExpressionBytes);
    if (n == kExpressionBytes) corrupt(tagName + ": its " + what + " expression is not terminated.");
    return std::string(p, n);
  };
  info.keyExpression = text(kKeyExpressionAt, "key");
  if (th[kHasForAt] != 0) info.forExpression = text(kForExpressionAt, "FOR");
  info.keyType = tag.keyType;
  info.keyLength = tag.keyLength;
  info.unique = tag.unique;
  info.descending = tag.descending;
  try {
    auto key = TagKey::make(info.keyExpression, info.forExpression, records_.layout());
    if (key->type() == tag.keyType) tag.key = std::move(key);
  } catch (const EngineError&) {
    // Still readable in its stored order; every write is refused while the key is unknown.
  }
  info.expressionUsable = tag.key != nullptr;
  tags_.push_back(std::move(tag));
  infos_.push_back(std::move(info));
}

std::uint32_t MdxReader::pageBound() {
  const std::uint8_t* h = map_->bytes(0, kHeaderBytes);
  if (h == nullptr) corrupt("The index file is too short to hold its header.");
  const std::uint64_t filePages = map_->size() / MdxMap::kPageBytes;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(MdxNode::load32(h + kPageCountAt), filePages));
}

MdxNode MdxReader::node(std::size_t tagIndex, std::uint32_t page) {
  const MdxTag& t = tags_[tagIndex];
  const auto where = [&] { return "Tag " + infos_[tagIndex].name + ": the node at " + pageText(page); };
  if (page < kFirstBlockPage || (page - kFirstBlockPage) % blockPages_ != 0)
    corrupt(where() + " does not start a block.");
  const std::uint8_t* block = map_->bytes(std::uint64_t{page} * MdxMap::kPageBytes, blockBytes());
  if (block == nullptr || page > pageBound() || pageBound() - page < blockPages_)
    corrupt(where() + " lies outside the file.");
  block = map_->bytes(std::uint64_t{page} * MdxMap::kPageBytes, blockBytes());
  const MdxNode n(block, page, t.itemLength, t.keyLength);
  if (n.keyCount() > t.maxKeys)
    corrupt(where() + " holds " + std::to_string(n.keyCount()) + " keys; at most " + std::to_string(t.maxKeys) +
            " fit.");
  return n;
}

std::unique_ptr<CursorImpl> MdxReader::cursor(std::size_t tag) { return std::make_unique<TagCursor>(*this, tag); }

std::string MdxReader::keyOf(std::size_t tag, const std::uint8_t* record) const {
  const MdxTag& t = tags_[tag];
  if (!t.key)
    throw EngineError(ErrorCode::TagNotWritable,
                      "Tag " + infos_[tag].name + " cannot be maintained: its expression is not supported.",
                      {"Expression: " + infos_[tag].keyExpression, "File: " + path()});
  return t.key->of(record, t.keyLength);
}

bool MdxReader::admits(std::size_t tag, const std::uint8_t* record) const {
  const MdxTag& t = tags_[tag];
  if (!t.key) keyOf(tag, record);  // throws the same refusal
  return t.key->admits(record);
}

bool MdxReader::checkOrder(std::size_t tag) {
  TagCursor walk(*this, tag);
  walk.setShowDeleted(true);
  const MdxTag& t = tags_[tag];
  bool ordered = true;
  std::string previous;
  for (bool more = walk.first(); more && ordered; more = walk.next()) {
    const std::string key = walk.key();
    if (!previous.empty()) {
      const int c = KeyCodec::compare(t.keyType, previous, key);
      ordered = t.descending ? c >= 0 : c <= 0;
    }
    previous = key;
  }
  infos_[tag].orderUsable = ordered;
  return ordered;
}

void MdxReader::lockIndex(File::LockKind kind) {
  const bool exclusive = kind == File::LockKind::Exclusive;
  if (lockDepth_ > 0 && (lockExclusive_ || !exclusive)) {
    ++lockDepth_;
    return;
  }
  if (!file_.lockWithRetry(lock::index, 1, kind, lock::retryMs))
    throw EngineError(ErrorCode::IndexLocked, "Index is locked by another user.", {"File: " + file_.path()});
  lockExclusive_ = exclusive;
  ++lockDepth_;
}

void MdxReader::unlockIndex() {
  if (lockDepth_ == 0) return;
  if (--lockDepth_ == 0) {
    file_.unlock(lock::index, 1);
    lockExclusive_ = false;
  }
}

void MdxReader::refresh() {}

void MdxReader::writableCheck() {}

std::unique_ptr<IndexUpdate> MdxReader::beginUpdate() {
  throw EngineError(ErrorCode::Unsupported, "Index updates are not available yet.", {"File: " + file_.path()});
}

void MdxReader::applied(const IndexUpdate&) {}

std::vector<std::string> MdxReader::verify() { return {}; }

void MdxReader::corrupt(const std::string& sentence) const {
  throw EngineError(ErrorCode::CorruptIndex, sentence, {"File: " + file_.path()});
}

}  // namespace dbf::detail
