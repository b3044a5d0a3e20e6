// The fonts of the main window, by role. Arial where it is installed, else
// a face with Arial's metrics (Liberation Sans), so captions fit the designed
// label widths. Sizes are in logical pixels: Qt scales them, with every
// position and size, on a display of another density.
#pragma once

#include <QFont>
#include <QString>

namespace vtdig {

class WindowFonts {
 public:
  // "Arial" when installed, else "Liberation Sans" when installed, else "Arial"
  // (fontconfig then picks its nearest match).
  static QString family();
  // The window's font: bold, character height 13 pixels (10 points at 96 dpi).
  static QFont window();
  // The explanatory labels' font: italic, not bold, 13 pixels.
  static QFont note();
  // The grid's title row: bold, 11 pixels (8 points at 96 dpi).
  static QFont title();
};

}  // namespace vtdig
