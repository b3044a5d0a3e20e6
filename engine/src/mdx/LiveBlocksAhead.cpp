#include "mdx/LiveBlocksAhead.h"

#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "mdx/LiveBlocksWalk.h"
#include "mdx/MdxReader.h"
#include "os/File.h"
#include "os/LittleEndian.h"

namespace dbf::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A walk of an index this small costs about one post (LiveBlocksAhead.h).
constexpr std::uint64_t kAheadFromBytes = 1024 * 1024;
std::atomic<std::uint64_t> aheadFrom{kAheadFromBytes};
std::atomic<bool> waitForWalk{false};

// Attempts after a post made the walk let go; a look at the queue byte
// every so many nodes.
constexpr int kAttempts = 20;
constexpr unsigned kNodesPerLook = 64;
// How long the first lock is tried for: a post holds it for milliseconds.
constexpr auto kLockFor = std::chrono::seconds(2);

// A post queued for the lock, or the owner is done with us: let go now.
struct LetGo {};

// The table's records for the walk, read through a descriptor of its own:
// the count from header bytes 4-7, a record by one positioned read.
class OwnRecords final : public RecordSource {
 public:
  OwnRecords(File file, std::shared_ptr<const Layout> layout, std::uint32_t headerLength)
      : file_(std::move(file)), layout_(std::move(layout)), headerLength_(headerLength),
        record_(layout_->recordLength()) {
    refreshCount();
  }
  const Layout& layout() const override { return *layout_; }
  std::uint32_t recordCount() const override { return count_; }
  std::uint32_t refreshCount() override {
    std::uint8_t bytes[4];
    if (file_.readAt(4, bytes, sizeof bytes) != sizeof bytes)
      throw EngineError(ErrorCode::CorruptTable, "The table file is too short to hold its header.",
                        {"File: " + file_.path()});
    count_ = le::load32(bytes);
    return count_;
  }
  const std::uint8_t* recordBytes(std::uint32_t recno) override {
    const std::uint64_t at = headerLength_ + std::uint64_t{recno - 1} * record_.size();
    if (recno == 0 || recno > count_ || file_.readAt(at, record_.data(), record_.size()) != record_.size())
      throw EngineError(ErrorCode::RecordNotFound, "Record " + std::to_string(recno) + " is not in the table.",
                        {"File: " + file_.path()});
    return record_.data();
  }

 private:
  File file_;
  std::shared_ptr<const Layout> layout_;
  std::uint32_t headerLength_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> record_;
};

File again(int fd) { return File("/proc/self/fd/" + std::to_string(fd), File::Mode::ReadOnly); }

}  // namespace

std::uint64_t LiveBlocksAhead::aheadFromBytes() noexcept { return aheadFrom.load(); }

void LiveBlocksAhead::aheadForTesting(std::optional<std::uint64_t> fromBytes, bool wait) noexcept {
  aheadFrom = fromBytes.value_or(kAheadFromBytes);
  waitForWalk = fromBytes.has_value() && wait;
}

LiveBlocksAhead::LiveBlocksAhead(int index, int table, std::shared_ptr<const Layout> layout,
                                 std::uint32_t headerLength, std::function<bool()> unfinishedPost)
    : layout_(std::move(layout)), unfinishedPost_(std::move(unfinishedPost)) {
  try {
    thread_ = std::thread([this, index, table, headerLength] { run(index, table, headerLength); });
  } catch (const std::system_error&) {
    // A system short of threads: nothing is learnt ahead, and the first
    // post finds the live blocks itself, as it does for a small index.
    return;
  }
  if (waitForWalk) thread_.join();
}

LiveBlocksAhead::~LiveBlocksAhead() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  learnt_.reset();  // before the records it reads
}

bool LiveBlocksAhead::adoptInto(MdxReader& reader) {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return learnt_ && reader.adopt(*learnt_);
}

void LiveBlocksAhead::run(int index, int table, std::uint32_t headerLength) noexcept {
  try {
    for (int i = 0; i < kAttempts && !stop_; ++i) {
      if (attempt(index, table, headerLength)) return;
      // A post is under way: give it a moment before trying again.
      const auto until = Clock::now() + std::chrono::milliseconds(20);
      while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    // Nothing learnt: the first write walks itself.
    learnt_.reset();
  }
}

bool LiveBlocksAhead::attempt(int index, int table, std::uint32_t headerLength) {
  File mdx = again(index);
  const auto deadline = Clock::now() + kLockFor;
  while (!mdx.tryLock(lock::index, 1, File::LockKind::Shared)) {
    if (stop_ || Clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // From here the lock goes with the descriptor, wherever it is moved.
  // A dead writer's post may be half in the files: the first write rolls
  // it back, and walks what is left.
  if (unfinishedPost_()) return true;
  auto records = std::make_unique<OwnRecords>(again(table), layout_, headerLength);
  auto reader = std::make_unique<MdxReader>(std::move(mdx), *records);
  reader->lockIndex(File::LockKind::Shared);  // held already: counts it, and starts the cache's period
  unsigned nodes = 0;
  try {
    LiveBlocksWalk::learn(*reader, [&] {
      if (++nodes % kNodesPerLook != 0) return;
      if (stop_ || reader->file().isLockedElsewhere(lock::indexQueue, 1, File::LockKind::Exclusive)) throw LetGo{};
    });
  } catch (const LetGo&) {
    reader->unlockIndex();
    return stop_;
  } catch (const EngineError&) {
    // Damage, or a file that changed under a lock another program does not
    // keep: the first write walks itself, and says what it finds.
    reader->unlockIndex();
    return true;
  }
  reader->unlockIndex();
  records_ = std::move(records);
  learnt_ = std::move(reader);
  return true;
}

}  // namespace dbf::detail
