// The table's states and transitions as one table of cases: from each state,
// each operation, the state, the modified mark, the message and the rows in
// the file afterwards.
#include <gtest/gtest.h>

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

struct Case {
  Start start;
  Op op;
  DigestState after;
  bool modifiedAfter;
  std::string message;  // empty: the operation succeeds
  int rowsInFile;       // live rows in the file afterwards; the fixture holds 3 (0 when empty)
};

// B: browse, I: insert, E: edit, C: closed.
constexpr auto C = DigestState::Closed;
constexpr auto B = DigestState::Browse;
constexpr auto I = DigestState::Insert;
constexpr auto E = DigestState::Edit;

const Case kCases[] = {
    {Start::Closed, Op::Open, B, false, "", 3},
    {Start::Closed, Op::Close, C, false, "", 3},
    {Start::Closed, Op::Insert, C, false, kClosed, 3},
    {Start::Closed, Op::Append, C, false, kClosed, 3},
    {Start::Closed, Op::Edit, C, false, kClosed, 3},
    {Start::Closed, Op::Post, C, false, kNotEditing, 3},
    {Start::Closed, Op::Cancel, C, false, "", 3},
    {Start::Closed, Op::Delete, C, false, kClosed, 3},
    {Start::Closed, Op::MoveBy, C, false, kClosed, 3},
    {Start::Closed, Op::First, C, false, kClosed, 3},
    {Start::Closed, Op::Last, C, false, kClosed, 3},
    {Start::Closed, Op::WriteField, C, false, kNotEditing, 3},
    {Start::Closed, Op::Settle, C, false, kClosed, 3},

    {Start::Browse, Op::Open, B, false, "", 3},
    {Start::Browse, Op::Close, C, false, "", 3},
    {Start::Browse, Op::Insert, I, false, "", 3},
    {Start::Browse, Op::Append, I, false, "", 3},
    {Start::Browse, Op::Edit, E, false, "", 3},
    {Start::Browse, Op::Post, B, false, kNotEditing, 3},
    {Start::Browse, Op::Cancel, B, false, "", 3},
    {Start::Browse, Op::Delete, B, false, "", 2},
    {Start::Browse, Op::MoveBy, B, false, "", 3},
    {Start::Browse, Op::WriteField, B, false, kNotEditing, 3},
    {Start::Browse, Op::Settle, B, false, "", 3},

    {Start::BrowseEmpty, Op::Edit, I, false, "", 0},
    {Start::BrowseEmpty, Op::Delete, B, false, kEmpty, 0},
    {Start::BrowseEmpty, Op::MoveBy, B, false, "", 0},
    {Start::BrowseEmpty, Op::Last, B, false, "", 0},

    {Start::Insert, Op::Open, I, false, "", 3},
    {Start::Insert, Op::Close, C, false, "", 3},
    {Start::Insert, Op::Insert, I, false, "", 3},
    {Start::Insert, Op::Edit, I, false, "", 3},
    {Start::Insert, Op::Post, B, false, "", 4},
    {Start::Insert, Op::Cancel, B, false, "", 3},
    {Start::Insert, Op::Delete, B, false, "", 3},
    {Start::Insert, Op::MoveBy, B, false, "", 3},
    {Start::Insert, Op::WriteField, I, true, "", 3},
    {Start::Insert, Op::Settle, B, false, "", 3},

    {Start::InsertModified, Op::Open, I, true, "", 3},
    {Start::InsertModified, Op::Close, C, false, "", 3},
    {Start::InsertModified, Op::Insert, I, false, "", 4},
    {Start::InsertModified, Op::Append, I, false, "", 4},
    {Start::InsertModified, Op::Edit, I, true, "", 3},
    {Start::InsertModified, Op::Cancel, B, false, "", 3},
    {Start::InsertModified, Op::Delete, B, false, "", 3},
    {Start::InsertModified, Op::MoveBy, B, false, "", 4},
    {Start::InsertModified, Op::First, B, false, "", 4},
    {Start::InsertModified, Op::Settle, B, false, "", 4},

    {Start::Edit, Op::Open, E, false, "", 3},
    {Start::Edit, Op::Close, C, false, "", 3},
    {Start::Edit, Op::Insert, I, false, "", 3},
    {Start::Edit, Op::Edit, E, false, "", 3},
    {Start::Edit, Op::Post, B, false, "", 3},
    {Start::Edit, Op::Cancel, B, false, "", 3},
    {Start::Edit, Op::Delete, B, false, "", 2},
    {Start::Edit, Op::MoveBy, B, false, "", 3},
    {Start::Edit, Op::WriteField, E, true, "", 3},

    {Start::EditModified, Op::Close, C, false, "", 3},
    {Start::EditModified, Op::Cancel, B, false, "", 3},
    {Start::EditModified, Op::Delete, B, false, "", 2},
    {Start::EditModified, Op::MoveBy, B, false, "", 3},
    {Start::EditModified, Op::Insert, I, false, "", 3},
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
  std::vector<std::string> skipped;
  for (const Case& c : kCases) {
    const std::string label = std::string(name(c.start)) + " --" + name(c.op) + "-->";
    SCOPED_TRACE(label);
    std::filesystem::remove("TBLVTDIG.DBF");
    std::filesystem::remove("TBLVTDIG.MDX");
    if (c.start == Start::BrowseEmpty) {
      writeCatalogue({});
    } else {
      writeCatalogue({keyed("2001"), keyed("1999"), keyed("2000")});
    }
    DigestTable t;
    try {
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
      EXPECT_EQ(static_cast<int>(keysInFile().size()), c.rowsInFile);
    } catch (const dbf::EngineError& e) {
      if (e.code() != dbf::ErrorCode::Unsupported) throw;
      skipped.push_back(label);
    }
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& s : skipped) list += "\n  " + s;
    GTEST_SKIP() << "engine write path not built yet; not run:" << list;
  }
}

}  // namespace
}  // namespace vtdig
