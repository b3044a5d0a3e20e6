// The table's states and transitions as one table of cases: from each state,
// each operation, the state, the modified mark, the message and the rows in
// the file afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::keyed;
using testing::TempFolderTest;

enum class Start { Closed, Browse, BrowseEmpty, Insert, InsertModified, Edit, EditModified };
enum class Op { Open, Close, Insert, Append, Edit, Post, Cancel, Delete, MoveBy, First, Last, WriteField, Settle };

const char* name(Start s) {
  const char* names[] = {"closed", "browse", "browse-empty", "insert", "insert-modified", "edit", "edit-modified"};
  return names[static_cast<int>(s)];
}
const char* name(Op o) {
  const char* names[] = {"open", "close", "insert", "append", "edit", "post", "cancel",
                         "delete", "moveBy(1)", "first", "last", "write TITLE", "settle"};
  return names[static_cast<int>(o)];
}

const std::string kClosed = "DigestTable: Cannot perform this operation on a closed dataset";
const std::string kNotEditing = "DigestTable: Dataset not in edit or insert mode";
const std::string kEmpty = "DigestTable: Cannot perform this operation on an empty dataset";

using Keys = std::vector<std::string>;

struct Case {
  Start start;
  Op op;
  DigestState after;
  bool modifiedAfter;
  std::string message;  // empty: the operation succeeds
  Keys keysInFile;      // every live row's KEY in the file afterwards, in physical order
};

// B: browse, I: insert, E: edit, C: closed.
constexpr auto C = DigestState::Closed;
constexpr auto B = DigestState::Browse;
constexpr auto I = DigestState::Insert;
constexpr auto E = DigestState::Edit;

// The fixture file holds 2001, 1999, 2000 in that physical order. Browse stands
// on 1999, the first in KEY order; Insert and Edit start one row on, at 2000.
// A modified row carries the KEY 1500; an unmodified insert that is posted
// stores a blank row.
const Keys kUnchanged = {"2001", "1999", "2000"};
const Keys kInserted = {"2001", "1999", "2000", "1500"};
const Keys kBlankInserted = {"2001", "1999", "2000", "<null>"};
const Keys kEdited = {"2001", "1999", "1500"};
const Keys kFirstDeleted = {"2001", "2000"};
const Keys kEditedDeleted = {"2001", "1999"};

