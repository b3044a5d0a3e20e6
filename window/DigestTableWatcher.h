// Follows, while the window is open, what other programs do to the
// catalogue: a timer that looks at the table every kIntervalMs, so that
// their appends, changes and deletes show within a second, on this machine
// or from a file server (where no file-change notification arrives).
//
// Each look (look()):
//   1. nothing while the table is closed, while a modal box is open (the
//      error box, the Confirm box: the user is answering something), or
//      while a look is still running;
//   2. DigestTable::followChanges: when the files changed, the table finds
//      its current row again and tells the grid, which reads its lines
//      around it, on the same line (the scroll bar follows);
//   3. otherwise the grid reads the lines it shows once more
//      (DigestGridModel::refresh), for a rewrite that changes no mark the
//      files keep (dbf::Table::changedSince), and repaints only if one of
//      them differs. An idle window therefore repaints nothing.
// A row being edited or inserted is never disturbed: the table leaves it as
// it is, and the open cell editor keeps its typing and the focus.
//
// Failures: a look that fails shows in the error box once; looks after it
// stay quiet until one succeeds again. A lost file (the table's FileLost)
// is reported once by the table itself, by whichever call finds it first.
//
// Cost: a few system calls and the reads of the lines shown per look (see
// bench/bench_follow); nothing of the table's size.
//
// Thread: the user-interface thread only.
#pragma once

#include <QObject>
#include <QTimer>

namespace vtdig {

class DigestGridModel;
class DigestTable;

class DigestTableWatcher : public QObject {
  Q_OBJECT

 public:
  // How often the table is looked at.
  static constexpr int kIntervalMs = 500;

  // Looks at table, showing what changed through model. Starts looking at
  // once. REQUIRES: table and model outlive the watcher.
  DigestTableWatcher(DigestTable& table, DigestGridModel& model, QObject* parent);

  // One look, as the timer makes it.
  void look();

 private:
  DigestTable& table_;
  DigestGridModel& model_;
  QTimer timer_;
  bool looking_ = false;
  bool failed_ = false;  // the last look failed and was reported
};

}  // namespace vtdig
