// What Record::value reads from a field's bytes: text in every code page a
// language driver names, against a model that decodes one byte at a time
// as iconv does, wherever a byte falls in a run of ASCII the reader takes
// whole; the padding it drops; and each field type's value.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/EngineError.h"
#include "engine/FieldDescriptor.h"
#include "engine/Record.h"
#include "dbf/CodePage.h"
#include "dbf/IconvName.h"
#include "dbf/Layout.h"

namespace {

using dbf::detail::CodePage;
using dbf::detail::Layout;

// Every code page some language driver byte names.
std::set<int> driverPages() {
  std::set<int> pages;
  for (int driver = 1; driver < 256; ++driver) {
    const int page = CodePage::codePageForDriver(static_cast<std::uint8_t>(driver), 0);
    if (page != 0) pages.insert(page);
  }
  return pages;
}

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

// Texts that put bytes of every kind at every offset from a run's start and
// end: the reader takes ASCII 32 and 8 bytes at a time.
std::vector<std::string> textsOfEveryByte() {
  std::vector<std::string> texts;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  texts.push_back(all);
  texts.emplace_back(all.rbegin(), all.rend());
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at = 0; at < 41; ++at) {
      std::string s;
      for (std::size_t i = 0; i < 41; ++i) s += static_cast<char>('a' + i % 26);
      s[at] = static_cast<char>(b);
      texts.push_back(s);
    }
  }
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    std::string s(random() % 300, ' ');
    // Mostly ASCII, as a catalogue is, with a byte of any kind here and there.
    for (char& c : s) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 0x20 + random() % 0x5F);
    texts.push_back(s);
  }
  return texts;
}

// One record of one field of the type and width, holding raw.
dbf::Record recordOf(char type, std::uint16_t width, const std::string& raw, const std::shared_ptr<const CodePage>& page) {
  dbf::FieldDescriptor f;
  f.name = "F";
  f.type = type;
  f.length = width;
  f.offset = 1;
  auto layout = std::make_shared<const Layout>(std::vector<dbf::FieldDescriptor>{f}, 1u + width, page, "T.DBF", 7);
  std::vector<std::uint8_t> bytes(1u + width, ' ');
  std::copy(raw.begin(), raw.end(), bytes.begin() + 1);
  return dbf::Record(layout, bytes, 1);
}

TEST(RecordValue, EveryByteOfEveryPageReadsAsItDoesAlone) {
  int pagesRead = 0;
  for (const int number : driverPages()) {
    std::shared_ptr<const CodePage> page;
    try {
      page = std::make_shared<const CodePage>(number);
    } catch (const dbf::EngineError& e) {
      ASSERT_EQ(e.code(), dbf::ErrorCode::Unsupported) << number;  // this machine's iconv knows no such page
      continue;
    }
    ++pagesRead;
    const ByteModel model(dbf::detail::iconvName(number));
    for (const std::string& text : textsOfEveryByte()) {
      if (page->isSingleByte()) {
        ASSERT_TRUE(model.known()) << number;
        ASSERT_EQ(page->decode(text), model.decode(text)) << "code page " << number << ", text of " << text.size();
      }
      // Appending keeps what was there, on every page.
      std::string out = "kept";
      page->decode(text, out);
      ASSERT_EQ(out, "kept" + page->decode(text)) << number;
    }
  }
  EXPECT_GE(pagesRead, 20);  // the generated tables alone hold more
}

TEST(RecordValue, TextLosesItsTrailingPaddingOnly) {
  const std::string padding(" \0", 2);
  std::mt19937 random(11);
  for (const int number : {1252, 437, 850, 866, 1251, 874, 932}) {
    const auto page = std::make_shared<const CodePage>(number);
    const ByteModel model(dbf::detail::iconvName(number));
    for (const std::uint16_t width : {1, 2, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 254}) {
      for (int trial = 0; trial < std::max(60, int{width}); ++trial) {
        // Text of any length, with spaces and NULs inside it as well as
        // after it, then padding of spaces, NULs or both.
        std::string raw(random() % (width + 1u), ' ');
        for (char& c : raw) {
          const auto r = random() % 8;
          c = r == 0 ? ' ' : r == 1 ? '\0' : r == 2 ? static_cast<char>(random() % 256) : static_cast<char>('A' + random() % 26);
        }
        while (raw.size() < width) raw += padding[random() % 2];
        std::string unpadded = raw;
        while (!unpadded.empty() && (unpadded.back() == ' ' || unpadded.back() == '\0')) unpadded.pop_back();
        // And one byte of text alone, at each place in a field of padding.
        if (trial < width) {
          std::string lone(width, padding[trial % 2]);
          lone[trial] = trial % 3 == 0 ? '\xE9' : 'x';
          ASSERT_EQ(recordOf('C', width, lone, page).value(0), page->decode(lone.substr(0, trial + 1)))
              << number << " width " << width << " at " << trial;
        }
        const auto got = recordOf('C', width, raw, page).value(0);
        if (unpadded.empty()) {
          ASSERT_EQ(got, std::nullopt) << number << " width " << width;
        } else if (page->isSingleByte()) {
          ASSERT_EQ(got, model.decode(unpadded)) << number << " width " << width;
        } else {
          ASSERT_EQ(got, page->decode(unpadded)) << number << " width " << width;
        }
      }
    }
  }
}

