// The window's commands as a user drives them with real keys: Find (Ctrl+F,
// Enter, F3, Shift+F3, Esc), Go to (Ctrl+G), the grid's menu (the Menu key,
// Shift+F10, the right button) with Export and Import, Undo delete
// (Ctrl+Shift+Z) and the Keys box (F1), and the same list of keys in the
// README and the manual page.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTreeWidget>
#include <fstream>
#include <functional>
#include <sstream>

#include "GridFixture.h"
#include "catalogue/CsvReader.h"
#include "window/CatalogueCommands.h"
#include "window/FindBox.h"
#include "window/GoToBox.h"
#include "window/GridMenu.h"
#include "window/ImportSummaryBox.h"
#include "window/KeyList.h"
#include "window/KeysBox.h"
#include "window/MaskEdit.h"

namespace {

using vtdig::FindBox;

// Answers the next modal box of type Box (not a message box: BoxWatcher
// answers those) from inside its own loop, once, as a user would.
template <class Box>
class AnswerModal : public QObject {
 public:
  explicit AnswerModal(std::function<void(Box*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
      // Once it is up and has the keys, as the user finds it.
      if (box == nullptr || !box->isVisible() || !box->isActiveWindow() || answered_) return;
      answered_ = true;
      timer_.stop();
      answer_(box);
    });
    timer_.start();
  }
  bool answered() const { return answered_; }

 private:
  std::function<void(Box*)> answer_;
  QTimer timer_;
  bool answered_ = false;
};

// Rows with titles to find, out of key order; in key order their keys are
// 19850103 Alpha Bridges, 19870101 Northern Lights, 19900512 The Bridge,
// 20011140 Gamma Rays, 20050505 Last Word.
const std::vector<Article> kFive = {
    {"05", "1990", "12", "The Bridge"},       {"01", "1985", "03", "Alpha Bridges"},
    {"11", "2001", "40", "Gamma Rays"},       {"01", "1987", "01", "Northern Lights"},
    {"05", "2005", "05", "Last Word"},
};

class Commands : public GridTest {
 protected:
  vtdig::CatalogueCommands& commands() { return *window.commands(); }
  FindBox& findBox() { return *commands().findBox(); }
  QString currentKey() { return QString::fromStdString(table().fieldValue("KEY").value_or("")); }
  // The current row moved to by keys: Ctrl+Home, then Down n times.
  void toRow(int n) {
    press(Qt::Key_Home, Qt::ControlModifier);
    press(Qt::Key_Down, Qt::NoModifier, n);
  }
  void find(const QString& text) {
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return findBox().isVisible() && findBox().input()->hasFocus(); }));
    findBox().input()->selectAll();
    type(text);
    press(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !findBox().isSearching(); }));
  }
  // The Menu key as the desktop's platform (xcb) delivers it: the key, and
  // the keyboard's context-menu request to the widget with the focus. The
  // offscreen platform makes no such request of the key itself; the real
  // key was tried under Xvfb (xdotool key Menu).
  void menuKey() {
    press(Qt::Key_Menu);
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
    QApplication::sendEvent(focusTarget(), &request);
  }
  void closeFindBox() {
    if (!findBox().isVisible()) return;
    QTest::keyClick(findBox().input(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !findBox().isVisible(); }));
    backFromTheBox();
  }
};

