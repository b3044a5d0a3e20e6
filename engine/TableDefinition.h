// What a new table is made of: its fields, its language driver and its tags.
// Used to create tables for tests, tools and benchmarks; the program itself
// never creates a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

struct FieldDefinition {
  std::string name;  // ASCII, 1..10 characters
  char type = 'C';   // 'C', 'N', 'F', 'D', 'L'
  std::uint8_t length = 1;
  std::uint8_t decimals = 0;
};

struct TagDefinition {
  std::string name;           // ASCII, 1..10 characters
  std::string keyExpression;
  std::string forExpression;  // empty: no FOR clause
  bool unique = false;
  bool descending = false;
};

struct TableDefinition {
  std::vector<FieldDefinition> fields;
  std::uint8_t languageDriver = 0x03;  // byte 29; 0x03 = code page 1252
  std::vector<TagDefinition> tags;           // empty: no production index
};

}  // namespace dbf
