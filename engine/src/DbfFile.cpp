#include "DbfFile.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodePage.h"
#include "LittleEndian.h"
#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

constexpr std::size_t kRecordCount = 4;

}  // namespace

void DbfFile::corrupt(const std::string& text) const {
  throw EngineError(ErrorCode::CorruptTable, text, {"File: " + file_.path()});
}

DbfFile::DbfFile(File file, int defaultCodePage) : file_(std::move(file)) {
  const std::uint64_t size = file_.size();
  header_ = std::make_unique<const DbfHeader>(file_, size);
  headerLength_ = header_->headerLength();
  recordLength_ = header_->recordLength();
  count_ = header_->recordCount();

  const std::uint64_t capacity = (size - headerLength_) / recordLength_;
  if (capacity < count_)
    corrupt("Corrupt table: the header counts " + std::to_string(count_) + " records, but the file holds only " +
            std::to_string(capacity) + ".");

  std::shared_ptr<const CodePage> codePage;
  try {
    // The id at byte 29 decides; a level-7 table that records none may
    // still name its driver at bytes 32-63.
    int number = CodePage::codePageForDriver(header_->languageDriver(), 0);
    if (number == 0) number = CodePage::codePageForDriverName(header_->languageDriverName()).value_or(defaultCodePage);
    codePage = std::make_shared<const CodePage>(number);
  } catch (const EngineError& e) {
    throw EngineError(e.code(), e.text(), {"File: " + file_.path()});
  }
  layout_ = std::make_shared<const Layout>(header_->fields(), recordLength_, std::move(codePage), file_.path(),
                                           header_->level());
  record_.resize(recordLength_);
}

DbfFile::~DbfFile() { unmap(); }

void DbfFile::unmap() noexcept {
  if (map_) ::munmap(const_cast<std::uint8_t*>(map_), mapLength_);
  map_ = nullptr;
  mapLength_ = 0;
}

void DbfFile::mapFile(std::uint64_t size) {
  unmap();
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file_.fd(), 0);
  if (p == MAP_FAILED)
    throw EngineError(ErrorCode::IoError, std::string("I/O error: map: ") + std::strerror(errno) + ".",
                      {"File: " + file_.path()});
  map_ = static_cast<const std::uint8_t*>(p);
  mapLength_ = size;
}

std::uint32_t DbfFile::refreshCount() {
  std::uint8_t bytes[4];
  if (file_.readAt(kRecordCount, bytes, sizeof bytes) != sizeof bytes)
    corrupt("Corrupt table: the file shrank below its header.");
  const std::uint32_t claimed = le::load32(bytes);
  const std::uint64_t size = file_.size();
  const std::uint64_t capacity = size < headerLength_ ? 0 : (size - headerLength_) / recordLength_;
  if (capacity < count_ && claimed >= count_)
    corrupt("Corrupt table: the file shrank; it holds " + std::to_string(capacity) + " of its " +
            std::to_string(count_) + " records.");
  // Another program appends by writing the count before the record (format
  // note §1.4): until the record lands, only the records the file holds count.
  const std::uint64_t now = std::min<std::uint64_t>(claimed, capacity);
  if (map_ && headerLength_ + now * recordLength_ > mapLength_) mapFile(size);
  count_ = static_cast<std::uint32_t>(now);
  return count_;
}

const std::uint8_t* DbfFile::recordBytes(std::uint32_t recno) {
  if (recno < 1 || recno > count_)
    throw EngineError(ErrorCode::RecordNotFound,
                      "Record " + std::to_string(recno) + " is not in the table (" + std::to_string(count_) +
                          " records).",
                      {"File: " + file_.path()});
  const std::uint64_t at = recordOffset(recno);
  if (!map_) {
    if (reads_ < kWalkThreshold) {
      ++reads_;
      readRecordNow(recno, record_.data());
      return record_.data();
    }
    const std::uint64_t size = file_.size();
    if (at + recordLength_ > size)
      corrupt("Corrupt table: the file shrank below record " + std::to_string(recno) + ".");
    mapFile(size);
  }
  if (at + recordLength_ > mapLength_) {
    // count_ never exceeds what the mapping was made for; stay safe regardless.
    const std::uint64_t size = file_.size();
    if (at + recordLength_ > size)
      corrupt("Corrupt table: the file shrank below record " + std::to_string(recno) + ".");
    mapFile(size);
  }
  return map_ + at;
}

void DbfFile::readRecordNow(std::uint32_t recno, std::uint8_t* out) {
  if (file_.readAt(recordOffset(recno), out, recordLength_) != recordLength_)
    corrupt("Corrupt table: the file shrank below record " + std::to_string(recno) + ".");
}

void DbfFile::readHeaderNow(std::uint8_t* out, std::size_t n) {
  if (file_.readAt(0, out, n) != n) corrupt("Corrupt table: the file shrank below its header.");
}

}  // namespace dbf::detail
