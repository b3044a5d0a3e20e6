// Closes every modal message box the code under test opens, recording what
// the user saw in it. It looks at the active modal widget from a repeating
// zero-delay timer, which fires inside the box's own nested loop.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <vector>

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon;
  QStringList buttons;
  QSize size;
};

class BoxWatcher : public QObject {
 public:
  BoxWatcher() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start();
  }

  const std::vector<SeenBox>& seen() const { return seen_; }
  // While paused, boxes are left to the test itself.
  void pause() { timer_.stop(); }
  void resume() { timer_.start(); }

 private:
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
      return;
    }
    SeenBox s{box->windowTitle(), box->text(), box->icon(), {}, box->size()};
    for (QAbstractButton* button : box->buttons()) {
      s.buttons << button->text();
    }
    seen_.push_back(s);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    (ok != nullptr ? ok : box->buttons().value(0))->click();
  }

  QTimer timer_;
  std::vector<SeenBox> seen_;
};
