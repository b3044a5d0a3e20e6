// A plain message box of the program: the error box and the month check.
//
// Captioned with the application title; the message, an icon or none, and
// one "OK" button, which Enter and Esc press and which the close box presses
// as well. Modal to the whole program: while it is open no window of the
// program takes input. It is at least as wide as its whole caption needs (Qt
// sizes a box for its text alone and cuts a long caption short). When it
// closes, the window that was active before is made active again
// (CentredMessageBox).
//
// Thread: the user-interface thread only.
#pragma once

#include <QMessageBox>
#include <QString>

#include "window/CentredMessageBox.h"

namespace vtdig {

class PlainMessageBox : public CentredMessageBox {
  Q_OBJECT

 public:
  enum class Placement {
    System,        // where the platform puts a box of its own
    ScreenCentre,  // centred on the screen of the window that was active
  };

  // Shows the box and returns once the user has closed it, by whichever way.
  static void inform(QMessageBox::Icon icon, const QString& text, Placement placement);

 private:
  PlainMessageBox(QMessageBox::Icon icon, const QString& text, Placement placement);
};

}  // namespace vtdig
