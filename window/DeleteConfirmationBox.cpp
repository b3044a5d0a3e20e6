#include "window/DeleteConfirmationBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vtdig {

bool DeleteConfirmationBox::confirmDelete() {
  // No parent: Qt centres a parentless box on the screen, where the peer's
  // confirmation stands, and makes it modal to the whole program.
  const QPointer<QWidget> wasActive = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.setWindowModality(Qt::ApplicationModal);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  const bool yes = box.exec() == QMessageBox::Ok;
  // As after the error box: not every window manager hands the activation
  // back, and the grid the user was in expects its keys again.
  if (wasActive != nullptr && wasActive->isVisible() && QApplication::activeWindow() != wasActive) {
    wasActive->activateWindow();
  }
  return yes;
}

}  // namespace vtdig
