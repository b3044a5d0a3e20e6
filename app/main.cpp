// The program's start and end: the application object with its title and
// icon, the one window MaintDigest, and the message loop. An error outside
// any dispatch (the window cannot be made, say) ends the run with status 1
// after the last-resort box.
//
// The command line is read before anything is shown: --help and --version
// are answered before any window exists, so a user who types them gets an
// answer instead of a window; --maximized and --minimized say how to show
// the window; Qt's own options (-platform, -qwindowgeometry, -style ...) go
// on to Qt (ProgramOptions). Anything else is a usage error, status 2, said
// before the display is looked for.
#include <cstdio>
#include <memory>

#include "app/DisplayCheck.h"
#include "app/ProgramOptions.h"
#include "app/QtNoticeFilter.h"
#include "tools/CommandLine.h"
#include "window/Application.h"
#include "window/LastResort.h"
#include "window/MaintDigestUnit.h"

namespace {

const char* const kHelp =
    "\n"
    "Maintain Veltrane Digest Archival: keeps the archive catalogue of the\n"
    "Veltrane Digest in one window, \"Diradariz Digest Archive Catalog\n"
    "Maintenance\". It opens TBLVTDIG.DBF, with its production index\n"
    "TBLVTDIG.MDX, in the current folder: start it in the catalogue's folder.\n"
    "Other programs may use the table at the same time. Where there is no\n"
    "catalogue yet, vtdig-mkcatalogue --empty DIR makes an empty one.\n"
    "In the window, F1 lists its keys (Ctrl+F finds, Ctrl+G goes to a year);\n"
    "the grid's menu exports and imports CSV.\n"
    "\n"
    "  --maximized   open the window maximised\n"
    "  --minimized   start minimised; the window opens when first restored\n"
    "\n"
    "Qt's own options are taken too, such as -qwindowgeometry WxH+X+Y, -style\n"
    "NAME or -platform NAME; the list is in Qt's QGuiApplication and\n"
    "QApplication documentation.\n"
    "\n"
    "The window needs a display; without a desktop session, run it under a\n"
    "virtual one: xvfb-run -a vtdig (in a clone: xvfb-run -a ./run.sh).\n"
    "\n"
    "Exit status: 0 after a normal end, 1 when the window cannot be shown or an\n"
    "error ended the program outside the window, 2 a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const vtdig::CommandLine command(argc, argv, {"[--maximized | --minimized]"}, kHelp);
  if (const auto answered = command.answerHelpOrVersion()) return *answered;
  const vtdig::ProgramOptions options(command.arguments());
  if (const auto& unknown = options.unknownOption()) return command.unknownOption(*unknown);
  if (const auto& problem = options.problem()) return command.usageError(*problem);

  const vtdig::QtNoticeFilter notices;
  if (const auto problem = vtdig::DisplayCheck::problem(argc, argv)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return vtdig::CommandLine::kProblem;
  }
  std::unique_ptr<vtdig::Application> app;
  {
    const vtdig::DisplayCheck::FatalGuard guard(argv[0]);
    app = std::make_unique<vtdig::Application>(argc, argv);
  }
  return vtdig::LastResort::run([&app, &options] {
    vtdig::TMaintDigest window;
    window.showAsRequested(options.showRequest());
    return app->exec();
  });
}
