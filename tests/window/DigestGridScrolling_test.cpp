// Moving through the whole catalogue: pages, the ends, the vertical scroll
// bar (thumb, trough, arrows) and the wheel, on catalogues larger than the
// grid, up to 100,000 rows; and the columns: dragged, resized, scrolled.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <numeric>
#include <random>

#include "GridFixture.h"

namespace {

// A catalogue of `rows` rows whose keys are 00000000, 00000001, ... written
// in a shuffled order; the title is "t" and the key.
void writeNumbered(const std::filesystem::path& folder, int rows) {
  dbf::TableBuilder builder((folder / "TBLVTDIG.DBF").string(), gridCatalogueDefinition());
  std::vector<int> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i : order) {
    char key[16];
    std::snprintf(key, sizeof key, "%08d", i);
    dbf::Record r = builder.blankRecord();
    r.setValue(4, std::string(key));
    r.setValue(2, "t" + std::string(key));
    builder.add(r);
  }
  builder.finish();
}

QString numbered(int i) { return QString::asprintf("%08d", i); }

void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Presses at `from`, moves in steps to `to` with the button held, lets go.
void drag(QWidget* w, QPoint from, QPoint to) {
  sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  for (int step = 1; step <= 8; ++step) {
    sendMouse(w, QEvent::MouseMove, from + (to - from) * step / 8, Qt::NoButton, Qt::LeftButton);
  }
  sendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

class GridScrolling : public GridTest {
 protected:
  void startNumbered(int rows) {
    writeNumbered(folder.path(), rows);
    startOnFolder();
    ASSERT_TRUE(table().active());
  }
  QScrollBar* bar() { return grid()->verticalScrollBar(); }
  // The KEY of the current row, and its line.
  QString currentKey() { return cell(grid()->currentIndex().row(), kKeyColumn); }
  int currentLine() { return grid()->currentIndex().row(); }
  QString bottomKey() { return cell(model()->rowCount() - 1, kKeyColumn); }
  QString topKey() { return cell(0, kKeyColumn); }
};

TEST_F(GridScrolling, PagesMoveByTheLinesShownAndTheEndsKeepTheColumn) {
  startNumbered(100);
  const int n = grid()->lines();
  ASSERT_GT(n, 10);
  ASSERT_EQ(model()->rowCount(), n);  // the grid holds what it shows, no more
  press(Qt::Key_Right);
  press(Qt::Key_PageDown);
  EXPECT_EQ(currentKey(), numbered(n));
  EXPECT_EQ(currentLine(), n - 1);
  press(Qt::Key_PageDown);
  EXPECT_EQ(currentKey(), numbered(2 * n));
  EXPECT_EQ(topKey(), numbered(n + 1));
  press(Qt::Key_PageUp);
  EXPECT_EQ(currentKey(), numbered(n));
  EXPECT_EQ(currentLine(), 0);
  press(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(currentKey(), numbered(99));
  EXPECT_EQ(bottomKey(), numbered(99));
  EXPECT_EQ(currentCell(), QString::number(n - 1) + QStringLiteral(":YEAR"));
  EXPECT_EQ(bar()->value(), bar()->maximum());
  press(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(currentKey(), numbered(0));
  EXPECT_EQ(currentCell(), QStringLiteral("0:YEAR"));
  EXPECT_EQ(bar()->value(), 0);
}

TEST_F(GridScrolling, OnAHundredThousandRowsCtrlEndAndAThumbDragToTheBottomShowTheLastRow) {
  startNumbered(100000);
  const QString last = numbered(99999);
  ASSERT_TRUE(bar()->isVisible());
  EXPECT_EQ(bar()->value(), 0);
  press(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(currentKey(), last);
  EXPECT_EQ(bottomKey(), last);
  EXPECT_EQ(cell(model()->rowCount() - 2, kKeyColumn), numbered(99998));
  EXPECT_EQ(bar()->value(), bar()->maximum());

  press(Qt::Key_Home, Qt::ControlModifier);
  ASSERT_EQ(currentKey(), numbered(0));
  // The thumb half way: the catalogue half way, and the thumb stays there.
  const QRect groove = grid()->scrollBarPart(QStyle::SC_ScrollBarGroove);
  QRect thumb = grid()->scrollBarPart(QStyle::SC_ScrollBarSlider);
  const int travel = groove.height() - thumb.height();
  drag(bar(), thumb.center(), thumb.center() + QPoint(0, travel / 2));
  const int middle = currentKey().toInt();
  EXPECT_NEAR(middle, 50000, 2500);
  EXPECT_NEAR(bar()->value(), GridTest::grid()->kScrollSteps / 2, GridTest::grid()->kScrollSteps / 20);
  // A drag past the bottom: the last rows, the last one current at the bottom.
  thumb = grid()->scrollBarPart(QStyle::SC_ScrollBarSlider);
  drag(bar(), thumb.center(), QPoint(thumb.center().x(), bar()->height() + 40));
  EXPECT_EQ(currentKey(), last);
  EXPECT_EQ(bottomKey(), last);
  EXPECT_EQ(currentLine(), model()->rowCount() - 1);
  EXPECT_EQ(bar()->value(), bar()->maximum());
  EXPECT_EQ(model()->rowCount(), grid()->lines());
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(GridScrolling, TheTroughTheArrowsAndTheWheelMoveThroughTheCatalogue) {
  startNumbered(1000);
  const int n = grid()->lines();
  const QRect thumb = grid()->scrollBarPart(QStyle::SC_ScrollBarSlider);
  const QRect groove = grid()->scrollBarPart(QStyle::SC_ScrollBarGroove);
  ASSERT_GT(groove.bottom() - thumb.bottom(), 10);
  QTest::mouseClick(bar(), Qt::LeftButton, Qt::NoModifier, QPoint(thumb.center().x(), thumb.bottom() + 8));
  EXPECT_EQ(currentKey(), numbered(n));  // a page
  QTest::mouseClick(bar(), Qt::LeftButton, Qt::NoModifier, grid()->scrollBarPart(QStyle::SC_ScrollBarAddLine).center());
  EXPECT_EQ(currentKey(), numbered(n + 1));  // a row
  QTest::mouseClick(bar(), Qt::LeftButton, Qt::NoModifier, grid()->scrollBarPart(QStyle::SC_ScrollBarSubLine).center());
  EXPECT_EQ(currentKey(), numbered(n));
  const QPoint inside = cellCentre(2, kTitleColumn);
  QWheelEvent down(QPointF(inside), QPointF(grid()->viewport()->mapToGlobal(inside)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(grid()->viewport(), &down);
  EXPECT_EQ(currentKey(), numbered(n + QApplication::wheelScrollLines()));
  QWheelEvent up(QPointF(inside), QPointF(grid()->viewport()->mapToGlobal(inside)), QPoint(), QPoint(0, 240),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(bar(), &up);  // on the bar itself: the same
  EXPECT_EQ(currentKey(), numbered(n - QApplication::wheelScrollLines()));
  // The thumb is where the table is, between the ends.
  EXPECT_GT(bar()->value(), 0);
  EXPECT_LT(bar()->value(), bar()->maximum() / 4);
}

TEST_F(GridScrolling, TheVerticalScrollBarShowsOnlyWhenTheCatalogueIsLargerThanTheGrid) {
  start({{"05", "1990", "12", "Beta"}, {"01", "1985", "03", "Alpha"}});
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_EQ(bar()->maximum(), 0);
  EXPECT_TRUE(grid()->horizontalScrollBar()->isVisible());  // the title column alone is wider than the grid
}

TEST_F(GridScrolling, ColumnsDraggedInTheTitleRowMoveAndResizeAndANewStartHasThemBack) {
  start({{"05", "1990", "12", "Beta"}, {"01", "1985", "03", "Alpha"}});
  QHeaderView* titles = grid()->horizontalHeader();
  QWidget* strip = titles->viewport();
  const int yearWidth = grid()->columnWidth(kYearColumn);
  // Resize: the YEAR column's right boundary, 40 pixels further.
  const int edge = titles->sectionViewportPosition(kYearColumn) + titles->sectionSize(kYearColumn) - 1;
  drag(strip, QPoint(edge, titles->height() / 2), QPoint(edge + 40, titles->height() / 2));
  EXPECT_EQ(grid()->columnWidth(kYearColumn), yearWidth + 40);
  // Move: the PAGE title before MO.
  const QPoint page(titles->sectionViewportPosition(kPageColumn) + titles->sectionSize(kPageColumn) / 2,
                    titles->height() / 2);
  drag(strip, page, QPoint(2, titles->height() / 2));
  EXPECT_EQ(titles->visualIndex(kPageColumn), 0);
  // The keys follow the order on the screen.
  press(Qt::Key_Home);
  EXPECT_EQ(currentCell(), QStringLiteral("0:PAGE"));
  press(Qt::Key_Right);
  EXPECT_EQ(currentCell(), QStringLiteral("0:MO"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);

  // Nothing is stored: a new window has the designed order and widths.
  window.ExitButtonClick(nullptr);
  vtdig::TMaintDigest again;
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(again.DBGrid1->horizontalHeader()->visualIndex(c), c);
    EXPECT_EQ(again.DBGrid1->columnWidth(c), again.DBGrid1->designWidth(c));
  }
}

TEST_F(GridScrolling, TheHorizontalScrollBarBringsTheColumnsPastTheTitleIntoView) {
  start({{"05", "1990", "12", "Beta"}});
  QScrollBar* across = grid()->horizontalScrollBar();
  EXPECT_EQ(across->value(), 0);
  press(Qt::Key_End);
  EXPECT_EQ(currentCell(), QStringLiteral("0:REVKEY"));
  EXPECT_GT(across->value(), 0);
  EXPECT_TRUE(grid()->viewport()->rect().contains(grid()->visualRect(model()->index(0, 7))));
  across->setValue(0);
  EXPECT_EQ(grid()->columnViewportPosition(0), 0);
  EXPECT_EQ(currentCell(), QStringLiteral("0:REVKEY"));  // scrolling sideways moves no cell
}

}  // namespace
