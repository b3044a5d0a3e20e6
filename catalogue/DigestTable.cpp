#include "catalogue/DigestTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "EngineCall.h"
#include "Text.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DigestSource.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace vtdig {

using Kind = CatalogueError::Kind;

struct DigestTable::Impl {
  // Declared first so that it is destroyed last: cursors must not outlive it.
  std::unique_ptr<dbf::Table> table;
  std::size_t tag = 0;
  std::array<std::size_t, kDigestFieldCount> column{};
  std::optional<dbf::Cursor> cursor;
  // A second cursor for rowsAround, so that showing rows never moves the current row.
  mutable std::optional<dbf::Cursor> scan;
  // A copy of the current row as last read, in step with cursor.
  std::optional<dbf::Record> current;
  // The row being inserted or edited.
  std::optional<dbf::Record> pending;
  bool pendingAfterLast = false;  // an append: shown after the last row
  std::uint32_t lockedRecno = 0;
  // What the files looked like when the rows were last read for the sources.
  dbf::ChangeMark mark;
  // The engine's FileLost once the file under the table was lost; null before.
  std::exception_ptr lost;
  // The rows this table marked deleted since the open, as the engine left
  // them, most recent last: what undoDelete() may bring back (I8).
  std::vector<dbf::Record> deleted;
  // The cursors of the walks of their own (walkCursor), by ticket; this
  // open's tickets carry its generation in their high half.
  std::map<std::uint64_t, dbf::Cursor> walks;
  std::uint64_t generation = 0;
  std::uint32_t nextWalk = 0;

  // After another program changed the table: the cursor back on the current
  // row, wherever it stands now, or on the row that took its place.
  void followCurrent() {
    if (!cursor->isPositioned()) {
      cursor->first();  // rows may have come to an empty table
      return;
    }
    const std::string key = cursor->key();
    const std::uint32_t recno = cursor->recno();
    if (cursor->seekEntry(key, recno)) return;
    // Rewritten under another key, or deleted.
    std::optional<dbf::Record> record;
    try {
      record = table->readRecord(recno);
    } catch (const dbf::EngineError& e) {
      if (e.code() != dbf::ErrorCode::RecordNotFound) throw;
    }
    if (record && !record->isDeleted() && cursor->seekEntry(table->keyOf(tag, *record), recno)) return;
    if (!cursor->seek(key)) cursor->last();
  }

  void refreshCurrent() {
    current.reset();
    if (cursor->isPositioned()) current = cursor->record();
  }

  // After the pending row has left, whatever happened to it: a read that
  // fails here leaves no copy of the current row rather than failing an
  // operation that is already done.
  void refreshCurrentQuietly() noexcept {
    try {
      refreshCurrent();
    } catch (...) {
      current.reset();
    }
  }

  // Frees an edit's row lock. Never fails: a lock that will not let go is
  // freed when the table closes at the latest.
  void releaseLock() noexcept {
    if (lockedRecno == 0) return;
    try {
      table->unlockRecord(lockedRecno);
    } catch (...) {
    }
    lockedRecno = 0;
  }

  // Row `recno` was deleted by another program since it was shown: an edit
  // and a post refuse it in the same words.
  dbf::EngineError rowDeleted(std::uint32_t recno) const {
    return dbf::EngineError(dbf::ErrorCode::RecordNotFound, "Record/Key deleted.",
                            {"Table: " + table->path(), "Record: " + std::to_string(recno)});
  }

  DigestEntry entryOf(const dbf::Record& record) const {
    DigestEntry entry;
    for (std::size_t i = 0; i < kDigestFieldCount; ++i) entry.values[i] = record.value(column[i]);
    return entry;
  }

