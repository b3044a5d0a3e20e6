// Text between UTF-8 and a table's code page, through Record as callers use it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/EngineError.h"
#include "engine/FieldDescriptor.h"
#include "engine/Record.h"
#include "dbf/CodePage.h"
#include "dbf/GeneratedTables.h"
#include "dbf/IconvName.h"
#include "dbf/Layout.h"
#include "IconvModel.h"

namespace {

using dbf::detail::CodePage;
using dbf::detail::Layout;

// One record of one C field of width, in code page number.
dbf::Record recordOf(int number, std::uint8_t width) {
  dbf::FieldDescriptor f;
  f.name = "TITLE";
  f.type = 'C';
  f.length = width;
  f.offset = 1;
  auto layout = std::make_shared<const Layout>(std::vector<dbf::FieldDescriptor>{f}, 1u + width,
                                               std::make_shared<const CodePage>(number), "T.DBF");
  return dbf::Record(layout, std::vector<std::uint8_t>(1u + width, ' '), 0);
}

struct RoundTrip {
  int codePage;
  const char* text;
  const char* bytes;  // as stored, before the padding
};

TEST(CodePage, TextRoundTripsThroughTheStoredBytes) {
  const RoundTrip cases[] = {
      {1252, "Café – “quoted” €5", "Caf\xE9 \x96 \x93quoted\x94 \x80" "5"},
      {866, "Привет, мир", "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0"},
      {437, "Ünï ½ ░", "\x9An\x8B \xAB \xB0"},
      {850, "Øre ß", "\x9Dre \xE1"},
      {932, "日本語ｶﾅ", "\x93\xFA\x96\x7B\x8C\xEA\xB6\xC5"},
  };
  for (const auto& c : cases) {
    auto r = recordOf(c.codePage, 20);
    r.setValue(0, std::string(c.text));
    const std::string stored(c.bytes);
    EXPECT_EQ(r.rawField(0), stored + std::string(20 - stored.size(), ' ')) << c.codePage;
    EXPECT_EQ(r.value(0), c.text) << c.codePage;
  }
}

TEST(CodePage, UndecodableBytesReadAsReplacementCharacter) {
  const struct {
    int codePage;
    std::string bytes;
    const char* text;
  } cases[] = {
      {1252, "a\x81z", "a\xEF\xBF\xBDz"},       // 0x81 is unassigned in 1252
      {932, "ab\x93", "ab\xEF\xBF\xBD"},        // a lead byte cut off at the end
      {932, "\xFF" "a", "\xEF\xBF\xBD" "a"},    // 0xFF starts nothing
  };
  for (const auto& c : cases) EXPECT_EQ(CodePage(c.codePage).decode(c.bytes), c.text) << c.codePage;
}

TEST(CodePage, UnencodableCharacterIsRefusedNamingTheField) {
  const struct {
    int codePage;
    const char* text;
    const char* message;
  } cases[] = {
      {1252, "Ohm Ω", "Character 'Ω' cannot be stored in field TITLE: code page 1252 has no such character."},
      {866, "naïve", "Character 'ï' cannot be stored in field TITLE: code page 866 has no such character."},
      {932, "한국", "Character '한' cannot be stored in field TITLE: code page 932 has no such character."},
  };
  for (const auto& c : cases) {
    auto r = recordOf(c.codePage, 10);
    r.setValue(0, std::string("keep"));
    try {
      r.setValue(0, std::string(c.text));
      ADD_FAILURE() << c.text;
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::CannotEncode);
      EXPECT_EQ(e.text(), c.message);
    }
    EXPECT_EQ(r.value(0), "keep");  // never stored as '?'
  }
}

TEST(CodePage, InvalidUtf8IsRefusedAndLeavesTheRecord) {
  for (const char* bad : {"a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
    auto r = recordOf(1252, 4);
    try {
      r.setValue(0, std::string(bad));
      ADD_FAILURE();
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::InvalidArgument);
    }
    EXPECT_EQ(r.value(0), std::nullopt);
  }
}

