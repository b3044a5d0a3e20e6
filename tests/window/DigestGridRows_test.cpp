// Rows in the grid: appending past the end and dropping an untouched one,
// Insert, deleting after the question, the moves between cells and rows by
// key and mouse, the focus leaving the grid, and what the user sees when the
// table refuses a save, a delete or a write.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "GridFixture.h"
#include "catalogue/DigestTable.h"

namespace {

int liveRecords(const std::filesystem::path& folder) {
  auto t = dbf::Table::open((folder / "TBLVTDIG.DBF").string(), dbf::OpenOptions{true, false, {}});
  int n = 0;
  for (std::uint32_t r = 1; r <= t->recordCount(); ++r) n += t->readRecord(r).isDeleted() ? 0 : 1;
  return n;
}

class GridRows : public GridTest {};

TEST_F(GridRows, DownPastTheLastRowAppendsABlankRowDownAgainDoesNothingAndUpDropsIt) {
  start(kThree);
  press(Qt::Key_End, Qt::ControlModifier);
  press(Qt::Key_Down);
  EXPECT_EQ(lines(), (QStringList{" 19850103", " 19900512", " 20011140", "*"}));
  EXPECT_EQ(currentCell(), QStringLiteral("3:MO"));
  press(Qt::Key_Down);
  EXPECT_EQ(lines(), (QStringList{" 19850103", " 19900512", " 20011140", "*"}));
  press(Qt::Key_Up);
  EXPECT_EQ(lines(), (QStringList{" 19850103", " 19900512", ">20011140"}));
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
  EXPECT_EQ(liveRecords(folder.path()), 3);
  // Tab from the last cell of the last row appends as well.
  press(Qt::Key_End);
  press(Qt::Key_Tab);
  EXPECT_EQ(lines().back(), QStringLiteral("*"));
  EXPECT_EQ(currentCell(), QStringLiteral("3:MO"));
}

TEST_F(GridRows, APageTypedIntoTheAppendedRowIsSavedOnLeavingItAndShownAtItsPlaceInKeyOrder) {
  start(kThree);
  press(Qt::Key_End, Qt::ControlModifier);
  press(Qt::Key_Down);
  press(Qt::Key_Right, Qt::NoModifier, kPageColumn);
  type(QStringLiteral("05"));
  press(Qt::Key_Up);
  // Without a year and a month its key is blank, which sorts first.
  EXPECT_EQ(lines(), (QStringList{">", " 19850103", " 19900512", " 20011140"}));
  EXPECT_EQ(cell(0, kPageColumn), QStringLiteral("05"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
  EXPECT_EQ(liveRecords(folder.path()), 4);
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(GridRows, InsertPutsABlankRowOnTheCurrentLineAndDownReachesTheRowThatWasThere) {
  start(kThree);
  press(Qt::Key_Down);
  press(Qt::Key_Insert);
  EXPECT_EQ(lines(), (QStringList{" 19850103", "*", " 19900512", " 20011140"}));
  press(Qt::Key_Down);
  EXPECT_EQ(lines(), (QStringList{" 19850103", ">19900512", " 20011140"}));
  press(Qt::Key_Insert);
  press(Qt::Key_Up);
  EXPECT_EQ(lines(), (QStringList{">19850103", " 19900512", " 20011140"}));
  // A click on another row from a blank one lands on the row clicked.
  press(Qt::Key_Insert);
  click(3, kTitleColumn);
  EXPECT_EQ(lines(), (QStringList{" 19850103", " 19900512", ">20011140"}));
  EXPECT_EQ(currentCell(), QStringLiteral("2:TITLE"));
}

TEST_F(GridRows, InsertFollowedByAClickOnAddDropsTheBlankRowBeforeAddRuns) {
  start(kThree);
  std::vector<vtdig::DigestState> statesAtAdd;
  QObject::connect(window.AddButton, &QPushButton::clicked, &window,
                   [&] { statesAtAdd.push_back(table().state()); });
  press(Qt::Key_Insert);
  ASSERT_EQ(table().state(), vtdig::DigestState::Insert);
  QTest::mouseClick(window.AddButton, Qt::LeftButton);
  EXPECT_EQ(statesAtAdd, std::vector<vtdig::DigestState>{vtdig::DigestState::Browse});
  EXPECT_EQ(lines(), (QStringList{">19850103", " 19900512", " 20011140"}));
}

TEST_F(GridRows, CtrlDeleteAsksFirstAndOnlyYesDeletes) {
  start(kThree);
  press(Qt::Key_Down);
  confirmation.answer = false;
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(confirmation.asked, 1);
  EXPECT_EQ(lines(), (QStringList{" 19850103", ">19900512", " 20011140"}));
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
  EXPECT_EQ(liveRecords(folder.path()), 3);

  confirmation.answer = true;
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(confirmation.asked, 2);
  EXPECT_EQ(lines(), (QStringList{" 19850103", ">20011140"}));
  EXPECT_EQ(liveRecords(folder.path()), 2);

  // With the editor open Ctrl+Delete is the text's, and nothing is asked.
  press(Qt::Key_F2);
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(confirmation.asked, 2);
  EXPECT_EQ(liveRecords(folder.path()), 2);
  press(Qt::Key_Escape, Qt::NoModifier, 2);

  // A new row, once confirmed, just goes.
  press(Qt::Key_Insert);
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(confirmation.asked, 3);
  EXPECT_EQ(lines(), (QStringList{" 19850103", ">20011140"}));
  EXPECT_EQ(liveRecords(folder.path()), 2);
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(GridRows, TheConfirmationIsTheConfirmBoxWithOkAsDefaultAndCancelByEscapeOrTheCloseBox) {
  start(kThree);
  grid()->setDeleteConfirmation(nullptr);  // the program's own box
  watcher.pause();  // this test answers the box itself
  struct Seen {
    QString caption, text, defaultButton, escapeButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QRect frame;  // on the screen
  };
  std::vector<Seen> seen;
  enum class Answer { Escape, CloseBox, Enter } answer = Answer::Escape;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    Seen s{box->windowTitle(), box->text(), box->defaultButton() ? box->defaultButton()->text() : QString(),
           box->escapeButton() ? box->escapeButton()->text() : QString(), box->icon(), {}, box->frameGeometry()};
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    seen.push_back(s);
    switch (answer) {
      case Answer::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
      case Answer::CloseBox: box->close(); break;
      case Answer::Enter: QTest::keyClick(box, Qt::Key_Return); break;
    }
  });
  timer.start();
  for (Answer a : {Answer::Escape, Answer::CloseBox, Answer::Enter}) {
    answer = a;
    press(Qt::Key_Delete, Qt::ControlModifier);
  }
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.caption, QStringLiteral("Confirm"));
    EXPECT_EQ(s.text, QStringLiteral("Delete record?"));
    EXPECT_EQ(s.icon, QMessageBox::Question);
    EXPECT_EQ(s.defaultButton, QStringLiteral("OK"));
    EXPECT_EQ(s.escapeButton, QStringLiteral("Cancel"));
    EXPECT_TRUE(s.buttons.contains(QStringLiteral("OK")) && s.buttons.contains(QStringLiteral("Cancel")));
    EXPECT_EQ(s.buttons.size(), 2);
    // Centred on the screen, at the size it shows with.
    const QRect screen = window.screen()->geometry();
    EXPECT_LE(std::abs(s.frame.center().x() - screen.center().x()), 1) << s.frame.x() << "," << s.frame.y();
    EXPECT_LE(std::abs(s.frame.center().y() - screen.center().y()), 1) << s.frame.x() << "," << s.frame.y();
  }
  // Escape and the close box kept the row; Enter (OK) deleted it.
  EXPECT_EQ(lines(), (QStringList{">19900512", " 20011140"}));
  EXPECT_EQ(liveRecords(folder.path()), 2);
  EXPECT_TRUE(eventually([&] { return QApplication::activeWindow() == &window; }));
}

TEST_F(GridRows, ARefusedSaveKeepsTheRowCurrentInItsStateWithItsValues) {
  start(kThree, /*uniqueKey=*/true);
  press(Qt::Key_Right, Qt::NoModifier, kKeyColumn);
  type(QStringLiteral("19900512"));  // Beta's key, in a unique tag
  press(Qt::Key_Down);
  ASSERT_EQ(watcher.seen().size(), 1u);
  backFromTheBox();
  EXPECT_EQ(watcher.seen()[0].caption, QStringLiteral("Maintain Veltrane Digest Archival"));
  EXPECT_EQ(watcher.seen()[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(watcher.seen()[0].text.isEmpty());
  EXPECT_EQ(lines(), (QStringList{"I19900512", " 19900512", " 20011140"}));
  EXPECT_EQ(currentCell(), QStringLiteral("0:KEY"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Edit);
  EXPECT_EQ(cell(0, kTitleColumn), QStringLiteral("Alpha"));
  EXPECT_EQ(liveRecords(folder.path()), 3);
  // A click on another row is refused the same way and moves nothing.
  click(2, kTitleColumn);
  ASSERT_TRUE(eventually([&] { return watcher.seen().size() == 2u; }));
  backFromTheBox();
  EXPECT_EQ(currentCell(), QStringLiteral("0:KEY"));
  // Corrected, the row goes.
  type(QStringLiteral("19800000"));
  press(Qt::Key_Down);
  EXPECT_EQ(watcher.seen().size(), 2u);
  EXPECT_EQ(lines(), (QStringList{" 19800000", ">19900512", " 20011140"}));
}

TEST_F(GridRows, ADeleteRefusedForALockElsewhereLeavesTheRowAndTheGridAsTheyWere) {
  start(kThree);
  vtdig::DigestTable other;  // another program, holding the first row's lock
  other.setActive(true);
  other.edit();
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(confirmation.asked, 1);
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_EQ(lines(), (QStringList{">19850103", " 19900512", " 20011140"}));
  EXPECT_EQ(liveRecords(folder.path()), 3);
  other.cancel();
}

TEST_F(GridRows, ClicksMakeACellCurrentOpenTheEditorOnTheCurrentCellAndTheIndicatorPicksARow) {
  start(kThree);
  click(2, kTitleColumn);
  EXPECT_EQ(currentCell(), QStringLiteral("2:TITLE"));
  EXPECT_EQ(grid()->cellEditor(), nullptr);
  click(2, kTitleColumn);
  ASSERT_NE(grid()->cellEditor(), nullptr);
  type(QStringLiteral("Gimel"));
  click(2, kYearColumn);  // writes the text, closes the editor, moves within the row
  EXPECT_EQ(grid()->cellEditor(), nullptr);
  EXPECT_EQ(cell(2, kTitleColumn), QStringLiteral("Gimel"));
  EXPECT_EQ(lines().back(), QStringLiteral("I20011140"));
  // The indicator column: that row, the column kept; leaving the row saves it.
  const QRect indicatorCell(0, grid()->rowViewportPosition(0), 11, grid()->rowHeight(0));
  QTest::mouseClick(grid()->verticalHeader()->viewport(), Qt::LeftButton, Qt::NoModifier, indicatorCell.center());
  EXPECT_EQ(currentCell(), QStringLiteral("0:YEAR"));
  EXPECT_EQ(lines(), (QStringList{">19850103", " 19900512", " 20011140"}));
  EXPECT_EQ(cell(2, kTitleColumn), QStringLiteral("Gimel"));
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(GridRows, KeysMoveBetweenCellsAndTheCatalogueEndsKeepTheColumn) {
  start(kThree);
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* cell;
  };
  const Step steps[] = {
      {Qt::Key_Right, Qt::NoModifier, "0:YEAR"},      {Qt::Key_End, Qt::NoModifier, "0:REVKEY"},
      {Qt::Key_Right, Qt::NoModifier, "0:REVKEY"},    {Qt::Key_Home, Qt::NoModifier, "0:MO"},
      {Qt::Key_Left, Qt::NoModifier, "0:MO"},         {Qt::Key_Right, Qt::ControlModifier, "0:REVKEY"},
      {Qt::Key_Left, Qt::ControlModifier, "0:MO"},    {Qt::Key_Tab, Qt::NoModifier, "0:YEAR"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "0:MO"},   {Qt::Key_Backtab, Qt::ShiftModifier, "0:MO"},
      {Qt::Key_Right, Qt::NoModifier, "0:YEAR"},      {Qt::Key_End, Qt::ControlModifier, "2:YEAR"},
      {Qt::Key_Home, Qt::ControlModifier, "0:YEAR"},  {Qt::Key_Down, Qt::ControlModifier, "2:YEAR"},
      {Qt::Key_Up, Qt::ControlModifier, "0:YEAR"},    {Qt::Key_PageDown, Qt::ControlModifier, "2:YEAR"},
      {Qt::Key_PageUp, Qt::ControlModifier, "0:YEAR"}, {Qt::Key_PageDown, Qt::NoModifier, "2:YEAR"},
      {Qt::Key_PageUp, Qt::NoModifier, "0:YEAR"},     {Qt::Key_Home, Qt::NoModifier, "0:MO"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "0:MO"},   {Qt::Key_Down, Qt::NoModifier, "1:MO"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "0:REVKEY"}, {Qt::Key_Tab, Qt::NoModifier, "1:MO"},
  };
  for (const Step& s : steps) {
    press(s.key, s.modifiers);
    EXPECT_EQ(currentCell(), QString::fromLatin1(s.cell)) << "after key " << std::hex << s.key;
  }
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
  EXPECT_EQ(QApplication::focusWidget(), grid());
}

TEST_F(GridRows, TheFocusLeavingWritesTheTypingIntoTheRowWithoutSavingAndDropsAnUntouchedNewRow) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);
  type(QStringLiteral("Aleph"));
  QTest::mouseClick(window.TitleEdit, Qt::LeftButton);
  ASSERT_TRUE(window.TitleEdit->hasFocus());
  EXPECT_EQ(table().state(), vtdig::DigestState::Edit);
  EXPECT_EQ(table().fieldValue("TITLE"), std::optional<std::string>("Aleph"));
  EXPECT_EQ(liveRecords(folder.path()), 3);
  EXPECT_EQ(grid()->cellEditor(), nullptr);

  grid()->setFocus(Qt::MouseFocusReason);
  press(Qt::Key_Escape);
  press(Qt::Key_Insert);
  QTest::mouseClick(window.MoEdit, Qt::LeftButton);
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
  EXPECT_EQ(lines(), (QStringList{">19850103", " 19900512", " 20011140"}));
  // A message box taking the focus is not the focus leaving the grid.
  grid()->setFocus(Qt::MouseFocusReason);
  press(Qt::Key_Insert);
  QMessageBox::information(&window, QStringLiteral("t"), QStringLiteral("elsewhere"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Insert);
}

// Alt+A from the grid with no month: the month check's box takes the focus,
// and on closing hands it to MoEdit, never back to the grid. The grid has
// been left all the same.
TEST_F(GridRows, TheFocusGoingFromABoxToThePanelHasLeftTheGridToo) {
  struct Case {
    const char* name;
    bool typeTitle;  // else Insert, and nothing typed
    vtdig::DigestState state;
    QStringList lines;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"an untouched new row", false, vtdig::DigestState::Browse, {">19850103", " 19900512", " 20011140"}, "Alpha"},
      {"typing in the editor", true, vtdig::DigestState::Edit, {"I19850103", " 19900512", " 20011140"}, "Aleph"},
  };
  start(kThree);
  QObject::connect(window.AddButton, &QPushButton::clicked, &window, [&] { window.AddButtonClick(window.AddButton); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid()->setFocus(Qt::MouseFocusReason);
    if (c.typeTitle) {
      press(Qt::Key_Right, Qt::NoModifier, kTitleColumn);
      type(QStringLiteral("Aleph"));
    } else {
      press(Qt::Key_Insert);
    }
    const std::size_t boxes = watcher.seen().size();
    press(Qt::Key_A, Qt::AltModifier);
    ASSERT_EQ(watcher.seen().size(), boxes + 1);
    EXPECT_EQ(watcher.seen().back().text, QStringLiteral("Invalid Month must be 01-12"));
    ASSERT_TRUE(eventually([&] { return window.MoEdit->hasFocus(); }));
    EXPECT_EQ(grid()->cellEditor(), nullptr);
    EXPECT_EQ(table().state(), c.state);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(table().fieldValue("TITLE"), c.title);  // written into the row, not saved
    EXPECT_EQ(fileRows(folder.path()), (QStringList{"19900512 Beta", "19850103 Alpha", "20011140 Gamma"}));
  }
}

TEST_F(GridRows, AWriteThatFailsWhenTheFocusLeavesBringsTheFocusBackToTheGridWithTheMessage) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);
  type(QStringLiteral("\u6F22"));  // not in the table's code page (1252)
  QTest::mouseClick(window.TitleEdit, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return watcher.seen().size() == 1u; }));
  EXPECT_EQ(watcher.seen()[0].icon, QMessageBox::Critical);
  ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == &window; }));
  QWidget* focus = QApplication::focusWidget();
  EXPECT_TRUE(focus == grid() || grid()->isAncestorOf(focus));
  ASSERT_NE(grid()->cellEditor(), nullptr);
  EXPECT_EQ(grid()->cellEditor()->text(), QStringLiteral("\u6F22"));  // the typing is still there to mend
  EXPECT_EQ(liveRecords(folder.path()), 3);
}

