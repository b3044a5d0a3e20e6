// The grid's view of the catalogue: the eight columns in the grid's display
// order with their titles, and the rows that DigestSource gives around the
// current row. No row while the table is closed.
//
// It listens to the source and reads the rows again on every change it hears
// of; it never loads the whole table (at most pageRows() + 1 rows are held).
// Cells are read-only here.
//
// Lifetime: the source must outlive the model, or the model must be detached
// (setSource(nullptr)) first; the destructor detaches it.
// Thread: the user-interface thread only.
#pragma once

#include <array>
#include <vector>

#include <QAbstractTableModel>

#include "catalogue/DigestEntry.h"
#include "catalogue/DigestRow.h"
#include "catalogue/DigestSourceListener.h"

namespace vtdig {

class DigestSource;

class DigestGridModel : public QAbstractTableModel, private DigestSourceListener {
  Q_OBJECT

 public:
  struct Column {
    DigestFieldId field;
    const char* title;
    Qt::Alignment alignment;
  };
  // Display order, which is not the table's field order: PAGE before TITLE,
  // SHORTTITLE before KEY, REVKEY last. Two columns are titled "Month".
  static const std::array<Column, kDigestFieldCount>& columns();

  explicit DigestGridModel(QObject* parent = nullptr);
  ~DigestGridModel() override;

  void setSource(DigestSource* source);
  // How many rows after the current one to hold.
  void setPageRows(int rows);
  int pageRows() const noexcept { return pageRows_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void reload();
  void stateChanged(DigestState state) override;
  void rowsChanged() override;
  void currentRowChanged(long distance) override;
  void fieldChanged(const DigestField& field) override;

  DigestSource* source_ = nullptr;
  int pageRows_ = 40;
  std::vector<DigestRow> rows_;
};

}  // namespace vtdig
