// Runs the peer program tests/peer/tdbfpeer (Free Pascal's TDbf, another
// dBASE engine) on a table, as another program on the same files would, and
// reads what it printed back into rows. The peer's own head comment gives its
// commands and its output format.
//
// The build compiles the peer when it finds fpc with TDbf's unit and passes
// its path as VTDIG_TDBF_PEER; "" when it could not. A test that needs it
// starts with REQUIRE_TDBF_PEER(): a build without the peer fails those
// tests with the reason, it never passes them unseen. Only a build configured
// with -DVTDIG_PEER_TESTS=OFF skips them.
//
// Each run is one process under a time limit (a walk that never ends inside
// TDbf is killed, and reads as status 124). Text crosses as bytes in the
// table's code page, in both directions.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DbfFixture.h"

#ifndef VTDIG_TDBF_PEER
#define VTDIG_TDBF_PEER ""
#define VTDIG_TDBF_PEER_WHY "the build did not set VTDIG_TDBF_PEER"
#endif
#ifndef VTDIG_TDBF_PEER_WHY
#define VTDIG_TDBF_PEER_WHY ""
#endif

extern char** environ;

namespace dbftest {

inline const std::string kPeer = VTDIG_TDBF_PEER;

// Success iff the peer program exists; otherwise a failure that says why it
// is missing and how to get it.
inline testing::AssertionResult peerBuilt() {
  if (!kPeer.empty() && std::filesystem::exists(kPeer)) return testing::AssertionSuccess();
  std::string why = kPeer.empty() ? std::string(VTDIG_TDBF_PEER_WHY) : "there is no file " + kPeer;
  return testing::AssertionFailure()
         << "The TDbf peer (tests/peer/tdbfpeer) is not built: " << why
         << ". tools/install-deps.sh installs fp-compiler and fp-units-db; configure again after it"
            " (or turn these tests off with -DVTDIG_PEER_TESTS=OFF).";
}

#ifdef VTDIG_TDBF_PEER_OFF
inline constexpr bool kPeerTurnedOff = true;
#else
inline constexpr bool kPeerTurnedOff = false;
#endif

#define REQUIRE_TDBF_PEER()                                                                   \
  do {                                                                                        \
    if (dbftest::kPeerTurnedOff) GTEST_SKIP() << "TDbf peer tests turned off (VTDIG_PEER_TESTS=OFF)"; \
    ASSERT_TRUE(dbftest::peerBuilt());                                                        \
  } while (0)

// A word for the shell, whatever bytes it holds.
inline std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }
inline std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

struct PeerRun {
  int status = -1;     // exit status; 124 when the time limit ended it; -1 when it did not exit
  std::string out;     // stdout
  std::string errors;  // stderr; "(TDbf crashed: ...)" added for a runtime error, which TDbf leaves unsaid
};

inline PeerRun runPeer(const std::vector<std::string>& arguments, int seconds = 120) {
  const std::string errors = (std::filesystem::temp_directory_path() /
                              ("tdbfpeer-err-" + std::to_string(::getpid()) + ".txt")).string();
  std::string line = "timeout " + std::to_string(seconds) + " " + quoted(kPeer);
  for (const auto& a : arguments) line += " " + quoted(a);
  line += " 2>" + quoted(errors);
  PeerRun run;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return run;
  char buf[65536];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  const int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto err = readFile(errors);
  run.errors.assign(err.begin(), err.end());
  std::filesystem::remove(errors);
  if (run.status >= 200) run.errors += "(TDbf crashed: Free Pascal runtime error " + std::to_string(run.status) + ")";
  if (run.status == 124) run.errors += "(the peer did not end within " + std::to_string(seconds) + " s)";
  return run;
}

// One line of a dump: the physical record number, its deleted flag, and every
// field as the peer printed it (escapes undone).
struct PeerRow {
  std::uint32_t recno = 0;
  bool deleted = false;
  std::vector<std::string> fields;
  bool operator==(const PeerRow&) const = default;
};

inline void PrintTo(const PeerRow& r, std::ostream* os) {
  *os << r.recno << (r.deleted ? " *" : " -");
  for (const auto& f : r.fields) *os << " |" << f;
}

struct PeerDump {
  PeerRun run;
  std::vector<std::string> names;  // the field names of the first line
  std::vector<PeerRow> rows;
  std::string text;                // what it printed, as it printed it
};

inline std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

inline std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

enum class Deleted { shown, hidden };

