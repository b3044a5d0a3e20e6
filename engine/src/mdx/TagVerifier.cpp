#include "mdx/TagVerifier.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "dbf/Collation.h"
#include "dbf/LockStretch.h"
#include "engine/EngineError.h"
#include "mdx/KeyCodec.h"
#include "mdx/MdxLayout.h"
#include "mdx/MdxNode.h"
#include "mdx/MdxReader.h"
#include "mdx/OrderFinder.h"
#include "mdx/TagCursor.h"
#include "mdx/TreeCheck.h"
#include "os/LittleEndian.h"

namespace dbf::detail {

namespace {

// v as n zero bytes. The walk reads them in the tree's order, at random
// across them: where they are large, they are asked for in huge pages, so
// that a lookup does not also miss the address translation (a page walk
// costs as much as the miss itself, more under a hypervisor).
template <typename Bytes>
void zeroed(Bytes& v, std::size_t n) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  v.clear();
  v.shrink_to_fit();
  v.reserve(n);  // not touched yet: the hint below still applies
  const auto at = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1);
  if (n >= 2 * kHuge && from + kHuge <= at + n)
    ::madvise(reinterpret_cast<void*>(from), (at + n - from) & ~(kHuge - 1), MADV_HUGEPAGE);
  v.resize(n, 0);
}

}  // namespace

std::vector<std::string> TagVerifier::problems() {
  problems_.clear();
  const std::uint64_t filePages = reader_.fileSize() / mdx::kPageBytes;
  const std::uint32_t pageCount = reader_.pageCount();
  if (pageCount != filePages || reader_.fileSize() % mdx::kPageBytes != 0)
    report("The index header counts " + std::to_string(pageCount) + " pages; the file holds " +
           std::to_string(reader_.fileSize()) + " bytes (" + std::to_string(filePages) + " pages).");
  const std::uint32_t bound = reader_.pageBound();
  owner_.assign(bound / reader_.blockPages() + 1, 0);
  for (std::size_t tag = 0; tag < reader_.tags().size(); ++tag) {
    // A tag header is one 1024-byte block whatever the block size.
    const std::uint32_t headerPage = reader_.tag(tag).headerPage;
    for (std::uint32_t p = headerPage; p < headerPage + mdx::kTagHeaderPages; p += reader_.blockPages())
      claim(p, "Tag " + reader_.tags()[tag].name + ": its header");
  }
  for (std::size_t tag = 0; tag < reader_.tags().size(); ++tag) {
    try {
      verifyTag(tag);
    } catch (const EngineError& e) {
      report(tag, e.text());
    }
  }
  verifyFreeChain();
  return problems_;
}

void TagVerifier::pause() {
  if (stretch_) stretch_->pause();
}

void TagVerifier::report(const std::string& sentence) { problems_.push_back(sentence); }

void TagVerifier::report(std::size_t tag, const std::string& sentence) {
  if (reported_ >= kProblemsPerTag) {
    ++suppressed_;
    return;
  }
  ++reported_;
  const std::string prefix = "Tag " + reader_.tags()[tag].name + ": ";
  problems_.push_back(sentence.rfind(prefix, 0) == 0 ? sentence : prefix + sentence);
}

bool TagVerifier::claim(std::uint32_t page, const std::string& what) {
  if (!reader_.startsBlock(page) || page >= reader_.pageBound()) {
    report(what + " at page " + std::to_string(page) + " lies outside the file or off a block boundary.");
    return false;
  }
  std::uint8_t& owner = owner_[(page - mdx::kFirstBlockPage) / reader_.blockPages()];
  if (owner != 0) {
    report(what + " at page " + std::to_string(page) + " is a block already in use elsewhere.");
    return false;
  }
  owner = 1;
  return true;
}

