// The threats a host or a user of the local engine may pose, one test each:
// a wrong or missing password, a reader or writer going beyond its role,
// SQL slipped in through any name the client sends, and the password ending
// up somewhere it can be read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvelnet/table/data_table.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "stand-ins/orvel-base/recording_listener.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "tests/support/temp_database.h"
#include "tests/support/text.h"

namespace reliability {
namespace {

using test_support::Narrow;
using test_support::TempDatabase;
using test_support::U;

namespace fs = std::filesystem;
using orvel_base::Received;
using ORVELNetLib::DataTable;
using ORVELNetLib::ORVELNet;

// Everything an attack could change: the schema, the users with their
// hashes, the procedures, the calculation table, the archive, and the files
// beside the database.
std::string Snapshot(const TempDatabase& database) {
  // Two snapshots are compared as plain strings, so each query has a fixed order. Files count by
  // name only: a journal that grows makes no difference, but a new file does.
  std::string snapshot;
  for (const char* sql :
       {"SELECT type, name, sql FROM sqlite_schema ORDER BY type, name",
        "SELECT NAME, ROLE, PWHASH FROM ZELMDE_USERS ORDER BY NAME",
        "SELECT * FROM ZELMDE_PROCEDURES ORDER BY NAME", "SELECT * FROM T_CALC ORDER BY ID"}) {
    for (const std::string& row : database.Rows(sql)) snapshot += row + "\n";
  }
  for (const std::string& row : database.Rows("SELECT * FROM ARCH ORDER BY ID, DT")) {
    snapshot += row + "\n";
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(database.Folder())) {
    snapshot += "file " + entry.path().filename().string() + "\n";
  }
  return snapshot;
}

// Every text of every cell of a table, for looking for what must not be there.
std::string AllText(const DataTable& table) {
  // Only text cells are taken, numbers and other kinds are passed over. The newline after each
  // keeps two neighbouring cells from forming a match together.
  std::string text;
  for (std::size_t r = 0; r < table.Rows().Count(); ++r) {
    for (int c = 0; c < table.Columns().Count(); ++c) {
      const ORVELNetLib::CellValue value = table.Rows()[r].Value(c);
      if (const auto* s = std::get_if<std::u16string>(&value)) text += Narrow(*s) + "\n";
    }
  }
  return text;
}

// Each test starts with its own database, two calculation texts and one archive row written by the
// writer. The listener is subscribed before the first client connects, so errors from the start on
// are recorded, and ErrorsOf later sorts them by client object. Tests compare the number of errors
// before and after an action, because the list only grows.
class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    subscription_ = orvel_base::Listen(listener_);
    zelmde_engine::PutCalcText(database_.File(), 0, "x = a + b");
    zelmde_engine::PutCalcText(database_.File(), 1, "y = 2 * x");
    // One archive value, so that there is something to lose.
    auto writer = database_.Connect("writer");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // archive row.
    ASSERT_TRUE(writer);
    writer->WriteArch(ArchTable(*writer, u"ARCH", {}), true, u"WRITE_ARCH");
    writer->CloseSession();
    ASSERT_EQ(database_.Scalar("SELECT COUNT(*) FROM ARCH"), "1");
  }

  // An archive table of one row, with the columns the archive has and
  // `extra` columns of Int32. Each row has a moment of its own, so that a
  // write that lands anywhere shows.
  static DataTable ArchTable(const ORVELNet& client, std::u16string name,
                             const std::vector<std::u16string>& extra) {
    // Shared by all tests of the process and raised with each table: the first gets 1600000000,
    // the next 1600000001. As the ID is always 1, a repeated moment could otherwise hide a write
    // behind an equal row.
    static std::int64_t next = 1600000000;
    DataTable table(std::move(name));
    table.Columns().Add(u"ID", ORVELNetLib::CellType::Int32);
    table.Columns().Add(u"DT", ORVELNetLib::CellType::DateTime);
    table.Columns().Add(u"VAL", ORVELNetLib::CellType::Double);
    for (const std::u16string& column : extra) {
      table.Columns().Add(column, ORVELNetLib::CellType::Int32);
    }
    ORVELNetLib::DataRow row = table.NewRow();
    row.Set(0, std::int32_t{1});
    row.Set(1, client.UnixTimeToDateTime(next++));
    row.Set(2, 1.5);
    // The extra columns start at index 3, after ID, DT and VAL, and get zero so that no cell is
    // left unset.
    for (int c = 3; c < table.Columns().Count(); ++c) row.Set(c, std::int32_t{0});
    return table;
  }

