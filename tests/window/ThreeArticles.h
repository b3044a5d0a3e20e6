// A small catalogue for the window tests: three articles written out of key
// order, in the catalogue's own layout, with the tag KEY on KEY.
//   recno 1: 05 1990 "Beta"  12 KEY 19900512            MONTH May       SHORTTITLE B
//   recno 2: 01 1985 "Alpha" 03 KEY 19850103 REVKEY 30105891 MONTH January
//   recno 3: 11 2001 "Gamma" 40 KEY 20011140            MONTH November
#pragma once

#include <filesystem>

#include "engine/Table.h"
#include "engine/TableDefinition.h"

// Writes TBLVTDIG.DBF and its index into folder; uniqueKey makes the tag unique.
inline void writeThreeArticles(const std::filesystem::path& folder, bool uniqueKey = false) {
  dbf::TableDefinition definition;
  definition.fields = {{"MO", 'C', 2, 0},  {"YEAR", 'C', 4, 0},   {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
                       {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}, {"SHORTTITLE", 'C', 50, 0}};
  definition.tags = {{"KEY", "KEY", "", uniqueKey, false}};
  dbf::TableBuilder builder((folder / "TBLVTDIG.DBF").string(), definition);
  const char* rows[][8] = {
      {"05", "1990", "Beta", "12", "19900512", "", "May", "B"},
      {"01", "1985", "Alpha", "03", "19850103", "30105891", "January", ""},
      {"11", "2001", "Gamma", "40", "20011140", "", "November", ""},
  };
  for (const auto& row : rows) {
    dbf::Record r = builder.blankRecord();
    for (std::size_t i = 0; i < 8; ++i) r.setValue(i, row[i]);
    builder.add(r);
  }
  builder.finish();
}
