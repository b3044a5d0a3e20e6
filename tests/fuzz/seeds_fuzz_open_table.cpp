// Writes the seed corpus for fuzz_open_table into the folder argv[1]: small
// valid tables at level IV and level 7, with and without a production index,
// and the level-7 tables another engine wrote, in the input format the
// target reads (DBF bytes, then the marker and MDX bytes).
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Seed {
  const char* name;
  dbf::TableDefinition definition;
  int rows;
  bool deleteSome;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_fuzz_open_table CORPUS_DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string work = out + "/.work.DBF";
  std::vector<Seed> seeds;
  {
    dbf::TableDefinition catalogue;
    catalogue.fields = {{"MO", 'C', 2, 0}, {"YEAR", 'C', 4, 0}, {"TITLE", 'C', 40, 0}, {"PAGE", 'C', 2, 0},
                        {"KEY", 'C', 10, 0}, {"MONTH", 'C', 10, 0}};
    catalogue.tags = {{"KEY", "KEY", "", false, false}};
    seeds.push_back({"catalogue", catalogue, 60, true});
    dbf::TableDefinition plain = catalogue;
    plain.tags.clear();
    seeds.push_back({"no-index", plain, 5, true});
    dbf::TableDefinition mixed;
    mixed.fields = {{"NAME", 'C', 8, 0}, {"NUM", 'N', 6, 0}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    mixed.languageDriver = 0x65;
    mixed.tags = {{"NAME", "UPPER(NAME)", "", false, false},
                  {"NUM", "STR(NUM,6)", ".NOT. DELETED()", true, false},
                  {"DAY", "DTOS(DAY)+NAME", "", false, true}};
    seeds.push_back({"mixed", mixed, 30, true});
    seeds.push_back({"empty", mixed, 0, false});
    dbf::TableDefinition catalogue7 = catalogue;
    catalogue7.level = 7;
    catalogue7.languageDriver = 0x57;
    seeds.push_back({"level7-catalogue", catalogue7, 40, true});
    dbf::TableDefinition types7;
    types7.level = 7;
    types7.languageDriver = 0x58;
    types7.fields = {{"A_LONG_LEVEL_SEVEN_FIELD_NAME", 'C', 8, 0}, {"COUNT", 'I', 4, 0}, {"SERIAL", '+', 4, 0},
                     {"RATE", 'O', 8, 0}, {"STAMP", '@', 8, 0}, {"DAY", 'D', 8, 0}};
    types7.tags = {{"NAME", "UPPER(A_LONG_LEVEL_SEVEN_FIELD_NAME)", "", false, false},
                   {"COUNT", "COUNT", ".NOT. DELETED()", false, false},
                   {"SERIAL", "SERIAL", "", true, false},
                   {"RATE", "RATE", "", false, true},
                   {"STAMP", "STAMP", "", false, false},
                   {"WHEN", "DTOS(STAMP)+A_LONG_LEVEL_SEVEN_FIELD_NAME", "", false, false}};
    seeds.push_back({"level7-types", types7, 30, true});
  }
  int written = 0;
  for (const auto& s : seeds) {
    try {
      {
        dbf::TableBuilder b(work, s.definition);
        for (int i = 0; i < s.rows; ++i) {
          dbf::Record r = b.blankRecord();
          for (std::size_t f = 0; f < r.fieldCount(); ++f) {
            const auto& d = r.field(f);
            std::string v;
            if (d.type == 'D') v = std::to_string(19500101 + (i * 37 % 700000));
            else if (d.type == 'L') v = i % 2 ? "T" : "F";
            else if (d.type == 'N' || d.type == 'I') v = std::to_string(i * 7 % 1000 - 300);
            else if (d.type == 'O') v = std::to_string(i * 7 % 1000 - 300) + ".25";
            else if (d.type == '@') v = std::to_string(1950 + i) + "-0" + std::to_string(1 + i % 9) + "-17 10:1" + std::to_string(i % 10) + ":00";
            else if (d.type == '+') continue;  // the table numbers it
            else v = std::to_string((i * 7919) % 100000).substr(0, d.length);
            r.setValue(f, v);
          }
          std::vector<std::uint8_t> bytes = r.bytes();
          if (s.deleteSome && i % 7 == 3) bytes[0] = '*';
          b.add(dbf::Record(r.layout(), bytes, 0));
        }
        b.finish();
      }
      std::string input = slurp(work);
      if (!s.definition.tags.empty()) input += std::string(fuzzinput::kIndexMarker) + slurp(out + "/.work.MDX");
      std::ofstream(out + "/seed-" + s.name, std::ios::binary) << input;
      ++written;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "seeds_fuzz_open_table: %s: %s\n", s.name, e.what());
    }
  }
  ::unlink(work.c_str());
  ::unlink((out + "/.work.MDX").c_str());
  // Tables another engine's level-7 writer made, with their quirks.
  std::error_code ec;
  for (const auto& folder : std::filesystem::directory_iterator(VTDIG_FIXTURES "/level7", ec)) {
    const auto dbf = folder.path() / "TBLVTDIG.DBF";
    if (!std::filesystem::exists(dbf)) continue;
    std::string input = slurp(dbf.string());
    if (const auto mdx = folder.path() / "TBLVTDIG.MDX"; std::filesystem::exists(mdx))
      input += std::string(fuzzinput::kIndexMarker) + slurp(mdx.string());
    std::ofstream(out + "/seed-other-engine-" + folder.path().filename().string(), std::ios::binary) << input;
    ++written;
  }
  return written > 0 ? 0 : 1;
}
