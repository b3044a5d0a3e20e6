// Closes every modal message box the code under test opens, recording what
// the user saw in it. It looks at the active modal widget from a repeating
// 1 ms timer, which fires inside the box's own nested loop. By default
// it clicks OK (or the first button); a test may answer the box its own way
// (a key, the close box, something done while the box is open). The timer
// waits a millisecond between looks: at zero it would never let the Add
// command's "process the waiting events" find the queue empty.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon;
  QStringList buttons;
  QSize size;
  QRect frame;                    // on the screen
  Qt::WindowModality modality = Qt::NonModal;
};

class BoxWatcher : public QObject {
 public:
  using Answer = std::function<void(QMessageBox*)>;
  explicit BoxWatcher(Answer answer = {}) : answer_(std::move(answer)) {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start();
  }

  const std::vector<SeenBox>& seen() const { return seen_; }
  void answerWith(Answer answer) { answer_ = std::move(answer); }
  // While paused, boxes are left to the test itself.
  void pause() { timer_.stop(); }
  void resume() { timer_.start(); }

 private:
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box == answered_) {
      return;
    }
    answered_ = box;
    SeenBox s{box->windowTitle(), box->text(), box->icon(), {}, box->size(), box->frameGeometry(),
              box->windowModality()};
    for (QAbstractButton* button : box->buttons()) {
      s.buttons << button->text();
    }
    seen_.push_back(s);
    if (answer_) {
      answer_(box);
      return;
    }
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    (ok != nullptr ? ok : box->buttons().value(0))->click();
  }

  Answer answer_;
  QPointer<QMessageBox> answered_;  // seen once, however long it stays open
  QTimer timer_;
  std::vector<SeenBox> seen_;
};
