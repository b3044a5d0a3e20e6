// The shared-use workload that tests/netfs/gluster_test.sh runs through two
// mounts of one network volume, standing in for two machines:
//
//   netfs_workload create TABLE ROWS
//       a table of COUNTERS counter rows and ROWS further rows, tags KEY and
//       WHOSEQ;
//   netfs_workload writer TABLE WHO POSTS ACKS [DIE_AT_POST DIE_AFTER_OPS]
//       POSTS rounds of: an append, a counter raised under its row lock, and
//       every seventh round a rewrite that moves one of its own rows
//       elsewhere in both tags. Each post, once the engine reports it done,
//       is written to ACKS (a file on a local disk: it survives the writer's
//       death). With DIE_AT_POST, the writer kills itself (SIGKILL) in the
//       middle of that round's append, DIE_AFTER_OPS writes or syncs into it
//       (File::failIoAfterForTesting);
//   netfs_workload reader TABLE STOPFILE
//       until STOPFILE exists: follows the table as the window does
//       (changedSince) and walks tag KEY whenever it changed, checking every
//       row it is shown;
//   netfs_workload rewriter TABLE WHO POSTS ACKS
//       POSTS rounds of: a counter raised under its row lock, and a rewrite
//       that moves one of the table's rows elsewhere in both tags. Nothing
//       is appended, so a small table stays small;
//   netfs_workload walker TABLE STOPFILE
//       until STOPFILE exists: opens the table as the window does (for
//       writing), looks for changes as it does (changedSince) and walks
//       tag KEY, over and over, checking every row it is
//       shown, and that no counter is ever shown lower than before (in a
//       walk, or read by its number);
//   netfs_workload check TABLE KILLED ACKS...
//       a verify of the table, and every acknowledged post against it;
//   netfs_workload save FOLDER
//       opens the catalogue in FOLDER as the window does (DigestTable) and
//       tries a change; prints "writable", or "read-only: " and the message
//       the user would see.
//
// Every row carries SUM, a checksum of its other fields, so a row read half
// from one post and half from another (torn), or from no post at all, shows.
// Exit status: 0 iff everything held; the findings go to stdout, one line
// each, for the script to show.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueError.h"
#include "catalogue/DigestTable.h"
#include "engine/EngineError.h"
#include "engine/Table.h"
#include "os/File.h"

