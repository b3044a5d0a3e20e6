// A dBASE table (.DBF, level III+, IV or 7) with its production index (.MDX).
//
// A level-7 table is read, written and indexed like a level-IV one; a post
// never changes its version byte, its descriptors or its field-properties
// structure, only the date, the count and the autoincrement counters.
//
// Opening validates every byte the engine relies on: a damaged or hostile file
// is refused with an EngineError, never read outside its bounds. Text crosses
// this interface as UTF-8; the table's code page comes from header byte 29.
//
// Ownership: Table::open returns the only owner; cursors created from a table
// must not outlive it.
// Thread safety: one thread at a time. Other processes may use the same files
// at once; the engine arbitrates with byte-range locks compatible with dBASE IV.
// A table opened for writing (not exclusively) with an index of 1 MiB or more
// walks that index on a thread of its own until its first post, with
// descriptors and locks of its own (engine/FORMAT.md §4.3); closing the table
// stops and waits for it. A cursor's walk in a tag's order (thousands of
// steps within half a second) reads its records on a few threads of its own
// as well (at most six, none on a machine of one hardware thread, fewer
// where the system refuses them), with descriptors of their own, until the
// cursor is moved elsewhere or destroyed; between walks they do not exist.
// A child of fork() must not close a table its parent had open (it would
// wait for a thread it does not have): it ends with _exit. Its cursors read
// on its own thread.
// Reads show what finished posts left: a post a dead writer left half written
// is rolled back before the open, the count, readRecord or a cursor's move
// reads (engine/FORMAT.md §4.5 says exactly which reads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ChangeMark.h"
#include "engine/Cursor.h"
#include "engine/FieldDescriptor.h"
#include "engine/OpenOptions.h"
#include "engine/Record.h"
#include "engine/TableDefinition.h"
#include "engine/TagInfo.h"

namespace dbf {

struct VerifyReport {
  bool ok = true;
  std::vector<std::string> problems;  // one line each, naming the tag and page or record
  // Worth telling the user, but no fault in what is read or written (ok
  // stays true): e.g. a tag table whose name tree dBASE could not follow.
  std::vector<std::string> warnings;
};

class Table {
 public:
  // Opens path. The file name is looked up in its folder without regard to
  // case (an exact match first); so is the production index's, when header
  // byte 28 says there is one. Throws EngineError: FileNotFound,
  // IndexNotFound, AmbiguousName, AccessDenied, ReadOnlyFile (the file may only
  // be read, lies on a network folder whose locks do not reach the server,
  // or it or the index has a second hard-linked name; and options.readOnly
  // is false), CorruptTable, CorruptIndex, Unsupported, TableLocked (opened
  // exclusively elsewhere, or its header lock held past the retry),
  // JournalMismatch (a dead writer's rollback journal that belongs to other
  // files: it was set aside, and the next open goes on without it),
  // RecoveryNeeded (a dead writer's post to undo, and the files may only be
  // read).
  static std::unique_ptr<Table> open(const std::string& path, const OpenOptions& options = {});

  // Creates an empty table, and its production index when definition.tags is not
  // empty, replacing any files of those names (found as open finds them,
  // without regard to case). For tests and tools. Throws as TableBuilder.
  static void create(const std::string& path, const TableDefinition& definition);

  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& path() const noexcept;  // the DBF as found on disk
  const std::string& indexPath() const noexcept;  // the MDX as found; empty if none
  bool isReadOnly() const noexcept;
  int codePage() const noexcept;
  std::uint8_t languageDriver() const noexcept;
  // 4 for a level III+ or IV table (32-byte descriptors), 7 for a level-7 one.
  int level() const noexcept;

  // The number of records, deleted ones included, as the last finished post
  // left it: another program may have appended since the last call. Throws
  // EngineError as a dead writer's rollback can (TableLocked, IndexLocked,
  // RecoveryNeeded, JournalMismatch, IoError).
  std::uint32_t recordCount();

