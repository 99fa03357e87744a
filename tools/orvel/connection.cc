/*
 * Opens a session on a SQLite file or a PostgreSQL server and turns the engine's reports into
 * one-line CommandErrors. A Connection first settles where the database is, then has its password,
 * and only then logs in through Open, so a bad path fails before any prompt. OperationMonitor
 * collects reports under its mutex, and Check later picks out those of this connection's session
 * and object. InterruptExit changes what Ctrl-C does for as long as it lives.
 */
#include "tools/orvel/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

// Sessions one orvel process opens at most (demo: the tour's session).
constexpr std::int32_t kSessionLimit = 4;

// The array has 16 bytes, the 15 characters and the closing NUL. SQLite's header holds that NUL
// too, so sizeof is the right length to read and compare.
constexpr char kSqliteMagic[] = "SQLite format 3";

// Closes a descriptor when it goes. Not copyable.
class FileDescriptor {
 public:
  // Takes ownership of `fd`. A negative value from a failed open is allowed: the caller tests
  // get(), and the destructor then closes nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then the number may belong to another open
  // file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Tells a missing, unreadable or foreign file apart from a refused login
// before a password is asked for. Never blocks: stat first, so a device is
// not opened at all, then O_NONBLOCK (a FIFO swapped in meanwhile opens at
// once) and fstat on what was opened.
void CheckDatabaseFile(const std::filesystem::path& db) {
  auto notRegular = [&] {
    return CommandError(CannotText("open database", db, "not a regular file"));
  };
  struct stat status {};
  if (::stat(db.c_str(), &status) != 0) throw CommandError(CannotText("open database", db, errno));
  if (S_ISDIR(status.st_mode)) {
    throw CommandError(CannotText("open database", db, "it is a directory"));
  }
  if (!S_ISREG(status.st_mode)) throw notRegular();
  const FileDescriptor file(::open(db.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw CommandError(CannotText("open database", db, errno));
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) throw notRegular();
  char header[sizeof kSqliteMagic] = {};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it goes on until 16 are there. A signal only
  // repeats the read, and end of file leaves `got` short, which the test below refuses; an empty
  // file ends with got 0.
  while (got < sizeof header) {
    const ssize_t n = ::read(file.get(), header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError(CannotText("open database", db, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != sizeof header || std::memcmp(header, kSqliteMagic, sizeof header) != 0) {
    throw CommandError(
        CannotText("open database", db, "not a database or damaged (no SQLite header)"));
  }
}

// The leading newline puts the text below the ^C that a terminal echoes.
constexpr char kInterruptedMessage[] =
    "\norvel: interrupted: the block was not committed (the engine rolls it back)\n";

// _exit ends the process on the spot: no destructor runs, so ~Connection does not close the
// session, and stdio buffers are not flushed. The length comes from sizeof, less the NUL, so
// nothing has to be computed in the handler.
extern "C" void ExitInterrupted(int) {
  // Only async-signal-safe calls here.
  [[maybe_unused]] const auto written =
      ::write(STDERR_FILENO, kInterruptedMessage, sizeof kInterruptedMessage - 1);
  ::_exit(kExitInterrupted);
}

}  // namespace

// CLI11 keeps references to the fields of `options` and fills them while parsing, so the object
// must outlive the parse.
void AddConnectionOptions(CLI::App& command, ConnectionOptions& options) {
  auto* db = command.add_option("--db", options.db, "database file")->envname("ORVEL_DB");
  auto* host = command
                   .add_option("--host", options.host,
                               "a PostgreSQL server instead of --db: server[/database]")
                   ->envname("ORVEL_HOST");
  auto* port = command.add_option("--port", options.port, "the server's port, with --host")
                   ->envname("ORVEL_PORT")
                   ->check(WholeNumberIn(1, 65535));
  // A server is --host and --port together, and never beside a file.
  host->needs(port);
  port->needs(host);
  db->excludes(host);
  command.add_option("--user", options.user, "user name")
      ->envname("ORVEL_USER")
      ->capture_default_str();
  command.add_option("--password-file", options.passwordFile,
                     "file whose first line is the password (else ORVEL_PASSWORD, else a prompt)");
  // Declared only so that using it gets this explanation instead of an unknown-option error. The
  // empty group keeps it out of the help and of the bash completion.
  command
      .add_option_function<std::string>(
          "--password",
          [](const std::string&) {
            // A ValidationError is a CLI::ParseError, so RunCommandLine reports it as a usage
            // error and no command runs.
            throw CLI::ValidationError(
                "--password",
                "passwords are not taken on the command line (they would show in the process "
                "list); use ORVEL_PASSWORD, --password-file or the prompt");
          },
          "not accepted: see --password-file")
      ->group("");
}

PasswordSource ConnectionPassword(const ConnectionOptions& options) {
  PasswordSource source;
  source.file = options.passwordFile;
  return source;
}

// Splits off the row prefix: "row 12 of the block, arch 101: disk full" gives row 12, context
// "arch 101" and text "disk full". The context part is optional and then stays empty; a message
// without the prefix becomes the text unchanged.
EngineFailure EngineFailure::Parse(const std::string& message) {
  static const std::regex kRow(R"(^row ([0-9]+) of the block(, ([^:]*))?: )");
  EngineFailure failure;
  std::smatch match;
  if (std::regex_search(message, match, kRow)) {
    failure.row = std::stoul(match[1].str());
    failure.context = match[3].str();
    failure.text = match.suffix().str();
  } else {
    failure.text = message;
  }
  return failure;
}

// ---- OperationMonitor ----

void OperationMonitor::Reset() {
  port::MutexLock lock(mutex_);
  // Failure matches by id alone, so a report left from an earlier operation on the same object
  // would be taken for a failure of the next one.
  reports_.clear();
}

void OperationMonitor::OnSessionAbort(std::uint64_t sesid) {
  port::MutexLock lock(mutex_);
  // The id is a session's here and an object's in the other kinds, so Failure must look at the
  // kind before it compares ids.
  reports_.push_back({Report::Kind::SessionAbort, sesid, 0, {}});
}

void OperationMonitor::OnObjectAbort(std::uint64_t, std::uint64_t objid) {
  port::MutexLock lock(mutex_);
  reports_.push_back({Report::Kind::ObjectAbort, objid, 0, {}});
}

void OperationMonitor::OnBlockEnd(std::uint64_t objid, bool isCommit) {
  // A commit is no failure and leaves no report; only a block that ended without one is kept.
  if (isCommit) return;
  port::MutexLock lock(mutex_);
  reports_.push_back({Report::Kind::RolledBack, objid, 0, {}});
}

void OperationMonitor::OnError(std::uint64_t objid, std::int32_t err, const std::u16string& text) {
  // Converted before the lock is taken, so the mutex is held only while the report is appended.
  std::string utf8 = Utf8(text);
  port::MutexLock lock(mutex_);
  reports_.push_back({Report::Kind::Error, objid, err, std::move(utf8)});
}

// Returns nullopt when nothing was reported for these ids. Of several errors the first to arrive
// wins, and a later error still goes before an earlier rollback: a rollback, then error 5 "disk
// full", gives "disk full (error 5)".
std::optional<std::string> OperationMonitor::Failure(std::uint64_t sessionId,
                                                     std::uint64_t objectId) const {
  port::MutexLock lock(mutex_);
  // An error text says most; a rollback or an abort is reported when no
  // error explains it.
  for (const auto& report : reports_) {
    if (report.kind == Report::Kind::Error && report.id == objectId) {
      return report.text.empty() ? "error " + std::to_string(report.err)
                                 : report.text + " (error " + std::to_string(report.err) + ")";
    }
  }
  // Here the oldest matching report wins. Errors still met in this pass belong to other objects,
  // as one of this object has already returned above.
  for (const auto& report : reports_) {
    switch (report.kind) {
      case Report::Kind::RolledBack:
        if (report.id == objectId) return std::string("the block was rolled back");
        break;
      case Report::Kind::ObjectAbort:
        if (report.id == objectId) return std::string("the client object was aborted");
        break;
      case Report::Kind::SessionAbort:
        if (report.id == sessionId) return std::string("the session was aborted");
        break;
      case Report::Kind::Error:
        break;
    }
  }
  return std::nullopt;
}

// ---- Connection ----

Connection::Connection(const ConnectionOptions& options) : db_(options.db) {
  Locate(options);
  const Secret password =
      ReadPassword(ConnectionPassword(options), "Password for " + options.user + ": ", false);
  Open(options.user, password);
}

// For a caller that already holds the password: nothing is read or prompted for.
Connection::Connection(const ConnectionOptions& options, const Secret& password) : db_(options.db) {
  Locate(options);
  Open(options.user, password);
}

void Connection::Locate(const ConnectionOptions& options) {
  // The port decides the kind of database: above 0 it is a server, and otherwise db_ must name a
  // file.
  if (options.port > 0) {
    if (options.host.empty()) throw UsageError("--port needs --host server[/database]");
    host_ = options.host;
    port_ = options.port;
    // In server mode db_ is only the name shown in messages, while Open logs in with host_. With
    // port 5432, "srv/plant" becomes "srv:5432/plant" and "srv" becomes "srv:5432/orvel".
    const std::size_t slash = host_.find('/');
    db_ = host_.substr(0, slash) + ":" + std::to_string(port_) +
          (slash == std::string::npos ? "/orvel" : host_.substr(slash));
  } else if (db_.empty()) {
    throw UsageError("no database: give --db FILE (or --host and --port for a server)");
  } else {
    CheckDatabaseFile(db_);
  }
}

Connection::Connection(const std::filesystem::path& db, std::string_view user,
                       const Secret& password)
    : db_(db) {
  CheckDatabaseFile(db_);
  Open(user, password);
}

void Connection::Open(std::string_view user, const Secret& password) {
  monitor_ = std::make_shared<OperationMonitor>();
  // Listening starts before the session is created, so reports made during the login reach the
  // monitor too.
  subscription_ = orvel_base::Listen(monitor_);
  client_ = std::make_unique<ORVELNetLib::ORVELNet>(kSessionLimit);
  client_->Host = port_ > 0 ? Utf16(host_) : db_.u16string();
  client_->Port = port_;
  client_->UserName = Utf16(user);
  client_->UserPass = Utf16(password.Value());
  const bool connected = client_->CreateSession();
  // The library keeps its own copy for the session; ours goes now.
  client_->UserPass->assign(client_->UserPass->size(), u'\0');
  client_->UserPass.reset();
  if (!connected) {
    // The destructor does not run when a constructor throws, so a session left half open has to be
    // closed here.
    if (client_->SessId != 0) client_->CloseSession();  // opened without an event client
    // The engine says why on this thread: a refused login, a damaged file,
    // a full disk, an unreachable server, ... Its texts about the file name
    // the file already.
    const std::string why = zelmde_engine::LastOpenFailure();
    // rfind with position 0 tests the prefix only. Such a text is thrown as it is, without the
    // "login to ..." wording.
    if (why.rfind("cannot open database ", 0) == 0) throw CommandError(why);
    throw CommandError("login to " + db_.string() + " as " + std::string(user) + " failed" +
                       (why.empty() ? std::string() : ": " + why));
  }
  // Set last, so that the destructor closes only a session whose login succeeded.
  open_ = true;
}

Connection::~Connection() {
  if (open_) client_->CloseSession();
}

// Call after an operation: it returns quietly if the monitor holds nothing for this session and
// object, and throws otherwise. With `what` "write", row 12 named "values.csv:13" and context
// "arch 101", the text is "write failed at values.csv:13 (arch 101): disk full". Without a rowName
// both the row and its context are left out.
void Connection::Check(std::string_view what,
                       const std::function<std::string(std::size_t)>& rowName) const {
  auto message = monitor_->Failure(client_->SessId, client_->ObjId);
  if (!message) return;
  const EngineFailure failure = EngineFailure::Parse(*message);
  std::string text = std::string(what) + " failed";
  if (failure.row > 0 && rowName) {
    text += " at " + rowName(failure.row);
    if (!failure.context.empty()) text += " (" + failure.context + ")";
  }
  // The server's engine words it so (postgres/pg_connection.cc): the block
  // may be stored, and the user must know that it is not a plain failure.
  if (message->find("the outcome of the commit is unknown") != std::string::npos) {
    throw CommandError(text + ": " + failure.text +
                           "; writing it again by WRITE_ARCH is safe, as new rows it may store "
                           "them twice",
                       kExitCommitUnknown);
  }
  throw CommandError(text + ": " + failure.text);
}

Connection::InterruptExit::InterruptExit() {
  // The braces zero the structure, so sa_flags holds no options.
  struct sigaction action {};
  action.sa_handler = ExitInterrupted;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previous_);
}

// Puts back whatever handled SIGINT before. Nested guards must therefore end in reverse order, or
// an older handler would replace one still wanted.
Connection::InterruptExit::~InterruptExit() { ::sigaction(SIGINT, &previous_, nullptr); }

}  // namespace orvel