  // For rowsAround: the row under scan, and the pending row (current).
  DigestRow scanRow() const {
    DigestRow row;
    row.entry = entryOf(scan->record());
    row.recno = scan->recno();
    return row;
  }
  DigestRow pendingRow() const {
    DigestRow row;
    row.entry = entryOf(*pending);
    row.recno = pending->recno();
    row.isCurrent = true;
    row.isPending = true;
    return row;
  }
  // An append's rows: up to `before` last rows of the table, then the new one.
  std::vector<DigestRow> rowsBeforeAppended(int before) const;
  // The rows around the cursor's row, that row's line taken by the pending
  // row in Edit and Insert (an insert pushes it down a line).
  // REQUIRES: cursor positioned.
  std::vector<DigestRow> rowsAroundCursor(DigestState state, int before, int after) const;
};

using detail::engineCall;

DigestTable::DigestTable() {
  for (std::size_t i = 0; i < kDigestFieldCount; ++i) {
    fields_[i] = std::make_unique<DigestField>(*this, static_cast<DigestFieldId>(i));
  }
}

DigestTable::~DigestTable() {
  close();
  const auto sources = sources_;
  for (DigestSource* s : sources) s->setDataSet(nullptr);
}

// --- Settings -----------------------------------------------------------

namespace {
void requireClosedForSetting(const DigestTable& t) {
  if (t.active()) throw CatalogueError(Kind::OpenDataset, t.name(), "Cannot perform this operation on an open dataset");
}
}  // namespace

void DigestTable::setName(std::string name) {
  requireClosedForSetting(*this);
  name_ = std::move(name);
}
void DigestTable::setTableName(std::string tableName) {
  requireClosedForSetting(*this);
  tableName_ = std::move(tableName);
}
void DigestTable::setIndexName(std::string indexName) {
  requireClosedForSetting(*this);
  indexName_ = std::move(indexName);
}
void DigestTable::setDatabaseName(std::string databaseName) {
  requireClosedForSetting(*this);
  databaseName_ = std::move(databaseName);
}
void DigestTable::setReadOnly(bool readOnly) {
  requireClosedForSetting(*this);
  readOnly_ = readOnly;
}
void DigestTable::setExclusive(bool exclusive) {
  requireClosedForSetting(*this);
  exclusive_ = exclusive;
}

// --- Open and close -----------------------------------------------------

void DigestTable::setActive(bool active) {
  if (active) {
    open();
  } else {
    close();
  }
}

void DigestTable::open() {
  if (active()) return;

  // No database is named: a bare file name resolves in the current working
  // directory, and the engine finds it there without regard to case.
  const std::string path = databaseName_.empty() ? tableName_ : databaseName_ + "/" + tableName_;

  auto impl = std::make_unique<Impl>();
  // Each open's walk tickets differ from every other's, so a walk begun
  // before a close never takes a cursor of a later open for its own.
  static std::uint64_t opens = 0;
  impl->generation = ++opens;
  dbf::OpenOptions options;
  options.readOnly = readOnly_;
  options.exclusive = exclusive_;
  std::string reason;
  try {
    impl->table = engineCall([&] { return dbf::Table::open(path, options); });
  } catch (const dbf::EngineError& e) {
    if (e.code() != dbf::ErrorCode::ReadOnlyFile || options.readOnly) throw;
    // The lines past the file's name say why (a folder whose locks stay on
    // this machine); the user hears it at the first change refused.
    for (const std::string& line : e.details())
      if (line.rfind("File: ", 0) != 0) reason += (reason.empty() ? "" : " ") + line;
    options.readOnly = true;
    impl->table = engineCall([&] { return dbf::Table::open(path, options); });
  }
  dbf::Table& table = *impl->table;

  const std::optional<std::size_t> tag = table.findTag(indexName_);
  if (!tag) throw CatalogueError(Kind::IndexNotFound, name_, "Index does not exist. Index: " + indexName_);
  impl->tag = *tag;

  for (std::size_t i = 0; i < kDigestFieldCount; ++i) {
    const std::string fieldName(kDigestFields[i].name);
    const std::optional<std::size_t> column = table.findField(fieldName);
    if (!column) throw CatalogueError(Kind::FieldNotFound, name_, "Field '" + fieldName + "' not found");
    const dbf::FieldDescriptor& descriptor = table.fields()[*column];
    if (descriptor.type != 'C') {
      throw CatalogueError(Kind::TypeMismatch, name_,
                           "Type mismatch for field '" + fieldName + "', expecting: String actual: " +
                               std::string(descriptor.typeName()));
    }
    impl->column[i] = *column;
  }

  impl->cursor.emplace(engineCall([&] { return table.cursor(impl->tag); }));
  impl->scan.emplace(engineCall([&] { return table.cursor(impl->tag); }));
  engineCall([&] { return impl->cursor->first(); });
  engineCall([&] { impl->refreshCurrent(); });
  engineCall([&] { return table.changedSince(impl->mark); });

  openedReadOnly_ = table.isReadOnly();
  readOnlyReason_ = std::move(reason);
  impl_ = std::move(impl);
  modified_ = false;
  state_ = DigestState::Browse;
  for (DigestSource* s : sources_) s->notifyState(state_);
  for (DigestSource* s : sources_) s->notifyRows();
}

