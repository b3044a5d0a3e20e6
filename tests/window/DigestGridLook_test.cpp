// What the grid looks like: the first row current at open, the indicator's
// marks and what a screen reader hears of them, the current cell's colours
// with and without the focus, and the blank line of a closed table or an
// empty catalogue.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QHeaderView>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>

#include "GridFixture.h"
#include "window/DigestGridDelegate.h"
#include "window/DigestGridIndicator.h"

namespace {

// How many pixels of `image` inside `area` are the mark's white.
int whitePixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      count += QColor(image.pixel(x, y)) == QColor(Qt::white);
    }
  }
  return count;
}

class GridLook : public GridTest {};

TEST_F(GridLook, AtOpenTheFirstRowInKeyOrderIsCurrentInTheMonthColumn) {
  start(kThree);
  EXPECT_EQ(lines(), (QStringList{">19850103", " 19900512", " 20011140"}));
  EXPECT_EQ(currentCell(), QStringLiteral("0:MO"));
  EXPECT_EQ(QApplication::focusWidget(), grid());
  // The first key moves from there: three Downs reach the fourth row, or the
  // end of three rows and a new one.
  press(Qt::Key_Down, Qt::NoModifier, 2);
  EXPECT_EQ(lines(), (QStringList{" 19850103", " 19900512", ">20011140"}));
  EXPECT_EQ(currentCell(), QStringLiteral("2:MO"));
}

TEST_F(GridLook, TheMarkFollowsTheRowsStateAndAScreenReaderHearsIt) {
  start(kThree);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(grid());
  ASSERT_NE(face, nullptr);
  QAccessibleTableInterface* tableFace = face->tableInterface();
  ASSERT_NE(tableFace, nullptr);

  struct Case {
    const char* what;
    std::function<void()> act;
    int line;
    QString spoken;
  };
  const Case cases[] = {
      {"browsing", [] {}, 0, QStringLiteral("Browsing")},
      {"editing after a typed change", [this] { type(QStringLiteral("0")); }, 0, QStringLiteral("Editing")},
      {"inserting after Insert", [this] { press(Qt::Key_Escape, Qt::NoModifier, 2); press(Qt::Key_Down);
                                          press(Qt::Key_Insert); },
       1, QStringLiteral("Inserting")},
  };
  const QRect indicatorCell0 = QRect(0, 0, 11, grid()->rowHeight(0));
  for (const Case& c : cases) {
    c.act();
    ASSERT_EQ(model()->headerData(c.line, Qt::Vertical, Qt::AccessibleTextRole).toString(), c.spoken) << c.what;
    // What the screen reader is given: the row header cell of that line,
    // after the corner and the title row in the table's children.
    QAccessibleInterface* rowHeader = face->child((c.line + 1) * (model()->columnCount() + 1));
    ASSERT_NE(rowHeader, nullptr) << c.what;
    EXPECT_EQ(rowHeader->role(), QAccessible::RowHeader) << c.what;
    EXPECT_EQ(rowHeader->text(QAccessible::Name), c.spoken) << c.what;
    // The other lines say nothing and show nothing.
    for (int r = 0; r < model()->rowCount(); ++r) {
      if (r != c.line) {
        EXPECT_EQ(model()->headerData(r, Qt::Vertical, Qt::AccessibleTextRole).toString(), QString());
      }
    }
    const QImage shot = grid()->indicator()->grab().toImage();
    const int h = grid()->rowHeight(0);
    for (int r = 0; r < model()->rowCount(); ++r) {
      const QRect cellArea = indicatorCell0.translated(0, r * h).adjusted(0, 0, -1, -1);
      if (r == c.line) {
        EXPECT_GT(whitePixels(shot, cellArea), 6) << c.what << ": the mark on line " << r;
      } else {
        EXPECT_EQ(whitePixels(shot, cellArea), 0) << c.what << ": no mark on line " << r;
      }
    }
  }
  // The three marks differ from one another.
  QImage marks[3];
  const vtdig::DigestState states[] = {vtdig::DigestState::Browse, vtdig::DigestState::Edit,
                                        vtdig::DigestState::Insert};
  for (int i = 0; i < 3; ++i) {
    marks[i] = QImage(10, 18, QImage::Format_RGB32);
    marks[i].fill(vtdig::DigestGridIndicator::fixedColour());
    QPainter p(&marks[i]);
    vtdig::DigestGridIndicator::paintMark(&p, QRect(0, 0, 10, 18), states[i]);
  }
  EXPECT_NE(marks[0], marks[1]);
  EXPECT_NE(marks[1], marks[2]);
  EXPECT_NE(marks[0], marks[2]);
}

