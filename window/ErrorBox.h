// The error box: how an error that escapes an event handler reaches the user.
//
// A PlainMessageBox (modal for the whole program, captioned with the
// application title, one OK button) with the error icon, placed where the
// platform puts its boxes; its text is the error's message with a full stop
// added by textFor().
//
// Thread: the user-interface thread only.
#pragma once

#include <QString>

namespace vtdig {

class ErrorBox {
 public:
  // The message with "." appended, unless it is empty or its last character
  // has a code of 0x2E or lower (a control character, a blank, or one of
  // "!" to "."), so "Table?" gives "Table?." and "Done." stays as it is.
  static QString textFor(const QString& message);

  // Shows the box and returns once the user has pressed OK. Every window of
  // the program is disabled meanwhile; the active one is active again after.
  static void show(const QString& message);
};

}  // namespace vtdig
