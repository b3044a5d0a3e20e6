#include "catalogue/DigestRowWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "catalogue/DigestSource.h"

namespace vtdig {

DigestRowWindow::DigestRowWindow(const DigestSource* source, int lines)
    : source_(source), lines_(std::max(1, lines)) {}

void DigestRowWindow::setSource(const DigestSource* source) {
  source_ = source;
  clear();
}

void DigestRowWindow::setLines(int lines) {
  lines_ = std::max(1, lines);
  readAround(std::min(currentLine_, lines_ - 1));
}

bool DigestRowWindow::refresh() {
  const std::vector<DigestRow> rows = rows_;
  const int line = currentLine();
  const bool before = moreBefore_;
  const bool after = moreAfter_;
  readAround(currentLine_);
  return rows_ != rows || currentLine() != line || moreBefore_ != before || moreAfter_ != after;
}

void DigestRowWindow::moved(long distance) {
  const long line = static_cast<long>(currentLine_) + distance;
  readAround(static_cast<int>(std::clamp(line, 0L, static_cast<long>(lines_ - 1))));
}

void DigestRowWindow::readAround(int wanted) {
  if (source_ == nullptr) {
    clear();
    return;
  }
  const int line = std::clamp(wanted, 0, lines_ - 1);
  std::vector<DigestRow> rows;
  int before = 0;
  int after = 0;
  // One row more than the window needs on each side: whether it comes tells
  // whether the table goes on beyond the window.
  int askBefore = line + 1;
  int askAfter = lines_ - line;
  const auto read = [&] {
    rows = source_->rowsAround(askBefore, askAfter);
    const auto current = std::find_if(rows.begin(), rows.end(), [](const DigestRow& r) { return r.isCurrent; });
    if (current == rows.end()) return false;
    before = static_cast<int>(current - rows.begin());
    after = static_cast<int>(rows.end() - current) - 1;
    return true;
  };
  if (!read()) {
    clear();
    return;
  }
  int placed = line;
  for (int pass = 0;; ++pass) {
    // P3: sink to fill the lines below, rise to the rows there are before.
    const int target = std::max(line, lines_ - 1 - after);
    placed = std::min(before, target);
    const bool mayHaveMoreBefore = target + 1 > askBefore && before == askBefore;
    const bool mayHaveMoreAfter = lines_ - placed > askAfter && after == askAfter;
    if (pass == 1 || !(mayHaveMoreBefore || mayHaveMoreAfter)) break;
    askBefore = target + 1;
    askAfter = lines_ - placed;
    if (!read()) {
      clear();
      return;
    }
  }
  const int shownAfter = std::min(after, lines_ - 1 - placed);
  moreBefore_ = before > placed;
  moreAfter_ = after > shownAfter;
  rows_.assign(rows.begin() + (before - placed), rows.begin() + before + shownAfter + 1);
  currentLine_ = placed;
}

void DigestRowWindow::currentValuesChanged() {
  if (rows_.empty() || source_ == nullptr) return;
  rows_[static_cast<std::size_t>(currentLine_)].entry = source_->currentEntry();
}

void DigestRowWindow::clear() noexcept {
  rows_.clear();
  currentLine_ = 0;
  moreBefore_ = false;
  moreAfter_ = false;
}

namespace {
void check(bool holds, int number, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "DigestRowWindow invariant W%d broken: %s\n", number, what);
  std::abort();
}
}  // namespace

bool DigestRowWindow::checkInvariants() const {
  check(lines_ >= 1 && rows_.size() <= static_cast<std::size_t>(lines_), 1, "at most lines() rows");
  check(rows_.empty() == (currentLine() == -1), 2, "no rows iff no current line");
  if (!rows_.empty()) {
    const auto current = std::count_if(rows_.begin(), rows_.end(), [](const DigestRow& r) { return r.isCurrent; });
    check(current == 1 && rows_[static_cast<std::size_t>(currentLine_)].isCurrent, 3,
          "one current row, on the current line");
  } else {
    check(!moreBefore_ && !moreAfter_, 4, "nothing beyond an empty window");
  }
  return true;
}

}  // namespace vtdig
