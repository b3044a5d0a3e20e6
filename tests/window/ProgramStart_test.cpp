// The program as started from a shell: --help and --version answered before
// any window exists, and a clear line and status 1 where there is no display
// to show the window on, never Qt's abort and a core dump. Every other
// argument is ignored. On a bare X server (xvfb-run) the window opens its
// table by itself. Runs the program built beside these tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

struct Started {
  bool exited = false;  // ended by itself, not by a signal
  int status = -1;
  QString out;
  QString errors;
};

QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../app/vtdig"); }

// Runs the program with the display variables removed and extra set.
Started start(const QStringList& arguments, const QStringList& set = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
    env.remove(QString::fromLatin1(name));
  for (const QString& pair : set) env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program(), arguments);
  Started s;
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return s;
  }
  s.exited = p.exitStatus() == QProcess::NormalExit;
  s.status = p.exitCode();
  s.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  s.errors = QString::fromLocal8Bit(p.readAllStandardError());
  return s;
}

const QString kHowTo = QStringLiteral(". Start it in a desktop session, or under a virtual display: xvfb-run -a vtdig\n");

}  // namespace

TEST(ProgramStart, HelpAndVersionAreAnsweredWithoutAWindow) {
  if (!QFileInfo::exists(program())) GTEST_SKIP() << "the program is not built";
  const Started help = start({QStringLiteral("--help")});
  EXPECT_TRUE(help.exited);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: vtdig\n"))) << help.out.toStdString();
  EXPECT_TRUE(help.out.contains(QStringLiteral("TBLVTDIG.DBF"))) << help.out.toStdString();
  EXPECT_TRUE(help.errors.isEmpty()) << help.errors.toStdString();
  const Started version = start({QStringLiteral("--version")});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, QStringLiteral("vtdig " VTDIG_VERSION "\n"));
}

TEST(ProgramStart, WithoutADisplayItSaysHowToGetOneInOneLineAndEndsWithStatusOne) {
  if (!QFileInfo::exists(program())) GTEST_SKIP() << "the program is not built";
  struct Case {
    const char* name;
    QStringList arguments;
    QStringList environment;
    QString reason;
  };
  const Case cases[] = {
      {"no display at all", {}, {}, QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set")},
      {"other arguments are ignored", {QStringLiteral("--maximized"), QStringLiteral("TBLVTDIG.DBF")}, {},
       QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set")},
      {"an X display nobody serves", {}, {QStringLiteral("DISPLAY=:4093")},
       QStringLiteral("no X server answers on display :4093; WAYLAND_DISPLAY is not set")},
      {"X asked for by name", {QStringLiteral("-platform"), QStringLiteral("xcb")}, {},
       QStringLiteral("DISPLAY is not set")},
      {"a Wayland compositor that is gone", {},
       {QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("WAYLAND_DISPLAY=/nonexistent/wayland-7")},
       QStringLiteral("no Wayland compositor answers on /nonexistent/wayland-7")},
      // A platform Qt cannot start at all: Qt's own fatal error, caught.
      {"a platform that does not exist", {}, {QStringLiteral("QT_QPA_PLATFORM=nonesuch")},
       QStringLiteral("This application failed to start because no Qt platform plugin could be initialized")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Started s = start(c.arguments, c.environment);
    ASSERT_TRUE(s.exited) << "ended by a signal, or hung";
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(s.out.isEmpty()) << s.out.toStdString();
    EXPECT_TRUE(s.errors.endsWith(QStringLiteral("vtdig: the window needs a display (") + c.reason + QStringLiteral(")") + kHowTo))
        << s.errors.toStdString();
    // Qt names the missing plugin first; every other case is the one line alone.
    if (c.environment.isEmpty() || !c.environment.front().contains(QStringLiteral("nonesuch"))) {
      EXPECT_EQ(s.errors.count(QLatin1Char('\n')), 1) << s.errors.toStdString();
    }
  }
}

namespace {

// True iff another process holds a lock on the byte at offset of path: the
// table's open marker, which every program of ours that has the table open
// holds (format note, "Sharing and posts").
bool lockedElsewhere(const QString& path, off_t offset) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = offset;
  probe.l_len = 1;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace

// xvfb-run gives a bare X server, without a window manager to activate a new
// window; the window opens its table at its first activation, so it must ask
// for one itself, or the grid stays empty until the first click.
TEST(ProgramStart, OnABareXServerTheWindowOpensItsTableWithoutAClick) {
  if (!QFileInfo::exists(program())) GTEST_SKIP() << "the program is not built";
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString maker = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/mkcatalogue");
  if (xvfb.isEmpty() || !QFileInfo::exists(maker)) GTEST_SKIP() << "no Xvfb, or the sample maker is not built";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(QProcess::execute(maker, {dir.path(), QStringLiteral("50")}), 0);

  QProcess server;
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(server.waitForStarted());
  QString display;
  for (int i = 0; i < 100 && !display.endsWith(QLatin1Char('\n')); ++i) {
    server.waitForReadyRead(100);
    display += QString::fromLatin1(server.readAllStandardOutput());
  }
  ASSERT_TRUE(display.endsWith(QLatin1Char('\n'))) << "Xvfb did not say its display";

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display.trimmed());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QProcess window;
  window.setProcessEnvironment(env);
  window.setWorkingDirectory(dir.path());
  window.start(program(), {});
  ASSERT_TRUE(window.waitForStarted());
  bool opened = false;
  for (int i = 0; i < 100 && !opened && window.state() == QProcess::Running; ++i) {
    window.waitForFinished(100);
    opened = lockedElsewhere(dir.filePath(QStringLiteral("TBLVTDIG.DBF")), 0x40000000);
  }
  const QString errors = QString::fromLocal8Bit(window.readAllStandardError());
  window.kill();
  window.waitForFinished();
  server.kill();
  server.waitForFinished();
  EXPECT_TRUE(opened) << "the window did not open its table; stderr: " << errors.toStdString();
}
