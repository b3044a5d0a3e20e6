#include "catalogue/DeriveKeyAndMonth.h"

#include <optional>
#include <string>

#include "catalogue/DigestTable.h"
#include "catalogue/MonthNames.h"

namespace vtdig {

void DeriveKeyAndMonth(DigestTable& table) {
  const std::optional<std::string> year = table.fieldValue("YEAR");
  const std::optional<std::string> mo = table.fieldValue("MO");
  const std::optional<std::string> page = table.fieldValue("PAGE");

  std::optional<std::string> key;
  if (year && mo && page) key = *year + *mo + *page;
  table.setFieldValue("KEY", key);

  // MO is read afresh for every month, as the grid's change handler does: a
  // change handler run by the KEY write may have changed it in between.
  for (const MonthName& month : MonthNames) {
    const std::optional<std::string> current = table.fieldValue("MO");
    if (current && *current == month.key) table.setFieldValue("MONTH", std::string(month.name));
  }
}

}  // namespace vtdig
