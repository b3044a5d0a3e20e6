#include "window/DigestGridModel.h"

#include "catalogue/DigestSource.h"

namespace vtdig {

const std::array<DigestGridModel::Column, kDigestFieldCount>& DigestGridModel::columns() {
  static const std::array<Column, kDigestFieldCount> kColumns = {{
      {DigestFieldId::MO, "Month", Qt::AlignHCenter | Qt::AlignVCenter},
      {DigestFieldId::YEAR, "Year", Qt::AlignHCenter | Qt::AlignVCenter},
      {DigestFieldId::PAGE, "Page", Qt::AlignHCenter | Qt::AlignVCenter},
      {DigestFieldId::TITLE, "Veltrane Digest Article Title", Qt::AlignLeft | Qt::AlignVCenter},
      {DigestFieldId::SHORTTITLE, "Shorttitle", Qt::AlignLeft | Qt::AlignVCenter},
      {DigestFieldId::KEY, "KEY", Qt::AlignLeft | Qt::AlignVCenter},
      {DigestFieldId::MONTH, "Month", Qt::AlignLeft | Qt::AlignVCenter},
      {DigestFieldId::REVKEY, "REVKEY", Qt::AlignLeft | Qt::AlignVCenter},
  }};
  return kColumns;
}

DigestGridModel::DigestGridModel(QObject* parent) : QAbstractTableModel(parent) {}

DigestGridModel::~DigestGridModel() { setSource(nullptr); }

void DigestGridModel::setSource(DigestSource* source) {
  if (source_ == source) {
    return;
  }
  if (source_ != nullptr) {
    source_->removeListener(this);
  }
  source_ = source;
  if (source_ != nullptr) {
    source_->addListener(this);
  }
  reload();
}

void DigestGridModel::setPageRows(int rows) {
  pageRows_ = rows < 1 ? 1 : rows;
  reload();
}

void DigestGridModel::reload() {
  beginResetModel();
  rows_.clear();
  if (source_ != nullptr) {
    rows_ = source_->rowsAround(0, pageRows_);
  }
  endResetModel();
}

int DigestGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DigestGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kDigestFieldCount);
}

QVariant DigestGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
    return {};
  }
  const Column& column = columns()[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: {
      const auto& value = rows_[static_cast<std::size_t>(index.row())].entry[column.field];
      return value ? QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size())) : QString();
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(column.alignment);
    default:
      return {};
  }
}

QVariant DigestGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) {
      return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return QString::fromLatin1(columns()[static_cast<std::size_t>(section)].title);
    }
    return {};
  }
  // The indicator column carries no row numbers.
  if (role == Qt::DisplayRole) {
    return QString();
  }
  return {};
}

void DigestGridModel::stateChanged(DigestState) { reload(); }
void DigestGridModel::rowsChanged() { reload(); }
void DigestGridModel::currentRowChanged(long) { reload(); }
void DigestGridModel::fieldChanged(const DigestField&) { reload(); }

}  // namespace vtdig
