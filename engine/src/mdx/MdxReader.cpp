#include "mdx/MdxReader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "os/LittleEndian.h"

namespace dbf::detail {

namespace {

namespace header = mdx::header;
namespace tagHeader = mdx::tagHeader;

std::string pageText(std::uint32_t page) { return "page " + std::to_string(page); }

std::uint64_t offsetOf(std::uint32_t page) { return std::uint64_t{page} * mdx::kPageBytes; }

}  // namespace

MdxReader::MdxReader(File file, RecordSource& records)
    : file_(std::move(file)),
      records_(records),
      cache_(file_, kCachedBlocks),
      layout_(std::make_shared<const Layout>(records.layout())),
      live_(mdx::kFirstBlockPage, 1) {
  readHeader(mdx::kHeaderBytes);
  const std::uint8_t* h = header_.data();
  blockPages_ = le::load16(h + header::blockPages.at);
  const std::uint16_t blockBytes = le::load16(h + header::blockBytes.at);
  if (blockPages_ < 1 || blockPages_ > header::kMaxBlockPages || blockBytes != blockPages_ * mdx::kPageBytes)
    corrupt("The index header gives an invalid block size (" + std::to_string(blockPages_) + " pages, " +
            std::to_string(blockBytes) + " bytes).");
  if (h[header::entryLength.at] != mdx::entry::kBytes)
    corrupt("The index header gives a tag entry length of " + std::to_string(h[header::entryLength.at]) +
            " bytes; 32 are expected.");
  const std::uint16_t tagCount = le::load16(h + header::tagsInUse.at);
  if (tagCount > mdx::kMaxTags)
    corrupt("The index header lists " + std::to_string(tagCount) + " tags; at most 47 fit in the tag table.");
  live_ = LiveBlocks(mdx::kFirstBlockPage, blockPages_);
  checkHeader();

  tags_.reserve(tagCount);
  infos_.reserve(tagCount);
  for (std::size_t i = 0; i < tagCount; ++i) readTag(i, header_.data() + mdx::entry::offset(i));
}

void MdxReader::readHeader(std::size_t n) {
  header_.resize(mdx::kHeaderBytes);
  cache_.refreshSize();
  if (cache_.size() < mdx::kHeaderBytes || file_.readAt(0, header_.data(), n) != n)
    corrupt("The index file is too short to hold its header.");
}

void MdxReader::checkHeader() {
  if (pageCount() < mdx::kFirstBlockPage) corrupt("The index header gives a page count too small to hold the header.");
  const std::uint32_t free = freePage();
  if (free != 0 && (free < mdx::kFirstBlockPage || free >= pageBound()))
    corrupt("The index header's first free " + pageText(free) + " lies outside the file.");
}

std::uint32_t MdxReader::pageCount() const noexcept { return le::load32(header_.data() + header::pageCount.at); }
std::uint32_t MdxReader::freePage() const noexcept { return le::load32(header_.data() + header::freePage.at); }

void MdxReader::takeTagHead(std::size_t tag, const std::uint8_t* th) {
  MdxTag& t = tags_[tag];
  const std::uint32_t root = le::load32(th + tagHeader::root.at);
  if (root != t.rootPage && (!startsBlock(root) || !holds(root, blockPages_)))
    corrupt("Tag " + infos_[tag].name + ": its root " + pageText(root) + " lies outside the file.");
  t.rootPage = root;
  t.hasKeys = th[tagHeader::hasKeys.at] != 0;
}

void MdxReader::checkTagTable(const std::uint8_t* now, std::size_t entries) const {
  const auto same = [&](std::size_t at, std::size_t n) { return std::memcmp(header_.data() + at, now + at, n) == 0; };
  // A tag added, dropped or moved to another slot by another program changes
  // what every cursor stands on; that needs a fresh open, not a patch.
  if (!same(header::tagsInUse.at, header::tagsInUse.size) ||
      !same(mdx::entry::kTableAt, mdx::entry::offset(entries) - mdx::entry::kTableAt) ||
      !same(header::blockPages.at, header::blockBytes.end() - header::blockPages.at))
    corrupt("The index's tag table was changed by another program; open the table again.");
}

void MdxReader::refresh() {
  std::vector<std::uint8_t> now(mdx::kHeaderBytes);
  cache_.refreshSize();
  if (cache_.size() < mdx::kHeaderBytes || file_.readAt(0, now.data(), now.size()) != now.size())
    corrupt("The index file is too short to hold its header.");
  checkTagTable(now.data(), mdx::kMaxTags);
  header_ = std::move(now);
  checkHeader();
  std::uint8_t th[mdx::kTagHeaderBytes];
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    if (file_.readAt(offsetOf(tags_[i].headerPage), th, sizeof th) != sizeof th)
      corrupt("Tag " + infos_[i].name + ": its header " + pageText(tags_[i].headerPage) + " lies outside the file.");
    checkDefinition(i, th, sizeof th);
    takeTagHead(i, th);
  }
}

