// A benchmark's scratch folder: <temp>/vtdig-bench-<name>-<pid>, made at
// construction and removed with everything in it when the object goes. The
// tables a benchmark builds run to hundreds of megabytes, so an early return
// must not leave them behind; and a forked child that ends by exit() must not
// remove its parent's tables, hence only the process that made the folder
// removes it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class BenchFolder {
 public:
  explicit BenchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("vtdig-bench-" + name + "-" + std::to_string(::getpid()))),
        owner_(::getpid()) {
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  pid_t owner_;
};

}  // namespace bench
