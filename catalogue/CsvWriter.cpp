#include "catalogue/CsvWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "catalogue/CatalogueError.h"

namespace vtdig {

namespace {
constexpr std::size_t kBufferBytes = 1 << 20;
}  // namespace

CsvWriter::CsvWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) { buffer_.reserve(kBufferBytes + 4096); }

void CsvWriter::appendField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void CsvWriter::writeRecord(const std::vector<std::optional<std::string>>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) buffer_.push_back(',');
    if (fields[i]) appendField(buffer_, *fields[i]);
  }
  buffer_.append("\r\n");
  if (buffer_.size() >= kBufferBytes) flush();
}

void CsvWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      buffer_.erase(0, done);
      throw CatalogueError(CatalogueError::Kind::FileError, "",
                           "Cannot write " + name_ + ": " + std::strerror(err) + ".");
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace vtdig
