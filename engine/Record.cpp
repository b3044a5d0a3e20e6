#include "engine/Record.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/EngineError.h"
#include "engine/FieldDescriptor.h"
#include "dbf/AsciiRun.h"
#include "dbf/BinaryField.h"
#include "dbf/CodePage.h"
#include "dbf/Layout.h"

namespace dbf {

namespace {

[[noreturn, gnu::cold]] void throwOutside(std::size_t index, std::size_t count) {
  throw EngineError(ErrorCode::InvalidArgument, "Field number " + std::to_string(index) +
                                                    " is outside the record (" + std::to_string(count) + " fields).");
}

const FieldDescriptor& fieldAt(const detail::Layout& layout, std::size_t index) {
  if (index >= layout.fields().size()) throwOutside(index, layout.fields().size());
  return layout.fields()[index];
}

std::uint64_t load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The length of the field's text once its padding is dropped. Writers pad
// with spaces, some older ones with NUL, and neither is text. A byte is one
// of the two iff setting bit 0x20 makes it a space, so a word of them is
// tested at once: wide columns are mostly padding (a title of 40 characters
// in 254), and every field of every row a walk reads passes here.
std::size_t unpaddedLength(const char* raw, std::size_t n) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  while (n >= 32) {
    const char* p = raw + n - 32;
    if ((load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24) | kSpaces) != kSpaces) break;
    n -= 32;
  }
  while (n >= 8) {
    if (const std::uint64_t text = (load64(raw + n - 8) | kSpaces) ^ kSpaces; text != 0) {
      // Non-zero in the bytes that are text; the last of them in memory is
      // the highest on a little-endian machine.
      if constexpr (std::endian::native == std::endian::little)
        return n - 8 + static_cast<std::size_t>(63 - std::countl_zero(text)) / 8 + 1;
      break;
    }
    n -= 8;
  }
  while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
  return n;
}

// Made in place in the caller's result, never copied on the way. A page
// whose lower half is ASCII takes an all-ASCII text (nearly every field of
// a catalogue) as it lies, without a call.
std::optional<std::string> textOf(const detail::CodePage& page, const char* raw, std::size_t width) {
  std::optional<std::string> text;
  const std::size_t end = unpaddedLength(raw, width);
  if (end == 0) return text;
  if (page.readsAsciiAsItself() && detail::asciiRunLength(raw, end) == end) {
    text.emplace(raw, end);
  } else {
    page.decode({raw, end}, text.emplace());
  }
  return text;
}

}  // namespace

Record::Record(std::shared_ptr<const detail::Layout> layout, std::vector<std::uint8_t> bytes, std::uint32_t recno)
    : layout_(std::move(layout)), bytes_(std::move(bytes)), recno_(recno) {
  if (!layout_ || bytes_.size() != layout_->recordLength())
    throw EngineError(ErrorCode::InvalidArgument, "Record bytes do not match the table's record length.");
  fieldCount_ = static_cast<std::uint32_t>(layout_->fields().size());
}

const FieldDescriptor& Record::field(std::size_t index) const { return fieldAt(*layout_, index); }

std::string_view Record::rawField(std::size_t index) const {
  const auto& f = fieldAt(*layout_, index);
  return {reinterpret_cast<const char*>(bytes_.data()) + f.offset, f.length};
}

std::optional<std::string> Record::value(std::size_t index) const {
  const auto& slots = layout_->slots();
  if (index >= slots.size()) throwOutside(index, slots.size());
  const detail::Layout::Slot& slot = slots[index];
  const char* raw = reinterpret_cast<const char*>(bytes_.data()) + slot.offset;
  if (slot.binary) return detail::binary_field::text(slot.type, {raw, slot.length});
  return textOf(layout_->codePage(), raw, slot.length);
}

void Record::setValue(std::size_t index, const std::optional<std::string>& utf8) {
  const auto& f = fieldAt(*layout_, index);
  std::uint8_t* out = bytes_.data() + f.offset;
  if (detail::binary_field::isBinary(f.type) && f.length > 0) {
    const std::string why = detail::binary_field::store(f.type, utf8, out);
    if (!why.empty())
      throw EngineError(ErrorCode::InvalidArgument,
                        "Field " + f.name + " holds " + why + "; '" + *utf8 + "' is not one.",
                        {"Table: " + layout_->tableName()});
    return;
  }
  if (!utf8) {
    std::fill(out, out + f.length, ' ');
    return;
  }
  std::string bad;
  const auto encoded = layout_->codePage().encode(*utf8, f.length, &bad);
  if (!encoded)
    throw EngineError(ErrorCode::CannotEncode,
                      "Character '" + bad + "' cannot be stored in field " + f.name + ": code page " +
                          std::to_string(layout_->codePage().number()) + " has no such character.",
                      {"Table: " + layout_->tableName()});
  std::fill(out, out + f.length, ' ');
  // Numbers are right-justified as dBASE stores them; everything else left.
  const bool right = f.type == 'N' || f.type == 'F';
  std::copy(encoded->begin(), encoded->end(), out + (right ? f.length - encoded->size() : 0));
}

}  // namespace dbf
