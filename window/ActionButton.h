// A push button as the window's buttons behave: pressed by Enter or Space
// while it has the focus, by its access key (Alt+letter) from anywhere in the
// window without taking the focus, and, while any of the window's buttons has
// the focus, by its letter alone. It is never a default button, so Enter
// elsewhere presses nothing.
//
// Qt differs on three points that this class undoes: a button in a dialog is
// auto-default, a button that is not auto-default ignores Enter, and an access
// key moves the focus to the button before clicking it.
//
// Thread: the user-interface thread only.
#pragma once

#include <QPushButton>

namespace vtdig {

class ActionButton : public QPushButton {
  Q_OBJECT

 public:
  ActionButton(const QString& caption, QWidget* parent);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vtdig
