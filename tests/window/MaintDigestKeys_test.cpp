/*
 * Checks the keyboard behaviour of TMaintDigest and, separately, the desktop entry that describes
 * the program. The fixture shows the window over a folder with no articles, so opening the table
 * fails and one error box appears; the tests start only after that box has been seen. With the
 * buttons' own commands disconnected, a press is either just counted by a spy or runs a handler
 * the test connects itself. Focus is then moved and keys are sent to see which widget ends up with
 * it.
 */
#include "window/MaintDigestUnit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "window/Application.h"
#include "window/DispatchGuard.h"

#include "BoxWatcher.h"
#include "Eventually.h"
#include "ScratchFolder.h"

using vtdig::TMaintDigest;

namespace {

// Members are destroyed in reverse order, so the window goes first, while the watcher and the
// folder still exist.
class MaintDigestKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buttons' own commands are not what is under test here.
    QObject::disconnect(window.ExitButton, &QPushButton::clicked, nullptr, nullptr);
    QObject::disconnect(window.AddButton, &QPushButton::clicked, nullptr, nullptr);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Waiting here keeps the opening error out of the tests: a box arriving later would take the
    // focus and upset the counts. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(eventually([&] { return watcher.seen().size() == 1u; }));  // the failed open, closed
  }

  void focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    // Stops a key test from blaming the key when the widget never got the focus in the first
    // place.
    ASSERT_TRUE(w->hasFocus()) << w->objectName().toStdString();
  }

  ScratchFolder folder;
  BoxWatcher watcher;
  TMaintDigest window;
};

}  // namespace

TEST_F(MaintDigestKeys, TheFocusStartsOnTheGridAndTabGoesRoundTheWindow) {
  EXPECT_EQ(QApplication::focusWidget(), window.DBGrid1);
  const QList<QWidget*> ring = {window.AddButton, window.ExitButton, window.MoEdit,   window.YearEdit,
                                window.PageEdit,  window.TitleEdit,  window.DBGrid1};
  // The first entry is focused by hand, so the loop starts at 1: Tab from AddButton must reach
  // ExitButton, and the sixth Tab, from TitleEdit, must reach the grid.
  focus(window.AddButton);
  for (int i = 1; i < ring.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ring[i]) << i;
  }
  // The grid keeps Tab and Shift+Tab.
  QTest::keyClick(window.DBGrid1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window.DBGrid1);
  QTest::keyClick(window.DBGrid1, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), window.DBGrid1);
  // Backwards from the first button of the panel.
  focus(window.MoEdit);
  QTest::keyClick(window.MoEdit, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), window.ExitButton);
  QTest::keyClick(window.ExitButton, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), window.AddButton);
  // Going backwards wraps from the first button to the grid, although the grid itself does not
  // give the focus up on either key.
  QTest::keyClick(window.AddButton, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), window.DBGrid1);
}

