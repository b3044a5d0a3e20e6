#include "engine/EngineError.h"

#include <algorithm>

namespace dbf {

EngineError::EngineError(ErrorCode code, std::string text, std::vector<std::string> details)
    : std::runtime_error(compose(text, details)),
      code_(code),
      text_(std::move(text)),
      details_(std::move(details)) {}

std::string EngineError::compose(const std::string& text, const std::vector<std::string>& details) {
  // Each distinct line once: the same file is often named by two layers.
  std::vector<std::string> seen;
  std::string out;
  auto add = [&](const std::string& line) {
    if (line.empty() || std::find(seen.begin(), seen.end(), line) != seen.end()) return;
    seen.push_back(line);
    if (!out.empty()) out += '\n';
    out += line;
  };
  add(text);
  for (const auto& d : details) add(d);
  return out;
}

}  // namespace dbf
