// What a long read-only pass (verify) asks of whoever holds the locks it
// runs under, so that posts of other programs are not kept waiting for the
// whole pass: at points where the pass holds no view into either file's
// buffers, pause() may let go of the locks and take them again. When the
// table changed while they were let go, pause() throws Changed, and the pass
// starts over; when it did not, everything the pass read before still is
// what the files hold, and it goes on. So the pass checks one state of the
// table, as if it had held the locks throughout.
//
// Thread safety: one thread, with the table.
#pragma once

namespace dbf::detail {

class LockStretch {
 public:
  // The table changed while the locks were let go: the pass starts over.
  struct Changed {};

  virtual ~LockStretch() = default;
  // Cheap when the stretch is not over (a clock read). REQUIRES: the pass's
  // locks held once (no cursor of it holding them nested). Throws Changed;
  // EngineError as taking the locks does (TableLocked, IndexLocked,
  // FileLost, IoError).
  virtual void pause() = 0;
};

}  // namespace dbf::detail
