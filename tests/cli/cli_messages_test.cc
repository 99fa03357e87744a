// What orvel says when a user gets something wrong, word for word: the
// command line (what was given, what was expected, the nearest option or
// command), CSV files (which delimiter a file seems to use, a missing header,
// the first bad lines with their numbers) and the connection options.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

// One wrong command line with the exact stderr it must give. The tests compare the whole text, so
// a changed bracket or one extra line fails the row.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string err;  // stderr, whole
};

// Adds Relative() to the command-line fixture, so that messages naming a file in the temporary
// folder can be compared with fixed text.
class OrvelMessages : public OrvelCli {
 protected:
  // `text` with the temporary folder's path left out of file names.
  std::string Relative(std::string text) const {
    // The slash goes with the folder, so a path such as folder/in.csv:1 is reduced to in.csv:1.
    const std::string folder = dir_.string() + "/";
    // The folder text holds at least the slash, so each erase shortens the text and the loop ends
    // even when a message names several files.
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
      text.erase(at, folder.size());
    return text;
  }
};

// A wrong command line is a usage error: exit status 2, the message on stderr and nothing on
// stdout. One run reports one mistake, the first row showing which of two wins: the unknown --form
// is named, not the --from it leaves missing.
TEST_F(OrvelMessages, TheCommandLineSaysWhatWasGivenAndWhatWasExpected) {
  // The rows also fix when a suggestion is made. --From differs from an option by letter case and
  // --tab is the start of one, so both get a hint, while --zzzzzz resembles nothing and gets none.
  // The help pointer follows the deepest command recognised, as in "orvel user add --help" for a
  // wrong role, and a mistyped top-level command has no such pointer.
  const Case cases[] = {
      {"a mistyped option, before the option it leaves missing",
       {"range", "101", "--form", "2024-03-01", "--to", "2024-03-02"},
       "orvel: range has no option --form (did you mean --from?) (see orvel range --help)\n"},
      {"an option in other letter case",
       {"range", "101", "--From", "1", "--to", "2"},
       "orvel: range has no option --From (did you mean --from?) (see orvel range --help)\n"},
      {"the start of an option",
       {"read", "101", "--at", "1", "--tab", "X"},
       "orvel: read has no option --tab (did you mean --table?) (see orvel read --help)\n"},
      {"an option like none",
       {"sql", "SELECT 1", "--zzzzzz"},
       "orvel: sql has no option --zzzzzz (see orvel sql --help)\n"},
      {"a text for a number",
       {"range", "boiler", "--from", "1", "--to", "2"},
       "orvel: range: id takes a whole number (parameter id), not \"boiler\" (see orvel range "
       "--help)\n"},
      {"one text among numbers",
       {"read", "101", "boiler", "--at", "1"},
       "orvel: read: ids takes a whole number (parameter ids), not \"boiler\" (see orvel read "
       "--help)\n"},
      {"an argument too many",
       {"range", "101", "102", "--from", "1", "--to", "2"},
       "orvel: unexpected argument \"102\" (expected: orvel range [OPTIONS] id) (see orvel range "
       "--help)\n"},
      {"a missing option",
       {"range", "101", "--to", "2"},
       "orvel: range: missing --from (start: ISO 8601 time, Unix seconds or now) (see orvel "
       "range --help)\n"},
      {"an option without its value",
       {"range", "101", "--from", "1", "--to"},
       "orvel: range: --to needs a value (end (included): ISO 8601 time, Unix seconds or now) "
       "(see orvel range --help)\n"},
      {"a missing command",
       {"user"},
       "orvel: user: missing command (one of add, remove, role, password or list) (see orvel "
       "user --help)\n"},
      {"a mistyped subcommand",
       {"user", "ad", "bob"},
       "orvel: user has no command \"ad\" (did you mean add?) (see orvel user --help)\n"},
      {"a value not among the choices",
       {"sql", "SELECT 1", "--format", "jsn"},
       "orvel: sql: --format takes table, csv or json, not \"jsn\" (did you mean json?) (see "
       "orvel sql --help)\n"},
      {"a role not among the roles",
       {"user", "add", "bob", "--role", "reeder"},
       "orvel: user add: --role takes reader, writer or admin, not \"reeder\" (did you mean "
       "reader?) (see orvel user add --help)\n"},
      {"a negative limit",
       {"range", "101", "--from", "1", "--to", "2", "--limit", "-3"},
       "orvel: range: --limit takes a whole number 0 or more, not \"-3\" (see orvel range "
       "--help)\n"},
      {"a number not above 0",
       {"listen", "ARCH", "--count", "x"},
       "orvel: listen: --count takes a number above 0, not \"x\" (see orvel listen --help)\n"},
      {"two options that exclude each other",
       {"write", "x.csv", "--rows", "--proc", "P"},
       "orvel: write: --proc and --rows cannot be given together (see orvel write --help)\n"},
      {"a mistyped command",
       {"rang", "101"},
       "orvel: unknown command \"rang\" (did you mean range?)\n"},
      {"help of a mistyped command",
       {"help", "wirte"},
       "orvel: no command \"wirte\" to show help for (did you mean write?) (see orvel help)\n"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, since the expectations below are shared by all rows and do not
    // stop the loop.
    SCOPED_TRACE(c.name);
    const auto result = Orvel(c.args, false);
    // Status 2 sets a wrong command line apart from work that was asked for correctly and then
    // failed, which the CSV tests below expect as 1.
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_EQ(result.err, c.err);
    // A script reading stdout must not take an error text for data.
    EXPECT_EQ(result.out, "");
  }
  // With no arguments there is no word to compare with a command, so the message lists the
  // commands instead. The list is part of the expected text and changes when a command is added.
  const auto nothing = Orvel({}, false);
  EXPECT_EQ(nothing.exitStatus, 2);
  EXPECT_EQ(nothing.err,
            "orvel: missing command (one of init, user, sql, read, range, write, calc, listen, "
            "demo, retention or help) (see orvel --help)\n");
}

// --host and --port are accepted only as a pair, and a server excludes a database file. These are
// usage errors too, so the status is 2.
TEST_F(OrvelMessages, AServerIsHostAndPortTogetherAndNeverBesideAFile) {
  // In the third row the message names the environment variables beside the options, because
  // either could have supplied the value. The last row uses port 0, just below the lowest port
  // allowed.
  const Case cases[] = {
      {"--host without --port",
       {"sql", "SELECT 1", "--host", "127.0.0.1"},
       "orvel: sql: --host needs --port as well (the server's port, with --host) (see orvel sql "
       "--help)\n"},
      {"--port without --host",
       {"sql", "SELECT 1", "--port", "5432"},
       "orvel: sql: --port needs --host as well (a PostgreSQL server instead of --db: "
       "server[/database]) (see orvel sql --help)\n"},
      {"--db with --host",
       {"sql", "SELECT 1", "--db", db_.string(), "--host", "127.0.0.1", "--port", "5432"},
       "orvel: sql: --db (or ORVEL_DB) and --host (or ORVEL_HOST) cannot be given together (see "
       "orvel sql --help)\n"},
      {"a port beyond the range",
       {"sql", "SELECT 1", "--host", "127.0.0.1", "--port", "0"},
       "orvel: sql: --port takes a whole number from 1 to 65535, not \"0\" (see orvel sql "
       "--help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Orvel(c.args, false);
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_EQ(result.err, c.err);
  }
  // From the environment the same.
  ProcessOptions fromEnv;
  // Starts from the fixture's environment, so ORVEL_HOST is the one thing this run adds.
  fromEnv.env = Env();
  fromEnv.env["ORVEL_HOST"] = "127.0.0.1";
  const auto hostOnly = Orvel({"sql", "SELECT 1"}, fromEnv, false);
  EXPECT_EQ(hostOnly.exitStatus, 2);
  // The message speaks of --host although the value came from ORVEL_HOST: a variable counts as its
  // option in the pairing check. Only this part of the text is compared.
  EXPECT_NE(hostOnly.err.find("--host needs --port as well"), std::string::npos) << hostOnly.err;
}

// When a header cannot be right, the message says what the file looks like and how to read it,
// instead of complaining about unknown columns. The command line itself is valid here, so the
// status is 1.
TEST_F(OrvelMessages, ACsvFileSaysWhatItSeemsToBe) {
  // A file's content, the options needed to misread it, and the message expected. The extra
  // options go after the file name.
  struct CsvCase {
    const char* name;
    std::string content;
    std::vector<std::string> extra;
    std::string err;
  };
  // A tab inside the quoted header is shown as a space and called "tab" in words, since the
  // character itself could not be seen. The third row is the reverse of the first: a comma file
  // read with ';'. A first line counts as data when it starts with a number or a time. The last
  // row has a good header, so its short line is reported by number, with "field" in the singular.
  const CsvCase cases[] = {
      {"separated by semicolons",
       "ID;DT;VAL\n1;2024-01-01;1,5\n",
       {},
       "orvel: in.csv:1: the header is one column, \"ID;DT;VAL\", which holds ';': the file seems "
       "to be separated by ';' (give --delimiter ';')\n"},
      {"separated by tabs",
       "ID\tDT\tVAL\n1\t2024-01-01\t1\n",
       {},
       "orvel: in.csv:1: the header is one column, \"ID DT VAL\", which holds tab: the file seems "
       "to be separated by tab (give --delimiter tab)\n"},
      {"separated by commas, read with ;",
       "ID,DT,VAL\n1,2024-01-01,1\n",
       {"--delimiter", ";"},
       "orvel: in.csv:1: the header is one column, \"ID,DT,VAL\", which holds ',': the file seems "
       "to be separated by ',' (give --delimiter ',')\n"},
      {"without a header",
       "101,2024-03-01T00:00:00,1\n101,2024-03-01T00:01:00,2\n",
       {},
       "orvel: in.csv:1: the first line is taken as the header of column names, but \"101\" is a "
       "value: give the file a header line first (ID,DT,VAL for the archive)\n"},
      {"without a header, a time first",
       "2024-03-01T00:00:00,101,1\n",
       {},
       "orvel: in.csv:1: the first line is taken as the header of column names, but "
       "\"2024-03-01T00:00:00\" is a value: give the file a header line first (ID,DT,VAL for the "
       "archive)\n"},
      {"one field", "ID,DT,VAL\n1\n", {}, "orvel: in.csv:2: 1 field where the header has 3\n"},
  };
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row writes its content under the same name, so all the expected messages can start
    // with in.csv.
    std::vector<std::string> args = {"write", WriteFile("in.csv", c.content).string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto result = Orvel(args);
    EXPECT_EQ(result.exitStatus, 1);
    // The message repeats the full path given on the command line, which differs between runs, so
    // it is shortened before comparing.
    EXPECT_EQ(Relative(result.err), c.err);
  }
  // Checked once after all the rows: none of the refused files may have left a value behind.
  EXPECT_EQ(CountRows("ARCH"), 0);
}

// System error texts are put in lower case after "orvel: ", as a later test checks. A file name in
// the same place must stay as it is, or the message would name a file that does not exist.
TEST_F(OrvelMessages, AFileNameStartingAnErrorKeepsItsCapital) {
  // A relative name, so that it starts the line: in the test's working folder.
  const std::filesystem::path name = "Values-" + std::to_string(::getpid()) + ".csv";
  // copy_file throws when the target already exists. The process id in the name keeps test
  // processes sharing a working folder apart.
  std::filesystem::copy_file(WriteFile("v.csv", "ID,DT,VAL\n1,x,1\n"), name);
  const auto result = Orvel({"write", name.string()});
  // Removed before the checks, so a failing one leaves no file in the working folder.
  std::filesystem::remove(name);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "orvel: " + name.string() +
                            ":2: column DT: \"x\" is not a date-time (ISO 8601 local time or Unix "
                            "seconds)\n");
}

// Bad lines are gathered rather than stopping at the first one, but only ten are printed. One bad
// line is enough to hold back the whole file, good lines included.
TEST_F(OrvelMessages, TheFirstTenBadLinesAreNamedThenHowManyMoreAndNothingIsWritten) {
  std::string csv = "ID,DT,VAL\n1,2024-01-01T00:00:00,1\n";
  // Twelve lines, 3 to 14, with a text as the value. The remainder keeps the minute to one digit
  // after the written 0, so the last two repeat minutes 00 and 01 and the value stays the only
  // thing wrong.
  for (int i = 0; i < 12; ++i) csv += "1,2024-01-01T00:0" + std::to_string(i % 10) + ":00,x\n";
  csv += "1,2024-01-01T01:00:00\n";  // line 15: 2 fields
  const auto result = Orvel({"write", WriteFile("bad.csv", csv).string()});
  EXPECT_EQ(result.exitStatus, 1);
  const auto lines = Lines(Relative(result.err));
  // An assertion, because the checks below index up to lines[10]: ten bad lines and the summary.
  ASSERT_EQ(lines.size(), 11u) << result.err;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i], "orvel: bad.csv:" + std::to_string(i + 3) +
                            ": column VAL: \"x\" is not a "
                            "finite number");
  }
  // Twelve bad values and one short line make 13. The summary counts them all, so reading went on
  // after the tenth.
  EXPECT_EQ(lines[10], "orvel: bad.csv: 13 bad lines, the first 10 shown; nothing was written");
  EXPECT_EQ(CountRows("ARCH"), 0);

  // A few: each, then how many.
  const auto few = Orvel(
      {"write", WriteFile("few.csv", "ID,DT,VAL\n1,x,1\n1,2024-01-01,1\n1,2024-01-01\n").string()});
  EXPECT_EQ(few.exitStatus, 1);
  EXPECT_EQ(Relative(few.err),
            "orvel: few.csv:2: column DT: \"x\" is not a date-time (ISO 8601 local time or Unix "
            "seconds)\n"
            "orvel: few.csv:4: 2 fields where the header has 3\n"
            "orvel: few.csv: 2 bad lines; nothing was written\n");

  // Malformed CSV ends the reading: the lines before it, then it.
  const auto malformed =
      Orvel({"write", WriteFile("m.csv", "ID,DT,VAL\n1,x,1\n1,\"2024-01-01,1\n").string()});
  // After an open quote the rest of the file belongs to one field, so later lines can no longer be
  // told apart and reading has to stop. The bad lines found earlier are still reported, and the
  // malformed one is included in the count of 2.
  EXPECT_EQ(malformed.exitStatus, 1);
  EXPECT_EQ(Relative(malformed.err),
            "orvel: m.csv:2: column DT: \"x\" is not a date-time (ISO 8601 local time or Unix "
            "seconds)\n"
            "orvel: m.csv:3: malformed CSV: a quoted field is never closed\n"
            "orvel: m.csv: 2 bad lines, reading stopped at the malformed one; nothing was "
            "written\n");
  EXPECT_EQ(CountRows("ARCH"), 0);
}

