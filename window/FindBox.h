// The Find box (Ctrl+F, and "Find…" in the grid's menu): a small modeless
// box titled "Find" over the window, with one text input and a line that
// says how the search went.
//
// Opening it puts the focus into the input, which holds the last search's
// text, selected. Enter (or F3) finds the next article in KEY order whose
// title contains the text, ignoring case (DigestFind), Shift+F3 the
// previous one; the found row becomes the grid's current row and the box
// stays open. F3 and Shift+F3 work with the box closed too (findAgain()):
// the box then opens only to say something (nothing found, the search went
// past the end) or to show a long search's progress.
//
// A search runs in slices on the user-interface thread, about 15 ms each,
// so the window stays responsive; one that has run for a quarter of a
// second shows its progress, and Esc stops it (a second Esc, or the close
// box, closes the box). It starts after the current row, wraps once at the
// end, and says so; when no title contains the text, the box says "No
// article's title contains “<text>”." and the current row stays.
//
// Every search follows the grid's rules: the grid's open cell editor is
// written into its row, a pending row is saved first (its failure ends the
// search before it begins), and any failure shows in the error box.
//
// Thread: the user-interface thread only.
#pragma once

#include <memory>

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "catalogue/DigestFind.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace vtdig {

class DigestGrid;
class DigestTable;

class FindBox : public QDialog {
  Q_OBJECT

 public:
  // The words the box says.
  static QString notFound(const QString& text);  // "No article's title contains “text”."
  static const QString kWrappedOn;     // went past the last row, on from the first
  static const QString kWrappedBack;   // went past the first row, back from the last
  static const QString kSearching;
  static const QString kStopped;

  // REQUIRES: table and grid outlive the box.
  FindBox(DigestTable& table, DigestGrid& grid, QWidget* parent);
  ~FindBox() override;

  // Shows the box (raised, active), the input focused, its text selected.
  void showBox();
  // F3 / Shift+F3: the search for the last text, in that direction; with no
  // text yet, the box opens to ask for one.
  void findAgain(DigestFind::Direction direction);
  // Stops a running search; the current row stays. Nothing when none runs.
  void stop();

  bool isSearching() const noexcept { return search_ != nullptr; }
  // How long a search runs before it shows its progress (a quarter of a
  // second); a test shows it at once, on a table it can build quickly.
  static void showProgressAfterForTesting(int ms) noexcept;
  QString lastText() const { return lastText_; }
  QLineEdit* input() const noexcept { return input_; }
  QLabel* status() const noexcept { return status_; }
  QProgressBar* progress() const noexcept { return progress_; }

 signals:
  // A search ended: found (the row made current) or not.
  void searchEnded(bool found);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void reject() override;

 private:
  void start(const QString& text, DigestFind::Direction direction);
  void slice();
  void finish(DigestFind::Outcome outcome);
  void say(const QString& words);

  DigestTable& table_;
  DigestGrid& grid_;
  QLineEdit* input_;
  QLabel* status_;
  QProgressBar* progress_;
  QString lastText_;
  std::unique_ptr<DigestFind> search_;
  QTimer slices_;
  QElapsedTimer running_;
};

}  // namespace vtdig
