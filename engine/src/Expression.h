// dBASE key and FOR expressions (format note §7): parsed once per tag,
// evaluated against raw record bytes for every key the engine computes.
//
// Supported: field names (case-insensitive, ALIAS->FIELD allowed), string and
// numeric literals, + and - (concatenation, trailing-space-moving concatenation,
// numeric add/subtract), UPPER, TRIM, RTRIM, LTRIM, ALLTRIM, SUBSTR, LEFT,
// RIGHT, STR, VAL, DTOS, DELETED(), .NOT., .AND., .OR., .T., .F., .TRUE.,
// .FALSE.; spaces anywhere between tokens ("STR (NUM,11)", "DELETED ()").
//
// Thread safety: immutable after parse; evaluate is const.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Layout.h"

namespace dbf::detail {

struct Value {
  enum class Type { Character, Numeric, Date, Logical };
  Type type = Type::Character;
  std::string text;     // Character: bytes in the table's code page
  double number = 0;    // Numeric
  double julianDay = 0; // Date: Julian day number; 0 for a blank date
  bool logical = false; // Logical
};

class Expression {
 public:
  // Throws EngineError(ExpressionError) with the expression as a detail line
  // when the text does not parse or names an unknown field or function.
  static std::unique_ptr<Expression> parse(std::string_view text, const Layout& layout);
  virtual ~Expression() = default;

  virtual Value::Type type() const = 0;
  // For a Character expression: the length of its result, fixed by the
  // expression and the field widths (TRIM keeps the width), as dBASE stores it
  // in the tag header.
  virtual std::size_t resultLength() const = 0;
  // record: the record's bytes, delete flag first.
  virtual Value evaluate(const std::uint8_t* record) const = 0;
};

}  // namespace dbf::detail