TEST_F(Commands, FindMakesCurrentTheNextArticleWhoseTitleHoldsTheTextAndSaysWhenItWrapsOrFindsNone) {
  start(kFive);
  struct Case {
    int from;             // the row current before, in key order
    const char* text;
    const char* current;  // the KEY current after
    QString says;
  };
  const std::vector<Case> cases = {
      {0, "gamma", "20011140", ""},                                 // the middle
      {1, "BRIDGE", "19900512", ""},                                // the next, case ignored
      {3, "word", "20050505", ""},                                  // the last row
      {3, "alpha", "19850103", FindBox::kWrappedOn},                // the first, wrapping
      {4, "bridge", "19850103", FindBox::kWrappedOn},
      {2, "nowhere", "19900512", FindBox::notFound("nowhere")},     // the row stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    toRow(c.from);
    find(QString::fromLatin1(c.text));
    EXPECT_EQ(currentKey(), QString::fromLatin1(c.current));
    EXPECT_EQ(findBox().status()->text(), c.says);
    EXPECT_TRUE(findBox().isVisible()) << "the box stays open";
    EXPECT_TRUE(table().checkInvariants());
    closeFindBox();
  }
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(Commands, FindOpensWithTheLastTextSelectedAndF3FindsOnWithTheBoxClosed) {
  start(kFive);
  find(QStringLiteral("bridge"));
  EXPECT_EQ(currentKey(), QStringLiteral("19900512"));
  closeFindBox();
  EXPECT_EQ(QApplication::focusWidget(), grid());
  press(Qt::Key_F3);  // on, past the end: wraps, and opens the box to say so
  EXPECT_EQ(currentKey(), QStringLiteral("19850103"));
  ASSERT_TRUE(eventually([&] { return findBox().isVisible(); }));
  EXPECT_EQ(findBox().status()->text(), FindBox::kWrappedOn);
  closeFindBox();
  press(Qt::Key_F3, Qt::ShiftModifier);  // back: wraps to the last bridge
  EXPECT_EQ(currentKey(), QStringLiteral("19900512"));
  closeFindBox();
  press(Qt::Key_F3, Qt::ShiftModifier);  // back to the first, no wrap: the box stays shut
  EXPECT_EQ(currentKey(), QStringLiteral("19850103"));
  EXPECT_FALSE(findBox().isVisible());

  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return findBox().input()->hasFocus(); }));
  EXPECT_EQ(findBox().input()->text(), QStringLiteral("bridge"));
  EXPECT_EQ(findBox().input()->selectedText(), QStringLiteral("bridge"));
  QTest::keyClick(findBox().input(), Qt::Key_F3);  // F3 in the box, too
  EXPECT_TRUE(eventually([&] { return currentKey() == QStringLiteral("19900512"); }));
  QTest::keyClick(findBox().input(), Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_TRUE(eventually([&] { return currentKey() == QStringLiteral("19850103"); }));
}

TEST_F(Commands, FindSavesAPendingEditFirstAndARefusedSaveEndsInTheErrorBox) {
  start(kFive, true);  // KEY unique
  press(Qt::Key_Right, Qt::NoModifier, 3);  // TITLE of 19850103
  type(QStringLiteral("Delta Bridges"));    // the editor open, typing not yet written
  find(QStringLiteral("delta"));
  EXPECT_EQ(currentKey(), QStringLiteral("19850103"));
  EXPECT_EQ(table().state(), vtdig::DigestState::Browse);
  EXPECT_TRUE(fileRows(folder.path()).contains(QStringLiteral("19850103 Delta Bridges")));
  closeFindBox();

  // A KEY typed that another row holds: the save is refused, the search
  // never begins, the row keeps its typing.
  press(Qt::Key_Right, Qt::NoModifier, 2);  // KEY
  type(QStringLiteral("19900512"));
  press(Qt::Key_Return);
  find(QStringLiteral("gamma"));
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_TRUE(watcher.seen()[0].text.startsWith(QStringLiteral("Key violation.")));
  EXPECT_EQ(table().state(), vtdig::DigestState::Edit);
  EXPECT_EQ(currentKey(), QStringLiteral("19900512"));
  EXPECT_EQ(lines().front(), QStringLiteral("I19900512"));
}

TEST_F(Commands, ALongSearchShowsItsProgressAndEscStopsIt) {
  // A catalogue that takes more than a slice to walk, none of whose titles match.
  std::vector<Article> many;
  for (int i = 0; i < 150000; ++i) {
    char page[8];
    std::snprintf(page, sizeof page, "%02d", i % 100);
    many.push_back({"01", std::to_string(1900 + i / 100), page, "Row " + std::to_string(i)});
  }
  start(many);
  FindBox::showProgressAfterForTesting(0);
  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return findBox().input()->hasFocus(); }));
  type(QStringLiteral("no such title"));
  QTest::keyClick(findBox().input(), Qt::Key_Return);
  FindBox::showProgressAfterForTesting(250);
  EXPECT_TRUE(findBox().isSearching());
  EXPECT_TRUE(findBox().progress()->isVisible());
  EXPECT_EQ(findBox().status()->text(), FindBox::kSearching);
  QTest::keyClick(findBox().input(), Qt::Key_Escape);
  EXPECT_FALSE(findBox().isSearching());
  EXPECT_EQ(findBox().status()->text(), FindBox::kStopped);
  EXPECT_TRUE(findBox().isVisible()) << "the first Esc stops the search, the box stays";
  EXPECT_EQ(currentKey(), QStringLiteral("19000100"));
  QTest::keyClick(findBox().input(), Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return !findBox().isVisible(); }));
}