void DigestTable::close() noexcept {
  if (!active()) return;
  // The state is closed before anything is released, so a listener told of
  // it never sees an engine table half torn down.
  std::unique_ptr<Impl> impl = std::move(impl_);
  state_ = DigestState::Closed;
  modified_ = false;
  ++changeSerial_;
  openedReadOnly_ = false;
  readOnlyReason_.clear();
  try {
    for (DigestSource* s : sources_) s->notifyState(state_);
  } catch (...) {
    // Close never fails: a listener's failure cannot keep the table open.
  }
  impl->releaseLock();  // closing the file would free it all the same
}

bool DigestTable::isEmpty() const { return active() && (impl_->lost || !impl_->cursor->isPositioned()); }

bool DigestTable::isFileLost() const noexcept { return active() && impl_->lost; }

std::uint32_t DigestTable::recno() const noexcept {
  if (!active() || state_ == DigestState::Insert || !impl_->cursor->isPositioned()) return 0;
  return impl_->cursor->recno();
}

bool DigestTable::isAppending() const noexcept { return state_ == DigestState::Insert && impl_->pendingAfterLast; }

// --- Rows ---------------------------------------------------------------

namespace {
void requireOpen(const DigestTable& t) {
  if (!t.active()) throw CatalogueError(Kind::ClosedDataset, t.name(), "Cannot perform this operation on a closed dataset");
}
void requireWritable(const DigestTable& t) {
  if (!t.isReadOnlyOpen()) return;
  const std::string& why = t.readOnlyReason();
  throw CatalogueError(Kind::ReadOnlyDataset, t.name(),
                       "Cannot modify a read-only dataset" + (why.empty() ? std::string() : ". " + why));
}
void requirePending(const DigestTable& t) {
  if (t.state() != DigestState::Insert && t.state() != DigestState::Edit) {
    throw CatalogueError(Kind::NotEditing, t.name(), "Dataset not in edit or insert mode");
  }
}
}  // namespace

void DigestTable::insert() {
  requireOpen(*this);
  settle();
  requireWritable(*this);
  if (impl_->lost) throwLost();
  impl_->pending = impl_->table->blankRecord();
  impl_->pendingAfterLast = false;
  switchTo(DigestState::Insert);
}

void DigestTable::append() {
  requireOpen(*this);
  settle();
  requireWritable(*this);
  if (impl_->lost) throwLost();
  engineCall([&] { return impl_->cursor->last(); });
  engineCall([&] { impl_->refreshCurrent(); });
  impl_->pending = impl_->table->blankRecord();
  impl_->pendingAfterLast = true;
  switchTo(DigestState::Insert);
}