namespace {

constexpr int kCounters = 4;
constexpr std::size_t kWho = 0, kSeq = 1, kKey = 2, kBody = 3, kSum = 4;

dbf::TableDefinition definition() {
  dbf::TableDefinition d;
  d.fields = {{"WHO", 'C', 2, 0}, {"SEQ", 'C', 8, 0}, {"KEY", 'C', 12, 0}, {"BODY", 'C', 60, 0}, {"SUM", 'C', 8, 0}};
  d.tags = {{"KEY", "KEY", "", false, false}, {"WHOSEQ", "WHO+SEQ", "", false, false}};
  return d;
}

std::string hex(std::uint32_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

std::uint32_t fnv(const std::string& s) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string field(const dbf::Record& r, std::size_t i) {
  std::string v = r.value(i).value_or("");
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

std::string sumOf(const std::string& who, const std::string& seq, const std::string& key, const std::string& body) {
  return hex(fnv(who + "|" + seq + "|" + key + "|" + body), 8);
}

dbf::Record make(dbf::Record r, const std::string& who, const std::string& seq, const std::string& key,
                 const std::string& body) {
  r.setValue(kWho, who);
  r.setValue(kSeq, seq);
  r.setValue(kKey, key);
  r.setValue(kBody, body);
  r.setValue(kSum, sumOf(who, seq, key, body));
  return r;
}

bool sumHolds(const dbf::Record& r) {
  return field(r, kSum) == sumOf(field(r, kWho), field(r, kSeq), field(r, kKey), field(r, kBody));
}

std::string seqText(long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08ld", v);
  return buf;
}

// Keys spread over the whole tag, so posts land in the middle of the tree.
// Twelve characters, the field's width, whatever the version: a longer key
// would be cut when stored, and its row's SUM would no longer hold.
std::string keyFor(const std::string& who, long seq, int version) {
  return hex(fnv(who + ":" + std::to_string(seq) + ":" + std::to_string(version)), 8) + who + hex(
             static_cast<std::uint32_t>(version) % 256, 2);
}

std::string bodyFor(const std::string& who, long seq, int version) {
  return "row " + std::to_string(seq) + " of writer " + who + ", version " + std::to_string(version);
}

// Appends a line to the acknowledgement file at once: write(2) leaves it in
// this machine's page cache, which outlives the process.
class Acks {
 public:
  explicit Acks(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~Acks() { ::close(fd_); }
  void add(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) throw std::runtime_error("ack write");
  }

 private:
  int fd_;
};

// Runs a post, retrying while another machine holds the lock past the
// engine's retry (two busy writers on a slow folder may); any other failure
// is a finding. Returns false iff it gave up.
template <typename Post>
bool withRetry(const char* what, Post post, int& errors) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    try {
      post();
      return true;
    } catch (const dbf::EngineError& e) {
      const bool contention = e.code() == dbf::ErrorCode::TableLocked || e.code() == dbf::ErrorCode::IndexLocked ||
                              e.code() == dbf::ErrorCode::RecordLocked;
      if (!contention) {
        ++errors;
        std::printf("error: %s: %s\n", what, e.what());
        std::fflush(stdout);
        return false;
      }
    }
  }
  ++errors;
  std::printf("error: %s: still locked after 20 tries\n", what);
  return false;
}

// A round's counter: counter c raised by one under its row lock, and
// acknowledged once the engine reports the rewrite done.
void raiseCounter(dbf::Table& table, int c, Acks& acks, int& errors) {
  const auto recno = static_cast<std::uint32_t>(c + 1);
  long value = -1;
  withRetry("counter", [&] {
    table.lockRecord(recno);
    try {
      const dbf::Record r = table.readRecord(recno);
      value = std::stol(field(r, kSeq)) + 1;
      table.rewrite(recno, make(r, "CC", seqText(value), field(r, kKey), "counter"));
    } catch (...) {
      table.unlockRecord(recno);
      throw;
    }
    table.unlockRecord(recno);
  }, errors);
  if (value >= 0) acks.add("C " + std::to_string(c) + " " + std::to_string(value));
}

int create(const std::string& path, int rows) {
  dbf::TableBuilder b(path, definition());
  for (int c = 0; c < kCounters; ++c) b.add(make(b.blankRecord(), "CC", seqText(0), "C" + hex(c, 3), "counter"));
  for (int i = 0; i < rows; ++i) b.add(make(b.blankRecord(), "PP", seqText(i), keyFor("PP", i, 0), bodyFor("PP", i, 0)));
  b.finish();
  return 0;
}

int writer(const std::string& path, const std::string& who, long posts, const std::string& ackPath, long dieAt,
           long dieAfterOps) {
  auto table = dbf::Table::open(path);
  Acks acks(ackPath);
  int errors = 0;
  std::vector<std::uint32_t> mine;  // recno of each of this writer's appends, by seq
  for (long i = 0; i < posts; ++i) {
    if (i == dieAt) dbf::detail::File::failIoAfterForTesting(dieAfterOps, SIGKILL);
    std::uint32_t recno = 0;
    if (withRetry("append", [&] { recno = table->append(make(table->blankRecord(), who, seqText(i), keyFor(who, i, 0), bodyFor(who, i, 0))); }, errors)) {
      acks.add("A " + who + " " + std::to_string(i) + " " + std::to_string(recno));
      mine.push_back(recno);
    } else {
      mine.push_back(0);
    }

    raiseCounter(*table, static_cast<int>(i % kCounters), acks, errors);

    if (i % 7 == 6) {
      const long j = i / 2;
      if (mine[static_cast<std::size_t>(j)] != 0) {
        const int version = static_cast<int>(i);
        const std::uint32_t at = mine[static_cast<std::size_t>(j)];
        if (withRetry("rewrite", [&] { table->rewrite(at, make(table->blankRecord(), who, seqText(j), keyFor(who, j, version), bodyFor(who, j, version))); }, errors))
          acks.add("R " + who + " " + std::to_string(j) + " " + std::to_string(version));
      }
    }
  }
  std::printf("writer %s: %ld rounds, %d errors\n", who.c_str(), posts, errors);
  return errors == 0 ? 0 : 1;
}

int reader(const std::string& path, const std::string& stopFile) {
  dbf::OpenOptions readOnly;
  readOnly.readOnly = true;
  auto table = dbf::Table::open(path, readOnly);
  const std::size_t tag = *table->findTag("KEY");
  dbf::ChangeMark mark;
  long walks = 0, rows = 0, torn = 0, misfiled = 0, disorder = 0, errors = 0, backwards = 0;
  std::size_t lastCount = 0;
  bool last = false;
  for (;;) {
    // One walk more after the stop file appears: the final state.
    if (std::filesystem::exists(stopFile)) last = true;
    try {
      if (table->changedSince(mark) || last) {
        auto cursor = table->cursor(tag);
        std::string previous;
        std::size_t count = 0;
        for (bool ok = cursor.first(); ok; ok = cursor.next()) {
          const dbf::Record r = cursor.record();
          ++count;
          ++rows;
          if (!sumHolds(r)) {
            ++torn;
            std::printf("torn row %u: %s\n", cursor.recno(), std::string(r.rawField(kBody)).c_str());
          }
          std::string key = cursor.key();
          while (!key.empty() && key.back() == ' ') key.pop_back();
          if (key != field(r, kKey)) {
            ++misfiled;
            std::printf("row %u shown under key %s holds %s\n", cursor.recno(), key.c_str(), field(r, kKey).c_str());
          }
          if (key < previous) ++disorder;
          previous = key;
        }
        if (count < lastCount) {
          ++backwards;
          std::printf("a walk showed %zu rows after one showed %zu\n", count, lastCount);
        }
        lastCount = count;
        ++walks;
      }
    } catch (const dbf::EngineError& e) {
      ++errors;
      std::printf("error: reader: %s\n", e.what());
    }
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("reader: %ld walks, %ld rows shown, %ld torn, %ld misfiled, %ld out of order, %ld went back, %ld errors\n",
              walks, rows, torn, misfiled, disorder, backwards, errors);
  return torn + misfiled + disorder + backwards + errors == 0 ? 0 : 1;
}

int rewriter(const std::string& path, const std::string& who, long posts, const std::string& ackPath) {
  auto table = dbf::Table::open(path);
  Acks acks(ackPath);
  int errors = 0;
  const std::uint32_t count = table->recordCount();
  for (long i = 0; i < posts; ++i) {
    raiseCounter(*table, static_cast<int>(i % kCounters), acks, errors);
    // One of the rows that are nobody's, to a new place in both tags.
    const auto at = static_cast<std::uint32_t>(kCounters + 1 + fnv(who + std::to_string(i)) % (count - kCounters));
    withRetry("rewrite", [&] {
      const dbf::Record r = table->readRecord(at);
      const long seq = std::stol(field(r, kSeq));
      const int version = static_cast<int>(fnv(who + ":" + std::to_string(i)) % 256);  // two hex digits in KEY
      table->rewrite(at, make(r, "PP", seqText(seq), keyFor("PP", seq, version), bodyFor("PP", seq, version)));
    }, errors);
  }
  std::printf("rewriter %s: %ld rounds, %d errors\n", who.c_str(), posts, errors);
  return errors == 0 ? 0 : 1;
}

int walker(const std::string& path, const std::string& stopFile) {
  std::unique_ptr<dbf::Table> table = dbf::Table::open(path);
  const std::size_t tag = *table->findTag("KEY");
  long walks = 0, rows = 0, torn = 0, misfiled = 0, disorder = 0, errors = 0, backwards = 0;
  // The counters only ever go up: one shown lower than it was shown
  // before came from a copy of the file older than what was read already.
  std::map<std::uint32_t, long> highest;
  const auto counter = [&](std::uint32_t recno, const dbf::Record& r, const char* how) {
    if (field(r, kWho) != "CC") return;
    const long value = std::stol(field(r, kSeq));
    long& seen = highest[recno];
    if (value < seen) {
      ++backwards;
      std::printf("counter %u %s as %ld after %ld\n", recno, how, value, seen);
    }
    seen = std::max(seen, value);
  };
  dbf::ChangeMark mark;
  bool last = false;
  for (;;) {
    if (std::filesystem::exists(stopFile)) last = true;
    try {
      // As the window polls: this looks the files up by name, and the
      // client takes its copies of small files at a look-up.
      // Every tenth walk by a table opened anew, as a program started now
      // would: an open looks the files up and reads them at once.
      if (walks % 10 == 9) {
        table.reset();
        table = dbf::Table::open(path);
      }
      table->changedSince(mark);
      for (std::uint32_t c = 1; c <= kCounters; ++c) counter(c, table->readRecord(c), "read");
      auto cursor = table->cursor(tag);
      std::string previous;
      for (bool ok = cursor.first(); ok; ok = cursor.next()) {
        const dbf::Record r = cursor.record();
        ++rows;
        if (!sumHolds(r)) {
          ++torn;
          std::printf("torn row %u: %s\n", cursor.recno(), std::string(r.rawField(kBody)).c_str());
        }
        std::string key = cursor.key();
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != field(r, kKey)) {
          ++misfiled;
          std::printf("row %u shown under key %s holds %s\n", cursor.recno(), key.c_str(), field(r, kKey).c_str());
        }
        if (key < previous) ++disorder;
        previous = key;
        counter(cursor.recno(), r, "walked");
      }
      for (std::uint32_t c = 1; c <= kCounters; ++c) counter(c, table->readRecord(c), "read");
      ++walks;
    } catch (const dbf::EngineError& e) {
      ++errors;
      std::printf("error: walker: %s\n", e.what());
    }
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("walker: %ld walks, %ld rows shown, %ld torn, %ld misfiled, %ld out of order, %ld counters back, "
              "%ld errors\n", walks, rows, torn, misfiled, disorder, backwards, errors);
  return torn + misfiled + disorder + backwards + errors == 0 ? 0 : 1;
}

int check(const std::string& path, int killed, const std::vector<std::string>& ackFiles) {
  auto table = dbf::Table::open(path);
  int problems = 0;
  const auto report = table->verify();
  for (const auto& p : report.problems) {
    std::printf("verify: %s\n", p.c_str());
    ++problems;
  }

  // The table as it is: each writer's rows by (who, seq), the counters.
  std::map<std::pair<std::string, long>, std::pair<std::uint32_t, dbf::Record>> rows;
  std::map<int, long> counters;
  std::multiset<std::pair<std::string, std::uint32_t>> model[2];  // KEY, WHOSEQ: (key, recno)
  for (std::uint32_t r = 1; r <= table->recordCount(); ++r) {
    const dbf::Record rec = table->readRecord(r);
    if (!sumHolds(rec)) {
      std::printf("row %u is torn\n", r);
      ++problems;
    }
    model[0].insert({field(rec, kKey), r});
    model[1].insert({field(rec, kWho) + field(rec, kSeq), r});
    const std::string who = field(rec, kWho);
    if (who == "CC") {
      counters[static_cast<int>(r - 1)] = std::stol(field(rec, kSeq));
    } else if (who != "PP") {
      if (!rows.emplace(std::make_pair(who, std::stol(field(rec, kSeq))), std::make_pair(r, rec)).second) {
        std::printf("row %s %s appears twice\n", who.c_str(), field(rec, kSeq).c_str());
        ++problems;
      }
    }
  }
  // Each tag holds exactly one entry per record, under the record's key.
  for (std::size_t t = 0; t < 2; ++t) {
    std::multiset<std::pair<std::string, std::uint32_t>> walked;
    auto cursor = table->cursor(t);
    for (bool ok = cursor.first(); ok; ok = cursor.next()) {
      std::string key = cursor.key();
      while (!key.empty() && key.back() == ' ') key.pop_back();
      walked.insert({key, cursor.recno()});
    }
    if (walked != model[t]) {
      std::printf("tag %zu: %zu entries, %zu records, not the same\n", t, walked.size(), model[t].size());
      ++problems;
    }
  }

  // Every acknowledged post is there; nothing is there twice.
  std::map<int, long> raised;
  std::map<std::pair<std::string, long>, int> version;
  long appends = 0;
  for (const auto& file : ackFiles) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string kind, who;
      l >> kind;
      if (kind == "A") {
        long seq = 0;
        std::uint32_t recno = 0;
        l >> who >> seq >> recno;
        ++appends;
        version.emplace(std::make_pair(who, seq), 0);
        const auto found = rows.find({who, seq});
        if (found == rows.end()) {
          std::printf("acknowledged append %s %ld (record %u) is missing\n", who.c_str(), seq, recno);
          ++problems;
        } else if (found->second.first != recno) {
          std::printf("acknowledged append %s %ld is record %u, not %u\n", who.c_str(), seq, found->second.first, recno);
          ++problems;
        }
      } else if (kind == "C") {
        int c = 0;
        long value = 0;
        l >> c >> value;
        ++raised[c];
      } else if (kind == "R") {
        long seq = 0;
        int v = 0;
        l >> who >> seq >> v;
        version[{who, seq}] = std::max(version[{who, seq}], v);
      }
    }
  }
  for (const auto& [id, v] : version) {
    const auto found = rows.find(id);
    if (found == rows.end()) continue;
    if (field(found->second.second, kKey) != keyFor(id.first, id.second, v)) {
      std::printf("row %s %ld does not hold its last acknowledged rewrite (version %d)\n", id.first.c_str(), id.second, v);
      ++problems;
    }
  }
  for (int c = 0; c < kCounters; ++c) {
    // A writer killed in a post may have raised one counter without
    // hearing so: never more than one per writer killed, never fewer.
    const long value = counters[c];
    if (value < raised[c] || value > raised[c] + killed) {
      std::printf("counter %d holds %ld after %ld acknowledged increments\n", c, value, raised[c]);
      ++problems;
    }
  }
  const long present = static_cast<long>(rows.size());
  if (present < appends || present > appends + killed) {
    std::printf("%ld appended rows after %ld acknowledged appends\n", present, appends);
    ++problems;
  }
  std::printf("check: %u records, %ld acknowledged appends, counters", table->recordCount(), appends);
  for (int c = 0; c < kCounters; ++c) std::printf(" %ld/%ld", counters[c], raised[c]);
  std::printf(", verify %s, %d problems\n", report.ok ? "clean" : "NOT clean", problems);
  return problems == 0 ? 0 : 1;
}

