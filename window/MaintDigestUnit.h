// The program's one window, MaintDigest: the entry panel (four inputs with
// their labels), the Add and Exit buttons, and the catalogue grid DBGrid1
// bound to the table DigestTable through DigestSource.
//
// Lifecycle (the function behind each step):
//   1. Created: every control, the source, the table (closed) and its eight
//      fields are made by the constructor from the layout below.
//   2. Shown, not yet activated: Qt shows it as the first window.
//   3. Running: the first activation runs FormActivate once per run, which
//      opens the table; a failed open shows in the error box and leaves the
//      table closed for the rest of the run. While the table is open, the
//      watcher shows what other programs do to the catalogue.
//   4. Ending: ExitButtonClick closes the table, then the window; any other
//      close (close box, Alt+F4) closes the window only.
//   5. Ended: the destructor detaches the grid and destroys the table, which
//      closes it and drops a pending row.
//
// Layout, in logical pixels (96 dpi design): the controls sit on a fixed-size
// client widget 1109 x 625 (the area they cover) inside a scroll area, so a
// window made smaller grows scroll bars and nothing moves or stretches. The
// window opens with its frame at 205,112 and a client area of 1115 x 629: the
// peer program's outer size of 1123 x 656 less its platform's 4-pixel sizing
// border on each side and 19-pixel caption. On a denser display Qt scales
// the controls and the window with them. Where that frame would not lie on
// the screen's available area, the window opens moved up and left just
// enough; on a screen too small for it, at the area's edge and only as large
// as the area, so the window's scroll bars, and through them Add and Exit,
// stay on the screen (WindowPlacement, P1 and P2).
//
// Showing (showAsRequested, the program's start): normally, maximised or
// minimised as asked (ShowRequest). Once the window is first on the screen
// (exposed, not minimised) it asks to be activated, since a bare X server
// has no window manager to do it; a minimised start is activated when the
// user first restores it. A normal start without a place given on the
// command line is fitted again then, to the frame the window manager drew.
//
// Keyboard: F6 and Shift+F6 move the focus from the grid (or its cell
// editor) to MoEdit, and from anywhere else in the window to the grid's
// current cell; Tab and Shift+Tab stay inside the grid as always. For a
// screen reader, each input carries its note as its description (MoEdit
// "(01 - 12)", YearEdit "4 Digit Year", PageEdit "2 Digit Page #").
//
// Commands beyond the panel's and the grid's own (Find, Go to, Export and
// Import as CSV, Undo delete, Keys) are CatalogueCommands': shortcuts of
// the window and the grid's context menu, no controls of their own.
//
// Every handler runs under DispatchGuard: an error that escapes one shows in
// the error box and the window goes on. Once the table's file is lost
// (DigestTable::isFileLost), every change the grid tries is refused with the
// same message: each message is shown once after the loss, and a refusal
// seen before passes in silence, but for the Add command, which answers
// every press it refuses.
//
// Thread: the user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <QSet>
#include <QString>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "catalogue/DigestField.h"
#include "catalogue/DigestSource.h"
#include "catalogue/DigestTable.h"
#include "window/ActionButton.h"
#include "window/CatalogueCommands.h"
#include "window/DigestGrid.h"
#include "window/DigestTableWatcher.h"
#include "window/MaskEdit.h"
#include "window/ShowRequest.h"

class QScrollArea;

namespace vtdig {

class TMaintDigest : public QWidget {
  Q_OBJECT

 public:
  // The window with every control, hidden, the table closed, placed for its
  // screen with the peer's frame (WindowPlacement). The first one made
  // becomes MaintDigest.
  explicit TMaintDigest(QWidget* parent = nullptr);
  ~TMaintDigest() override;

  // Shows the window as the program was asked to at start (see the head
  // comment). REQUIRES: the window has not been shown yet.
  void showAsRequested(const ShowRequest& request);

  // The members, in the order of the window's layout.
  vtdig::DigestSource DigestSource;
  vtdig::DigestTable DigestTable;
  DigestGrid* DBGrid1;
  vtdig::DigestField& DigestTableMO;
  vtdig::DigestField& DigestTableYEAR;
  vtdig::DigestField& DigestTableMONTH;
  vtdig::DigestField& DigestTableTITLE;
  vtdig::DigestField& DigestTablePAGE;
  vtdig::DigestField& DigestTableSHORTTITLE;
  vtdig::DigestField& DigestTableKEY;
  vtdig::DigestField& DigestTableREVKEY;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  ActionButton* AddButton;
  ActionButton* ExitButton;
  MaskEdit* MoEdit;
  MaskEdit* YearEdit;
  MaskEdit* PageEdit;
  QLineEdit* TitleEdit;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;

