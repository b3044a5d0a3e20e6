#include "window/MaintDigestUnit.h"

#include <gtest/gtest.h>

#include <QTest>

#include "BoxWatcher.h"
#include "Eventually.h"
#include "ScratchFolder.h"
#include "engine/Table.h"
#include "engine/TableDefinition.h"

using vtdig::TMaintDigest;

namespace {

// Three articles written out of key order, as the catalogue's own layout.
void writeCatalogue(const std::filesystem::path& folder) {
  dbf::TableDefinition definition;
  definition.fields = {{"MO", 'C', 2, 0},  {"YEAR", 'C', 4, 0},   {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
                 {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}, {"SHORTTITLE", 'C', 50, 0}};
  definition.tags = {{"KEY", "KEY", "", false, false}};
  dbf::TableBuilder builder((folder / "TBLVTDIG.DBF").string(), definition);
  const char* rows[][8] = {
      {"05", "1990", "Beta", "12", "19900512", "", "May", "B"},
      {"01", "1985", "Alpha", "03", "19850103", "30105891", "January", ""},
      {"11", "2001", "Gamma", "40", "20011140", "", "November", ""},
  };
  for (const auto& row : rows) {
    dbf::Record r = builder.blankRecord();
    for (std::size_t i = 0; i < 8; ++i) r.setValue(i, row[i]);
    builder.add(r);
  }
  builder.finish();
}

}  // namespace

TEST(MaintDigestCatalogue, TheGridShowsTheCatalogueInKeyOrderOnceTheWindowIsActiveAndExitClosesIt) {
  ScratchFolder folder;
  writeCatalogue(folder.path());
  BoxWatcher watcher;
  TMaintDigest window;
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
  QAbstractItemModel* model = window.DBGrid1->model();
  ASSERT_EQ(model->rowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(model->index(r, c).data().toString().trimmed(), expected[r][c]) << r << "," << c;
    }
  }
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
