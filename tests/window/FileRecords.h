// The records of a DBF file as its bytes stand, read without the engine:
// what any other program reading the catalogue would find.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// One string per record (deleted ones included), each the record's bytes:
// the delete flag (' ' or '*'), then every field as stored.
inline std::vector<std::string> fileRecords(const std::filesystem::path& dbf) {
  std::ifstream in(dbf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 32) return {};
  const auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const std::uint32_t count = u8(4) | u8(5) << 8 | u8(6) << 16 | u8(7) << 24;
  const std::uint32_t headerLength = u8(8) | u8(9) << 8;
  const std::uint32_t recordLength = u8(10) | u8(11) << 8;
  std::vector<std::string> records;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = headerLength + static_cast<std::size_t>(i) * recordLength;
    if (at + recordLength > bytes.size()) break;
    records.push_back(bytes.substr(at, recordLength));
  }
  return records;
}

// A live record of the catalogue's own layout (MO 2, YEAR 4, TITLE 254,
// PAGE 2, KEY 10, REVKEY 10, MONTH 10, SHORTTITLE 50) as the file stores it:
// each value (already in the file's code page) padded with spaces.
inline std::string catalogueRecord(const std::vector<std::string>& values) {
  static const std::size_t widths[] = {2, 4, 254, 2, 10, 10, 10, 50};
  std::string record = " ";
  for (std::size_t i = 0; i < 8; ++i) {
    std::string v = i < values.size() ? values[i] : std::string();
    v.resize(widths[i], ' ');
    record += v;
  }
  return record;
}
