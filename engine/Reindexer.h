// Rebuilds a table's production index (.MDX) from its records: the mend for
// an index that another program damaged, cut short or lost.
//
// The rebuild, in order; every step runs under the table lock, taken
// exclusively first, so no program of ours reads or posts meanwhile:
//
//   1. Take the table exclusively (the DBF's whole lock range). Refused with
//      EngineError(TableLocked) while another program of this engine has the
//      table open (every opener holds a lock in that range) or any program
//      holds a dBASE lock in it. A program that keeps the file open without
//      any lock cannot be seen: the user closes such programs first.
//   2. Roll back a journal a dead writer left, so the records are whole.
//   3. Take the tag definitions (names, key and FOR expressions, unique,
//      descending) from the index as it stands: its header, tag table and
//      tag headers only (MdxDefinitions), so damaged or missing trees do not
//      matter. Only when there is no index, or those pages cannot be read or
//      do not hold together, do the caller's definitions apply.
//   4. Build the new index beside the old, as <index>.new (whatever had that
//      name is removed first, never opened), by the bulk build
//      (keys sorted, tree laid bottom-up; a million records in about a
//      second); sync it; check every tag of it against the records (the
//      walk verify does). Nothing replaces the old index that did not pass.
//   5. Keep the old index as <index>.bak: a second name for the same file
//      (a hard link), or a synced copy where the file system has no links.
//   6. Give the new index the old one's permissions (and its owner and
//      group, as far as the user may), rename it over the old one and sync
//      the folder.
//   7. Set DBF header byte 28 (production index present) iff it was clear.
//
// Crashes: the index's name holds the old file until the rename and the new
// one after it, each whole (the rename is atomic, and the new file is synced
// before it). Byte 28 is set only once the new index is in place, so the
// table never names an index that is not there. A crash leaves at most a
// stray <index>.new, which the next rebuild overwrites.
//
// Byte 28 is changed by one single-byte write, synced, and not through the
// rollback journal: a journal ties itself to the set of files the table
// opens with, and byte 28 is what decides that set, so a journal spanning
// the change could not be matched by the next open on one side of it. One
// byte cannot be torn, so the write is atomic by itself.
//
// Thread safety: one rebuild per table at a time (the exclusive lock).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TableDefinition.h"

namespace dbf {

struct ReindexOptions {
  // The tags to build when the table has no index or its index cannot be
  // read. Refused (InvalidArgument) when the index's own definitions can be
  // read: they are what the index is, and the rebuild does not change a
  // table's structure.
  std::vector<TagDefinition> tags;
  // Called now and then during the long steps, with the step ("building",
  // "checking") and how far it is, done of total (record reads).
  std::function<void(std::string_view step, std::uint64_t done, std::uint64_t total)> progress;
  // The code page to assume when the table records none (byte 29 == 0).
  int defaultCodePage = 1252;
};

struct ReindexedTag {
  TagDefinition definition;  // as built (the name in capitals)
  std::uint64_t entries = 0;  // entries the new tag holds
};

struct ReindexReport {
  std::string tablePath;   // the DBF as found on disk
  std::string indexPath;   // the index rebuilt, at its name on disk
  std::string backupPath;  // the old index kept; empty when there was none
  // Why the old index's definitions could not be used (it was missing or
  // unreadable: the engine's message); empty when they were.
  std::string indexProblem;
  bool definitionsFromIndex = false;
  bool flagSet = false;  // byte 28 was clear and is set now
  std::uint32_t records = 0;
  std::vector<ReindexedTag> tags;
};

class Reindexer {
 public:
  // Rebuilds the production index of the table at tablePath (found without
  // regard to case, like Table::open). Throws EngineError: FileNotFound,
  // AmbiguousName, AccessDenied, ReadOnlyFile (the table may only be read),
  // TableLocked (another program has it open), CorruptTable, Unsupported,
  // JournalMismatch; InvalidArgument when there are no definitions to build
  // from, or options.tags is given while the index's own are readable;
  // ExpressionError, TagNotWritable; IoError and DiskFull. A failure before
  // the rename leaves the index as it was; one after it (the folder sync,
  // byte 28) leaves the new index in place, whole.
  static ReindexReport rebuild(const std::string& tablePath, const ReindexOptions& options = {});

  // Test-only fault injection, process-wide, for the steps that are not
  // writes (File::failIoAfterForTesting covers those): the next time
  // `step` is reached it fails as an I/O error would, or, with signal != 0,
  // raises that signal there (SIGKILL: a crash at that instant). One shot.
  enum class Step { None, Backup, Rename, FolderSync };
  static void failAtStepForTesting(Step step, int signal = 0) noexcept;
};

}  // namespace dbf
