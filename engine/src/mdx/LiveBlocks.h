// Which blocks of an index are in use, and by what: a tag's tree, a tag's
// header, the free chain, or none we know of. Learned by one walk of every
// tree and of the free chain (LiveBlocksWalk: at the first write after an
// open, or ahead of it on a thread, LiveBlocksAhead), then kept by our own
// updates (MdxReader::applied).
//
// Another program's changes make it stale without telling, so a post that
// finds a block where the map does not expect it learns the map again
// before it calls that damage; a block the map does not know (new, or left
// stranded by another program) is simply learnt.
//
// One byte per block: a million-row catalogue's index (17,000 blocks) needs
// 17 KB. Thread safety: one thread, with the index that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbf::detail {

class LiveBlocks {
 public:
  using Owner = std::uint8_t;
  static constexpr Owner kUnknown = 0;
  static constexpr Owner kFree = 1;
  static Owner tree(std::size_t tag) noexcept { return static_cast<Owner>(kFirstTree + tag); }
  static Owner header(std::size_t tag) noexcept { return static_cast<Owner>(kFirstHeader + tag); }
  static bool isTree(Owner o) noexcept { return o >= kFirstTree && o < kFirstHeader; }
  static bool isHeader(Owner o) noexcept { return o >= kFirstHeader; }
  // REQUIRES: isTree(o) || isHeader(o).
  static std::size_t tagOf(Owner o) noexcept { return isHeader(o) ? o - kFirstHeader : o - kFirstTree; }

  // REQUIRES for all: page >= firstPage, on a block boundary.
  LiveBlocks(std::uint32_t firstPage, std::uint32_t blockPages) : firstPage_(firstPage), blockPages_(blockPages) {}

  // True iff learnt since the last forget().
  bool isKnown() const noexcept { return known_; }
  // Starts learning: every block unknown, then known once the caller has
  // set what it found.
  void startLearning() noexcept {
    owners_.clear();
    known_ = false;
  }
  void learnt() noexcept { known_ = true; }
  void forget() noexcept {
    owners_.clear();
    known_ = false;
  }

  Owner owner(std::uint32_t page) const noexcept {
    const std::size_t i = slot(page);
    return i < owners_.size() ? owners_[i] : kUnknown;
  }
  void set(std::uint32_t page, Owner owner) {
    const std::size_t i = slot(page);
    if (i >= owners_.size()) owners_.resize(i + 1, kUnknown);
    owners_[i] = owner;
  }

 private:
  static constexpr Owner kFirstTree = 2;
  static constexpr Owner kFirstHeader = 2 + 64;

  std::size_t slot(std::uint32_t page) const noexcept { return (page - firstPage_) / blockPages_; }

  std::uint32_t firstPage_;
  std::uint32_t blockPages_;
  std::vector<Owner> owners_;
  bool known_ = false;
};

}  // namespace dbf::detail
