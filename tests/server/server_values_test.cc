// What the server keeps and what it gives back: the archive takes only the
// times its reads can give back, a fraction of a second included, and every
// PostgreSQL type reads as a value (a cell of its own code, else the
// server's own text of it), never as the bytes of its binary form.
#include <cmath>
#include <ctime>
#include <string>

#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"
#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
namespace pg = zelmde_engine::postgres;

class ServerValues : public BackendTest {
 protected:
  // A raw libpq connection as a test user.
  pg::PgConnection Raw(const std::string& user) {
    const pg::ServerLogin& login = db().login();
    return pg::PgConnection::Open(
        pg::ConnectOptions(login.address, db().UserName(user), TestDatabase::Password(user)));
  }
  // One archive value of `id` at Unix second `whole` plus `ticks` (100 ns).
  static DataTable OneValue(ORVELNetLib::ORVELNet& client, std::int32_t id, std::int64_t whole,
                            std::int64_t ticks) {
    DataTable table(U("ARCH"));
    table.Columns().Add(U("ID"), CellType::Int32);
    table.Columns().Add(U("DT"), CellType::DateTime);
    table.Columns().Add(U("VAL"), CellType::Double);
    auto row = table.NewRow();
    row.Set(0, id);
    row.Set(1, DateTime(client.UnixTimeToDateTime(whole).Ticks() + ticks));
    row.Set(2, 1.5);
    return table;
  }
  static std::size_t Count(pg::PgConnection& connection, std::int32_t id) {
    pg::PgParams params;
    params.Int4(id);
    return std::stoull(
        connection.Exec("SELECT count(*) FROM arch WHERE id = $1", params, true).Text(0, 0));
  }
};

// The archive takes a time its reads give back (Unix seconds within 32 bits,
// to the microsecond) and refuses any other with a constraint error naming
// the range, by WRITE_ARCH, by new rows and by SQL alike (a fraction only by
// SQL: the library sends whole seconds); what it took reads
// back exactly: whole seconds as date-times, a fraction as Unix seconds in a
// double (code 11).
TEST_P(ServerValues, TheArchiveTakesOnlyTimesItsReadsGiveBack) {
  auto writer = Connect("writer");
  pg::PgConnection raw = Raw("writer");
  const struct {
    const char* what;
    std::int64_t whole;
    std::int64_t ticks;  // 100 ns past `whole`
    bool taken;
  } cases[] = {
      {"the first second", -2147483648LL, 0, true},
      {"the last second", 2147483647LL, 0, true},
      {"a quarter of a second", 1700000000, 2500000, true},
      {"a microsecond before the end", 2147483647LL, 9999990, true},
      {"one second before the first", -2147483649LL, 0, false},
      {"one second after the last", 2147483648LL, 0, false},
      {"2040-01-01", 2208988800LL, 0, false},
      {"1800-01-01", -5364662400LL, 0, false},
  };
  std::int32_t id = 0;
  for (const auto& c : cases) {
    for (const char* form : {"WRITE_ARCH", "new rows", "SQL"}) {
      // The library sends whole seconds: a fraction comes only by SQL.
      if (c.ticks != 0 && std::string(form) != "SQL") continue;
      SCOPED_TRACE(std::string(c.what) + " by " + form);
      listener_->Clear();
      ++id;
      const double seconds = static_cast<double>(c.whole) + static_cast<double>(c.ticks) / 1e7;
      std::string refusal;
      if (std::string(form) == "SQL") {
        pg::PgParams params;
        params.Int4(id);
        params.Float8(seconds);
        try {
          raw.Exec("INSERT INTO arch (id, dt, val) VALUES ($1, to_timestamp($2), 1.5)", params);
        } catch (const pg::PgError& error) {
          refusal = error.what();
        }
      } else {
        writer->WriteArch(OneValue(*writer, id, c.whole, c.ticks),
                          std::string(form) == "WRITE_ARCH", U("WRITE_ARCH"));
        if (!ErrorTexts().empty()) {
          EXPECT_EQ(ErrorCodes()[0], 6) << "a constraint error";
          refusal = ErrorTexts()[0];
        }
      }
      if (!c.taken) {
        EXPECT_NE(refusal.find("dt within 1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC"),
                  std::string::npos)
            << refusal;
        EXPECT_EQ(Count(raw, id), 0u);
        continue;
      }
      EXPECT_EQ(refusal, "");
      DataTable back =
          writer->ProcQueryPeriod(id, writer->UnixTimeToDateTime(c.whole),
                                  writer->UnixTimeToDateTime(c.whole + 1), U("ARCH"), 10);
      EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
      ASSERT_EQ(back.Rows().Count(), 1u);
      ASSERT_EQ(back.Columns().Count(), 4);
      if (c.ticks == 0) {
        ASSERT_EQ(back.Columns()[1].Type(), CellType::DateTime);
        EXPECT_EQ(back.Rows()[0].Get<DateTime>(1), writer->UnixTimeToDateTime(c.whole));
      } else {
        ASSERT_EQ(back.Columns()[1].Type(), CellType::Double) << "Unix seconds with the fraction";
        EXPECT_DOUBLE_EQ(back.Rows()[0].Get<double>(1), seconds);
      }
    }
  }
}

