#include "catalogue/DeriveKeyAndMonth.h"

#include <optional>
#include <string>

#include "catalogue/DigestTable.h"
#include "catalogue/MonthNames.h"

namespace vtdig {

std::optional<std::string> DigestKeyOf(const std::optional<std::string>& year, const std::optional<std::string>& mo,
                                       const std::optional<std::string>& page) {
  if (year && mo && page) return *year + *mo + *page;
  return std::nullopt;
}

std::optional<std::string_view> MonthNameOf(const std::optional<std::string>& mo) {
  for (const MonthName& month : MonthNames) {
    if (mo && *mo == month.key) return month.name;
  }
  return std::nullopt;
}

void DeriveKeyAndMonth(DigestTable& table) {
  const std::optional<std::string> year = table.fieldValue("YEAR");
  const std::optional<std::string> mo = table.fieldValue("MO");
  const std::optional<std::string> page = table.fieldValue("PAGE");
  table.setFieldValue("KEY", DigestKeyOf(year, mo, page));

  // MO is read afresh for every month, as the grid's change handler does: a
  // change handler run by the KEY write may have changed it in between.
  for (const MonthName& month : MonthNames) {
    const std::optional<std::string> current = table.fieldValue("MO");
    if (current && *current == month.key) table.setFieldValue("MONTH", std::string(month.name));
  }
}

}  // namespace vtdig
