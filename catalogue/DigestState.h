// The four states of the catalogue table component (see DigestTable.h).
#pragma once

namespace vtdig {

enum class DigestState { Closed, Browse, Insert, Edit };

// "closed", "browse", "insert", "edit": for test output and diagnostics.
const char* toString(DigestState state) noexcept;

}  // namespace vtdig