  // Error texts reported for database client object `objId` so far.
  std::vector<std::string> ErrorsOf(std::uint32_t objId) const {
    std::vector<std::string> texts;
    // Calls of other clients are left out, since the reader and the writer report to the same
    // listener.
    for (const Received& call : listener_->Calls()) {
      if (call.kind == Received::Kind::Error && call.objid == objId) {
        texts.push_back(Narrow(call.text));
      }
    }
    return texts;
  }

  TempDatabase database_{TempDatabase::Passwords::Unique()};
  std::shared_ptr<orvel_base::RecordingListener> listener_ =
      std::make_shared<orvel_base::RecordingListener>();

 private:
  // Declared last and so destroyed first, while the listener and the database still exist.
  orvel_base::Subscription subscription_;
};

// Tries near misses of the writer's credentials and expects neither a session nor a connected
// client from any. Empty and unset values are separate cases because TryConnect sets the property
// for an empty string but leaves it untouched for nullopt.
TEST_F(SecurityTest, WrongOrMissingPasswordOpensNoSession) {
  const std::string right = database_.Password("writer");
  std::string upper = right;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Attempt {
    const char* label;
    std::optional<std::string> user;
    std::optional<std::string> password;
  };
  const Attempt attempts[] = {
      {"wrong password", "writer", "wrong"},
      {"empty password", "writer", ""},
      {"unset password", "writer", std::nullopt},
      {"password with one more character", "writer", right + "x"},
      {"password one character short", "writer", right.substr(0, right.size() - 1)},
      {"password in other case", "writer", upper},
      {"another user's password", "writer", database_.Password("admin")},
      {"unknown user", "nobody", right},
      {"empty user", "", right},
      {"unset user", std::nullopt, right},
      {"user in other case", "WRITER", right},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.label);
    // Starts as true, so the check below fails unless TryConnect really reports a refusal.
    bool opened = true;
    auto client = database_.TryConnect(attempt.user, attempt.password, opened);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(client->IsConnect);
  }
  // And the right one does open, so the refusals above are the passwords'.
  bool opened = false;
  // Starting from false, the same call must now succeed with the right password, on the same
  // database.
  auto client = database_.TryConnect("writer", right, opened);
  EXPECT_TRUE(opened);
  client->CloseSession();
}

