// Test fixtures for the table reader: a fresh temporary folder per test, and
// table files laid down byte by byte here (not by the engine's own writer),
// so the reader is checked against the format itself.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/DbfFile.h"
#include "engine/OpenOptions.h"
#include "mdx/TagCursor.h"
#include "os/ReadPool.h"

namespace dbftest {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("vtdig-h1-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct FieldBytes {
  std::string name;
  char type = 'C';
  std::uint8_t length = 1;
  std::uint8_t decimals = 0;
  std::uint32_t next = 0;  // level 7: the autoincrement counter, at descriptor byte 42
};

// A table as dBASE writes it, records given with their delete flag first,
// then 0x1A. Level 4: 32-byte header, 32-byte descriptors, 0x0D. Level 7: a
// 68-byte header (the driver's name at 32-63), 48-byte descriptors, 0x0D,
// then the field-properties structure (extra header bytes).
struct DbfImage {
  int level = 4;
  std::uint8_t version = 0x03;
  std::uint8_t languageDriver = 0x03;
  std::string driverName;  // level 7
  std::uint8_t productionIndex = 0;
  std::vector<FieldBytes> fields;
  std::vector<std::string> records;
  std::size_t extraHeaderBytes = 0;  // bytes after the 0x0D, inside the header length
  std::uint8_t extraHeaderByte = 0;  // what they hold
  bool endOfFileMark = true;

  std::size_t descriptorBytes() const { return level == 7 ? 48 : 32; }
  std::size_t firstDescriptor() const { return level == 7 ? 68 : 32; }
  std::size_t headerLength() const { return firstDescriptor() + descriptorBytes() * fields.size() + 1 + extraHeaderBytes; }
  std::size_t recordLength() const {
    std::size_t n = 1;
    for (const auto& f : fields) n += f.length + (f.type == 'C' ? 256u * f.decimals : 0u);
    return n;
  }

  std::vector<std::uint8_t> bytes() const {
    const std::size_t recordLength = this->recordLength();
    const std::size_t headerLength = this->headerLength();
    std::vector<std::uint8_t> out(headerLength, 0);
    out[0] = version;
    out[1] = 124, out[2] = 5, out[3] = 17;  // 2024-05-17
    const auto count = static_cast<std::uint32_t>(records.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    out[8] = static_cast<std::uint8_t>(headerLength), out[9] = static_cast<std::uint8_t>(headerLength >> 8);
    out[10] = static_cast<std::uint8_t>(recordLength), out[11] = static_cast<std::uint8_t>(recordLength >> 8);
    out[28] = productionIndex;
    out[29] = languageDriver;
    if (level == 7) std::copy(driverName.begin(), driverName.end(), out.begin() + 32);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::uint8_t* d = out.data() + firstDescriptor() + descriptorBytes() * i;
      std::copy(fields[i].name.begin(), fields[i].name.end(), d);
      const std::size_t type = level == 7 ? 32 : 11, width = level == 7 ? 33 : 16;
      d[type] = static_cast<std::uint8_t>(fields[i].type);
      d[width] = fields[i].length;
      d[width + 1] = fields[i].decimals;
      if (level == 7)
        for (int b = 0; b < 4; ++b) d[42 + b] = static_cast<std::uint8_t>(fields[i].next >> (8 * b));
    }
    const std::size_t end = firstDescriptor() + descriptorBytes() * fields.size();
    out[end] = 0x0D;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(end) + 1, out.end(), extraHeaderByte);
    for (const auto& r : records) {
      std::string padded = r;
      padded.resize(recordLength, ' ');
      out.insert(out.end(), padded.begin(), padded.end());
    }
    if (endOfFileMark) out.push_back(0x1A);
    return out;
  }
};

inline std::string hex(const char* digits) {
  std::string out;
  for (const char* p = digits; p[0] && p[1]; p += 2) {
    unsigned v = 0;
    std::from_chars(p, p + 2, v, 16);
    out += static_cast<char>(v);
  }
  return out;
}

inline const std::string kLongName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_1234";  // 31 characters, the most level 7 allows

// Every level-7 type, as the format documents and other programs' files
// show them. Record 1 and 2 hold values, record 3 is blank throughout.
inline DbfImage typesTable() {
  DbfImage t;
  t.level = 7;
  t.version = 0x04;
  t.languageDriver = 0x00;
  t.driverName = "DB437DE0";
  t.fields = {{"KEY", 'C', 6},     {kLongName, 'C', 4}, {"COUNT", 'I', 4},  {"SERIAL", '+', 4, 0, 3},
              {"RATE", 'O', 8},    {"STAMP", '@', 8},   {"PRICE", 'Y', 8},  {"WHEN", 'D', 8},
              {"OK", 'L', 1},      {"AMOUNT", 'N', 7, 2}};
  t.records = {
      " K1    abcd" + hex("80000003") + hex("80000001") + hex("BFF8000000000000") + hex("42CCB20E0340DF00") +
          hex("48E8010000000000") + "19991231" + "T" + "  12.50",
      "*K2    efgh" + hex("7FFFFFF4") + hex("80000002") + hex("3FFDFFFFFFFFFFFF") + hex("C2CCB20E0340DF00") +
          hex("FFFFFFFFFFFFFFFF") + "19500101" + "F" + "  -7.25",
      " K3        " + std::string(32, '\0') + "        " + " " + "       ",
  };
  t.extraHeaderBytes = 20;  // a field-properties structure: never read, kept as it is
  t.extraHeaderByte = 0xAB;
  return t;
}

// Open options for reading only: the readers' tests never write.
inline dbf::OpenOptions readOnly() {
  dbf::OpenOptions o;
  o.readOnly = true;
  return o;
}

// A GoogleTest parameter's name made of its case's name, for case tables.
template <class T>
std::string caseName(const testing::TestParamInfo<T>& param) {
  std::string n = param.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The helper threads a scattered walk starts, for as long as it lives (as
// shipped: as many as the machine has threads to spare, maybe none).
class HelpersForTest {
 public:
  explicit HelpersForTest(unsigned helpers) { dbf::detail::DbfFile::helpersForTesting(helpers); }
  ~HelpersForTest() { dbf::detail::DbfFile::helpersForTesting(std::nullopt); }
  HelpersForTest(const HelpersForTest&) = delete;
  HelpersForTest& operator=(const HelpersForTest&) = delete;
};

// While it lives, any 4,096 steps of a cursor make a walk, however slowly
// they come: for tests of what a walk does, on a loaded or sanitized build.
class WalkAtAnyPaceForTest {
 public:
  WalkAtAnyPaceForTest() { dbf::detail::TagCursor::walkPaceForTesting(std::chrono::hours(1)); }
  ~WalkAtAnyPaceForTest() { dbf::detail::TagCursor::walkPaceForTesting(std::nullopt); }
  WalkAtAnyPaceForTest(const WalkAtAnyPaceForTest&) = delete;
  WalkAtAnyPaceForTest& operator=(const WalkAtAnyPaceForTest&) = delete;
};

// The helper threads running now, in every walk of this process.
inline unsigned helpersRunning() { return dbf::detail::ReadPool::helpersRunning(); }

// Whether this process maps path (a line of /proc/self/maps names it).
inline bool isMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

}  // namespace dbftest
