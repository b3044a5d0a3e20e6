#include "window/ErrorBox.h"

#include "window/PlainMessageBox.h"

namespace vtdig {

QString ErrorBox::textFor(const QString& message) {
  // The peer rule compares the last character's code with the full stop, so
  // every mark from "!" to "." counts as an ending, and "?" does not.
  if (message.isEmpty() || message.back().unicode() <= u'.') {
    return message;
  }
  return message + u'.';
}

void ErrorBox::show(const QString& message) {
  PlainMessageBox::inform(QMessageBox::Critical, textFor(message), PlainMessageBox::Placement::System);
}

}  // namespace vtdig
