// Fixture tables for the catalogue tests: a fresh folder per test that is
// also the current working directory while the test runs (the table resolves
// its bare file name there), and table files laid down with the engine's own
// builder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/DigestEntry.h"
#include "engine/EngineError.h"
#include "engine/Table.h"
#include "engine/TableDefinition.h"

namespace vtdig::testing {

// The eight catalogue columns as the real file has them, and the tag KEY on KEY.
inline dbf::TableDefinition catalogueDefinition() {
  dbf::TableDefinition definition;
  for (const DigestFieldDefinition& f : kDigestFields) {
    definition.fields.push_back({std::string(f.name), 'C', static_cast<std::uint8_t>(f.width), 0});
  }
  definition.tags.push_back({"KEY", "KEY", "", false, false});
  return definition;
}

// One row by column name; columns not named stay blank.
using FixtureRow = std::vector<std::pair<std::string, std::string>>;

inline void writeTable(const std::string& path, const dbf::TableDefinition& definition, const std::vector<FixtureRow>& rows) {
  dbf::TableBuilder builder(path, definition);
  for (const FixtureRow& row : rows) {
    dbf::Record record = builder.blankRecord();
    for (const auto& [name, value] : row) {
      for (std::size_t i = 0; i < record.fieldCount(); ++i) {
        if (record.field(i).name == name) record.setValue(i, value);
      }
    }
    builder.add(record);
  }
  builder.finish();
}

// A catalogue row from its key alone, with the title "t<key>".
inline FixtureRow keyed(const std::string& key) { return {{"KEY", key}, {"TITLE", "t" + key}}; }

// Runs the test inside a fresh temporary folder and restores the working
// directory afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    saved_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() /
              ("vtdig-catalogue-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
               std::to_string(counter++));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    std::filesystem::permissions(folder_ / "TBLVTDIG.DBF", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::filesystem::path& folder() const { return folder_; }

  // The standard catalogue file in the folder, with these rows in this physical order.
  void writeCatalogue(const std::vector<FixtureRow>& rows) { writeTable("TBLVTDIG.DBF", catalogueDefinition(), rows); }

  // Every live record's KEY column, in physical order, read with the engine
  // alone: what another program would find in the file.
  std::vector<std::string> keysInFile() const {
    std::vector<std::string> keys;
    auto table = dbf::Table::open((folder_ / "TBLVTDIG.DBF").string(), dbf::OpenOptions{true, false, {}});
    const std::size_t keyColumn = *table->findField("KEY");
    for (std::uint32_t r = 1; r <= table->recordCount(); ++r) {
      dbf::Record record = table->readRecord(r);
      if (!record.isDeleted()) keys.push_back(record.value(keyColumn).value_or("<null>"));
    }
    return keys;
  }

 private:
  std::filesystem::path saved_;
  std::filesystem::path folder_;
};

}  // namespace vtdig::testing