void DigestTable::edit() {
  if (state_ == DigestState::Insert || state_ == DigestState::Edit) return;
  if (!active() || isEmpty()) {
    insert();
    return;
  }
  requireWritable(*this);
  const std::uint32_t recno = impl_->cursor->recno();
  // The lock is taken before the row is read, so the values edited are the
  // ones no other program can change until the post: reading first would let
  // a change made between the read and the lock be overwritten unseen.
  watchingForLoss([&] { engineCall([&] { impl_->table->lockRecord(recno); }); });
  std::optional<dbf::Record> fresh;
  try {
    fresh = engineCall([&] { return impl_->table->readRecord(recno); });
    // Another program deleted the row since it was shown. A post would
    // rewrite a deleted record, and the user's changes would vanish with it
    // while the post reported success.
    if (fresh->isDeleted()) throw impl_->rowDeleted(recno);
  } catch (...) {
    try {
      impl_->table->unlockRecord(recno);
    } catch (...) {
    }
    throw;
  }
  impl_->current = *fresh;
  impl_->pending = std::move(fresh);
  impl_->pendingAfterLast = false;
  impl_->lockedRecno = recno;
  switchTo(DigestState::Edit);
}

void DigestTable::post() {
  requirePending(*this);
  for (DigestSource* s : sources_) s->notifyUpdateData();
  requirePending(*this);  // a listener may have cancelled

  Impl& impl = *impl_;
  if (impl.lost) throwLost();
  std::uint32_t recno = 0;
  watchingForLoss([&] {
    engineCall([&] { impl.table->checkFiles(); });
    if (state_ == DigestState::Insert) {
      recno = engineCall([&] { return impl.table->append(*impl.pending); });
      return;
    }
    recno = impl.lockedRecno;
    engineCall([&] {
      // A program that keeps no row locks may have deleted the row since the
      // edit began: the rewrite would bring it back with the user's changes.
      if (impl.table->readRecord(recno).isDeleted()) throw impl.rowDeleted(recno);
      impl.table->rewrite(recno, *impl.pending);
    });
    impl.releaseLock();
  });

  // The row is in the file now: nothing below may fail the post, or a retry
  // would store it twice.
  try {
    const std::string key = impl.table->keyOf(impl.tag, *impl.pending);
    if (!impl.cursor->seekEntry(key, recno) && !impl.cursor->seek(key)) impl.cursor->last();
  } catch (...) {
    try {
      impl.cursor->first();
    } catch (...) {
      // Not even the first row can be reached now: the cursor stays
      // unpositioned, the current row reads as none, and the grid shows
      // what its next read of the table gives. The post itself stands, so
      // this must not report it as failed.
    }
  }
  impl.refreshCurrentQuietly();
  backToBrowse();
}

void DigestTable::cancel() {
  if (state_ != DigestState::Insert && state_ != DigestState::Edit) return;
  // A cancel must always leave the row, whatever the lock or the file say.
  impl_->releaseLock();
  impl_->pending.reset();
  impl_->refreshCurrentQuietly();
  backToBrowse();
}

void DigestTable::deleteRecord() {
  requireOpen(*this);
  if (state_ == DigestState::Insert) {
    cancel();
    return;
  }
  if (impl_->lost) throwLost();
  if (isEmpty()) throw CatalogueError(Kind::EmptyDataset, name_, "Cannot perform this operation on an empty dataset");

  Impl& impl = *impl_;
  const std::uint32_t recno = impl.cursor->recno();
  // The row that takes the deleted one's place: the next in KEY order, or the
  // previous one when the deleted row was the last.
  std::optional<std::pair<std::string, std::uint32_t>> neighbour;
  engineCall([&] {
    if (impl.scan->seekEntry(impl.cursor->key(), recno) && (impl.scan->next() || impl.scan->prior())) {
      if (impl.scan->recno() != recno) neighbour.emplace(impl.scan->key(), impl.scan->recno());
    }
  });
  try {
    std::optional<dbf::Record> marked =
        watchingForLoss([&] { return engineCall([&] { return impl.table->markDeleted(recno); }); });
    // A row another program deleted first is not this table's to bring back.
    if (marked) impl.deleted.push_back(std::move(*marked));
  } catch (const dbf::EngineError& e) {
    // Another program deleted or removed it first: the user's wish is met.
    if (e.code() != dbf::ErrorCode::RecordNotFound) throw;
  }

  impl.releaseLock();
  impl.pending.reset();
  // The row is deleted in the file now: a failure below must not stop the
  // table from reaching Browse, or the user would be told the delete failed
  // and see a pending row that is gone. The first failure to place the
  // cursor is thrown once the table stands in Browse, so the user hears why
  // the row after the deleted one is not the current row.
  std::exception_ptr unplaced;
  auto place = [&](auto&& move) {
    try {
      return engineCall(move);
    } catch (...) {
      if (!unplaced) unplaced = std::current_exception();
      return false;
    }
  };
  if (!neighbour || !place([&] { return impl.cursor->seekEntry(neighbour->first, neighbour->second); })) {
    place([&] { return impl.cursor->first(); });
  }
  impl.refreshCurrentQuietly();
  backToBrowse();
  if (unplaced) std::rethrow_exception(unplaced);
}

