// The question the grid asks before it deletes a row. The grid asks through
// this interface so that a test can answer in place of the user; the
// program's own answer comes from DeleteConfirmationBox.
//
// Thread: the user-interface thread only.
#pragma once

namespace vtdig {

class DeleteConfirmation {
 public:
  virtual ~DeleteConfirmation() = default;
  // Asks whether the current row is to be deleted; true iff the answer is
  // yes. May run a nested event loop.
  virtual bool confirmDelete() = 0;
};

}  // namespace vtdig
