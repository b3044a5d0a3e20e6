#include "mdx/MdxIndex.h"

#include <string>

#include "engine/EngineError.h"
#include "mdx/MdxLayout.h"

#include "mdx/LiveBlocksWalk.h"
#include "mdx/MdxBuilder.h"
#include "mdx/MdxUpdate.h"
#include "mdx/TagCursor.h"
#include "mdx/TagVerifier.h"

namespace dbf::detail {

std::unique_ptr<MdxFile> MdxFile::open(File file, RecordSource& records) {
  return std::make_unique<MdxIndex>(std::move(file), records);
}

void MdxFile::build(const std::string& path, const std::string& tableBaseName, std::uint8_t languageDriver,
                    const std::vector<TagDefinition>& tags, RecordSource& records, int level) {
  MdxBuilder(tableBaseName, languageDriver, records, level).write(path, tags);
}

std::unique_ptr<CursorImpl> MdxIndex::cursor(std::size_t tag) { return std::make_unique<TagCursor>(reader_, tag); }

bool MdxIndex::checkOrder(std::size_t tag) {
  reader_.lockIndex(File::LockKind::Shared);
  try {
    LiveBlocksWalk::learn(reader_);
  } catch (...) {
    reader_.unlockIndex();
    throw;
  }
  reader_.unlockIndex();
  return reader_.tag(tag).orderOurs;
}

void MdxIndex::writableCheck() {
  // verify's check of the header against the file, before any write: an
  // update takes new blocks at the page count, so a count past the file's
  // end would have it write blocks out there and link them into a tree,
  // and a count short of it would hand out blocks a tree still uses.
  const std::uint64_t fileSize = reader_.file().size();
  const std::uint64_t filePages = fileSize / mdx::kPageBytes;
  if (reader_.pageCount() != filePages || fileSize % mdx::kPageBytes != 0)
    throw EngineError(ErrorCode::CorruptIndex,
                      "The index header counts " + std::to_string(reader_.pageCount()) + " pages; the file holds " +
                          std::to_string(fileSize) + " bytes (" + std::to_string(filePages) + " pages).",
                      {"File: " + reader_.path()});
  for (std::size_t i = 0; i < reader_.tags().size(); ++i) {
    const MdxTag& t = reader_.tag(i);
    if (!t.key) reader_.refuseUnwritable(i, "its expression is not supported.");
    // The order of character keys is the driver's; with no table of it,
    // any place a key were put could be the wrong one for the programs
    // that do know it.
    if (t.keyType == 'C' && !t.driverKnown)
      reader_.refuseUnwritable(i, "the table's language driver " + reader_.records().layout().driver() +
                                      " is one this program does not know, so it cannot tell where a key belongs.");
    if (!t.nodesOurs)
      reader_.refuseUnwritable(i, "its nodes hold " + std::to_string(t.maxKeys) + " keys of " +
                                      std::to_string(t.itemLength) +
                                      " bytes, a layout this program reads but does not write; rebuilding the "
                                      "index (vtdig-reindex) gives it one it writes.");
    if (t.maxKeys < kMinWritableKeys)
      reader_.refuseUnwritable(i, "its keys of " + std::to_string(t.keyLength) + " bytes leave room for " +
                                      std::to_string(t.maxKeys) + " in a node, and a tree needs at least " +
                                      std::to_string(kMinWritableKeys) + ".");
  }
  if (reader_.liveBlocks().isKnown()) {
    // The order of zero is what the stored keys show now: another program
    // may have added the keys that tell it since the last post.
    for (std::size_t i = 0; i < reader_.tags().size(); ++i) TagCursor::learnZeroOrder(reader_, i);
  } else {
    // Taken from the walk made ahead where it finished sound over these
    // tags; walked here otherwise, which also says what is damaged.
    const bool learnt = ahead_ && ahead_->adoptInto(reader_);
    ahead_.reset();
    if (learnt) {
      for (std::size_t i = 0; i < reader_.tags().size(); ++i) TagCursor::learnZeroOrder(reader_, i);
    } else {
      LiveBlocksWalk::learn(reader_);
    }
  }
  reader_.refuseForeignOrder();
}

void MdxIndex::learnAhead(int table, std::uint32_t headerLength, std::function<bool()> unfinishedPost) {
  if (reader_.liveBlocks().isKnown() || reader_.fileSize() < LiveBlocksAhead::aheadFromBytes()) return;
  ahead_ = std::make_unique<LiveBlocksAhead>(reader_.file().fd(), table, reader_.layout(), headerLength,
                                             std::move(unfinishedPost));
}

std::unique_ptr<IndexUpdate> MdxIndex::beginUpdate() { return std::make_unique<MdxUpdate>(reader_); }

void MdxIndex::applied(const IndexUpdate& update) {
  // Only this index makes its updates (beginUpdate).
  const auto& ours = static_cast<const MdxUpdate&>(update);
  reader_.applied(update, ours.allocated(), ours.freed());
}

std::vector<std::string> MdxIndex::verify(LockStretch* stretch) { return TagVerifier(reader_, stretch).problems(); }

std::vector<std::string> MdxIndex::verifyWarnings() { return TagVerifier(reader_).tagTableWarnings(); }

}  // namespace dbf::detail
