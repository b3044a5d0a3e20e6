// Conversion between a table's code page and UTF-8.
//
// Single-byte code pages are lookup tables, so decoding a field costs no
// iconv call: a full walk decodes millions of fields a second. Every page a
// language driver names was decoded by iconv when the engine was built
// (GeneratedTables.h), so opening a table loads no iconv module and no
// locale; any other single-byte page is learnt from iconv when it is first
// asked for. Multi-byte code pages (932, 936, 949, 950) go through iconv per
// call.
//
// Thread safety: immutable after construction; decode/encode are const.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dbf::detail {

class CodePage {
 public:
  // The code page named by a language driver byte (FORMAT.md §1.9); 0 and
  // unknown ids give defaultCodePage.
  static int codePageForDriver(std::uint8_t languageDriver, int defaultCodePage);
  // The code page a level-7 table's language driver name (header bytes
  // 32-63) stands for: "DB437US0" 437, "DB850DE0" 850, "DBWINUS0" 1252;
  // nullopt for a name that names none of the drivers the engine knows.
  static std::optional<int> codePageForDriverName(std::string_view name);
  // The driver name a level-7 writer records beside the id languageDriver;
  // empty when the engine knows no name that agrees with the id.
  static std::string driverNameFor(std::uint8_t languageDriver);

  // Throws EngineError(Unsupported) when iconv knows no such code page.
  explicit CodePage(int number);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  int number() const noexcept { return number_; }
  bool isSingleByte() const noexcept;
  // True iff the page is single-byte and each byte below 0x80 decodes to
  // that ASCII character (its table says so; not every page's lower half
  // is ASCII), so that a text of such bytes alone is its own UTF-8.
  bool readsAsciiAsItself() const noexcept { return asciiAsItself_; }

  // Bytes to UTF-8. Bytes that do not decode become U+FFFD; never throws for data.
  std::string decode(std::string_view bytes) const;
  // The same text appended to out, for a reader that builds its result in
  // place (Record::value) rather than paying for a copy of it.
  void decode(std::string_view bytes, std::string& out) const;

  // UTF-8 to bytes, cut at a character boundary to at most maxBytes.
  // Returns nullopt and sets *bad to the first character (as UTF-8) the code
  // page cannot hold; throws EngineError(InvalidArgument) for invalid UTF-8.
  // Characters past the cut are dropped unexamined, as the text is cut first.
  std::optional<std::string> encode(std::string_view utf8, std::size_t maxBytes, std::string* bad) const;

  // Upper-cases bytes of this code page in place (for UPPER() in keys):
  // ASCII always; other letters where the code page has the capital.
  void toUpper(std::string& bytes) const;
  // Lower-cases them likewise (LOWER() in keys).
  void toLower(std::string& bytes) const;

 private:
  struct Tables;
  int number_;
  bool asciiAsItself_ = false;
  std::unique_ptr<Tables> tables_;
};

}  // namespace dbf::detail
