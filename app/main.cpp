// The program's start and end: the application object with its title and
// icon, the one window MaintDigest, and the message loop. An error outside
// any dispatch (the window cannot be made, say) ends the run with status 1
// after the last-resort box.
//
// The program reads no command line of its own. --help and --version alone
// are answered, before any window exists, so a user who types them gets an
// answer instead of a window; every other argument is left to Qt, which
// takes its own (-platform, -qwindowgeometry) and ignores the rest.
#include <cstdio>
#include <memory>

#include "app/DisplayCheck.h"
#include "tools/CommandLine.h"
#include "window/Application.h"
#include "window/LastResort.h"
#include "window/MaintDigestUnit.h"

namespace {

const char* const kHelp =
    "\n"
    "Maintain Veltrane Digest Archival: keeps the archive catalogue of the\n"
    "Veltrane Digest in one window. It opens TBLVTDIG.DBF, with its production\n"
    "index TBLVTDIG.MDX, in the current folder: start it in the catalogue's\n"
    "folder. Other programs may use the table at the same time.\n"
    "\n"
    "The window needs a display; without a desktop session, run it under a\n"
    "virtual one: xvfb-run -a vtdig\n"
    "\n"
    "Exit status: 0 after a normal end, 1 when the window cannot be shown or an\n"
    "error ended the program outside the window.\n";

}  // namespace

int main(int argc, char** argv) {
  const vtdig::CommandLine command(argc, argv, {""}, kHelp);
  if (const auto answered = command.answerHelpOrVersion()) return *answered;
  if (const auto problem = vtdig::DisplayCheck::problem(argc, argv)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return vtdig::CommandLine::kProblem;
  }
  std::unique_ptr<vtdig::Application> app;
  {
    const vtdig::DisplayCheck::FatalGuard guard;
    app = std::make_unique<vtdig::Application>(argc, argv);
  }
  return vtdig::LastResort::run([&app] {
    vtdig::TMaintDigest window;
    window.show();
    // The window opens its table when it is first activated. A desktop
    // activates a new window by itself; a bare X server (xvfb-run) has no
    // window manager to do it, and the grid would stay empty until the
    // first click. Asked for here, the activation comes either way.
    window.activateWindow();
    return app->exec();
  });
}
