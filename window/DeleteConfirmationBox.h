// The delete confirmation as the user sees it: a modal box centred on the
// screen, titled "Confirm", with the question icon, the text "Delete
// record?" and the buttons "OK" (the default) and "Cancel" (also Escape and
// the close box). Only "OK" answers yes.
//
// Thread: the user-interface thread only.
#pragma once

#include "window/DeleteConfirmation.h"

namespace vtdig {

class DeleteConfirmationBox : public DeleteConfirmation {
 public:
  bool confirmDelete() override;
};

}  // namespace vtdig
