#include "window/GoToBox.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "window/MaskEdit.h"

namespace vtdig {

GoToBox::GoToBox(QWidget* parent)
    : QDialog(parent),
      input_(new MaskEdit(QStringLiteral("999999;1;_"), this)),
      hint_(new QLabel(QStringLiteral("(a year, or a year and month: 1987 or 198705)"), this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(QStringLiteral("Go to"));
  setObjectName(QStringLiteral("GoToBox"));
  setModal(true);
  auto* label = new QLabel(QStringLiteral("&Year and month:"), this);
  label->setBuddy(input_);
  input_->setObjectName(QStringLiteral("GoToInput"));
  input_->setMinimumWidth(input_->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
  QFont note = hint_->font();
  note.setItalic(true);
  hint_->setFont(note);
  auto* layout = new QGridLayout(this);
  layout->addWidget(label, 0, 0);
  layout->addWidget(input_, 0, 1);
  layout->addWidget(hint_, 1, 0, 1, 2);
  layout->addWidget(buttons_, 2, 0, 1, 2);
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (!prefix().isEmpty()) accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(input_, &QLineEdit::textChanged, this, [this] { inputChanged(); });
  buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
  inputChanged();
}

QString GoToBox::prefix() const {
  const QString text = input_->maskedText();
  const QString year = text.left(4);
  const QString month = text.mid(4);
  for (const QChar c : year)
    if (!c.isDigit() || c.unicode() > '9') return {};
  if (month == QStringLiteral("  ")) return year;
  for (const QChar c : month)
    if (!c.isDigit() || c.unicode() > '9') return {};
  return text;
}

void GoToBox::inputChanged() { buttons_->button(QDialogButtonBox::Ok)->setEnabled(!prefix().isEmpty()); }

void GoToBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  input_->setFocus(Qt::OtherFocusReason);
}

}  // namespace vtdig
