// How many values of a WRITE_ARCH block were new (zelmde_engine::
// LastArchiveNewValues), learnt on the server from the write itself, in each
// form the write takes: one value, a few over arrays, many by COPY.
#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;

class NewValues : public BackendTest {};

TEST_P(NewValues, TheWriteSaysHowManyValuesWereNew) {
  struct Case {
    const char* form;
    int count;
  };
  const Case cases[] = {{"one value", 1}, {"over arrays", 3}, {"by COPY", 10000}};
  int id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    auto writer = Connect("writer");
    zelmde_engine::CountNewArchiveValues(writer->ObjId);
    writer->WriteArch(Rows(*writer, ++id, c.count, 0), true, U("WRITE_ARCH"));
    EXPECT_EQ(zelmde_engine::LastArchiveNewValues(writer->ObjId), c.count);
    // The same moments again and one more: one new, the rest replaced.
    writer->WriteArch(Rows(*writer, id, c.count + 1, 5), true, U("WRITE_ARCH"));
    EXPECT_EQ(zelmde_engine::LastArchiveNewValues(writer->ObjId), 1);
    EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  }
}

TEST_P(NewValues, AMomentGivenTwiceInABlockIsOneValue) {
  auto writer = Connect("writer");
  DataTable table(U("ARCH"));
  table.Columns().Add(U("ID"), CellType::Int32);
  table.Columns().Add(U("DT"), CellType::DateTime);
  table.Columns().Add(U("VAL"), CellType::Double);
  for (auto [second, value] : {std::pair{1, 1.0}, {0, 2.0}, {1, 3.0}}) {
    auto row = table.NewRow();
    row.Set(0, std::int32_t{40});
    row.Set(1, writer->UnixTimeToDateTime(kT0 + second));
    row.Set(2, value);
  }
  writer->WriteArch(table, true, U("WRITE_ARCH"));
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  EXPECT_EQ(zelmde_engine::LastArchiveNewValues(writer->ObjId), 2);
  DataTable at = writer->ProcQuery(std::vector<std::int32_t>{40}, kT0 + 1, U("ARCH"));
  ASSERT_EQ(at.Rows().Count(), 1u);
  EXPECT_EQ(at.Rows()[0].Get<double>(2), 3.0) << "the block's last value for the moment";
}

TEST_P(NewValues, ALargeBlockCountsOnlyWhenAsked) {
  auto writer = Connect("writer");
  writer->WriteArch(Rows(*writer, 50, 10000, 0), true, U("WRITE_ARCH"));
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  EXPECT_EQ(zelmde_engine::LastArchiveNewValues(writer->ObjId), -1) << "not counted: unknown";
  writer->WriteArch(Rows(*writer, 51, 3, 0), true, U("WRITE_ARCH"));
  EXPECT_EQ(zelmde_engine::LastArchiveNewValues(writer->ObjId), 3) << "small ones always count";
}

INSTANTIATE_TEST_SUITE_P(Server, NewValues, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
