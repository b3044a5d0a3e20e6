#include "dbf/CodePage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "dbf/AsciiRun.h"
#include "dbf/GeneratedTables.h"
#include "dbf/IconvName.h"
#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isDoubleByte(int number) { return number == 932 || number == 936 || number == 949 || number == 950; }

const generated::SingleBytePage* builtPage(int number) {
  for (std::size_t i = 0; i < generated::kSingleBytePageCount; ++i) {
    if (generated::kSingleBytePages[i].number == number) return &generated::kSingleBytePages[i];
  }
  return nullptr;
}

// A code point as UTF-8 into out; returns the length. REQUIRES: a valid code point.
std::uint8_t encodeUtf8(long cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Owns one conversion descriptor; iconv_t keeps shift state, so each call
// that needs one opens its own and const methods stay safe to share.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts in whole; false on any failure (errno from iconv).
  bool convert(std::string_view in, std::string& out) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.assign(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t r = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
    if (r == static_cast<std::size_t>(-1) || srcLeft != 0) return false;
    out.resize(out.size() - dstLeft);
    return true;
  }

  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// Returns the code point and advances pos, or -1 for an invalid sequence.
long nextCodePoint(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t n = 0;
  long cp = 0;
  long min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (pos + n > s.size()) return -1;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  pos += n;
  return cp;
}

void checkUtf8(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (nextCodePoint(utf8, pos) < 0) throw EngineError(ErrorCode::InvalidArgument, "Text is not valid UTF-8.");
  }
}

// Unicode upper case independent of the process's locale (the program may run
// under "C", where towupper knows ASCII only).
long upperOf(long cp) {
  static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  if (utf8Locale != static_cast<locale_t>(nullptr)) return static_cast<long>(::towupper_l(static_cast<wint_t>(cp), utf8Locale));
  if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 32;
  return cp;
}

long lowerOf(long cp) {
  static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (utf8Locale != static_cast<locale_t>(nullptr)) return static_cast<long>(::towlower_l(static_cast<wint_t>(cp), utf8Locale));
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;
  return cp;
}

bool isLeadByte(int number, unsigned char b) {
  if (number == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;
}

}  // namespace

struct CodePage::Tables {
  std::string name;  // iconv's name
  bool singleByte = true;
  // Single-byte pages only:
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<std::uint8_t, 256> utf8Length{};
  std::array<bool, 256> decodes{};
  std::array<long, 256> codePoint{};
  std::vector<std::pair<long, std::uint8_t>> reverse;  // sorted by code point
  std::array<std::uint8_t, 256> upper{};
  std::array<std::uint8_t, 256> lower{};
  bool asciiIsIdentity = true;

  std::optional<std::uint8_t> byteFor(long cp) const {
    if (cp < 0x80 && asciiIsIdentity) return static_cast<std::uint8_t>(cp);
    const auto it = std::lower_bound(reverse.begin(), reverse.end(), std::make_pair(cp, std::uint8_t{0}));
    if (it == reverse.end() || it->first != cp) return std::nullopt;
    return it->second;
  }

  // The lookup tables of a single-byte page from each byte's code point and
  // that of its upper case (-1: the byte decodes to no single character),
  // however they were learnt.
  template <typename Points>
  void fill(const Points& points, const Points& upperPoints, const Points& lowerPoints) {
    for (int b = 0; b < 256; ++b) {
      const long cp = points[b];
      if (cp < 0) {
        std::copy(kReplacement.begin(), kReplacement.end(), utf8[b].begin());
        utf8Length[b] = static_cast<std::uint8_t>(kReplacement.size());
      } else {
        decodes[b] = true;
        codePoint[b] = cp;
        utf8Length[b] = encodeUtf8(cp, utf8[b].data());
      }
      if (b < 0x80 && cp != b) asciiIsIdentity = false;
    }
    for (int b = 255; b >= 0; --b) {
      // When two bytes decode to one character, the lower byte is stored.
      if (decodes[b]) reverse.emplace_back(codePoint[b], static_cast<std::uint8_t>(b));
    }
    std::stable_sort(reverse.begin(), reverse.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); });
    reverse.erase(std::unique(reverse.begin(), reverse.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  reverse.end());
    for (int b = 0; b < 256; ++b) {
      upper[b] = static_cast<std::uint8_t>(b);
      if (!decodes[b] || upperPoints[b] == codePoint[b]) continue;
      if (const auto ub = byteFor(upperPoints[b])) upper[b] = *ub;
    }
    for (int b = 0; b < 256; ++b) {
      lower[b] = static_cast<std::uint8_t>(b);
      if (!decodes[b] || lowerPoints[b] == codePoint[b]) continue;
      if (const auto lb = byteFor(lowerPoints[b])) lower[b] = *lb;
    }
  }
};

