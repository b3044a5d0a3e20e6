// Runs one of the command-line tools built beside the tests, as a user would
// from a shell: its exit status, and what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DbfFixture.h"

namespace dbftest {

struct ToolRun {
  int status = -1;     // the exit status; -1 when it did not exit
  std::string out;     // stdout, then stderr
  std::string errors;  // stderr alone
};

// The tool's path in the build folder, or "" when it is not built.
inline std::string toolPath(const std::string& name) {
  const auto tool = std::filesystem::current_path() / "../tools" / name;
  return std::filesystem::exists(tool) ? tool.string() : "";
}

// arguments go to the shell as they are: quote paths.
inline ToolRun runTool(const std::string& name, const std::string& arguments, const TempFolder& dir) {
  const std::string errors = dir.file("stderr.txt");
  ToolRun run;
  FILE* p = ::popen((toolPath(name) + " " + arguments + " 2>'" + errors + "'").c_str(), "r");
  if (!p) return run;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  const int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto err = readFile(errors);
  run.errors.assign(err.begin(), err.end());
  run.out += run.errors;
  return run;
}

}  // namespace dbftest
