#include "window/ErrorBox.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "BoxWatcher.h"
#include "window/Application.h"
#include "window/DispatchGuard.h"

using vtdig::ErrorBox;

TEST(ErrorBoxText, FullStopOnlyAfterACharacterAboveTheFullStop) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"Table does not exist", "Table does not exist."},
      {"Delete record?", "Delete record?."},  // "?" is 0x3F, above the full stop
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"(see above)", "(see above)"},
      {"ends in a blank ", "ends in a blank "},
      {"line\n", "line\n"},
      {"50%", "50%"},
      {"a-", "a-"},
      {"x/", "x/."},  // "/" is 0x2F, just above
      {"", ""},
      {"Index: KEY", "Index: KEY."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorBox::textFor(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
  }
}

namespace {
// A widget whose key handler fails the way a table operation does.
class ThrowingWidget : public QWidget {
 protected:
  void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("DigestTable: Field 'X' not found"); }
};
}  // namespace

TEST(ErrorBox, AnErrorFromAConnectedHandlerShowsTheBoxAndTheProgramGoesOn) {
  QWidget window;
  auto* button = new QPushButton("Go", &window);
  int after = 0;
  QObject::connect(button, &QPushButton::clicked, &window, vtdig::DispatchGuard::wrap([&after] {
                     throw std::runtime_error("Cannot modify a read-only dataset");
                     ++after;  // never reached: the handler is abandoned at the error
                   }));
  window.show();
  BoxWatcher watcher;
  button->click();
  ASSERT_EQ(watcher.seen().size(), 1u);
  const SeenBox& box = watcher.seen()[0];
  EXPECT_EQ(box.caption, QStringLiteral("Maintain Veltrane Digest Archival"));
  EXPECT_EQ(box.text, QStringLiteral("Cannot modify a read-only dataset."));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(window.isVisible());
  button->click();  // and again: nothing was left broken
  EXPECT_EQ(watcher.seen().size(), 2u);
}

TEST(ErrorBox, AnErrorFromAnEventHandlerIsCaughtAtTheApplicationsDispatch) {
#if defined(__SANITIZE_ADDRESS__)
  // Qt's own frames are built without exception support, so an error that
  // unwinds through them skips their cleanups (here the receiver's guard
  // pointer is never released): the reason every handler the program connects
  // is guarded before Qt sees the error, and notify() is only the last line.
  __lsan::ScopedDisabler qtLeaksOnUnwind;
#endif
  ThrowingWidget widget;
  widget.show();
  BoxWatcher watcher;
  QTest::keyClick(&widget, Qt::Key_Q);
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("DigestTable: Field 'X' not found."));
  EXPECT_EQ(watcher.seen()[0].caption, vtdig::Application::title());
  EXPECT_TRUE(widget.isVisible());
}

TEST(ErrorBox, AnEmptyMessageGivesAnEmptyBox) {
  BoxWatcher watcher;
  vtdig::DispatchGuard::run([] { throw std::runtime_error(""); });
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_EQ(watcher.seen()[0].text, QString());
  EXPECT_EQ(watcher.seen()[0].icon, QMessageBox::Critical);
}

TEST(ErrorBox, AShortMessageStillShowsTheWholeCaption) {
  // The title bar also holds the box's icon and its close, minimise and
  // maximise buttons, and window managers draw the caption in a bold face.
  QFont bold = QApplication::font();
  bold.setBold(true);
  const int captionWidth = QFontMetrics(bold).horizontalAdvance(vtdig::Application::title());
  for (const char* message : {"", "No", "Table does not exist"}) {
    BoxWatcher watcher;
    vtdig::DispatchGuard::run([message] { throw std::runtime_error(message); });
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_GE(watcher.seen()[0].size.width(), captionWidth + 100) << message;
  }
}
