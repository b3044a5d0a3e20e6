// One row of the catalogue: eight fixed-width text fields, in the order of the
// table's field list. Widths are in characters (UTF-8 code points at this
// layer); a text written into a field is cut to its width.
//
// kDigestFields is the one place the names, order and widths are given; the
// table component, the grid and the tests all read them from here.
//
// Thread safety: constants and a value type.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vtdig {

// Index of a field in kDigestFields and in DigestEntry::values.
enum class DigestFieldId : std::size_t { MO, YEAR, TITLE, PAGE, KEY, REVKEY, MONTH, SHORTTITLE };

struct DigestFieldDefinition {
  std::string_view name;  // upper case, as in the file and in every access by name
  int width;              // in characters
};

inline constexpr std::size_t kDigestFieldCount = 8;

inline constexpr std::array<DigestFieldDefinition, kDigestFieldCount> kDigestFields = {{
    {"MO", 2},
    {"YEAR", 4},
    {"TITLE", 254},
    {"PAGE", 2},
    {"KEY", 10},
    {"REVKEY", 10},
    {"MONTH", 10},
    {"SHORTTITLE", 50},
}};

constexpr const DigestFieldDefinition& digestField(DigestFieldId id) { return kDigestFields[static_cast<std::size_t>(id)]; }

// The id of a field name, matched without regard to (ASCII) case; nullopt iff
// the name is none of the eight.
std::optional<DigestFieldId> findDigestField(std::string_view name) noexcept;

// The values of one row; nullopt is a blank field. Texts are UTF-8.
struct DigestEntry {
  std::array<std::optional<std::string>, kDigestFieldCount> values;

  std::optional<std::string>& operator[](DigestFieldId id) { return values[static_cast<std::size_t>(id)]; }
  const std::optional<std::string>& operator[](DigestFieldId id) const {
    return values[static_cast<std::size_t>(id)];
  }
  friend bool operator==(const DigestEntry&, const DigestEntry&) = default;
};

}  // namespace vtdig
