#include "window/PlainMessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

#include "window/Application.h"

namespace vtdig {

namespace {
// Room in a title bar beside its caption: the window icon, the close,
// minimise and maximise buttons, and the frame's padding.
constexpr int kTitleBarRoom = 110;

// What the window manager's frame adds round a window's client area.
QMargins frameMargins(const QWidget* window) {
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}
}  // namespace

PlainMessageBox::PlainMessageBox(QMessageBox::Icon icon, const QString& text, Placement placement)
    : QMessageBox(icon, Application::title(), text, QMessageBox::Ok), placement_(placement) {
  // No parent: an application-modal box, so a failure while the main window
  // is hidden or being destroyed still shows.
  setWindowModality(Qt::ApplicationModal);
  // A close box only: a modal box minimised out of sight would leave every
  // window of the program blocked with nothing on the screen to answer.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The one button answers Enter and Esc; being the escape button also lets
  // the close box close the box.
  setDefaultButton(QMessageBox::Ok);
  setEscapeButton(QMessageBox::Ok);
  // Qt leaves the caption only 50 pixels beyond the text, so a short message
  // cut the caption to "Maintain Vel... Archival" in a bold title bar that
  // also holds the icon and three buttons. The peer's system box always
  // widens for its caption.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    QFont bold = font();
    bold.setBold(true);
    const int width = QFontMetrics(bold).horizontalAdvance(windowTitle()) + kTitleBarRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
}

void PlainMessageBox::inform(QMessageBox::Icon icon, const QString& text, Placement placement) {
  const QPointer<QWidget> wasActive = QApplication::activeWindow();
  PlainMessageBox box(icon, text, placement);
  box.exec();
  if (wasActive != nullptr && wasActive->isVisible() && QApplication::activeWindow() != wasActive) {
    wasActive->activateWindow();
  }
}

void PlainMessageBox::showEvent(QShowEvent* event) {
  // QMessageBox settles its size here, and QDialog places it here; both must
  // be done before the box can be centred, and the native window is mapped
  // only after this returns, so the box never shows anywhere else first.
  QMessageBox::showEvent(event);
  if (placement_ != Placement::ScreenCentre) return;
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