std::string bigEndian(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
  return out;
}

std::string littleEndian(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

TEST(RecordValue, EachFieldTypeReadsAsAUserReadsIt) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  // 1999-12-31 23:59:59: Julian day 2451544, the count's day 0 is 1721425.
  const double lastSecondOf1999 = (2451544.0 - 1721425.0) * 86400000.0 + 86399000.0;
  const std::uint64_t timestamp = std::bit_cast<std::uint64_t>(lastSecondOf1999);
  const struct {
    char type;
    std::uint16_t width;
    std::string raw;
    std::optional<std::string> value;
  } cases[] = {
      {'C', 10, "Veltrane  ", "Veltrane"},
      {'C', 10, "  Veltrane", "  Veltrane"},  // leading blanks are text
      {'C', 10, std::string("a\0b \0 \0\0\0\0", 10), std::string("a\0b", 3)},
      {'C', 10, "          ", std::nullopt},
      {'C', 10, std::string(10, '\0'), std::nullopt},
      {'C', 6, "Caf\xE9 \x80", "Café €"},
      {'C', 3, "\x81\x81 ", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // no character in 1252
      {'N', 8, "  -12.50", "  -12.50"},
      {'N', 8, "        ", std::nullopt},
      {'F', 6, "  1.5 ", "  1.5"},
      {'D', 8, "19991231", "19991231"},
      {'D', 8, "        ", std::nullopt},
      {'L', 1, "T", "T"},
      {'L', 1, "?", "?"},
      {'L', 1, " ", std::nullopt},
      {'M', 10, "        42", "        42"},
      {'M', 10, "          ", std::nullopt},
      {'I', 4, bigEndian(0x7FFFFFF4, 4), "-12"},
      {'I', 4, bigEndian(0x800186A0, 4), "100000"},
      {'I', 4, std::string(4, '\0'), std::nullopt},
      {'I', 4, "    ", "-1608507360"},  // spaces are a number here, not padding
      {'+', 4, bigEndian(0x80000001, 4), "1"},
      {'O', 8, bigEndian(std::bit_cast<std::uint64_t>(1.5) | kSign, 8), "1.5"},
      {'O', 8, bigEndian(~std::bit_cast<std::uint64_t>(-2.25), 8), "-2.25"},
      {'O', 8, std::string(8, '\0'), std::nullopt},
      {'@', 8, bigEndian(timestamp | kSign, 8), "1999-12-31 23:59:59"},
      {'@', 8, bigEndian(timestamp, 8), "1999-12-31 23:59:59"},
      {'@', 8, std::string(8, '\0'), std::nullopt},
      {'Y', 8, littleEndian(125000), "12.5000"},
      {'Y', 8, littleEndian(~std::uint64_t{0}), "-0.0001"},
      {'Y', 8, std::string(8, '\0'), "0.0000"},
      {'C', 0, "", std::nullopt},
      {'I', 0, "", std::nullopt},
  };
  const auto page = std::make_shared<const CodePage>(1252);
  for (const auto& c : cases) {
    const dbf::Record r = recordOf(c.type, c.width, c.raw, page);
    EXPECT_EQ(r.value(0), c.value) << c.type << " '" << c.raw << "'";
    EXPECT_EQ(r.rawField(0), c.raw) << c.type;
  }
}

TEST(RecordValue, AFieldOutsideTheRecordIsRefused) {
  const dbf::Record r = recordOf('C', 4, "abcd", std::make_shared<const CodePage>(1252));
  EXPECT_EQ(r.fieldCount(), 1u);
  for (const auto read : {+[](const dbf::Record& x) { (void)x.value(1); }, +[](const dbf::Record& x) { (void)x.rawField(1); },
                          +[](const dbf::Record& x) { (void)x.field(1); }}) {
    try {
      read(r);
      ADD_FAILURE();
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::InvalidArgument);
      EXPECT_EQ(e.text(), "Field number 1 is outside the record (1 fields).");
    }
  }
}

}  // namespace