// What a timer that notices other programs' changes will call: the current
// row and the typing in its cell stay, even where the row has to move to
// another line.
TEST_F(GridRows, AReadAgainAfterAnotherProgramsChangeKeepsTheCurrentRowAndTheTypingInIt) {
  start(kThree);
  press(Qt::Key_End, Qt::ControlModifier);
  press(Qt::Key_Right, Qt::NoModifier, kTitleColumn);
  type(QStringLiteral("Gim"));
  {
    vtdig::DigestTable other;  // another program deletes the first row
    other.setActive(true);
    other.deleteRecord();
  }
  grid()->gridModel()->refresh();
  EXPECT_EQ(lines(), (QStringList{" 19900512", "I20011140"}));
  EXPECT_EQ(currentCell(), QStringLiteral("1:TITLE"));
  ASSERT_NE(grid()->cellEditor(), nullptr);
  EXPECT_EQ(grid()->cellEditor()->text(), QStringLiteral("Gim"));
  type(QStringLiteral("el"));
  press(Qt::Key_Up);
  EXPECT_EQ(lines(), (QStringList{">19900512", " 20011140"}));
  EXPECT_EQ(cell(1, kTitleColumn), QStringLiteral("Gimel"));
  EXPECT_EQ(liveRecords(folder.path()), 2);
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(GridRows, ACatalogueThatMayOnlyBeReadTakesNoTypingAppendsNothingAndInsertSaysWhy) {
  writeArticles(folder.path(), kThree);
  table().setReadOnly(true);
  startOnFolder();
  ASSERT_TRUE(table().isReadOnlyOpen());
  press(Qt::Key_Right, Qt::NoModifier, kTitleColumn);
  type(QStringLiteral("X"));
  ASSERT_NE(grid()->cellEditor(), nullptr);
  EXPECT_EQ(grid()->cellEditor()->text(), QStringLiteral("Alpha"));
  press(Qt::Key_Escape);
  press(Qt::Key_End, Qt::ControlModifier);
  press(Qt::Key_Down);
  EXPECT_EQ(lines(), (QStringList{" 19850103", " 19900512", ">20011140"}));
  EXPECT_TRUE(watcher.seen().empty());
  press(Qt::Key_Insert);
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("DigestTable: Cannot modify a read-only dataset."));
  EXPECT_EQ(lines(), (QStringList{" 19850103", " 19900512", ">20011140"}));
}

}  // namespace