TEST_F(Commands, ExitWhileASearchRunsEndsItQuietly) {
  std::vector<Article> many;
  for (int i = 0; i < 150000; ++i) many.push_back({"01", std::to_string(1900 + i / 100), "01", "Row"});
  start(many);
  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return findBox().input()->hasFocus(); }));
  type(QStringLiteral("no such title"));
  QTest::keyClick(findBox().input(), Qt::Key_Return);
  ASSERT_TRUE(findBox().isSearching());
  window.ExitButton->click();
  QTest::qWait(50);  // the search's next slices come and find the table closed
  EXPECT_FALSE(table().active());
  EXPECT_FALSE(findBox().isSearching());
  EXPECT_TRUE(watcher.seen().empty()) << "no box on the way out";
}

TEST_F(Commands, GoToMakesCurrentTheFirstRowOfTheYearOrTheMonthTyped) {
  start(kFive);
  struct Case {
    const char* typed;
    const char* current;
  };
  const std::vector<Case> cases = {
      {"1800", "19850103"},    // before the first row
      {"1986", "19870101"},    // between rows
      {"1990", "19900512"},
      {"199006", "20011140"},  // a year and month after the year's last row
      {"200505", "20050505"},
      {"2099", "20050505"},    // past the last row: the last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    press(Qt::Key_Home, Qt::ControlModifier);
    AnswerModal<vtdig::GoToBox> answer([&](vtdig::GoToBox* box) {
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Go to"));
      EXPECT_EQ(QApplication::focusWidget(), box->input());
      EXPECT_FALSE(box->buttons()->button(QDialogButtonBox::Ok)->isEnabled());
      QTest::keyClicks(box->input(), QString::fromLatin1(c.typed));
      EXPECT_TRUE(box->buttons()->button(QDialogButtonBox::Ok)->isEnabled());
      QTest::keyClick(box->input(), Qt::Key_Return);
    });
    press(Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(currentKey(), QString::fromLatin1(c.current));
    backFromTheBox();
  }
  // Cancel goes nowhere; a year typed in part is not taken.
  press(Qt::Key_Home, Qt::ControlModifier);
  AnswerModal<vtdig::GoToBox> cancel([](vtdig::GoToBox* box) {
    QTest::keyClicks(box->input(), QStringLiteral("19"));
    QTest::keyClick(box->input(), Qt::Key_Return);
    EXPECT_TRUE(box->isVisible());
    box->reject();
  });
  press(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(currentKey(), QStringLiteral("19850103"));
}

TEST_F(Commands, TheMenuKeyShiftF10AndTheRightButtonOpenTheGridsMenu) {
  start(kFive);
  vtdig::GridMenu* menu = commands().menu();
  QStringList entries;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{QStringLiteral("Find…"), QStringLiteral("Go to…"), QStringLiteral("Export as CSV…"),
                                  QStringLiteral("Import from CSV…"), QStringLiteral("Undo delete"),
                                  QStringLiteral("Keys…")}));
  const auto opensAndCloses = [&](const std::function<void()>& ask) {
    ask();
    EXPECT_TRUE(eventually([&] { return menu->isVisible(); }));
    EXPECT_FALSE(commands().undoDeleteAction()->isEnabled()) << "nothing deleted yet";
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !menu->isVisible(); }));
    backFromTheBox();
  };
  opensAndCloses([&] { menuKey(); });
  opensAndCloses([&] { press(Qt::Key_F10, Qt::ShiftModifier); });
  opensAndCloses([&] {
    const QPoint at = cellCentre(2, kTitleColumn);
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, grid()->viewport()->mapToGlobal(at));
    QTest::mouseClick(grid()->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QApplication::sendEvent(grid()->viewport(), &right);
  });
  EXPECT_EQ(currentCell(), QStringLiteral("2:TITLE")) << "the right button made the cell it pressed current";
  EXPECT_TRUE(commands().undoDeleteAction()->isEnabled()) << "the shortcut answers again once the menu is shut";
}

