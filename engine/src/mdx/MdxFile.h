// A production index (.MDX): header, tag table, tag headers and B-tree nodes
// (FORMAT.md §2). Opened with its table; read through TagCursor, changed
// through IndexUpdate.
//
// Writing (the table side, per post):
//   lockIndex(Exclusive) -> refresh() -> writableCheck() -> beginUpdate()
//   -> recordInserted / recordChanged -> journal and write update.pages()
//   -> applied(update) -> unlockIndex().
// Readers (TagCursor) take lock::index shared while they read nodes, so they
// never see a tree half way through such a write.
//
// Thread safety: one thread, with the table that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/CommittedView.h"
#include "dbf/CursorImpl.h"
#include "os/File.h"
#include "mdx/IndexUpdate.h"
#include "dbf/RecordSource.h"
#include "engine/TableDefinition.h"
#include "engine/TagInfo.h"

namespace dbf::detail {

class LockStretch;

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

  // Walks every tag's tree once and tells whether tag's stored keys are in
  // an order this engine keeps (C in the table's language driver's order,
  // Layout::collation; N by value with zero in either place
  // KeyCodec::ZeroOrder names; D by value; descending inverted); the
  // answers are kept in tags()[i].orderUsable. O(blocks): the
  // write path does it before its first write, never at open. Throws
  // EngineError(CorruptIndex) for a damaged tree (LiveBlocksWalk).
  virtual bool checkOrder(std::size_t tag) = 0;

  // --- Writing ---

  // The index file, for writing an update's pages. Take the index lock
  // through lockIndex, never on file() directly: locks of one open file
  // description do not stack, so a cursor's shared lock taken on top of a
  // writer's exclusive one would silently turn it into a shared lock.
  virtual File& file() = 0;

  // Takes lock::index in the .MDX (nested: each call needs an unlockIndex;
  // a shared request while held exclusively keeps the exclusive lock).
  // An exclusive request queues on lock::indexQueue while it waits; a shared
  // one taken again a moment after the last let go now and then lets a
  // queued post go first (FORMAT.md §4).
  // Retries for lock::retryMs, then throws EngineError(IndexLocked,
  // "Index is locked by another user.", {"File: <mdx>"}). A reader's first
  // shared lock asks the view set by setCommittedView whether a dead
  // writer's post is half in the files, and has it rolled back before it
  // reads (throwing what rollBackUnfinishedPost throws).
  virtual void lockIndex(File::LockKind kind) = 0;
  virtual void unlockIndex() = 0;
  // REQUIRES: view outlives this index (nullptr: no check).
  virtual void setCommittedView(CommittedView* view) = 0;

  // Re-reads the file header (page count, free list) and every tag header
  // (root, has-keys byte 246) from the file; a tag table or a tag definition
  // (key, FOR, type, geometry, flags) another program changed since the open
  // is refused (CorruptIndex: open the table again). Blocks read before the index
  // lock was taken are read again when next used, whatever the file's
  // counters say. REQUIRES: the caller holds lock::index (shared or
  // exclusive). Throws CorruptIndex.
  virtual void refresh() = 0;

  // Throws EngineError(TagNotWritable, sentence, {"Index: <tag>",
  // "Expression: <key>", "File: <mdx>"}) iff some tag cannot be kept right:
  // its key or FOR expression is not usable here, it is a C tag of a table
  // whose language driver the engine does not know (the sentence names the
  // driver), its nodes have a layout the engine reads but does not write,
  // its keys leave fewer than MdxIndex::kMinWritableKeys to a node, or its
  // stored order is not the one the engine keeps (walked once while the
  // index is open, with the live blocks; the sentence names the table's
  // driver and the known order the keys follow, if one fits).
  // Throws EngineError(CorruptIndex, verify's sentence) when the header's
  // page count is not the file's (verify's first check), and naming the
  // tag and page when that walk
  // finds blocks shared, a free chain into a live block or in a cycle, a
  // record outside the table or filed twice, or separators that do not
  // bound their children's keys (LiveBlocksWalk).
  // Learns each N tag's order of zero from its stored keys again.
  virtual void writableCheck() = 0;

  // Starts the walk writableCheck() makes before the first write, ahead of
  // it on a thread of its own (LiveBlocksAhead), when the index is large
  // enough for that to matter. table: the table's open descriptor;
  // headerLength its header's length; unfinishedPost tells, from any
  // thread, whether the table's journal holds an unfinished post.
  // REQUIRES: the table is open for writing, not exclusively.
  virtual void learnAhead(int table, std::uint32_t headerLength, std::function<bool()> unfinishedPost) = 0;

  // A new update over the state refresh() read. REQUIRES: the caller holds
  // lock::index exclusively and called refresh() and writableCheck() under
  // it. The caller owns it.
  virtual std::unique_ptr<IndexUpdate> beginUpdate() = 0;
  // The update's pages were written to the file: the cached state (blocks,
  // page count, roots, the live-block map) follows. REQUIRES: update came from
  // beginUpdate() on this index and no other update was applied since.
  virtual void applied(const IndexUpdate& update) = 0;

  // Walks every tag against the records: each record the tag's FOR admits is
  // present once with the key its expression gives (a unique tag holds each
  // key once), keys in order, every interior key the last key of its child,
  // nodes sane, every block reachable once, the free chain sane, the page
  // count that of the file. Returns one sentence
  // per problem, empty iff none. REQUIRES: lock::index held (shared is
  // enough). With a stretch, it pauses between nodes and between windows of
  // records (LockStretch::pause, which may throw LockStretch::Changed).
  std::vector<std::string> verify() { return verify(nullptr); }
  virtual std::vector<std::string> verify(LockStretch* stretch) = 0;
  // What verify does not count as a problem but the user should hear: the
  // tag table's name tree (bytes 16-18) that dBASE follows to find a tag by
  // name, when it is not a search tree of the names. O(tags).
  virtual std::vector<std::string> verifyWarnings() = 0;

  // Writes a new index at path holding tags for records 1..records.recordCount(),
  // each built by sorting its keys and laying the tree bottom-up; level is
  // the table's (4 or 7: the index's version byte 2 or 3).
  static void build(const std::string& path, const std::string& tableBaseName, std::uint8_t languageDriver,
                    const std::vector<TagDefinition>& tags, RecordSource& records, int level = 4);
};

}  // namespace dbf::detail
