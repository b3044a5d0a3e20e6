// What a new table is made of: its fields, its language driver and its tags.
// Used to create tables for tests, tools and benchmarks; the program itself
// never creates a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

struct FieldDefinition {
  std::string name;  // ASCII, 1..10 characters (1..31 at level 7)
  char type = 'C';   // 'C', 'N', 'F', 'D', 'L'; level 7 also 'I', '+', 'O', '@'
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
  // 4: a dBASE IV table (version byte 0x03); 7: a level-7 one (0x04), with
  // the language driver's name beside its id.
  int level = 4;
};

}  // namespace dbf
