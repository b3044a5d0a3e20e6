// Checks an index against its records and against the tree rules its
// writers keep (MdxUpdate.h), reporting every problem found as a sentence.
//
// Per tag: each record the FOR clause admits is present exactly once, with
// the key its expression gives (a unique tag holds each key once and may
// lack a record whose key another record holds); keys in the tag's order
// (descending inverted, equal keys in any record order, an N tag's zero
// where its keys show it: KeyCodec::ZeroOrder; C keys by the table's
// language driver, and where they prove out of it, in the known order they
// follow, which the report names) and within the bounds their
// parents' keys set; every interior key is the last key of its child's
// subtree (what other engines' seeks descend by); no node holds more keys
// than fit; no block is reached twice. For the file: the free chain stays inside the file, has
// no cycle and shares no block with a tree; the header's page count is the
// file's size in pages. Blocks reached from nowhere are not reported: some
// dBASE programs leave emptied nodes stranded, which is valid on disk.
//
// One pass over the records and one over each tree's blocks; a bitmap over
// record numbers. With a LockStretch, the passes pause between windows of
// records and between nodes (LockStretch::pause: Changed, thrown there,
// ends the check, and the caller starts it over). Thread safety: one
// thread, with its reader, under the index lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbf::detail {

class LockStretch;
class MdxReader;
struct MdxTag;

class TagVerifier {
 public:
  // stretch: nullptr, or the pauses of a caller that lets go of the locks
  // now and then; it outlives the verifier.
  explicit TagVerifier(MdxReader& reader, LockStretch* stretch = nullptr) : reader_(reader), stretch_(stretch) {}
  // Empty iff the index is sound.
  std::vector<std::string> problems();
  // The tag table's left/right/parent bytes (16-18), which dBASE follows to
  // find a tag by name: one sentence when they do not form a binary search
  // tree of the names (one root, every slot reached once from it, each
  // parent byte naming the slot it hangs from, names ascending in order).
  // Nothing for a level-7 table's index, whose entries hold no such tree.
  std::vector<std::string> tagTableWarnings();

 private:
  // Per tag, only the first few problems of each tag are spelled out.
  static constexpr std::size_t kProblemsPerTag = 20;

  // checkTag in the tag's order; where its C keys prove out of it but fit
  // another known order (OrderFinder), one sentence naming that order and
  // checkTag again in it.
  void verifyTag(std::size_t tag);
  void checkTag(std::size_t tag);
  // Checks the subtree at page; true with *last its largest key iff it holds any.
  bool walk(std::size_t tag, std::uint32_t page, std::size_t depth, std::string_view low, std::string_view high,
            std::string* last);
  void leafEntry(std::size_t tag, std::uint32_t page, std::uint32_t recno, std::string_view key, std::string_view low,
                 std::string_view high);
  void verifyFreeChain();
  bool claim(std::uint32_t page, const std::string& what);
  void report(std::size_t tag, const std::string& sentence);
  void report(const std::string& sentence);

  void pause();

  MdxReader& reader_;
  LockStretch* stretch_;
  // The tag being checked, in the order it is checked in.
  const MdxTag* tag_ = nullptr;
  bool outOfOrder_ = false;  // a key of it out of that order or outside its bounds
  std::vector<std::string> problems_;
  std::vector<std::uint8_t> owner_;  // per block: 0 unclaimed, else claimed once
  // The tag being checked.
  std::size_t reported_ = 0;
  std::size_t suppressed_ = 0;
  std::vector<std::uint8_t> admitted_;
  std::vector<std::uint8_t> seen_;
  std::string expected_;  // the expected key of record n at (n - 1) * keyLength
  std::string previous_;
  bool hasPrevious_ = false;
  std::string uniqueKeys_;  // a unique tag's keys in tree order
  std::uint64_t entries_ = 0;
};

}  // namespace dbf::detail
