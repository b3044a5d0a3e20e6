// The one error type of the catalogue layer: a failure that the table
// component decides itself (a closed table, a read-only table, a write outside
// edit, a missing field, column or tag), or that its exports and imports
// decide (a CSV file that cannot be written, read or taken).
//
// what() is exactly the text the error box shows before its full stop. For
// the table's own failures it is "%s: %s", the component's name in front
// ("DigestTable: Cannot perform this operation on a closed dataset"); text()
// is the part after the prefix. Failures that only the engine decides are not
// wrapped: they leave this layer as the dbf::EngineError the engine threw,
// whose what() carries no prefix (see DigestTable.h). The failures of a CSV
// file carry no prefix either: they name the file, not the table.
//
// Thread safety: a value type; safe to copy between threads.
#pragma once

#include <stdexcept>
#include <string>

namespace vtdig {

class CatalogueError : public std::runtime_error {
 public:
  enum class Kind {
    ClosedDataset,    // "Cannot perform this operation on a closed dataset"
    OpenDataset,      // "Cannot perform this operation on an open dataset" (a setting changed while open)
    ReadOnlyDataset,  // "Cannot modify a read-only dataset"
    NotEditing,       // "Dataset not in edit or insert mode"
    FieldNotFound,    // "Field '%s' not found"
    TypeMismatch,     // "Type mismatch for field '%s', expecting: %s actual: %s"
    IndexNotFound,    // "Index does not exist. Index: %s"
    EmptyDataset,     // "Cannot perform this operation on an empty dataset"
    CannotUndo,       // nothing to undo, or the deleted row changed since
    FileError,        // a file the catalogue reads or writes (a CSV) cannot be opened, read or written
    FileRefused,      // a CSV file the import cannot take: empty, not UTF-8, a needed column missing
  };

  // component empty: what() is text alone.
  CatalogueError(Kind kind, const std::string& component, std::string text);

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace vtdig