const Case kCases[] = {
    {Start::Closed, Op::Open, B, false, "", kUnchanged},
    {Start::Closed, Op::Close, C, false, "", kUnchanged},
    {Start::Closed, Op::Insert, C, false, kClosed, kUnchanged},
    {Start::Closed, Op::Append, C, false, kClosed, kUnchanged},
    {Start::Closed, Op::Edit, C, false, kClosed, kUnchanged},
    {Start::Closed, Op::Post, C, false, kNotEditing, kUnchanged},
    {Start::Closed, Op::Cancel, C, false, "", kUnchanged},
    {Start::Closed, Op::Delete, C, false, kClosed, kUnchanged},
    {Start::Closed, Op::MoveBy, C, false, kClosed, kUnchanged},
    {Start::Closed, Op::First, C, false, kClosed, kUnchanged},
    {Start::Closed, Op::Last, C, false, kClosed, kUnchanged},
    {Start::Closed, Op::WriteField, C, false, kNotEditing, kUnchanged},
    {Start::Closed, Op::Settle, C, false, kClosed, kUnchanged},

    {Start::Browse, Op::Open, B, false, "", kUnchanged},
    {Start::Browse, Op::Close, C, false, "", kUnchanged},
    {Start::Browse, Op::Insert, I, false, "", kUnchanged},
    {Start::Browse, Op::Append, I, false, "", kUnchanged},
    {Start::Browse, Op::Edit, E, false, "", kUnchanged},
    {Start::Browse, Op::Post, B, false, kNotEditing, kUnchanged},
    {Start::Browse, Op::Cancel, B, false, "", kUnchanged},
    {Start::Browse, Op::Delete, B, false, "", kFirstDeleted},
    {Start::Browse, Op::MoveBy, B, false, "", kUnchanged},
    {Start::Browse, Op::WriteField, B, false, kNotEditing, kUnchanged},
    {Start::Browse, Op::Settle, B, false, "", kUnchanged},

    {Start::BrowseEmpty, Op::Edit, I, false, "", {}},
    {Start::BrowseEmpty, Op::Delete, B, false, kEmpty, {}},
    {Start::BrowseEmpty, Op::MoveBy, B, false, "", {}},
    {Start::BrowseEmpty, Op::Last, B, false, "", {}},

    {Start::Insert, Op::Open, I, false, "", kUnchanged},
    {Start::Insert, Op::Close, C, false, "", kUnchanged},
    {Start::Insert, Op::Insert, I, false, "", kUnchanged},
    {Start::Insert, Op::Edit, I, false, "", kUnchanged},
    {Start::Insert, Op::Post, B, false, "", kBlankInserted},
    {Start::Insert, Op::Cancel, B, false, "", kUnchanged},
    {Start::Insert, Op::Delete, B, false, "", kUnchanged},
    {Start::Insert, Op::MoveBy, B, false, "", kUnchanged},
    {Start::Insert, Op::WriteField, I, true, "", kUnchanged},
    {Start::Insert, Op::Settle, B, false, "", kUnchanged},

    {Start::InsertModified, Op::Open, I, true, "", kUnchanged},
    {Start::InsertModified, Op::Close, C, false, "", kUnchanged},
    {Start::InsertModified, Op::Insert, I, false, "", kInserted},
    {Start::InsertModified, Op::Append, I, false, "", kInserted},
    {Start::InsertModified, Op::Edit, I, true, "", kUnchanged},
    {Start::InsertModified, Op::Post, B, false, "", kInserted},
    {Start::InsertModified, Op::Cancel, B, false, "", kUnchanged},
    {Start::InsertModified, Op::Delete, B, false, "", kUnchanged},
    {Start::InsertModified, Op::MoveBy, B, false, "", kInserted},
    {Start::InsertModified, Op::First, B, false, "", kInserted},
    {Start::InsertModified, Op::Settle, B, false, "", kInserted},

    {Start::Edit, Op::Open, E, false, "", kUnchanged},
    {Start::Edit, Op::Close, C, false, "", kUnchanged},
    {Start::Edit, Op::Insert, I, false, "", kUnchanged},
    {Start::Edit, Op::Edit, E, false, "", kUnchanged},
    {Start::Edit, Op::Post, B, false, "", kUnchanged},
    {Start::Edit, Op::Cancel, B, false, "", kUnchanged},
    {Start::Edit, Op::Delete, B, false, "", kEditedDeleted},
    {Start::Edit, Op::MoveBy, B, false, "", kUnchanged},
    {Start::Edit, Op::WriteField, E, true, "", kUnchanged},

    {Start::EditModified, Op::Open, E, true, "", kUnchanged},
    {Start::EditModified, Op::Close, C, false, "", kUnchanged},
    {Start::EditModified, Op::Post, B, false, "", kEdited},
    {Start::EditModified, Op::Cancel, B, false, "", kUnchanged},
    {Start::EditModified, Op::Delete, B, false, "", kEditedDeleted},
    {Start::EditModified, Op::MoveBy, B, false, "", kEdited},
    {Start::EditModified, Op::Insert, I, false, "", kEdited},
};

void reach(DigestTable& t, Start start) {
  if (start == Start::Closed) return;
  t.setActive(true);
  if (start == Start::Browse || start == Start::BrowseEmpty) return;
  t.moveBy(1);
  if (start == Start::Insert || start == Start::InsertModified) {
    t.insert();
  } else {
    t.edit();
  }
  if (start == Start::InsertModified || start == Start::EditModified) t.setFieldValue("KEY", std::string("1500"));
}

void apply(DigestTable& t, Op op) {
  switch (op) {
    case Op::Open: t.setActive(true); break;
    case Op::Close: t.setActive(false); break;
    case Op::Insert: t.insert(); break;
    case Op::Append: t.append(); break;
    case Op::Edit: t.edit(); break;
    case Op::Post: t.post(); break;
    case Op::Cancel: t.cancel(); break;
    case Op::Delete: t.deleteRecord(); break;
    case Op::MoveBy: t.moveBy(1); break;
    case Op::First: t.first(); break;
    case Op::Last: t.last(); break;
    case Op::WriteField: t.setFieldValue("TITLE", std::string("x")); break;
    case Op::Settle: t.settle(); break;
  }
}

