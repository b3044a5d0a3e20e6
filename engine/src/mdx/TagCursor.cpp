#include "mdx/TagCursor.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/EngineError.h"
#include "mdx/MdxLayout.h"
#include "mdx/MdxReader.h"
#include "mdx/TreeCheck.h"
#include "os/File.h"

namespace dbf::detail {

namespace {

constexpr int kForward = 1;
constexpr int kBackward = -1;
// A long skip lets go of the index lock after this many leaves, so a post
// waiting for it (lock::retryMs at most) gets in: a million entries take
// longer to pass, and MdxReader::lockIndex lets a queued post go first.
constexpr std::size_t kLeavesPerLock = 64;
// The records a move holds (TagCursor::hold): after a reposition only the
// entry's own, for nobody knows which way the next step goes (the grid
// reads up from where it seeks as often as down, and its current row only);
// after a step, at least kHeldAhead ahead (a screenful of rows), and as
// many as the run has stepped, so that a long walk takes the lock about
// once a leaf. At most kHeldBytes of them.
constexpr std::uint32_t kHeldAhead = 32;
constexpr std::size_t kHeldBytes = 64 * 1024;
// A run of steps becomes a walk (RecordSource::beginWalk: the table's
// batches are shared with helper threads) once it has passed kWalkSteps
// entries within kWalkPace: a program's walk gets there in milliseconds, a
// user paging through rows never does, and a walk slower than that spends
// its time elsewhere than in the reads the helpers would share.
constexpr long kWalkSteps = 4096;
constexpr auto kWalkPace = std::chrono::milliseconds(500);
// kWalkPace, or what a test set (TagCursor::walkPaceForTesting).
std::atomic<long long> walkPaceMs{kWalkPace.count()};
// What a walk reads ahead under one lock (TagCursor::readAhead): enough
// leaves that the lock's system calls and the path's re-reading are paid
// once for thousands of entries, and a batch of records large enough to be
// read fast; few enough that the lock is held for well under a millisecond
// and the memory stays small whatever the table's size.
constexpr std::size_t kAheadLeaves = 32;
constexpr std::size_t kAheadBytes = 512 * 1024;
// And few enough that the lock is let go within kAheadTime where reads are
// slow (a network folder, a cold disk): the leaves' reads are timed as they
// go, and the records' by what the current leaf's cost a record.
constexpr auto kAheadTime = std::chrono::milliseconds(2);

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

void TagCursor::walkPaceForTesting(std::optional<std::chrono::milliseconds> pace) noexcept {
  walkPaceMs.store(pace.value_or(kWalkPace).count(), std::memory_order_relaxed);
}

TagCursor::TagCursor(MdxReader& reader, std::size_t tag)
    : reader_(reader),
      tag_(tag),
      blockBytes_(reader.blockBytes()),
      recordLength_(reader.records().layout().recordLength()),
      maxHeld_(static_cast<std::uint32_t>(std::max<std::size_t>(1, kHeldBytes / recordLength_))) {
  path_.reserve(8);
  copies_.reserve(8 * blockBytes_);
}

TagCursor::~TagCursor() { repositioned(); }

void TagCursor::repositioned() noexcept {
  dropAhead();
  if (walking_) reader_.records().endWalk(RecordSource::Order::Scattered);
  walking_ = false;
  run_ = 0;
  runStart_ = std::chrono::steady_clock::now();
}

void TagCursor::stepped(long entries) noexcept {
  run_ += entries;
  if (walking_ || run_ < kWalkSteps) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - runStart_ <= std::chrono::milliseconds(walkPaceMs.load(std::memory_order_relaxed))) {
    reader_.records().beginWalk(RecordSource::Order::Scattered);
    walking_ = true;
  } else {
    run_ = 0;
    runStart_ = now;
  }
}

void TagCursor::hold(Hold how, long passed) {
  dropHeld();
  if (!holdsRecords()) return;
  const Level& leaf = path_.back();
  const std::uint32_t at = leaf.index;
  const auto ahead = static_cast<std::uint32_t>(std::clamp<long>(run_, kHeldAhead, maxHeld_ - 1));
  const auto behind = static_cast<std::uint32_t>(std::clamp<long>(passed, 0, maxHeld_ - 1 - ahead));
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  switch (how) {
    case Hold::Here:
      break;
    case Hold::Forward:
      before = behind;
      after = ahead;
      break;
    case Hold::Backward:
      before = ahead;
      after = behind;
      break;
  }
  const std::uint32_t from = at - std::min(at, before);
  const std::uint32_t to = at + 1 + std::min(after, leaf.count - at - 1);
  held_.resize(std::size_t{to - from} * recordLength_);
  heldBase_ = from;
  RecordSource& records = reader_.records();
  std::memcpy(held_.data() + std::size_t{at - from} * recordLength_, records.recordBytes(recno_), recordLength_);
  heldFrom_ = at;
  heldTo_ = at + 1;
  // The others only as far as they read: the walk reports a bad entry or
  // a failing read when it gets there, not before. They are read in one
  // batch, sorted by their place in the file (RecordSource::readMany).
  std::uint32_t last = at + 1;
  while (last < to && isRecordNumber(leafRecno(last))) ++last;
  std::uint32_t first = at;
  while (first > from && isRecordNumber(leafRecno(first - 1))) --first;
  batchRecnos_.clear();
  batchOuts_.clear();
  for (std::uint32_t i = first; i < last; ++i) {
    if (i == at) continue;
    batchRecnos_.push_back(leafRecno(i));
    batchOuts_.push_back(held_.data() + std::size_t{i - from} * recordLength_);
  }
  // A batch that fails reads nothing: the next step reads again, and reports it.
  const auto start = std::chrono::steady_clock::now();
  if (readBatch() && batchRecnos_.size() >= 16)
    recordCost_ = (std::chrono::steady_clock::now() - start) / static_cast<long>(batchRecnos_.size());
  // batchRead_[k] is entry first + k, passing over at.
  const auto read = [&](std::uint32_t i) { return batchRead_[i - first - (i > at ? 1 : 0)] != 0; };
  while (heldTo_ < last && read(heldTo_)) ++heldTo_;
  while (heldFrom_ > first && read(heldFrom_ - 1)) --heldFrom_;
}

bool TagCursor::readBatch() {
  batchRead_.assign(batchRecnos_.size(), 0);
  try {
    reader_.records().readMany(batchRecnos_.size(), batchRecnos_.data(), batchOuts_.data(), batchRead_.data());
    return true;
  } catch (const EngineError&) {
    std::fill(batchRead_.begin(), batchRead_.end(), 0);
    return false;
  }
}

bool TagCursor::toNextLeaf() {
  path_.pop_back();
  while (!path_.empty() && path_.back().index >= path_.back().count) path_.pop_back();
  if (path_.empty()) return false;
  ++path_.back().index;
  entering_ = false;
  try {
    descendEdge(childOf(path_.size() - 1), Edge::First);
  } catch (...) {
    entering_ = true;
    throw;
  }
  entering_ = true;
  return true;
}

void TagCursor::readAhead() {
  dropAhead();
  if (!walking_ || walkDirection_ != kForward) return;
  const Level& here = path_.back();
  if (holdsRecords() && !(isHeld(here.index) && heldTo_ == here.count)) return;
  const std::vector<Level> path = path_;
  const std::size_t copies = path_.size() * blockBytes_;
  aheadCopies_.assign(copies_.begin(), copies_.begin() + static_cast<std::ptrdiff_t>(copies));
  const std::size_t leavesEntered = leavesEntered_;
  const bool records = holdsRecords();
  const MdxTag& t = reader_.tag(tag_);
  std::size_t entries = 0;
  const auto start = std::chrono::steady_clock::now();
  // The leaves read so far, and n records at what the current leaf's cost
  // a record, within kAheadTime.
  const auto affordable = [&](std::size_t n) {
    const auto spent = std::chrono::steady_clock::now() - start;
    return spent + recordCost_ * static_cast<long>(n) <= kAheadTime;
  };
  try {
    while (ahead_.size() < kAheadLeaves && (entries + 1) * recordLength_ <= kAheadBytes && affordable(entries)) {
      path_.back().index = path_.back().count;
      if (!toNextLeaf()) break;
      const Level& leaf = path_.back();
      // Only a leaf that can be read whole: the walk meets a bad entry under
      // a lock of its own, after the entries before it.
      const MdxNode n(leafCopy(), leaf.page, t.itemLength, t.keyLength);
      bool sound = true;
      for (std::uint32_t i = 0; i < leaf.count && sound; ++i) sound = isRecordNumber(n.pointer(i));
      if (!sound || (records && (entries + leaf.count) * recordLength_ > kAheadBytes) ||
          !affordable(entries + leaf.count))
        break;
      ahead_.push_back({path_, aheadCopies_.size(), entries * recordLength_, records});
      aheadCopies_.insert(aheadCopies_.end(), copies_.begin(),
                          copies_.begin() + static_cast<std::ptrdiff_t>(path_.size() * blockBytes_));
      if (records) entries += leaf.count;
    }
  } catch (const EngineError&) {
    // A descent that fails its checks: the walk fails there when it gets there.
  }
  path_ = path;
  copies_.resize(copies);
  std::memcpy(copies_.data(), aheadCopies_.data(), copies);
  leavesEntered_ = leavesEntered;
  if (!records || ahead_.empty()) return;

  // Every record of those leaves in one batch.
  aheadRecords_.resize(entries * recordLength_);
  batchRecnos_.clear();
  batchOuts_.clear();
  for (const AheadLeaf& a : ahead_) {
    const Level& leaf = a.path.back();
    const MdxNode n(aheadCopies_.data() + a.copiesAt + (a.path.size() - 1) * blockBytes_, leaf.page, t.itemLength,
                    t.keyLength);
    for (std::uint32_t i = 0; i < leaf.count; ++i) {
      batchRecnos_.push_back(n.pointer(i));
      batchOuts_.push_back(aheadRecords_.data() + a.recordsAt + std::size_t{i} * recordLength_);
    }
  }
  if (!readBatch()) {
    dropAhead();  // the walk reads them again under its own lock, and reports it
    return;
  }
  // Kept up to the first leaf with a record that did not read.
  std::size_t k = 0;
  for (std::size_t j = 0; j < ahead_.size(); ++j) {
    const std::uint32_t count = ahead_[j].path.back().count;
    const auto from = batchRead_.begin() + static_cast<std::ptrdiff_t>(k);
    if (!std::all_of(from, from + count, [](std::uint8_t r) { return r != 0; })) {
      ahead_.resize(j);
      break;
    }
    k += count;
  }
}

bool TagCursor::stepIntoAhead() {
  while (aheadNext_ < ahead_.size()) {
    const AheadLeaf& a = ahead_[aheadNext_];
    if (a.records != holdsRecords()) break;
    // The levels below the first whose index moved are the nodes this step
    // enters.
    std::size_t moved = 0;
    while (moved < a.path.size() && moved < path_.size() && a.path[moved].page == path_[moved].page &&
           a.path[moved].index == path_[moved].index)
      ++moved;
    const std::uint8_t* copies = aheadCopies_.data() + a.copiesAt;
    for (std::size_t level = moved + 1; level < a.path.size(); ++level)
      enter(a.path[level].page, copies + level * blockBytes_);
    path_ = a.path;
    copies_.assign(copies, copies + a.path.size() * blockBytes_);
    ++aheadNext_;
    Level& leaf = path_.back();
    if (a.records) {
      const auto from = aheadRecords_.begin() + static_cast<std::ptrdiff_t>(a.recordsAt);
      held_.assign(from, from + static_cast<std::ptrdiff_t>(std::size_t{leaf.count} * recordLength_));
      heldBase_ = 0;
      heldFrom_ = 0;
      heldTo_ = leaf.count;
    }
    for (std::uint32_t i = 0; i < leaf.count; ++i) {
      if (showDeleted_ || heldRecord(i)[0] != '*') {
        leaf.index = i;
        loadEntry();
        return true;
      }
    }
    if (leaf.count > 0) {
      leaf.index = leaf.count - 1;
      loadEntry();
    }
  }
  // Nothing visible in what was read ahead: the step goes on under a lock
  // from the last entry passed, which the path now names (or, past an empty
  // leaf, from where it began).
  if (path_.back().count == 0) {
    restore(saved_);
    dropHeld();
  }
  dropAhead();
  return false;
}

bool TagCursor::landed(bool found, Hold how, long passed) {
  if (found) {
    hold(how, passed);
  } else {
    dropHeld();
  }
  return found;
}

const std::uint8_t* TagCursor::copyAt(std::size_t level) const { return copies_.data() + level * blockBytes_; }

std::uint32_t TagCursor::childOf(std::size_t level) const {
  const MdxTag& t = reader_.tag(tag_);
  return MdxNode(copyAt(level), path_[level].page, t.itemLength, t.keyLength, blockBytes_).pointer(path_[level].index);
}

std::uint32_t TagCursor::leafRecno(std::uint32_t i) const {
  const MdxTag& t = reader_.tag(tag_);
  return MdxNode(leafCopy(), path_.back().page, t.itemLength, t.keyLength).pointer(i);
}

bool TagCursor::isRecordNumber(std::uint32_t recno) const {
  return recno != 0 && recno <= reader_.records().recordCount();
}

MdxNode TagCursor::nodeAt(std::uint32_t page) { return reader_.node(tag_, page); }

template <typename Pick>
void TagCursor::descend(std::uint32_t page, Pick pick) {
  for (;;) {
    if (const std::string problem = reader_.treeCheck(tag_).descent(path_, page); !problem.empty())
      reader_.corrupt(problem);
    const MdxNode n = nodeAt(page);
    const std::uint32_t count = n.keyCount();
    const bool leaf = n.isLeaf();
    const std::uint32_t index = std::min<std::uint32_t>(pick(n, leaf), count);
    path_.push_back({page, index, count});
    copies_.resize(path_.size() * blockBytes_);
    std::uint8_t* copy = copies_.data() + (path_.size() - 1) * blockBytes_;
    std::memcpy(copy, n.data(), blockBytes_);
    if (entering_) enter(page, copy);
    if (leaf) {
      ++leavesEntered_;
      return;
    }
    page = childOf(path_.size() - 1);
  }
}

void TagCursor::descendEdge(std::uint32_t page, Edge edge) {
  descend(page, [edge](const MdxNode& n, bool leaf) -> std::uint32_t {
    if (edge == Edge::First) return 0;
    const std::uint32_t count = n.keyCount();
    return leaf ? (count > 0 ? count - 1 : 0) : count;
  });
}

namespace {

// What tells two nodes apart, for the walk's set of the nodes it entered:
// 32 bits of a hash of the key count and of the first, middle and last
// items (each a pointer, record number or child page, and its key). A node
// built anew in an emptied one's block holds other records, or other
// children, at those slots.
std::uint32_t fingerprint(const MdxNode& node, std::size_t itemLength) {
  constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15ull;
  constexpr std::uint64_t kOdd2 = 0xC2B2AE3D27D4EB4Full;
  const std::uint32_t count = node.keyCount();
  std::uint64_t h = (kOdd1 ^ count) * kOdd2;
  const auto mix = [&](std::uint32_t slot) {
    const std::uint8_t* item = node.data() + mdx::node::kItemsAt + std::size_t{slot} * itemLength;
    for (std::size_t i = 0; i + 8 <= itemLength; i += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, item + i, 8);
      h = (h ^ w) * kOdd1;
      h ^= h >> 29;
    }
    for (std::size_t i = itemLength / 8 * 8; i < itemLength; ++i) h = (h ^ item[i]) * kOdd2;
  };
  if (count > 0) {
    mix(0);
    mix(count / 2);
    mix(count - 1);
  }
  return static_cast<std::uint32_t>((h * kOdd2) >> 32);
}

}  // namespace

