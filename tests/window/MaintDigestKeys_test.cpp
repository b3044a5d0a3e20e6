#include "window/MaintDigestUnit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "BoxWatcher.h"
#include "ScratchFolder.h"

using vtdig::TMaintDigest;

namespace {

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
    QTRY_COMPARE(watcher.seen().size(), 1u);  // the failed open, closed
  }

  void focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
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
    QWidget* target = window.client()->findChild<QWidget*>(QString::fromLatin1(c.focusName));
    ASSERT_NE(target, nullptr);
    focus(target);
    QSignalSpy add(window.AddButton, &QPushButton::clicked);
    QSignalSpy exit(window.ExitButton, &QPushButton::clicked);
    QTest::keyClick(target, c.key, c.modifiers);
    const std::string what = std::string(c.focusName) + " key " + std::to_string(c.key);
    EXPECT_EQ(add.count(), c.addPresses) << what;
    EXPECT_EQ(exit.count(), c.exitPresses) << what;
    EXPECT_EQ(QApplication::focusWidget(), target) << what;
  }
}
