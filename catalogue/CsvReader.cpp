#include "catalogue/CsvReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Text.h"
#include "catalogue/CatalogueError.h"

namespace vtdig {

namespace {
constexpr std::size_t kBufferBytes = 1 << 16;

[[noreturn]] void cannotRead(const std::string& path, int err) {
  throw CatalogueError(CatalogueError::Kind::FileError, "", "Cannot read " + path + ": " + std::strerror(err) + ".");
}
}  // namespace

CsvReader::CsvReader(std::string path) : path_(std::move(path)), buffer_(kBufferBytes) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) cannotRead(path_, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    cannotRead(path_, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    cannotRead(path_, EISDIR);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

CsvReader::~CsvReader() {
  if (fd_ >= 0) ::close(fd_);
}

void CsvReader::fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      cannotRead(path_, errno);
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
    eof_ = n == 0;
    return;
  }
}

int CsvReader::get() {
  if (pending_ != -2) {
    const int c = pending_;
    pending_ = -2;
    return c;
  }
  if (at_ == end_) {
    if (eof_) return -1;
    fill();
    if (eof_) return -1;
  }
  ++consumed_;
  return static_cast<unsigned char>(buffer_[at_++]);
}

void CsvReader::checkUtf8(const std::string& field, long line) const {
  if (!detail::isUtf8(field))
    throw CatalogueError(CatalogueError::Kind::FileRefused, "",
                         path_ + " is not UTF-8 text (line " + std::to_string(line) + ").");
}

bool CsvReader::next(Record& record) {
  if (!started_) {
    started_ = true;
    // A byte order mark: three bytes, only at the very start.
    fill();
    if (end_ >= 3 && buffer_[0] == '\xEF' && buffer_[1] == '\xBB' && buffer_[2] == '\xBF') {
      at_ = 3;
      consumed_ = 3;
    }
  }
  enum class State { StartField, Unquoted, Quoted, AfterQuote };
  for (;;) {
    record.fields.clear();
    record.unterminated = false;
    record.line = line_;
    std::string field;
    State state = State::StartField;
    bool sawSomething = false;
    bool ended = false;
    bool atEnd = false;
    while (!ended) {
      const int c = get();
      if (c < 0) {
        atEnd = true;
        if (state == State::Quoted) record.unterminated = true;
        break;
      }
      const bool lineEnd = c == '\n' || c == '\r';
      if (lineEnd) {
        if (c == '\r') {
          const int d = get();
          if (d != '\n' && d >= 0) pending_ = d;
          if (state == State::Quoted) {
            field.push_back('\r');
            if (d == '\n') field.push_back('\n');
          }
        } else if (state == State::Quoted) {
          field.push_back('\n');
        }
        ++line_;
        if (state != State::Quoted) ended = true;
        continue;
      }
      sawSomething = true;
      switch (state) {
        case State::StartField:
          if (c == '"') {
            state = State::Quoted;
          } else if (c == ',') {
            record.fields.push_back(std::move(field));
            field.clear();
          } else {
            field.push_back(static_cast<char>(c));
            state = State::Unquoted;
          }
          break;
        case State::Unquoted:
          if (c == ',') {
            record.fields.push_back(std::move(field));
            field.clear();
            state = State::StartField;
          } else {
            field.push_back(static_cast<char>(c));
          }
          break;
        case State::Quoted:
          if (c == '"') {
            state = State::AfterQuote;
          } else {
            field.push_back(static_cast<char>(c));
          }
          break;
        case State::AfterQuote:
          if (c == '"') {
            field.push_back('"');
            state = State::Quoted;
          } else if (c == ',') {
            record.fields.push_back(std::move(field));
            field.clear();
            state = State::StartField;
          } else {
            field.push_back(static_cast<char>(c));
            state = State::Unquoted;
          }
          break;
      }
    }
    if (!sawSomething) {
      if (atEnd) return false;
      continue;  // a line with nothing on it
    }
    record.fields.push_back(std::move(field));
    for (const std::string& f : record.fields) checkUtf8(f, record.line);
    return true;
  }
}

}  // namespace vtdig