TEST_F(MaintDigestKeys, AccessKeysPressTheirButtonFromEverywhereWithoutMovingTheFocus) {
  struct Case {
    const char* focusName;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int addPresses;
    int exitPresses;
  };
  // Each row gives the focused widget, the key, and the presses expected of Add and Exit. For
  // example, a plain A with ExitButton focused must press Add once and Exit not at all, while the
  // same key in TitleEdit presses neither.
  const Case cases[] = {
      {"DBGrid1", Qt::Key_A, Qt::AltModifier, 1, 0},   {"DBGrid1", Qt::Key_X, Qt::AltModifier, 0, 1},
      {"MoEdit", Qt::Key_A, Qt::AltModifier, 1, 0},    {"TitleEdit", Qt::Key_X, Qt::AltModifier, 0, 1},
      {"ExitButton", Qt::Key_A, Qt::AltModifier, 1, 0},
      // A letter alone presses a button only while a button has the focus.
      {"AddButton", Qt::Key_X, Qt::NoModifier, 0, 1},   {"ExitButton", Qt::Key_A, Qt::NoModifier, 1, 0},
      {"ExitButton", Qt::Key_A, Qt::ShiftModifier, 1, 0}, {"TitleEdit", Qt::Key_A, Qt::NoModifier, 0, 0},
      {"DBGrid1", Qt::Key_X, Qt::NoModifier, 0, 0},
      // Enter and Space press the focused button; Enter elsewhere presses none.
      {"AddButton", Qt::Key_Return, Qt::NoModifier, 1, 0}, {"ExitButton", Qt::Key_Enter, Qt::KeypadModifier, 0, 1},
      {"ExitButton", Qt::Key_Space, Qt::NoModifier, 0, 1}, {"MoEdit", Qt::Key_Return, Qt::NoModifier, 0, 0},
      {"TitleEdit", Qt::Key_Return, Qt::NoModifier, 0, 0}, {"DBGrid1", Qt::Key_Return, Qt::NoModifier, 0, 0},
  };
  for (const Case& c : cases) {
    // The lookup goes by object name, so the names in the table must match those set on the
    // widgets.
    QWidget* target = window.client()->findChild<QWidget*>(QString::fromLatin1(c.focusName));
    ASSERT_NE(target, nullptr);
    focus(target);
    // New spies for each case start their counts at zero, so presses from earlier rows do not
    // carry over.
    QSignalSpy add(window.AddButton, &QPushButton::clicked);
    QSignalSpy exit(window.ExitButton, &QPushButton::clicked);
    QTest::keyClick(target, c.key, c.modifiers);
    const std::string what = std::string(c.focusName) + " key " + std::to_string(c.key);
    EXPECT_EQ(add.count(), c.addPresses) << what;
    EXPECT_EQ(exit.count(), c.exitPresses) << what;
    EXPECT_EQ(QApplication::focusWidget(), target) << what;
  }
}

TEST_F(MaintDigestKeys, AfterTheErrorBoxTheFocusIsBackWhereTheUserWas) {
  // SetUp removed the button's own command, so this is the only handler. The wrapper turns the
  // exception into an error box instead of letting it pass through Qt's event dispatch, and the
  // box text gains a final full stop that the thrown text lacks.
  QObject::connect(window.AddButton, &QPushButton::clicked, &window, vtdig::DispatchGuard::wrap([] {
                     throw std::runtime_error("DigestTable: Cannot perform this operation on a closed dataset");
                   }));
  for (QWidget* w : {static_cast<QWidget*>(window.TitleEdit), static_cast<QWidget*>(window.DBGrid1),
                     static_cast<QWidget*>(window.MoEdit)}) {
    focus(w);
    // The watcher has already seen the box from the failed open, so the check counts from here and
    // not from zero.
    const size_t before = watcher.seen().size();
    QTest::keyClick(w, Qt::Key_A, Qt::AltModifier);
    ASSERT_EQ(watcher.seen().size(), before + 1) << w->objectName().toStdString();
    EXPECT_EQ(watcher.seen().back().text,
              QStringLiteral("DigestTable: Cannot perform this operation on a closed dataset."));
    // The platform hands the activation back on its own time.
    ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == &window; }));
    // This must follow the wait above, since QApplication reports no focus widget while none of
    // its windows is active.
    EXPECT_EQ(QApplication::focusWidget(), w) << w->objectName().toStdString();
    EXPECT_TRUE(window.isEnabled());
  }
}

// Docks and task switchers find the program through its desktop entry, which
// must name the title and the window class the running program announces.
TEST(DesktopEntry, NamesTheApplicationTitleAndTheProgramsWindowClass) {
  // The path starts from this source file, two folders up to the project root, so the test needs
  // the source tree to be present when it runs.
  const auto file = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "resources" / "vtdig.desktop";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  QStringList lines;
  for (std::string line; std::getline(in, line);) lines << QString::fromStdString(line);
  // Qt keeps the desktop file name without its suffix, so the suffix is added before comparing.
  EXPECT_EQ(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"), QStringLiteral("vtdig.desktop"));
  const QStringList expected = {QStringLiteral("Name=") + vtdig::Application::title(),
                                QStringLiteral("StartupWMClass=") + QCoreApplication::applicationName(),
                                QStringLiteral("Icon=vtdig"), QStringLiteral("Exec=vtdig"),
                                QStringLiteral("Type=Application")};
  for (const QString& want : expected) {
    // Whole lines are compared, so an extra space or different case fails, while the order of the
    // lines and any further entries do not matter.
    EXPECT_TRUE(lines.contains(want)) << want.toStdString();
  }
}
