#include "DbfFile.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "CodePage.h"
#include "LittleEndian.h"
#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

// Format note §1.1: the offsets this reader relies on.
constexpr std::size_t kVersion = 0;
constexpr std::size_t kRecordCount = 4;
constexpr std::size_t kHeaderLength = 8;
constexpr std::size_t kRecordLength = 10;
constexpr std::size_t kEncrypted = 15;
constexpr std::size_t kProductionIndex = 28;
constexpr std::size_t kLanguageDriver = 29;
constexpr std::uint8_t kDescriptorEnd = 0x0D;


// Reading a mapping where another program has cut the file raises SIGBUS.
// Mapped records are copied out under this guard, which turns that signal
// into a failed copy: a SIGBUS while a copy of this thread runs jumps back
// into the copy; any other goes to the handler that was there before, as if
// this one did not exist.
thread_local sigjmp_buf* tCopying = nullptr;
struct sigaction previousBusHandler {};

void onBus(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* copying = tCopying) {
    tCopying = nullptr;
    siglongjmp(*copying, 1);
  }
  if (previousBusHandler.sa_flags & SA_SIGINFO) {
    previousBusHandler.sa_sigaction(signal, info, context);
  } else if (previousBusHandler.sa_handler != SIG_DFL && previousBusHandler.sa_handler != SIG_IGN) {
    previousBusHandler.sa_handler(signal);
  } else {
    // Returning re-runs the faulting access, which now meets the default
    // action: the crash the fault would have been without us.
    ::sigaction(SIGBUS, &previousBusHandler, nullptr);
  }
}

void guardMappedReads() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = &onBus;
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, with
    // no signal mask to save and restore on every copy.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusHandler);
  });
}

// Copies n bytes of a mapping; false iff the file no longer holds them all
// (the mapping faulted part way).
bool copyMapped(std::uint8_t* out, const std::uint8_t* from, std::size_t n) {
  sigjmp_buf here;
  if (sigsetjmp(here, 0) != 0) return false;
  tCopying = &here;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopying = nullptr;
  return true;
}

std::string hexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string shownType(std::uint8_t t) {
  if (t > 0x20 && t < 0x7F) return std::string("'") + static_cast<char>(t) + "'";
  return hexByte(t);
}

// One header layout: where the descriptors start, how long each is, and how
// one is read. Level 7 tables put a 68-byte header and 48-byte descriptors
// here; they get a second entry when the engine learns them.
struct HeaderFormat {
  std::size_t headerBytes;
  std::size_t descriptorBytes;
  // Reads name, type, width and decimals; the caller checks and places them.
  // Returns an empty text or the reason the descriptor cannot be read.
  std::string (*readDescriptor)(const std::uint8_t* d, FieldDescriptor& out);
};

std::string readLevelFourDescriptor(const std::uint8_t* d, FieldDescriptor& out) {
  // §1.2: name in bytes 0–10, NUL-terminated; bytes after the NUL may be junk.
  const void* nul = std::memchr(d, 0, 11);
  if (!nul) return "the name has no NUL terminator";
  const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - d);
  if (length == 0) return "the name is empty";
  for (std::size_t i = 0; i < length; ++i) {
    // Names go into messages and lookups: only printable ASCII is a name.
    if (d[i] <= 0x20 || d[i] >= 0x7F) return "the name holds the byte " + hexByte(d[i]);
  }
  out.name.assign(reinterpret_cast<const char*>(d), length);
  out.type = static_cast<char>(d[11]);
  out.length = d[16];
  out.decimals = d[17];
  return {};
}

constexpr HeaderFormat kLevelFour{32, 32, &readLevelFourDescriptor};

bool isLevelFourType(char t) {
  // Level III+/IV types; B and G are dBASE 5's 10-byte block numbers, read
  // like M. Anything else would be read wrongly, so it is refused.
  switch (t) {
    case 'C': case 'N': case 'F': case 'D': case 'L': case 'M': case 'B': case 'G': return true;
    default: return false;
  }
}

}  // namespace

void DbfFile::corrupt(const std::string& text) const {
  throw EngineError(ErrorCode::CorruptTable, text, {"File: " + file_.path()});
}

