#include "dbf/DbfVerifier.h"

#include <algorithm>
#include <optional>

#include "dbf/BinaryField.h"
#include "dbf/DbfFile.h"
#include "dbf/DbfHeader.h"
#include "dbf/LockStretch.h"
#include "os/LittleEndian.h"

namespace dbf::detail {

namespace {

// Records between two looks at the clock (LockStretch::pause).
constexpr std::uint32_t kPauseEvery = 1024;

}  // namespace

std::vector<std::string> DbfVerifier::structureProblems(DbfFile& dbf) {
  std::vector<std::string> found;
  auto problem = [&](std::string text) { found.push_back(std::move(text)); };
  const std::uint32_t count = dbf.refreshCount();
  std::uint8_t head[DbfHeader::kFileHeaderBytes];
  dbf.readHeaderNow(head, sizeof head);
  const std::uint32_t claimed = le::load32(head + DbfHeader::kRecordCountAt);
  const std::uint64_t size = dbf.file().size();
  const std::uint64_t end = dbf.recordOffset(count + 1);
  if (claimed != count)
    problem("The header counts " + std::to_string(claimed) + " records, but the file holds only " +
            std::to_string(count) + ".");
  std::uint8_t mark = 0;
  if (size <= end || dbf.file().readAt(end, &mark, 1) != 1) {
    problem("The end-of-file mark 0x1A after record " + std::to_string(count) + " is missing.");
  } else if (mark != DbfHeader::kEndOfFile) {
    problem("The byte after record " + std::to_string(count) + " is not the end-of-file mark 0x1A.");
  } else if (size > end + 1) {
    problem("The file holds " + std::to_string(size - end - 1) + " bytes after its end-of-file mark.");
  }
  return found;
}

std::vector<std::string> DbfVerifier::problems(DbfFile& dbf, LockStretch& stretch) {
  std::vector<std::string> found = structureProblems(dbf);
  auto problem = [&](std::string text) { found.push_back(std::move(text)); };
  const std::uint32_t count = dbf.recordCount();
  // An autoincrement column promises a number never given twice: a counter
  // that is not above every number the column holds (set back by another
  // program, or damaged) would give one again.
  const auto& counters = dbf.header().counters();
  std::vector<std::optional<double>> largest(counters.size());
  std::size_t badFlags = 0;
  for (std::uint32_t r = 1; r <= count; ++r) {
    if (r % kPauseEvery == 0) stretch.pause();
    const std::uint8_t* record = dbf.recordBytes(r);
    const std::uint8_t flag = record[0];
    if (flag != ' ' && flag != '*' && badFlags++ < 10)
      problem("Record " + std::to_string(r) + " has the delete flag " + std::to_string(flag) +
              ", neither ' ' nor '*'.");
    for (std::size_t c = 0; c < counters.size(); ++c) {
      const std::uint8_t* value = record + dbf.layout().fields()[counters[c].field].offset;
      if (std::all_of(value, value + 4, [](std::uint8_t b) { return b == 0; })) continue;  // blank: no number given
      const double number = binary_field::number('+', value);
      if (!largest[c] || number > *largest[c]) largest[c] = number;
    }
  }
  if (badFlags > 10) problem(std::to_string(badFlags - 10) + " more records have a delete flag that is neither ' ' nor '*'.");
  if (!counters.empty()) {
    std::vector<std::uint8_t> now(dbf.header().postBytes());
    dbf.readHeaderNow(now.data(), now.size());
    for (std::size_t c = 0; c < counters.size(); ++c) {
      const auto next = static_cast<std::int32_t>(le::load32(now.data() + counters[c].offset));
      if (largest[c] && next <= *largest[c])
        problem("The autoincrement column " + dbf.layout().fields()[counters[c].field].name + " would give " +
                std::to_string(next) + " next, but already holds " +
                std::to_string(static_cast<std::int64_t>(*largest[c])) + ": appends would repeat its numbers.");
    }
  }
  return found;
}

}  // namespace dbf::detail