void TagCursor::enter(std::uint32_t page, const std::uint8_t* node) {
  const std::size_t block = (page - mdx::kFirstBlockPage) / reader_.blockPages();
  const std::size_t word = block / 64;
  const std::uint64_t bit = std::uint64_t{1} << (block % 64);
  if (word >= entered_.size()) {
    entered_.resize(word + 1, 0);
    prints_.resize(entered_.size() * 64, 0);
  }
  const MdxTag& t = reader_.tag(tag_);
  const std::uint32_t print = fingerprint(MdxNode(node, page, t.itemLength, t.keyLength, blockBytes_), t.itemLength);
  if ((entered_[word] & bit) != 0) {
    // The walk saw this page under an earlier lock. Other programs' posts
    // between two locks may have emptied the node it held (its block went to
    // the free chain) and built a new one there, ahead of the walk, while
    // every node of the walk's path stayed as it was: the same page, another
    // node, and a sound tree. Only the same node reached again is the
    // damage this set is for (two slots naming one child, a loop): under
    // one lock nothing changes, and across locks a node built anew in an
    // emptied one's block holds other entries at its first, middle and last
    // slots, unless the records it held there were filed there again under
    // their old keys (a leaf files each record once). Then, and on a clash
    // of fingerprints (one in 2^32), the walk is refused as if damaged, and
    // a new walk goes through.
    if (prints_[block] == print)
      reader_.corrupt("Tag " + reader_.tags()[tag_].name + ": a walk reaches the node at page " +
                      std::to_string(page) + " twice (two slots name it as a child).");
    prints_[block] = print;
    return;
  }
  if (entered_[word] == 0) enteredWords_.push_back(static_cast<std::uint32_t>(word));
  entered_[word] |= bit;
  prints_[block] = print;
}