void MdxReader::checkDefinition(std::size_t tag, const std::uint8_t* th, std::size_t n) {
  const MdxTag& t = tags_[tag];
  const TagInfo& info = infos_[tag];
  const std::uint8_t flags = th[tagHeader::flags.at];
  // Another program that rebuilt the index in place, under the same tag
  // names and header pages, may have given a tag another key or geometry:
  // nodes read by the old one would be misread, and keys filed by the old
  // expression would be wrong. Only a fresh open can follow that.
  bool same = static_cast<char>(th[tagHeader::keyType.at]) == t.keyType &&
              le::load16(th + tagHeader::keyLength.at) == t.keyLength &&
              le::load16(th + tagHeader::maxKeys.at) == t.maxKeys &&
              le::load16(th + tagHeader::itemLength.at) == t.itemLength &&
              ((flags & tagHeader::kUnique) != 0) == t.unique &&
              ((flags & tagHeader::kDescending) != 0) == t.descending;
  if (same && n >= tagHeader::hasFor.end()) {
    const auto text = [&](mdx::Field field) {
      const char* p = reinterpret_cast<const char*>(th + field.at);
      return std::string_view(p, strnlen(p, field.size));
    };
    same = text(tagHeader::keyExpression) == info.keyExpression;
    if (same && th[tagHeader::hasFor.at] == 0) same = info.forExpression.empty();
    else if (same && n >= tagHeader::forExpression.end()) same = text(tagHeader::forExpression) == info.forExpression;
  }
  if (!same) corrupt("Tag " + info.name + " was defined anew by another program; open the table again.");
}

void MdxReader::refreshTag(std::size_t tag) {
  // What a post checks (refresh) of this one tag: the tag count and the tag
  // table up to the tag's slot (its name, where its header is), and the
  // tag's whole definition. A walk that went on over a tree another program
  // rebuilt in place under the same geometry would show rows of another
  // tag, or of another FOR.
  std::uint8_t h[mdx::kHeaderBytes];
  const std::size_t upToSlot = mdx::entry::offset(tag + 1);
  if (file_.readAt(0, h, upToSlot) != upToSlot) corrupt("The index file is too short to hold its header.");
  checkTagTable(h, tag + 1);
  static_assert(header::freePage.at == header::pageCount.end());
  if (std::memcmp(h + header::pageCount.at, header_.data() + header::pageCount.at,
                  header::freePage.end() - header::pageCount.at) != 0) {
    std::memcpy(header_.data(), h, header::postBytes.size);
    cache_.refreshSize();
    checkHeader();
  }
  // The FOR expression lies far into the header: read only where there is
  // one, at the open or now.
  std::uint8_t th[tagHeader::forExpression.end()];
  std::size_t n = infos_[tag].forExpression.empty() ? tagHeader::postBytes.size : sizeof th;
  const auto outside = [&] {
    corrupt("Tag " + infos_[tag].name + ": its header " + pageText(tags_[tag].headerPage) + " lies outside the file.");
  };
  if (file_.readAt(offsetOf(tags_[tag].headerPage), th, n) != n) outside();
  if (n < sizeof th && th[tagHeader::hasFor.at] != 0) {
    if (file_.readAt(offsetOf(tags_[tag].headerPage) + n, th + n, sizeof th - n) != sizeof th - n) outside();
    n = sizeof th;
  }
  checkDefinition(tag, th, n);
  takeTagHead(tag, th);
}

MdxReader::~MdxReader() = default;

