#include "TitleMatch.h"

#include <algorithm>
#include <cstdint>

namespace vtdig::detail {

namespace {

char32_t lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  // Latin-1: À..Þ but ×.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // Latin Extended-A: capitals on even code points, then on odd ones.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0 && c != 0x130) ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c + 1 : c;
  if (c == 0x178) return 0xFF;  // Ÿ
  // Greek capitals Α..Ω (no capital at 0x3A2), and the accented ones.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  // Cyrillic: Ѐ..Џ, А..Я.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  // Cyrillic Ґ.
  if (c == 0x490) return 0x491;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Folds text into out (cleared first).
void fold(std::string_view text, std::string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    bool whole = length > 1 && n - i >= length;
    char32_t value = c & (0x7F >> length);
    for (std::size_t k = 1; whole && k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) whole = false;
      value = value << 6 | (p[i + k] & 0x3F);
    }
    if (!whole) {  // a malformed byte stands for itself
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    appendUtf8(out, lower(value));
    i += length;
  }
}

}  // namespace

TitleMatch::TitleMatch(std::string_view text) { fold(text, needle_); }

std::string TitleMatch::folded(std::string_view text) {
  std::string out;
  fold(text, out);
  return out;
}

bool TitleMatch::isIn(std::string_view title) const {
  if (needle_.empty()) return true;
  fold(title, scratch_);
  return scratch_.find(needle_) != std::string::npos;
}

}  // namespace vtdig::detail