void TagVerifier::verifyTag(std::size_t tag) {
  const MdxTag& stored = reader_.tag(tag);
  const std::size_t problemsBefore = problems_.size();
  const std::vector<std::uint8_t> ownersBefore = owner_;
  tag_ = &stored;
  outOfOrder_ = false;
  checkTag(tag);
  if (!outOfOrder_ || stored.keyType != 'C') return;
  // Keys out of the driver's order may be keys in another driver's order
  // (a file that claims one driver and was kept in another): then say so
  // once, and check the tag in the order it does follow, so that the rest
  // of what is reported is damage.
  std::size_t others = 0;
  const Collation* fits = OrderFinder::find(reader_, tag, &others);
  if (fits == nullptr) return;
  problems_.resize(problemsBefore);
  owner_ = ownersBefore;
  MdxTag asStored = stored;
  asStored.collation = fits;
  tag_ = &asStored;
  checkTag(tag);
  const std::string order = fits->isBinary() ? "byte order" : "the order of language driver " + fits->name();
  const std::string also = others == 0 ? "" : " (or " + std::to_string(others) + " other drivers' order, which the keys fit as well)";
  problems_.insert(problems_.begin() + static_cast<std::ptrdiff_t>(problemsBefore),
                   "Tag " + reader_.tags()[tag].name + ": its keys are in " + order + also +
                       ", not in the order of the table's language driver " + reader_.records().layout().driver() +
                       "; this program does not write the table until the index is rebuilt in the driver's order "
                       "(vtdig-reindex).");
  tag_ = &stored;
}

void TagVerifier::checkTag(std::size_t tag) {
  const MdxTag& t = *tag_;
  RecordSource& records = reader_.records();
  const std::uint32_t count = records.recordCount();
  reported_ = 0;
  suppressed_ = 0;
  hasPrevious_ = false;
  entries_ = 0;
  uniqueKeys_.clear();
  zeroed(seen_, std::size_t{count} + 1);
  zeroed(admitted_, std::size_t{count} + 1);
  expected_.clear();
  if (t.key) {
    zeroed(expected_, std::size_t{count} * t.keyLength);
    for (std::uint32_t recno = 1; recno <= count; ++recno) {
      if (recno % 1024 == 0) pause();
      const std::uint8_t* record = records.recordBytes(recno);
      if (!t.key->admits(record)) continue;
      admitted_[recno] = 1;
      const std::string key = t.key->of(record, t.keyLength);
      std::memcpy(expected_.data() + std::size_t{recno - 1} * t.keyLength, key.data(), t.keyLength);
    }
  }
  const std::string name = reader_.tags()[tag].name;
  TagCursor::learnZeroOrder(reader_, tag);
  std::string last;
  if (claim(t.rootPage, "Tag " + name + ": its root")) walk(tag, t.rootPage, 0, {}, {}, &last);
  if (t.hasKeys != (entries_ > 0) && entries_ > 0)
    report(tag, "its header says the tag is empty, but it holds " + std::to_string(entries_) + " keys.");
  if (t.key) {
    const auto less = [&](std::string_view a, std::string_view b) { return t.order(a, b) < 0; };
    const std::size_t uniqueCount = t.keyLength == 0 ? 0 : uniqueKeys_.size() / t.keyLength;
    for (std::uint32_t recno = 1; recno <= count; ++recno) {
      if (!admitted_[recno] || seen_[recno]) continue;
      const std::string_view key(expected_.data() + std::size_t{recno - 1} * t.keyLength, t.keyLength);
      if (t.unique) {
        // Another record holding the key stands for this one.
        std::size_t lo = 0;
        std::size_t hi = uniqueCount;
        while (lo < hi) {
          const std::size_t mid = lo + (hi - lo) / 2;
          if (less(std::string_view(uniqueKeys_.data() + mid * t.keyLength, t.keyLength), key)) lo = mid + 1;
          else hi = mid;
        }
        if (lo < uniqueCount && t.sameKey(std::string_view(uniqueKeys_.data() + lo * t.keyLength, t.keyLength), key))
          continue;
      }
      report(tag, "record " + std::to_string(recno) + " is missing.");
    }
  }
  if (suppressed_ > 0) problems_.push_back("Tag " + name + ": " + std::to_string(suppressed_) + " more problems.");
}

