// The connection options every command shares, and an open session of the
// library on one database.
//
// --db PATH is the database file (the library's Host, Port 0), or --host
// server[/database] with --port a PostgreSQL server; --user NAME the user (default "admin"); the
// password comes from
// --password-file, the ORVEL_PASSWORD environment variable or a prompt
// (password.h). ORVEL_DB, ORVEL_HOST, ORVEL_PORT and ORVEL_USER stand in for
// the options.
//
// Ownership: a Connection owns its client object and its session, and closes
// the session before it releases the client object. Not copyable.
// Threads: one thread uses a Connection; the engine's notifications arrive on
// any thread and are gathered under a lock.
// Failure: CommandError with one line of text: the database is missing or not
// readable, the login failed, or an operation run through Run() drew an
// error or a rolled-back block from the engine.
//
// One invocation of orvel logs in once: every command opens one Connection
// and does all of its work through it.
//
// Ctrl-C while an operation runs ends orvel at once with status 130: the
// block is left uncommitted, and the engine's transaction rolls it back.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "orvelnet/client/orvel_net.h"
#include "port/thread_annotations.h"
#include "stand-ins/orvel-base/orvel_base.h"
#include "tools/orvel/password.h"

namespace orvel {

struct ConnectionOptions {
  std::filesystem::path db;
  // A server instead of a file: --host server[/database] and --port.
  std::string host;
  std::int32_t port = 0;
  std::string user = "admin";
  std::optional<std::filesystem::path> passwordFile;
};

// Adds --db, --user and --password-file to `command`, and a --password that
// only explains why passwords are not taken on the command line.
void AddConnectionOptions(CLI::App& command, ConnectionOptions& options);

// The password source of the options.
PasswordSource ConnectionPassword(const ConnectionOptions& options);

// What the engine's text says about where in a block it failed: "row 3 of
// the block, procedure WRITE_ARCH on table ARCH: <text>" gives row 3, that
// context and the text. A text without that prefix is all `text`.
// Intentionally copyable.
struct EngineFailure {
  std::size_t row = 0;  // 0: no row named
  std::string context;  // "procedure WRITE_ARCH on table ARCH", "SQL statement", ...
  std::string text;
  static EngineFailure Parse(const std::string& message);
};

// Gathers the engine's reports about the objects of one session while an
// operation runs: errors, blocks ended without commit, aborts.
class OperationMonitor : public orvel_base::Listener {
 public:
  void Reset();
  // The first failure reported for `objectId` (or for the session `sessionId`)
  // since Reset, as one line; nullopt when there was none.
  std::optional<std::string> Failure(std::uint64_t sessionId, std::uint64_t objectId) const;

  void OnSessionAbort(std::uint64_t sesid) override;
  void OnObjectAbort(std::uint64_t sesid, std::uint64_t objid) override;
  void OnBlockEnd(std::uint64_t objid, bool isCommit) override;
  void OnError(std::uint64_t objid, std::int32_t err, const std::u16string& text) override;

 private:
  struct Report {
    enum class Kind { SessionAbort, ObjectAbort, RolledBack, Error } kind;
    std::uint64_t id = 0;
    std::int32_t err = 0;
    std::string text;
  };
  mutable port::Mutex mutex_;
  std::vector<Report> reports_ GUARDED_BY(mutex_);
};

class Connection {
 public:
  // Reads the password as the options say and opens the session.
  explicit Connection(const ConnectionOptions& options);
  // The same with the password given.
  Connection(const ConnectionOptions& options, const Secret& password);
  Connection(const std::filesystem::path& db, std::string_view user, const Secret& password);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ORVELNetLib::ORVELNet& Client() { return *client_; }
  // The database file, or the server's host:port/database.
  const std::filesystem::path& Database() const { return db_; }

  // Runs one library operation and fails with "<what> failed: <engine text>"
  // when the engine reported an error, a block ended without commit or an
  // abort for this session's database client object meanwhile. The block's
  // row in the engine's text is left out (a command of one statement has
  // one row) unless `rowName` is given: then it names where row N came from.
  template <typename Operation>
  decltype(auto) Run(std::string_view what, Operation&& operation,
                     const std::function<std::string(std::size_t)>& rowName = {}) {
    monitor_->Reset();
    const InterruptExit interrupt;
    if constexpr (std::is_void_v<std::invoke_result_t<Operation, ORVELNetLib::ORVELNet&>>) {
      operation(*client_);
      Check(what, rowName);
    } else {
      auto result = operation(*client_);
      Check(what, rowName);
      return result;
    }
  }

 private:
  // Ends the process with kExitInterrupted on SIGINT while it lives. Not
  // copyable.
  class InterruptExit {
   public:
    InterruptExit();
    ~InterruptExit();
    InterruptExit(const InterruptExit&) = delete;
    InterruptExit& operator=(const InterruptExit&) = delete;

   private:
    struct sigaction previous_ {};
  };

  // Checks that the options name a database file or a server.
  void Locate(const ConnectionOptions& options);
  void Open(std::string_view user, const Secret& password);
  void Check(std::string_view what, const std::function<std::string(std::size_t)>& rowName) const;

  std::filesystem::path db_;
  std::string host_;  // a server's, when port_ > 0
  std::int32_t port_ = 0;
  std::shared_ptr<OperationMonitor> monitor_;
  orvel_base::Subscription subscription_;
  std::unique_ptr<ORVELNetLib::ORVELNet> client_;
  bool open_ = false;
};

}  // namespace orvel
