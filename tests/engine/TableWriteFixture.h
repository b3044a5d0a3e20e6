// Fixtures for the write tests: a small catalogue-like table built with the
// engine's builder, rows given as texts, and a model of what every tag must
// hold, computed from the records alone (not from the index code).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DbfFixture.h"
#include "engine/Table.h"

namespace writetest {

// MO C2, YEAR C4, TITLE C20, PAGE C2, KEY C10.
inline dbf::TableDefinition definition(std::vector<dbf::TagDefinition> tags) {
  dbf::TableDefinition s;
  s.fields = {{"MO", 'C', 2, 0}, {"YEAR", 'C', 4, 0}, {"TITLE", 'C', 20, 0}, {"PAGE", 'C', 2, 0}, {"KEY", 'C', 10, 0}};
  s.tags = std::move(tags);
  return s;
}

struct Row {
  std::string mo, year, title, page;
  std::string key() const { return year + mo + page; }
};

// Row i of the fixtures: distinct keys, spread over the years so that new
// keys land in the middle of the tree as well as at its ends.
inline Row row(int i) {
  char mo[16], year[16], page[16];
  std::snprintf(mo, sizeof mo, "%02d", 1 + i % 12);
  std::snprintf(year, sizeof year, "%04d", 1900 + (i * 37) % 120);
  std::snprintf(page, sizeof page, "%02d", i % 100);
  return {mo, year, "Title " + std::to_string(i), page};
}

inline dbf::Record fill(dbf::Record r, const Row& row) {
  r.setValue(0, row.mo);
  r.setValue(1, row.year);
  r.setValue(2, row.title);
  r.setValue(3, row.page);
  r.setValue(4, row.key());
  return r;
}

inline void build(const std::string& path, const std::vector<dbf::TagDefinition>& tags, int rows, int first = 0) {
  dbf::TableBuilder b(path, definition(tags));
  for (int i = first; i < first + rows; ++i) b.add(fill(b.blankRecord(), row(i)));
  b.finish();
}

using Entry = std::pair<std::string, std::uint32_t>;  // key, recno

// What tag must hold for the records as they are: one entry per record its
// FOR admits, with the key its expression gives. Understands the fixtures'
// expressions only: a field name, or YEAR+MO+PAGE.
inline std::vector<Entry> model(dbf::Table& table, const dbf::TagInfo& tag) {
  std::vector<Entry> out;
  const bool liveOnly = !tag.forExpression.empty();
  for (std::uint32_t r = 1; r <= table.recordCount(); ++r) {
    const dbf::Record rec = table.readRecord(r);
    if (liveOnly && rec.isDeleted()) continue;
    std::string key;
    if (tag.keyExpression == "YEAR+MO+PAGE") {
      key = std::string(rec.rawField(1)) + std::string(rec.rawField(0)) + std::string(rec.rawField(3));
    } else {
      key = std::string(rec.rawField(*table.findField(tag.keyExpression)));
    }
    out.emplace_back(key, r);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<Entry> walk(dbf::Table& table, std::size_t tag) {
  std::vector<Entry> out;
  auto c = table.cursor(tag);
  c.setShowDeleted(true);
  for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(c.key(), c.recno());
  return out;
}

// Every tag holds exactly the model's entries, in its order, and verify agrees.
inline void expectTagsRight(dbf::Table& table) {
  for (std::size_t t = 0; t < table.tags().size(); ++t) {
    const auto& info = table.tags()[t];
    auto walked = walk(table, t);
    for (std::size_t i = 1; i < walked.size(); ++i) {
      const bool inOrder = info.descending ? walked[i - 1].first >= walked[i].first
                                           : walked[i - 1].first <= walked[i].first;
      EXPECT_TRUE(inOrder) << info.name << ": '" << walked[i - 1].first << "' before '" << walked[i].first << "'";
    }
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, model(table, info)) << "tag " << info.name;
  }
  const auto report = table.verify();
  EXPECT_TRUE(report.ok);
  for (const auto& p : report.problems) ADD_FAILURE() << p;
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace writetest
