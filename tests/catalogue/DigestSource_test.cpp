// The data-source link: who may be destroyed first, and what a bound control
// is told when the table goes away under it.
#include "catalogue/DigestSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "catalogue/DigestTable.h"

namespace vtdig {
namespace {

using testing::keyed;
using testing::TempFolderTest;

struct StateRecorder : DigestSourceListener {
  std::vector<DigestState> states;
  void stateChanged(DigestState s) override { states.push_back(s); }
};

class DigestSourceTest : public TempFolderTest {};

TEST_F(DigestSourceTest, TableDestroyedFirstClosesAndDetaches) {
  writeCatalogue({keyed("2001"), keyed("2002")});
  StateRecorder recorder;
  DigestSource source;
  source.addListener(&recorder);
  {
    DigestTable table;
    source.setDataSet(&table);
    table.setActive(true);
    table.insert();
    EXPECT_EQ(source.rowsAround(5, 5).size(), 3U);
  }
  EXPECT_EQ(source.dataSet(), nullptr);
  EXPECT_EQ(source.state(), DigestState::Closed);
  EXPECT_TRUE(source.rowsAround(5, 5).empty());
  EXPECT_EQ(source.position(), 0.0);
  source.moveToPosition(0.5);  // without a table: nothing to move
  EXPECT_EQ(recorder.states,
            (std::vector<DigestState>{DigestState::Browse, DigestState::Insert, DigestState::Closed}));
  source.removeListener(&recorder);
}

TEST_F(DigestSourceTest, SourceDestroyedFirstIsNoLongerTold) {
  writeCatalogue({keyed("2001"), keyed("2002"), keyed("2003")});
  DigestTable table;
  StateRecorder recorder;
  {
    DigestSource source(&table);
    source.addListener(&recorder);
    table.setActive(true);
    source.moveToPosition(1.0);
    EXPECT_EQ(table.fieldValue("KEY"), "2003");
    source.removeListener(&recorder);
  }
  table.insert();
  table.setActive(false);
  EXPECT_EQ(recorder.states, (std::vector<DigestState>{DigestState::Browse}));
}

}  // namespace
}  // namespace vtdig