bool TagVerifier::walk(std::size_t tag, std::uint32_t page, std::size_t depth, std::string_view low,
                       std::string_view high, std::string* last) {
  const MdxTag& t = *tag_;
  if (const std::string problem = reader_.treeCheck(tag).depth(depth); !problem.empty()) {
    report(tag, problem);
    return false;
  }
  pause();  // no view into the cache is held here: the parent's is a copy
  const MdxNode n = reader_.node(tag, page);
  if (n.isLeaf()) {
    // The entries' records lie anywhere in the table: what is known of each
    // (expected_, seen_, admitted_) is asked for a few entries ahead, so
    // that the memory's latency overlaps the checks.
    constexpr std::uint32_t kAhead = 16;
    const auto prefetch = [&](std::uint32_t i) {
      const std::uint32_t recno = n.pointer(i);
      if (recno == 0 || recno >= seen_.size()) return;
      __builtin_prefetch(seen_.data() + recno);
      __builtin_prefetch(admitted_.data() + recno);
      if (!expected_.empty()) __builtin_prefetch(expected_.data() + std::size_t{recno - 1} * t.keyLength);
    };
    for (std::uint32_t i = 0; i < std::min(kAhead, n.keyCount()); ++i) prefetch(i);
    for (std::uint32_t i = 0; i < n.keyCount(); ++i) {
      if (i + kAhead < n.keyCount()) prefetch(i + kAhead);
      leafEntry(tag, page, n.pointer(i), n.key(i), low, high);
    }
    if (n.keyCount() == 0) return false;
    last->assign(n.key(n.keyCount() - 1));
    return true;
  }
  // The view goes stale as the children are read: work on a copy.
  const std::vector<std::uint8_t> copy(n.data(), n.data() + reader_.blockBytes());
  const MdxNode node(copy.data(), page, t.itemLength, t.keyLength, reader_.blockBytes());
  const std::string name = reader_.tags()[tag].name;
  bool any = false;
  std::string childLast;
  for (std::uint32_t i = 0; i <= node.keyCount(); ++i) {
    const std::uint32_t child = node.pointer(i);
    const std::string_view childLow = i == 0 ? low : node.key(i - 1);
    const std::string_view childHigh = i < node.keyCount() ? node.key(i) : high;
    if (!claim(child, "Tag " + name + ": the node linked from page " + std::to_string(page))) continue;
    if (!walk(tag, child, depth + 1, childLow, childHigh, &childLast)) continue;
    if (i < node.keyCount() && t.order(childLast, node.key(i)) != 0)
      report(tag, "interior key " + std::to_string(i + 1) + " at page " + std::to_string(page) +
                      " is not the last key of its child at page " + std::to_string(child) +
                      " (other programs searching the tag would miss keys).");
    *last = childLast;
    any = true;
  }
  return any;
}

void TagVerifier::leafEntry(std::size_t tag, std::uint32_t page, std::uint32_t recno, std::string_view key,
                            std::string_view low, std::string_view high) {
  const MdxTag& t = *tag_;
  // Spelt out only for a report: this runs once per entry of the tag.
  const auto where = [page] { return " (leaf at page " + std::to_string(page) + ")"; };
  ++entries_;
  if (hasPrevious_) {
    const int c = t.order(previous_, key);
    if (c > 0) {
      outOfOrder_ = true;
      report(tag, "keys out of order" + where() + ".");
    }
    else if (c == 0 && t.unique) report(tag, "the unique tag holds a key twice" + where() + ".");
  }
  previous_.assign(key);
  hasPrevious_ = true;
  if ((!low.empty() && t.order(key, low) < 0) || (!high.empty() && t.order(key, high) > 0)) {
    outOfOrder_ = true;
    report(tag, "a key lies outside the bounds its parent gives" + where() + ".");
  }
  if (t.unique) uniqueKeys_.append(key);
  if (recno == 0 || recno >= seen_.size()) {
    report(tag, "record number " + std::to_string(recno) + " lies outside the table" + where() + ".");
    return;
  }
  if (seen_[recno]) {
    report(tag, "record " + std::to_string(recno) + " appears twice" + where() + ".");
    return;
  }
  seen_[recno] = 1;
  if (!t.key) return;
  if (!admitted_[recno]) {
    report(tag, "record " + std::to_string(recno) + " is in the tag but its FOR clause does not admit it" + where() + ".");
    return;
  }
  const std::string_view expected(expected_.data() + std::size_t{recno - 1} * t.keyLength, t.keyLength);
  // Bytes for C (a key of another byte that only ranks alike is still not
  // the key); by value for N, whatever digit count or sign of zero the
  // writer gave it; by value for D.
  const bool filedRight = t.keyType == 'C' ? expected == key : t.sameKey(key, expected);
  if (!filedRight)
    report(tag, "record " + std::to_string(recno) + " is filed under a key its expression does not give" + where() + ".");
}

