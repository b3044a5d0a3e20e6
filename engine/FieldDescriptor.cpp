#include "engine/FieldDescriptor.h"

namespace dbf {

std::string_view fieldTypeName(char type) noexcept {
  // The names users of the dBASE-era Windows database tools know the types by,
  // so a type mismatch reads the way those programs reported it.
  switch (type) {
    case 'C': return "String";
    case 'D': return "Date";
    case 'L': return "Boolean";
    case 'M': return "Memo";
    case 'N':
    case 'F': return "Float";
    case 'B': return "Binary";
    case 'G': return "OLE";
    case 'I': return "Integer";
    case 'T':
    case '@': return "DateTime";
    case '+': return "Autoinc";
    case '0': return "System";
    case 'Y': return "Currency";
    case 'O': return "Double";
    case 'P': return "Picture";
    case 'V': return "Varchar";
    case 'W': return "Blob";
    case 'Q': return "Varbinary";
    default: return "Unknown";
  }
}

std::string_view FieldDescriptor::typeName() const noexcept { return fieldTypeName(type); }

}  // namespace dbf
