// Writing a new table: the bytes a peer reader relies on, refused definitions, and
// an independent reader (Debian's python3-dbfread) agreeing with ours.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DbfFixture.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

using dbftest::TempFolder;

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

TEST(TableBuilder, WritesTheBytesDbaseReads) {
  TempFolder dir;
  const auto path = dir.file("NEW.DBF");
  dbf::TableDefinition definition;
  definition.fields = {{"MO", 'C', 2, 0}, {"TITLE", 'C', 10, 0}, {"PAGES", 'N', 5, 1}, {"SEEN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
  definition.languageDriver = 0x65;
  dbftest::writeFile(dir.file("NEW.MDX"), {1, 2, 3});  // stale: must go
  {
    dbf::TableBuilder b(path, definition);
    auto r = b.blankRecord();
    r.setValue(0, std::string("01"));
    r.setValue(1, std::string("Мир"));
    r.setValue(2, std::string("12.5"));
    b.add(r);
    auto gone = b.blankRecord();
    std::vector<std::uint8_t> bytes = gone.bytes();
    bytes[0] = '*';
    b.add(dbf::Record(gone.layout(), bytes, 0));
    b.finish();
  }
  const auto f = dbftest::readFile(path);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  ASSERT_EQ(f.size(), 193u + 2 * 27 + 1);
  EXPECT_EQ(f[0], 0x03);
  EXPECT_EQ(f[1], today.tm_year);
  EXPECT_EQ(f[2], today.tm_mon + 1);
  EXPECT_EQ(f[3], today.tm_mday);
  EXPECT_EQ(le(f, 4, 4), 2u);
  EXPECT_EQ(le(f, 8, 2), 193u);  // 32 + 5·32 + 1
  EXPECT_EQ(le(f, 10, 2), 27u);
  EXPECT_EQ(f[28], 0);
  EXPECT_EQ(f[29], 0x65);
  const std::array<std::string, 5> names = {"MO", "TITLE", "PAGES", "SEEN", "OK"};
  const std::array<std::uint8_t, 5> types = {'C', 'C', 'N', 'D', 'L'}, widths = {2, 10, 5, 8, 1}, decimals = {0, 0, 1, 0, 0};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t d = 32 + 32 * i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[d])), names[i]);
    EXPECT_EQ(f[d + 11], types[i]);
    EXPECT_EQ(f[d + 16], widths[i]);
    EXPECT_EQ(f[d + 17], decimals[i]);
    EXPECT_EQ(f[d + 31], 0);
  }
  EXPECT_EQ(f[192], 0x0D);
  EXPECT_EQ(std::string(f.begin() + 193, f.begin() + 220), " 01\x8C\xA8\xE0        12.5" + std::string(9, ' '));
  EXPECT_EQ(f[220], '*');
  EXPECT_EQ(f.back(), 0x1A);
  EXPECT_FALSE(std::filesystem::exists(dir.file("NEW.MDX")));
}

TEST(TableBuilder, PlainFieldTagsMarkTheirFieldAndTheIndexFlag) {
  TempFolder dir;
  const auto path = dir.file("T.DBF");
  dbf::TableDefinition definition;
  definition.fields = {{"KEY", 'C', 10, 0}, {"TITLE", 'C', 20, 0}};
  definition.tags = {{"KEY", "KEY", "", false, false}, {"TITLE", "UPPER(TITLE)", "", false, false}};
  dbf::Table::create(path, definition);
  const auto f = dbftest::readFile(path);
  EXPECT_EQ(f[28], 0x01);
  EXPECT_EQ(f[32 + 31], 0x01);
  EXPECT_EQ(f[64 + 31], 0x00);
  auto t = dbf::Table::open(path);
  EXPECT_EQ(t->indexPath(), dir.file("T.MDX"));
  EXPECT_EQ(t->tags().size(), 2u);
}

TEST(TableBuilder, RefusesDefinitionsItCannotWrite) {
  const struct {
    std::vector<dbf::FieldDefinition> fields;
    const char* message;
  } cases[] = {
      {{}, "A table needs at least one field."},
      {{{"1ST", 'C', 2, 0}}, "Field name '1ST' is not a dBASE name (1 to 10 letters, digits or _, starting with a letter)."},
      {{{"ELEVENCHARS", 'C', 2, 0}},
       "Field name 'ELEVENCHARS' is not a dBASE name (1 to 10 letters, digits or _, starting with a letter)."},
      {{{"A", 'C', 2, 0}, {"a", 'C', 2, 0}}, "Field name a occurs twice."},
      {{{"A", 'C', 0, 0}}, "Field A cannot be 0 wide with 0 decimals as a field of type String."},
      {{{"A", 'C', 255, 0}}, "Field A cannot be 255 wide with 0 decimals as a field of type String."},
      {{{"A", 'D', 6, 0}}, "Field A cannot be 6 wide with 0 decimals as a field of type Date."},
      {{{"A", 'M', 10, 0}}, "Field A has type 'M', which a new table cannot hold."},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    dbf::TableDefinition definition;
    definition.fields = c.fields;
    try {
      dbf::TableBuilder b(dir.file("T.DBF"), definition);
      ADD_FAILURE() << c.message;
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::InvalidArgument);
      EXPECT_EQ(e.text(), c.message);
    }
  }
}