// A row another client writes with now() (microseconds) reads back through
// both archive reads and SQL, with its fraction, instead of failing the read
// of every range over it.
TEST_P(ServerValues, ARowWrittenWithNowReadsBack) {
  auto reader = Connect("reader");
  pg::PgConnection raw = Raw("writer");
  raw.Exec("INSERT INTO arch (id, dt, val) VALUES (7, now() - interval '0.25 s', 3.5)");
  const double written =
      std::stod(raw.Exec("SELECT extract(epoch FROM dt)::text FROM arch WHERE id = 7").Text(0, 0));
  ASSERT_NE(written, std::floor(written)) << "now() has a fraction here";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));

  DataTable range = reader->ProcQueryPeriod(7, reader->UnixTimeToDateTime(now - 3600),
                                            reader->UnixTimeToDateTime(now + 3600), U("ARCH"), 10);
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  ASSERT_EQ(range.Rows().Count(), 1u);
  ASSERT_EQ(range.Columns()[1].Type(), CellType::Double);
  EXPECT_DOUBLE_EQ(range.Rows()[0].Get<double>(1), written);
  EXPECT_EQ(range.Rows()[0].Get<double>(2), 3.5);

  std::int32_t ids[] = {7};
  DataTable latest = reader->ProcQuery(ids, now + 3600, U("ARCH"));
  ASSERT_EQ(latest.Rows().Count(), 1u);
  EXPECT_DOUBLE_EQ(latest.Rows()[0].Get<double>(1), written);

  DataTable sql = reader->SQLQuery(U("SELECT dt FROM arch WHERE id = 7"), U("T"));
  ASSERT_EQ(sql.Rows().Count(), 1u);
  EXPECT_DOUBLE_EQ(sql.Rows()[0].Get<double>(0), written);
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
}

