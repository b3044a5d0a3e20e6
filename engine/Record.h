// A copy of one record of a table: its bytes as they lie in the file, with the
// layout and code page needed to read and write its fields as UTF-8 text.
//
// A Record is a value: reading one from a table copies its bytes, and nothing
// reaches the file until the record is handed back to Table::append or
// Table::rewrite. Bytes of fields that are never set are kept exactly, so a
// rewrite leaves them byte for byte as they were.
//
// Thread safety: a value type; distinct Records may be used on distinct threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

struct FieldDescriptor;
namespace detail {
class Layout;
}

class Record {
 public:
  // REQUIRES: layout is not null; bytes.size() == the layout's record length.
  Record(std::shared_ptr<const detail::Layout> layout, std::vector<std::uint8_t> bytes, std::uint32_t recno);

  // The record's number in the table (1-based); 0 for a record not yet appended.
  std::uint32_t recno() const noexcept { return recno_; }
  bool isDeleted() const noexcept { return !bytes_.empty() && bytes_[0] == '*'; }

  std::size_t fieldCount() const noexcept { return fieldCount_; }
  const FieldDescriptor& field(std::size_t index) const;

  // The field's value as UTF-8 with trailing spaces dropped; nullopt iff the
  // field is all spaces (or all NUL). Bytes the code page cannot decode come
  // back as U+FFFD; they never fail. The binary level-7 types read in the
  // forms a user reads: I and + as digits ("-12"), O in the shortest form
  // that reads back exactly ("1.5"), @ as "YYYY-MM-DD hh:mm:ss", Y with four
  // decimals ("12.5000"); all zero bytes are null for I, +, O and @.
  // REQUIRES: index < fieldCount().
  std::optional<std::string> value(std::size_t index) const;

  // Stores a value: nullopt blanks the field; a text is converted from UTF-8
  // to the table's code page and cut, at a character boundary, to the field's
  // width. Throws EngineError(CannotEncode) naming the field when a character
  // cannot be held by the code page (it is never stored as '?'), and
  // EngineError(InvalidArgument) when the text is not valid UTF-8; the record
  // is then unchanged. A binary level-7 field takes its value in the form
  // value() gives (a timestamp also as "YYYY-MM-DD"), blanks for null, and
  // refuses anything else with EngineError(InvalidArgument) naming the field.
  // An autoincrement (+) field may be set, but an append fills it with the
  // table's next value and a rewrite keeps the value the file holds.
  // REQUIRES: index < fieldCount().
  void setValue(std::size_t index, const std::optional<std::string>& utf8);

  // The raw bytes of one field / of the whole record (byte 0 is the delete flag).
  std::string_view rawField(std::size_t index) const;
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

  const std::shared_ptr<const detail::Layout>& layout() const noexcept { return layout_; }

 private:
  std::shared_ptr<const detail::Layout> layout_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t recno_ = 0;
  std::uint32_t fieldCount_ = 0;  // the layout's, kept here so a reader's loop over the fields costs no call
};

}  // namespace dbf