// --- Going to a key -------------------------------------------------------

void DigestTable::moveToKey(std::string_view prefix) {
  requireOpen(*this);
  settle();
  if (impl_->lost) return;
  Impl& impl = *impl_;
  // The seek takes the key as the tag holds it: the text in the table's code
  // page, as the tag's expression makes it of the column, without the blanks
  // that pad the column to its width.
  std::string key = engineCall([&] {
    dbf::Record record = impl.table->blankRecord();
    record.setValue(impl.column[static_cast<std::size_t>(DigestFieldId::KEY)], std::string(prefix));
    return impl.table->keyOf(impl.tag, record);
  });
  while (!key.empty() && key.back() == ' ') key.pop_back();
  jumpTo([&key](dbf::Cursor& cursor) { return cursor.seek(key) || cursor.last(); });
}

// --- Undoing deletes --------------------------------------------------------

bool DigestTable::canUndoDelete() const noexcept { return active() && !impl_->deleted.empty(); }

void DigestTable::undoDelete() {
  requireOpen(*this);
  settle();
  requireWritable(*this);
  if (impl_->lost) throwLost();
  Impl& impl = *impl_;
  if (impl.deleted.empty()) throw CatalogueError(Kind::CannotUndo, name_, "No row deleted here is left to bring back");
  const dbf::Record deleted = impl.deleted.back();
  const std::uint32_t recno = deleted.recno();
  const bool recalled =
      watchingForLoss([&] { return engineCall([&] { return impl.table->recall(recno, deleted); }); });
  impl.deleted.pop_back();
  if (!recalled) {
    throw CatalogueError(Kind::CannotUndo, name_,
                         "The deleted row was changed by another program since it was deleted; it cannot be brought "
                         "back");
  }
  // The row is back in the file: nothing below may report the undo as failed.
  try {
    std::vector<std::uint8_t> bytes = deleted.bytes();
    bytes[0] = ' ';
    const std::string key = impl.table->keyOf(impl.tag, dbf::Record(deleted.layout(), bytes, recno));
    if (!impl.cursor->seekEntry(key, recno) && !impl.cursor->seek(key)) impl.cursor->last();
  } catch (...) {
    try {
      impl.cursor->first();
    } catch (...) {
      // Left where the engine left it, as after a post.
    }
  }
  impl.refreshCurrentQuietly();
  for (DigestSource* source : sources_) source->notifyRows();
}

// --- For the walks of their own ----------------------------------------------

dbf::Table& DigestTable::engineTable() const {
  requireOpen(*this);
  if (impl_->lost) throwLost();
  return *impl_->table;
}

std::size_t DigestTable::engineTag() const noexcept { return impl_->tag; }

std::size_t DigestTable::engineColumn(DigestFieldId id) const noexcept {
  return impl_->column[static_cast<std::size_t>(id)];
}

dbf::Cursor& DigestTable::walkCursor(std::uint64_t& ticket, bool& made) {
  dbf::Table& table = engineTable();
  Impl& impl = *impl_;
  made = false;
  if (ticket >> 32 == impl.generation) {
    if (auto it = impl.walks.find(ticket); it != impl.walks.end()) return it->second;
  }
  ticket = impl.generation << 32 | ++impl.nextWalk;
  made = true;
  return impl.walks.emplace(ticket, engineCall([&] { return table.cursor(impl.tag); })).first->second;
}

