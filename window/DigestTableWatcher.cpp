#include "window/DigestTableWatcher.h"

#include <QApplication>

#include "catalogue/DigestTable.h"
#include "window/DigestGridModel.h"
#include "window/DispatchGuard.h"

namespace vtdig {

DigestTableWatcher::DigestTableWatcher(DigestTable& table, DigestGridModel& model, QObject* parent)
    : QObject(parent), table_(table), model_(model) {
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, [this] { look(); });
  timer_.start();
}

void DigestTableWatcher::look() {
  if (looking_ || !table_.active() || QApplication::activeModalWidget() != nullptr) {
    return;
  }
  looking_ = true;
  try {
    if (!table_.followChanges()) {
      model_.refresh();
    }
    failed_ = false;
  } catch (...) {
    if (!failed_) {
      failed_ = true;
      looking_ = false;
      DispatchGuard::showCurrentError();
      return;
    }
  }
  looking_ = false;
}

}  // namespace vtdig
