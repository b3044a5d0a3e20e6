// How the table component calls the engine.
#pragma once

#include <cstdint>

#include "Text.h"
#include "engine/EngineError.h"

namespace vtdig::detail {

// Runs call(). The engine's failures reach the user in the engine's own
// words; the one case given words here is a failure that came without any,
// so the error box never shows an empty message: it then reads
// "Database engine error $2101" (the code, four hex digits), detail lines kept.
template <class F>
auto engineCall(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const dbf::EngineError& e) {
    if (!e.text().empty()) throw;
    throw dbf::EngineError(e.code(), "Database engine error $" + hex4(static_cast<std::uint16_t>(e.code())),
                           e.details());
  }
}

}  // namespace vtdig::detail
