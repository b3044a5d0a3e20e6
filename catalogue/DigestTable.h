// The catalogue table component: TBLVTDIG.DBF opened through the dBASE engine,
// presented in the order of its index tag KEY, with eight persistent text
// fields and one pending row at most.
//
// Thread: one thread (the user-interface thread), one operation at a time;
// nothing is locked in-process. Other programs may use the file at the same
// time: the engine arbitrates with its record locks.
//
// Ownership: the window owns the table as a member; the table owns its eight
// DigestField objects (field(), findField()) and its engine objects; sources
// attached to it are not owned. The destructor closes the table (a pending row
// is dropped) and detaches every source.
//
// Errors. Failures the table decides are thrown as CatalogueError with what()
// "DigestTable: <message>" (the component's name() in front). Failures the
// engine decides pass through as the dbf::EngineError it threw, unchanged;
// one whose text is empty is thrown again as an EngineError with the text
// "Database engine error $%.4x" (its code, four lower-case hex digits).
// Every operation either succeeds or leaves state, rows and the pending row as
// they were after any settling that succeeded; the one exception is a
// failure after a delete is done (deleteRecord() says what then holds).
//
// Other programs. The file is shared: followChanges(), called on a timer,
// brings the rows shown in step with what other programs did to it. When the
// file under the table is lost (removed, replaced or cut short by another
// program: dbf::ErrorCode::FileLost), the table shows no rows but a pending
// one, refuses every change with that error (nothing is ever written to a
// lost file), and keeps a pending row with its values so that the user can
// copy its text away; cancel() and close() still work. The loss is thrown
// once, by whichever call finds it; followChanges() is quiet after that.
//
// States and transitions (the function behind each):
//
//                      open() fails
//                       .------.
//                       v      |
//                 +------------+-+
//        .------->|    Closed    |<------------------- close() from any state
//        |        +--------------+                     (pending row dropped,
//        |               | open()                       lock freed; never fails)
//        |               v
//        |        +--------------+ <-- moveBy/first/last/moveToPosition,
//        |        |    Browse    | <-- deleteRecord() (with rows), cancel(),
//        |        +--------------+     post() (outside Insert/Edit: fails)
//        |      insert() |    | edit() with rows
//        |      append() |    | (lock, read afresh)
//        |  edit(), no   |    |
//        |  rows         v    v
//        |     +----------+  +----------+
//        '-----|  Insert  |  |   Edit   |
//              +----------+  +----------+
//                 |              |   post() succeeds, cancel(),
//                 '------+-------'   deleteRecord() (Insert: as cancel)
//                        v
//                      Browse
//
//   From      | Event                                  | To
//   ----------+----------------------------------------+------------------------------
//   Closed    | open() succeeds / fails                | Browse / Closed
//   Browse    | insert(), append()                     | Insert
//   Browse    | edit(), the table has rows             | Edit
//   Browse    | edit(), the table has no rows          | Insert
//   Ins, Edit | post() succeeds                        | Browse
//   Ins, Edit | post() fails                           | unchanged; the row keeps its values
//   Ins, Edit | cancel()                               | Browse
//   Insert    | deleteRecord()                         | Browse, as cancel()
//   Edit      | deleteRecord() succeeds                | Browse; the edited row deleted
//   Browse    | deleteRecord() succeeds                | Browse
//   Ins, Edit | insert(), append(), moveBy(), first(), | settle() (post() if modified,
//             | last(), moveToPosition()               | else cancel()), then as from Browse
//   Ins, Edit | open()                                 | unchanged (nothing reread)
//   any open  | close()                                | Closed; a pending row dropped
//   Ins, Edit | moveToKey(), undoDelete()              | settle(), then as from Browse
//   Browse    | moveToKey(), undoDelete() succeeds     | Browse, another row current
//
// Walks of their own. DigestFind, DigestExport and DigestImport (find,
// export, import) work through this table with cursors of their own in KEY
// order (walkCursor: the table keeps them with its engine objects, and a
// close() takes them away first, so none outlives the engine's table), so
// the current row and the grid's lines never move while they walk; what
// they change (a found row made current, rows appended) goes through the
// table, which tells the sources. Each settles a pending row first, as
// every move does.
//
// Invariants (checkInvariants() checks them all; tests call it):
//   I1 state() == Closed  iff  no engine table is held.
//   I2 a pending row exists  iff  state() is Insert or Edit.
//   I3 isModified() implies state() is Insert or Edit.
//   I4 a record lock is held  iff  state() == Edit, on the edited record.
//   I5 state() == Insert implies the pending row has no record number;
//      state() == Edit implies it has the current row's record number.
//   I6 in Browse and Edit the copy of the current row is the cursor's row,
//      and there is none iff the cursor is unpositioned (no rows shown);
//      once the file is lost no row is shown and I6 no longer applies.
//   I7 a table opened read-only is never in Insert or Edit.
//   I8 every delete kept for undoDelete() is a row this table marked
//      deleted since it was opened, as the engine left it; none is kept
//      while Closed.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/DigestEntry.h"
#include "catalogue/DigestField.h"
#include "catalogue/DigestRow.h"
#include "catalogue/DigestState.h"

