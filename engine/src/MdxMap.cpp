#include "MdxMap.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "engine/EngineError.h"

namespace dbf::detail {

MdxMap::MdxMap(const File& file) : file_(file) { remap(); }

MdxMap::~MdxMap() { unmap(); }

void MdxMap::unmap() noexcept {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

void MdxMap::remap() {
  const std::uint64_t size = file_.size();
  unmap();
  if (size == 0) return;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file_.fd(), 0);
  if (p == MAP_FAILED) {
    throw EngineError(ErrorCode::IoError, std::string("I/O error: map: ") + std::strerror(errno) + ".",
                      {"File: " + file_.path()});
  }
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = size;
}

const std::uint8_t* MdxMap::bytes(std::uint64_t offset, std::size_t n) {
  const auto inside = [&] { return offset <= size_ && n <= size_ - offset; };
  if (!inside()) {
    if (file_.size() <= size_) return nullptr;
    remap();
    if (!inside()) return nullptr;
  }
  return data_ + offset;
}

}  // namespace dbf::detail
