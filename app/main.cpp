// The program's start and end: the application object with its title and
// icon, the one window MaintDigest, and the message loop. An error outside
// any dispatch (the window cannot be made, say) ends the run with status 1
// after the last-resort box.
#include "window/Application.h"
#include "window/LastResort.h"
#include "window/MaintDigestUnit.h"

int main(int argc, char** argv) {
  vtdig::Application app(argc, argv);
  return vtdig::LastResort::run([&app] {
    vtdig::TMaintDigest window;
    window.show();
    return app.exec();
  });
}
