#include "catalogue/DigestExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "EngineCall.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/CsvWriter.h"
#include "catalogue/DigestTable.h"
#include "engine/Cursor.h"
#include "engine/Table.h"

namespace vtdig {

using detail::engineCall;

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int err) {
  throw CatalogueError(CatalogueError::Kind::FileError, "", "Cannot write " + path + ": " + std::strerror(err) + ".");
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a new file gets here (0666 less the umask), which the
// rename must leave the chosen name with: mkstemp makes its file 0600.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

struct DigestExport::Walk {
  Walk(int fd, const std::string& name) : out(fd, name) {}
  CsvWriter out;
  bool started = false;
  // The walk's cursor is the table's (DigestTable::walkCursor), so that it
  // never outlives the table, which may close between two steps. The entry
  // written last, for a cursor made again.
  std::uint64_t ticket = 0;
  std::string atKey;
  std::uint32_t atRecno = 0;
  std::vector<std::optional<std::string>> fields;
};

namespace {

// True iff path names one of the table's own files: the DBF, its index, or
// the rollback journal beside it, under any case of their names. A rename
// over one of them would put CSV text where the catalogue was; a new file
// whose name differs from one of them by case alone would make every
// opener refuse the table as ambiguous (engines look names up without
// regard to case).
bool isTablesOwn(const std::string& path, const dbf::Table& table) {
  std::error_code error;
  for (const std::string& own : {table.path(), table.indexPath()}) {
    if (!own.empty() && std::filesystem::equivalent(path, own, error)) return true;
  }
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const std::filesystem::path chosen = std::filesystem::absolute(path, error).lexically_normal();
  const std::filesystem::path dbf = std::filesystem::absolute(table.path(), error).lexically_normal();
  if (!std::filesystem::equivalent(chosen.parent_path(), dbf.parent_path(), error)) return false;
  const std::string name = upper(chosen.filename().string());
  const std::string base = upper(dbf.stem().string());
  return name == upper(dbf.filename().string()) || name == base + ".MDX" || name == base + ".VTJ";
}

}  // namespace

DigestExport::DigestExport(DigestTable& table, std::string path) : table_(table), path_(std::move(path)) {
  table_.settle();
  dbf::Table& engine = table_.engineTable();
  if (isTablesOwn(path_, engine))
    throw CatalogueError(CatalogueError::Kind::FileError, "",
                         "Cannot write " + path_ + ": it is one of the catalogue's own files.");
  std::string pattern = folderOf(path_) + "/." + nameOf(path_) + ".vtdig-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) cannotWrite(path_, errno);
  partPath_ = name.data();
  try {
    walk_ = std::make_unique<Walk>(fd_, path_);
    total_ = static_cast<long>(engineCall([&] { return engine.recordCount(); }));
    for (const dbf::FieldDescriptor& f : engine.fields()) walk_->fields.emplace_back(f.name);
    walk_->out.writeRecord(walk_->fields);
  } catch (...) {
    abandon();
    throw;
  }
}

DigestExport::~DigestExport() {
  if (!done_) abandon();
}

bool DigestExport::step(long rows) {
  if (!walk_) return done_;
  Walk& w = *walk_;
  try {
    bool more = true;
    bool made = false;
    dbf::Cursor& cursor = table_.walkCursor(w.ticket, made);
    engineCall([&] {
      for (long i = 0; i < rows; ++i) {
        if (!w.started) {
          more = cursor.first();
          w.started = true;
        } else if (i == 0 && made) {
          // On from the entry written last; where another program removed
          // it meanwhile, from the first entry after its key.
          more = cursor.seekEntry(w.atKey, w.atRecno) ? cursor.next() : cursor.seek(w.atKey);
        } else {
          more = cursor.next();
        }
        if (!more) return;
        const dbf::Record record = cursor.record();
        for (std::size_t f = 0; f < w.fields.size(); ++f) w.fields[f] = record.value(f);
        w.out.writeRecord(w.fields);
        w.atKey = cursor.key();
        w.atRecno = cursor.recno();
        ++written_;
      }
    });
    if (!more) w.out.flush();
    return !more;
  } catch (...) {
    abandon();
    throw;
  }
}

void DigestExport::finish() {
  try {
    if (!walk_) cannotWrite(path_, EBADF);
    walk_->out.flush();
    if (::fchmod(fd_, newFileMode()) != 0 || ::fsync(fd_) != 0) cannotWrite(path_, errno);
    if (::close(fd_) != 0) {
      fd_ = -1;
      cannotWrite(path_, errno);
    }
    fd_ = -1;
    if (::rename(partPath_.c_str(), path_.c_str()) != 0) cannotWrite(path_, errno);
  } catch (...) {
    abandon();
    throw;
  }
  done_ = true;
  table_.endWalk(walk_->ticket);
  walk_.reset();
  // The new name must outlive a power cut as surely as the rows under it.
  const int folder = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

void DigestExport::cancel() noexcept { abandon(); }

void DigestExport::abandon() noexcept {
  if (walk_) table_.endWalk(walk_->ticket);
  walk_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!partPath_.empty() && !done_) ::unlink(partPath_.c_str());
  partPath_.clear();
}

}  // namespace vtdig
