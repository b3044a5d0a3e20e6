#include "window/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "window/Application.h"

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
  // No parent: an application-modal box, so a failure while the main window
  // is hidden or being destroyed still shows.
  const QPointer<QWidget> wasActive = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Critical, Application::title(), textFor(message), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  // Not every window manager (and not the offscreen platform) gives the
  // activation back when a box closes; the window the user was in expects it.
  if (wasActive != nullptr && wasActive->isVisible() && QApplication::activeWindow() != wasActive) {
    wasActive->activateWindow();
  }
}

}  // namespace vtdig
