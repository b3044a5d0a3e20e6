// The main window on a small catalogue, shown and active, with the grid
// holding the focus: what the user has in front of them at start. Keys go to
// the widget with the focus (the cell editor when it is open), as a
// keyboard's would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "BoxWatcher.h"
#include "Eventually.h"
#include "ScratchFolder.h"
#include "catalogue/MonthNames.h"
#include "engine/Table.h"
#include "engine/TableDefinition.h"
#include "window/DeleteConfirmation.h"
#include "window/DigestGrid.h"
#include "window/DigestGridModel.h"
#include "window/MaintDigestUnit.h"

// One article: month, year, page, title; KEY and MONTH are derived as the
// Add command derives them.
struct Article {
  std::string mo, year, page, title;
};

inline dbf::TableDefinition gridCatalogueDefinition(bool uniqueKey = false) {
  dbf::TableDefinition definition;
  definition.fields = {{"MO", 'C', 2, 0},  {"YEAR", 'C', 4, 0},   {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
                       {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}, {"SHORTTITLE", 'C', 50, 0}};
  definition.tags = {{"KEY", "KEY", "", uniqueKey, false}};
  return definition;
}

// Writes the articles in the order given (not key order) into TBLVTDIG.DBF.
inline void writeArticles(const std::filesystem::path& folder, const std::vector<Article>& articles,
                          bool uniqueKey = false) {
  dbf::TableBuilder builder((folder / "TBLVTDIG.DBF").string(), gridCatalogueDefinition(uniqueKey));
  for (const Article& a : articles) {
    dbf::Record r = builder.blankRecord();
    r.setValue(0, a.mo);
    r.setValue(1, a.year);
    r.setValue(2, a.title);
    r.setValue(3, a.page);
    r.setValue(4, a.year + a.mo + a.page);
    for (const auto& m : vtdig::MonthNames) {
      if (a.mo == m.key) r.setValue(6, std::string(m.name));
    }
    builder.add(r);
  }
  builder.finish();
}

// Three articles out of key order; in key order their keys are 19850103,
// 19900512, 20011140 (titles Alpha, Beta, Gamma).
inline const std::vector<Article> kThree = {
    {"05", "1990", "12", "Beta"},
    {"01", "1985", "03", "Alpha"},
    {"11", "2001", "40", "Gamma"},
};

// The file as another program reads it: "KEY TITLE" per live record, in
// physical order.
inline QStringList fileRows(const std::filesystem::path& folder) {
  QStringList out;
  auto t = dbf::Table::open((folder / "TBLVTDIG.DBF").string(), dbf::OpenOptions{true, false, {}});
  for (std::uint32_t r = 1; r <= t->recordCount(); ++r) {
    const dbf::Record rec = t->readRecord(r);
    if (rec.isDeleted()) continue;
    out << QString::fromStdString(rec.value(4).value_or("") + " " + rec.value(2).value_or(""));
  }
  return out;
}

// Answers the delete question in place of the user, counting the questions.
struct ScriptedConfirmation : vtdig::DeleteConfirmation {
  bool answer = true;
  int asked = 0;
  bool confirmDelete() override {
    ++asked;
    return answer;
  }
};

class GridTest : public ::testing::Test {
 protected:
  // Writes the catalogue, then starts the window on it.
  void start(const std::vector<Article>& articles, bool uniqueKey = false) {
    writeArticles(folder.path(), articles, uniqueKey);
    startOnFolder();
  }
  // Starts the window on whatever the folder holds.
  void startOnFolder() {
    // Add's own command is not what is under test here; Exit's is kept.
    QObject::disconnect(window.AddButton, &QPushButton::clicked, nullptr, nullptr);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(eventually([&] { return window.DigestTable.active() || !watcher.seen().empty(); }));
    grid()->setDeleteConfirmation(&confirmation);
  }

  // The user goes on once the window is active again after a box (the
  // platform hands the activation back on its own time).
  void backFromTheBox() {
    ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == &window; }));
  }

  vtdig::DigestGrid* grid() { return window.DBGrid1; }
  QAbstractItemModel* model() { return window.DBGrid1->model(); }
  vtdig::DigestTable& table() { return window.DigestTable; }

  // A key as the keyboard sends it: to the widget with the focus.
  // After a box the platform gives the focus back on its own time.
  static QWidget* focusTarget() {
    eventually([] { return QApplication::focusWidget() != nullptr; });
    return QApplication::focusWidget();
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int times = 1) {
    for (int i = 0; i < times; ++i) {
      QWidget* target = focusTarget();
      ASSERT_NE(target, nullptr);
      QTest::keyClick(target, key, modifiers);
    }
  }
  // Each character to whichever widget has the focus by then: the first one
  // typed into the grid opens the editor, which takes the rest.
  void type(const QString& text) {
    for (const QChar c : text) {
      QWidget* target = focusTarget();
      ASSERT_NE(target, nullptr);
      if (c.unicode() < 0x80) {
        QTest::keyClicks(target, QString(c));
      } else {  // no key of its own on the test keyboard: the text alone, as an input method sends it
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
  }

  // The lines as the user sees them: the indicator's mark (">" browsing,
  // "I" editing, "*" inserting, " " none), then the KEY column's text.
  QStringList lines() {
    QStringList out;
    for (int r = 0; r < model()->rowCount(); ++r) {
      const QVariant mark = model()->headerData(r, Qt::Vertical, vtdig::DigestGridModel::MarkRole);
      QString m = QStringLiteral(" ");
      if (mark.isValid()) {
        switch (static_cast<vtdig::DigestState>(mark.toInt())) {
          case vtdig::DigestState::Browse: m = QStringLiteral(">"); break;
          case vtdig::DigestState::Edit: m = QStringLiteral("I"); break;
          case vtdig::DigestState::Insert: m = QStringLiteral("*"); break;
          case vtdig::DigestState::Closed: break;
        }
      }
      out << m + model()->index(r, kKeyColumn).data().toString();
    }
    return out;
  }
  // The current cell: its line and its column's field name.
  QString currentCell() {
    const QModelIndex i = grid()->currentIndex();
    if (!i.isValid()) return QStringLiteral("none");
    const auto& c = vtdig::DigestGridModel::columns()[static_cast<std::size_t>(i.column())];
    return QString::number(i.row()) + QLatin1Char(':') + QString::fromLatin1(vtdig::digestField(c.field).name.data());
  }
  QString cell(int line, int column) { return model()->index(line, column).data().toString(); }
  // The centre of a cell, in the viewport's coordinates.
  QPoint cellCentre(int line, int column) { return grid()->visualRect(model()->index(line, column)).center(); }
  void click(int line, int column) {
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(line, column));
  }

  // Display columns: MO, YEAR, PAGE, TITLE, SHORTTITLE, KEY, MONTH, REVKEY.
  static constexpr int kMoColumn = 0;
  static constexpr int kYearColumn = 1;
  static constexpr int kPageColumn = 2;
  static constexpr int kTitleColumn = 3;
  static constexpr int kKeyColumn = 5;
  static constexpr int kMonthColumn = 6;

  ScratchFolder folder;
  BoxWatcher watcher;
  ScriptedConfirmation confirmation;
  vtdig::TMaintDigest window;
};

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name().toStdString(); }
