// How index keys are stored and ordered (format note, MDX "Key encodings"):
// C keys are the expression's bytes space-padded to the key length and ordered
// by bytes; N keys are 12-byte packed BCD ordered by value; D keys are
// little-endian doubles holding the Julian day. A descending tag inverts
// every comparison.
//
// Thread safety: stateless.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbf::detail {

class KeyCodec {
 public:
  static constexpr std::size_t kNumericLength = 12;
  static constexpr std::size_t kDateLength = 8;
  // The BCD digits a key can hold (ten bytes, two per byte).
  static constexpr std::size_t kMaxDigits = 20;

  // A numeric key from decimal text as an N/F field holds it ("  -12.50",
  // "1.5E3" is not dBASE field text and is refused). Spaces around the number
  // are ignored; all spaces (a blank field) is zero, as dBASE indexes it.
  // nullopt iff the text is not a decimal number.
  static std::optional<std::string> numericFromText(std::string_view text);
  // A numeric key from a computed value: the shortest decimal text that reads
  // back as the same double, so 0.1 is keyed as 0.1, not 0.1000000000000000055.
  // Values whose magnitude a key cannot hold are clamped (zero / the largest).
  static std::string numericFromDouble(double value);
  // The number a numeric key holds (for messages and tests).
  static double numericValue(std::string_view key);

  static std::string dateFromJulian(double julianDay);
  static double julianFromKey(std::string_view key);

  // A character key: bytes cut or space-padded to length.
  static std::string character(std::string_view bytes, std::size_t length);

  // <0, 0, >0 as a sorts before, with, after b in ascending order of type.
  // C compares the common prefix only when the lengths differ (seek by a
  // shorter key); N and D need full-length keys and fall back to bytes.
  static int compare(char type, std::string_view a, std::string_view b);

  // Bytes whose plain byte order is the key order (descending inverted), for
  // sorting many keys with one memcmp. C: the key itself; N: sign, exponent,
  // digits arranged to sort; D: the double's bits made sortable.
  static std::string sortable(char type, std::string_view key, bool descending);
  static std::size_t sortableLength(char type, std::size_t keyLength);
  // Writes sortable(type, key, descending) into out (sortableLength bytes).
  static void sortableInto(char type, std::string_view key, bool descending, std::uint8_t* out);
};

}  // namespace dbf::detail