TEST(TableBuilder, AFolderThatIsNotThereIsNamedAsSuch) {
  TempFolder dir;
  dbf::TableDefinition definition;
  definition.fields = {{"A", 'C', 2, 0}};
  for (const std::string& folder : {dir.file("MISSING"), dir.file("T.TXT")}) {  // nothing, or a file
    SCOPED_TRACE(folder);
    if (folder.back() == 'T') dbftest::writeFile(folder, {'x'});
    try {
      dbf::TableBuilder b(folder + "/T.DBF", definition);
      ADD_FAILURE() << "no folder, and yet a table";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(e.code(), dbf::ErrorCode::FileNotFound);
      EXPECT_EQ(std::string(e.what()), "The folder for the table does not exist.\nFolder: " + folder);
    }
  }
}

// Runs command, returning its standard output; nullopt if it failed.
std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

std::optional<std::string> dbfreadPython() {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    if (run(std::string(py) + " -c 'import dbfread' 2>/dev/null")) return py;
  }
  return std::nullopt;
}

// Live records as dbfread decodes them: one line each, fields tab-separated,
// trailing spaces dropped (dbfread's own rule for C fields).
std::string viaDbfread(const std::string& python, const std::string& path) {
  const std::string script = path + ".py";
  std::ofstream(script) << "import sys, dbfread\n"
                           "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
                           "sys.stdout.reconfigure(encoding='utf-8')\n"
                           "print('\\t'.join(t.field_names))\n"
                           "for r in t:\n"
                           "    print('\\t'.join('' if v is None else v for v in r.values()))\n";
  return run(python + " '" + script + "' '" + path + "'").value_or("dbfread failed");
}

std::string viaEngine(const std::string& path) {
  auto t = dbf::Table::open(path);
  std::ostringstream out;
  for (std::size_t i = 0; i < t->fields().size(); ++i) out << (i ? "\t" : "") << t->fields()[i].name;
  out << '\n';
  auto c = t->cursor(std::nullopt);
  for (bool ok = c.first(); ok; ok = c.next()) {
    const auto r = c.record();
    for (std::size_t i = 0; i < r.fieldCount(); ++i) out << (i ? "\t" : "") << r.value(i).value_or("");
    out << '\n';
  }
  return out.str();
}

TEST(TableBuilder, AnIndependentReaderAgrees) {
  const auto python = dbfreadPython();
  if (!python) GTEST_SKIP() << "python3-dbfread is not installed";
  TempFolder dir;
  const auto path = dir.file("TBLVTDIG.DBF");
  dbf::TableDefinition definition;
  definition.fields = {{"MO", 'C', 2, 0}, {"YEAR", 'C', 4, 0}, {"TITLE", 'C', 254, 0}, {"PAGE", 'C', 2, 0},
                 {"KEY", 'C', 10, 0}, {"REVKEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}, {"SHORTTITLE", 'C', 50, 0}};
  definition.tags = {{"KEY", "KEY", "", false, false}};
  {
    dbf::TableBuilder b(path, definition);
    const std::vector<std::string> titles = {"Café society – “then”", "Ærø and Øresund €", "Plain title",
                                             std::string(254, 'x')};
    int n = 0;
    for (const auto& t : titles) {
      auto r = b.blankRecord();
      r.setValue(0, std::string("0") + std::to_string(++n));
      r.setValue(1, std::string("1999"));
      r.setValue(2, t);
      r.setValue(6, std::string("September"));
      b.add(r);
    }
    b.finish();
  }
  const std::string ours = viaEngine(path);
  EXPECT_EQ(viaDbfread(*python, path), ours);
  EXPECT_NE(ours.find("Café society – “then”"), std::string::npos);

  // And after posts: an append, a rewrite and a delete (which dbfread, like
  // our cursors, leaves out).
  {
    auto t = dbf::Table::open(path);
    auto added = t->blankRecord();
    added.setValue(0, std::string("12"));
    added.setValue(2, std::string("Added — “later”"));
    t->append(added);
    auto changed = t->readRecord(3);
    changed.setValue(2, std::string("Rewritten ÆØÅ"));
    t->rewrite(3, changed);
    t->markDeleted(1);
  }
  const std::string posted = viaEngine(path);
  EXPECT_EQ(viaDbfread(*python, path), posted);
  EXPECT_EQ(posted.find("Café society"), std::string::npos);
  EXPECT_NE(posted.find("Rewritten ÆØÅ"), std::string::npos);
  EXPECT_NE(posted.find("Added — “later”"), std::string::npos);

  // The sample maker's output, when the tool is built beside these tests.
  const std::filesystem::path tool = std::filesystem::current_path() / "../tools/mkcatalogue";
  if (std::filesystem::exists(tool)) {
    TempFolder sample;
    ASSERT_TRUE(run(tool.string() + " '" + sample.file("") + "' 40"));
    const std::string made = viaEngine(sample.file("TBLVTDIG.DBF"));
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), 41);
    EXPECT_EQ(viaDbfread(*python, sample.file("TBLVTDIG.DBF")), made);
  }
}

}  // namespace
