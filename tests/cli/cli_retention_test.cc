// orvel retention: setting, showing and removing an archive's limit, the
// roles it needs, and --expire deleting only what is older than the limit.
#include <string>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

// Runs orvel commands through the fixture's helpers and compares what they print, in full or by a
// telling part. A limit is set for one table with --keep, listed as CSV, and applied by a separate
// --expire call, so the tests read the list or the stored rows again afterwards. Ok serves the
// commands that must succeed, Orvel those whose exit status or error text is examined.
class OrvelRetention : public OrvelCli {};

TEST_F(OrvelRetention, SetsShowsAndRemovesALimit) {
  EXPECT_EQ(Lines(Ok({"retention", "--format", "csv"})),
            std::vector<std::string>{"TABLE,KEEP_DAYS"});
  // The days may be written with or without the d, and the message repeats the table's name as
  // typed. The second call replaces the first limit: the list then holds one row, ARCH,30, under
  // the upper-case name.
  EXPECT_EQ(Ok({"retention", "ARCH", "--keep", "730d"}), "ARCH keeps values newer than 730 days\n");
  EXPECT_EQ(Ok({"retention", "arch", "--keep", "30"}), "arch keeps values newer than 30 days\n");
  EXPECT_EQ(Lines(Ok({"retention", "arch", "--format", "csv"})),
            (std::vector<std::string>{"TABLE,KEEP_DAYS", "ARCH,30"}));
  EXPECT_EQ(Ok({"retention", "ARCH", "--keep", "none"}), "ARCH keeps every value\n");
  EXPECT_EQ(Lines(Ok({"retention", "--format", "csv"})),
            std::vector<std::string>{"TABLE,KEEP_DAYS"});
}

TEST_F(OrvelRetention, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {{"retention", "ARCH", "--keep", "2y"}, "--keep takes a number of days"},
           {{"retention", "ARCH", "--keep", "0d"}, "1 to 1000000 days"},
           {{"retention", "--keep", "30d"}, "--keep needs the archive table"},
           {{"retention", "T_CALC", "--keep", "30d"}, "not an archive table"},
           {{"retention", "NOPE", "--keep", "30d"}, "there is no archive table named NOPE"},
           {{"retention", "ARCH", "--keep", "30d", "--expire"}, "two commands"},
       }) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    ProcessResult result = Orvel(c.args);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  // A refusal must leave no limit behind, so the list is still the bare header.
  EXPECT_EQ(Lines(Ok({"retention", "--format", "csv"})),
            std::vector<std::string>{"TABLE,KEEP_DAYS"});
}

TEST_F(OrvelRetention, AWriterExpiresOnlyValuesOlderThanTheLimitAndMayNotSetIt) {
  const std::filesystem::path pw = WriteFile("writer.pw", "writer-secret\n");
  Ok({"user", "add", "writer", "--role", "writer", "--new-password-file", pw.string()});
  // Each ID gets one value past 30 days and one within: ages 40 and 20 days for ID 1, 31 and 0 for
  // ID 2. The limit set below must therefore delete values 1 and 3 and keep 2 and 4.
  Ok({"sql",
      "INSERT INTO ARCH (ID, DT, VAL) VALUES (1, unixepoch() - 40 * 86400, 1),"
      " (1, unixepoch() - 20 * 86400, 2), (2, unixepoch() - 31 * 86400, 3), (2, unixepoch(), 4)"});
  auto asWriter = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--user", "writer", "--password-file", pw.string()});
    return Orvel(args);
  };
  ProcessResult refused = asWriter({"retention", "ARCH", "--keep", "30d"});
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_NE(refused.err.find("needs the role admin"), std::string::npos) << refused.err;
  // Without a limit, expiry deletes nothing.
  EXPECT_EQ(asWriter({"retention", "--expire"}).out, "");
  EXPECT_EQ(CountRows("ARCH"), 4);
  Ok({"retention", "ARCH", "--keep", "30d"});
  ProcessResult expired = asWriter({"retention", "--expire"});
  ASSERT_EQ(expired.exitStatus, 0) << expired.err;
  EXPECT_NE(expired.out.find("ARCH: deleted 2 values before "), std::string::npos) << expired.out;
  EXPECT_EQ(Lines(Ok({"sql", "SELECT VAL FROM ARCH ORDER BY VAL", "--format", "csv"})),
            (std::vector<std::string>{"VAL", "2", "4"}));
}

}  // namespace
}  // namespace orvel_test