void DigestTable::endWalk(std::uint64_t ticket) noexcept {
  if (impl_ && ticket >> 32 == impl_->generation) impl_->walks.erase(ticket);
}

bool DigestTable::currentTagEntry(std::string& key, std::uint32_t& recno) const {
  if (!active() || impl_->lost || state_ == DigestState::Insert || !impl_->cursor->isPositioned()) return false;
  key = impl_->cursor->key();
  recno = impl_->cursor->recno();
  return true;
}

void DigestTable::moveToEntry(const std::string& key, std::uint32_t recno) {
  jumpTo([&](dbf::Cursor& cursor) { return cursor.seekEntry(key, recno) || cursor.seek(key) || cursor.last(); });
}

void DigestTable::rowsAppendedHere() noexcept {
  if (!active() || impl_->lost) return;
  Impl& impl = *impl_;
  try {
    if (state_ == DigestState::Insert && impl.pendingAfterLast) {
      impl.cursor->last();
    } else if (state_ != DigestState::Edit) {
      impl.followCurrent();
    }
    if (state_ != DigestState::Edit) impl.refreshCurrent();
    impl.table->changedSince(impl.mark);
  } catch (...) {
    impl.mark = dbf::ChangeMark{};  // the next look reads the rows again
  }
  try {
    for (DigestSource* s : sources_) s->notifyRows();
  } catch (...) {
    // A listener's failure cannot undo rows that are in the file.
  }
}

void DigestTable::backToBrowse() {
  impl_->pending.reset();
  impl_->pendingAfterLast = false;
  switchTo(DigestState::Browse);
}

void DigestTable::switchTo(DigestState state) {
  modified_ = false;
  ++changeSerial_;
  state_ = state;
  for (DigestSource* s : sources_) s->notifyState(state_);
  for (DigestSource* s : sources_) s->notifyRows();
}

void DigestTable::updateRecord() {
  if (state_ != DigestState::Insert && state_ != DigestState::Edit) return;
  for (DigestSource* s : sources_) s->notifyUpdateData();
}

void DigestTable::settle() {
  requireOpen(*this);
  if (state_ == DigestState::Browse) return;
  for (DigestSource* s : sources_) s->notifyUpdateData();
  if (state_ == DigestState::Browse) return;  // a listener settled it itself
  if (modified_) {
    post();
  } else {
    cancel();
  }
}

long DigestTable::moveBy(long rows) {
  requireOpen(*this);
  settle();
  if (impl_->lost) return 0;  // no rows to move among
  const long moved = engineCall([&] { return impl_->cursor->isPositioned() ? impl_->cursor->skip(rows) : 0L; });
  engineCall([&] { impl_->refreshCurrent(); });
  for (DigestSource* s : sources_) s->notifyCurrent(moved);
  return moved;
}

void DigestTable::first() {
  jumpTo([](dbf::Cursor& cursor) { return cursor.first(); });
}

void DigestTable::last() {
  jumpTo([](dbf::Cursor& cursor) { return cursor.last(); });
}

void DigestTable::moveToPosition(double fraction) {
  jumpTo([fraction](dbf::Cursor& cursor) { return cursor.moveTo(std::clamp(fraction, 0.0, 1.0)); });
}

template <class F>
void DigestTable::jumpTo(F&& place) {
  requireOpen(*this);
  settle();
  if (impl_->lost) return;
  engineCall([&] { return place(*impl_->cursor); });
  engineCall([&] { impl_->refreshCurrent(); });
  for (DigestSource* s : sources_) s->notifyCurrent(0);
}

double DigestTable::position() const {
  if (!active() || impl_->lost || !impl_->cursor->isPositioned()) return 0.0;
  return engineCall([&] { return impl_->cursor->position(); });
}

std::uint32_t DigestTable::recordsInFile() const {
  if (!active() || impl_->lost) return 0;
  return engineCall([&] { return impl_->table->recordCount(); });
}

// --- Fields -------------------------------------------------------------