class DigestTableStates : public TempFolderTest {};

TEST_F(DigestTableStates, EveryTransitionOfTheStateTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(name(c.start)) + " --" + name(c.op) + "-->");
    std::filesystem::remove("TBLVTDIG.DBF");
    std::filesystem::remove("TBLVTDIG.MDX");
    if (c.start == Start::BrowseEmpty) {
      writeCatalogue({});
    } else {
      writeCatalogue({keyed("2001"), keyed("1999"), keyed("2000")});
    }
    DigestTable t;
    reach(t, c.start);
    std::string message;
    try {
      apply(t, c.op);
    } catch (const CatalogueError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(t.state(), c.after) << toString(t.state());
    EXPECT_EQ(t.isModified(), c.modifiedAfter);
    EXPECT_TRUE(t.checkInvariants());
    t.setActive(false);
    EXPECT_EQ(keysInFile(), c.keysInFile);
  }
}

// The change serial tells a caller whether the pending row it left is still
// that row, untouched: it moves with every row begun, every field written
// and every end of a row, and with nothing else.
TEST_F(DigestTableStates, TheChangeSerialMovesWithThePendingRowAndNothingElse) {
  struct SerialCase {
    Start start;
    Op op;
    bool changes;
  };
  const SerialCase cases[] = {
      {Start::Browse, Op::Insert, true},          {Start::Browse, Op::Append, true},
      {Start::Browse, Op::Edit, true},            {Start::Browse, Op::Cancel, false},
      {Start::Browse, Op::MoveBy, false},         {Start::Browse, Op::Open, false},
      {Start::Browse, Op::Post, false},           {Start::Insert, Op::WriteField, true},
      {Start::Insert, Op::Open, false},           {Start::Insert, Op::Edit, false},
      {Start::Insert, Op::Cancel, true},          {Start::Insert, Op::Close, true},
      {Start::InsertModified, Op::Insert, true},  {Start::InsertModified, Op::Post, true},
      {Start::InsertModified, Op::MoveBy, true},  {Start::Edit, Op::Edit, false},
      {Start::Edit, Op::WriteField, true},        {Start::EditModified, Op::Delete, true},
  };
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(std::string(name(c.start)) + " --" + name(c.op) + "-->");
    std::filesystem::remove("TBLVTDIG.DBF");
    std::filesystem::remove("TBLVTDIG.MDX");
    writeCatalogue({keyed("2001"), keyed("1999"), keyed("2000")});
    DigestTable t;
    reach(t, c.start);
    const std::uint64_t before = t.changeSerial();
    try {
      apply(t, c.op);
    } catch (const CatalogueError&) {
    }
    EXPECT_EQ(t.changeSerial() != before, c.changes);
  }

  // What fails changes nothing: a post the engine refuses (a duplicate in a
  // unique tag), a title the code page cannot hold; nor does a look at the
  // file or a row read.
  std::filesystem::remove("TBLVTDIG.DBF");
  std::filesystem::remove("TBLVTDIG.MDX");
  dbf::TableDefinition unique = testing::catalogueDefinition();
  unique.tags[0].unique = true;
  testing::writeTable("TBLVTDIG.DBF", unique, {keyed("1999")});
  DigestTable t;
  t.open();
  t.insert();
  t.setFieldValue("KEY", std::string("1999"));
  const std::uint64_t pending = t.changeSerial();
  EXPECT_THROW(t.post(), dbf::EngineError);
  EXPECT_THROW(t.setFieldValue("TITLE", std::string("\u03A9mega")), dbf::EngineError);
  t.updateRecord();
  t.followChanges();
  EXPECT_EQ(t.fieldValue("KEY"), "1999");
  EXPECT_EQ(t.changeSerial(), pending);
  EXPECT_EQ(t.state(), DigestState::Insert);
}

}  // namespace
}  // namespace vtdig
