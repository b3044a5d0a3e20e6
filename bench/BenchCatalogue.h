// The catalogue's table as the benchmarks build it: the eight C columns of
// the catalogue row and the tag KEY on KEY, at level IV (code page 1252) or
// level 7.
#pragma once

#include "engine/TableDefinition.h"

namespace bench {

inline dbf::TableDefinition catalogueDefinition(int level = 4) {
  dbf::TableDefinition definition;
  definition.fields = {{"MO", 'C', 2, 0},  {"YEAR", 'C', 4, 0},   {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
                       {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0},  {"SHORTTITLE", 'C', 50, 0}};
  definition.tags = {{"KEY", "KEY", "", false, false}};
  definition.level = level;
  definition.languageDriver = level == 7 ? 0x57 : 0x03;  // code page 1252 at both levels
  return definition;
}

}  // namespace bench
