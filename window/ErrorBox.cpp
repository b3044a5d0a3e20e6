#include "window/ErrorBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

#include "window/Application.h"

namespace vtdig {

namespace {
// Room in a title bar beside its caption: the window icon, the close,
// minimise and maximise buttons, and the frame's padding.
constexpr int kTitleBarRoom = 110;
}  // namespace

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
  // Qt sizes the box for its text and leaves the caption only 50 pixels
  // beyond it, so a short message cut the caption to "Maintain Vel...
  // Archival" in a bold title bar that also holds the icon and three buttons.
  // The peer's system box always widens for its caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont bold = box.font();
    bold.setBold(true);
    const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  box.exec();
  // Not every window manager (and not the offscreen platform) gives the
  // activation back when a box closes; the window the user was in expects it.
  if (wasActive != nullptr && wasActive->isVisible() && QApplication::activeWindow() != wasActive) {
    wasActive->activateWindow();
  }
}

}  // namespace vtdig
