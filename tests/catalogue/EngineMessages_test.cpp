// The engine's failures reach the error box in the engine's words; one that
// comes without words gets the code in their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/src/EngineCall.h"
#include "engine/EngineError.h"

namespace vtdig {
namespace {

TEST(EngineMessages, PassedThroughUnchangedOrGivenTheCode) {
  struct Case {
    dbf::EngineError thrown;
    std::string shown;
  };
  const Case cases[] = {
      {dbf::EngineError(dbf::ErrorCode::FileNotFound, "Table does not exist.", {"File: /data/TBLVTDIG.DBF"}),
       "Table does not exist.\nFile: /data/TBLVTDIG.DBF"},
      {dbf::EngineError(dbf::ErrorCode::IoError, ""), "Database engine error $2101"},
      {dbf::EngineError(dbf::ErrorCode::DuplicateKey, "", {"Tag: KEY"}), "Database engine error $2501\nTag: KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    try {
      detail::engineCall([&]() -> int { throw c.thrown; });
      ADD_FAILURE() << "nothing thrown";
    } catch (const dbf::EngineError& e) {
      EXPECT_EQ(std::string(e.what()), c.shown);
      EXPECT_EQ(e.code(), c.thrown.code());
    }
  }
  EXPECT_EQ(detail::engineCall([] { return 7; }), 7);
}

}  // namespace
}  // namespace vtdig
