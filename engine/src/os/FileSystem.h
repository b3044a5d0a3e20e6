// The file system a table's file lies on, as far as sharing the file is
// concerned (FORMAT.md §7):
//   - whether this machine may show what other machines wrote late (or
//     never): a network, cluster or FUSE file system, whose client keeps
//     pages, attributes, and on GlusterFS whole small files, of its own.
//     There File reads past those caches (see File.h);
//   - whether the byte-range locks taken on it reach every machine that may
//     use the file. Where they stay on this machine two machines would post
//     at once and tear the index apart, so the table opens for reading
//     only, with the reason (locksStayLocal):
//       NFS mounted nolock or local_lock=posix|all; SMB mounted nobrl;
//       the FUSE file systems known to keep locks here (sshfs, rclone,
//       GNOME's gvfs), and every FUSE file system this program does not
//       know, which may do the same;
//   - whether its client keeps a whole copy of small files that only a
//     write through this machine drops (wholeCopyLimit): GlusterFS's
//     quick-read, on by default, serves reads of a file of at most 1,000 KB
//     from a copy taken when the name was last looked up, for up to a
//     second, whatever the locks say.
//
// Recognised by the file system's type number (fstatfs) and by the mount's
// line in /proc/self/mountinfo (MountInfo): its type, which alone tells the
// FUSE file systems apart, and its options. Both are learnt once per mount
// and kept for the process (of()); a mount id or device number the kernel
// hands to a later mount of another kind is the one case that would be
// answered from the old one, and only for a process that outlives the first
// mount.
//
// Thread safety: a value; of() may be called from any thread, the testing
// hook is for a single-threaded test.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace dbf::detail {

class FileSystem {
 public:
  // What the kernel tells of a file system: its type (statfs f_type), the
  // mount's type in the mount table ("nfs4", "fuse.glusterfs"; empty when
  // not known) and the options of the mount, per-mount and file-system ones
  // joined by commas.
  struct Facts {
    std::int64_t type = 0;
    std::string options;
    std::string kind;
  };

  // The file system holding the open file fd, shared by every file of its
  // mount. Never null, never throws: what cannot be learnt counts as a
  // local disk file system with locks that reach every user.
  static std::shared_ptr<const FileSystem> of(int fd) noexcept;
  explicit FileSystem(Facts facts);

  // "NFS", "SMB", "GlusterFS", "sshfs", "FUSE", "Ceph", ...; "local" for any other.
  const std::string& name() const noexcept { return name_; }
  // True iff this machine may show other machines' writes late: a network,
  // cluster or FUSE file system.
  bool isNetwork() const noexcept { return network_; }
  // Empty iff the locks taken here are known to reach every machine that
  // may use the file; otherwise the sentence that says why not.
  const std::string& locksStayLocal() const noexcept { return localLocks_; }
  // The largest file of which the client may keep a whole copy that serves
  // reads past every lock until a write through this machine drops it
  // (File::dropClientCopy); 0 where it keeps none.
  std::uint64_t wholeCopyLimit() const noexcept { return wholeCopyLimit_; }

  // The options of the mount of device major:minor in a listing of the
  // form of /proc/self/mountinfo (per-mount options, a comma, the file
  // system's own); empty when no line names the device.
  static std::string mountOptions(std::istream& mountinfo, unsigned major, unsigned minor);

  // Test-only: of() answers facts instead of asking the kernel, for every
  // file opened from now on, until called again with nullopt. This
  // machine's tests have no NFS or SMB server to try the rules on.
  static void useFactsForTesting(std::optional<Facts> facts);

 private:
  std::string name_ = "local";
  bool network_ = false;
  std::string localLocks_;
  std::uint64_t wholeCopyLimit_ = 0;
};

}  // namespace dbf::detail
