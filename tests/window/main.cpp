// The window tests run under the program's own application object, so the
// error box's last line (Application::notify) and the icon resource are the
// program's.
#include <gtest/gtest.h>

#include "window/Application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // CTest sets this for the runs; test discovery, or a run by hand, goes
  // without it: the same desktop-sized offscreen screen then.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VTDIG_TEST_SCREEN);
  }
  vtdig::Application app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
