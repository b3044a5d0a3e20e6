// A production index (.MDX): header, tag table, tag headers and B-tree nodes
// (format note §3). Opened with its table; read through TagCursor.
//
// Thread safety: one thread, with the table that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CursorImpl.h"
#include "File.h"
#include "RecordSource.h"
#include "engine/TableSpec.h"
#include "engine/TagInfo.h"

namespace dbf::detail {

class MdxFile {
 public:
  // Parses and validates the header, the tag table and every tag header.
  // Throws EngineError(CorruptIndex) with a detail line naming the file.
  // An expression that does not parse leaves the tag readable with
  // TagInfo::expressionUsable false.
  static std::unique_ptr<MdxFile> open(File file, RecordSource& records);
  virtual ~MdxFile() = default;

  virtual const std::vector<TagInfo>& tags() const = 0;
  virtual const std::string& path() const = 0;

  // A cursor over tag's order. REQUIRES: tag < tags().size().
  virtual std::unique_ptr<CursorImpl> cursor(std::size_t tag) = 0;

  // The key tag holds for record bytes (delete flag first). Throws
  // EngineError(TagNotWritable) when the tag's expression is not usable.
  virtual std::string keyOf(std::size_t tag, const std::uint8_t* record) const = 0;
  // True iff tag's FOR clause admits record (true without a FOR clause).
  // Throws like keyOf.
  virtual bool admits(std::size_t tag, const std::uint8_t* record) const = 0;

  // Walks tag's leaves once and tells whether the stored keys are in the
  // order this engine keeps (bytes for C, value for N and D; descending
  // inverted); the answer is kept in tags()[tag].orderUsable. O(n): called
  // before the first write, never at open. Throws EngineError(CorruptIndex)
  // for a damaged tree.
  virtual bool checkOrder(std::size_t tag) = 0;

  // Writes a new index at path holding tags for records 1..records.recordCount(),
  // each built by sorting its keys and laying the tree bottom-up.
  static void build(const std::string& path, const std::string& tableBaseName, std::uint8_t languageDriver,
                    const std::vector<TagSpec>& tags, RecordSource& records);
};

}  // namespace dbf::detail
