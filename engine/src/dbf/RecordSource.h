// How the index side of the engine reads records without knowing the DBF:
// the cursor asks whether a record is deleted, the tag builder and verify
// evaluate key expressions over record bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbf/Layout.h"

namespace dbf::detail {

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual const Layout& layout() const = 0;
  // The record count as last read from the header (refreshCount re-reads it).
  virtual std::uint32_t recordCount() const = 0;
  virtual std::uint32_t refreshCount() = 0;
  // The record's bytes, delete flag first, layout().recordLength() of them.
  // REQUIRES: 1 <= recno <= recordCount(). Valid until the next call on this
  // source (a remap may move them). Throws EngineError on I/O failure.
  virtual const std::uint8_t* recordBytes(std::uint32_t recno) = 0;
  // Called by a reader that has just taken a shared lock to read records
  // under: on GlusterFS, drops the client's whole copy of a small file
  // (File::dropClientCopyForReading). Throws EngineError(IoError).
  virtual void dropClientCopy() {}

  // Reads the records recnos[0..n) into outs[0..n) (layout().recordLength()
  // bytes each), in whatever order reads them fastest: ok[i] is 1 iff record
  // recnos[i] was read, 0 when it lies outside 1..recordCount() or the file
  // no longer holds it (another program cut it). Valid past later calls:
  // the bytes are the caller's. Throws EngineError(IoError) when the file
  // cannot be read. The default reads them one by one.
  virtual void readMany(std::size_t n, const std::uint32_t* recnos, std::uint8_t* const* outs, std::uint8_t* ok);

  // A long walk is under way from beginWalk to its endWalk (they nest): a
  // source may serve reads faster meanwhile, at a cost in memory that ends
  // with the last walk. Reads outside a walk are each served on their own.
  // The order says how the walk reads: File, each record once from the first
  // on (verify, an index build: DbfFile reads a window ahead); Scattered,
  // in another order (a cursor in a tag's order: DbfFile shares readMany's
  // batches with helper threads). Walk holds one for a scope.
  enum class Order { File, Scattered };
  virtual void beginWalk(Order) noexcept {}
  virtual void endWalk(Order) noexcept {}

  class Walk {
   public:
    explicit Walk(RecordSource& source, Order order = Order::File) noexcept : source_(source), order_(order) {
      source_.beginWalk(order_);
    }
    ~Walk() { source_.endWalk(order_); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

   private:
    RecordSource& source_;
    Order order_;
  };
};

}  // namespace dbf::detail