// The marks are shapes, not scaled bitmaps: at twice the density they are
// drawn with twice the pixels each way, and their strokes keep solid white
// pixels (a scaled bitmap would be blurred grey). The density is fixed when
// the application starts, so the test runs itself again at twice it.
TEST(GridLookDensity, TheMarksStaySharpAtTwiceTheDensity) {
  const qreal dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
  auto area = [](vtdig::DigestState state, qreal ratio, int* solid, int* grey) {
    QImage image(qRound(10 * ratio), qRound(18 * ratio), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(vtdig::DigestGridIndicator::fixedColour());
    QPainter p(&image);
    vtdig::DigestGridIndicator::paintMark(&p, QRect(0, 0, 10, 18), state);
    p.end();
    *solid = 0;
    *grey = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c(image.pixel(x, y));
        if (c == QColor(Qt::white)) {
          ++*solid;
        } else if (c != vtdig::DigestGridIndicator::fixedColour()) {
          ++*grey;
        }
      }
    }
  };
  for (auto state : {vtdig::DigestState::Browse, vtdig::DigestState::Edit, vtdig::DigestState::Insert}) {
    int solid1 = 0, grey1 = 0, solid2 = 0, grey2 = 0;
    area(state, 1.0, &solid1, &grey1);
    area(state, 2.0, &solid2, &grey2);
    EXPECT_GT(solid1, 0) << vtdig::toString(state);
    // Four device pixels for each logical one, give or take the edges.
    EXPECT_GE(solid2, 3 * solid1) << vtdig::toString(state);
    // The edge pixels grow with the outline (twice), not with the area.
    EXPECT_LE(grey2, 3 * grey1 + 4) << vtdig::toString(state);
  }
  if (dpr == 1.0) {
    // And on a screen of twice the density the grid draws its mark there.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=GridLookDensity.*")});
    ASSERT_TRUE(child.waitForFinished(-1));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
    return;
  }
  ASSERT_EQ(dpr, 2.0);
  ScratchFolder folder;
  writeArticles(folder.path(), {{"01", "1985", "03", "Alpha"}});
  BoxWatcher watcher;
  vtdig::TMaintDigest window;
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(eventually([&] { return window.DigestTable.active(); }));
  const QImage shot = window.DBGrid1->indicator()->grab().toImage();
  ASSERT_EQ(shot.devicePixelRatio(), 2.0);
  const int h = window.DBGrid1->rowHeight(0) * 2;
  EXPECT_GT(whitePixels(shot, QRect(0, 0, 20, h - 2)), 24);
}

// Where a line edit shows its selected text, in device pixels: the first
// and the last column of the selection colour across its middle rows.
struct Selection {
  int first = -1;
  int last = -1;
  int width() const { return first < 0 ? 0 : last - first + 1; }
};
Selection selectionIn(QLineEdit* edit) {
  // No caret over the selection's last column, wherever its blinking stands.
  const bool readOnly = edit->isReadOnly();
  edit->setReadOnly(true);
  const QImage image = edit->grab().toImage();
  edit->setReadOnly(readOnly);
  const QColor highlight = edit->palette().color(QPalette::Active, QPalette::Highlight);
  Selection s;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
      if (QColor(image.pixel(x, y)) == highlight) {
        if (s.first < 0) s.first = x;
        s.last = x;
        break;
      }
    }
  }
  return s;
}