int CodePage::codePageForDriver(std::uint8_t languageDriver, int defaultCodePage) {
  switch (languageDriver) {
    case 0x01: return 437;
    case 0x02: return 850;
    case 0x03: return 1252;
    case 0x04: return 10000;
    case 0x08:
    case 0x17: return 865;
    case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18: case 0x19: case 0x1B:
      return 437;
    case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A: case 0x1D: case 0x25: case 0x37:
      return 850;
    case 0x13: return 932;
    case 0x1C: return 863;
    case 0x1F: case 0x22: case 0x23: return 852;
    case 0x24: return 860;
    case 0x26: return 866;
    case 0x4D: return 936;
    case 0x4E: return 949;
    case 0x4F: return 950;
    case 0x50: return 874;
    case 0x57: case 0x58: case 0x59: return 1252;
    case 0x64: return 852;
    case 0x65: return 866;
    case 0x66: return 865;
    case 0x67: return 861;
    case 0x68: return 895;
    case 0x69: return 620;
    case 0x6A: return 737;
    case 0x6B: return 857;
    case 0x78: return 950;
    case 0x79: return 949;
    case 0x7A: return 936;
    case 0x7B: return 932;
    case 0x7C: return 874;
    case 0x7D: return 1255;
    case 0x7E: return 1256;
    case 0x96: return 10007;
    case 0x97: return 10029;
    case 0x98: return 10006;
    case 0xC8: return 1250;
    case 0xC9: return 1251;
    case 0xCA: return 1254;
    case 0xCB: return 1253;
    default: return defaultCodePage;
  }
}

std::optional<int> CodePage::codePageForDriverName(std::string_view name) {
  // The drivers' internal names carry their code page: "DB" and the OEM
  // page's three digits, or "DBWIN" for the Windows (ANSI) page, then the
  // language and a variant digit (FORMAT.md §1.7.6).
  if (name.size() != 8 || name.substr(0, 2) != "DB") return std::nullopt;
  if (name.substr(2, 3) == "WIN") return 1252;
  static const int kOemPages[] = {437, 737, 850, 852, 857, 860, 861, 863, 865, 866};
  for (const int page : kOemPages) {
    if (name.substr(2, 3) == std::to_string(page)) return page;
  }
  return std::nullopt;
}

std::string CodePage::driverNameFor(std::uint8_t languageDriver) {
  // The pairs the format sources give for both the id and the name.
  switch (languageDriver) {
    case 0x01:
    case 0x1B: return "DB437US0";
    case 0x02:
    case 0x37: return "DB850US0";
    case 0x03:
    case 0x57: return "DBWINUS0";
    case 0x58: return "DBWINWE0";
    case 0x59: return "DBWINES0";
    case 0x0F: return "DB437DE0";
    case 0x10: return "DB850DE0";
    default: return {};
  }
}

CodePage::CodePage(int number) : number_(number), tables_(std::make_unique<Tables>()) {
  auto& t = *tables_;
  t.name = iconvName(number);
  t.singleByte = !isDoubleByte(number);
  // The pages the build decoded need no iconv at all: a process that opens
  // a table loads no conversion module and no locale for it.
  if (t.singleByte) {
    if (const auto* page = builtPage(number)) {
      t.fill(page->codePoint, page->upperCodePoint, page->lowerCodePoint);
      asciiAsItself_ = t.asciiIsIdentity;
      return;
    }
  }
  Converter probe("UTF-8", t.name.c_str());
  Converter back(t.name.c_str(), "UTF-8");
  if (!probe.ok() || !back.ok())
    throw EngineError(ErrorCode::Unsupported,
                      "Code page " + std::to_string(number) + " is not available on this system.");
  if (!t.singleByte) return;

  // A page the build did not decode (a default page no driver names):
  // learnt from iconv now, as the build would have.
  std::array<long, 256> points{};
  std::array<long, 256> upperPoints{};
  std::array<long, 256> lowerPoints{};
  std::string out;
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    std::size_t pos = 0;
    long cp = -1;
    if (probe.convert(std::string_view(&in, 1), out) && !out.empty() && out.size() <= 4) {
      cp = nextCodePoint(out, pos);
      if (pos != out.size()) cp = -1;  // one byte must be one character
    }
    points[b] = cp;
    upperPoints[b] = cp < 0 ? cp : upperOf(cp);
    lowerPoints[b] = cp < 0 ? cp : lowerOf(cp);
  }
  t.fill(points, upperPoints, lowerPoints);
  asciiAsItself_ = t.asciiIsIdentity;
}

CodePage::~CodePage() = default;

bool CodePage::isSingleByte() const noexcept { return tables_->singleByte; }

std::string CodePage::decode(std::string_view bytes) const {
  std::string out;
  decode(bytes, out);
  return out;
}

