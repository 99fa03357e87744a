// orvel's connection handling: init, passwords, users, and the one-line
// errors with their exit statuses.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace orvel_test {
namespace {

// Runs orvel as a child process on the fixture's database file and checks its exit status, output
// and error text. Env supplies the child's variables, and the password tests override or erase
// ORVEL_PASSWORD in them to choose where the password comes from. For the prompt, the child gets a
// pseudo-terminal as stdin and the test types on the other end. After a refusal, several tests
// look at the file or the rows again to see that nothing changed; reading the files as raw bytes
// here allows such a comparison and a search for passwords.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Exactly one line, ending in a newline.
bool OneLine(const std::string& text) {
  // The first newline must also be the last character: "a\n" passes, "a\nb\n" does not, as its
  // first newline is at 1 and its end at 3. The empty test comes first because back() on an empty
  // string is undefined.
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

TEST_F(OrvelCli, InitMakesADatabaseTheAdminCanLogInTo) {
  const std::string out = Ok({"sql", "SELECT 1 AS ONE", "--format", "csv"});
  EXPECT_EQ(out, "ONE\n1\n");
}

TEST_F(OrvelCli, InitRefusesAnExistingFileAndKeepsIt) {
  // The bytes are taken before the refused init, so that even a partial overwrite would show.
  const std::string before = FileBytes(db_);
  const auto result = Orvel({"init"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "orvel: cannot create " + db_.string() + ": the file exists\n");
  EXPECT_EQ(FileBytes(db_), before);
  Ok({"sql", "SELECT 1"});
}

TEST_F(OrvelCli, PasswordsNeverReachTheDatabaseFiles) {
  // Work that touches every table that could hold a text: users, a failed
  // login, data, events.
  const auto newPassword = WriteFile("new.txt", std::string(kOtherPassword) + "\n");
  Ok({"user", "add", "bob", "--role", "writer", "--new-password-file", newPassword.string()});
  Ok({"user", "password", "bob", "--new-password-file", newPassword.string()});
  ProcessOptions wrong;
  wrong.env = Env();
  // The wrong password is the right one plus a letter, so if a failed login were stored, the
  // search for kPassword below would find it.
  wrong.env["ORVEL_PASSWORD"] = std::string(kPassword) + "x";
  EXPECT_EQ(Orvel({"sql", "SELECT 1"}, wrong).exitStatus, 1);
  const auto csv = WriteFile("v.csv", "ID,DT,VAL\n1,2024-01-01T00:00:00,1.5\n");
  Ok({"write", csv.string()});

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    // This keeps names that begin with test.db, so side files such as test.db-wal are searched
    // too. The text files written above lie in the same directory and hold the passwords, so they
    // must be left out.
    if (entry.path().filename().string().rfind("test.db", 0) != 0) continue;
    ++files;
    const std::string bytes = FileBytes(entry.path());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    EXPECT_EQ(bytes.find(kOtherPassword), std::string::npos);
  }
  // Without this, a search that matched no file would pass.
  EXPECT_GE(files, 1);
}

TEST_F(OrvelCli, PasswordComesFromTheFileTheVariableOrFails) {
  const auto good = WriteFile("good.txt", std::string(kPassword) + "\n");
  // Only the first line counts as the password, and its CR LF ending must not become part of it.
  const auto crlf = WriteFile("crlf.txt", std::string(kPassword) + "\r\nsecond line\n");
  const auto empty = WriteFile("empty.txt", "");
  const auto wrong = WriteFile("wrong.txt", "not-it\n");
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    // Says whether ORVEL_PASSWORD, with the right password, stays in the child's environment.
    bool withVariable;
    int status;
    std::string message;
  };
  // Where the file wins, the variable holds the right password and the file a wrong one. The login
  // must fail, which shows that the file is preferred and that orvel does not fall back to the
  // variable.
  const Case cases[] = {
      {"variable", {}, true, 0, ""},
      {"file", {"--password-file", good.string()}, false, 0, ""},
      {"file with CR LF and more lines", {"--password-file", crlf.string()}, false, 0, ""},
      {"file wins over the variable",
       {"--password-file", wrong.string()},
       true,
       1,
       "wrong user name or password"},
      {"empty file", {"--password-file", empty.string()}, false, 1, "is empty"},
      {"missing file",
       {"--password-file", (dir_ / "nope").string()},
       false,
       1,
       "cannot read " + (dir_ / "nope").string() + ": no such file or directory"},
      {"nothing, and stdin is not a terminal", {}, false, 1, "no password given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.env = Env();
    if (!c.withVariable) options.env.erase("ORVEL_PASSWORD");
    std::vector<std::string> args = {"sql", "SELECT 1"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto result = Orvel(args, options);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    if (c.status != 0) {
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
      EXPECT_TRUE(OneLine(result.err)) << result.err;
    }
  }
}

TEST_F(OrvelCli, PromptReadsThePasswordFromTheTerminalWithoutEcho) {
  int master = -1;
  int slave = -1;
  // The two descriptors are the ends of one terminal. The child reads the slave end as its stdin
  // and so sees a terminal; the test keeps the master end to type on and to read what was shown.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ProcessOptions options;
  options.env = Env();
  options.env.erase("ORVEL_PASSWORD");
  options.stdinFd = slave;
  // The process is started directly and not through Orvel, so the database has to be named here.
  options.args = {"sql", "SELECT 2 AS TWO", "--format", "csv", "--db", db_.string()};
  RunningProcess process(OrvelBinary(), options);
  ::close(slave);
  // Typing must wait for the prompt: text sent earlier could arrive while the terminal still
  // echoes.
  ASSERT_TRUE(process.WaitForText("Password for admin: ", std::chrono::seconds(30), false))
      << process.Err();
  const std::string typed = std::string(kPassword) + "\n";
  // The newline completes the line, without which the terminal would not hand the input to the
  // reader.
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const auto result = process.Wait(std::chrono::seconds(30));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "TWO\n2\n");
  // Whatever the terminal showed is on the master side.
  std::string shown;
  char buffer[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // In non-blocking mode the read fails once nothing is left, which ends the loop instead of
  // leaving the test waiting.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  ::close(master);
  EXPECT_EQ(shown.find(kPassword), std::string::npos) << "the terminal echoed the password";
}

TEST_F(OrvelCli, APromptedPasswordThatIsEmptyOrHoldsANulIsRefused) {
  struct Case {
    std::string typed;
    const char* message;
  };
  // The length 18 is given because a plain literal would end at the NUL and leave "Plaintext"
  // without a newline: 9 letters, the NUL, 7 more characters and the newline make 18.
  const Case cases[] = {
      {std::string("Plaintext\0-Secret\n", 18), "the password entered holds a NUL byte"},
      {"\n", "the password entered is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ProcessOptions options;
    options.env = Env();
    options.env.erase("ORVEL_PASSWORD");
    options.stdinFd = slave;
    options.args = {"sql", "SELECT 1", "--db", db_.string()};
    RunningProcess process(OrvelBinary(), options);
    ::close(slave);
    ASSERT_TRUE(process.WaitForText("Password for admin: ", std::chrono::seconds(30), false));
    ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    // The master end stays open until the child has ended, since closing it earlier would hang up
    // the child's terminal.
    const auto result = process.Wait(std::chrono::seconds(30));
    ::close(master);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(OrvelCli, PasswordIsNeverTakenAsAnArgument) {
  // The option is refused as a bad argument, with status 2, and the error points to the variable
  // to use instead.
  const auto result = Orvel({"sql", "SELECT 1", "--password", kOtherPassword});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("ORVEL_PASSWORD"), std::string::npos) << result.err;
  EXPECT_TRUE(OneLine(result.err)) << result.err;
}

TEST_F(OrvelCli, ErrorsAreOneLineWithTheirExitStatus) {
  const auto notDb = WriteFile("notes.txt", "just text, no database\n");
  const auto csv = WriteFile("v.csv", "ID,DT,VAL\n1,2024-01-01T00:00:00,1.5\n");
  struct Case {
    std::vector<std::string> args;
    // False leaves out the fixture's database, either to test that a missing --db is reported or
    // because the case names a database of its own.
    bool withDb;
    int status;
    std::string message;
  };
  // Status 2 marks arguments that are wrong in themselves, such as February 30 or a range that
  // ends before it starts. Status 1 marks what fails on use, such as an absent file or an unknown
  // table; a bare sql without a statement also gives 1.
  const Case cases[] = {
      // Bad arguments.
      {{"frobnicate"}, true, 2, "frobnicate"},
      {{"sql"}, true, 1, "no statement"},
      {{"sql", "SELECT 1"}, false, 2, "--db"},
      {{"sql", "SELECT 1", "--format", "xml"}, true, 2, "xml"},
      {{"read", "1", "--at", "yesterday"}, true, 2, "invalid time \"yesterday\""},
      {{"read", "1", "--at", "2024-02-30"}, true, 2, "invalid time"},
      {{"read", "1", "--at", "1800-01-01"},
       true,
       2,
       "lies before the first time the archive can hold"},
      {{"range", "1", "--from", "2024-01-02", "--to", "2024-01-01"}, true, 2, "before --from"},
      {{"range", "1", "--from", "0", "--to", "10", "--limit", "-1"}, true, 2, "--limit"},
      {{"calc", "-1"}, true, 2, "negative"},
      {{"write", (dir_ / "absent.csv").string()}, true, 1, "absent.csv: no such file"},
      {{"write", dir_.string()}, true, 1, "cannot read " + dir_.string() + ": is a directory"},
      {{"write", csv.string(), "--rows", "--proc", "P"}, true, 2, "cannot be given together"},
      {{"user", "add", "x", "--role", "king"}, true, 2, "king"},
      // Missing or wrong database.
      {{"sql", "SELECT 1", "--db", (dir_ / "missing.db").string()},
       false,
       1,
       "cannot open database " + (dir_ / "missing.db").string() + ": no such file or directory"},
      {{"sql", "SELECT 1", "--db", notDb.string()}, false, 1, "not a database or damaged"},
      {{"sql", "SELECT 1", "--db", dir_.string()}, false, 1, "it is a directory"},
      {{"sql", "SELECT 1", "--user", "nobody"}, true, 1, "wrong user name or password"},
      // The engine's errors.
      {{"sql", "SELEKT 1"}, true, 1, "syntax error"},
      {{"sql", "SELECT * FROM NO_SUCH_TABLE"}, true, 1, "NO_SUCH_TABLE"},
      {{"write", csv.string(), "--table", "NO_SUCH_TABLE"}, true, 1, "NO_SUCH_TABLE"},
      {{"write", csv.string(), "--proc", "NO_SUCH_PROC"}, true, 1, "NO_SUCH_PROC"},
      {{"calc", "99"}, true, 1, "T_CALC has no record 99"},
      {{"listen", "ARCH", "--count", "1", "--timeout", "0.5"}, true, 1, "timed out"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE("orvel" + shown);
    const auto result = Orvel(c.args, c.withDb);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    // listen tells on stderr when it has subscribed, before its error.
    std::string error = result.err;
    // The notice is removed up to and including its newline, so the checks below see the error
    // alone. Were there no newline, npos + 1 would wrap to 0 and nothing would be erased.
    if (error.rfind("orvel: listening for ", 0) == 0) error.erase(0, error.find('\n') + 1);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.rfind("orvel: ", 0), 0u) << error;
    EXPECT_TRUE(OneLine(error)) << error;
    // A command of one statement has no rows of a block to speak of.
    EXPECT_EQ(error.find("of the block"), std::string::npos) << error;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(OrvelCli, UsersGetRolesPasswordsAndGoAway) {
  const auto bobPassword = WriteFile("bob.txt", std::string(kOtherPassword) + "\n");
  // These options keep bob's first password for the whole test, so the bob helper turns into a
  // login with the old password once it is changed below.
  ProcessOptions asBob;
  asBob.env = Env();
  asBob.env["ORVEL_PASSWORD"] = kOtherPassword;
  auto bob = [&](std::vector<std::string> args) {
    args.push_back("--user");
    args.push_back("bob");
    return Orvel(std::move(args), asBob);
  };
  // The same statement is tried as a reader and again as a writer, so the role alone decides the
  // outcome.
  const std::string insert = "INSERT INTO T_CALC (ID, TEXT) VALUES (50, 'x')";

  Ok({"user", "add", "bob", "--new-password-file", bobPassword.string()});
  EXPECT_NE(Ok({"user", "list"}).find("bob"), std::string::npos);
  EXPECT_EQ(bob({"sql", "SELECT 1"}).exitStatus, 0);  // a reader reads
  const auto refused = bob({"sql", insert});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("statement failed: the reader role may not write"), std::string::npos)
      << refused.err;
  // The refused insert must not have stored its row; the count becomes 1 only after the change of
  // role.
  EXPECT_EQ(CountRows("T_CALC WHERE ID = 50"), 0);

  const auto notAdmin = bob({"user", "add", "eve", "--new-password-file", bobPassword.string()});
  EXPECT_EQ(notAdmin.exitStatus, 1);
  EXPECT_NE(notAdmin.err.find("not an admin"), std::string::npos) << notAdmin.err;

  Ok({"user", "role", "bob", "--role", "writer"});
  EXPECT_EQ(bob({"sql", insert}).exitStatus, 0) << "a writer writes";
  EXPECT_EQ(CountRows("T_CALC WHERE ID = 50"), 1);

  const auto newPassword = WriteFile("bob2.txt", "bobs-new-password\n");
  Ok({"user", "password", "bob", "--new-password-file", newPassword.string()});
  EXPECT_EQ(bob({"sql", "SELECT 1"}).exitStatus, 1) << "the old password still works";
  // The new password is given by file, which takes precedence over the variable.
  EXPECT_EQ(Orvel({"sql", "SELECT 1", "--user", "bob", "--password-file", newPassword.string()})
                .exitStatus,
            0);

  Ok({"user", "remove", "bob"});
  const auto gone =
      Orvel({"sql", "SELECT 1", "--user", "bob", "--password-file", newPassword.string()});
  EXPECT_EQ(gone.exitStatus, 1);
  // A removed user gets the same error as a wrong password, so the message does not tell whether
  // the name exists.
  EXPECT_NE(gone.err.find("wrong user name or password"), std::string::npos);

  // With bob gone, admin is the one admin left, and its removal must be refused.
  const auto lastAdmin = Orvel({"user", "remove", "admin"});
  EXPECT_EQ(lastAdmin.exitStatus, 1);
  EXPECT_TRUE(OneLine(lastAdmin.err)) << lastAdmin.err;
}

}  // namespace
}  // namespace orvel_test
