#include "window/ActionButton.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcutEvent>

namespace vtdig {

ActionButton::ActionButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  setDefault(false);
}

bool ActionButton::event(QEvent* event) {
  if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
    // Qt would focus the button and click it a moment later; the access key
    // must leave the focus where it is (in the grid's editor, say) and press
    // the button at once.
    click();
    return true;
  }
  return QPushButton::event(event);
}

void ActionButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
    if (!event->isAutoRepeat()) {
      click();
    }
    return;
  }
  if (mods == Qt::NoModifier && key >= Qt::Key_A && key <= Qt::Key_Z && window() != nullptr) {
    // A button takes no characters, so its letter acts as the access key of
    // whichever button of the window carries it.
    const QKeySequence wanted(QKeyCombination(Qt::AltModifier, static_cast<Qt::Key>(key)));
    const auto buttons = window()->findChildren<ActionButton*>();
    for (ActionButton* button : buttons) {
      if (button->isVisible() && button->isEnabled() && QKeySequence::mnemonic(button->text()) == wanted) {
        button->click();
        return;
      }
    }
  }
  QPushButton::keyPressEvent(event);
}

}  // namespace vtdig
