#include "MdxFile.h"

#include "engine/EngineError.h"

namespace dbf::detail {

std::unique_ptr<MdxFile> MdxFile::open(File, RecordSource&) {
  throw EngineError(ErrorCode::Unsupported, "Not supported yet.");
}

void MdxFile::build(const std::string&, const std::string&, std::uint8_t, const std::vector<TagSpec>&,
                    RecordSource&) {
  throw EngineError(ErrorCode::Unsupported, "Not supported yet.");
}

}  // namespace dbf::detail