namespace dbf {
class Cursor;
class Table;
}

namespace vtdig {

class DigestFind;
class DigestExport;
class DigestImport;
class DigestSource;

class DigestTable {
 public:
  // A closed table with the default settings below.
  DigestTable();
  ~DigestTable();
  DigestTable(const DigestTable&) = delete;
  DigestTable& operator=(const DigestTable&) = delete;

  // --- Settings. Each setter REQUIRES a closed table (else CatalogueError
  // OpenDataset, "DigestTable: Cannot perform this operation on an open dataset").
  const std::string& name() const noexcept { return name_; }  // "DigestTable": the messages' prefix
  void setName(std::string name);
  const std::string& tableName() const noexcept { return tableName_; }  // "TBLVTDIG.DBF"
  void setTableName(std::string tableName);
  const std::string& indexName() const noexcept { return indexName_; }  // "KEY"
  void setIndexName(std::string indexName);
  // Empty: tableName() is resolved in the process's current working directory
  // at open; otherwise a folder that tableName() is looked up in.
  const std::string& databaseName() const noexcept { return databaseName_; }
  void setDatabaseName(std::string databaseName);
  bool readOnly() const noexcept { return readOnly_; }  // off: open for reading and writing
  void setReadOnly(bool readOnly);
  bool exclusive() const noexcept { return exclusive_; }  // off: opened shared
  void setExclusive(bool exclusive);

  // --- Open and close.
  bool active() const noexcept { return state_ != DigestState::Closed; }
  // true: open() ; false: close().
  void setActive(bool active);
  // Opening an open table does nothing (nothing reread; a pending row stays).
  // Otherwise: the file opened shared for reading and writing
  // (again read-only when the engine answers ErrorCode::ReadOnlyFile), the tag
  // indexName() looked up without regard to case, the eight fields bound to
  // their columns by name (any case, any order; widths not compared); then
  // Browse on the first row in KEY order and the sources told. On any failure
  // the table is closed again and the error thrown:
  //   "DigestTable: Index does not exist. Index: KEY"
  //   "DigestTable: Field 'SHORTTITLE' not found"
  //   "DigestTable: Type mismatch for field 'YEAR', expecting: String actual: Date"
  //   or the engine's own message.
  void open();
  // Closing a closed table does nothing. Otherwise the state becomes Closed
  // at once (the sources are told), then a row lock is freed and the file
  // closed; a pending row is dropped. Never throws.
  void close() noexcept;