DbfFile::DbfFile(File file, int defaultCodePage) : file_(std::move(file)) {
  const std::uint64_t size = file_.size();
  std::uint8_t head[32];
  if (size < sizeof head || file_.readAt(0, head, sizeof head) != sizeof head)
    corrupt("Corrupt table header: the file holds " + std::to_string(size) + " bytes, fewer than a header needs.");

  version_ = head[kVersion];
  const HeaderFormat* format = nullptr;
  switch (version_) {
    case 0x03: case 0x83: case 0x8B: case 0x43: case 0x63: case 0xCB: format = &kLevelFour; break;
    case 0x04: case 0x8C:
      throw EngineError(ErrorCode::Unsupported, "Unsupported table format: dBASE level 7 (version byte " +
                                                    hexByte(version_) + ").", {"File: " + file_.path()});
    case 0x02: case 0x30: case 0x31: case 0x32: case 0xF5: case 0xFB:
      throw EngineError(ErrorCode::Unsupported, "Unsupported table format: FoxPro (version byte " +
                                                    hexByte(version_) + ").", {"File: " + file_.path()});
    default: corrupt("Not a dBASE table: unknown version byte " + hexByte(version_) + ".");
  }
  if (head[kEncrypted] == 0x01)
    throw EngineError(ErrorCode::Unsupported, "The table is encrypted.", {"File: " + file_.path()});

  headerLength_ = le::load16(head + kHeaderLength);
  recordLength_ = le::load16(head + kRecordLength);
  count_ = le::load32(head + kRecordCount);
  productionIndex_ = head[kProductionIndex] != 0;
  languageDriver_ = head[kLanguageDriver];

  const std::size_t minimum = format->headerBytes + format->descriptorBytes + 1;
  if (headerLength_ < minimum)
    corrupt("Corrupt table header: header length " + std::to_string(headerLength_) + " cannot hold one field (" +
            std::to_string(minimum) + ").");
  if (headerLength_ > size)
    corrupt("Corrupt table header: header length " + std::to_string(headerLength_) + " exceeds the file size (" +
            std::to_string(size) + ").");

  std::vector<std::uint8_t> header(headerLength_);
  if (file_.readAt(0, header.data(), header.size()) != header.size())
    corrupt("Corrupt table header: the file ends inside the header.");

  std::vector<FieldDescriptor> fields;
  std::uint32_t offset = 1;  // byte 0 of a record is the delete flag
  for (std::size_t at = format->headerBytes;; at += format->descriptorBytes) {
    if (at < header.size() && header[at] == kDescriptorEnd) break;
    if (at + format->descriptorBytes > header.size())
      corrupt("Corrupt table header: the field descriptors end without the 0x0D terminator within the header length (" +
              std::to_string(headerLength_) + ").");
    const std::size_t number = fields.size() + 1;
    FieldDescriptor f;
    if (const std::string why = format->readDescriptor(header.data() + at, f); !why.empty())
      corrupt("Corrupt field descriptor " + std::to_string(number) + ": " + why + ".");
    if (!isLevelFourType(f.type))
      corrupt("Corrupt field descriptor " + std::to_string(number) + " (" + f.name + "): unknown type " +
              shownType(static_cast<std::uint8_t>(f.type)) + ".");
    if (f.length == 0)
      corrupt("Corrupt field descriptor " + std::to_string(number) + " (" + f.name + "): width 0.");
    for (const auto& g : fields) {
      if (equalsIgnoringCase(g.name, f.name))
        corrupt("Corrupt table header: the field name " + f.name + " occurs twice.");
    }
    f.offset = offset;
    offset += f.length;
    fields.push_back(std::move(f));
  }
  if (fields.empty()) corrupt("Corrupt table header: the table has no fields.");
  if (offset != recordLength_)
    corrupt("Corrupt table header: record length " + std::to_string(recordLength_) +
            " disagrees with the fields (" + std::to_string(offset) + ").");

  const std::uint64_t capacity = (size - headerLength_) / recordLength_;
  if (capacity < count_)
    corrupt("Corrupt table: the header counts " + std::to_string(count_) + " records, but the file holds only " +
            std::to_string(capacity) + ".");

  std::shared_ptr<const CodePage> codePage;
  try {
    codePage = std::make_shared<const CodePage>(CodePage::codePageForDriver(languageDriver_, defaultCodePage));
  } catch (const EngineError& e) {
    throw EngineError(e.code(), e.text(), {"File: " + file_.path()});
  }
  layout_ = std::make_shared<const Layout>(std::move(fields), recordLength_, std::move(codePage), file_.path());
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
  if (size == 0) return;
  guardMappedReads();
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

void DbfFile::notInTable(std::uint32_t recno, std::uint64_t records) const {
  throw EngineError(ErrorCode::RecordNotFound,
                    "Record " + std::to_string(recno) + " is not in the table (" + std::to_string(records) +
                        " records).",
                    {"File: " + file_.path()});
}

void DbfFile::beyondFile(std::uint32_t recno) {
  // Cut by another program since the count was read: the record is gone.
  // The count stays as it was, so the next refreshCount says how the file
  // shrank; the mapping follows the file, so no later read faults on it.
  const std::uint64_t size = file_.size();
  if (map_) mapFile(size);
  notInTable(recno, size < headerLength_ ? 0 : (size - headerLength_) / recordLength_);
}

const std::uint8_t* DbfFile::recordBytes(std::uint32_t recno) {
  if (recno < 1 || recno > count_) notInTable(recno, count_);
  const std::uint64_t at = recordOffset(recno);
  if (!map_) {
    if (reads_ < kWalkThreshold) {
      ++reads_;
      readRecordNow(recno, record_.data());
      return record_.data();
    }
    const std::uint64_t size = file_.size();
    if (at + recordLength_ > size) beyondFile(recno);
    mapFile(size);
  }
  if (at + recordLength_ > mapLength_) {
    // count_ never exceeds what the mapping was made for; stay safe regardless.
    const std::uint64_t size = file_.size();
    if (at + recordLength_ > size) beyondFile(recno);
    mapFile(size);
  }
  if (!copyMapped(record_.data(), map_ + at, recordLength_)) beyondFile(recno);
  // Past the end of a cut file, the rest of its last page reads as zeros
  // instead of faulting. A record that ends in a zero byte is checked
  // against the file's size (no real record byte is 0 but in a field that
  // a writer padded with NULs), so no record is made up of those zeros.
  if (record_[recordLength_ - 1] == 0 && at + recordLength_ > file_.size()) beyondFile(recno);
  return record_.data();
}

void DbfFile::readRecordNow(std::uint32_t recno, std::uint8_t* out) {
  if (file_.readAt(recordOffset(recno), out, recordLength_) != recordLength_) beyondFile(recno);
}

void DbfFile::readHeaderNow(std::uint8_t out[32]) {
  if (file_.readAt(0, out, 32) != 32) corrupt("Corrupt table: the file shrank below its header.");
}

}  // namespace dbf::detail
