// Runs one of the program's own modal boxes (Go to, Keys, the file boxes,
// the import's summary) and gives the activation back to the window that
// had it before, as CentredMessageBox does for the message boxes: not every
// window manager does, nor the offscreen platform, and the grid expects its
// keys again the moment the box is gone.
//
// Thread: the user-interface thread only.
#pragma once

class QDialog;

namespace vtdig {

class ModalRun {
 public:
  // box.exec(), then the window active before made active again; returns
  // what exec() returned.
  static int exec(QDialog& box);
};

}  // namespace vtdig