void MdxReader::readTag(std::size_t slot, const std::uint8_t* entry) {
  const std::string slotName = "Tag " + std::to_string(slot + 1);
  const std::optional<std::string> name = mdx::entry::tagName(entry, layout_->level());
  if (!name) corrupt(slotName + " of the tag table has no valid name.");
  TagInfo info;
  info.name = *name;
  const std::string tagName = "Tag " + info.name;

  MdxTag tag;
  tag.headerPage = le::load32(entry + mdx::entry::headerPage.at);
  if (!startsBlock(tag.headerPage) || tag.headerPage > pageBound() ||
      pageBound() - tag.headerPage < mdx::kTagHeaderPages)
    corrupt(tagName + ": its header " + pageText(tag.headerPage) + " lies outside the file.");
  std::vector<std::uint8_t> head(mdx::kTagHeaderBytes);
  if (file_.readAt(offsetOf(tag.headerPage), head.data(), head.size()) != head.size())
    corrupt(tagName + ": its header " + pageText(tag.headerPage) + " lies outside the file.");

  const std::uint8_t* th = head.data();
  const std::uint8_t flags = th[tagHeader::flags.at];
  tag.rootPage = le::load32(th + tagHeader::root.at);
  tag.hasKeys = th[tagHeader::hasKeys.at] != 0;
  tag.keyType = static_cast<char>(th[tagHeader::keyType.at]);
  tag.keyLength = le::load16(th + tagHeader::keyLength.at);
  tag.maxKeys = le::load16(th + tagHeader::maxKeys.at);
  tag.itemLength = le::load16(th + tagHeader::itemLength.at);
  tag.unique = (flags & tagHeader::kUnique) != 0;
  tag.descending = (flags & tagHeader::kDescending) != 0;

  if (tag.keyType != 'C' && tag.keyType != 'N' && tag.keyType != 'D')
    corrupt(tagName + ": key type " + std::to_string(th[tagHeader::keyType.at]) + " is none of C, N and D.");
  if ((tag.keyType == 'N' && tag.keyLength != KeyCodec::kNumericLength) ||
      (tag.keyType == 'D' && tag.keyLength != KeyCodec::kDateLength) || tag.keyLength == 0)
    corrupt(tagName + ": key length " + std::to_string(tag.keyLength) + " is not valid for type " +
            std::string(1, tag.keyType) + ".");
  const std::size_t itemLength = mdx::itemLength(tag.keyLength);
  if (tag.itemLength != itemLength)
    corrupt(tagName + ": key length " + std::to_string(tag.keyLength) + " does not agree with item length " +
            std::to_string(tag.itemLength) + ".");
  if (mdx::node::kOverhead + itemLength > blockBytes())
    corrupt(tagName + ": key length " + std::to_string(tag.keyLength) + " does not fit a node.");
  const std::size_t maxKeys = mdx::maxKeys(blockBytes(), itemLength);
  // Another engine counts the keys of a node as (blockBytes - 8) / item
  // length, which for 8-byte items is one more than fit with the pointer
  // after the last key: readable (a full leaf then has no such pointer),
  // not a layout this engine writes.
  const std::size_t otherMaxKeys = (blockBytes() - mdx::node::kItemsAt) / itemLength;
  tag.nodesOurs = tag.maxKeys == maxKeys;
  if (tag.maxKeys != maxKeys && tag.maxKeys != otherMaxKeys)
    corrupt(tagName + ": " + std::to_string(tag.maxKeys) + " keys per node do not agree with item length " +
            std::to_string(tag.itemLength) + " (" + std::to_string(maxKeys) + " fit).");
  if (tag.keyType == 'C') {
    const Collation* collation = records_.layout().collation();
    tag.driverKnown = collation != nullptr;
    tag.collation = collation != nullptr ? collation : &Collation::binary();
  }
  if (!startsBlock(tag.rootPage) || tag.rootPage > pageBound() || pageBound() - tag.rootPage < blockPages_)
    corrupt(tagName + ": its root " + pageText(tag.rootPage) + " lies outside the file.");

  const auto text = [&](mdx::Field field, const char* what) {
    const char* p = reinterpret_cast<const char*>(th + field.at);
    const std::size_t n = strnlen(p, field.size);
    if (n == field.size) corrupt(tagName + ": its " + what + " expression is not terminated.");
    return std::string(p, n);
  };
  info.keyExpression = text(tagHeader::keyExpression, "key");
  if (th[tagHeader::hasFor.at] != 0) info.forExpression = text(tagHeader::forExpression, "FOR");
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
  const std::uint64_t filePages = cache_.size() / mdx::kPageBytes;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(pageCount(), filePages));
}

bool MdxReader::holds(std::uint32_t page, std::uint32_t pages) {
  const auto inside = [&] { return page <= pageBound() && pageBound() - page >= pages; };
  if (inside()) return true;
  // The size was last looked at before another program made the file
  // longer again (a rebuild in place cuts it and writes it anew, leaving
  // the header's counts as they were): look once more before refusing.
  cache_.refreshSize();
  return inside();
}

