// Small text helpers of the catalogue layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vtdig::detail {

// The first `characters` UTF-8 code points of text. A byte that is not a
// continuation byte starts a character, so malformed input is never split
// inside a well-formed sequence and is left for the engine to refuse.
std::string_view firstCharacters(std::string_view text, std::size_t characters) noexcept;

// True iff text is well-formed UTF-8: no stray continuation byte, no
// sequence cut short, no overlong form, no surrogate, nothing past U+10FFFF.
bool isUtf8(std::string_view text) noexcept;

// "2101": four lower-case hex digits, as the engine's codes are shown.
std::string hex4(std::uint16_t code);

}  // namespace vtdig::detail