  // The handlers, each taking the object that raised its event.
  // Closes the table, then the window.
  void ExitButtonClick(QObject* sender);
  // Opens the table (an open table stays as it is). Runs at the window's
  // first activation only.
  void FormActivate(QObject* sender);
  // The Add command, in six steps:
  //   1. MoEdit's maskedText() compared exactly with "01", "02" .. "12";
  //   2. if none is equal: the month-check box "Invalid Month must be 01-12"
  //      (PlainMessageBox, no icon, centred on the screen) until the user
  //      closes it, then the focus to MoEdit, then on at step 5;
  //   3. DigestTable.insert(), which settles a pending row first; then MO,
  //      YEAR, PAGE and TITLE written from the inputs' texts as they stand;
  //   4. DeriveKeyAndMonth, then DigestTable.post();
  //   5. MoEdit, YearEdit, PageEdit and TitleEdit emptied, in that order;
  //   6. the waiting events processed until none is left (at most 100 ms).
  // An error at step 3 or 4 ends the command there and leaves it to
  // DispatchGuard: the inputs keep their text, and a row written into stays
  // pending, in Insert, with the values written so far. The next run with a
  // valid month takes that row as its own instead of inserting at step 3
  // iff it is still the pending row and nothing has been written into it
  // since (DigestTable::changeSerial, after DigestTable::updateRecord): the
  // panel's values are written into it and it is posted, so one article
  // never becomes two rows, nor a half-written one beside the corrected
  // one. Any other pending row is settled by the insert. A run that refuses
  // the month, or fails before its own row exists, gives that claim up.
  // Step 6 may run a further press of Add; this run's work is complete by
  // then. A press that reaches AddButton while one of the program's modal
  // boxes is open is dropped before it gets here (see the constructor).
  void AddButtonClick(QObject* sender);
  // The change handler of the MO, YEAR and PAGE fields.
  void DigestTableMOChange(vtdig::DigestField& sender);

  // The fixed-size widget that carries the controls, and its scroll area.
  QWidget* client() const noexcept { return client_; }
  // The timer that shows what other programs do to the catalogue.
  DigestTableWatcher* watcher() const noexcept { return watcher_; }
  QScrollArea* scrollArea() const noexcept { return scrollArea_; }
  // Find, Go to, Export, Import, Undo delete, Keys: shortcuts and the grid's menu.
  CatalogueCommands* commands() const noexcept { return commands_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The first activation, which opens the table; nothing after the first,
  // nor while the window is minimised.
  void takeActivation();
  // The window is on the screen for the first time: fitted again if asked
  // for, then activated.
  void firstOnScreen();
  // Whether the error box is to stay shut for `message` (the head comment).
  bool toldAlready(const QString& message);

  QLabel* makeLabel(const char* caption, int left, int top, int width, int height, bool note);
  MaskEdit* makeMaskEdit(const char* editMask, int left, int top, int width, int height);
  QLineEdit* makeInput(QLineEdit* edit, int left, int top, int width, int height);
  // F6, Shift+F6: the grid to MoEdit, anything else to the grid.
  void switchPane();

  QScrollArea* scrollArea_ = nullptr;
  QWidget* client_ = nullptr;
  DigestTableWatcher* watcher_ = nullptr;
  CatalogueCommands* commands_ = nullptr;
  bool activated_ = false;
  bool watchingExpose_ = false;
  bool requested_ = false;  // showAsRequested ran; firstOnScreen() is due
  bool fitWhenShown_ = false;
  bool onScreen_ = false;
  bool addRunning_ = false;
  // The messages shown since the table's file was found lost.
  QSet<QString> toldWhileLost_;
  // DigestTable's change serial when a run of AddButtonClick failed with its
  // own row pending; empty otherwise.
  std::optional<std::uint64_t> failedAddRow_;
};

// The program-wide reference to the one window; null while none exists.
extern TMaintDigest* MaintDigest;

}  // namespace vtdig