TreeCheck MdxReader::treeCheck(std::size_t tag) {
  return TreeCheck(tags_[tag], infos_[tag].name, {blockPages_, pageBound(), records_.recordCount()});
}

MdxNode MdxReader::node(std::size_t tagIndex, std::uint32_t page) {
  const MdxTag& t = tags_[tagIndex];
  if (!startsBlock(page) || !holds(page, blockPages_)) corrupt(treeCheck(tagIndex).place(page));
  const std::uint8_t* block = cache_.read(offsetOf(page), blockBytes());
  if (block == nullptr) corrupt(treeCheck(tagIndex).outsideFile(page));
  const MdxNode n(block, page, t.itemLength, t.keyLength, blockBytes());
  if (n.keyCount() > t.maxKeys) corrupt(treeCheck(tagIndex).keyCount(n));
  return n;
}

void MdxReader::checkRecordNumber(std::size_t tag, std::uint32_t page, std::uint32_t recno) {
  if (recno != 0 && recno <= records_.recordCount()) return;
  // Another program may have appended the record since the count was read.
  if (recno != 0) records_.refreshCount();
  if (const std::string problem = treeCheck(tag).recordNumber(page, recno); !problem.empty()) corrupt(problem);
}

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

void MdxReader::setOrderOurs(std::size_t tag, bool ours) {
  tags_[tag].orderOurs = ours;
  infos_[tag].orderUsable = ours;
}

void MdxReader::refuseUnwritable(std::size_t tag, const std::string& why) const {
  const TagInfo& info = infos_[tag];
  throw EngineError(ErrorCode::TagNotWritable, "Tag " + info.name + " cannot be maintained: " + why,
                    {"Index: " + info.name, "Expression: " + info.keyExpression, "File: " + path()});
}

void MdxReader::refuseForeignOrder() const {
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    const MdxTag& t = tags_[i];
    if (t.orderOurs) continue;
    if (t.keyType != 'C') refuseUnwritable(i, "its keys are stored in an order this program does not keep.");
    const auto orderOf = [](const Collation& c) {
      return c.isBinary() ? std::string("byte order") : "the order of language driver " + c.name();
    };
    const std::string fits = t.storedOrder == nullptr ? "in no order this program knows" : "in " + orderOf(*t.storedOrder);
    refuseUnwritable(i, "its keys are stored " + fits + ", not in " + orderOf(*t.collation) +
                            ", which the table's language driver " + records_.layout().driver() +
                            " gives and this program keeps; rebuilding the index (vtdig-reindex) puts them in it.");
  }
}

bool MdxReader::adopt(const MdxReader& learnt) {
  if (!learnt.live_.isKnown() || learnt.blockPages_ != blockPages_ || learnt.tags_.size() != tags_.size()) return false;
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    const MdxTag& a = tags_[i];
    const MdxTag& b = learnt.tags_[i];
    const TagInfo& x = infos_[i];
    const TagInfo& y = learnt.infos_[i];
    if (a.headerPage != b.headerPage || a.keyType != b.keyType || a.keyLength != b.keyLength ||
        a.itemLength != b.itemLength || a.maxKeys != b.maxKeys || a.unique != b.unique ||
        a.descending != b.descending || a.collation != b.collation || x.name != y.name ||
        x.keyExpression != y.keyExpression || x.forExpression != y.forExpression)
      return false;
  }
  live_ = learnt.live_;
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    const MdxTag& b = learnt.tags_[i];
    setOrderOurs(i, b.orderOurs);
    tags_[i].storedOrder = b.storedOrder;
    tags_[i].zeroOrder = b.zeroOrder;
    tags_[i].digitsSeen = b.digitsSeen;
  }
  return true;
}

void MdxReader::setStoredOrder(std::size_t tag, const Collation* order) { tags_[tag].storedOrder = order; }

void MdxReader::seeDigits(std::size_t tag, std::string_view key) {
  if (tags_[tag].keyType == 'N' && key.size() >= KeyCodec::kNumericLength) tags_[tag].digitsSeen.see(key);
}

void MdxReader::forgetDigits(std::size_t tag) { tags_[tag].digitsSeen = {}; }