void CodePage::decode(std::string_view bytes, std::string& out) const {
  const auto& t = *tables_;
  const std::size_t start = out.size();
  if (t.singleByte) {
    // The table holds every byte, ASCII too, so the run after the leading
    // ASCII needs no test per byte: only its length, then one write each.
    const std::size_t plain = t.asciiIsIdentity ? asciiRunLength(bytes.data(), bytes.size()) : 0;
    if (plain == bytes.size()) {
      out.append(bytes);
      return;
    }
    std::size_t size = plain;
    for (std::size_t i = plain; i < bytes.size(); ++i) size += t.utf8Length[static_cast<unsigned char>(bytes[i])];
    // Each character goes out as all four bytes of its entry, so the last
    // may write three bytes past the text: room for them, then cut.
    out.resize(start + size + 3);
    char* dst = out.data() + start;
    std::memcpy(dst, bytes.data(), plain);
    dst += plain;
    for (std::size_t i = plain; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      std::memcpy(dst, t.utf8[b].data(), 4);
      dst += t.utf8Length[b];
    }
    out.resize(start + size);
    return;
  }
  Converter cv("UTF-8", t.name.c_str());
  if (!cv.ok()) {
    out.append(kReplacement);
    return;
  }
  out.resize(start + bytes.size() * 4 + 8);
  char* src = const_cast<char*>(bytes.data());
  std::size_t srcLeft = bytes.size();
  char* dst = out.data() + start;
  std::size_t dstLeft = out.size() - start;
  while (srcLeft > 0) {
    if (::iconv(cv.get(), &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    const int err = errno;
    if (err == E2BIG) break;  // cannot happen: 4 bytes out per byte in suffice
    // EILSEQ: a byte that starts no character; EINVAL: a lead byte cut off at the end.
    if (dstLeft < kReplacement.size()) break;
    std::copy(kReplacement.begin(), kReplacement.end(), dst);
    dst += kReplacement.size();
    dstLeft -= kReplacement.size();
    ++src;
    --srcLeft;
    ::iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - dstLeft);
}

std::optional<std::string> CodePage::encode(std::string_view utf8, std::size_t maxBytes, std::string* bad) const {
  const auto& t = *tables_;
  // Plain ASCII is nearly every byte a catalogue stores and the same bytes in
  // every single-byte page whose lower half is ASCII: copy the leading run
  // whole instead of mapping it a code point at a time.
  std::size_t plain = 0;
  if (t.singleByte && t.asciiIsIdentity) {
    plain = asciiRunLength(utf8.data(), std::min(utf8.size(), maxBytes));
  }
  checkUtf8(utf8.substr(plain));
  std::string out;
  out.reserve(std::min(utf8.size(), maxBytes));
  out.append(utf8.data(), plain);
  std::unique_ptr<Converter> cv;
  if (!t.singleByte) {
    cv = std::make_unique<Converter>(t.name.c_str(), "UTF-8");
    if (!cv->ok()) throw EngineError(ErrorCode::Unsupported, "Code page " + std::to_string(number_) + " is not available on this system.");
  }
  std::string piece;
  for (std::size_t pos = plain; pos < utf8.size();) {
    const std::size_t start = pos;
    const long cp = nextCodePoint(utf8, pos);
    const std::string_view ch = utf8.substr(start, pos - start);
    if (t.singleByte) {
      if (out.size() + 1 > maxBytes) break;
      const auto b = t.byteFor(cp);
      if (!b) {
        if (bad) *bad = std::string(ch);
        return std::nullopt;
      }
      out += static_cast<char>(*b);
    } else {
      if (!cv->convert(ch, piece) || piece.empty()) {
        if (bad) *bad = std::string(ch);
        return std::nullopt;
      }
      if (out.size() + piece.size() > maxBytes) break;
      out += piece;
    }
  }
  return out;
}

void CodePage::toLower(std::string& bytes) const {
  const auto& t = *tables_;
  if (t.singleByte) {
    for (char& c : bytes) c = static_cast<char>(t.lower[static_cast<unsigned char>(c)]);
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (isLeadByte(number_, b)) {
      ++i;  // the trail byte may look like an ASCII letter; it is not one
    } else if (b >= 'A' && b <= 'Z') {
      bytes[i] = static_cast<char>(b + 32);
    }
  }
}

void CodePage::toUpper(std::string& bytes) const {
  const auto& t = *tables_;
  if (t.singleByte) {
    for (char& c : bytes) c = static_cast<char>(t.upper[static_cast<unsigned char>(c)]);
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (isLeadByte(number_, b)) {
      ++i;  // the trail byte may look like an ASCII letter; it is not one
    } else if (b >= 'a' && b <= 'z') {
      bytes[i] = static_cast<char>(b - 32);
    }
  }
}

}  // namespace dbf::detail
