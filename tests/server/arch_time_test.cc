// ARCH_TIME(text), the one way to write a time in SQL that both backends
// read alike: an ISO 8601 text as the time the archive stores (Unix seconds
// on a file, a timestamptz on a server), a text without a zone as UTC.
#include <string>

#include "tests/server/backend_fixture.h"
#include "tests/support/archive_rows.h"

namespace server_tests {
namespace {

using ORVELNetLib::DataTable;

class ArchTime : public BackendTest {
 protected:
  double Number(ORVELNetLib::ORVELNet& client, const std::string& sql) {
    listener_->Clear();
    DataTable table = client.SQLQuery(U(sql), U("T"));
    EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
    if (table.Rows().Count() != 1 || table.Columns().Count() != 1) {
      ADD_FAILURE() << "no one value";
      return -1;
    }
    return table.Rows()[0].Get<double>(0);
  }
};

TEST_P(ArchTime, FiltersGiveTheSameRowsOnBothBackends) {
  auto writer = Connect("writer");
  constexpr double kMidnight = 1710028800;  // 2024-03-10T00:00:00Z
  writer->WriteArch(test_support::ArchiveRows(*writer, U("ARCH"),
                                              {{1, kMidnight - 60, 1, 0},
                                               {1, kMidnight, 2, 0},
                                               {1, kMidnight + 60, 3, 0},
                                               {1, kMidnight + 3600, 4, 0}}),
                    true, U("WRITE_ARCH"));
  ASSERT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
  const struct {
    const char* text;
    int from;  // rows at or after it
    int at;    // rows exactly at it
  } cases[] = {
      {"2024-03-10", 3, 1},
      {"2024-03-10T00:00:00Z", 3, 1},
      {"2024-03-10 00:00", 3, 1},
      {"2024-03-10T01:00:00+01:00", 3, 1},
      {"2024-03-10T05:00+05", 3, 1},
      {"2024-03-10T00:30-0030", 1, 1},
      {"2024-03-09T23:59", 4, 1},
      {"2024-03-10T00:01:00.5", 1, 0},
      {"2024-03-10T00:00:59.999999z", 2, 0},
      {"2024-03-11", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string call = std::string("ARCH_TIME('") + c.text + "')";
    EXPECT_EQ(Number(*writer, "SELECT COUNT(*) FROM ARCH WHERE DT >= " + call), c.from);
    EXPECT_EQ(Number(*writer, "SELECT COUNT(*) FROM ARCH WHERE DT = " + call), c.at);
  }
  EXPECT_EQ(Number(*writer, "SELECT COUNT(*) FROM ARCH WHERE ARCH_TIME(NULL) IS NULL"), 4);
}

// Any other text fails the statement on both (rather than being read by the
// server's many other forms, or as nothing by SQLite's).
TEST_P(ArchTime, OtherTextsAreRefused) {
  auto reader = Connect("reader");
  for (const char* text : {"March 10 2024", "2024-3-10", "2024-03-10T25:00", "2024-02-30", "now",
                           "2024-03-10T12", "2024-03-10Z", "1710028800", ""}) {
    SCOPED_TRACE(text);
    listener_->Clear();
    reader->SQLQuery(U(std::string("SELECT ARCH_TIME('") + text + "') AS t"), U("T"));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_NE(ErrorTexts()[0].find("ARCH_TIME: the text is not an ISO 8601 time"),
              std::string::npos)
        << ErrorTexts()[0];
    EXPECT_EQ(ErrorCodes()[0], 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ArchTime, ::testing::Values(Store::Sqlite, Store::Postgres),
                         StoreName);

}  // namespace
}  // namespace server_tests
