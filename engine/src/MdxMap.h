// A read-only shared mapping of an index file, so walking nodes costs no
// system call. Other programs (and our own write path) append pages to the
// file; a read past the mapped end re-maps once before it is refused.
//
// Thread safety: one thread, with the index that owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "File.h"

namespace dbf::detail {

class MdxMap {
 public:
  static constexpr std::size_t kPageBytes = 512;

  // Maps the whole of file. Throws EngineError(IoError) when it cannot.
  explicit MdxMap(const File& file);
  ~MdxMap();
  MdxMap(const MdxMap&) = delete;
  MdxMap& operator=(const MdxMap&) = delete;

  std::uint64_t size() const noexcept { return size_; }
  // The n bytes at offset, or nullptr iff they do not all lie in the file
  // (after one re-map when the file has grown). Valid until the next call.
  const std::uint8_t* bytes(std::uint64_t offset, std::size_t n);
  // Maps the file afresh at its current size.
  void remap();

 private:
  void unmap() noexcept;

  const File& file_;
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace dbf::detail
