// The two orders a Cursor walks: a tag's key order (TagCursor) and the
// physical record order (PhysicalCursor). Cursor forwards to one of these;
// the contracts are those of engine/Cursor.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Record.h"

namespace dbf::detail {

class CursorImpl {
 public:
  virtual ~CursorImpl() = default;
  virtual bool first() = 0;
  virtual bool last() = 0;
  virtual bool seek(std::string_view key) = 0;
  virtual bool seekEntry(std::string_view key, std::uint32_t recno) = 0;
  virtual bool moveTo(double fraction) = 0;
  virtual bool next() = 0;
  virtual bool prior() = 0;
  virtual long skip(long n);  // default: repeated next()/prior()
  virtual bool isPositioned() const = 0;
  virtual std::uint32_t recno() const = 0;
  virtual std::string key() const = 0;
  virtual Record record() const = 0;
  virtual double position() const = 0;
  virtual void setShowDeleted(bool show) = 0;
};

}  // namespace dbf::detail
