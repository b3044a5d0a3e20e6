// One tag as its tag header describes it (format note, MDX "Tag header
// block"): where its tree starts and the geometry of its nodes. Parsed and
// checked once when the index is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "TagKey.h"

namespace dbf::detail {

struct MdxTag {
  std::uint32_t headerPage = 0;
  std::uint32_t rootPage = 0;
  char keyType = 'C';
  std::uint16_t keyLength = 0;
  std::uint16_t itemLength = 0;  // keyLength + 4, rounded up to a multiple of 4
  std::uint16_t maxKeys = 0;     // (blockBytes - 12) / itemLength
  bool unique = false;
  bool descending = false;
  // As last read from the tag header (byte 20, byte 246) under the index lock.
  std::uint8_t version = 0;
  bool hasKeys = false;
  // Raised whenever this engine sees the tree change (our own update applied,
  // or another program's change found by a refresh): cursors compare it with
  // the value their path was built under.
  std::uint64_t stamp = 0;
  // Whether the stored order has been walked since the index was opened,
  // and the answer. Once per open: the order a tag is kept in is a property
  // of the programs that write the file, not of each change, and walking a
  // large tag again after every change by another program would cost each
  // post in a shared catalogue a full pass over the leaves.
  bool orderChecked = false;
  bool orderOurs = true;
  // Null when the key or FOR expression cannot be used by this engine.
  std::shared_ptr<const TagKey> key;
};

}  // namespace dbf::detail
