// The byte-range locks through which dBASE IV programs share a table (FORMAT.md
// §4, which tables who holds each and when), and the bytes TDbf locks
// instead, which we take as well. dBASE IV's lie far beyond the data, so on
// systems where locks are mandatory they never block a read of the records;
// TDbf's MDX byte lies on the index's first page (Linux enforces no lock
// unless a file system is mounted for it). Every lock is one byte unless said
// otherwise; offsets are into the DBF unless said otherwise.
#pragma once

#include <cstdint>

namespace dbf::detail::lock {

// Record n (1-based): 0xEFFFFFFE − n. Record 1 → 0xEFFFFFFD.
constexpr std::uint64_t recordLockOffset(std::uint32_t recno) { return 0xEFFFFFFEull - recno; }
// Record numbers above this have no lock byte in the scheme.
constexpr std::uint32_t maxLockableRecord = 1'000'000'000u;

// Held while the header (record count, date) is read and rewritten.
constexpr std::uint64_t header = 0xEFFFFFFEull;
// Our processes queue for the header lock here (a shared lock while they
// wait), so that one posting in a loop cannot starve another: see
// File::lockWithRetry. Below every range the dBASE-era engines lock, and
// advisory, so no peer is disturbed by it.
constexpr std::uint64_t headerQueue = 0x3FFFFFFEull;
// The same for row locks, one queue for all of them: two processes that
// edit the same row in a loop take turns.
constexpr std::uint64_t recordQueue = 0x3FFFFFFDull;
// Held around an append, so two appenders never take the same record number.
constexpr std::uint64_t append = 0xEFFFFFFFull;
// The index lock, in the .MDX file, held while tags change.
constexpr std::uint64_t index = 0xEFFFFFFEull;

// --- TDbf's bytes (FORMAT.md §4, "TDbf") ---
// Free Pascal's TDbf on Linux locks its own scheme, with process-associated
// POSIX locks, which conflict with our OFD locks between processes: so our
// row locks and posts take its byte beside dBASE IV's, and each engine
// sees the other's. Its record n: 0x7FFFFFFF − n. It takes it for an edit
// (Edit to Post or Cancel), a delete, and an append: an appender locks the
// number after the file's last whole record, or the first after it whose
// byte is free, before it touches the index or the header, and holds it
// until the record is written.
constexpr std::uint64_t tdbfRecordLockOffset(std::uint32_t recno) { return 0x7FFFFFFFull - recno; }
// Held by TDbf while it re-reads the header and writes the count + 1 and
// the end mark after that many records (it waits for it, polling, without
// end).
constexpr std::uint64_t tdbfHeader = 0x7FFFFFFFull;
// TDbf's appends in flight on one table at once, each one number past the
// others, that our waits and checks for them look out for: more at once
// are not looked for.
constexpr std::uint32_t tdbfAppendersAtOnce = 64;
// In the .MDX: TDbf locks the index's first page (bytes 0..1023) while it
// re-reads and rewrites the index header to take new pages. One byte of it
// is enough to keep it out: locks conflict where they overlap.
constexpr std::uint64_t tdbfIndexHeader = 0;
// In the .MDX: a process of ours that waits for the index lock exclusively
// holds this byte shared meanwhile; readers walking fast let it go first
// (MdxReader::lockIndex).
constexpr std::uint64_t indexQueue = 0x3FFFFFFEull;

// The whole-table lock of an exclusive open: it covers the header, append
// and every record byte that any of the dBASE-era engines uses.
constexpr std::uint64_t tableStart = 0x40000000ull;
constexpr std::uint64_t tableLength = 0xB0000000ull;  // up to and including 0xEFFFFFFF

// Every shared opener of ours holds a shared lock on this byte (the lowest of
// the table range, which no record lock reaches), so an exclusive open
// elsewhere and ours refuse each other.
constexpr std::uint64_t openMarker = tableStart;

// The table range holds TDbf's record and header bytes too, and no record
// byte of either scheme reaches the open marker.
static_assert(tdbfRecordLockOffset(maxLockableRecord) > openMarker);
static_assert(tdbfHeader < recordLockOffset(maxLockableRecord));
static_assert(tableStart + tableLength == append + 1);

// How long an operation retries a lock another program holds before it fails
// with the engine's message.
constexpr int retryMs = 1500;

}  // namespace dbf::detail::lock
