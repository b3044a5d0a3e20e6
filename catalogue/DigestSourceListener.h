// What a control bound to the table (the grid) hears through DigestSource.
//
// Every callback runs on the table's thread, inside the table operation that
// caused it, after the table's own state is consistent again (checkInvariants
// holds), so a listener may read the table (state, fields, rowsAround) but must
// not start another operation that changes it from inside a callback, except
// from updateData, which exists to write field values.
#pragma once

#include "catalogue/DigestState.h"

namespace vtdig {

class DigestField;

class DigestSourceListener {
 public:
  virtual ~DigestSourceListener() = default;

  // The state changed (open, close, insert, edit, post, cancel, delete).
  virtual void stateChanged(DigestState /*state*/) {}
  // The rows may have changed as a whole (open, post, cancel, delete, insert):
  // read rowsAround again.
  virtual void rowsChanged() {}
  // The current row moved by a move operation; by how many rows (0 when not known, e.g. first/last).
  virtual void currentRowChanged(long /*distance*/) {}
  // A field of the current row was written.
  virtual void fieldChanged(const DigestField& /*field*/) {}
  // Called first by post and by settling: write any value the control still
  // holds (an open cell editor) into the row through the table's field writes.
  // An exception thrown here ends the post or the settling.
  virtual void updateData() {}
};

}  // namespace vtdig