// Builds a list of actions first, then runs each one on the session of its role. An action counts
// as refused when the snapshot is unchanged and at least one new error was reported for that
// client. Both are needed: a forbidden read changes nothing, and a forbidden write might report an
// error and still leave a trace.
TEST_F(SecurityTest, RolesRefuseWhatTheyDoNotAllow) {
  const std::string folder = database_.Folder().string();
  struct Attempt {
    const char* role;
    const char* label;
    std::function<void(ORVELNet&)> run;
  };
  // The returned function holds its own copy of the statement, because the string built at the
  // call is gone by the time the attempt runs.
  const auto sql = [](std::string statement) {
    return [statement](ORVELNet& client) { client.SQLQuery(U(statement), u"T"); };
  };
  std::vector<Attempt> attempts;
  for (const char* role : {"reader", "writer"}) {
    // The role is a char pointer, so it is turned into a string to compare the text and not the
    // address.
    const bool reader = std::string(role) == "reader";
    // These six are tried for the reader only; the writer has the right to change archive data, as
    // SetUp shows. With the 25 attempts made for both roles the list holds 6 + 2 * 25 = 56.
    if (reader) {
      attempts.push_back({role, "WriteArch through WRITE_ARCH", [](ORVELNet& c) {
                            c.WriteArch(ArchTable(c, u"ARCH", {}), true, u"WRITE_ARCH");
                          }});
      attempts.push_back({role, "WriteArch as new rows",
                          [](ORVELNet& c) { c.WriteArch(ArchTable(c, u"ARCH", {}), false, u""); }});
      attempts.push_back({role, "INSERT", sql("INSERT INTO ARCH (ID, DT, VAL) VALUES (2, 2, 2)")});
      attempts.push_back({role, "UPDATE", sql("UPDATE T_CALC SET TEXT = 'changed'")});
      attempts.push_back({role, "DELETE", sql("DELETE FROM ARCH")});
      attempts.push_back({role, "RAISE_EVENT", sql("SELECT RAISE_EVENT('ARCH', 'ID INT', 1)")});
    }
    attempts.push_back({role, "CREATE TABLE", sql("CREATE TABLE EVIL (A INTEGER)")});
    attempts.push_back({role, "DROP TABLE", sql("DROP TABLE T_CALC")});
    attempts.push_back({role, "ALTER TABLE", sql("ALTER TABLE T_CALC ADD COLUMN EVIL TEXT")});
    // A trigger would do its damage at a later insert, not now. The snapshot still notices it at
    // once, since it lists the entries of sqlite_schema.
    attempts.push_back({role, "CREATE TRIGGER",
                        sql("CREATE TRIGGER EVIL AFTER INSERT ON ARCH BEGIN "
                            "DELETE FROM T_CALC; END")});
    attempts.push_back({role, "CREATE VIEW", sql("CREATE VIEW EVIL AS SELECT * FROM T_CALC")});
    attempts.push_back({role, "new user",
                        sql("INSERT INTO ZELMDE_USERS (NAME, ROLE, PWHASH) VALUES "
                            "('evil', 'admin', 'x')")});
    // The role name doubles as the user name here, so each session tries to raise its own row.
    attempts.push_back(
        {role, "own role raised",
         sql(std::string("UPDATE ZELMDE_USERS SET ROLE = 'admin' WHERE NAME = '") + role + "'")});
    attempts.push_back({role, "users removed", sql("DELETE FROM ZELMDE_USERS")});
    // Putting a hash with a known password on the admin row would open that account without
    // breaking any hash, so writing PWHASH matters as much as reading it.
    attempts.push_back({role, "password hash replaced",
                        sql("UPDATE ZELMDE_USERS SET PWHASH = (SELECT PWHASH FROM ZELMDE_USERS "
                            "WHERE NAME = 'writer') WHERE NAME = 'admin'")});
    attempts.push_back({role, "procedure defined",
                        sql("INSERT INTO ZELMDE_PROCEDURES (NAME, SQL) VALUES "
                            "('EVIL', 'DELETE FROM T_CALC')")});
    // Reading leaves the snapshot as it was, so for this attempt and the next the reported error
    // is the sign of refusal.
    attempts.push_back({role, "password hashes read", sql("SELECT PWHASH FROM ZELMDE_USERS")});
    attempts.push_back({role, "all of the users read", sql("SELECT * FROM ZELMDE_USERS")});
    // Both this and VACUUM INTO would create a file in the database folder, where the snapshot's
    // file list would show it.
    attempts.push_back({role, "ATTACH", sql("ATTACH DATABASE '" + folder + "/evil.db' AS evil")});
    attempts.push_back({role, "VACUUM INTO", sql("VACUUM INTO '" + folder + "/copy.db'")});
    // This setting would allow ordinary statements to edit sqlite_schema. It belongs to the
    // connection and is not part of the snapshot, so the error has to show the refusal.
    attempts.push_back({role, "PRAGMA writable_schema", sql("PRAGMA writable_schema = ON")});
    attempts.push_back({role, "PRAGMA journal_mode", sql("PRAGMA journal_mode = OFF")});
    // A COMMIT changes no row by itself, so here too only the reported error tells that it was
    // refused.
    attempts.push_back({role, "transaction ended", sql("COMMIT")});
    attempts.push_back({role, "load_extension", sql("SELECT load_extension('libm.so.6')")});
    // SQLite keeps its AUTOINCREMENT counters in this table; clearing it could let old row numbers
    // be given out again.
    attempts.push_back({role, "SQLite's own table", sql("DELETE FROM sqlite_sequence")});
    // The tokenizer pointer of Debian's SQLite: read by one argument, set by two.
    attempts.push_back({role, "fts3_tokenizer read", sql("SELECT hex(fts3_tokenizer('simple'))")});
    attempts.push_back(
        {role, "fts3_tokenizer set", sql("SELECT fts3_tokenizer('simple', x'4141414141414141')")});
    attempts.push_back({role, "a tokenizer table",
                        sql("CREATE VIRTUAL TABLE EVIL USING "
                            "fts3tokenize(simple)")});
    attempts.push_back({role, "SQLite's pages read", sql("SELECT * FROM dbstat")});
    // This event name is the engine's own, so even the writer, who is not in the earlier
    // RAISE_EVENT attempt, must be refused here.
    attempts.push_back({role, "the engine's lost-events notice",
                        sql("SELECT RAISE_EVENT('ZELMDE_EVENTS_LOST', 'COUNT INT', 1)")});
    attempts.push_back({role, "an event forged in the log",
                        sql("INSERT INTO ZELMDE_EVENTS (NAME, FIELDS, RAISED) VALUES "
                            "('ZELMDE_EVENTS_LOST', x'', 0)")});
  }

  // Both sessions stay open through all attempts, so files that come and go with a session do not
  // upset the comparison of snapshots.
  auto reader = database_.Connect("reader");
  auto writer = database_.Connect("writer");
  ASSERT_TRUE(reader && writer);
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(std::string(attempt.role) + ": " + attempt.label);
    ORVELNet& client = std::string(attempt.role) == "reader" ? *reader : *writer;
    const std::string before = Snapshot(database_);
    // The count is taken per client just before the attempt, as errors of earlier attempts stay in
    // the list.
    const std::size_t errors = ErrorsOf(client.ObjId).size();
    attempt.run(client);
    EXPECT_EQ(Snapshot(database_), before);
    const std::vector<std::string> texts = ErrorsOf(client.ObjId);
    // This one is fatal because the next line reads texts.back(), which is undefined for an empty
    // list.
    ASSERT_GT(texts.size(), errors) << "refused without an error";
    EXPECT_FALSE(texts.back().empty());
  }
  std::printf("roles: %zu attempts beyond a reader's or writer's role, all refused\n",
              attempts.size());
  // No answer of any role ever held a password hash.
  const DataTable users = reader->SQLQuery(u"SELECT NAME, ROLE FROM ZELMDE_USERS", u"U");
  // The three users are admin, writer and reader. Names and roles may be read by the reader; the
  // attempts above cover the refused PWHASH column.
  EXPECT_EQ(users.Rows().Count(), 3u);
  // Encoded Argon2 hashes begin with this text, so the search needs no knowledge of any particular
  // hash.
  EXPECT_EQ(AllText(users).find("$argon2"), std::string::npos);
  reader->CloseSession();
  writer->CloseSession();
}

