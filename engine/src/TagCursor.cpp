#include "TagCursor.h"

#include <algorithm>
#include <cmath>

#include "File.h"
#include "KeyCodec.h"
#include "MdxReader.h"
#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

constexpr int kForward = 1;
constexpr int kBackward = -1;

}  // namespace

class TagCursor::ReadLock {
 public:
  explicit ReadLock(TagCursor& cursor) : reader_(cursor.reader_) {
    reader_.lockIndex(File::LockKind::Shared);
    try {
      reader_.refreshTag(cursor.tag_);
    } catch (...) {
      reader_.unlockIndex();
      throw;
    }
  }
  ~ReadLock() { reader_.unlockIndex(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  MdxReader& reader_;
};

TagCursor::TagCursor(MdxReader& reader, std::size_t tag) : reader_(reader), tag_(tag) {
  path_.reserve(8);
  saved_.path.reserve(8);
  stamp_ = reader_.tag(tag_).stamp;
}

std::uint32_t TagCursor::leafRecno(std::uint32_t i) const {
  return MdxNode::load32(leaf_.data() + MdxNode::kItemsOffset + std::size_t{i} * reader_.tag(tag_).itemLength);
}

int TagCursor::order(std::string_view stored, std::string_view wanted) const {
  const MdxTag& t = reader_.tag(tag_);
  const int c = KeyCodec::compare(t.keyType, stored, wanted);
  return t.descending ? -c : c;
}

MdxNode TagCursor::nodeAt(std::uint32_t page) { return reader_.node(tag_, page); }

template <typename Pick>
void TagCursor::descend(std::uint32_t page, Pick pick) {
  const std::string& name = reader_.tags()[tag_].name;
  for (;;) {
    if (path_.size() >= MdxReader::kMaxDepth)
      reader_.corrupt("Tag " + name + ": the tree is deeper than " + std::to_string(MdxReader::kMaxDepth) +
                      " levels.");
    for (const Level& level : path_)
      if (level.page == page)
        reader_.corrupt("Tag " + name + ": page " + std::to_string(page) +
                        " is reached twice on one path (the tree has a cycle).");
    const MdxNode n = nodeAt(page);
    const std::uint32_t count = n.keyCount();
    const bool leaf = n.isLeaf();
    const std::uint32_t index = std::min<std::uint32_t>(pick(n, leaf), count);
    path_.push_back({page, index, count});
    if (leaf) {
      leaf_.assign(n.data(), n.data() + reader_.blockBytes());
      stamp_ = reader_.tag(tag_).stamp;
      return;
    }
    page = n.pointer(index);
  }
}

void TagCursor::descendEdge(std::uint32_t page, Edge edge) {
  descend(page, [edge](const MdxNode& n, bool leaf) -> std::uint32_t {
    if (edge == Edge::First) return 0;
    const std::uint32_t count = n.keyCount();
    return leaf ? (count > 0 ? count - 1 : 0) : count;
  });
}

void TagCursor::countLeaf(int direction) {
  if (direction != stepDirection_) {
    stepDirection_ = direction;
    leafSteps_ = 0;
  }
  // Each leaf is a distinct block, so a walk in one direction meets at most
  // as many leaves as the file has blocks.
  const std::uint32_t blocks = (reader_.pageBound() - MdxReader::kFirstBlockPage) / reader_.blockPages();
  if (++leafSteps_ + 1 > blocks)
    reader_.corrupt("Tag " + reader_.tags()[tag_].name +
                    ": a walk reaches more leaves than the file has pages (two nodes share a child).");
}

bool TagCursor::settleForward() {
  for (;;) {
    const Level& leaf = path_.back();
    if (leaf.index < leaf.count) {
      loadEntry();
      return true;
    }
    path_.pop_back();
    while (!path_.empty() && path_.back().index >= path_.back().count) path_.pop_back();
    if (path_.empty()) return false;
    Level& up = path_.back();
    ++up.index;
    const std::uint32_t child = nodeAt(up.page).pointer(up.index);
    countLeaf(kForward);
    descendEdge(child, Edge::First);
  }
}

bool TagCursor::settleBackward() {
  for (;;) {
    Level& leaf = path_.back();
    if (leaf.count > 0) {
      leaf.index = std::min(leaf.index, leaf.count - 1);
      loadEntry();
      return true;
    }
    path_.pop_back();
    while (!path_.empty() && path_.back().index == 0) path_.pop_back();
    if (path_.empty()) return false;
    Level& up = path_.back();
    --up.index;
    const std::uint32_t child = nodeAt(up.page).pointer(up.index);
    countLeaf(kBackward);
    descendEdge(child, Edge::Last);
  }
}

bool TagCursor::stepForward() {
  ++path_.back().index;
  return settleForward();
}

bool TagCursor::stepBackward() {
  Level& leaf = path_.back();
  if (leaf.index > 0 && leaf.count > 0) {
    leaf.index = std::min(leaf.index, leaf.count) - 1;
    loadEntry();
    return true;
  }
  leaf.count = 0;  // nothing before it in this leaf: climb
  return settleBackward();
}

void TagCursor::loadEntry() {
  const Level& leaf = path_.back();
  const MdxTag& t = reader_.tag(tag_);
  const MdxNode n(leaf_.data(), leaf.page, t.itemLength, t.keyLength);
  const std::uint32_t recno = n.pointer(leaf.index);
  RecordSource& records = reader_.records();
  if (recno == 0 || (recno > records.recordCount() && recno > records.refreshCount()))
    reader_.corrupt("Tag " + reader_.tags()[tag_].name + ": the leaf at page " + std::to_string(leaf.page) +
                    " holds record number " + std::to_string(recno) + ", outside the table (1.." +
                    std::to_string(records.recordCount()) + ").");
  key_.assign(n.key(leaf.index));
  recno_ = recno;
  positioned_ = true;
}

bool TagCursor::isVisible() { return showDeleted_ || reader_.records().recordBytes(recno_)[0] != '*'; }

bool TagCursor::findVisible(int direction) {
  while (!isVisible()) {
    if (!(direction == kForward ? stepForward() : stepBackward())) return false;
  }
  return true;
}

bool TagCursor::seekRaw(std::string_view key) {
  path_.clear();
  descend(reader_.tag(tag_).rootPage, [&](const MdxNode& n, bool) -> std::uint32_t {
    std::uint32_t lo = 0;
    std::uint32_t hi = n.keyCount();
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (order(n.key(mid), key) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  });
  return settleForward();
}

void TagCursor::save() {
  saved_.path = path_;
  saved_.leaf = leaf_;
  saved_.stamp = stamp_;
  saved_.key = key_;
  saved_.recno = recno_;
  saved_.positioned = positioned_;
}

void TagCursor::restore() {
  path_ = saved_.path;
  leaf_ = saved_.leaf;
  stamp_ = saved_.stamp;
  key_ = saved_.key;
  recno_ = saved_.recno;
  positioned_ = saved_.positioned;
}

void TagCursor::reset() {
  leafSteps_ = 0;
  stepDirection_ = 0;
}

bool TagCursor::toEnd(Edge edge) {
  const ReadLock lock(*this);
  reset();
  positioned_ = false;
  path_.clear();
  descendEdge(reader_.tag(tag_).rootPage, edge);
  const bool found = edge == Edge::First ? settleForward() && findVisible(kForward)
                                         : settleBackward() && findVisible(kBackward);
  if (found) return true;
  positioned_ = false;
  path_.clear();
  return false;
}

bool TagCursor::first() { return toEnd(Edge::First); }

bool TagCursor::last() { return toEnd(Edge::Last); }

bool TagCursor::seek(std::string_view key) {
  const ReadLock lock(*this);
  reset();
  positioned_ = false;
  if (seekRaw(key) && findVisible(kForward)) return true;
  positioned_ = false;
  path_.clear();
  return false;
}

bool TagCursor::seekEntry(std::string_view key, std::uint32_t recno) {
  const ReadLock lock(*this);
  save();
  try {
    reset();
    // Equal keys keep no record order (peers insert a duplicate before or
    // after its equals), so the whole run of equal keys is searched.
    for (bool more = seekRaw(key); more && KeyCodec::compare(reader_.tag(tag_).keyType, key_, key) == 0;
         more = stepForward()) {
      if (recno_ == recno) {
        if (isVisible()) return true;
        break;
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return false;
}

bool TagCursor::moveTo(double fraction) {
  const ReadLock lock(*this);
  reset();
  positioned_ = false;
  path_.clear();
  double rest = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  descend(reader_.tag(tag_).rootPage, [&rest](const MdxNode& n, bool leaf) -> std::uint32_t {
    const std::uint32_t count = n.keyCount();
    if (leaf) {
      if (count == 0) return 0;
      return std::min<std::uint32_t>(count - 1, static_cast<std::uint32_t>(rest * count));
    }
    const double slots = static_cast<double>(count) + 1;
    const auto child = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(rest * slots));
    rest = std::clamp(rest * slots - child, 0.0, 1.0);
    return child;
  });
  if (settleForward() && findVisible(kForward)) return true;
  return last();
}

TagCursor::Relocation TagCursor::relocate() {
  if (stamp_ == reader_.tag(tag_).stamp) return Relocation::Same;
  const std::string key = key_;
  const std::uint32_t recno = recno_;
  reset();
  if (!seekRaw(key)) return Relocation::None;
  const auto landing = path_;
  const auto landingLeaf = leaf_;
  for (bool more = true; more && KeyCodec::compare(reader_.tag(tag_).keyType, key_, key) == 0; more = stepForward())
    if (recno_ == recno) return Relocation::Exact;
  path_ = landing;
  leaf_ = landingLeaf;
  loadEntry();
  return Relocation::Following;
}

bool TagCursor::next() {
  if (!positioned_) return false;
  // Within the copy of the current leaf: no lock, no system call.
  const Level& leaf = path_.back();
  for (std::uint32_t i = leaf.index + 1; i < leaf.count; ++i) {
    const std::uint32_t recno = leafRecno(i);
    if (recno == 0 || recno > reader_.records().recordCount()) break;  // loadEntry reports it
    if (showDeleted_ || reader_.records().recordBytes(recno)[0] != '*') {
      path_.back().index = i;
      loadEntry();
      return true;
    }
  }
  const ReadLock lock(*this);
  save();
  try {
    switch (relocate()) {
      case Relocation::Same:
      case Relocation::Exact:
        if (stepForward() && findVisible(kForward)) return true;
        break;
      case Relocation::Following:
        if (findVisible(kForward)) return true;
        break;
      case Relocation::None:
        break;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return false;
}

bool TagCursor::prior() {
  if (!positioned_) return false;
  const Level& leaf = path_.back();
  for (std::uint32_t i = std::min(leaf.index, leaf.count); i-- > 0;) {
    const std::uint32_t recno = leafRecno(i);
    if (recno == 0 || recno > reader_.records().recordCount()) break;
    if (showDeleted_ || reader_.records().recordBytes(recno)[0] != '*') {
      path_.back().index = i;
      loadEntry();
      return true;
    }
  }
  const ReadLock lock(*this);
  save();
  try {
    bool found = false;
    switch (relocate()) {
      case Relocation::Same:
      case Relocation::Exact:
      case Relocation::Following:
        found = stepBackward() && findVisible(kBackward);
        break;
      case Relocation::None:
        path_.clear();
        descendEdge(reader_.tag(tag_).rootPage, Edge::Last);
        found = settleBackward() && findVisible(kBackward);
        break;
    }
    if (found) return true;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return false;
}

long TagCursor::skip(long n) {
  long moved = 0;
  while (moved < n && next()) ++moved;
  while (moved > n && prior()) --moved;
  return moved;
}

Record TagCursor::record() const {
  const std::uint8_t* bytes = reader_.records().recordBytes(recno_);
  const auto& layout = reader_.layout();
  return Record(layout, std::vector<std::uint8_t>(bytes, bytes + layout->recordLength()), recno_);
}

double TagCursor::position() const {
  if (!positioned_) return 0;
  double position = 0;
  double share = 1;
  for (std::size_t i = 0; i < path_.size(); ++i) {
    const Level& level = path_[i];
    const bool leaf = i + 1 == path_.size();
    const double slots = leaf ? std::max<double>(level.count, 1) : static_cast<double>(level.count) + 1;
    position += share * level.index / slots;
    share /= slots;
  }
  return std::clamp(position, 0.0, 1.0);
}

}  // namespace dbf::detail
