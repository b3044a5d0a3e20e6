#include "window/ModalRun.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

namespace vtdig {

int ModalRun::exec(QDialog& box) {
  const QPointer<QWidget> wasActive = QApplication::activeWindow();
  const int answer = box.exec();
  if (wasActive != nullptr && wasActive->isVisible() && QApplication::activeWindow() != wasActive)
    wasActive->activateWindow();
  return answer;
}

}  // namespace vtdig
