// Editing in the grid as the user types it: the editor and its sizes, Enter,
// Escape once and twice, F2, Delete on the text, the derived KEY and MONTH,
// a retyped KEY that moves its row, and Exit with an unsaved edit.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>

#include "GridFixture.h"

namespace {

const QStringList kThreeInFile = {"19900512 Beta", "19850103 Alpha", "20011140 Gamma"};

class GridEditing : public GridTest {};

TEST_F(GridEditing, TheEditorTakesAtMostTheFieldsSizeInEachColumnAndAnyCharacter) {
  start(kThree);
  const int sizes[] = {2, 4, 2, 254, 50, 10, 10, 10};
  for (int column = 0; column < 8; ++column) {
    SCOPED_TRACE(column);
    press(Qt::Key_F2);
    vtdig::DigestGridEditor* editor = grid()->cellEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), sizes[column]);
    type(QString(sizes[column] + 3, QChar(u'é')));  // over the selected text
    EXPECT_EQ(editor->text(), QString(sizes[column], QChar(u'é')));  // no mask, no check of its own
    press(Qt::Key_Escape, Qt::NoModifier, 2);  // typing back, then the row
    EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
    press(Qt::Key_Tab);
  }
  EXPECT_EQ(fileRows(folder.path()), kThreeInFile);
}

TEST_F(GridEditing, EnterWritesTheTextButKeepsTheIBeamAndEscapeThenDropsTheChange) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);
  type(QStringLiteral("Aleph"));  // the first character replaces the whole text
  EXPECT_EQ(grid()->cellEditor()->text(), QStringLiteral("Aleph"));
  EXPECT_EQ(lines().front(), QStringLiteral("I19850103"));
  press(Qt::Key_Return);
  EXPECT_EQ(grid()->cellEditor(), nullptr);
  EXPECT_EQ(cell(0, kTitleColumn), QStringLiteral("Aleph"));
  EXPECT_EQ(lines().front(), QStringLiteral("I19850103"));
  EXPECT_TRUE(table().isModified());
  EXPECT_EQ(fileRows(folder.path()), kThreeInFile);  // written into the row, not saved
  press(Qt::Key_Escape);
  EXPECT_EQ(cell(0, kTitleColumn), QStringLiteral("Alpha"));
  EXPECT_EQ(lines().front(), QStringLiteral(">19850103"));
  EXPECT_EQ(fileRows(folder.path()), kThreeInFile);
}

TEST_F(GridEditing, EscapeOnceTakesBackTheTypingAndTwiceDropsEveryChangeOfTheRow) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);
  type(QStringLiteral("Aleph"));
  press(Qt::Key_Tab);  // written on leaving the cell
  type(QStringLiteral("Short"));
  press(Qt::Key_Escape);
  EXPECT_EQ(grid()->cellEditor(), nullptr);
  EXPECT_EQ(cell(0, kTitleColumn + 1), QString());  // SHORTTITLE as it was
  EXPECT_EQ(cell(0, kTitleColumn), QStringLiteral("Aleph"));
  EXPECT_EQ(lines().front(), QStringLiteral("I19850103"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Edit);
  press(Qt::Key_Escape);
  EXPECT_EQ(cell(0, kTitleColumn), QStringLiteral("Alpha"));
  EXPECT_EQ(lines().front(), QStringLiteral(">19850103"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
}

TEST_F(GridEditing, F2AndEnterOpenTheEditorWithEverythingSelectedAndDeleteActsOnTheText) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);
  for (Qt::Key opener : {Qt::Key_F2, Qt::Key_Return}) {
    press(opener);
    vtdig::DigestGridEditor* editor = grid()->cellEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedText(), QStringLiteral("Alpha"));
    EXPECT_EQ(table().state(), vtdig::DigestState::Browse);  // opening is not editing
    press(Qt::Key_F2);  // the caret to the end
    EXPECT_FALSE(editor->hasSelectedText());
    EXPECT_EQ(editor->cursorPosition(), 5);
    press(Qt::Key_Return);  // nothing typed: nothing written
    EXPECT_EQ(grid()->cellEditor(), nullptr);
    EXPECT_FALSE(table().isModified());
  }
  press(Qt::Key_F2);
  press(Qt::Key_Home);
  press(Qt::Key_Delete);
  EXPECT_EQ(grid()->cellEditor()->text(), QStringLiteral("lpha"));
  press(Qt::Key_Delete, Qt::ControlModifier);  // on the text: the word goes, not the row
  EXPECT_EQ(grid()->cellEditor()->text(), QString());
  EXPECT_EQ(confirmation.asked, 0);
  EXPECT_EQ(lines().size(), 3);
  press(Qt::Key_Left);
  press(Qt::Key_Right);
  EXPECT_EQ(currentCell(), QStringLiteral("0:TITLE"));  // caret keys move in the text, not the cell
  EXPECT_EQ(table().state(), vtdig::DigestState::Edit);
}

