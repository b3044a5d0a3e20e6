// "Import from CSV…": asks for the file in the standard open-file box,
// checks every row (DigestImport, with a progress box on a long file),
// shows what will be added and every row refused (ImportSummaryBox), and
// on "OK" adds the rows a batch at a time, each batch one post, under a
// progress box whose "Cancel" stops after the batch being stored. The
// window stays responsive between batches, and other programs post between
// them too. At the end a box says which lines were stored: all of them,
// those stored before a cancel, or (in the error box, after the engine's
// message) those stored before a failure.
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

class ImportRunner {
 public:
  static const QString kTitle;

  // What the end box says: "Added 3 articles: lines 2-4." and the like.
  static QString added(long rows, long of, const QString& lines);

  // Runs the command. Throws what the table, the import or the file throw,
  // with the lines stored before a failure added to the message.
  static void run(DigestTable& table, DigestGrid& grid, QWidget* parent);
};

}  // namespace vtdig
