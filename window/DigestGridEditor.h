// The grid's in-place cell editor: a borderless line edit over the current
// cell that takes at most the field's width in characters and any character.
//
// It knows whether it holds typing not yet written into the row
// (holdsTyping()): set by every change the user makes (typing, Backspace,
// Delete, cut, paste, undo), cleared when the field's text is loaded or the
// text has been written. The grid decides what Escape, Enter and the moves do
// with it; the editor itself never writes to the table.
//
// Thread: the user-interface thread only.
#pragma once

#include <QLineEdit>

namespace vtdig {

class DigestGridEditor : public QLineEdit {
  Q_OBJECT

 public:
  explicit DigestGridEditor(QWidget* parent);

  // Shows the field's text; typing not yet written is dropped.
  void load(const QString& text);
  // True iff the user changed the text since it was loaded or written.
  bool holdsTyping() const noexcept { return holdsTyping_; }
  // The text is in the row now.
  void markWritten() noexcept { holdsTyping_ = false; }
  // Puts typing back after the editor had to be made again elsewhere.
  void restoreTyping(const QString& text, int cursor);

 signals:
  // The user changed the text (emitted after holdsTyping() became true).
  void typed();

 private:
  bool holdsTyping_ = false;
};

}  // namespace vtdig
