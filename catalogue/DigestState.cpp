#include "catalogue/DigestState.h"

namespace vtdig {

const char* toString(DigestState state) noexcept {
  switch (state) {
    case DigestState::Closed: return "closed";
    case DigestState::Browse: return "browse";
    case DigestState::Insert: return "insert";
    case DigestState::Edit: return "edit";
  }
  return "?";
}

}  // namespace vtdig