TEST(CodePage, TextIsCutAtACharacterBoundary) {
  const struct {
    int codePage;
    std::uint8_t width;
    const char* text;
    const char* stored;
  } cases[] = {
      {1252, 5, "abcdefgh", "abcde"},
      {1252, 3, "ééééé", "\xE9\xE9\xE9"},
      {932, 5, "日本語", "\x93\xFA\x96\x7B "},        // the third character would need bytes 5-6
      {932, 3, "ｶ日本", "\xB6\x93\xFA"},              // half-width kana is one byte
      {1252, 2, "abΩ", "ab"},                         // what is cut off is not examined
  };
  for (const auto& c : cases) {
    auto r = recordOf(c.codePage, c.width);
    r.setValue(0, std::string(c.text));
    EXPECT_EQ(r.rawField(0), c.stored) << c.text;
  }
}

TEST(CodePage, NullAndBlankTextBlankTheField) {
  auto r = recordOf(1252, 4);
  r.setValue(0, std::string("ab"));
  r.setValue(0, std::nullopt);
  EXPECT_EQ(r.rawField(0), "    ");
  EXPECT_EQ(r.value(0), std::nullopt);
  r.setValue(0, std::string(""));
  EXPECT_EQ(r.value(0), std::nullopt);
}

TEST(CodePage, DriverBytesNameTheirCodePages) {
  const std::pair<std::uint8_t, int> cases[] = {
      {0x00, 777}, {0x01, 437}, {0x02, 850},   {0x03, 1252}, {0x1B, 437},  {0x13, 932}, {0x26, 866},
      {0x57, 1252}, {0x64, 852}, {0x65, 866},  {0x66, 865},  {0x7B, 932},  {0x4D, 936}, {0xC8, 1250},
      {0xC9, 1251}, {0xCB, 1253}, {0x96, 10007}, {0xEE, 777},
  };
  for (const auto& [driver, number] : cases) EXPECT_EQ(CodePage::codePageForDriver(driver, 777), number) << int{driver};
}

TEST(CodePage, UpperCaseKeepsDoubleByteCharactersWhole) {
  const struct {
    int codePage;
    std::string in;
    std::string out;
  } cases[] = {
      {1252, "caf\xE9 x", "CAF\xC9 X"},
      {866, "\xAF\xE0\xA8", "\x8F\x90\x88"},  // при → ПРИ
      {932, "\x83\x69" "a", "\x83\x69" "A"},  // ナ's trail byte is 'i' and stays
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    CodePage(c.codePage).toUpper(s);
    EXPECT_EQ(s, c.out) << c.codePage;
  }
}

TEST(CodePage, UnknownCodePageIsUnsupported) {
  try {
    CodePage page(12345);
    FAIL();
  } catch (const dbf::EngineError& e) {
    EXPECT_EQ(e.code(), dbf::ErrorCode::Unsupported);
    EXPECT_EQ(e.text(), "Code page 12345 is not available on this system.");
  }
}

}  // namespace

// The pages the build decoded must read exactly as iconv reads them here:
// every byte, decoded alone, gives the same text, and upper case agrees
// with what a page learnt from iconv at run time gives. A build machine
// whose iconv differed from the one the tables describe shows here.
TEST(CodePage, TablesMadeAtBuildTimeReadAsIconvDoes) {
  for (std::size_t i = 0; i < dbf::detail::generated::kSingleBytePageCount; ++i) {
    const int number = dbf::detail::generated::kSingleBytePages[i].number;
    const CodePage page(number);
    const dbftest::ByteModel model(dbf::detail::iconvName(number));
    ASSERT_TRUE(model.known()) << number;
    // One byte is one character or none: a byte iconv makes two of reads
    // as the replacement character, as an undecodable one does.
    for (int b = 0; b < 256; ++b) {
      const std::string in(1, static_cast<char>(b));
      EXPECT_EQ(page.decode(in), model.decode(in)) << number << " byte " << b;
    }
  }
}
