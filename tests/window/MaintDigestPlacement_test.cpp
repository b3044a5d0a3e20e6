// Where the window opens on screens of several sizes: at its designed place
// where its frame fits, moved up and left just enough where it does not, at
// the top-left corner of a screen smaller than the frame. The screen is fixed
// when the application object starts, so the test runs itself again per
// screen, on an offscreen screen of that size, and reads where the window
// opened from the child's output.
#include "window/MaintDigestUnit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <fstream>

#include "BoxWatcher.h"
#include "ScratchFolder.h"

using vtdig::TMaintDigest;

namespace {

constexpr const char* kChildVariable = "VTDIG_PLACEMENT_CHILD";

struct Placed {
  bool ran = false;
  QPoint position;
  bool withinScreen = false;
  QString output;
};

Placed openOn(int width, int height, int scale) {
  ScratchFolder folder;
  const std::string config = QDir::current().filePath(QStringLiteral("screen.json")).toStdString();
  std::ofstream(config) << "{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": " << width
                        << ", \"height\": " << height << ", \"logicalDpi\": 96, \"dpr\": 1}]}\n";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + QString::fromStdString(config));
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
  env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=MaintDigestPlacement.*")});
  Placed placed;
  if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit) return placed;
  placed.output = QString::fromLocal8Bit(child.readAll());
  const auto match = QRegularExpression(QStringLiteral("placed (-?\\d+),(-?\\d+) (inside|outside)")).match(placed.output);
  if (!match.hasMatch()) return placed;
  placed.ran = true;
  placed.position = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
  placed.withinScreen = match.captured(3) == QStringLiteral("inside");
  return placed;
}

}  // namespace

TEST(MaintDigestPlacement, TheFrameOpensAtItsDesignedPlaceWhereItFitsAndMovesUpAndLeftWhereItDoesNot) {
  if (qEnvironmentVariableIsSet(kChildVariable)) {
    // The child: opens the window on the screen it was given and prints
    // where its frame is, and whether the frame lies on the screen's area.
    ScratchFolder folder;
    BoxWatcher watcher;
    TMaintDigest window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect frame = window.frameGeometry();
    const QRect area = window.screen()->availableGeometry();
    const qreal ratio = window.devicePixelRatio();
    EXPECT_EQ(window.size(), QSize(qRound(1115 / ratio), qRound(629 / ratio)));  // never shrunk to fit
    std::printf("placed %d,%d %s\n", window.x(), window.y(), area.contains(frame) ? "inside" : "outside");
    std::fflush(stdout);
    return;
  }
  struct Case {
    int width, height, scale;
    QPoint expected;  // in the screen's logical pixels
    bool frameFits;   // the frame lies wholly on the screen
  };
  const Case cases[] = {
      {1920, 1080, 1, {205, 112}, true},  // fits: the designed place to the pixel
      {1328, 768, 1, {205, 112}, true},   // just fits
      {1280, 800, 1, {157, 112}, true},   // too narrow: left by 48, not up
      {1280, 720, 1, {157, 64}, true},    // too narrow and too low: left and up
      {1024, 600, 1, {0, 0}, false},      // smaller than the frame: the corner
      {2560, 1600, 2, {103, 56}, true},   // a denser screen, designed place halved
      {1280, 800, 2, {78, 56}, true},     // denser and narrow: 640 logical wide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.scale) + "x");
    const Placed placed = openOn(c.width, c.height, c.scale);
    ASSERT_TRUE(placed.ran) << placed.output.toStdString();
    EXPECT_EQ(placed.position, c.expected) << placed.output.toStdString();
    EXPECT_EQ(placed.withinScreen, c.frameFits) << placed.output.toStdString();
  }
}
