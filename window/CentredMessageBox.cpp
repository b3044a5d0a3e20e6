#include "window/CentredMessageBox.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>

namespace vtdig {

namespace {
// What the window manager's frame adds round a window's client area.
QMargins frameMargins(const QWidget* window) {
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}
}  // namespace

CentredMessageBox::CentredMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons)
    : QMessageBox(icon, title, text, buttons) {
  // No parent: an application-modal box, so a failure while the main window
  // is hidden or being destroyed still shows.
  setWindowModality(Qt::ApplicationModal);
}

int CentredMessageBox::execModal() {
  const QPointer<QWidget> wasActive = QApplication::activeWindow();
  const int answer = exec();
  if (wasActive != nullptr && wasActive->isVisible() && QApplication::activeWindow() != wasActive) {
    wasActive->activateWindow();
  }
  return answer;
}

void CentredMessageBox::showEvent(QShowEvent* event) {
  // QMessageBox settles its size here, and QDialog places it here; both must
  // be done before the box can be centred, and the native window is mapped
  // only after this returns.
  QMessageBox::showEvent(event);
  if (!centred_) return;
  const QWidget* active = QApplication::activeWindow();
  if (active == this) active = nullptr;
  QScreen* screen = active != nullptr ? active->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // Before its first mapping the box's frame is not known yet, and move()
  // then places its client area; the window manager's frame round it will
  // be the one it gave the window the box came from.
  const bool frameKnown = frameMargins(this) != QMargins();
  const QMargins frame = frameKnown ? frameMargins(this) : active != nullptr ? frameMargins(active) : QMargins();
  const QSize outerSize = size().grownBy(frame);
  const QPoint outerTopLeft = screen->geometry().center() - QPoint(outerSize.width() / 2, outerSize.height() / 2);
  move(frameKnown ? outerTopLeft : outerTopLeft + QPoint(frame.left(), frame.top()));
}

}  // namespace vtdig