TEST_F(GridEditing, ACharacterOrBackspaceOpensTheEditorOverTheWholeText) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);
  press(Qt::Key_Backspace);
  ASSERT_NE(grid()->cellEditor(), nullptr);
  EXPECT_EQ(grid()->cellEditor()->text(), QString());
  EXPECT_EQ(table().state(), vtdig::DigestState::Edit);
  press(Qt::Key_Escape, Qt::NoModifier, 2);
  type(QStringLiteral("Z"));
  EXPECT_EQ(grid()->cellEditor()->text(), QStringLiteral("Z"));
}

TEST_F(GridEditing, AMonthTypedIntoTheGridDerivesKeyAndMonthBeforeTheSaveAndAKeyTypedLastWins) {
  start(kThree);
  type(QStringLiteral("04"));  // MO of 1985-01-03
  press(Qt::Key_Return);
  EXPECT_EQ(table().fieldValue("KEY"), std::optional<std::string>("19850403"));
  EXPECT_EQ(table().fieldValue("MONTH"), std::optional<std::string>("April"));
  EXPECT_EQ(cell(0, kKeyColumn), QStringLiteral("19850403"));
  EXPECT_EQ(cell(0, kMonthColumn), QStringLiteral("April"));
  EXPECT_EQ(fileRows(folder.path()), kThreeInFile);  // pending, not saved
  // A month no name belongs to: a new key, the old name.
  type(QStringLiteral("13"));
  press(Qt::Key_Return);
  EXPECT_EQ(cell(0, kKeyColumn), QStringLiteral("19851303"));
  EXPECT_EQ(cell(0, kMonthColumn), QStringLiteral("April"));
  // The year and the page derive too.
  press(Qt::Key_Tab);
  type(QStringLiteral("1999"));
  press(Qt::Key_Tab);
  type(QStringLiteral("77"));
  press(Qt::Key_Return);
  EXPECT_EQ(cell(0, kKeyColumn), QStringLiteral("19991377"));
  // A KEY typed after them stands.
  press(Qt::Key_Right, Qt::NoModifier, 3);
  type(QStringLiteral("19700101"));
  press(Qt::Key_Down);  // saved, at its place by the typed key
  EXPECT_EQ(fileRows(folder.path()),
            (QStringList{"19900512 Beta", "19700101 Alpha", "20011140 Gamma"}));
  EXPECT_EQ(lines(), (QStringList{" 19700101", ">19900512", " 20011140"}));
}

TEST_F(GridEditing, ARetypedKeyMovesItsRowAndTheRowAfterItInTheNewOrderBecomesCurrent) {
  start({{"01", "1985", "03", "Alpha"}, {"05", "1990", "12", "Beta"}, {"11", "2001", "40", "Gamma"},
         {"02", "2003", "07", "Delta"}});
  press(Qt::Key_Right, Qt::NoModifier, kKeyColumn);
  type(QStringLiteral("20020000"));  // Alpha now sorts between Gamma and Delta
  press(Qt::Key_Down);
  EXPECT_EQ(lines(), (QStringList{" 19900512", " 20011140", " 20020000", ">20030207"}));
  EXPECT_EQ(cell(3, kTitleColumn), QStringLiteral("Delta"));
  EXPECT_EQ(currentCell(), QStringLiteral("3:KEY"));
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(GridEditing, ExitDiscardsAnEditNotYetSaved) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);
  type(QStringLiteral("Unsaved"));
  press(Qt::Key_Return);
  type(QStringLiteral("Still typing"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::AltModifier);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(table().state(), vtdig::DigestState::Closed);
  EXPECT_EQ(fileRows(folder.path()), kThreeInFile);
  EXPECT_TRUE(watcher.seen().empty());
}

}  // namespace