int save(const std::string& folder) {
  vtdig::DigestTable t;
  t.setDatabaseName(folder);
  t.setActive(true);
  try {
    t.edit();
    t.cancel();
    std::printf("writable\n");
  } catch (const vtdig::CatalogueError& e) {
    std::printf("read-only: %s\n", e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() == 3 && a[0] == "create") return create(a[1], std::stoi(a[2]));
    if ((a.size() == 5 || a.size() == 7) && a[0] == "writer")
      return writer(a[1], a[2], std::stol(a[3]), a[4], a.size() == 7 ? std::stol(a[5]) : -1,
                    a.size() == 7 ? std::stol(a[6]) : 0);
    if (a.size() == 3 && a[0] == "reader") return reader(a[1], a[2]);
    if (a.size() == 5 && a[0] == "rewriter") return rewriter(a[1], a[2], std::stol(a[3]), a[4]);
    if (a.size() == 3 && a[0] == "walker") return walker(a[1], a[2]);
    if (a.size() >= 4 && a[0] == "check") return check(a[1], std::stoi(a[2]), {a.begin() + 3, a.end()});
    if (a.size() == 2 && a[0] == "save") return save(a[1]);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: netfs_workload create TABLE ROWS | writer TABLE WHO POSTS ACKS [DIE_AT_POST DIE_AFTER_OPS] |\n"
               "       reader TABLE STOPFILE | rewriter TABLE WHO POSTS ACKS | walker TABLE STOPFILE |\n"
               "       check TABLE KILLED ACKS... | save FOLDER\n");
  return 2;
}
