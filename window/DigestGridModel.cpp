#include "window/DigestGridModel.h"

#include <algorithm>
#include <exception>

#include "catalogue/DigestSource.h"
#include "window/DispatchGuard.h"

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

QString DigestGridModel::markText(DigestState state) {
  switch (state) {
    case DigestState::Browse: return QStringLiteral("Browsing");
    case DigestState::Edit: return QStringLiteral("Editing");
    case DigestState::Insert: return QStringLiteral("Inserting");
    case DigestState::Closed: break;
  }
  return QString();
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
  window_.setSource(source_);
  state_ = source_ != nullptr ? source_->state() : DigestState::Closed;
  if (source_ != nullptr) {
    source_->addListener(this);
    follow([this] { window_.refresh(); });
  } else {
    publish();
  }
}

void DigestGridModel::setLines(int lines) {
  follow([this, lines] { window_.setLines(lines); });
}

bool DigestGridModel::refresh() {
  if (!window_.refresh()) {
    return false;
  }
  publish();
  return true;
}

template <class F>
void DigestGridModel::follow(F&& read) noexcept {
  try {
    read();
  } catch (...) {
    // The operation that told us is done (a post is in the file by now):
    // failing it would report a success as a failure. The user still hears
    // why the lines did not follow, once that operation has returned.
    DispatchGuard::showLater(this, std::current_exception());
  }
  publish();
}

void DigestGridModel::publish() {
  const int wanted = std::max(1, static_cast<int>(window_.rows().size()));
  if (wanted != publishedRows_) {
    emit lineCountAboutToChange();
  }
  if (wanted > publishedRows_) {
    beginInsertRows(QModelIndex(), publishedRows_, wanted - 1);
    publishedRows_ = wanted;
    endInsertRows();
  } else if (wanted < publishedRows_) {
    beginRemoveRows(QModelIndex(), wanted, publishedRows_ - 1);
    publishedRows_ = wanted;
    endRemoveRows();
  }
  emit dataChanged(index(0, 0), index(publishedRows_ - 1, columnCount() - 1));
  // The marks are not announced with headerDataChanged: Qt answers that with
  // a layout of the whole view, scroll bars included, at every move. The
  // indicator repaints on linesChanged instead.
  emit linesChanged();
}

int DigestGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : publishedRows_; }

int DigestGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kDigestFieldCount);
}

QVariant DigestGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= columnCount()) {
    return {};
  }
  const Column& column = columns()[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole: {
      const auto& rows = window_.rows();
      if (index.row() >= static_cast<int>(rows.size())) {
        return QString();
      }
      const auto& value = rows[static_cast<std::size_t>(index.row())].entry[column.field];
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
  // The indicator column carries no row numbers, only the current row's mark.
  const bool current = section == currentLine();
  switch (role) {
    case Qt::DisplayRole:
      return QString();
    case Qt::AccessibleTextRole:
      return current ? markText(state_) : QString();
    case MarkRole:
      return current ? QVariant(static_cast<int>(state_)) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags DigestGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) {
    return Qt::NoItemFlags;
  }
  return state_ == DigestState::Closed ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsEditable);
}

void DigestGridModel::stateChanged(DigestState state) {
  state_ = state;
  // Every other change of state comes with rowsChanged, which reads the lines.
  if (state == DigestState::Closed) {
    window_.clear();
    publish();
  }
}

void DigestGridModel::rowsChanged() {
  follow([this] { window_.refresh(); });
}

void DigestGridModel::currentRowChanged(long distance) {
  follow([this, distance] { window_.moved(distance); });
}

void DigestGridModel::fieldChanged(const DigestField&) {
  follow([this] { window_.currentValuesChanged(); });
}

}  // namespace vtdig
