#include "engine/Table.h"

#include <utility>

#include "engine/EngineError.h"
#include "src/CodePage.h"
#include "src/CursorImpl.h"
#include "src/DbfFile.h"
#include "src/FileLookup.h"
#include "src/MdxFile.h"
#include "src/PhysicalCursor.h"

namespace dbf {

namespace {

[[noreturn]] void notYet() { throw EngineError(ErrorCode::Unsupported, "Not supported yet."); }

const std::vector<TagInfo> kNoTags;

}  // namespace

struct Table::Impl {
  std::string path;
  std::string indexPath;
  bool readOnly = false;
  std::unique_ptr<detail::DbfFile> dbf;
  std::unique_ptr<detail::MdxFile> mdx;
};

Table::Table(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;

std::unique_ptr<Table> Table::open(const std::string& path, const OpenOptions& options) {
  using detail::File;
  auto impl = std::make_unique<Impl>();
  const auto found = detail::FileLookup::find(path);
  if (!found) throw EngineError(ErrorCode::FileNotFound, "Table does not exist.", {"File: " + path});
  impl->path = *found;
  impl->readOnly = options.readOnly;
  const auto mode = options.readOnly ? File::Mode::ReadOnly : File::Mode::ReadWrite;
  impl->dbf = std::make_unique<detail::DbfFile>(File(impl->path, mode), options.defaultCodePage.value_or(1252));

  if (impl->dbf->hasProductionIndex()) {
    const std::string expected = detail::FileLookup::indexNameFor(impl->path);
    const auto index = detail::FileLookup::find(expected);
    auto missing = [&] {
      return EngineError(ErrorCode::IndexNotFound, "Production index does not exist.", {"File: " + expected});
    };
    if (!index) throw missing();
    File indexFile;
    try {
      indexFile = File(*index, mode);
    } catch (const EngineError& e) {
      if (e.code() == ErrorCode::FileNotFound) throw missing();  // removed between look-up and open
      throw;
    }
    impl->indexPath = *index;
    impl->mdx = detail::MdxFile::open(std::move(indexFile), *impl->dbf);
  }
  return std::unique_ptr<Table>(new Table(std::move(impl)));
}

void Table::create(const std::string& path, const TableSpec& spec) {
  TableBuilder builder(path, spec);
  builder.finish();
}

const std::string& Table::path() const noexcept { return impl_->path; }
const std::string& Table::indexPath() const noexcept { return impl_->indexPath; }
bool Table::isReadOnly() const noexcept { return impl_->readOnly; }
int Table::codePage() const noexcept { return impl_->dbf->layout().codePage().number(); }
std::uint8_t Table::languageDriver() const noexcept { return impl_->dbf->languageDriver(); }
std::uint32_t Table::recordCount() { return impl_->dbf->refreshCount(); }
const std::vector<FieldDescriptor>& Table::fields() const noexcept { return impl_->dbf->layout().fields(); }
std::optional<std::size_t> Table::findField(std::string_view name) const { return impl_->dbf->layout().find(name); }
const std::vector<TagInfo>& Table::tags() const noexcept { return impl_->mdx ? impl_->mdx->tags() : kNoTags; }

std::optional<std::size_t> Table::findTag(std::string_view name) const {
  const auto& all = tags();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (detail::equalsIgnoringCase(all[i].name, name)) return i;
  }
  return std::nullopt;
}

Record Table::readRecord(std::uint32_t recno) {
  auto& dbf = *impl_->dbf;
  if (recno > dbf.recordCount()) dbf.refreshCount();
  const std::uint8_t* bytes = dbf.recordBytes(recno);
  return Record(dbf.layoutPtr(), std::vector<std::uint8_t>(bytes, bytes + dbf.layout().recordLength()), recno);
}

Record Table::blankRecord() const {
  const auto& layout = impl_->dbf->layoutPtr();
  return Record(layout, std::vector<std::uint8_t>(layout->recordLength(), ' '), 0);
}

Cursor Table::cursor(std::optional<std::size_t> tag) {
  if (!tag) return Cursor(std::make_unique<detail::PhysicalCursor>(*impl_->dbf));
  if (*tag >= tags().size())
    throw EngineError(ErrorCode::InvalidArgument, "Tag number " + std::to_string(*tag) + " does not exist.",
                      {"File: " + impl_->path});
  return Cursor(impl_->mdx->cursor(*tag));
}

std::string Table::keyOf(std::size_t tag, const Record& record) const {
  if (tag >= tags().size())
    throw EngineError(ErrorCode::InvalidArgument, "Tag number " + std::to_string(tag) + " does not exist.",
                      {"File: " + impl_->path});
  if (record.bytes().size() != impl_->dbf->layout().recordLength())
    throw EngineError(ErrorCode::InvalidArgument, "The record does not belong to this table.",
                      {"File: " + impl_->path});
  return impl_->mdx->keyOf(tag, record.bytes().data());
}

std::uint32_t Table::append(const Record&) { notYet(); }
void Table::rewrite(std::uint32_t, const Record&) { notYet(); }
void Table::markDeleted(std::uint32_t) { notYet(); }
void Table::lockRecord(std::uint32_t) { notYet(); }
void Table::unlockRecord(std::uint32_t) { notYet(); }
VerifyReport Table::verify() { notYet(); }

}  // namespace dbf
