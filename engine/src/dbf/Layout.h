// The shape of a table's records: field descriptors, record length, and the
// code page their text is in. Shared (immutable) by the table and every
// Record read from it.
//
// Always made with std::make_shared: a holder of a const Layout& (a cursor
// given only a RecordSource) can take shared ownership with shared_from_this()
// when it hands out Records that may outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Collation.h"
#include "engine/FieldDescriptor.h"
#include "engine/Names.h"

namespace dbf::detail {

class CodePage;

class Layout : public std::enable_shared_from_this<Layout> {
 public:
  // REQUIRES: the fields tile bytes 1..recordLength-1 in order (offsets and
  // lengths as the table reader computed them).
  // level: 4 for level III+/IV tables, 7 for level-7 ones.
  // collation: the order of the table's character keys (Collation::forTable),
  // nullptr for a driver the engine does not know; driver: how messages
  // name that driver (Collation::driverLabel). REQUIRES: collation, when
  // not null, lives for the process (every Collation does).
  Layout(std::vector<FieldDescriptor> fields, std::size_t recordLength, std::shared_ptr<const CodePage> codePage,
         std::string tableName, int level = 4, const Collation* collation = &Collation::binary(),
         std::string driver = "0x00 (none recorded)");

  const std::vector<FieldDescriptor>& fields() const noexcept { return fields_; }

  // What reading a field's value needs of its descriptor, learnt once here
  // rather than on every read: a walk reads every field of millions of rows,
  // and the descriptors (names and all) are six times the size of these.
  struct Slot {
    std::uint32_t offset;  // FieldDescriptor::offset
    std::uint16_t length;  // FieldDescriptor::length
    char type;             // FieldDescriptor::type
    bool binary;           // a binary level-7 number of at least one byte (binary_field::isBinary)
  };
  // One per field, in the order of fields().
  const std::vector<Slot>& slots() const noexcept { return slots_; }
  std::size_t recordLength() const noexcept { return recordLength_; }
  const CodePage& codePage() const noexcept { return *codePage_; }
  const std::shared_ptr<const CodePage>& codePagePtr() const noexcept { return codePage_; }
  // For messages ("Table: ...").
  const std::string& tableName() const noexcept { return tableName_; }
  // Case-insensitive; nullopt iff no such field.
  std::optional<std::size_t> find(std::string_view name) const;
  int level() const noexcept { return level_; }
  // The key order of the table's language driver; nullptr when the engine
  // does not know the driver (its character tags are then read in tree
  // order and never written). Binary when the table records none.
  const Collation* collation() const noexcept { return collation_; }
  // The driver as messages name it ("DBWINWE0", "0x9A").
  const std::string& driver() const noexcept { return driver_; }
  // A record with every field blank, as dBASE appends one: spaces, but zero
  // bytes in the binary level-7 fields (where spaces would be a number).
  std::vector<std::uint8_t> blankRecord() const;

 private:
  std::vector<FieldDescriptor> fields_;
  std::vector<Slot> slots_;
  std::size_t recordLength_;
  std::shared_ptr<const CodePage> codePage_;
  std::string tableName_;
  int level_;
  const Collation* collation_;
  std::string driver_;
};

}  // namespace dbf::detail
