/*
 * Drives a real TMaintDigest window over three articles written to a scratch folder and checks
 * what the user sees in its grid. Showing and activating the window leads to DigestTable being
 * opened, so both tests wait for the Browse state before touching the grid. The first reads the
 * rows through the grid's model and then closes with the Exit access key. The second starts an
 * edit, takes the activation away and back, and compares the state with what it was.
 */
#include "window/MaintDigestUnit.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdint>
#include <optional>

#include "BoxWatcher.h"
#include "Eventually.h"
#include "ScratchFolder.h"
#include "ThreeArticles.h"

using vtdig::TMaintDigest;

TEST(MaintDigestCatalogue, TheGridShowsTheCatalogueInKeyOrderOnceTheWindowIsActiveAndExitClosesIt) {
  ScratchFolder folder;
  writeThreeArticles(folder.path());
  BoxWatcher watcher;
  TMaintDigest window;
  // Every receiver of the click is dropped first, so that one press runs ExitButtonClick exactly
  // once, through the lambda.
  QObject::disconnect(window.ExitButton, &QPushButton::clicked, nullptr, nullptr);
  QObject::connect(window.ExitButton, &QPushButton::clicked, &window, [&window] { window.ExitButtonClick(nullptr); });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(eventually([&] { return window.DigestTable.state() == vtdig::DigestState::Browse; }));
  EXPECT_TRUE(watcher.seen().empty());
  EXPECT_EQ(QApplication::focusWidget(), window.DBGrid1);

  // Columns in display order: MO, YEAR, PAGE, TITLE, SHORTTITLE, KEY, MONTH, REVKEY.
  const QStringList expected[] = {
      {"01", "1985", "03", "Alpha", "", "19850103", "January", "30105891"},
      {"05", "1990", "12", "Beta", "B", "19900512", "May", ""},
      {"11", "2001", "40", "Gamma", "", "20011140", "November", ""},
  };
  // The rows ascend by KEY, which joins YEAR, MO and PAGE: 1985, 01 and 03 give 19850103. REVKEY
  // in the first row is that key read backwards, 30105891. The pointer is used again after the
  // close.
  QAbstractItemModel* model = window.DBGrid1->model();
  ASSERT_EQ(model->rowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(model->index(r, c).data().toString().trimmed(), expected[r][c]) << r << "," << c;
    }
  }
  // The mask drops the vertical bits, so only the horizontal alignment is compared.
  EXPECT_EQ(model->index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignHCenter);
  EXPECT_EQ(model->index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignLeft);

  QTest::keyClick(window.DBGrid1, Qt::Key_X, Qt::AltModifier);
  EXPECT_EQ(window.DigestTable.state(), vtdig::DigestState::Closed);
  EXPECT_FALSE(window.isVisible());
  // Closed: the title row over one blank line.
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->index(0, 0).data().toString(), QString());
}

// Coming back to the window is not its first activation: nothing is opened
// or read again, and the row being typed into stays as the user left it.
TEST(MaintDigestCatalogue, SwitchingAwayAndBackOrMinimisingLeavesTheCurrentRowAndItsTyping) {
  ScratchFolder folder;
  writeThreeArticles(folder.path());
  BoxWatcher watcher;
  TMaintDigest window;
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(eventually([&] { return window.DigestTable.state() == vtdig::DigestState::Browse; }));
  QTest::keyClick(window.DBGrid1, Qt::Key_Down);
  for (int i = 0; i < 3; ++i) QTest::keyClick(window.DBGrid1, Qt::Key_Right);
  // The focus widget is looked up anew for each letter, because the first one opens the editor and
  // the rest must go there.
  for (const char* c : {"B", "e", "t"}) QTest::keyClicks(QApplication::focusWidget(), c);  // the editor takes over
  ASSERT_EQ(window.DigestTable.state(), vtdig::DigestState::Edit);
  // Taken after the typing, so any later change shows as a different number.
  const std::uint64_t serial = window.DigestTable.changeSerial();

  QWidget other;
  other.setWindowTitle(QStringLiteral("another program"));
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.showMinimized();
  QApplication::processEvents();
  window.showNormal();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Gives work queued by the activations a chance to run before the checks.
  QApplication::processEvents();

  EXPECT_TRUE(watcher.seen().empty());
  EXPECT_EQ(window.DigestTable.state(), vtdig::DigestState::Edit);
  EXPECT_EQ(window.DigestTable.changeSerial(), serial);  // nothing begun, written or ended meanwhile
  ASSERT_NE(window.DBGrid1->cellEditor(), nullptr);
  EXPECT_EQ(window.DBGrid1->cellEditor()->text(), QStringLiteral("Bet"));
  EXPECT_EQ(window.DBGrid1->currentIndex().row(), 1);
  EXPECT_EQ(window.DigestTable.fieldValue("KEY"), std::optional<std::string>("19900512"));
}