  DigestState state() const noexcept { return state_; }
  // True iff opened for reading only (by setting or by the engine's answer).
  bool isReadOnlyOpen() const noexcept { return openedReadOnly_; }
  // Why the engine would only open the table for reading, in its words
  // ("The network folder is an sshfs mount, which keeps its locks on this
  // machine: ..."); empty when it gave no reason beyond the file's own
  // permissions, or the table is open for writing or closed. Every refused
  // change ("Cannot modify a read-only dataset") ends with it.
  const std::string& readOnlyReason() const noexcept { return readOnlyReason_; }
  // The modified mark: cleared on entering Insert or Edit, set by every
  // successful field write (the null value included), consulted by settle().
  bool isModified() const noexcept { return modified_; }
  // Changes whenever the pending row changes: a row is begun (insert,
  // append, edit), a field of it is written (whatever the field's OnChange
  // then does), or it ends (post, cancel, deleteRecord, close). A failed
  // write or post, a read and followChanges() leave it as it was. A caller
  // that noted it while a row was pending knows, iff it is still the same,
  // that the pending row is that row and nothing has been written into it
  // since. Never repeats within a run of the program.
  std::uint64_t changeSerial() const noexcept { return changeSerial_; }
  // True iff open and the table shows no rows (a pending insert not counted).
  bool isEmpty() const;
  // The record number of the current row: 0 when there is none or while inserting.
  std::uint32_t recno() const noexcept;
  // True iff in Insert and the pending row was begun by append(): it shows
  // after the last row, and a cancel() returns to the last row.
  bool isAppending() const noexcept;

  // --- Rows.
  // REQUIRES: open (ClosedDataset). Settles a pending row first (its failure
  // ends insert with the row still pending). REQUIRES: not read-only
  // (ReadOnlyDataset). A blank row becomes current in Insert, at the line of
  // the former current row; modified mark clear; no lock; nothing reaches
  // the file before post().
  void insert();
  // As insert(), but the new row is shown after the last row, and the last
  // row is the one a cancel() returns to.
  void append();
  // Insert or Edit: nothing happens. Closed or without rows: as insert().
  // Read-only: ReadOnlyDataset. Otherwise locks the current record
  // (dbf::Table::lockRecord; another holder: the engine's message, state stays
  // Browse) and reads it afresh from the file; state Edit, mark clear. A row
  // another program has deleted since it was shown is refused as the engine
  // would refuse it (dbf::EngineError RecordNotFound, "Record/Key deleted."),
  // the lock freed and the state left Browse.
  void edit();
  // REQUIRES: Insert or Edit (NotEditing). Listeners' updateData() first; then
  // Insert appends the row (no lock), Edit rewrites it and frees its lock. On
  // success: Browse, the posted row current at its place in KEY order, the
  // sources told. On the engine's refusal: its message; state, pending values
  // and file unchanged; a later post tries again.
  void post();
  // Insert or Edit: the pending row is dropped, an edit's lock freed, Browse.
  // Otherwise nothing happens.
  void cancel();
  // REQUIRES: open (ClosedDataset). Insert: as cancel(). Without rows:
  // EmptyDataset. Otherwise the current row (in Edit: the edited one, its
  // changes dropped) is marked deleted in the file; the engine's answer that
  // the record is no longer there counts as success. Browse; the next row in
  // KEY order current (the previous one when the deleted row was last). A
  // failure before the mark leaves everything as it was. Once the row is
  // marked, the table goes to Browse whatever follows; if the engine then
  // fails to find the next row, the first row is made current instead (or,
  // failing that too, the cursor stays where the engine left it), the
  // sources are told, and the engine's first error is thrown: the delete is
  // done, and the error says why the deleted row's neighbour is not current.
  void deleteRecord();

  // --- Going to a key.
  // REQUIRES: open (ClosedDataset). Settles first; then the first row whose
  // KEY, in the tag's order, is at or after prefix, a shorter text being
  // compared as a prefix ("1987": the first row of 1987 or after it;
  // "198705": of May 1987 or after) becomes current; past the last row, the
  // last row. prefix is taken as the KEY column's text (converted as a field
  // write converts it). Cost: one seek of the tag, O(log n) page reads at
  // any size. The sources are told of a move by 0.
  void moveToKey(std::string_view prefix);

