#include "window/ImportSummaryBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vtdig {

QString ImportSummaryBox::question(long rows) {
  return rows == 1 ? QStringLiteral("Add 1 article?") : QStringLiteral("Add %1 articles?").arg(rows);
}

ImportSummaryBox::ImportSummaryBox(const Summary& summary, QWidget* parent)
    : QDialog(parent),
      text_(new QLabel(this)),
      refused_(new QPlainTextEdit(this)),
      question_(new QLabel(this)),
      buttons_(new QDialogButtonBox(this)) {
  setWindowTitle(QStringLiteral("Import from CSV"));
  setObjectName(QStringLiteral("ImportSummaryBox"));
  setModal(true);
  QString words = summary.rowsToAdd == 1 ? QStringLiteral("%1: 1 row will be added.").arg(summary.file)
                                         : QStringLiteral("%1: %2 rows will be added.").arg(summary.file).arg(summary.rowsToAdd);
  if (summary.rowsToAdd == 0) words = QStringLiteral("%1: no row can be added.").arg(summary.file);
  const qsizetype refused = summary.refused.size();
  if (refused > 0)
    words += refused == 1 ? QStringLiteral(" 1 row is refused:") : QStringLiteral(" %1 rows are refused:").arg(refused);
  text_->setText(words);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  refused_->setObjectName(QStringLiteral("RefusedRows"));
  refused_->setReadOnly(true);
  refused_->setPlainText(summary.refused.join(u'\n'));
  refused_->setVisible(refused > 0);
  refused_->setMinimumWidth(refused_->fontMetrics().horizontalAdvance(QString(70, u'x')));
  QStringList notes;
  if (!summary.ignored.isEmpty())
    notes << QStringLiteral("Not columns of the table, ignored: %1.").arg(summary.ignored.join(QStringLiteral(", ")));
  if (!summary.derived.isEmpty())
    notes << QStringLiteral("Derived as Add derives them, not taken from the file: %1.")
                 .arg(summary.derived.join(QStringLiteral(", ")));
  auto* noteLabel = new QLabel(notes.join(u'\n'), this);
  noteLabel->setWordWrap(true);
  noteLabel->setVisible(!notes.isEmpty());
  question_->setText(summary.rowsToAdd > 0 ? question(summary.rowsToAdd) : QString());
  question_->setVisible(summary.rowsToAdd > 0);
  if (summary.rowsToAdd > 0) {
    buttons_->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
  } else {
    buttons_->setStandardButtons(QDialogButtonBox::Ok);
  }
  connect(buttons_, &QDialogButtonBox::accepted, this, [this, summary] {
    if (summary.rowsToAdd > 0) {
      accept();
    } else {
      reject();
    }
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(refused_);
  layout->addWidget(noteLabel);
  layout->addWidget(question_);
  layout->addWidget(buttons_);
}

}  // namespace vtdig