// Every type reads as a value: the types with a cell code in it, times
// beyond what a date-time carries as Unix seconds (code 11), and every other
// type as the server's own text, as psql shows it.
TEST_P(ServerValues, EveryTypeReadsAsAValue) {
  auto admin = Connect("admin");
  admin->SQLQuery(U("CREATE TYPE mood AS ENUM ('calm', 'busy')"), U("X"));
  admin->SQLQuery(U("CREATE TYPE pair AS (a integer, b text)"), U("X"));
  ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  const struct {
    const char* expression;
    CellType type;
    std::string text;   // for String cells
    double number = 0;  // for Double cells
  } cases[] = {
      {"'1 hour'::interval", CellType::String, "01:00:00"},
      {"interval '31 days'", CellType::String, "31 days"},
      {"interval '1 year 2 months 3 days 04:05:06.5'", CellType::String,
       "1 year 2 mons 3 days 04:05:06.5"},
      {"ARRAY[1, 2]", CellType::String, "{1,2}"},
      {"ARRAY[['a b', NULL], ['c', '\"']]", CellType::String, "{{\"a b\",NULL},{c,\"\\\"\"}}"},
      {"ARRAY[1.5, 2]::float8[]", CellType::String, "{1.5,2}"},
      {"'12:30'::time", CellType::String, "12:30:00"},
      {"'12:30:15.25'::time", CellType::String, "12:30:15.25"},
      {"'12:30+02'::timetz", CellType::String, "12:30:00+02"},
      {"'6d9f1d8e-3c4b-4a2e-9f10-0123456789ab'::uuid", CellType::String,
       "6d9f1d8e-3c4b-4a2e-9f10-0123456789ab"},
      {"'192.168.0.1/24'::inet", CellType::String, "192.168.0.1/24"},
      {"B'101'", CellType::String, "101"},
      {"point(1, 2)", CellType::String, "(1,2)"},
      {"'busy'::mood", CellType::String, "busy"},
      {"ROW(4, 'x y')::pair", CellType::String, "(4,\"x y\")"},
      {"ROW(1, 'a b', NULL, '')", CellType::String, "(1,\"a b\",,\"\")"},
      {"ROW(ROW(1, 2), 'q\"', interval '1 day')", CellType::String,
       "(\"(1,2)\",\"q\"\"\",\"1 day\")"},
      {"ARRAY[ROW(1, 2)]", CellType::String, "{\"(1,2)\"}"},
      {"ARRAY[[ROW(1, 'a b'), NULL], [ROW(2, ''), ROW(NULL, NULL)]]", CellType::String,
       R"x({{"(1,\"a b\")",NULL},{"(2,\"\")","(,)"}})x"},
      {"ROW(ARRAY[ROW(1, 'x\"y')], 3)", CellType::String,
       R"x(("{""(1,\\""x\\""\\""y\\"")""}",3))x"},
      {"'{\"a\": 1}'::jsonb", CellType::String, "{\"a\": 1}"},
      {"'2024-03-01 12:00:00+00'::timestamptz", CellType::DateTime, ""},
      {"'2024-03-01 12:00:00.25+00'::timestamptz", CellType::Double, "", 1709294400.25},
      {"'2040-01-01 00:00:00+00'::timestamptz", CellType::Double, "", 2208988800.0},
      {"'1800-01-01 00:00:00'::timestamp", CellType::Double, "", -5364662400.0},
      {"'2040-01-01'::date", CellType::Double, "", 2208988800.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    listener_->Clear();
    DataTable table = admin->SQLQuery(U(std::string("SELECT ") + c.expression + " AS v"), U("T"));
    ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
    ASSERT_EQ(table.Rows().Count(), 1u);
    ASSERT_EQ(table.Columns()[0].Type(), c.type);
    if (c.type == CellType::String) {
      EXPECT_EQ(Narrow(table.Rows()[0].Get<std::u16string>(0)), c.text);
    } else if (c.type == CellType::Double) {
      EXPECT_EQ(table.Rows()[0].Get<double>(0), c.number);
    } else {
      EXPECT_EQ(table.Rows()[0].Get<DateTime>(0), admin->UnixTimeToDateTime(1709294400));
    }
  }

  // now() has a fraction: Unix seconds now, in a double.
  listener_->Clear();
  DataTable now = admin->SQLQuery(U("SELECT now() AS t"), U("T"));
  ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  ASSERT_EQ(now.Columns()[0].Type(), CellType::Double);
  EXPECT_NEAR(now.Rows()[0].Get<double>(0), static_cast<double>(std::time(nullptr)), 600);

  // An interval between archive times, of many rows and nulls.
  admin->SQLQuery(U("INSERT INTO arch (id, dt, val) VALUES (1, '2024-03-01', 1), "
                    "(1, '2024-04-01', 2), (2, '2024-03-01', 3)"),
                  U("X"));
  DataTable spans = admin->SQLQuery(
      U("SELECT id, max(dt) - min(dt) AS span, NULLIF(max(dt) - min(dt), interval '0') AS "
        "moved FROM arch GROUP BY id ORDER BY id"),
      U("T"));
  ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  ASSERT_EQ(spans.Rows().Count(), 2u);
  ASSERT_EQ(spans.Columns()[1].Type(), CellType::String);
  EXPECT_EQ(Narrow(spans.Rows()[0].Get<std::u16string>(1)), "31 days");
  EXPECT_EQ(Narrow(spans.Rows()[1].Get<std::u16string>(1)), "00:00:00");
  EXPECT_TRUE(spans.Rows()[1].IsNull(2));
}

// The server makes a text in a savepoint of the block: a value it does not
// take back (pg_node_tree, the catalog's expression trees) stays bytes, and
// the block's other statements still commit.
TEST_P(ServerValues, AValueWithoutATextLeavesTheBlockWhole) {
  auto writer = Connect("writer");
  DataTable table =
      writer->SQLQuery(U("INSERT INTO arch (id, dt, val) VALUES (9, '2024-03-01', 1); "
                         "SELECT ev_action FROM pg_catalog.pg_rewrite LIMIT 1"),
                       U("T"));
  EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  ASSERT_EQ(table.Rows().Count(), 1u);
  EXPECT_EQ(table.Columns()[0].Type(), CellType::ByteArray);
  pg::PgConnection raw = Raw("writer");
  EXPECT_EQ(Count(raw, 9), 1u) << "the insert before it committed";
}

INSTANTIATE_TEST_SUITE_P(Server, ServerValues, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
