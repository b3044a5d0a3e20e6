#include "app/DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace vtdig {

namespace {

QtMessageHandler previousHandler = nullptr;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// True iff something accepts a connection on the Unix socket at path
// (abstract: in Linux's abstract namespace, where X servers listen too).
bool listening(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: let Qt try
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return ok;
}

// The X display named by DISPLAY: "" when it seems reachable, else why not.
// Only a local display (":N", "unix:N") is tried; a remote one is left to Qt.
std::string xProblem(const std::string& display) {
  if (display.empty()) return "DISPLAY is not set";
  const auto colon = display.rfind(':');
  if (colon == std::string::npos) return "";
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return "";
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "";
  const std::string socket = "/tmp/.X11-unix/X" + number;
  if (listening(socket, true) || listening(socket, false)) return "";
  return "no X server answers on display " + display;
}

// The Wayland compositor named by WAYLAND_DISPLAY: "" when reachable.
std::string waylandProblem(const std::string& name) {
  if (name.empty()) return "WAYLAND_DISPLAY is not set";
  std::string path = name;
  if (path[0] != '/') {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return "XDG_RUNTIME_DIR is not set";
    path = runtime + "/" + name;
  }
  return listening(path, false) ? "" : "no Wayland compositor answers on " + name;
}

// The platforms asked for: -platform NAME (Qt reads it too), else
// QT_QPA_PLATFORM; each "name:options", several separated by ';'.
std::vector<std::string> requestedPlatforms(int argc, char** argv) {
  std::string list = environment("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform") list = argv[i + 1];
  }
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find(';', start), list.size());
    std::string name = list.substr(start, end - start);
    name = name.substr(0, name.find(':'));
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    // Qt's text goes on about reinstalling and lists the plugins: its first
    // sentence says it.
    std::string text = message.toStdString();
    text = text.substr(0, std::min(text.find('\n'), text.find(". ")));
    if (!text.empty() && text.back() == '.') text.pop_back();
    std::fprintf(stderr, "%s\n", DisplayCheck::explain(text).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (previousHandler) {
    previousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
}

}  // namespace

std::optional<std::string> DisplayCheck::problem(int argc, char** argv) {
  const std::vector<std::string> platforms = requestedPlatforms(argc, argv);
  bool wantsX = platforms.empty();
  bool wantsWayland = platforms.empty();
  for (const std::string& p : platforms) {
    if (p == "xcb") {
      wantsX = true;
    } else if (p.rfind("wayland", 0) == 0) {
      wantsWayland = true;
    } else {
      return std::nullopt;  // offscreen, vnc, eglfs...: needs no desktop display, or Qt knows better
    }
  }
  const std::string display = environment("DISPLAY");
  const std::string wayland = environment("WAYLAND_DISPLAY");
  if (wantsX && wantsWayland && display.empty() && wayland.empty())
    return explain("neither DISPLAY nor WAYLAND_DISPLAY is set");
  std::string reasons;
  if (wantsX) {
    const std::string x = xProblem(display);
    if (x.empty()) return std::nullopt;
    reasons = x;
  }
  if (wantsWayland) {
    const std::string w = waylandProblem(wayland);
    if (w.empty()) return std::nullopt;
    reasons += (reasons.empty() ? "" : "; ") + w;
  }
  return explain(reasons);
}

std::string DisplayCheck::explain(const std::string& reason) {
  return "vtdig: the window needs a display (" + reason +
         "). Start it in a desktop session, or under a virtual display: xvfb-run -a vtdig";
}

DisplayCheck::FatalGuard::FatalGuard() : previous_(qInstallMessageHandler(onMessage)) {
  previousHandler = previous_;
}

DisplayCheck::FatalGuard::~FatalGuard() {
  qInstallMessageHandler(previous_);
  previousHandler = nullptr;
}

}  // namespace vtdig