DigestField* DigestTable::findField(std::string_view name) noexcept {
  const std::optional<DigestFieldId> id = findDigestField(name);
  return id ? &field(*id) : nullptr;
}

DigestField& DigestTable::fieldByName(std::string_view name) {
  DigestField* f = findField(name);
  if (f == nullptr) throw CatalogueError(Kind::FieldNotFound, name_, "Field '" + std::string(name) + "' not found");
  return *f;
}

std::optional<std::string> DigestTable::fieldValue(std::string_view name) const {
  const std::optional<DigestFieldId> id = findDigestField(name);
  if (!id) throw CatalogueError(Kind::FieldNotFound, name_, "Field '" + std::string(name) + "' not found");
  if (!active()) return std::nullopt;
  const std::size_t column = impl_->column[static_cast<std::size_t>(*id)];
  if (impl_->pending) return impl_->pending->value(column);
  if (impl_->current && !impl_->lost) return impl_->current->value(column);
  return std::nullopt;
}

void DigestTable::setFieldValue(std::string_view name, const std::optional<std::string>& value) {
  DigestField& f = fieldByName(name);
  requirePending(*this);
  const std::size_t column = impl_->column[static_cast<std::size_t>(f.id())];
  if (value) {
    const std::string cut(detail::firstCharacters(*value, static_cast<std::size_t>(f.width())));
    engineCall([&] { impl_->pending->setValue(column, cut); });
  } else {
    engineCall([&] { impl_->pending->setValue(column, std::nullopt); });
  }
  modified_ = true;
  ++changeSerial_;
  if (f.OnChange) {
    try {
      f.OnChange(f);
    } catch (...) {
      // The value is stored: the grid must show it even though the handler failed.
      for (DigestSource* s : sources_) s->notifyField(f);
      throw;
    }
  }
  for (DigestSource* s : sources_) s->notifyField(f);
}

DigestEntry DigestTable::currentEntry() const {
  if (!active()) return {};
  if (impl_->pending) return impl_->entryOf(*impl_->pending);
  if (impl_->current && !impl_->lost) return impl_->entryOf(*impl_->current);
  return {};
}

// --- Rows around the current one -----------------------------------------

std::vector<DigestRow> DigestTable::rowsAround(int before, int after) const {
  if (!active()) return {};
  const Impl& impl = *impl_;
  if (impl.lost) {
    // The rows are gone with the file; a pending row is the user's to copy.
    std::vector<DigestRow> rows;
    if (impl.pending) rows.push_back(impl.pendingRow());
    return rows;
  }
  return engineCall([&] {
    if (state_ == DigestState::Insert && impl.pendingAfterLast) return impl.rowsBeforeAppended(before);
    if (!impl.cursor->isPositioned()) {
      std::vector<DigestRow> rows;
      if (state_ == DigestState::Insert) rows.push_back(impl.pendingRow());
      return rows;
    }
    return impl.rowsAroundCursor(state_, before, after);
  });
}

std::vector<DigestRow> DigestTable::Impl::rowsBeforeAppended(int before) const {
  std::vector<DigestRow> earlier;
  if (before > 0 && scan->last()) {
    do earlier.push_back(scanRow());
    while (static_cast<int>(earlier.size()) < before && scan->prior());
  }
  std::vector<DigestRow> rows(earlier.rbegin(), earlier.rend());
  rows.push_back(pendingRow());
  return rows;
}

