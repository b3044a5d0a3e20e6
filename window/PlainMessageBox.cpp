#include "window/PlainMessageBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include "window/Application.h"

namespace vtdig {

namespace {
// Room in a title bar beside its caption: the window icon, the close,
// minimise and maximise buttons, and the frame's padding.
constexpr int kTitleBarRoom = 110;
}  // namespace

PlainMessageBox::PlainMessageBox(QMessageBox::Icon icon, const QString& text, Placement placement)
    : CentredMessageBox(icon, Application::title(), text, QMessageBox::Ok) {
  setScreenCentred(placement == Placement::ScreenCentre);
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
  PlainMessageBox box(icon, text, placement);
  box.execModal();
}

}  // namespace vtdig
