#include "catalogue/DigestFind.h"

#include <optional>
#include <string_view>
#include <utility>

#include "EngineCall.h"
#include "TitleMatch.h"
#include "catalogue/DigestTable.h"
#include "engine/Cursor.h"
#include "engine/Table.h"

namespace vtdig {

using detail::engineCall;

struct DigestFind::Walk {
  explicit Walk(std::string_view t) : match(t) {}
  detail::TitleMatch match;
  std::size_t titleColumn = 0;
  bool hasStart = false;  // the row the search began on: tested last
  std::string startKey;
  std::uint32_t startRecno = 0;
  bool started = false;  // the walk has taken its first step
  // The walk's cursor is the table's (DigestTable::walkCursor), so that it
  // never outlives the table, which may close between two steps (Exit).
  // The entry it stands on, for a cursor made again.
  std::uint64_t ticket = 0;
  std::string atKey;
  std::uint32_t atRecno = 0;
  std::string foundKey;
  std::uint32_t foundRecno = 0;
};

DigestFind::DigestFind(DigestTable& table, std::string text, Direction direction)
    : table_(table), text_(std::move(text)), direction_(direction) {
  table_.settle();
  dbf::Table& engine = table_.engineTable();
  walk_ = std::make_unique<Walk>(text_);
  walk_->titleColumn = table_.engineColumn(DigestFieldId::TITLE);
  walk_->hasStart = table_.currentTagEntry(walk_->startKey, walk_->startRecno);
  total_ = static_cast<long>(engineCall([&] { return engine.recordCount(); }));
}

DigestFind::~DigestFind() { table_.endWalk(walk_->ticket); }

DigestFind::Outcome DigestFind::step(long rows) {
  if (outcome_ != Outcome::Searching) return outcome_;
  Walk& w = *walk_;
  bool made = false;
  dbf::Cursor& c = table_.walkCursor(w.ticket, made);
  try {
    step(c, made, rows);
  } catch (...) {
    table_.endWalk(w.ticket);  // where a failed move left the cursor is not known: placed again next time
    throw;
  }
  return outcome_;
}

void DigestFind::step(dbf::Cursor& c, bool made, long rows) {
  Walk& w = *walk_;
  const bool forward = direction_ == Direction::Next;
  engineCall([&] {
    // One entry on (back) from key, recno; from the place its key sorts at
    // when the entry has gone meanwhile.
    const auto onFrom = [&](const std::string& key, std::uint32_t recno) {
      if (c.seekEntry(key, recno)) return forward ? c.next() : c.prior();
      const bool at = c.seek(key);
      return forward ? at : (at ? c.prior() : c.last());
    };
    bool on = false;
    if (!w.started) {
      // The row after (before) the one the search began on, or the first
      // (last) row when it began on none.
      w.started = true;
      on = w.hasStart ? onFrom(w.startKey, w.startRecno) : (forward ? c.first() : c.last());
    } else if (made) {
      on = onFrom(w.atKey, w.atRecno);
    } else {
      on = forward ? c.next() : c.prior();
    }
    for (long i = 0; i < rows; ++i) {
      if (i > 0) on = forward ? c.next() : c.prior();
      if (!on) {
        // The end of the order (going back: its start).
        if (wrapped_ || !w.hasStart) {
          outcome_ = Outcome::NotFound;
          return;
        }
        wrapped_ = true;
        on = forward ? c.first() : c.last();
        if (!on) {
          outcome_ = Outcome::NotFound;
          return;
        }
      }
      ++walked_;
      w.atKey = c.key();
      w.atRecno = c.recno();
      const bool atStart = wrapped_ && w.hasStart && w.atRecno == w.startRecno && w.atKey == w.startKey;
      const dbf::Record record = c.record();
      if (w.match.isIn(record.value(w.titleColumn).value_or(std::string()))) {
        w.foundKey = w.atKey;
        w.foundRecno = w.atRecno;
        outcome_ = Outcome::Found;
        return;
      }
      if (atStart) {
        outcome_ = Outcome::NotFound;
        return;
      }
    }
  });
}

void DigestFind::makeCurrent() { table_.moveToEntry(walk_->foundKey, walk_->foundRecno); }

}  // namespace vtdig
