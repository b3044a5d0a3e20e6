#include "dbf/Layout.h"

#include <algorithm>
#include <utility>

#include "dbf/BinaryField.h"
#include "dbf/CodePage.h"

namespace dbf::detail {

Layout::Layout(std::vector<FieldDescriptor> fields, std::size_t recordLength,
               std::shared_ptr<const CodePage> codePage, std::string tableName, int level,
               const Collation* collation, std::string driver)
    : fields_(std::move(fields)),
      recordLength_(recordLength),
      codePage_(std::move(codePage)),
      tableName_(std::move(tableName)),
      level_(level),
      collation_(collation),
      driver_(std::move(driver)) {
  slots_.reserve(fields_.size());
  for (const FieldDescriptor& f : fields_)
    slots_.push_back({f.offset, f.length, f.type, binary_field::isBinary(f.type) && f.length > 0});
}

std::vector<std::uint8_t> Layout::blankRecord() const {
  std::vector<std::uint8_t> bytes(recordLength_, ' ');
  for (const FieldDescriptor& f : fields_) {
    if (binary_field::isBinary(f.type) && f.offset + f.length <= recordLength_)
      std::fill(bytes.begin() + f.offset, bytes.begin() + f.offset + f.length, 0);
  }
  return bytes;
}

std::optional<std::size_t> Layout::find(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (equalsIgnoringCase(fields_[i].name, name)) return i;
  }
  return std::nullopt;
}

}  // namespace dbf::detail