std::vector<std::string> TagVerifier::tagTableWarnings() {
  // Level-7 writers let each entry's long name run over the next bytes, the
  // tree's included (FORMAT.md §2.8): there is no tree to check.
  if (reader_.layout()->level() == 7) return {};
  const std::size_t count = reader_.tags().size();
  const auto entry = [&](std::size_t slot) { return reader_.header().data() + mdx::entry::offset(slot - 1); };
  const auto name = [&](std::size_t slot) { return reader_.tags()[slot - 1].name; };
  std::string why;
  std::size_t root = 0;
  for (std::size_t slot = 1; slot <= count && why.empty(); ++slot) {
    if (entry(slot)[mdx::entry::parent.at] != 0) continue;
    if (root != 0) why = "slots " + std::to_string(root) + " and " + std::to_string(slot) + " both have no parent";
    root = slot;
  }
  if (why.empty() && count > 0 && root == 0) why = "every slot names a parent";
  // In-order from the root: each slot once, below the slot naming it, names ascending.
  std::vector<bool> reached(count + 1, false);
  std::size_t reachedCount = 0;
  std::string previous;
  struct Frame {
    std::size_t slot;
    bool leftDone;
  };
  std::vector<Frame> stack;
  if (why.empty() && root != 0) {
    stack.push_back({root, false});
    reached[root] = true;
    ++reachedCount;
  }
  while (why.empty() && !stack.empty()) {
    Frame& f = stack.back();
    const std::size_t side = f.leftDone ? mdx::entry::right.at : mdx::entry::left.at;
    const std::size_t slot = f.slot;
    if (!f.leftDone) {
      f.leftDone = true;
    } else {
      stack.pop_back();
      if (!previous.empty() && !(previous < name(slot)))
        why = "tag " + name(slot) + " (slot " + std::to_string(slot) + ") comes after " + previous + " in its order";
      previous = name(slot);
    }
    const std::size_t child = entry(slot)[side];
    if (child == 0 || !why.empty()) continue;
    if (child > count)
      why = "slot " + std::to_string(slot) + " names slot " + std::to_string(child) + ", beyond the " +
            std::to_string(count) + " tags";
    else if (reached[child])
      why = "slot " + std::to_string(child) + " is reached twice";
    else if (entry(child)[mdx::entry::parent.at] != slot)
      why = "slot " + std::to_string(child) + " hangs from slot " + std::to_string(slot) + " but names slot " +
            std::to_string(entry(child)[mdx::entry::parent.at]) + " as its parent";
    if (!why.empty()) continue;
    reached[child] = true;
    ++reachedCount;
    stack.push_back({child, false});
  }
  if (why.empty() && reachedCount != count) {
    for (std::size_t slot = 1; slot <= count && why.empty(); ++slot)
      if (!reached[slot]) why = "tag " + name(slot) + " (slot " + std::to_string(slot) + ") is not reached from the root";
  }
  if (why.empty()) return {};
  return {"The index's tag table does not form a search tree of the tag names in bytes 16-18 (" + why +
          "): dBASE may not find a tag by name; rebuilding the index mends it."};
}

void TagVerifier::verifyFreeChain() {
  std::uint32_t page = reader_.freePage();
  std::size_t steps = 0;
  while (page != 0) {
    if (++steps > owner_.size()) {
      report("The free chain of the index has a cycle.");
      return;
    }
    if (!claim(page, "The free chain's block")) return;
    pause();
    const std::uint8_t* b = reader_.bytesAt(std::uint64_t{page} * mdx::kPageBytes, reader_.blockBytes());
    if (b == nullptr) return;
    page = le::load32(b + mdx::node::nextFree.at);
  }
}

}  // namespace dbf::detail
