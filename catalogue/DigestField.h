// One of the table's eight persistent text fields (DigestTableMO, ...).
//
// A DigestField is owned by its DigestTable, created with it and destroyed
// with it; it is neither copied nor moved, so references to it stay valid for
// the table's whole life. The window keeps references to the eight objects
// under their own names:
//
//   vtdig::DigestTable DigestTable;
//   vtdig::DigestField& DigestTableMO = DigestTable.field(vtdig::DigestFieldId::MO);
//
// Values are read and written through the table (the field holds no value of
// its own), so every contract of DigestTable::fieldValue / setFieldValue holds.
// Thread: the table's thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/DigestEntry.h"

namespace vtdig {

class DigestTable;

class DigestField {
 public:
  DigestField(DigestTable& table, DigestFieldId id);
  DigestField(const DigestField&) = delete;
  DigestField& operator=(const DigestField&) = delete;

  DigestFieldId id() const noexcept { return id_; }
  std::string_view name() const noexcept { return digestField(id_).name; }  // "MO", ... upper case
  int width() const noexcept { return digestField(id_).width; }              // characters
  DigestTable& table() const noexcept { return table_; }

  // The field's value in the current row; nullopt when blank or when there is
  // no current row. Same as table().fieldValue(name()).
  std::optional<std::string> value() const;
  // The value, with a blank field as the empty text.
  std::string asString() const;
  // Same as table().setFieldValue(name(), value): cut to width(), modified
  // mark set, OnChange run, the data source told.
  // REQUIRES: the table is in Insert or Edit state (else CatalogueError NotEditing).
  void setValue(const std::optional<std::string>& value);

  // Run after every successful write into this field, with this field as the
  // sender. Empty: nothing runs. An exception it throws leaves setValue (the
  // value stays stored, the modified mark stays set).
  std::function<void(DigestField& sender)> OnChange;

 private:
  DigestTable& table_;
  DigestFieldId id_;
};

}  // namespace vtdig
