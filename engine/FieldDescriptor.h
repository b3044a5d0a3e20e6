// One column of a dBASE table, as its field descriptor (format note §1.2) gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbf {

struct FieldDescriptor {
  std::string name;        // as stored, ASCII, at most 10 characters
  char type = 'C';         // 'C', 'N', 'F', 'D', 'L', 'M', ...
  std::uint8_t length = 0; // bytes in the record
  std::uint8_t decimals = 0;
  std::uint32_t offset = 0;  // offset in the record, counting the delete flag as byte 0

  // The type's name as users know it: C "String", D "Date", L "Boolean",
  // M "Memo", N and F "Float", others by their usual names.
  std::string_view typeName() const noexcept;
};

// The same name for a bare type letter.
std::string_view fieldTypeName(char type) noexcept;

}  // namespace dbf