std::vector<DigestRow> DigestTable::Impl::rowsAroundCursor(DigestState state, int before, int after) const {
  std::vector<DigestRow> rows;
  const std::string key = cursor->key();
  const std::uint32_t recno = cursor->recno();
  if (!scan->seekEntry(key, recno)) {
    // The entry has gone from the tag (another program changed or removed
    // the row since we read it): show what we hold rather than nothing.
    if (pending) {
      rows.push_back(pendingRow());
    } else if (current) {
      DigestRow row;
      row.entry = entryOf(*current);
      row.recno = current->recno();
      row.isCurrent = true;
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::vector<DigestRow> earlier;
  for (int i = 0; i < before && scan->prior(); ++i) earlier.push_back(scanRow());
  rows.assign(earlier.rbegin(), earlier.rend());

  scan->seekEntry(key, recno);
  int following = after;
  if (state == DigestState::Insert) {
    rows.push_back(pendingRow());
    // The former current row moves down one line, with the rows after it.
    if (following-- > 0) rows.push_back(scanRow());
    else return rows;
  } else if (state == DigestState::Edit) {
    rows.push_back(pendingRow());
  } else {
    DigestRow shown = scanRow();
    shown.isCurrent = true;
    rows.push_back(std::move(shown));
  }
  for (int i = 0; i < following && scan->next(); ++i) rows.push_back(scanRow());
  return rows;
}

// --- Other programs --------------------------------------------------------

bool DigestTable::followChanges() {
  if (!active() || impl_->lost) return false;
  Impl& impl = *impl_;
  const bool changed = watchingForLoss([&] { return engineCall([&] { return impl.table->changedSince(impl.mark); }); });
  if (!changed) return false;
  try {
    engineCall([&] {
      if (state_ == DigestState::Insert && impl.pendingAfterLast) {
        impl.cursor->last();  // the row a cancel returns to
      } else if (state_ != DigestState::Edit) {
        // The edited row is locked: no cooperating program moved it.
        impl.followCurrent();
      }
      if (state_ != DigestState::Edit) impl.refreshCurrent();
    });
  } catch (...) {
    impl.mark = dbf::ChangeMark{};  // the next call looks again
    throw;
  }
  for (DigestSource* s : sources_) s->notifyRows();
  return true;
}

template <class F>
auto DigestTable::watchingForLoss(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const dbf::EngineError& e) {
    if (e.code() == dbf::ErrorCode::FileLost && impl_ && !impl_->lost) fileLost(std::current_exception());
    throw;
  }
}

void DigestTable::fileLost(const std::exception_ptr& error) {
  impl_->lost = error;
  for (DigestSource* s : sources_) s->notifyRows();
}

void DigestTable::throwLost() const { std::rethrow_exception(impl_->lost); }

// --- Sources and invariants -----------------------------------------------

void DigestTable::attachSource(DigestSource* source) { sources_.push_back(source); }

void DigestTable::detachSource(DigestSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

namespace {
void check(bool holds, int number, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "DigestTable invariant I%d broken: %s\n", number, what);
  std::abort();
}
}  // namespace

bool DigestTable::checkInvariants() const {
  const bool pendingState = state_ == DigestState::Insert || state_ == DigestState::Edit;
  check((state_ == DigestState::Closed) == (impl_ == nullptr), 1, "closed iff no engine table");
  if (!impl_) {
    check(!modified_, 3, "modified while closed");
    return true;
  }
  check(impl_->pending.has_value() == pendingState, 2, "pending row iff insert or edit");
  check(!modified_ || pendingState, 3, "modified only while inserting or editing");
  check((impl_->lockedRecno != 0) == (state_ == DigestState::Edit), 4, "a lock iff edit");
  if (state_ == DigestState::Insert) check(impl_->pending->recno() == 0, 5, "an inserted row has no record number");
  if (state_ == DigestState::Edit) {
    check(impl_->cursor->isPositioned() && impl_->cursor->recno() == impl_->lockedRecno &&
              impl_->pending->recno() == impl_->lockedRecno,
          5, "the edited row is the current row and the locked one");
  }
  if ((state_ == DigestState::Browse || state_ == DigestState::Edit) && !impl_->lost) {
    check(impl_->cursor->isPositioned() == impl_->current.has_value(), 6, "current copy in step with the cursor");
    if (impl_->current) check(impl_->current->recno() == impl_->cursor->recno(), 6, "current copy is the cursor's row");
  }
  check(!openedReadOnly_ || !pendingState, 7, "a read-only table never inserts or edits");
  for (const dbf::Record& r : impl_->deleted) check(r.isDeleted() && r.recno() != 0, 8, "a kept delete is a deleted row");
  return true;
}

}  // namespace vtdig
