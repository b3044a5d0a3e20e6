// Writes the seed corpus for fuzz_open_table into the folder argv[1]: small
// valid tables, with and without a production index, in the input format the
// target reads (DBF bytes, then the marker and MDX bytes).
#include <unistd.h>

#include <cstdio>
#include <exception>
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
            else if (d.type == 'N') v = std::to_string(i * 7 % 1000);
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
  return written > 0 ? 0 : 1;
}
