// How the table fuzz targets read their input: DBF bytes, optionally followed
// by kIndexMarker and MDX bytes. layTable writes them as T.DBF (and T.MDX)
// into a scratch folder of this process and returns the table's path; any
// journal a previous run left there is removed first, so runs stay
// independent. The folder and its files are removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace fuzzinput {

constexpr std::string_view kIndexMarker = "\n--MDX--\n";

// A plain array, not a std::string: the exit handler that removes the folder
// runs after static objects are destroyed.
inline char gFolder[] = "/tmp/vtdig_fuzz_table.XXXXXX";

inline std::string folder() {
  static const bool made = [] {
    if (!::mkdtemp(gFolder)) std::abort();
    // Leave no folder behind per fuzzing process.
    std::atexit([] {
      for (const char* name : {"T.DBF", "T.MDX", "T.VTJ"}) {
        char path[sizeof gFolder + 8];
        std::snprintf(path, sizeof path, "%s/%s", gFolder, name);
        ::unlink(path);
      }
      ::rmdir(gFolder);
    });
    return true;
  }();
  (void)made;
  return gFolder;
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

inline std::string layTable(std::string_view input) {
  const std::string dbfPath = folder() + "/T.DBF";
  const std::string mdxPath = folder() + "/T.MDX";
  ::unlink((folder() + "/T.VTJ").c_str());
  const auto at = input.find(kIndexMarker);
  writeFile(dbfPath, input.substr(0, at));
  if (at == std::string_view::npos) {
    ::unlink(mdxPath.c_str());
  } else {
    writeFile(mdxPath, input.substr(at + kIndexMarker.size()));
  }
  return dbfPath;
}

}  // namespace fuzzinput