// Picks the menu's entry by keys: Down to it, then Enter.
void chooseFromMenu(QMenu* menu, const QString& entry) {
  for (int i = 0; i < 12 && (menu->activeAction() == nullptr || menu->activeAction()->text() != entry); ++i)
    QTest::keyClick(menu, Qt::Key_Down);
  ASSERT_NE(menu->activeAction(), nullptr);
  ASSERT_EQ(menu->activeAction()->text(), entry);
  QTest::keyClick(menu, Qt::Key_Return);
}

TEST_F(Commands, ExportFromTheMenuWritesWhatTheDumpWouldAndItsNameFieldHasTheFocus) {
  start(kThree);
  menuKey();
  ASSERT_TRUE(eventually([&] { return commands().menu()->isVisible(); }));
  const std::string path = (folder.path() / "out.csv").string();
  AnswerModal<QFileDialog> save([&](QFileDialog* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Export as CSV"));
    QTimer::singleShot(50, box, [box, &path] {
      auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(QApplication::focusWidget(), name);
      EXPECT_EQ(name->selectedText(), QStringLiteral("TBLVTDIG.csv"));
      name->selectAll();
      QTest::keyClicks(name, QString::fromStdString(path));
      QTest::keyClick(name, Qt::Key_Return);
    });
  });
  chooseFromMenu(commands().menu(), QStringLiteral("Export as CSV…"));
  EXPECT_TRUE(save.answered());
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "MO,YEAR,TITLE,PAGE,KEY,REVKEY,MONTH,SHORTTITLE\r\n"
            "01,1985,Alpha,03,19850103,,January,\r\n"
            "05,1990,Beta,12,19900512,,May,\r\n"
            "11,2001,Gamma,40,20011140,,November,\r\n");
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(Commands, ImportFromTheMenuShowsTheRefusedRowsAsksThenSaysWhichLinesWentIn) {
  start(kThree);
  const std::string path = (folder.path() / "in.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "MO,YEAR,PAGE,TITLE,Notes\n03,1995,07,\"Delta, the fourth\",x\n13,1995,08,Bad month,y\n"
           "04,1996,09,Epsilon,z\n";
  }
  AnswerModal<QFileDialog> open([&](QFileDialog* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Import from CSV"));
    QTimer::singleShot(50, box, [box, &path] {
      auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      QTest::keyClicks(name, QString::fromStdString(path));
      QTest::keyClick(name, Qt::Key_Return);
    });
  });
  AnswerModal<vtdig::ImportSummaryBox> ask([](vtdig::ImportSummaryBox* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Import from CSV"));
    EXPECT_EQ(box->text()->text(), QStringLiteral("in.csv: 2 rows will be added. 1 row is refused:"));
    EXPECT_EQ(box->refusedList()->toPlainText(), QStringLiteral("line 3: Invalid Month must be 01-12."));
    EXPECT_EQ(box->questionLabel()->text(), QStringLiteral("Add 2 articles?"));
    box->buttons()->button(QDialogButtonBox::Ok)->click();
  });
  press(Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(eventually([&] { return commands().menu()->isVisible(); }));
  chooseFromMenu(commands().menu(), QStringLiteral("Import from CSV…"));
  EXPECT_TRUE(open.answered());
  EXPECT_TRUE(ask.answered());
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("Added 2 articles: lines 2, 4."));
  EXPECT_EQ(fileRows(folder.path()), (QStringList{"19900512 Beta", "19850103 Alpha", "20011140 Gamma",
                                                  "19950307 Delta, the fourth", "19960409 Epsilon"}));
  backFromTheBox();
  EXPECT_EQ(lines().size(), 5);
}

