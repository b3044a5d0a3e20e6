#include "catalogue/DigestSource.h"

#include <algorithm>

#include "catalogue/DigestTable.h"

namespace vtdig {

DigestSource::DigestSource(DigestTable* table) { setDataSet(table); }

DigestSource::~DigestSource() { setDataSet(nullptr); }

void DigestSource::setDataSet(DigestTable* table) {
  if (table == table_) return;
  if (table_ != nullptr) table_->detachSource(this);
  table_ = table;
  if (table_ != nullptr) table_->attachSource(this);
}

void DigestSource::addListener(DigestSourceListener* listener) { listeners_.push_back(listener); }

void DigestSource::removeListener(DigestSourceListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

DigestState DigestSource::state() const { return table_ != nullptr ? table_->state() : DigestState::Closed; }

std::vector<DigestRow> DigestSource::rowsAround(int before, int after) const {
  return table_ != nullptr ? table_->rowsAround(before, after) : std::vector<DigestRow>{};
}

DigestEntry DigestSource::currentEntry() const { return table_ != nullptr ? table_->currentEntry() : DigestEntry{}; }

double DigestSource::position() const { return table_ != nullptr ? table_->position() : 0.0; }

void DigestSource::moveToPosition(double fraction) {
  if (table_ != nullptr) table_->moveToPosition(fraction);
}

// Listeners may remove themselves from inside a callback: walk a copy.
void DigestSource::notifyState(DigestState state) {
  const auto listeners = listeners_;
  for (DigestSourceListener* l : listeners) l->stateChanged(state);
}

void DigestSource::notifyRows() {
  const auto listeners = listeners_;
  for (DigestSourceListener* l : listeners) l->rowsChanged();
}

void DigestSource::notifyCurrent(long distance) {
  const auto listeners = listeners_;
  for (DigestSourceListener* l : listeners) l->currentRowChanged(distance);
}

void DigestSource::notifyField(const DigestField& field) {
  const auto listeners = listeners_;
  for (DigestSourceListener* l : listeners) l->fieldChanged(field);
}

void DigestSource::notifyUpdateData() {
  const auto listeners = listeners_;
  for (DigestSourceListener* l : listeners) l->updateData();
}

}  // namespace vtdig
