#pragma once

#include <optional>

namespace dbf {

struct OpenOptions {
  // Open for reading only. Otherwise the table is opened for reading and
  // writing, and a file that may only be read fails with ErrorCode::ReadOnlyFile
  // so the caller can decide to retry read-only.
  bool readOnly = false;
  // Take the table lock for the whole time the table is open.
  bool exclusive = false;
  // The code page to assume when the table records none (byte 29 == 0).
  // Defaults to 1252, the Windows ANSI code page these files come from.
  std::optional<int> defaultCodePage;
};

}  // namespace dbf
