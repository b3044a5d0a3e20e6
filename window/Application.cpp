#include "window/Application.h"

#include "window/DispatchGuard.h"

static void initResources() { Q_INIT_RESOURCE(vtdig); }

namespace vtdig {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // The resources live in a static library; without this reference the
  // linker drops them and the window shows no icon.
  initResources();
  setApplicationName(QStringLiteral("vtdig"));
  setDesktopFileName(QStringLiteral("vtdig"));
  setWindowIcon(icon());
}

QString Application::title() { return QStringLiteral("Maintain Veltrane Digest Archival"); }

QIcon Application::icon() { return QIcon(QStringLiteral(":/MAINICON.png")); }

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    DispatchGuard::showCurrentError();
    return false;
  }
}

}  // namespace vtdig
