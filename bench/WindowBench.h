// What the benchmarks that drive the real window share: the clocks, the
// catalogues tools/mkcatalogue makes, and one fresh program run per
// measurement (the benchmark runs itself as `--child WHAT` in the
// catalogue's folder on the offscreen platform, and reads "name value"
// lines from its output).
#pragma once

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace bench {

inline double wallMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The process's CPU time, every thread, user and system.
inline double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A catalogue of rows plausible articles in folder, made by mkcatalogue
// (path); false iff it failed.
inline bool makeCatalogue(const std::string& mkcatalogue, const std::filesystem::path& folder, long rows) {
  std::filesystem::create_directories(folder);
  const std::string make = mkcatalogue + " " + folder.string() + " " + std::to_string(rows);
  if (std::system(make.c_str()) == 0) return true;
  std::fprintf(stderr, "mkcatalogue failed\n");
  return false;
}

// Runs `self --child what` in folder and returns the figures it printed.
inline std::map<std::string, double> runChild(const std::string& self, const std::filesystem::path& folder,
                                              const std::string& what) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], 1);
    close(pipeFd[0]);
    std::filesystem::current_path(folder);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(self.c_str(), self.c_str(), "--child", what.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFd[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::map<std::string, double> figures;
  std::istringstream in(text);
  std::string name;
  double value = 0;
  while (in >> name >> value) figures[name] = value;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "child %s failed\n", what.c_str());
  return figures;
}

}  // namespace bench
