#include "window/ExportRunner.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTimer>

#include "catalogue/DigestExport.h"
#include "catalogue/DigestTable.h"
#include "window/DigestGrid.h"
#include "window/ModalRun.h"

namespace vtdig {

namespace {
constexpr long kRowsPerStep = 20000;
constexpr int kProgressAfterMs = 500;
}  // namespace

const QString ExportRunner::kTitle = QStringLiteral("Export as CSV");

QString ExportRunner::run(DigestTable& table, DigestGrid& grid, QWidget* parent) {
  grid.finishEditing();
  table.settle();
  // Qt's own box, the same on every desktop, opened in the catalogue's
  // folder with a name to start from.
  QFileDialog box(parent, kTitle, QDir::currentPath(), QStringLiteral("CSV files (*.csv);;All files (*)"));
  box.setObjectName(QStringLiteral("ExportFileBox"));
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setAcceptMode(QFileDialog::AcceptSave);
  box.setFileMode(QFileDialog::AnyFile);
  box.setDefaultSuffix(QStringLiteral("csv"));
  box.selectFile(QStringLiteral("TBLVTDIG.csv"));
  // The name field has the focus, its name selected, once the box is up.
  QTimer::singleShot(0, &box, [&box] {
    if (auto* name = box.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
      name->setFocus(Qt::OtherFocusReason);
      name->selectAll();
    }
  });
  if (ModalRun::exec(box) != QDialog::Accepted || box.selectedFiles().isEmpty()) return {};
  const QString path = box.selectedFiles().front();

  const QByteArray file = QFile::encodeName(path);
  DigestExport out(table, std::string(file.constData(), static_cast<std::size_t>(file.size())));
  QProgressDialog progress(QStringLiteral("Exporting the catalogue to %1…").arg(QDir::toNativeSeparators(path)),
                           QStringLiteral("Cancel"), 0, 1000, parent);
  progress.setObjectName(QStringLiteral("ExportProgress"));
  progress.setWindowTitle(kTitle);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(kProgressAfterMs);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setValue(0);
  const long total = std::max(1L, out.rowsToWrite());
  while (!out.step(kRowsPerStep)) {
    // A modal progress box runs the event loop in setValue, once it shows.
    progress.setValue(static_cast<int>(std::min(999L, out.rowsWritten() * 1000 / total)));
    QCoreApplication::processEvents();
    if (progress.wasCanceled()) {
      out.cancel();
      return {};
    }
  }
  out.finish();
  progress.setValue(1000);
  return path;
}

}  // namespace vtdig
