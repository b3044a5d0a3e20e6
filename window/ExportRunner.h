// "Export as CSV…": asks for the file in the standard save-file box, its
// name field focused, then writes the catalogue into it (DigestExport),
// showing a progress box with "Cancel" when the export takes longer than
// half a second. The chosen name holds the whole file or, after a cancel,
// a failure or a crash, whatever it held before.
//
// The grid's rules: the open cell editor's typing into its row and a
// pending row saved before the box asks for anything; a failure ends the
// command in the error box (thrown from run(), which a DispatchGuard runs).
//
// Thread: the user-interface thread only.
#pragma once

#include <QString>

class QWidget;

namespace vtdig {

class DigestGrid;
class DigestTable;

class ExportRunner {
 public:
  // The caption of its boxes, and its menu entry.
  static const QString kTitle;

  // Runs the command; returns the file written, empty when the user
  // cancelled. Throws what the table, the export or the file throw.
  static QString run(DigestTable& table, DigestGrid& grid, QWidget* parent);
};

}  // namespace vtdig