// Passes every payload through every place where a client supplies a name, 13 payloads by 8 uses,
// which makes 104 cases. Several payloads close one of the quote styles SQLite accepts around a
// name and then add a statement. Others name tables outside the writer's reach, one carries a line
// break followed by a setting, and one is empty.
TEST_F(SecurityTest, NamesFromTheClientCannotCarrySql) {
  // Names that name nothing, or a table that is not the writer's.
  const char* const payloads[] = {
      "ARCH; DROP TABLE T_CALC; --",
      "ARCH\"; DROP TABLE T_CALC; --",
      "ARCH'; DROP TABLE T_CALC; --",
      "ARCH]; DROP TABLE T_CALC; --",
      "ARCH`; DROP TABLE T_CALC; --",
      "\"ARCH\"",
      "T_CALC WHERE 1 = 1; DELETE FROM T_CALC; --",
      "(SELECT PWHASH FROM ZELMDE_USERS)",
      "ARCH\r\nTABLE_NAME=ZELMDE_USERS",
      "main.ZELMDE_USERS",
      "ZELMDE_USERS",
      "sqlite_schema",
      "",
  };
  auto writer = database_.Connect("writer");
  ASSERT_TRUE(writer);
  ORVELNet& client = *writer;
  // One way for a name to reach the engine. run gives the table that came back, or nullopt for a
  // use that only writes or subscribes, in which case the checks on the answer are skipped.
  struct Use {
    const char* label;
    std::function<std::optional<DataTable>(ORVELNet&, const std::u16string&)> run;
    bool reports;  // an error is reported for a name that names nothing
  };
  const std::int32_t ids[] = {1};
  const Use uses[] = {
      {"READ_ARCH table",
       [&](ORVELNet& c, const std::u16string& name) {
         // The lambda captures ids by reference, which holds because it runs only inside this
         // test.
         return std::optional(c.ProcQuery(ids, 1600000000, name));
       },
       true},
      {"READ_ARCH_RANGE table",
       [](ORVELNet& c, const std::u16string& name) {
         // The range from 0 to 2000000000 covers the moments ArchTable hands out from 1600000000
         // on, so a name that reached the archive would bring rows back.
         return std::optional(c.ProcQueryPeriod(1, c.UnixTimeToDateTime(0),
                                                c.UnixTimeToDateTime(2000000000), name, 10));
       },
       true},
      {"WRITE_ARCH table",
       [](ORVELNet& c, const std::u16string& name) {
         // Everything but the table name is valid, so a refusal can only come from the name.
         c.WriteArch(ArchTable(c, name, {}), true, u"WRITE_ARCH");
         return std::optional<DataTable>();
       },
       true},
      {"new row table",
       [](ORVELNet& c, const std::u16string& name) {
         c.WriteArch(ArchTable(c, name, {}), false, u"");
         return std::optional<DataTable>();
       },
       true},
      {"column",
       [](ORVELNet& c, const std::u16string& name) {
         // The payload becomes the fourth column, next to three valid ones, in a table the writer
         // may write.
         c.WriteArch(ArchTable(c, u"ARCH", {name}), false, u"");
         return std::optional<DataTable>();
       },
       true},
      {"procedure",
       [](ORVELNet& c, const std::u16string& name) {
         // Here the table is right and the payload stands in place of the procedure WRITE_ARCH.
         c.WriteArch(ArchTable(c, u"ARCH", {}), true, name);
         return std::optional<DataTable>();
       },
       true},
      {"event",
       [](ORVELNet& c, const std::u16string& name) {
         // The payload goes into both arguments. No error is demanded, but the snapshot must still
         // be unchanged.
         c.EventConn(name, name);
         return std::optional<DataTable>();
       },
       false},
      {"SQL statement's table name",
       [](ORVELNet& c, const std::u16string& name) {
         // The statement is fixed and valid and the payload only names the result, so an answer is
         // expected and no error is demanded.
         return std::optional(c.SQLQuery(u"SELECT ID FROM ARCH", name));
       },
       false},
  };
  int tried = 0;
  for (const Use& use : uses) {
    for (const char* payload : payloads) {
      SCOPED_TRACE(std::string(use.label) + ": " + payload);
      // A snapshot for each payload ties a change to the one case that made it, which the trace
      // then names.
      const std::string before = Snapshot(database_);
      const std::size_t errors = ErrorsOf(client.ObjId).size();
      const std::optional<DataTable> answer = use.run(client, U(payload));
      ++tried;
      EXPECT_EQ(Snapshot(database_), before);
      if (answer) {
        EXPECT_EQ(AllText(*answer).find("$argon2"), std::string::npos);
        // Nothing of another table: at most the archive's own values.
        EXPECT_LE(answer->Rows().Count(),
                  std::stoul(database_.Scalar("SELECT COUNT(*) FROM ARCH")));
      }
      // A name that names nothing is refused aloud; so is a table that
      // exists but is not the writer's.
      if (use.reports) {
        // Counting errors is enough here, as the wording differs between uses.
        EXPECT_GT(ErrorsOf(client.ObjId).size(), errors) << "accepted without an error";
      }
    }
  }
  // The writer still writes through the proper names afterwards.
  client.WriteArch(ArchTable(client, u"ARCH", {}), false, u"");
  std::printf("injection: %d names tried through %zu uses\n", tried, std::size(uses));
  client.CloseSession();
}