  const std::vector<FieldDescriptor>& fields() const noexcept;
  // Case-insensitive lookup; nullopt iff no such field.
  std::optional<std::size_t> findField(std::string_view name) const;
  const std::vector<TagInfo>& tags() const noexcept;
  std::optional<std::size_t> findTag(std::string_view name) const;

  // REQUIRES: 1 <= recno <= recordCount(), else EngineError(RecordNotFound).
  // The record as the last finished post left it (read under the shared
  // header lock); a record another program cut off the file since is
  // RecordNotFound too. Throws as recordCount().
  Record readRecord(std::uint32_t recno);
  // A record with every field blank (spaces; zero bytes in the binary
  // level-7 fields), not yet in the table.
  Record blankRecord() const;

  // A cursor in a tag's order; nullopt for the physical record order.
  Cursor cursor(std::optional<std::size_t> tag);

  // The key that a tag holds (or would hold) for record. Throws
  // EngineError(TagNotWritable) when the tag's expression cannot be evaluated.
  std::string keyOf(std::size_t tag, const Record& record) const;

  // --- Writing (each call is one durable post: all of it reaches the file or none) ---

  // Every write throws EngineError(Unsupported) with the reason when the
  // table's header holds something this program cannot keep exactly, and
  // EngineError(TagNotWritable) naming the tag when a tag cannot be kept
  // right: its expression is not understood, its character keys are in
  // another order than the table's language driver gives (the message names
  // both) or the driver is one this program does not know, its node layout
  // is one it only reads (FORMAT.md §2.4-§2.6). A
  // write that failed half way is undone before the call returns; where
  // even that fails (the disk refuses), every later write first tries the
  // undo again, and throws EngineError(RecoveryNeeded) while it fails
  // (engine/src/post/Post.h, invariant 9). Every write throws
  // EngineError(ReadOnlyFile) once the table's DBF or MDX has a second
  // hard-linked name, and, before it writes anything, CorruptTable or
  // CorruptIndex with verify's sentence where verify finds the headers
  // disagree with the files (the count, the end mark, the page count);
  // reading goes on (invariant 2).

  // Appends record as a new live record, maintaining every tag; returns its
  // number. Each autoincrement column gets the table's next value (the
  // higher of its counter and one past the highest number the column holds,
  // so none is ever given twice), and the counter in its descriptor moves on
  // in the same post.
  std::uint32_t append(const Record& record);
  // Appends records as new live records, in their order, in one post: one
  // journal, the locks taken once and the files synced once for all of
  // them, and all of them reach the files or none does, whatever instant
  // the process dies or the power fails (engine/src/post/Post.h, invariants
  // 11 and 14). Returns the first one's number; the others follow it one by
  // one. Each autoincrement column gets the table's next values in turn, none
  // ever given twice (invariant 13). An empty list
  // writes nothing and returns 0. Throws as append, and DuplicateKey also
  // for two of the records that a unique tag cannot both hold; then nothing
  // is written.
  // Cost: the header, append and index locks are held for the whole post,
  // while O(n log N) keys are filed in memory and the pages they change are
  // journalled and written: other programs wait that long for their posts,
  // so a caller with many records posts them a few hundred at a time.
  std::uint32_t appendAll(const std::vector<Record>& records);
  // Rewrites record recno with record's bytes, maintaining every tag; the
  // autoincrement columns keep the values the file holds.
  void rewrite(std::uint32_t recno, const Record& record);
  // Marks record recno deleted ('*'), maintaining tags whose FOR uses
  // DELETED(). Returns the record as the post left it in the file; nullopt
  // when it was deleted already, and nothing was written.
  std::optional<Record> markDeleted(std::uint32_t recno);
  // Recalls record recno (its delete flag cleared, ' '), maintaining tags
  // whose FOR uses DELETED(), in one post like any other; true iff done.
  // Done only while the file holds exactly deleted's bytes for it, read
  // under the post's locks: deleted, and not changed since (the record a
  // markDeleted returned, say). Otherwise false, and nothing is written (the
  // record was recalled or changed by another program, or the table was
  // packed and the number is another record's). Throws as rewrite
  // (RecordNotFound for a number past the table, RecordLocked, DuplicateKey
  // where a unique tag with a FOR on DELETED() holds the key again).
  bool recall(std::uint32_t recno, const Record& deleted);

