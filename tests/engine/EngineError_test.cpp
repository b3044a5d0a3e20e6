#include "engine/EngineError.h"

#include <gtest/gtest.h>

namespace dbf {
namespace {

TEST(EngineError, MessageIsTextThenEachDistinctDetailLineOnce) {
  const EngineError e(ErrorCode::FileNotFound, "Table does not exist.",
                      {"File: /tmp/T.DBF", "Table: T", "File: /tmp/T.DBF"});
  EXPECT_STREQ(e.what(), "Table does not exist.\nFile: /tmp/T.DBF\nTable: T");
  EXPECT_EQ(e.code(), ErrorCode::FileNotFound);
  EXPECT_EQ(e.category(), 0x22);
}

}  // namespace
}  // namespace dbf