// The peer's walk of path in tag's order (physical order without one),
// deleted rows included unless hidden (by TDbf itself). Adds a failure naming
// the peer's message when it did not end well, unless told that may happen;
// the rows it printed are kept either way.
inline PeerDump peerDump(const std::string& path, const std::optional<std::string>& tag = std::nullopt,
                         Deleted deleted = Deleted::shown, bool mayFail = false) {
  std::vector<std::string> args = {"dump"};
  if (deleted == Deleted::hidden) args.push_back("--live");
  args.push_back(folderOf(path));
  args.push_back(nameOf(path));
  if (tag) args.push_back(*tag);
  PeerDump dump;
  dump.run = runPeer(args);
  dump.text = dump.run.out;
  if (!mayFail) {
    EXPECT_EQ(dump.run.status, 0) << "tdbfpeer dump " << path << " " << tag.value_or("") << ": " << dump.run.errors;
  }
  std::size_t at = 0;
  while (at < dump.text.size()) {
    std::size_t end = dump.text.find('\n', at);
    if (end == std::string::npos) end = dump.text.size();
    auto cells = splitTabs(dump.text.substr(at, end - at));
    at = end + 1;
    if (cells[0] == "#recno") {
      dump.names.assign(cells.begin() + 2, cells.end());
      continue;
    }
    if (cells.size() < 2) {
      ADD_FAILURE() << "tdbfpeer printed a line that is not a row: " << cells[0];
      continue;
    }
    PeerRow row;
    row.recno = static_cast<std::uint32_t>(std::stoul(cells[0]));
    row.deleted = cells[1] == "*";
    for (std::size_t i = 2; i < cells.size(); ++i) row.fields.push_back(unescape(cells[i]));
    dump.rows.push_back(std::move(row));
  }
  return dump;
}

struct PeerSeek {
  std::string key;
  bool found = false;
  std::uint32_t recno = 0;  // where the seek landed; 0 when not found
};

// TDbf's exact seek of each key in tag. Adds a failure when the run failed.
inline std::vector<PeerSeek> peerSeek(const std::string& path, const std::string& tag, const std::vector<std::string>& keys) {
  std::vector<PeerSeek> out;
  // Small batches keep each command line well inside the system's limit.
  for (std::size_t from = 0; from < keys.size(); from += 500) {
    std::vector<std::string> args = {"seek", folderOf(path), nameOf(path), tag};
    for (std::size_t i = from; i < keys.size() && i < from + 500; ++i) args.push_back(keys[i]);
    const PeerRun run = runPeer(args);
    EXPECT_EQ(run.status, 0) << "tdbfpeer seek " << path << ": " << run.errors;
    std::size_t at = 0;
    while (at < run.out.size()) {
      std::size_t end = run.out.find('\n', at);
      if (end == std::string::npos) end = run.out.size();
      const auto cells = splitTabs(run.out.substr(at, end - at));
      at = end + 1;
      PeerSeek s;
      s.key = unescape(cells[0]);
      s.found = cells.size() > 1 && cells[1] == "found";
      if (s.found && cells.size() > 2) s.recno = static_cast<std::uint32_t>(std::stoul(cells[2]));
      out.push_back(std::move(s));
    }
  }
  return out;
}

using PeerFields = std::vector<std::pair<std::string, std::string>>;  // field name, value ("" blanks it)

inline std::vector<std::string> assignments(const PeerFields& fields) {
  std::vector<std::string> out;
  for (const auto& [name, value] : fields) out.push_back(name + "=" + value);
  return out;
}

// TDbf appends a record; its number, or 0 (with a failure added) when it failed.
inline std::uint32_t peerAppend(const std::string& path, const PeerFields& fields) {
  std::vector<std::string> args = {"append", folderOf(path), nameOf(path)};
  for (auto& a : assignments(fields)) args.push_back(std::move(a));
  const PeerRun run = runPeer(args);
  EXPECT_EQ(run.status, 0) << "tdbfpeer append: " << run.errors;
  return run.status == 0 ? static_cast<std::uint32_t>(std::stoul(run.out)) : 0;
}

inline PeerRun peerRewrite(const std::string& path, std::uint32_t recno, const PeerFields& fields) {
  std::vector<std::string> args = {"rewrite", folderOf(path), nameOf(path), std::to_string(recno)};
  for (auto& a : assignments(fields)) args.push_back(std::move(a));
  return runPeer(args);
}

inline PeerRun peerDelete(const std::string& path, std::uint32_t recno) {
  return runPeer({"delete", folderOf(path), nameOf(path), std::to_string(recno)});
}

