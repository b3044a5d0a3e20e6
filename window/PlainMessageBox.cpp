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
}  // namespace

PlainMessageBox::PlainMessageBox(QMessageBox::Icon icon, const QString& text, Placement placement)
    : QMessageBox(icon, Application::title(), text, QMessageBox::Ok), placement_(placement) {
  // No parent: an application-modal box, so a failure while the main window
  // is hidden or being destroyed still shows.
  setWindowModality(Qt::ApplicationModal);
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
  QScreen* screen = active != nullptr && active != this ? active->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QRect frame = frameGeometry();
  // move() places the frame; before the first mapping its margins may be
  // unknown yet, and the box is then centred by its client area.
  move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

}  // namespace vtdig
