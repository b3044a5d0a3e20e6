#include "dbf/RecordSource.h"

#include <cstring>

#include "engine/EngineError.h"

namespace dbf::detail {

void RecordSource::readMany(std::size_t n, const std::uint32_t* recnos, std::uint8_t* const* outs, std::uint8_t* ok) {
  const std::size_t length = layout().recordLength();
  for (std::size_t i = 0; i < n; ++i) {
    ok[i] = 0;
    if (recnos[i] < 1 || recnos[i] > recordCount()) continue;
    try {
      std::memcpy(outs[i], recordBytes(recnos[i]), length);
      ok[i] = 1;
    } catch (const EngineError& e) {
      if (e.code() != ErrorCode::RecordNotFound) throw;
    }
  }
}

}  // namespace dbf::detail