// A column is its field's width in digits plus 4 pixels, which a line
// edit's own margins and caret would fill: a year typed into the editor
// showed as "l999", its first digit scrolled away. Every column's editor
// shows the whole of a text of its field's width in digits, selected as
// wide as a line edit with room to spare shows it; a left-aligned text
// stands where the cell draws it while the cell has room. The density is
// fixed when the application starts, so the test runs itself again at twice it.
TEST_F(GridLook, TheCellEditorShowsItsWholeTextInEveryColumnAtOneAndTwiceTheDensity) {
  const qreal dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
  start(kThree);
  const char* texts[] = {"12", "1999", "40", "Veltrane", "Short", "1999121240", "September", "0412129999"};
  for (int column = 0; column < 8; ++column) {
    const QString text = QString::fromLatin1(texts[column]);
    SCOPED_TRACE(text.toStdString());
    type(text);  // the first character opens the editor over the cell's text
    vtdig::DigestGridEditor* editor = grid()->cellEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->text(), text);
    press(Qt::Key_A, Qt::ControlModifier);  // all of it selected, the caret at its end
    ASSERT_EQ(editor->selectedText(), text);
    QApplication::processEvents();
    const Selection shown = selectionIn(editor);

    QLineEdit roomy;
    roomy.setFrame(false);
    roomy.setFont(editor->font());
    roomy.resize(editor->width() + 200, editor->height());
    roomy.setText(text);
    roomy.selectAll();
    EXPECT_EQ(shown.width(), selectionIn(&roomy).width()) << "from " << shown.first << " to " << shown.last
                                                         << " of " << editor->width() * dpr;
    const bool centred = (editor->alignment() & Qt::AlignHCenter) != 0;
    const qreal advance = QFontMetricsF(editor->font()).horizontalAdvance(text);
    if (!centred && advance + 1 + vtdig::DigestGridDelegate::kTextInset <= editor->width()) {
      EXPECT_EQ(shown.first, qRound(vtdig::DigestGridDelegate::kTextInset * dpr));
    }
    press(Qt::Key_Escape, Qt::NoModifier, 2);  // the typing, then the row's change
    press(Qt::Key_Tab);
  }
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);

  if (dpr == 1.0) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=GridLook.TheCellEditorShowsItsWholeText*")});
    ASSERT_TRUE(child.waitForFinished(-1));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
  }
}

TEST_F(GridLook, TheEndOfALongTitleTypedIntoTheGridStaysInSight) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);  // TITLE: wider than the grid
  const QRect shown = grid()->viewport()->rect();
  const QString text = QString(200, QLatin1Char('w')) + QStringLiteral(" end");
  type(text);
  vtdig::DigestGridEditor* editor = grid()->cellEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->text(), text);
  QApplication::processEvents();
  EXPECT_TRUE(shown.contains(editor->geometry())) << "the editor runs out of the grid";
  const QRect caret = editor->inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(editor->pos());
  EXPECT_TRUE(shown.contains(caret.center())) << "the caret is out of sight, at x " << caret.center().x();
  press(Qt::Key_Home);  // and back at the start, the title's beginning shows again
  QApplication::processEvents();
  const QRect first = editor->inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(editor->pos());
  EXPECT_TRUE(shown.contains(first.center()));
  press(Qt::Key_Escape, Qt::NoModifier, 2);
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
}

