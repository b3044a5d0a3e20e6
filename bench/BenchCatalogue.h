// The catalogue's table as the benchmarks build it: the eight C columns of
// the catalogue row and the tag KEY on KEY, at level IV (code page 1252) or
// level 7.
#pragma once

#include <cstdio>
#include <string>

#include "engine/Record.h"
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

// Row i of the write benchmarks: month, year and page from i, the key
// they make, a title naming i, and a month name (the other columns blank).
inline dbf::Record catalogueRow(dbf::Record r, long i) {
  char mo[16], year[16], page[16];
  std::snprintf(mo, sizeof mo, "%02ld", i % 12 + 1);
  std::snprintf(year, sizeof year, "%04ld", 1900 + (i / 12 / 99) % 9000);
  std::snprintf(page, sizeof page, "%02ld", i / 12 % 99 + 1);
  r.setValue(0, std::string(mo));
  r.setValue(1, std::string(year));
  r.setValue(2, "Article number " + std::to_string(i) + " on the history of the Veltrane valley");
  r.setValue(3, std::string(page));
  r.setValue(4, std::string(year) + mo + page);
  r.setValue(6, std::string("March"));
  return r;
}

// Row i of the read benchmarks: every column filled, the month's name too.
inline dbf::Record catalogueFullRow(dbf::Record r, long i) {
  static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  char mo[16], year[16], page[16];
  std::snprintf(mo, sizeof mo, "%02ld", i % 12 + 1);
  std::snprintf(year, sizeof year, "%04ld", 1900 + (i / 12 / 99) % 9000);
  std::snprintf(page, sizeof page, "%02ld", i / 12 % 99 + 1);
  r.setValue(0, std::string(mo));
  r.setValue(1, std::string(year));
  r.setValue(2, "Article number " + std::to_string(i) + " on the history of the Veltrane valley");
  r.setValue(3, std::string(page));
  r.setValue(4, std::string(year) + mo + page);
  r.setValue(5, std::string(page) + mo + year);
  r.setValue(6, std::string(months[i % 12]));
  r.setValue(7, "Article " + std::to_string(i));
  return r;
}

}  // namespace bench