  // Row lock for editing, held until unlockRecord or close. Throws
  // EngineError(RecordLocked) after a short retry when another program holds it.
  void lockRecord(std::uint32_t recno);
  void unlockRecord(std::uint32_t recno);

  // Walks every tag against the table: each live record present once with the
  // key its expression gives, in order; node structure and free chain sane;
  // each autoincrement counter above every number its column holds. It
  // holds the header and index locks shared a stretch at a time (50 ms, up
  // to 800 ms after start-overs), letting posts in between, and starts over
  // when the table changed meanwhile, so the report is of one state of the
  // table and no post waits past its retry. Throws EngineError(TableLocked,
  // "The table kept changing while it was checked; check it again when
  // fewer programs write to it.") after 8 starts.
  VerifyReport verify();

  // --- Following other programs (engine/FORMAT.md §6) ---

  // Throws EngineError(FileLost, "The table file was removed or replaced by
  // another program." or "The index file ...", {"File: <path>", what
  // happened}) iff the path no longer names the file that was opened, for the
  // DBF or its index: removed, another file under its name, cut below the
  // records (or the tag headers) the engine knows, or its header rewritten
  // for another structure. Every post, lockRecord included, runs this check
  // under its locks before it writes anything, so nothing is ever written
  // into a lost file. Throws IoError when the files cannot be looked at.
  // Cost: a few system calls and three small reads; no record is read.
  void checkFiles();

  // checkFiles(); then true iff another program (or this one) changed the
  // files since mark was taken, and mark now holds their state; false leaves
  // mark as it is. A change is any write that moves either file's size,
  // modification or change time, or the header bytes every post writes (the
  // DBF's date, count and counters; the index's page count, free list and
  // each tag's root and counter). On a network folder the marks are read
  // under shared header and index locks, which make the client look at the
  // server again; while a post elsewhere holds them, the answer is true and
  // mark stays. Cost as checkFiles, plus a read per tag.
  //
  // What it can miss: a rewrite by another engine that changes no key and no
  // header byte shows only in the modification time, which a file system
  // keeps to a clock tick; a second such write within the tick of the first
  // is seen only with the next change. A caller showing rows reads those
  // again now and then.
  bool changedSince(ChangeMark& mark);

  // True iff the DBF lies on a network, cluster or FUSE file system (NFS,
  // SMB, ...): its reads then go past this machine's caches (FORMAT.md §7).
  bool isOnNetworkFolder() const noexcept;

  struct Impl;

 private:
  explicit Table(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes a new table fast: records are streamed to the file first, then every
// tag is built by sorting its keys and laying the tree bottom-up, as a reindex
// does. A million-row table takes about a second. For tests, tools, benchmarks.
class TableBuilder {
 public:
  // Creates (replaces) path and its index, found as Table::open finds them,
  // at definition.level. The table is held as by an exclusive open from here
  // until finish() has written it whole: a table another program has open is
  // not touched, and the builder throws EngineError(TableLocked, "Table is in
  // use by another user.") after the usual retry. Throws EngineError on I/O
  // failure, an ambiguous name or an invalid definition.
  TableBuilder(const std::string& path, const TableDefinition& definition);
  ~TableBuilder();
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  Record blankRecord() const;
  // Adds record (its delete flag as it stands) as the next record; an
  // autoincrement column gets the next value (1 for the first record).
  void add(const Record& record);
  // Writes the header, the end-of-file mark and the index. REQUIRES: called once.
  void finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbf
