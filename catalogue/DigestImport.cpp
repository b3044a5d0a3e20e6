#include "catalogue/DigestImport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "EngineCall.h"
#include "Text.h"
#include "catalogue/CatalogueError.h"
#include "catalogue/CsvReader.h"
#include "catalogue/DeriveKeyAndMonth.h"
#include "catalogue/DigestTable.h"
#include "catalogue/MonthNames.h"
#include "engine/EngineError.h"
#include "engine/Table.h"

namespace vtdig {

using Kind = CatalogueError::Kind;
using detail::engineCall;

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// What the panel's masked inputs can give: digits and blanks, no more than
// the input has positions.
bool digitsOrBlanks(const std::string& value, std::size_t width) {
  if (value.size() > width) return false;
  for (const char c : value)
    if (c != ' ' && (c < '0' || c > '9')) return false;
  return true;
}

bool isMonth(const std::string& value) {
  for (const MonthName& m : MonthNames)
    if (value == m.key) return true;
  return false;
}

[[noreturn]] void refuseFile(const std::string& text) { throw CatalogueError(Kind::FileRefused, "", text); }

}  // namespace

struct DigestImport::Checked {
  std::optional<dbf::Record> record;
  std::string reason;  // empty iff record
};

struct DigestImport::Pass {
  explicit Pass(const std::string& path) : reader(path) {}
  CsvReader reader;
  CsvReader::Record row;
  long good = 0;     // rows that passed, in this pass
  long ordinal = 0;  // rows read after the first line, refused ones included
  long lastStored = -1;  // the ordinal of the last row stored
  // The next batch, read and not yet stored, with each row's ordinal and line.
  std::vector<dbf::Record> batch;
  std::vector<std::pair<long, long>> lines;
};

DigestImport::DigestImport(DigestTable& table, std::string csvPath) : table_(table), path_(std::move(csvPath)) {
  table_.settle();
  requireTableTakesRows();
  dbf::Table& engine = table_.engineTable();
  identity_ = identityOf(path_);
  pass_ = std::make_unique<Pass>(path_);
  CsvReader::Record& header = pass_->row;
  if (!pass_->reader.next(header)) refuseFile(path_ + " is empty: it has no line naming its columns.");
  fieldCount_ = header.fields.size();
  columnOf_.assign(fieldCount_, -1);
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    const std::string name = upper(trimmed(header.fields[i]));
    for (const std::string& s : seen)
      if (s == name && !name.empty()) refuseFile(path_ + " names the column " + name + " twice.");
    seen.push_back(name);
    const std::optional<std::size_t> column = name.empty() ? std::nullopt : engine.findField(name);
    if (!column) {
      ignored_.push_back(trimmed(header.fields[i]));
      continue;
    }
    if (*column == table_.engineColumn(DigestFieldId::KEY) || *column == table_.engineColumn(DigestFieldId::MONTH)) {
      derived_.push_back(name);
      continue;
    }
    columnOf_[i] = static_cast<int>(*column);
    if (*column == table_.engineColumn(DigestFieldId::MO)) moAt_ = static_cast<int>(i);
    if (*column == table_.engineColumn(DigestFieldId::YEAR)) yearAt_ = static_cast<int>(i);
    if (*column == table_.engineColumn(DigestFieldId::PAGE)) pageAt_ = static_cast<int>(i);
    if (*column == table_.engineColumn(DigestFieldId::TITLE)) titleAt_ = static_cast<int>(i);
  }
  std::string missing;
  const std::pair<int, const char*> needed[] = {{moAt_, "MO"}, {yearAt_, "YEAR"}, {pageAt_, "PAGE"}, {titleAt_, "TITLE"}};
  for (const auto& [at, name] : needed)
    if (at < 0) missing += std::string(missing.empty() ? "" : ", ") + name;
  if (!missing.empty()) refuseFile(path_ + " has no column " + missing + ".");
}

DigestImport::~DigestImport() = default;

DigestImport::Identity DigestImport::identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw CatalogueError(Kind::FileError, "", "Cannot read " + path + ": " + std::strerror(errno) + ".");
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void DigestImport::requireTableTakesRows() const {
  if (!table_.active())
    throw CatalogueError(Kind::ClosedDataset, table_.name(), "Cannot perform this operation on a closed dataset");
  if (table_.isReadOnlyOpen())
    throw CatalogueError(Kind::ReadOnlyDataset, table_.name(), "Cannot modify a read-only dataset");
  table_.engineTable();  // throws the file's loss
}

DigestImport::Checked DigestImport::prepare(const std::vector<std::string>& fields, bool unterminated) const {
  Checked out;
  if (unterminated) {
    out.reason = "The file ends inside a quoted field";
    return out;
  }
  if (fields.size() != fieldCount_) {
    out.reason = "It has " + std::to_string(fields.size()) + " fields; the first line names " +
                 std::to_string(fieldCount_) + " columns";
    return out;
  }
  const std::string& mo = fields[static_cast<std::size_t>(moAt_)];
  if (!isMonth(mo)) {
    out.reason = "Invalid Month must be 01-12";
    return out;
  }
  if (!digitsOrBlanks(fields[static_cast<std::size_t>(yearAt_)], 4)) {
    out.reason = "Invalid Year must be at most 4 digits or blank";
    return out;
  }
  if (!digitsOrBlanks(fields[static_cast<std::size_t>(pageAt_)], 2)) {
    out.reason = "Invalid Page must be at most 2 digits or blank";
    return out;
  }
  dbf::Table& engine = table_.engineTable();
  try {
    dbf::Record record = engine.blankRecord();
    // A value into its column as the table's field write puts it there:
    // one of the eight cut to its width in characters first.
    const auto put = [&](std::size_t at) {
      const auto column = static_cast<std::size_t>(columnOf_[at]);
      std::string_view value = fields[at];
      for (const DigestFieldDefinition& f : kDigestFields) {
        const auto id = static_cast<DigestFieldId>(&f - kDigestFields.data());
        if (table_.engineColumn(id) == column) value = detail::firstCharacters(value, static_cast<std::size_t>(f.width));
      }
      record.setValue(column, std::string(value));
    };
    // The Add command's order: MO, YEAR, PAGE, TITLE; then the others.
    for (const int at : {moAt_, yearAt_, pageAt_, titleAt_}) put(static_cast<std::size_t>(at));
    for (std::size_t at = 0; at < fieldCount_; ++at) {
      if (columnOf_[at] >= 0 && static_cast<int>(at) != moAt_ && static_cast<int>(at) != yearAt_ &&
          static_cast<int>(at) != pageAt_ && static_cast<int>(at) != titleAt_)
        put(at);
    }
    // KEY and MONTH from the values as the table gives them back.
    const auto value = [&](DigestFieldId id) { return record.value(table_.engineColumn(id)); };
    const std::optional<std::string> key = DigestKeyOf(value(DigestFieldId::YEAR), value(DigestFieldId::MO),
                                                       value(DigestFieldId::PAGE));
    record.setValue(table_.engineColumn(DigestFieldId::KEY),
                    key ? std::optional<std::string>(std::string(detail::firstCharacters(*key, 10))) : std::nullopt);
    if (const auto month = MonthNameOf(value(DigestFieldId::MO)))
      record.setValue(table_.engineColumn(DigestFieldId::MONTH), std::string(*month));
    out.record = std::move(record);
  } catch (const dbf::EngineError& e) {
    out.reason = e.text().empty() ? "Database engine error $" + detail::hex4(static_cast<std::uint16_t>(e.code()))
                                  : e.text();
    if (out.reason.back() == '.') out.reason.pop_back();
  }
  return out;
}

bool DigestImport::check(long rows) {
  if (checked_) return true;
  Pass& pass = *pass_;
  for (long i = 0; i < rows; ++i) {
    if (!pass.reader.next(pass.row)) {
      checked_ = true;
      return true;
    }
    const Checked c = prepare(pass.row.fields, pass.row.unterminated);
    if (c.record) {
      ++good_;
    } else {
      refused_.push_back({pass.row.line, c.reason});
    }
  }
  return false;
}

double DigestImport::progress() const noexcept {
  if (!pass_ || pass_->reader.size() == 0) return checked_ && !adding_ ? 1.0 : 0.0;
  return static_cast<double>(pass_->reader.bytesRead()) / static_cast<double>(pass_->reader.size());
}

bool DigestImport::addBatch() {
  if (!checked_) throw CatalogueError(Kind::FileRefused, "", path_ + " was not checked before its rows were added.");
  if (adding_ && added_ == good_ && pass_->batch.empty()) return true;
  table_.settle();
  requireTableTakesRows();
  if (!adding_) {
    const auto changed = [&] { refuseFile(path_ + " changed after it was checked; nothing was added from it."); };
    if (identityOf(path_) != identity_) changed();
    pass_ = std::make_unique<Pass>(path_);
    if (!pass_->reader.next(pass_->row)) changed();  // the first line
    adding_ = true;
  }
  Pass& pass = *pass_;
  // A batch the engine refused is kept, with its lines, and posted again.
  if (pass.batch.empty()) {
    while (pass.batch.size() < kBatchRows && pass.reader.next(pass.row)) {
      ++pass.ordinal;
      Checked c = prepare(pass.row.fields, pass.row.unterminated);
      if (!c.record) continue;
      pass.batch.push_back(std::move(*c.record));
      pass.lines.emplace_back(pass.ordinal, pass.row.line);
    }
    pass.good += static_cast<long>(pass.batch.size());
    if (pass.good > good_ || (pass.batch.empty() && pass.good != good_))
      refuseFile(path_ + " changed while its rows were being added.");
    if (pass.batch.empty()) return true;
  }
  dbf::Table& engine = table_.engineTable();
  try {
    engineCall([&] { return engine.appendAll(pass.batch); });
  } catch (const dbf::EngineError& e) {
    // The table hears of its file's loss as from any post of its own.
    if (e.code() == dbf::ErrorCode::FileLost && !table_.isFileLost()) table_.fileLost(std::current_exception());
    throw;
  }
  // The batch is in the file.
  added_ += static_cast<long>(pass.batch.size());
  for (const auto& [ordinal, line] : pass.lines) {
    if (!stored_.empty() && ordinal == pass.lastStored + 1) {
      stored_.back().second = line;
    } else {
      stored_.emplace_back(line, line);
    }
    pass.lastStored = ordinal;
  }
  pass.batch.clear();
  pass.lines.clear();
  table_.rowsAppendedHere();
  return added_ == good_;
}

std::string DigestImport::describe(const std::vector<LineRange>& lines) {
  std::string out;
  for (const auto& [first, last] : lines) {
    if (!out.empty()) out += ", ";
    out += std::to_string(first);
    // Appended piece by piece: g++ 12 at -O3 warns of an overlap that
    // cannot happen in "-" + std::to_string(...) (a known false alarm).
    if (last != first) {
      out += '-';
      out += std::to_string(last);
    }
  }
  return out;
}

}  // namespace vtdig
