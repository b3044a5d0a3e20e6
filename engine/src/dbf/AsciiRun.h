// How far a run of plain ASCII reaches, for the readers and writers of text
// that take such a run whole: a catalogue's text is nearly all ASCII, and
// every field of every row a walk reads is decoded.
//
// Thread safety: stateless.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbf::detail {

// The length of the leading run of bytes below 0x80 among bytes[0..n),
// 32 and then eight bytes at a time.
inline std::size_t asciiRunLength(const char* bytes, std::size_t n) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  constexpr bool kLittle = std::endian::native == std::endian::little;
  const auto load = [bytes](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    return word;
  };
  // The first high bit of a word read from at: on a little-endian machine
  // the lowest.
  const auto firstHigh = [](std::size_t at, std::uint64_t highs) {
    return at + static_cast<std::size_t>(std::countr_zero(highs)) / 8;
  };
  std::size_t run = 0;
  while (run + 32 <= n) {
    if ((load(run) | load(run + 8) | load(run + 16) | load(run + 24)) & kHighBits) break;
    run += 32;
  }
  while (run + 8 <= n) {
    if (const std::uint64_t highs = load(run) & kHighBits; highs != 0) {
      if constexpr (kLittle) return firstHigh(run, highs);
      break;
    }
    run += 8;
  }
  if constexpr (kLittle) {
    // The last few bytes as the last word, which overlaps bytes already
    // found ASCII, rather than one at a time.
    if (run < n && n >= 8) {
      const std::uint64_t highs = load(n - 8) & kHighBits;
      return highs != 0 ? firstHigh(n - 8, highs) : n;
    }
  }
  while (run < n && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
  return run;
}

}  // namespace dbf::detail
