// The Go to box (Ctrl+G, and "Go to…" in the grid's menu): a modal box
// titled "Go to" with one masked input of six digit places, the year and
// then, if the user likes, the month ("1987" or "198705"), and "OK" and
// "Cancel". OK (or Enter) is taken only while the input holds a year of
// four digits and either no month or a month of two; the box then closes
// and prefix() is what to go to.
//
// Thread: the user-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;

namespace vtdig {

class MaskEdit;

class GoToBox : public QDialog {
  Q_OBJECT

 public:
  explicit GoToBox(QWidget* parent);

  // The year, or the year and month, as typed: 4 or 6 digits; empty while
  // the input holds neither.
  QString prefix() const;
  MaskEdit* input() const noexcept { return input_; }
  QDialogButtonBox* buttons() const noexcept { return buttons_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void inputChanged();

  MaskEdit* input_;
  QLabel* hint_;
  QDialogButtonBox* buttons_;
};

}  // namespace vtdig
