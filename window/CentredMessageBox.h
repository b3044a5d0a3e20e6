// A message box of the program: modal to the whole program, standing centred
// on the screen of the window that was active when it opened (unless told
// to leave its place to the platform), and giving the activation back to
// that window when it closes.
//
// Qt centres a box before the box has settled its size, and estimates the
// window manager's frame round it, so under a real window manager a
// parentless QMessageBox stood some 30 pixels above the screen's centre.
// This one is centred again when it is shown, frame and all, before it is
// mapped, so it never shows anywhere else first.
//
// Thread: the user-interface thread only.
#pragma once

#include <QMessageBox>
#include <QString>

namespace vtdig {

class CentredMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  CentredMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                    QMessageBox::StandardButtons buttons);

  // On by default; off: where the platform puts a box of its own.
  void setScreenCentred(bool centred) noexcept { centred_ = centred; }

  // Shows the box until the user closes it and returns the button's code, as
  // exec() does; then makes the window that was active before active again,
  // which not every window manager (and not the offscreen platform) does.
  int execModal();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool centred_ = true;
};

}  // namespace vtdig