  // --- Undoing deletes.
  // deleteRecord() keeps each row it marks deleted itself, as the engine
  // left it, most recent last (I8); close() forgets them. A row another
  // program deleted first is not kept: this table did not delete it.
  bool canUndoDelete() const noexcept;
  // REQUIRES: open (ClosedDataset). Settles first. Takes the most recent
  // delete kept and recalls it (dbf::Table::recall: its delete flag cleared,
  // in one post) iff the file still holds it exactly as it was deleted; the
  // recalled row becomes current at its place in KEY order, the sources
  // told. When the file no longer holds it so (another program changed or
  // recalled it, or packed the table), it is forgotten and CannotUndo
  // "DigestTable: The deleted row was changed by another program since it
  // was deleted; it cannot be brought back" is thrown; the next call takes
  // the delete before it. With none kept: CannotUndo "DigestTable: No row
  // deleted here is left to bring back". Read-only: ReadOnlyDataset. An
  // engine failure (a lock held elsewhere, a full disk) keeps the delete
  // for a later try and leaves the table as it was after the settling.
  void undoDelete();

  // Insert or Edit: listeners' updateData(), so that a value a control still
  // holds (the grid's open cell editor) is written into the pending row, as
  // post() and settle() would first write it; nothing else. Otherwise nothing
  // happens. Fails as that field write fails, with what was written kept.
  void updateRecord();

  // Settling: Closed: ClosedDataset. Browse: nothing. Insert or Edit:
  // listeners' updateData(), then post() if isModified(), else cancel().
  void settle();

  // Moves: REQUIRE open (ClosedDataset); settle() first, then move in KEY order.
  // moveBy returns the rows actually moved (signed; stops at either end).
  // The move counts from the row current after the settling: the posted row
  // at its new place, or after a cancel the row that was current before the
  // insert (the last row after an append). So moveBy(-1) on an unmodified
  // appended row lands on the row before the last; a grid that wants "Up from
  // a blank appended row" to show the last row calls cancel() alone.
  long moveBy(long rows);
  void first();
  void last();
  // Settles, then makes the row nearest fraction (0..1) of the KEY order current.
  void moveToPosition(double fraction);
  // 0..1, 0 when closed or empty.
  double position() const;
  // The records the file holds, deleted ones included, as its header says
  // (dbf::Table::recordCount): at least the rows, found without counting
  // them, so a reader may be told "about" that many. 0 when closed or the
  // file is lost. Throws the engine's error (a dead writer's rollback).
  std::uint32_t recordsInFile() const;

  // --- Other programs.
  // Looks whether another program changed the file since the last look
  // (dbf::Table::changedSince: a few header bytes and the files' sizes and
  // times, no row read) and, if so, finds the current row again and tells
  // the sources that the rows changed. The current row stays current while
  // it exists, also when it moved in KEY order; when another program deleted
  // it, the next row in KEY order becomes current (the previous one when it
  // was the last). A row being inserted or edited is never touched: it keeps
  // its values and its line, and its save goes through post() as always (the
  // row lock, "Record/Key deleted."). Returns true iff the sources were told.
  // Closed, or the file lost already: returns false. Throws the engine's
  // FileLost the first time the file is found lost (see the head comment),
  // after telling the sources; any other engine error with the state and the
  // rows as they were (the next call looks again).
  bool followChanges();
  // True iff the file under the table was found lost since the open.
  bool isFileLost() const noexcept;

  // --- Fields.
  DigestField& field(DigestFieldId id) noexcept { return *fields_[static_cast<std::size_t>(id)]; }
  const DigestField& field(DigestFieldId id) const noexcept { return *fields_[static_cast<std::size_t>(id)]; }
  // Without regard to case; nullptr iff none of the eight.
  DigestField* findField(std::string_view name) noexcept;
  // As findField, throwing "DigestTable: Field '<name as spelled>' not found".
  DigestField& fieldByName(std::string_view name);

  // The named field of the current row (a pending row included) as UTF-8;
  // nullopt when blank or when there is no current row (closed, no rows).
  // Unknown name: FieldNotFound.
  std::optional<std::string> fieldValue(std::string_view name) const;
  // Unknown name: FieldNotFound; outside Insert/Edit: NotEditing, nothing
  // stored. nullopt blanks the field; a text (valid UTF-8) is cut to the
  // field's width in characters (code points), then converted into the
  // table's code page by the engine, which may cut it further to a narrower
  // column and refuses a character the code page cannot hold. Then: modified
  // mark set, the field's OnChange run, the sources told.
  void setFieldValue(std::string_view name, const std::optional<std::string>& value);