// The command line and the file are both valid, so the mistake shows only when the write is tried:
// status 1, and the message names the table as the user typed it.
TEST_F(OrvelMessages, AWriteToATableThatIsNotThereNamesIt) {
  const auto csv = WriteFile("v.csv", "ID,DT,VAL\n1,2024-01-01T00:00:00,1\n");
  const auto result = Orvel({"write", csv.string(), "--table", "ARHC"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "orvel: write to ARHC failed: there is no archive table named ARHC (error 2)\n");
}

// A full disk needs a small file system of its own (a tmpfs, which root can
// mount).
TEST_F(OrvelMessages, ASystemErrorReadsInLowerCaseAfterOrvel) {
  // Mounted inside the test's own folder, apart from the database, so that only the plot meets a
  // full disk.
  const std::filesystem::path mountPoint = dir_ / "small";
  std::filesystem::create_directory(mountPoint);
  // 64 KiB fills in a few writes. Mounting needs privileges, and without them the test is skipped,
  // not failed.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  }
  // Unmounts on every way out of the test, including a failed assertion, which returns early. It
  // is declared after the mount has succeeded, so a skipped test unmounts nothing. MNT_DETACH
  // works even while something still has a file open there.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  {
    // The inner block closes the file before orvel runs, so everything the stream held has been
    // tried on the disk by then.
    std::ofstream filler(mountPoint / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The stream turns false at the first write that fails, which here means that the space is
    // used up.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  // Stores one value for the plots to draw, so that the failure can come from writing the picture.
  Ok({"write", WriteFile("v.csv", "ID,DT,VAL\n1,2024-01-01T00:00:00,1\n").string()});
  // Both picture formats are tried, because a PNG is drawn through cairo and an SVG is not: the
  // same error must come out of two ways of writing.
  for (const char* name : {"day.svg", "day.png"}) {
    SCOPED_TRACE(name);
    const auto plot = (mountPoint / name).string();
    const auto result = Orvel(
        {"range", "1", "--from", "2024-01-01", "--to", "2024-01-02", "--plot", plot, "--quiet"});
    EXPECT_EQ(result.exitStatus, 1);
    // The first line: a sanitizer build's leak checker may report its suppressions after it.
    ASSERT_FALSE(result.err.empty());
    // The system's own text begins with a capital, "No space left on device". It stands in the
    // middle of a line here, so orvel lowers the first letter.
    EXPECT_EQ(Lines(result.err).front(),
              "orvel: cannot write " + plot + ": no space left on device");
  }
}

// What bash offers after the words typed so far, through the script that
// `cmake --install` puts in share/bash-completion/completions/orvel.
class OrvelCompletion : public OrvelCli {
 protected:
  // Does what bash does on Tab: loads the script, sets the words and the position of the cursor,
  // calls _orvel, then prints what it left in COMPREPLY, one offer a line.
  std::string Complete(const std::vector<std::string>& words) {
    // The script is made by orvel on the first call and reused by later calls in the same test.
    if (script_.empty()) {
      script_ = WriteFile("orvel.bash", Ok({"--bash-completion"})).string();
    }
    std::string array;
    // Single quotes keep "SELECT 1", ";" and an empty word as one array element each, so a word
    // given here must not contain a single quote.
    for (const auto& word : words) array += " '" + word + "'";
    ProcessOptions options;
    options.env = Env();
    // Element 0 is orvel itself, so the number of words is also the index of the last one: for
    // user and a, the array is (orvel user a) and COMP_CWORD is 2.
    options.args = {"-c", "source '" + script_ + "'; COMP_WORDS=(orvel" + array +
                              "); COMP_CWORD=" + std::to_string(words.size()) +
                              "; _orvel; for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done"};
    const ProcessResult result = RunProcess("/bin/bash", options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The exit status is that of the closing echo loop, so trouble inside the script shows here.
    // Anything it printed would also land in the user's prompt.
    EXPECT_EQ(result.err, "");
    return result.out;
  }
  // Empty until Complete() has written the script.
  std::string script_;
};

// The offers come from the commands and options orvel itself knows, so a new command or choice can
// change the expected text here.
TEST_F(OrvelCompletion, OffersCommandsOptionsAndValuesFromTheCommandTree) {
  struct CompletionCase {
    std::vector<std::string> words;  // the last is being typed
    std::string offered;
  };
  // Offers keep the order of the command tree, not the alphabet, as in add, remove, role. An empty
  // last word means that the cursor stands after a space, and everything possible there is
  // offered. The hidden flag of the last row is the one Complete() uses to get the script.
  const CompletionCase cases[] = {
      {{"ra"}, "range\n"},
      {{"re"}, "read\nretention\n"},
      {{"user", "a"}, "add\n"},
      {{"user", ""}, "add\nremove\nrole\npassword\nlist\n"},
      {{"range", "101", "--fr"}, "--from\n"},
      // An option's value is no command: --table's value is skipped.
      {{"range", "--table", "ARCH", "--f"}, "--from\n--format\n"},
      {{"sql", "SELECT 1", "--format", "j"}, "json\n"},
      {{"user", "add", "bob", "--role", ""}, "reader\nwriter\nadmin\n"},
      {{"write", "--delimiter", ";", "--ro"}, "--rows\n"},
      // A hidden flag is not offered.
      {{"--b"}, ""},
  };
  for (const CompletionCase& c : cases) {
    std::string shown;
    for (const auto& word : c.words) shown += " " + word;
    SCOPED_TRACE("orvel" + shown);
    EXPECT_EQ(Complete(c.words), c.offered);
  }
  // Files where a file is expected.
  WriteFile("values.csv", "ID,DT,VAL\n");
  // The offer is the whole path, not just the missing end, because bash replaces the entire word
  // with it.
  EXPECT_EQ(Complete({"write", dir_.string() + "/valu"}), dir_.string() + "/values.csv\n");
}

// Checks that each variable and status has its line in the right section of the help, but not how
// it is described.
TEST_F(OrvelMessages, TheHelpEndsWithTheEnvironmentAndEveryExitStatus) {
  const std::string help = Ok({"--help"});
  // The line breaks around the heading make it match a line of its own, not the same word within a
  // sentence.
  const auto environment = help.find("\nEnvironment:\n");
  const auto statuses = help.find("\nExit status:\n");
  // Both positions are used as bounds below, so a missing heading has to end the test here.
  ASSERT_NE(environment, std::string::npos) << help;
  ASSERT_NE(statuses, std::string::npos) << help;
  for (const char* variable : {"ORVEL_DB", "ORVEL_HOST", "ORVEL_PORT", "ORVEL_USER",
                               "ORVEL_PASSWORD", "ORVEL_NEW_PASSWORD", "PGSSLMODE", "TZ"}) {
    SCOPED_TRACE(variable);
    // Matches a line indented by two spaces that starts with the variable. If there is none, find
    // returns npos, the largest value, and the comparison with statuses fails.
    const auto at = help.find(std::string("\n  ") + variable);
    EXPECT_TRUE(at > environment && at < statuses) << help;
  }
  for (const char* status : {"0", "1", "2", "130", "141"}) {
    SCOPED_TRACE(status);
    // The space after the number keeps 1 from matching 130 or 141, and the search starts at the
    // heading, so numbers earlier in the help do not count.
    EXPECT_NE(help.find(std::string("\n  ") + status + " ", statuses), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace orvel_test