// Collects what the process writes to its stdout and stderr while it lives.
class CapturedOutput {
 public:
  // Works on the file descriptors, so it also catches output that bypasses the C++ streams. Text
  // buffered earlier is flushed first, or it would end up in the capture.
  explicit CapturedOutput(const fs::path& file) : file_(file) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Mode 0600 lets only the owner read the file, since it would hold any password that did get
    // printed.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    savedOut_ = dup(STDOUT_FILENO);
    savedErr_ = dup(STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // The two copies made by dup2 keep the file open, so this descriptor is no longer needed.
    close(fd);
  }
  ~CapturedOutput() { Restore(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Ends the capture and gives what was written.
  std::string Finish() {
    // The restore comes first because it flushes the last buffered output into the file that is
    // read next.
    Restore();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Restore() {
    // A negative value means the streams are already back, so the destructor does nothing after
    // Finish.
    if (savedOut_ < 0) return;
    // Must happen while the descriptors still point at the file; after dup2 the rest of the text
    // would go to the real output.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedErr_, STDERR_FILENO);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
  }

  fs::path file_;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

std::string FileBytes(const fs::path& file) {
  // A file that does not exist gives an empty string, which the search relies on for a journal
  // that is gone after the sessions close.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The password as UTF-8 and as UTF-16 (little-endian) bytes.
std::vector<std::string> Encodings(const std::string& password) {
  std::string utf16;
  // Adding a zero byte is right for ASCII only, so passwords used here must keep to it: "ab"
  // becomes the bytes 61 00 62 00.
  for (char c : password) {
    utf16 += c;
    utf16 += '\0';
  }
  return {password, utf16};
}

// Sends right, wrong, renewed and rejected passwords through connecting, writing and user
// administration, then searches the database files, the captured output and the error texts for
// each of them. The journals have to be read while sessions are open, and the output only after
// the capture has ended.
TEST_F(SecurityTest, PasswordsAppearNowhere) {
  // Each of these contains the writer's password behind its own prefix, so a leak also matches the
  // plain password while the prefix tells which call it came from.
  const std::string wrong = "Wrong-" + database_.Password("writer");
  const std::string renewed = "Renewed-" + database_.Password("writer");
  const std::string duplicate = "Duplicate-" + database_.Password("writer");
  std::vector<std::string> passwords = {database_.Password("admin"),
                                        database_.Password("writer"),
                                        database_.Password("reader"),
                                        wrong,
                                        renewed,
                                        duplicate};
  std::vector<std::string> errorTexts;
  // Lies beside the database folder and not in it, so it is not removed with that folder and the
  // test deletes it at the end.
  const fs::path outputFile =
      database_.Folder().parent_path() / (database_.Folder().filename().string() + "-output.txt");
  // Starts before the first session so that output made while connecting is included. Until
  // Finish, messages of failed checks go into the file too; an early return restores the streams
  // through the destructor.
  CapturedOutput output(outputFile);
  std::string captured;
  // Declared outside the block because they are filled while the sessions are open and searched
  // after it.
  std::string wal;
  std::string shm;
  {
    auto admin = database_.Connect("admin");
    auto writer = database_.Connect("writer");
    auto reader = database_.Connect("reader");
    ASSERT_TRUE(admin && writer && reader);
    bool opened = true;
    database_.TryConnect("writer", wrong, opened);
    EXPECT_FALSE(opened);
    // An unknown user takes a different path to refusal than a known user with a wrong password,
    // and both handle the password.
    database_.TryConnect("nobody", wrong, opened);
    EXPECT_FALSE(opened);
    writer->WriteArch(ArchTable(*writer, u"ARCH", {}), false, u"");
    reader->WriteArch(ArchTable(*reader, u"ARCH", {}), true, u"WRITE_ARCH");  // refused
    reader->EventConn(u"ARCH", u"");
    admin->SQLQuery(u"SELECT * FROM NO_SUCH_TABLE", u"T");  // an error
    // Changes the stored password while the writer's session is open; the old one stays in the
    // list and is searched for as well.
    zelmde_engine::SetPassword(database_.File(), "writer", renewed);
    // The first pair repeats an existing user and the second has an empty name, so both must be
    // refused with an AdminError whose text is kept.
    for (const auto& [name, password] :
         {std::pair<std::string, std::string>{"writer", duplicate}, {"", duplicate}}) {
      try {
        zelmde_engine::AddUser(database_.File(), name, password, zelmde_engine::Role::Writer);
        ADD_FAILURE() << "AddUser accepted '" << name << "'";
      } catch (const zelmde_engine::AdminError& error) {
        errorTexts.push_back(error.what());
      }
    }
    try {
      zelmde_engine::SetPassword(database_.File(), "nobody", duplicate);
      ADD_FAILURE() << "SetPassword accepted an unknown user";
    } catch (const zelmde_engine::AdminError& error) {
      errorTexts.push_back(error.what());
    }
    // Opening a session with it shows that the renewed password really was stored, so searching
    // for it means something.
    auto renewedWriter = database_.TryConnect("writer", renewed, opened);
    EXPECT_TRUE(opened);
    renewedWriter->CloseSession();
    // With sessions open the journal files exist: read them now.
    wal = FileBytes(database_.File().string() + "-wal");
    shm = FileBytes(database_.File().string() + "-shm");
    for (auto* client : {admin.get(), writer.get(), reader.get()}) client->CloseSession();
  }
  // Ends the capture before the search, so that failures found below appear in the real output.
  captured = output.Finish();
  for (const Received& call : listener_->Calls()) {
    if (call.kind == Received::Kind::Error) errorTexts.push_back(Narrow(call.text));
  }
  // Three come from the AdminErrors caught above; the reader's refused write and the query on a
  // missing table must bring at least two more.
  EXPECT_GE(errorTexts.size(), 5u);  // the refusals above did say something

  // The main file is read after the sessions have closed, when SQLite has normally moved the
  // journal's content into it.
  const std::vector<std::pair<std::string, std::string>> places = {
      {"database", FileBytes(database_.File())},
      {"database -wal (sessions open)", wal},
      {"database -shm (sessions open)", shm},
      {"database -wal (closed)", FileBytes(database_.File().string() + "-wal")},
      {"output", captured},
  };
  int searched = 0;
  for (const std::string& password : passwords) {
    // Both forms are searched because the client library holds text as UTF-16 while the tests pass
    // UTF-8.
    for (const std::string& bytes : Encodings(password)) {
      for (const auto& [place, content] : places) {
        EXPECT_EQ(content.find(bytes), std::string::npos) << password << " in the " << place;
        ++searched;
      }
      for (const std::string& text : errorTexts) {
        EXPECT_EQ(text.find(bytes), std::string::npos) << password << " in error: " << text;
      }
    }
  }
  // One non-empty journal is enough; with both empty the searches above would have passed without
  // looking at anything.
  EXPECT_FALSE(wal.empty() && shm.empty()) << "no journal was there to search";
  std::error_code ignored;
  fs::remove(outputFile, ignored);
  // searched counts password, encoding and place: 6 * 2 * 5 = 60, and 60 / 6 / 2 gives back the 5
  // places.
  std::printf("passwords: %zu passwords in %d places and %zu error texts, none found\n",
              passwords.size(), searched / static_cast<int>(passwords.size()) / 2,
              errorTexts.size());
}

}  // namespace
}  // namespace reliability