  // The current row's values (the pending ones while inserting or editing);
  // all blank without a current row.
  DigestEntry currentEntry() const;

  // --- For DigestSource.
  std::vector<DigestRow> rowsAround(int before, int after) const;

  // Asserts I1..I7 (aborts with the broken invariant's number in the message);
  // returns true so tests can write EXPECT_TRUE(t.checkInvariants()).
  bool checkInvariants() const;

  struct Impl;

 private:
  friend class DigestSource;
  friend class DigestFind;
  friend class DigestExport;
  friend class DigestImport;
  // For the walks of their own: the engine's table, the tag's number in
  // it and a field's column. REQUIRES: open; throws the file's loss once it
  // is lost (nothing is read from or written to a lost file).
  dbf::Table& engineTable() const;
  std::size_t engineTag() const noexcept;
  std::size_t engineColumn(DigestFieldId id) const noexcept;
  // The cursor of one walk of its own (a search, an export), in KEY order,
  // kept with the table's engine objects so that it never outlives them:
  // the table's close() destroys it before the engine's table. ticket is
  // the walk's (0 before its first call); made is set iff the cursor was
  // made by this call, unplaced (the first call, or the first after the
  // table was closed and opened again), and the caller must place it.
  // The reference is valid until the next close() or endWalk(ticket).
  // REQUIRES: open; throws the file's loss as engineTable().
  dbf::Cursor& walkCursor(std::uint64_t& ticket, bool& made);
  // The walk is over: its cursor goes. Never throws.
  void endWalk(std::uint64_t ticket) noexcept;
  // The current row's entry in the tag (its key bytes and record number);
  // false when there is none (no rows, or a row being inserted).
  bool currentTagEntry(std::string& key, std::uint32_t& recno) const;
  // Settles, then makes the entry (key, recno) current; when it has gone
  // from the tag, the first row at or after key (the last row past the
  // end). The sources are told of a move by 0.
  void moveToEntry(const std::string& key, std::uint32_t recno);
  // Rows were appended to the file by a walk of this process, not by
  // post(): the current row is found again (it stays current) and the
  // sources are told that the rows changed. Never throws: the rows are in
  // the file whatever a read here says; a failed read leaves the next look
  // (followChanges) to find them.
  void rowsAppendedHere() noexcept;
  void attachSource(DigestSource* source);
  void detachSource(DigestSource* source);
  // The pending row is gone (posted, cancelled or deleted): browse, and every
  // data source told of the state and the rows.
  void backToBrowse();
  // A pending row has begun (Insert, Edit) or ended (Browse): the modified
  // mark cleared, the change serial moved on, then every data source told of
  // the state and the rows.
  void switchTo(DigestState state);
  // first(), last(), moveToPosition(): settles, then place(cursor) puts the
  // cursor at a place not counted in rows; the sources are told of a move
  // by 0.
  template <class F>
  void jumpTo(F&& place);
  // Runs call(); an engine error saying the file was lost marks the table
  // lost (the sources told) before it goes on to the caller.
  template <class F>
  auto watchingForLoss(F&& call) -> decltype(call());
  void fileLost(const std::exception_ptr& error);
  [[noreturn]] void throwLost() const;

  std::string name_ = "DigestTable";
  std::string tableName_ = "TBLVTDIG.DBF";
  std::string indexName_ = "KEY";
  std::string databaseName_;
  bool readOnly_ = false;
  bool exclusive_ = false;

  DigestState state_ = DigestState::Closed;
  bool modified_ = false;
  std::uint64_t changeSerial_ = 0;
  bool openedReadOnly_ = false;
  std::string readOnlyReason_;
  std::array<std::unique_ptr<DigestField>, kDigestFieldCount> fields_;
  std::vector<DigestSource*> sources_;
  std::unique_ptr<Impl> impl_;  // the engine objects; null iff Closed
};

}  // namespace vtdig
