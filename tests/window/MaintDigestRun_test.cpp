#include "window/MaintDigestUnit.h"

#include <gtest/gtest.h>

#include <QTest>
#include <optional>
#include <stdexcept>

#include "BoxWatcher.h"
#include "Eventually.h"
#include "FileRecords.h"
#include "ScratchFolder.h"
#include "ThreeArticles.h"
#include "window/Application.h"
#include "window/ErrorBox.h"
#include "window/LastResort.h"

using vtdig::TMaintDigest;

namespace {

// The message the table gives for an open in the current folder.
QString openFailure() {
  vtdig::DigestTable table;
  try {
    table.setActive(true);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

void activate(QWidget* w) {
  w->activateWindow();
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

size_t boxesWithText(const BoxWatcher& watcher, const QString& text) {
  size_t n = 0;
  for (const SeenBox& b : watcher.seen()) n += b.text == text;
  return n;
}

}  // namespace

TEST(MaintDigestRun, WithoutACatalogueOneBoxShowsTheEnginesMessageAndItNeverComesBack) {
  ScratchFolder folder;
  const QString message = openFailure();
  ASSERT_FALSE(message.isEmpty());
  const QString shown = vtdig::ErrorBox::textFor(message);

  BoxWatcher watcher;
  TMaintDigest window;
  window.show();
  activate(&window);
  ASSERT_TRUE(eventually([&] { return watcher.seen().size() == 1u; }));
  EXPECT_EQ(watcher.seen()[0].text, shown);
  EXPECT_EQ(watcher.seen()[0].caption, QStringLiteral("Maintain Veltrane Digest Archival"));
  EXPECT_EQ(watcher.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(window.DigestTable.state(), vtdig::DigestState::Closed);
  EXPECT_EQ(window.DBGrid1->model()->rowCount(), 1);  // one blank line
  EXPECT_EQ(window.DBGrid1->model()->index(0, 0).data().toString(), QString());
  EXPECT_TRUE(window.isVisible());

  // The activation comes again after each of these; the open does not.
  QMessageBox::information(&window, vtdig::Application::title(), QStringLiteral("A plain box"));
  QWidget other;
  other.setWindowTitle(QStringLiteral("another program"));
  other.show();
  activate(&other);
  activate(&window);
  window.showMinimized();
  QApplication::processEvents();
  window.showNormal();
  activate(&window);
  QApplication::processEvents();
  EXPECT_EQ(boxesWithText(watcher, shown), 1u);
  EXPECT_EQ(watcher.seen().size(), 2u);  // the error box and the plain box
}

TEST(MaintDigestRun, ExitEndsTheLoopWithStatusZeroAfterAFailedOpen) {
  ScratchFolder folder;
  BoxWatcher watcher;
  QApplication::setQuitOnLastWindowClosed(true);
  bool closedTable = false;
  const int status = vtdig::LastResort::run([&] {
    TMaintDigest window;
    window.show();
    window.activateWindow();
    // Once the error box has come and gone, the user presses Exit.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
      if (!watcher.seen().empty() && QApplication::activeModalWidget() == nullptr) {
        poll.stop();
        window.ExitButton->click();
        closedTable = window.DigestTable.state() == vtdig::DigestState::Closed;
      }
    });
    poll.start(0);
    return QApplication::exec();
  });
  QApplication::setQuitOnLastWindowClosed(false);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(closedTable);
  EXPECT_EQ(watcher.seen().size(), 1u);
}

TEST(MaintDigestRun, AnExitTypedAheadOfTheFirstActivationOpensNothing) {
  // The user's Alt+X can be waiting in the queue when the window is first
  // activated; the window is gone by the time the open would run.
  ScratchFolder folder;  // no catalogue: an open would show its box
  BoxWatcher watcher;
  TMaintDigest window;
  window.show();
  QApplication::setActiveWindow(&window);
  window.ExitButton->click();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(watcher.seen().empty());
  EXPECT_EQ(window.DigestTable.state(), vtdig::DigestState::Closed);
  EXPECT_FALSE(window.isVisible());
}

TEST(MaintDigestRun, TheCloseBoxClosesTheWindowWithoutAQuestion) {
  ScratchFolder folder;
  BoxWatcher watcher;
  TMaintDigest window;
  window.show();
  activate(&window);
  ASSERT_TRUE(eventually([&] { return watcher.seen().size() == 1u; }));
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(watcher.seen().size(), 1u);
}

// A new row typed into the grid and not saved is not in the file once the
// program has ended, whichever way the window was closed, and nothing asks.
TEST(MaintDigestRun, ANewRowTypedButNotSavedIsDroppedByExitAndByTheCloseBox) {
  struct Case {
    const char* name;
    void (*close)(TMaintDigest&);
  };
  const Case cases[] = {
      {"Alt+X", [](TMaintDigest&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::AltModifier); }},
      {"the close box", [](TMaintDigest& w) { EXPECT_TRUE(w.close()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeThreeArticles(folder.path());
    const std::vector<std::string> before = fileRecords("TBLVTDIG.DBF");
    BoxWatcher watcher;
    std::optional<TMaintDigest> window(std::in_place);
    window->show();
    activate(&*window);
    ASSERT_TRUE(eventually([&] { return window->DigestTable.active(); }));
    QTest::keyClick(window->DBGrid1, Qt::Key_Insert);
    QTest::keyClicks(QApplication::focusWidget(), "07");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "1999");
    ASSERT_EQ(window->DigestTable.state(), vtdig::DigestState::Insert);
    ASSERT_TRUE(window->DigestTable.isModified());
    c.close(*window);
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    window.reset();  // the end sequence: the window and its table destroyed
    EXPECT_EQ(fileRecords("TBLVTDIG.DBF"), before);
    EXPECT_TRUE(watcher.seen().empty());
  }
}

TEST(MaintDigestRun, OnlyTheFirstWindowIsTheProgramWideReference) {
  TMaintDigest first;
  {
    TMaintDigest second;
    EXPECT_EQ(vtdig::MaintDigest, &first);
  }
  EXPECT_EQ(vtdig::MaintDigest, &first);
}
