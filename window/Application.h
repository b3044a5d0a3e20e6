// The program's application object: the one QApplication of a run.
//
// It carries the application title, which captions the program's plain
// message boxes (the error box, the month check) and names the program to the
// desktop through vtdig.desktop; it is deliberately not Qt's display name,
// because Qt would append that to every window caption.
//
// It is also the last line of the error box: notify() catches whatever an
// event handler let escape (DispatchGuard catches first, at each handler the
// program connects), shows it in the error box and lets the loop go on, so no
// exception ever unwinds through Qt's own frames.
//
// Thread: the user-interface thread only.
#pragma once

#include <QApplication>
#include <QIcon>
#include <QString>

namespace vtdig {

class Application : public QApplication {
  Q_OBJECT

 public:
  // Sets the application name "vtdig" (the WM_CLASS class and the desktop
  // file's StartupWMClass), the desktop file name and the program icon.
  Application(int& argc, char** argv);

  // "Maintain Veltrane Digest Archival".
  static QString title();
  // The program icon MAINICON (32 x 32).
  static QIcon icon();

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vtdig
