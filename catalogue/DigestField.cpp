#include "catalogue/DigestField.h"

#include "catalogue/DigestTable.h"

namespace vtdig {

DigestField::DigestField(DigestTable& table, DigestFieldId id) : table_(table), id_(id) {}

std::optional<std::string> DigestField::value() const { return table_.fieldValue(name()); }

std::string DigestField::asString() const { return value().value_or(std::string()); }

void DigestField::setValue(const std::optional<std::string>& value) { table_.setFieldValue(name(), value); }

}  // namespace vtdig
