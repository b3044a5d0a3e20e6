#include "window/FindBox.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "catalogue/DigestTable.h"
#include "window/DigestGrid.h"
#include "window/DispatchGuard.h"

namespace vtdig {

namespace {
// A slice of the search: steps of this many rows until this much time has
// gone, then the event loop runs.
constexpr long kRowsPerStep = 4096;
constexpr int kSliceMs = 15;
// A search that has run this long shows its progress.
int showProgressMs = 250;
}  // namespace

void FindBox::showProgressAfterForTesting(int ms) noexcept { showProgressMs = ms; }

const QString FindBox::kWrappedOn = QStringLiteral("Passed the last row; searched on from the first.");
const QString FindBox::kWrappedBack = QStringLiteral("Passed the first row; searched back from the last.");
const QString FindBox::kSearching = QStringLiteral("Searching… (Esc stops)");
const QString FindBox::kStopped = QStringLiteral("Search stopped.");

QString FindBox::notFound(const QString& text) {
  return QStringLiteral("No article's title contains “%1”.").arg(text);
}

FindBox::FindBox(DigestTable& table, DigestGrid& grid, QWidget* parent)
    : QDialog(parent),
      table_(table),
      grid_(grid),
      input_(new QLineEdit(this)),
      status_(new QLabel(this)),
      progress_(new QProgressBar(this)) {
  setWindowTitle(QStringLiteral("Find"));
  setObjectName(QStringLiteral("FindBox"));
  setModal(false);
  input_->setObjectName(QStringLiteral("FindInput"));
  input_->setAccessibleName(QStringLiteral("Find"));
  input_->setMinimumWidth(input_->fontMetrics().horizontalAdvance(QString(40, u'x')));
  status_->setObjectName(QStringLiteral("FindStatus"));
  status_->setWordWrap(true);
  status_->setMinimumHeight(status_->fontMetrics().height() * 2);
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(input_);
  layout->addWidget(status_);
  layout->addWidget(progress_);
  slices_.setInterval(0);
  connect(&slices_, &QTimer::timeout, this, DispatchGuard::wrap([this] { slice(); }));
}

FindBox::~FindBox() = default;

void FindBox::showBox() {
  if (!isSearching()) input_->setText(lastText_);
  show();
  raise();
  activateWindow();
  input_->setFocus(Qt::OtherFocusReason);
  input_->selectAll();
}

void FindBox::findAgain(DigestFind::Direction direction) {
  if (lastText_.isEmpty()) {
    showBox();
    return;
  }
  start(lastText_, direction);
}

void FindBox::keyPressEvent(QKeyEvent* event) {
  const bool f3 = event->key() == Qt::Key_F3;
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if ((enter && event->modifiers() == Qt::NoModifier) || (f3 && (event->modifiers() & ~Qt::ShiftModifier) == 0)) {
    const bool back = f3 && (event->modifiers() & Qt::ShiftModifier) != 0;
    const QString text = input_->text();
    DispatchGuard::run([&] {
      if (!text.isEmpty()) start(text, back ? DigestFind::Direction::Previous : DigestFind::Direction::Next);
    });
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);  // Esc: reject()
}

void FindBox::reject() {
  // Esc stops a search first; only with none running does it close the box.
  if (isSearching()) {
    stop();
    return;
  }
  QDialog::reject();
}

void FindBox::closeEvent(QCloseEvent* event) {
  stop();
  QDialog::closeEvent(event);
}

void FindBox::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // The window the box stood over is the user's again, keys and all: not
  // every window manager (nor the offscreen platform) gives it back.
  if (QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : nullptr; over != nullptr && over->isVisible())
    over->activateWindow();
}

void FindBox::stop() {
  if (!isSearching()) return;
  slices_.stop();
  search_.reset();
  progress_->hide();
  say(kStopped);
  emit searchEnded(false);
}

void FindBox::start(const QString& text, DigestFind::Direction direction) {
  stop();
  lastText_ = text;
  if (isVisible() && input_->text() != text) input_->setText(text);
  say(QString());
  // The grid's rules: the open editor's typing into its row, the pending
  // row saved (DigestFind settles it); a failure ends here, in the box.
  grid_.finishEditing();
  const QByteArray utf8 = text.toUtf8();
  search_ = std::make_unique<DigestFind>(table_, std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                         direction);
  running_.start();
  slice();
  if (isSearching()) slices_.start();
}

void FindBox::slice() {
  if (!search_) {
    slices_.stop();
    return;
  }
  // The table closed under the search (Exit): nothing is left to search.
  if (!table_.active()) {
    slices_.stop();
    search_.reset();
    progress_->hide();
    return;
  }
  QElapsedTimer clock;
  clock.start();
  DigestFind::Outcome outcome = DigestFind::Outcome::Searching;
  try {
    do {
      outcome = search_->step(kRowsPerStep);
    } while (outcome == DigestFind::Outcome::Searching && clock.elapsed() < kSliceMs);
  } catch (...) {
    slices_.stop();
    search_.reset();
    progress_->hide();
    throw;
  }
  if (outcome != DigestFind::Outcome::Searching) {
    finish(outcome);
    return;
  }
  // The bar moves in steps of a hundredth: each repaint of the box costs
  // the search a slice's worth of time on a slow display.
  if (running_.elapsed() >= showProgressMs) {
    if (!isVisible()) showBox();
    const long total = std::max(1L, search_->rowsToWalk());
    const int value = static_cast<int>(std::min(100L, search_->walked() * 100 / total)) * 10;
    if (progress_->value() != value) progress_->setValue(value);
    if (!progress_->isVisible()) progress_->show();
    if (status_->text() != kSearching) say(kSearching);
  }
}

void FindBox::finish(DigestFind::Outcome outcome) {
  slices_.stop();
  std::unique_ptr<DigestFind> search = std::move(search_);
  progress_->hide();
  const bool found = outcome == DigestFind::Outcome::Found;
  QString words;
  if (!found) {
    words = notFound(lastText_);
  } else if (search->wrapped()) {
    words = search->direction() == DigestFind::Direction::Next ? kWrappedOn : kWrappedBack;
  }
  say(words);
  // A box closed while the search ran (F3) opens only to say something.
  if (!words.isEmpty() && !isVisible()) showBox();
  if (found) search->makeCurrent();
  emit searchEnded(found);
}

void FindBox::say(const QString& words) { status_->setText(words); }

}  // namespace vtdig