void MdxReader::lockIndex(File::LockKind kind) {
  const bool exclusive = kind == File::LockKind::Exclusive;
  if (lockDepth_ > 0 && (lockExclusive_ || !exclusive)) {
    ++lockDepth_;
    return;
  }
  for (;;) {
    if (!exclusive) stepAsideForPost();
    // A post queues while it waits (lock::indexQueue), so readers let it in.
    if (!file_.lockWithRetry(lock::index, 1, kind, lock::retryMs,
                             exclusive ? std::optional<std::uint64_t>(lock::indexQueue) : std::nullopt))
      throw EngineError(ErrorCode::IndexLocked, "Index is locked by another user.", {"File: " + file_.path()});
    // Whatever was read before the lock may have been changed by another
    // program since (BlockCache.h: change detection).
    cache_.newPeriod();
    if (!exclusive) {
      // A reader reads nodes and records under this lock alone; on
      // GlusterFS the client may serve either small file from a copy older
      // than the last post (File.h). A post dropped them with its
      // exclusive locks.
      try {
        file_.dropClientCopyForReading();
        records_.dropClientCopy();
      } catch (...) {
        file_.unlock(lock::index, 1);
        throw;
      }
    }
    // Under the shared lock no post is in flight, so an unfinished journal
    // is a dead writer's: its pages may be half in the tree. Rolling it back
    // needs the lock exclusively, ours included.
    if (exclusive || !view_) break;
    bool unfinished = false;
    try {
      unfinished = view_->unfinishedPost();
    } catch (...) {
      file_.unlock(lock::index, 1);
      throw;
    }
    if (!unfinished) break;
    file_.unlock(lock::index, 1);
    view_->rollBackUnfinishedPost();
  }
  lockExclusive_ = exclusive;
  ++lockDepth_;
}

void MdxReader::unlockIndex() {
  if (lockDepth_ == 0) return;
  if (--lockDepth_ == 0) {
    file_.unlock(lock::index, 1);
    lockExclusive_ = false;
    released_ = std::chrono::steady_clock::now();
  }
}

void MdxReader::stepAsideForPost() {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // A walk takes the shared lock for each leaf it enters, a long skip for
  // every 64 leaves, each time a few microseconds after letting go. Two
  // such readers hold it nearly all the time between them, and a post that
  // polls for it exclusively (holding the table's header lock meanwhile)
  // would fail after lock::retryMs. One look at the queue byte costs a
  // system call, so a reader looks at every 16th quick take only: a queued
  // post waits for 16 leaves of each reader at most.
  constexpr auto kQuickRetake = milliseconds(5);
  constexpr unsigned kLookEvery = 16;
  const auto now = std::chrono::steady_clock::now();
  if (now - released_ >= kQuickRetake) {
    quickTakes_ = 0;
    return;
  }
  if (++quickTakes_ % kLookEvery != 0) return;
  const auto until = now + milliseconds(50);
  while (std::chrono::steady_clock::now() < until && file_.isLockedElsewhere(lock::indexQueue, 1, File::LockKind::Exclusive))
    std::this_thread::sleep_for(microseconds(250));
}

void MdxReader::applied(const IndexUpdate& update, const std::map<std::uint32_t, std::size_t>& allocated,
                        const std::set<std::uint32_t>& freed) {
  try {
    appliedPages(update, allocated, freed);
  } catch (...) {
    // Some cached blocks may predate the update: none may be trusted.
    cache_.clear();
    throw;
  }
}

void MdxReader::appliedPages(const IndexUpdate& update, const std::map<std::uint32_t, std::size_t>& allocated,
                             const std::set<std::uint32_t>& freed) {
  cache_.refreshSize();
  if (live_.isKnown()) {
    for (const auto& [page, tag] : allocated) live_.set(page, LiveBlocks::tree(tag));
    for (const std::uint32_t page : freed) live_.set(page, LiveBlocks::kFree);
  }
  for (const IndexUpdate::Page& page : update.pages()) {
    if (page.offset == 0) {
      std::memcpy(header_.data(), page.bytes.data(), std::min(page.bytes.size(), header_.size()));
      continue;
    }
    for (std::size_t i = 0; i < tags_.size(); ++i) {
      if (offsetOf(tags_[i].headerPage) != page.offset) continue;
      takeTagHead(i, page.bytes.data());
    }
    cache_.store(page.offset, page.bytes.data(), page.bytes.size());
  }
  cache_.refreshSize();
}

void MdxReader::corrupt(const std::string& sentence) const {
  throw EngineError(ErrorCode::CorruptIndex, sentence, {"File: " + file_.path()});
}

}  // namespace dbf::detail
