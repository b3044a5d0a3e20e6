// A model of a single-byte code page for the tests: each byte alone
// through the system's iconv, as the tables made at build time must read.
#pragma once

#include <iconv.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace dbftest {

// The model of a single-byte page: each byte alone through iconv, one
// character or the replacement character.
class ByteModel {
 public:
  explicit ByteModel(const std::string& iconvName) {
    const iconv_t cd = ::iconv_open("UTF-8", iconvName.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[16];
      char* src = &in;
      std::size_t srcLeft = 1;
      char* dst = out;
      std::size_t dstLeft = sizeof out;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const bool ok = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
      const std::string text(out, sizeof out - dstLeft);
      const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
      utf8_[b] = ok && characters == 1 ? text : "\xEF\xBF\xBD";
    }
    ::iconv_close(cd);
    known_ = true;
  }
  bool known() const { return known_; }
  std::string decode(std::string_view bytes) const {
    std::string out;
    for (const char c : bytes) out += utf8_[static_cast<unsigned char>(c)];
    return out;
  }

 private:
  std::string utf8_[256];
  bool known_ = false;
};

}  // namespace dbftest
