// SQLQuery, ProcQuery and ProcQueryPeriod: the one block each runs, the
// texts and fields it sends, and that the array and the copies are released
// on every path.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvelnet/table/data_table.h"
#include "orvelnet/text/ansi.h"
#include "tests/unit/query/query_fixture.h"

namespace query_test {
namespace {

using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using ORVELNetLib::ORVELNet;

// One call of one of the three queries.
struct QueryCall {
  std::string label;
  // Takes the client as a parameter because the cases are built apart from any fixture; each test
  // passes in the client that its own SetUp made.
  std::function<DataTable(ORVELNet&)> run;
  // The name the resulting table must carry, also when the request is unanswered or no array is
  // created.
  std::u16string tableName;
  // The calls between the block's begin and its post.
  std::vector<std::string> request;
};

// googletest finds this overload through the argument's namespace and prints the label, since the
// std::function member has no readable form.
void PrintTo(const QueryCall& c, std::ostream* os) { *os << c.label; }

// Both seconds values hold in UTC, the zone the fixture sets. From 12:30:45 to the next midnight
// is 11:29:15, or 41355 seconds, and 1276605045 + 41355 = 1276646400.
const DateTime kBegin = DateTime::FromParts(2010, 6, 15, 12, 30, 45);  // 1276605045
const DateTime kEnd = DateTime::FromParts(2010, 6, 16);                // 1276646400

std::vector<QueryCall> QueryCalls() {
  // The lambdas capture these lists by value: they run long after this function has returned, when
  // a reference would dangle.
  const std::vector<std::int32_t> none;
  const std::vector<std::int32_t> three = {11, -2, 33};
  const std::vector<std::int32_t> one = {9};
  // In the expected strings u32 7 is the fixture's kObjId, and pointers print only as ptr. For the
  // wide dt cases, 2^32 + 5 keeps its low half, 5, while 2^31 sets the sign bit and becomes
  // -2147483648. The period cases send their times as doubles instead. The second one passes the
  // end before the beginning and a limit of -5, and expects both to go out as given, neither
  // swapped nor clamped.
  return {
      {"SqlQuery",
       [](ORVELNet& c) { return c.SQLQuery(u"SELECT * FROM X", u"ARCH"); },
       u"ARCH",
       {R"(mMDBCliSql(u32 7, "SELECT * FROM X", "ARCH", ptr, false, false))"}},
      {"SqlQueryEmptyTexts",
       [](ORVELNet& c) { return c.SQLQuery(u"", u""); },
       u"",
       {R"(mMDBCliSql(u32 7, "", "", ptr, false, false))"}},
      // Without identifiers the procedure still runs, with no fields.
      {"ProcQueryNoIds",
       [none](ORVELNet& c) { return c.ProcQuery(none, 100, u"ARCH"); },
       u"ARCH",
       {R"(mMDBCliProc(u32 7, "READ_ARCH", "TABLE_NAME=ARCH", ptr, false, false))"}},
      {"ProcQueryThreeIds",
       [three](ORVELNet& c) { return c.ProcQuery(three, 100, u"ARCH"); },
       u"ARCH",
       {R"(mMDBCliProc(u32 7, "READ_ARCH", "TABLE_NAME=ARCH", ptr, false, false))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 11))", R"(mMDBCliFldUnixDT(u32 7, "DT", i32 100))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 -2))", R"(mMDBCliFldUnixDT(u32 7, "DT", i32 100))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 33))", R"(mMDBCliFldUnixDT(u32 7, "DT", i32 100))"}},
      // dt travels as its low 32 bits, read as signed.
      {"ProcQueryDtAbove32Bits",
       [one](ORVELNet& c) { return c.ProcQuery(one, (std::int64_t{1} << 32) + 5, u"A"); },
       u"A",
       {R"(mMDBCliProc(u32 7, "READ_ARCH", "TABLE_NAME=A", ptr, false, false))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 9))", R"(mMDBCliFldUnixDT(u32 7, "DT", i32 5))"}},
      {"ProcQueryDtTwoTo31",
       [one](ORVELNet& c) { return c.ProcQuery(one, std::int64_t{1} << 31, u"A"); },
       u"A",
       {R"(mMDBCliProc(u32 7, "READ_ARCH", "TABLE_NAME=A", ptr, false, false))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 9))",
        R"(mMDBCliFldUnixDT(u32 7, "DT", i32 -2147483648))"}},
      {"ProcQueryNegativeDt",
       [one](ORVELNet& c) { return c.ProcQuery(one, -1, u"A"); },
       u"A",
       {R"(mMDBCliProc(u32 7, "READ_ARCH", "TABLE_NAME=A", ptr, false, false))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 9))", R"(mMDBCliFldUnixDT(u32 7, "DT", i32 -1))"}},
      {"ProcQueryEmptyTableName",
       [one](ORVELNet& c) { return c.ProcQuery(one, 0, u""); },
       u"",
       {R"(mMDBCliProc(u32 7, "READ_ARCH", "TABLE_NAME=", ptr, false, false))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 9))", R"(mMDBCliFldUnixDT(u32 7, "DT", i32 0))"}},
      {"ProcQueryPeriod",
       [](ORVELNet& c) { return c.ProcQueryPeriod(5, kBegin, kEnd, u"ARCH", 100); },
       u"ARCH",
       {R"(mMDBCliProc(u32 7, "READ_ARCH_RANGE", "NAME=READ_ARCH\x0d\x0aTABLE_NAME=ARCH", ptr, false, false))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 5))",
        R"(mMDBCliFldDouble(u32 7, "DT_BEG", f64 1276605045))",
        R"(mMDBCliFldDouble(u32 7, "DT_END", f64 1276646400))",
        R"(mMDBCliFldInt(u32 7, "LIM", i32 100))"}},
      {"ProcQueryPeriodEmptyTableName",
       [](ORVELNet& c) { return c.ProcQueryPeriod(-1, kEnd, kBegin, u"", -5); },
       u"",
       {R"(mMDBCliProc(u32 7, "READ_ARCH_RANGE", "NAME=READ_ARCH\x0d\x0aTABLE_NAME=", ptr, false, false))",
        R"(mMDBCliFldInt(u32 7, "ID", i32 -1))",
        R"(mMDBCliFldDouble(u32 7, "DT_BEG", f64 1276646400))",
        R"(mMDBCliFldDouble(u32 7, "DT_END", f64 1276605045))",
        R"(mMDBCliFldInt(u32 7, "LIM", i32 -5))"}},
  };
}

// Every case of the table goes through each TEST_P below, so a new entry must also hold for the
// unanswered, duplicate-name and no-array paths.
class QueryCallTest : public QueryTest, public ::testing::WithParamInterface<QueryCall> {};

TEST_P(QueryCallTest, RunsOneBlockThenConvertsAndDestroysTheArray) {
  const QueryCall& q = GetParam();
  // Code 4 is read with MDRGetAsInt, so one field and one record give exactly one getter call in
  // the trace below.
  fake().QueueArrayContents({{{"V", 4}}, {{std::int32_t{42}}}});

  const DataTable table = q.run(client());

  // The array is created before the block begins, because the request inside the block already
  // carries its pointer.
  std::vector<std::string> expected = {"MDACreate(ptr)", "mMDBCliBlockBeg(u32 7, i32 0)"};
  expected.insert(expected.end(), q.request.begin(), q.request.end());
  // The block has ended before the first descriptor is fetched, and the array outlives the last
  // cell read. Moving the destroy earlier would leave the conversion reading a dead array.
  expected.insert(expected.end(),
                  {"mMDBCliPost(u32 7)", "mMDBCliBlockEnd(u32 7, true, true)",
                   "MDRTypFldN(ptr, u32 0, ptr)", "MDARecCount(ptr)", "MDARec(ptr, i32 0, i32 0)",
                   "MDRGetAsInt(ptr, ptr, ptr)", "MDADestroy(ptr)"});
  // The whole trace is compared, so an extra, missing or reordered native call fails the test.
  EXPECT_EQ(fake().CallStrings(), expected);

  // One array throughout: the one the request filled is converted and destroyed.
  const auto request = fake().Calls()[2];
  // Guards the index 3 below. In both mMDBCliSql and mMDBCliProc the array pointer is the fourth
  // argument, after the id and two texts.
  ASSERT_GE(request.args.size(), 4u);
  const void* array = request.args[3].pointer;
  EXPECT_NE(array, nullptr);
  // The trace shows every pointer as ptr and cannot tell two arrays apart, so identity is checked
  // on the recorded addresses.
  EXPECT_EQ(fake().CallsTo("MDARecCount").at(0).args.at(0).pointer, array);
  EXPECT_EQ(fake().CallsTo("MDADestroy").at(0).args.at(0).pointer, array);
  ExpectResourcesReleased();

  // These reads happen after MDADestroy, so the table must hold its values without the array.
  EXPECT_EQ(table.TableName(), q.tableName);
  ASSERT_EQ(table.Columns().Count(), 1);
  ASSERT_EQ(table.Rows().Count(), 1u);
  EXPECT_EQ(table.Rows()[0].Get<std::int32_t>(u"V"), 42);
}

// A request that nothing answers leaves the array as MDACreate made it: the
// answer is an empty table of the requested name.
TEST_P(QueryCallTest, UnansweredRequestGivesAnEmptyTableOfItsName) {
  const QueryCall& q = GetParam();

  // Nothing was queued with QueueArrayContents, so the request has no contents to put in the
  // array.
  const DataTable table = q.run(client());

  EXPECT_EQ(table.TableName(), q.tableName);
  EXPECT_EQ(table.Columns().Count(), 0);
  EXPECT_EQ(table.Rows().Count(), 0u);
  ExpectResourcesReleased();
}

// The conversion's error reaches the caller only after the array has been
// destroyed and the copies released.
TEST_P(QueryCallTest, DuplicateFieldNamesThrowAfterTheArrayIsDestroyed) {
  const QueryCall& q = GetParam();
  // The two fields differ in code, 4 and 7, so the clash comes from the name alone.
  fake().QueueArrayContents({{{"A", 4}, {"A", 7}}, {{std::int32_t{1}, AnsiText("x")}}});

  EXPECT_THROW(q.run(client()), ORVELNetLib::DuplicateNameException);

  const auto calls = fake().CallStrings();
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was
  // recorded.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "MDADestroy(ptr)");
  EXPECT_EQ(fake().CallsTo("MDACreate").size(), 1u);
  EXPECT_EQ(fake().CallsTo("MDADestroy").size(), 1u);
  // The block ends once although the call throws: the conversion that fails only starts after the
  // block's end.
  EXPECT_EQ(fake().CallsTo("mMDBCliBlockEnd").size(), 1u);
  ExpectResourcesReleased();
}

// Should MDACreate deliver no array, nothing is destroyed and the answer is
// still a table of the requested name.
TEST_P(QueryCallTest, NoArrayFromMDACreateGivesAnEmptyTable) {
  const QueryCall& q = GetParam();
  zelmde_fake::Fault noArray;
  // MDACreate then leaves its out pointer unwritten, so the client must see that no array came.
  noArray.skipOutValue = true;
  fake().InjectFault("MDACreate", noArray);

  const DataTable table = q.run(client());

  EXPECT_EQ(table.TableName(), q.tableName);
  EXPECT_EQ(table.Columns().Count(), 0);
  EXPECT_TRUE(fake().CallsTo("MDADestroy").empty());
  // The block still has to be closed, even with no array to receive an answer.
  EXPECT_EQ(fake().CallsTo("mMDBCliBlockEnd").size(), 1u);
  EXPECT_EQ(fake().LiveArrays(), 0);
}

// The label becomes part of the test name, so labels must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Queries, QueryCallTest, ::testing::ValuesIn(QueryCalls()),
                         [](const auto& info) { return info.param.label; });

// Texts of the host travel as ANSI copies of the system code page.
TEST_F(QueryTest, TextsTravelAsAnsiCopies) {
  // Characters outside ASCII show whether a conversion took place. The expected bytes come from
  // ToAnsi, so the checks follow whatever code page is active.
  const std::u16string sql = u"SELECT '\u0416'";
  const std::u16string name = u"\u0416\u0443";
  client().SQLQuery(sql, name);
  const std::vector<std::int32_t> one = {1};
  client().ProcQuery(one, 0, name);
  client().ProcQueryPeriod(1, kBegin, kEnd, name, 1);

  // Argument 0 is the object id, so the statement is argument 1 and the table name argument 2.
  const auto sqlCall = fake().CallsTo("mMDBCliSql").at(0);
  EXPECT_EQ(sqlCall.args.at(1).bytes, ORVELNetLib::ToAnsi(sql));
  EXPECT_EQ(sqlCall.args.at(2).bytes, ORVELNetLib::ToAnsi(name));
  const auto procCalls = fake().CallsTo("mMDBCliProc");
  ASSERT_EQ(procCalls.size(), 2u);
  // Index 0 is the ProcQuery call and index 1 the ProcQueryPeriod call, in the order made above.
  // The name is expected inside the parameter text, behind its key.
  EXPECT_EQ(procCalls[0].args.at(2).bytes, ORVELNetLib::ToAnsi(u"TABLE_NAME=" + name));
  EXPECT_EQ(procCalls[1].args.at(2).bytes,
            ORVELNetLib::ToAnsi(u"NAME=READ_ARCH\r\nTABLE_NAME=" + name));
  ExpectResourcesReleased();
}

}  // namespace
}  // namespace query_test