TEST_F(Commands, AnImportTheEngineRefusesEndsInTheErrorBoxSayingWhatWentIn) {
  start(kThree, true);  // KEY unique: a row of a key the table holds refuses its batch
  const std::string path = (folder.path() / "in.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "MO,YEAR,PAGE,TITLE\n03,1995,07,Delta\n05,1990,12,Beta again\n";
  }
  AnswerModal<QFileDialog> open([&](QFileDialog* box) {
    QTimer::singleShot(50, box, [box, &path] {
      auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      QTest::keyClicks(name, QString::fromStdString(path));
      QTest::keyClick(name, Qt::Key_Return);
    });
  });
  AnswerModal<vtdig::ImportSummaryBox> ask(
      [](vtdig::ImportSummaryBox* box) { box->buttons()->button(QDialogButtonBox::Ok)->click(); });
  press(Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(eventually([&] { return commands().menu()->isVisible(); }));
  chooseFromMenu(commands().menu(), QStringLiteral("Import from CSV…"));
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_EQ(watcher.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("Key violation.\nIndex: KEY\nFile: ") +
                                        QString::fromStdString((folder.path() / "TBLVTDIG.MDX").string()) +
                                        QStringLiteral("\nAdded none of the 2 articles."));
  EXPECT_EQ(fileRows(folder.path()).size(), 3) << "the batch went in whole or not at all";
}

TEST_F(Commands, UndoDeleteBringsTheDeletedRowsBackInTheirPlacesMostRecentFirst) {
  start(kFive);
  const QStringList before = lines();
  // The model: the grid's lines as keys, without the marks.
  const auto keys = [&] {
    QStringList out;
    for (const QString& l : lines()) out << l.mid(1);
    return out;
  };
  QStringList model = keys();
  QStringList deleted;
  for (const int row : {2, 0, 2}) {
    toRow(row);
    deleted << currentKey();
    press(Qt::Key_Delete, Qt::ControlModifier);
    model.removeOne(deleted.back());
    EXPECT_EQ(keys(), model);
  }
  EXPECT_EQ(confirmation.asked, 3);
  while (!deleted.isEmpty()) {
    press(Qt::Key_Home, Qt::ControlModifier);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(currentKey(), deleted.back()) << "the row brought back is current";
    model << deleted.takeLast();
    std::sort(model.begin(), model.end());
    EXPECT_EQ(keys(), model) << "in its place in key order";
  }
  EXPECT_EQ(keys(), QStringList(before).replaceInStrings(QRegularExpression(QStringLiteral("^.")), QString()));
  EXPECT_EQ(fileRows(folder.path()).size(), 5);
  // Nothing left to undo: a beep, no box.
  press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(Commands, F1ShowsEveryKeyAndWhatItDoes) {
  start(kThree);
  QStringList shown;
  AnswerModal<vtdig::KeysBox> keys([&](vtdig::KeysBox* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Keys"));
    QTreeWidget* list = box->list();
    for (int g = 0; g < list->topLevelItemCount(); ++g) {
      QTreeWidgetItem* group = list->topLevelItem(g);
      for (int i = 0; i < group->childCount(); ++i)
        shown << group->text(0) + u'|' + group->child(i)->text(0) + u'|' + group->child(i)->text(1);
    }
    QTest::keyClick(box, Qt::Key_Escape);
  });
  press(Qt::Key_F1);
  EXPECT_TRUE(keys.answered());
  QStringList expected;
  for (const auto& e : vtdig::kKeyList)
    expected << QString::fromUtf8(e.group.data(), static_cast<qsizetype>(e.group.size())) + u'|' +
                    QString::fromUtf8(e.keys.data(), static_cast<qsizetype>(e.keys.size())) + u'|' +
                    QString::fromUtf8(e.what.data(), static_cast<qsizetype>(e.what.size()));
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(shown.filter(QStringLiteral("F6 / Shift+F6")).size() == 1);
}

TEST(KeyListText, TheReadmeAndTheManualPageListEveryKeyAsTheKeysBoxDoes) {
  const std::string root = std::string(VTDIG_FIXTURES) + "/../..";
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string readme = read(root + "/README.md");
  const std::string man = read(root + "/resources/man/vtdig.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty());
  for (const auto& e : vtdig::kKeyList) {
    const std::string keys(e.keys), what(e.what);
    SCOPED_TRACE(keys);
    EXPECT_NE(readme.find("| " + keys + " | " + what + " |"), std::string::npos) << "README.md";
    EXPECT_NE(man.find(".TP\n.B " + keys + "\n" + what + ".\n"), std::string::npos) << "vtdig.1";
  }
}

}  // namespace
