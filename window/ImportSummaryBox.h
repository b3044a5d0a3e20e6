// What the import will do, asked before anything is written: a modal box
// captioned "Import from CSV" that says how many rows will be added, lists
// every refused row with its line and reason (and the columns ignored or
// derived), then asks "Add N articles?" with "OK" and "Cancel". With no
// row to add it says so and has "OK" alone.
//
// Thread: the user-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

namespace vtdig {

class ImportSummaryBox : public QDialog {
  Q_OBJECT

 public:
  struct Summary {
    QString file;
    long rowsToAdd = 0;
    QStringList refused;  // "line 5: Invalid Month must be 01-12."
    QStringList ignored;  // column names
    QStringList derived;
  };
  // "Add 3 articles?", "Add 1 article?".
  static QString question(long rows);

  ImportSummaryBox(const Summary& summary, QWidget* parent);

  QLabel* text() const noexcept { return text_; }
  QPlainTextEdit* refusedList() const noexcept { return refused_; }
  QLabel* questionLabel() const noexcept { return question_; }
  QDialogButtonBox* buttons() const noexcept { return buttons_; }

 private:
  QLabel* text_;
  QPlainTextEdit* refused_;
  QLabel* question_;
  QDialogButtonBox* buttons_;
};

}  // namespace vtdig