TEST_F(GridLook, TheCurrentCellIsInSelectionColoursWithAFocusFrameOnlyWhileTheGridHasTheFocus) {
  start(kThree);
  press(Qt::Key_Right, Qt::NoModifier, 3);  // TITLE: wide enough to find the frame and the fill
  // The part of the cell in view: the title column is wider than the grid.
  const QRect cellRect = grid()->visualRect(model()->index(0, kTitleColumn)) & grid()->viewport()->rect();
  const QPalette palette = grid()->palette();
  auto look = [&] {
    QApplication::processEvents();
    return grid()->viewport()->grab().toImage();
  };
  const QImage focused = look();
  const QPoint inside(cellRect.right() - 8, cellRect.center().y());  // past the title's text
  EXPECT_EQ(QColor(focused.pixel(inside)), palette.color(QPalette::Active, QPalette::Highlight));
  int framePixels = 0;  // the dotted frame along the cell's top edge
  for (int x = cellRect.left() + 2; x < cellRect.right() - 2; ++x) {
    framePixels += QColor(focused.pixel(x, cellRect.top())) == palette.color(QPalette::Active, QPalette::HighlightedText);
  }
  EXPECT_GT(framePixels, cellRect.width() / 4);
  // Another cell is plain.
  EXPECT_EQ(QColor(focused.pixel(inside + QPoint(0, grid()->rowHeight(0)))),
            palette.color(QPalette::Active, QPalette::Base));

  window.TitleEdit->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(window.TitleEdit->hasFocus());
  const QImage unfocused = look();
  EXPECT_EQ(QColor(unfocused.pixel(inside)), palette.color(QPalette::Inactive, QPalette::Base));
  framePixels = 0;
  for (int x = cellRect.left() + 2; x < cellRect.right() - 2; ++x) {
    framePixels += QColor(unfocused.pixel(x, cellRect.top())) != palette.color(QPalette::Inactive, QPalette::Base);
  }
  EXPECT_EQ(framePixels, 0);
  EXPECT_EQ(currentCell(), QStringLiteral("0:TITLE"));  // still current, only not shown
}

TEST_F(GridLook, AClosedTableShowsTheTitleRowOverOneBlankLineAndIgnoresKeys) {
  startOnFolder();  // no catalogue: the open fails
  ASSERT_TRUE(eventually([&] { return watcher.seen().size() == 1u; }));
  EXPECT_EQ(table().state(), vtdig::DigestState::Closed);
  EXPECT_EQ(lines(), QStringList{QStringLiteral(" ")});
  EXPECT_EQ(currentCell(), QStringLiteral("none"));
  grid()->setFocus();
  for (Qt::Key k : {Qt::Key_Down, Qt::Key_Insert, Qt::Key_A, Qt::Key_F2, Qt::Key_Return, Qt::Key_PageDown}) {
    press(k);
  }
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(lines(), QStringList{QStringLiteral(" ")});
  EXPECT_EQ(grid()->cellEditor(), nullptr);
  EXPECT_EQ(confirmation.asked, 0);
  EXPECT_EQ(watcher.seen().size(), 1u);  // nothing more went wrong
  EXPECT_FALSE(grid()->verticalScrollBar()->isVisible());
  // The blank line is drawn: grid lines under the title row, no mark.
  const QImage shot = grid()->indicator()->grab().toImage();
  EXPECT_EQ(whitePixels(shot, QRect(0, 0, 10, grid()->rowHeight(0) - 1)), 0);
  EXPECT_EQ(model()->rowCount(), 1);
}

TEST_F(GridLook, AnEmptyCatalogueShowsOneBlankLineWhereTypingBeginsANewRowAndCtrlDeleteDoesNothing) {
  start({});
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
  EXPECT_EQ(lines(), QStringList{QStringLiteral(" ")});
  EXPECT_EQ(currentCell(), QStringLiteral("0:MO"));
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(confirmation.asked, 0);
  EXPECT_TRUE(watcher.seen().empty());
  type(QStringLiteral("07"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Insert);
  EXPECT_EQ(lines(), QStringList{QStringLiteral("*")});
  ASSERT_NE(grid()->cellEditor(), nullptr);
  EXPECT_EQ(grid()->cellEditor()->text(), QStringLiteral("07"));
  press(Qt::Key_Return);
  EXPECT_EQ(table().fieldValue("MO"), std::optional<std::string>("07"));
  EXPECT_EQ(cell(0, kMonthColumn), QStringLiteral("July"));
  EXPECT_TRUE(watcher.seen().empty());
}

}  // namespace
