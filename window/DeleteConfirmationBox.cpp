#include "window/DeleteConfirmationBox.h"

#include "window/CentredMessageBox.h"

namespace vtdig {

bool DeleteConfirmationBox::confirmDelete() {
  CentredMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                        QMessageBox::Ok | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  // The activation goes back to the grid, which expects its keys again.
  return box.execModal() == QMessageBox::Ok;
}

}  // namespace vtdig
