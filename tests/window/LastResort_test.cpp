#include "window/LastResort.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <stdexcept>

#include "BoxWatcher.h"

namespace {
struct WindowNotMade : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace

TEST(LastResort, AnErrorOutsideAnyDispatchShowsApplicationErrorAndGivesStatusOne) {
  BoxWatcher watcher;
  const int status = vtdig::LastResort::run([]() -> int { throw WindowNotMade("Out of resources"); });
  EXPECT_EQ(status, 1);
  ASSERT_EQ(watcher.seen().size(), 1u);
  const SeenBox& box = watcher.seen()[0];
  EXPECT_EQ(box.caption, QStringLiteral("Application Error"));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
  const QRegularExpression shape(QStringLiteral(
      "^Exception \\(anonymous namespace\\)::WindowNotMade in module window_tests at [0-9A-F]{8}\\.\nOut of resources\\.$"));
  EXPECT_TRUE(shape.match(box.text).hasMatch()) << box.text.toStdString();
}

TEST(LastResort, ANormalEndPassesTheStatusThroughWithoutABox) {
  BoxWatcher watcher;
  EXPECT_EQ(vtdig::LastResort::run([] { return 0; }), 0);
  EXPECT_TRUE(watcher.seen().empty());
}

TEST(LastResort, TextNamesKindProgramAddressThenTheMessage) {
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"Table does not exist", "Exception dbf::EngineError in module vtdig at 0002F2A7.\nTable does not exist."},
      {"Why?", "Exception dbf::EngineError in module vtdig at 0002F2A7.\nWhy?."},
      {"", "Exception dbf::EngineError in module vtdig at 0002F2A7.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vtdig::LastResort::textFor("dbf::EngineError", "vtdig", 0x2F2A7, QString::fromUtf8(c.message)),
              QString::fromUtf8(c.expected));
  }
}
