// The fixed table of the twelve English month names, keyed by the two-digit
// month "01".."12", in ascending order of their keys. Not configurable and not
// localised: the names go into the MONTH column, which other programs read.
#pragma once

#include <array>
#include <string_view>

namespace vtdig {

struct MonthName {
  std::string_view key;   // "01".."12"
  std::string_view name;  // at most nine characters ("September")
};

inline constexpr std::array<MonthName, 12> MonthNames = {{
    {"01", "January"},
    {"02", "February"},
    {"03", "March"},
    {"04", "April"},
    {"05", "May"},
    {"06", "June"},
    {"07", "July"},
    {"08", "August"},
    {"09", "September"},
    {"10", "October"},
    {"11", "November"},
    {"12", "December"},
}};

}  // namespace vtdig
