// The engine splits an SQL text into statements as PostgreSQL reads it:
// quotes of every kind, dollar quotes, nested comments, parentheses and a
// routine's BEGIN ... END body hold their semicolons, and parameters inside
// them stay text.
#include <string>

#include "tests/server/backend_fixture.h"

namespace server_tests {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;

class ServerSqlText : public BackendTest {};

TEST_P(ServerSqlText, TextsSplitAsPostgresReadsThem) {
  auto admin = Connect("admin");
  const struct {
    const char* sql;
    const char* answer;  // the one cell of the last statement's one row
  } cases[] = {
      {"SELECT E'a''b\\';c' AS t", "a'b';c"},
      {"SELECT e'\\\\;' AS t", "\\;"},
      {"SELECT 'a\\' || ';' AS t", "a\\;"},
      {"SELECT 'it''s;' AS t", "it's;"},
      {"SELECT \"x;y\" AS t FROM (SELECT 'q' AS \"x;y\") s", "q"},
      {"SELECT $$a;b$$ AS t", "a;b"},
      {"SELECT $f$ $$;$$ $f$ AS t", " $$;$$ "},
      {"SELECT 'x' /* ; /* nested ; */ still ; */ || 'y' AS t", "xy"},
      {"SELECT 'a' -- ; a comment\n || 'b' AS t", "ab"},
      {"SELECT ':x;' AS t", ":x;"},
      {"SELECT 1 AS t; SELECT 'second' AS t", "second"},
      {"DO $$ BEGIN PERFORM 1; PERFORM 2; END $$; SELECT 'done' AS t", "done"},
      {"CREATE FUNCTION two() RETURNS text LANGUAGE sql BEGIN ATOMIC SELECT 'one;'; SELECT "
       "CASE WHEN true THEN 'two;' END; END; SELECT two() AS t",
       "two;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    listener_->Clear();
    DataTable table = admin->SQLQuery(U(c.sql), U("T"));
    ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
    ASSERT_EQ(table.Rows().Count(), 1u);
    ASSERT_EQ(table.Columns().Count(), 1);
    ASSERT_EQ(table.Columns()[0].Type(), CellType::String);
    EXPECT_EQ(Narrow(table.Rows()[0].Get<std::u16string>(0)), c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(Server, ServerSqlText, ::testing::Values(Store::Postgres), StoreName);

}  // namespace
}  // namespace server_tests
