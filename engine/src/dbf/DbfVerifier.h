// The table file's half of Table::verify: what the header claims against
// what the file holds. The record count against the file's length, the
// end-of-file mark and nothing after it, every record's delete flag, and
// each level-7 autoincrement counter above every number its column holds
// (a counter set back by another program, or damaged, would give a number
// again).
//
// Thread safety: one thread, with the table.
#pragma once

#include <string>
#include <vector>

namespace dbf::detail {

class DbfFile;
class LockStretch;

class DbfVerifier {
 public:
  // One sentence per problem, empty iff none; at most ten about delete
  // flags, then one that counts the rest. Reads every record once, pausing
  // between windows of records (stretch.pause(), which may throw
  // LockStretch::Changed). REQUIRES: the caller holds what keeps posts out
  // while it runs (the header lock, shared, taken again by the pauses) and,
  // for speed, a file-order RecordSource::Walk on dbf. Throws
  // EngineError(IoError) when the file cannot be read.
  static std::vector<std::string> problems(DbfFile& dbf, LockStretch& stretch);
  // Of those, the ones about the file's structure, which need no record
  // read: the count against the file's length, the end-of-file mark and
  // anything after it. A post makes them before its first write (post/
  // Post.h, invariant 2): an append goes where the header says the records
  // end, and into a file whose header lies about that, it would overwrite
  // or strand what the file really holds. Two reads.
  // REQUIRES and throws as problems().
  static std::vector<std::string> structureProblems(DbfFile& dbf);
};

}  // namespace dbf::detail
