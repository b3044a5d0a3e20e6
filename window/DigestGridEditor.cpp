#include "window/DigestGridEditor.h"

namespace vtdig {

DigestGridEditor::DigestGridEditor(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  // textEdited comes only from the user's own changes, never from setText.
  connect(this, &QLineEdit::textEdited, this, [this] {
    holdsTyping_ = true;
    emit typed();
  });
}

void DigestGridEditor::load(const QString& text) {
  holdsTyping_ = false;
  if (text != this->text()) {
    setText(text);
  }
}

void DigestGridEditor::restoreTyping(const QString& text, int cursor) {
  setText(text);
  setCursorPosition(cursor);
  holdsTyping_ = true;
}

}  // namespace vtdig
