#include "window/ImportRunner.h"

#include <stdexcept>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>

#include "catalogue/DigestImport.h"
#include "catalogue/DigestTable.h"
#include "window/DigestGrid.h"
#include "window/DispatchGuard.h"
#include "window/ImportSummaryBox.h"
#include "window/ModalRun.h"
#include "window/PlainMessageBox.h"

namespace vtdig {

namespace {
constexpr long kRowsPerCheck = 5000;
constexpr int kProgressAfterMs = 500;

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void setUp(QProgressDialog& progress, const QString& title) {
  progress.setWindowTitle(title);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(kProgressAfterMs);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setRange(0, 1000);
  progress.setValue(0);
}
}  // namespace

const QString ImportRunner::kTitle = QStringLiteral("Import from CSV");

QString ImportRunner::added(long rows, long of, const QString& lines) {
  const QString articles = of == 1 ? QStringLiteral("article") : QStringLiteral("articles");
  if (rows == 0) return QStringLiteral("Added none of the %1 %2.").arg(of).arg(articles);
  if (rows == of) return QStringLiteral("Added %1 %2: lines %3.").arg(rows).arg(articles, lines);
  return QStringLiteral("Added %1 of %2 %3: lines %4.").arg(rows).arg(of).arg(articles, lines);
}

void ImportRunner::run(DigestTable& table, DigestGrid& grid, QWidget* parent) {
  grid.finishEditing();
  table.settle();
  QFileDialog box(parent, kTitle, QDir::currentPath(),
                  QStringLiteral("CSV files (*.csv *.txt);;All files (*)"));
  box.setObjectName(QStringLiteral("ImportFileBox"));
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode(QFileDialog::ExistingFile);
  if (ModalRun::exec(box) != QDialog::Accepted || box.selectedFiles().isEmpty()) return;
  const QString path = box.selectedFiles().front();
  const QByteArray file = QFile::encodeName(path);
  DigestImport import(table, std::string(file.constData(), static_cast<std::size_t>(file.size())));

  {
    QProgressDialog checking(QStringLiteral("Checking %1…").arg(QDir::toNativeSeparators(path)),
                             QStringLiteral("Cancel"), 0, 1000, parent);
    checking.setObjectName(QStringLiteral("ImportCheckProgress"));
    setUp(checking, kTitle);
    while (!import.check(kRowsPerCheck)) {
      checking.setValue(static_cast<int>(import.progress() * 999));
      QCoreApplication::processEvents();
      if (checking.wasCanceled()) return;
    }
  }

  ImportSummaryBox::Summary summary;
  summary.file = QFileInfo(path).fileName();
  summary.rowsToAdd = import.rowsToAdd();
  for (const auto& r : import.refused())
    summary.refused << QStringLiteral("line %1: %2.").arg(r.line).arg(fromUtf8(r.reason));
  for (const auto& c : import.ignoredColumns()) summary.ignored << fromUtf8(c);
  for (const auto& c : import.derivedColumns()) summary.derived << fromUtf8(c);
  ImportSummaryBox ask(summary, parent);
  if (ModalRun::exec(ask) != QDialog::Accepted || summary.rowsToAdd == 0) return;

  const auto lines = [&import] { return fromUtf8(DigestImport::describe(import.storedLines())); };
  QProgressDialog adding(QStringLiteral("Adding %1 articles from %2…").arg(summary.rowsToAdd).arg(summary.file),
                         QStringLiteral("Cancel"), 0, 1000, parent);
  adding.setObjectName(QStringLiteral("ImportProgress"));
  setUp(adding, kTitle);
  bool done = false;
  try {
    while (!done) {
      done = import.addBatch();
      adding.setValue(static_cast<int>(std::min(999L, import.rowsAdded() * 1000 / summary.rowsToAdd)));
      // Between two batches: the window, and other programs, go on.
      QCoreApplication::processEvents();
      if (!done && adding.wasCanceled()) break;
    }
  } catch (...) {
    adding.close();
    const QString message = DispatchGuard::messageOf(std::current_exception());
    throw std::runtime_error(
        (message + u'\n' + added(import.rowsAdded(), summary.rowsToAdd, lines())).toStdString());
  }
  adding.close();
  const QString words = added(import.rowsAdded(), summary.rowsToAdd, lines());
  PlainMessageBox::inform(QMessageBox::Information, done ? words : QStringLiteral("Stopped. ") + words,
                          PlainMessageBox::Placement::System);
  // The boxes came and went one after another; the window has the keys.
  if (parent != nullptr && parent->window()->isVisible()) parent->window()->activateWindow();
}

}  // namespace vtdig
