// Writes a whole production index in one pass, as a reindex does: every
// tag's keys are computed, sorted (character keys in the order of the
// table's language driver, Layout::collation; equal keys in record order) and laid out
// bottom-up, leaves full and interior nodes with at most max-keys - 1 keys,
// so peers that take a full node for a leaf still read the tree right.
//
// Memory: one tag at a time, its keys and a 12-byte sort entry per record
// (a key's sortable form too, where it is longer than eight bytes, and the
// record numbers where a FOR clause leaves records out): about 20 bytes a
// record for the catalogue's 8-byte key. The nodes go to the file a
// megabyte at a time as they are laid out.
//
// Thread safety: one builder per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/RecordSource.h"
#include "engine/TableDefinition.h"
#include "mdx/TagKey.h"
#include "os/File.h"

namespace dbf::detail {

class MdxBuilder {
 public:
  static constexpr std::uint16_t kBlockPages = 2;  // 1024-byte blocks, what dBASE writes

  // True iff name is one write() takes: 1 to 10 letters, digits or
  // underscores (it writes them in capitals).
  static bool isTagName(std::string_view name);

  // REQUIRES: records outlives the builder. level: the table's, 4 or 7.
  MdxBuilder(std::string tableBaseName, std::uint8_t languageDriver, RecordSource& records, int level = 4);

  // Creates (replaces) path with tags over records 1..records.recordCount().
  // Throws EngineError: InvalidArgument for a bad tag name or too many tags,
  // ExpressionError for an expression that does not parse, Unsupported for
  // a character tag of a table whose driver the engine does not know, I/O
  // errors.
  void write(const std::string& path, const std::vector<TagDefinition>& tags);

 private:
  // Writes the tag header block and the tree of one tag from tagPage on;
  // returns the pages written.
  std::uint32_t writeTag(File& out, std::uint32_t tagPage, const TagDefinition& definition, const TagKey& tagKey);
  // Fills in the file header (FORMAT.md §2.2).
  void writeFileHeader(std::uint8_t* header, std::size_t tagCount, std::uint32_t pageCount) const;

  std::string tableBaseName_;
  std::uint8_t languageDriver_;
  RecordSource& records_;
  int level_;
};

}  // namespace dbf::detail