// The peer run in the background, with its stdin and stdout as pipes: from
// construction, which waits for the first line it prints (unless told not
// to: said() is then ""), until finish() or destruction.
class PeerProcess {
 public:
  enum class Start { AfterFirstLine, AtOnce };
  explicit PeerProcess(const std::vector<std::string>& arguments, Start start = Start::AfterFirstLine) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words = {"timeout", "120", kPeer};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    char c;
    if (start == Start::AfterFirstLine)
      while (::read(fromPeer_, &c, 1) == 1 && c != '\n') said_ += c;
  }
  ~PeerProcess() { finish(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The first line the peer printed.
  const std::string& said() const { return said_; }

  // Ends its stdin, reads what else it prints until it exits; its exit
  // status (124: the time limit ended it).
  int finish() {
    if (toPeer_ >= 0) ::close(toPeer_), toPeer_ = -1;
    if (fromPeer_ >= 0) {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fromPeer_, buf, sizeof buf)) > 0) rest_.append(buf, static_cast<std::size_t>(n));
      ::close(fromPeer_), fromPeer_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }
  // What it printed after the first line (all of it when started AtOnce;
  // complete once finish() returned).
  const std::string& rest() const { return rest_; }

 private:
  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
  int status_ = -1;
  std::string said_;
  std::string rest_;
};

// A record lock TDbf holds: its process (TDbf's are POSIX locks, which name
// their process; ours are OFD locks, which name none) and the record number
// whose byte (0x7FFFFFFF - n) it holds. pid 0: none.
struct PeerRecordLock {
  pid_t pid = 0;
  std::uint32_t recno = 0;
};

// The first record from..to whose TDbf byte a TDbf process other than
// notPid holds now, looked at through a descriptor of our own.
inline PeerRecordLock peerRecordLock(const std::string& path, std::uint32_t from, std::uint32_t to, pid_t notPid = 0) {
  PeerRecordLock found;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  for (std::uint32_t n = from; n <= to && found.pid == 0; ++n) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(0x7FFFFFFFull - n);
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid > 0 && fl.l_pid != notPid)
      found = {fl.l_pid, n};
  }
  ::close(fd);
  return found;
}

// peerRecordLock, looked at until a TDbf holds one, for up to 20 s
// (TDbf has to start, open the table and reach its append first).
inline PeerRecordLock awaitPeerRecordLock(const std::string& path, std::uint32_t from, std::uint32_t to,
                                          pid_t notPid = 0) {
  for (int i = 0; i < 20000; ++i) {
    if (const PeerRecordLock l = peerRecordLock(path, from, to, notPid); l.pid != 0) return l;
    ::usleep(1000);
  }
  ADD_FAILURE() << "no TDbf took a record lock between " << from << " and " << to << " of " << path;
  return {};
}

// The peer with TDbf's edit lock on one record, from construction (which
// waits until TDbf says it holds it) until release() or destruction.
class PeerHold {
 public:
  PeerHold(const std::string& path, std::uint32_t recno)
      : peer_({"hold", folderOf(path), nameOf(path), std::to_string(recno)}) {}

  // What the peer said once it held the lock ("held N"); anything else means it does not.
  const std::string& said() const { return peer_.said(); }

  // Lets TDbf cancel its edit and close the table; its exit status.
  int release() { return peer_.finish(); }

 private:
  PeerProcess peer_;
};

// One post the peer's churn reported: "append" (recno, key), "rewrite" or
// "delete" (recno), or "failed" (what: the post; key: its key or record
// number; message: TDbf's).
struct PeerPost {
  std::string op;
  std::uint32_t recno = 0;
  std::string key, what, message;
};

// TDbf posting in a loop on path for seconds (the peer's churn: ops a, r,
// d), from construction, which returns once TDbf has the table open, until
// finish().
class PeerChurn {
 public:
  PeerChurn(const std::string& path, int seconds, unsigned seed, const std::string& prefix, const std::string& ops)
      : peer_({"churn", folderOf(path), nameOf(path), std::to_string(seconds), std::to_string(seed), prefix, ops}) {}

  // "ready" once TDbf has the table open.
  const std::string& said() const { return peer_.said(); }

  // Waits for the churn to end; every post it reported. Adds a failure when
  // the peer did not end well or printed a line that is not a post.
  std::vector<PeerPost> finish() {
    const int status = peer_.finish();
    EXPECT_EQ(status, 0) << "tdbfpeer churn ended with status " << status;
    std::vector<PeerPost> posts;
    std::size_t at = 0;
    const std::string& text = peer_.rest();
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const auto cells = splitTabs(line);
      at = end + 1;
      PeerPost p;
      p.op = cells[0];
      if (p.op == "append" && cells.size() == 3) {
        p.recno = static_cast<std::uint32_t>(std::stoul(cells[1]));
        p.key = cells[2];
      } else if ((p.op == "rewrite" || p.op == "delete") && cells.size() == 2) {
        p.recno = static_cast<std::uint32_t>(std::stoul(cells[1]));
      } else if (p.op == "failed" && cells.size() == 4) {
        p.what = cells[1];
        p.key = cells[2];
        p.message = cells[3];
      } else {
        ADD_FAILURE() << "tdbfpeer churn printed a line that is no post: " << line;
        continue;
      }
      posts.push_back(std::move(p));
    }
    return posts;
  }

 private:
  PeerProcess peer_;
};

}  // namespace dbftest