void TagCursor::restartWalk() {
  for (const std::uint32_t word : enteredWords_) entered_[word] = 0;
  enteredWords_.clear();
  for (std::size_t i = 0; i < path_.size(); ++i) enter(path_[i].page, copyAt(i));
}

void TagCursor::turn(int direction) {
  if (direction == walkDirection_) return;
  // Going back over the nodes just passed is no sign of damage.
  if (walkDirection_ != 0) restartWalk();
  walkDirection_ = direction;
}

void TagCursor::reset() {
  for (const std::uint32_t word : enteredWords_) entered_[word] = 0;
  enteredWords_.clear();
  walkDirection_ = 0;
}

bool TagCursor::settleForward() {
  turn(kForward);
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
    // The parent's copy is the file's node: the path was read or checked
    // again under the lock this move holds.
    const std::uint32_t child = childOf(path_.size() - 1);
    descendEdge(child, Edge::First);
  }
}

bool TagCursor::settleBackward() {
  turn(kBackward);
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
    const std::uint32_t child = childOf(path_.size() - 1);
    descendEdge(child, Edge::Last);
  }
}

bool TagCursor::settleLast() {
  reset();
  path_.clear();
  descendEdge(reader_.tag(tag_).rootPage, Edge::Last);
  return settleBackward();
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
  const MdxNode n(leafCopy(), leaf.page, t.itemLength, t.keyLength);
  const std::uint32_t recno = n.pointer(leaf.index);
  reader_.checkRecordNumber(tag_, leaf.page, recno);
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

template <typename Below>
bool TagCursor::seekFirstNotBelow(Below below) {
  path_.clear();
  descend(reader_.tag(tag_).rootPage, [&](const MdxNode& n, bool) -> std::uint32_t {
    std::uint32_t lo = 0;
    std::uint32_t hi = n.keyCount();
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (below(n.key(mid))) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  });
  return settleForward();
}

bool TagCursor::seekRaw(std::string_view key) {
  const MdxTag& t = reader_.tag(tag_);
  // Only zero and the small fractions sort differently in the two orders
  // of zero, so only a seek among them needs to know the tag's.
  if (t.keyType == 'N' && key.size() >= KeyCodec::kNumericLength && KeyCodec::numericBand(key) == 1)
    learnZeroOrder(reader_, tag_);
  return seekFirstNotBelow([&](std::string_view stored) { return t.order(stored, key) < 0; });
}

void TagCursor::learnZeroOrder(MdxReader& reader, std::size_t tag) {
  if (reader.tag(tag).keyType != 'N') return;
  TagCursor probe(reader, tag);
  reader.setZeroOrder(tag, probe.storedZeroOrder().value_or(KeyCodec::ZeroOrder::Bytes));
}

template <typename Move>
bool TagCursor::orStay(Move move) {
  save(saved_);
  return orStaySaved(move);
}

template <typename Move>
bool TagCursor::orStaySaved(Move move) {
  try {
    if (move()) return true;
  } catch (...) {
    restore(saved_);
    dropHeld();
    throw;
  }
  restore(saved_);
  dropHeld();
  return false;
}

void TagCursor::save(State& to) const {
  to.path = path_;
  to.copies.assign(copies_.begin(), copies_.begin() + static_cast<std::ptrdiff_t>(path_.size() * blockBytes_));
  to.key = key_;
  to.recno = recno_;
  to.positioned = positioned_;
}

void TagCursor::restore(const State& from) {
  path_ = from.path;
  copies_.assign(from.copies.begin(), from.copies.end());
  key_ = from.key;
  recno_ = from.recno;
  positioned_ = from.positioned;
  restartWalk();
}

bool TagCursor::toEnd(Edge edge) {
  repositioned();
  const ReadLock lock(*this);
  reset();
  dropHeld();
  positioned_ = false;
  path_.clear();
  descendEdge(reader_.tag(tag_).rootPage, edge);
  const bool found = edge == Edge::First ? settleForward() && findVisible(kForward)
                                         : settleBackward() && findVisible(kBackward);
  if (found) return landed(true, Hold::Here);
  positioned_ = false;
  path_.clear();
  return false;
}

bool TagCursor::first() { return toEnd(Edge::First); }

bool TagCursor::last() { return toEnd(Edge::Last); }

bool TagCursor::seek(std::string_view key) {
  repositioned();
  const ReadLock lock(*this);
  reset();
  dropHeld();
  positioned_ = false;
  if (seekRaw(key) && findVisible(kForward)) return landed(true, Hold::Here);
  positioned_ = false;
  path_.clear();
  return false;
}

bool TagCursor::seekEntry(std::string_view key, std::uint32_t recno) {
  repositioned();
  const ReadLock lock(*this);
  return orStay([&] {
    reset();
    // Equal keys keep no record order (peers insert a duplicate before or
    // after its equals), so the whole run of equal keys is searched.
    const MdxTag& t = reader_.tag(tag_);
    const auto inRun = [&](std::string_view sought) {
      for (bool more = seekRaw(sought); more && t.order(key_, sought) == 0; more = stepForward())
        if (recno_ == recno) return true;
      return false;
    };
    if (inRun(key)) return isVisible() && landed(true, Hold::Here);
    // Zero has a second place: among the negatives, where one other engine
    // files -0.00 (KeyCodec::isNumericZero).
    if (t.keyType == 'N' && key.size() >= KeyCodec::kNumericLength && KeyCodec::isNumericZero(key)) {
      std::string other(key);
      other[1] = static_cast<char>(static_cast<std::uint8_t>(other[1]) ^ 0x80);
      reset();
      if (inRun(other)) return isVisible() && landed(true, Hold::Here);
    }
    return false;
  });
}

bool TagCursor::moveTo(double fraction) {
  repositioned();
  const ReadLock lock(*this);
  reset();
  dropHeld();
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
  if (settleForward() && findVisible(kForward)) return landed(true, Hold::Here);
  return last();
}

bool TagCursor::pathUnchanged() {
  if (path_.empty() || path_.front().page != reader_.tag(tag_).rootPage) return false;
  const std::uint32_t bound = reader_.pageBound();
  for (std::size_t i = 0; i < path_.size(); ++i) {
    const std::uint32_t page = path_[i].page;
    if (page > bound || bound - page < reader_.blockPages()) return false;
    const std::uint8_t* now = reader_.bytesAt(std::uint64_t{page} * mdx::kPageBytes, blockBytes_);
    if (now == nullptr || std::memcmp(now, copyAt(i), blockBytes_) != 0) return false;
  }
  return true;
}

TagCursor::Relocation TagCursor::relocate() {
  if (pathUnchanged()) return Relocation::Same;
  const std::string key = key_;
  const std::uint32_t recno = recno_;
  reset();
  if (!seekRaw(key)) return Relocation::None;
  State landing;
  save(landing);
  for (bool more = true; more && reader_.tag(tag_).order(key_, key) == 0; more = stepForward())
    if (recno_ == recno) return Relocation::Exact;
  restore(landing);
  return Relocation::Following;
}

bool TagCursor::next() {
  if (!positioned_) return false;
  // Within the records held of the current leaf: no lock, no system call.
  const Level& leaf = path_.back();
  const std::uint32_t end = holdsRecords() ? (isHeld(leaf.index) ? heldTo_ : 0) : leaf.count;
  std::uint32_t i = leaf.index + 1;
  for (; i < end; ++i) {
    if (!holdsRecords() && !isRecordNumber(leafRecno(i))) break;  // loadEntry reports it
    if (showDeleted_ || heldRecord(i)[0] != '*') {
      path_.back().index = i;
      loadEntry();
      stepped(1);
      return true;
    }
  }
  save(saved_);
  // Past the leaf's end, into the leaves a walk read ahead.
  if (i >= leaf.count && aheadNext_ < ahead_.size()) {
    try {
      if (stepIntoAhead()) {
        stepped(1);
        return true;
      }
    } catch (...) {
      restore(saved_);
      dropHeld();
      throw;
    }
  }
  const ReadLock lock(*this);
  return orStaySaved([&] {
    bool found = false;
    switch (relocate()) {
      case Relocation::Same:
      case Relocation::Exact:
        found = stepForward() && findVisible(kForward);
        break;
      case Relocation::Following:
        found = findVisible(kForward);
        break;
      case Relocation::None:
        break;
    }
    if (!found) return false;
    stepped(1);
    landed(true, Hold::Forward, 1);
    readAhead();
    return true;
  });
}

bool TagCursor::prior() {
  if (!positioned_) return false;
  dropAhead();
  const Level& leaf = path_.back();
  const std::uint32_t index = std::min(leaf.index, leaf.count);
  const std::uint32_t start = holdsRecords() ? (isHeld(leaf.index) ? heldFrom_ : index) : 0;
  for (std::uint32_t i = index; i-- > start;) {
    if (!holdsRecords() && !isRecordNumber(leafRecno(i))) break;
    if (showDeleted_ || heldRecord(i)[0] != '*') {
      path_.back().index = i;
      loadEntry();
      stepped(1);
      return true;
    }
  }
  const ReadLock lock(*this);
  return orStay([&] {
    bool found = false;
    switch (relocate()) {
      case Relocation::Same:
      case Relocation::Exact:
      case Relocation::Following:
        found = stepBackward() && findVisible(kBackward);
        break;
      case Relocation::None:
        found = settleLast() && findVisible(kBackward);
        break;
    }
    if (!found) return false;
    stepped(1);
    return landed(true, Hold::Backward, 1);
  });
}

long TagCursor::advance(int direction, long count, bool countCurrent, std::size_t maxLeaves, bool* ended) {
  const bool forward = direction == kForward;
  long moved = 0;
  // With moved > 0, the last visible entry passed: in the current leaf at
  // markIndex, or (once that leaf was left) in mark_.
  bool markInLeaf = false;
  std::uint32_t markIndex = 0;
  bool pause = false;
  const auto counted = [&](long n) {
    moved += n;
    markInLeaf = true;
    markIndex = path_.back().index;
    pause = leavesEntered_ >= maxLeaves;
  };
  leavesEntered_ = 0;
  *ended = false;
  if (countCurrent && isVisible()) counted(1);
  while (moved < count && !pause) {
    Level& leaf = path_.back();
    const std::uint32_t room = forward ? (leaf.index + 1 < leaf.count ? leaf.count - leaf.index - 1 : 0)
                                       : std::min(leaf.index, leaf.count);
    if (room > 0) {
      if (showDeleted_) {
        // Every entry counts: jump by the leaf's key count.
        const auto jump = static_cast<std::uint32_t>(std::min<long>(count - moved, room));
        leaf.index = forward ? leaf.index + jump : std::min(leaf.index, leaf.count) - jump;
        loadEntry();
        counted(jump);
      } else {
        leaf.index = forward ? leaf.index + 1 : std::min(leaf.index, leaf.count) - 1;
        loadEntry();
        if (isVisible()) counted(1);
      }
      continue;
    }
    if (moved > 0 && markInLeaf) {
      const std::uint32_t here = leaf.index;
      leaf.index = markIndex;
      loadEntry();
      save(mark_);
      leaf.index = here;
      markInLeaf = false;
    }
    if (!(forward ? stepForward() : stepBackward())) {
      *ended = true;
      restore(moved == 0 ? saved_ : mark_);
      return moved;
    }
    if (isVisible()) counted(1);
  }
  return moved;
}

long TagCursor::skip(long n) {
  if (!positioned_ || n == 0) return 0;
  dropAhead();
  const int direction = n > 0 ? kForward : kBackward;
  const long want = n > 0 ? n : (n == LONG_MIN ? LONG_MAX : -n);
  const std::uint32_t origin = path_.back().index;
  long moved = skipHeld(direction, want);
  if (moved == want) {
    stepped(moved);
  } else {
    moved = skipUnderLocks(direction, want, moved, origin);
  }
  return direction == kForward ? moved : -moved;
}

long TagCursor::skipHeld(int direction, long want) {
  Level& leaf = path_.back();
  const bool held = isHeld(leaf.index);
  const std::uint32_t low = holdsRecords() ? (held ? heldFrom_ : leaf.index) : 0;
  const std::uint32_t high = holdsRecords() ? (held ? heldTo_ : leaf.index + 1) : leaf.count;
  long moved = 0;
  std::uint32_t i = leaf.index;
  std::uint32_t last = i;
  while (moved < want && (direction == kForward ? i + 1 < high : i > low)) {
    i = direction == kForward ? i + 1 : i - 1;
    if (!holdsRecords() && !isRecordNumber(leafRecno(i))) break;  // loadEntry reports it
    if (showDeleted_ || heldRecord(i)[0] != '*') {
      ++moved;
      last = i;
    }
  }
  if (last != leaf.index) {
    leaf.index = last;
    loadEntry();
  }
  return moved;
}

bool TagCursor::resumeSkip(int direction, bool* countCurrent) {
  *countCurrent = false;
  switch (relocate()) {
    case Relocation::Same:
    case Relocation::Exact:
      return true;
    case Relocation::Following:
      // The entry after the one that went is the first step forward.
      *countCurrent = direction == kForward;
      return true;
    case Relocation::None:
      if (direction == kForward) return false;
      *countCurrent = true;
      return settleLast();
  }
  return false;
}

long TagCursor::skipUnderLocks(int direction, long want, long moved, std::uint32_t origin) {
  State start;
  save(start);
  bool ended = false;
  try {
    while (moved < want && !ended) {
      const ReadLock lock(*this);
      save(saved_);
      bool countCurrent = false;
      if (!resumeSkip(direction, &countCurrent)) {
        restore(saved_);
        dropHeld();
        break;
      }
      const long passed = advance(direction, want - moved, countCurrent, kLeavesPerLock, &ended);
      moved += passed;
      if (moved >= want || ended) {
        stepped(moved);
        // Ended where it stood before this lock: nothing held is known to
        // match that copy of the leaf now.
        if (ended && passed == 0) {
          dropHeld();
        } else {
          hold(direction == kForward ? Hold::Forward : Hold::Backward, moved);
        }
      }
    }
  } catch (...) {
    // Back where the skip began, as a failed next() stays.
    restore(start);
    path_.back().index = origin;
    loadEntry();
    dropHeld();
    throw;
  }
  return moved;
}

std::optional<KeyCodec::ZeroOrder> TagCursor::storedZeroOrder() {
  const MdxTag& t = reader_.tag(tag_);
  // Both orders sort by band; a descending tag stores the bands backwards.
  const auto rank = [&](std::string_view key) {
    const int band = KeyCodec::numericBand(key);
    return t.descending ? 2 - band : band;
  };
  const auto firstOfRank = [&](int wanted) {
    reset();
    return seekFirstNotBelow([&](std::string_view stored) { return rank(stored) < wanted; });
  };
  const auto done = [&](std::optional<KeyCodec::ZeroOrder> order) {
    positioned_ = false;
    path_.clear();
    reset();
    return order;
  };
  if (!firstOfRank(1) || rank(key_) != 1) return done(std::nullopt);
  const bool firstIsZero = KeyCodec::isNumericZero(key_);
  const bool found = firstOfRank(2) ? stepBackward() : settleLast();
  if (!found || rank(key_) != 1) return done(std::nullopt);
  const bool lastIsZero = KeyCodec::isNumericZero(key_);
  if (firstIsZero == lastIsZero) return done(std::nullopt);
  // In ascending byte order the small fractions come first and zero last.
  const bool smallFirst = !firstIsZero;
  return done(smallFirst != t.descending ? KeyCodec::ZeroOrder::Bytes : KeyCodec::ZeroOrder::Lowest);
}

const std::shared_ptr<const Layout>& TagCursor::layout() const { return reader_.layout(); }

std::vector<std::uint8_t> TagCursor::recordBytes() const {
  if (isHeld(path_.back().index)) {
    const std::uint8_t* bytes = heldRecord(path_.back().index);
    return std::vector<std::uint8_t>(bytes, bytes + recordLength_);
  }
  // Not held: deleted records are shown and none was asked for yet, or the
  // last move failed part way. Read under the lock like every other, and
  // hold them from the next move on.
  recordsAsked_ = true;
  reader_.lockIndex(File::LockKind::Shared);
  std::vector<std::uint8_t> bytes;
  try {
    const std::uint8_t* at = reader_.records().recordBytes(recno_);
    bytes.assign(at, at + recordLength_);
  } catch (...) {
    reader_.unlockIndex();
    throw;
  }
  reader_.unlockIndex();
  return bytes;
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
