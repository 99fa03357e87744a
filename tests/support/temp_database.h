// A fresh local-engine database in a folder of its own, with one user of
// each role (admin, writer, reader); clients connected to it through the
// library; and a direct read-only look at the file through SQLite, beside
// the engine. What the integration, engine, reliability, fuzz and benchmark
// programs set up before they start.
//
// Ownership: owns the folder and the file; both are removed when it goes.
// Threads: made and dropped by one thread; the const members may be called
// from any. Failure: the constructor throws what the engine's administration
// throws; the direct reads throw zelmde_engine::SqliteError.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "tests/support/temp_folder.h"

namespace test_support {

class TempDatabase {
 public:
  // The three users' passwords.
  struct Passwords {
    std::string admin;
    std::string writer;
    std::string reader;
    // "admin-pw", "writer-pw", "reader-pw".
    static Passwords Plain();
    // Made for this database alone, so that no other text matches one by chance.
    static Passwords Unique();
  };

  explicit TempDatabase(Passwords passwords = Passwords::Plain(),
                        std::string_view prefix = "orvelnet-db");
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const std::filesystem::path& File() const { return file_; }
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  // The password of "admin", "writer" or "reader" ("" for anyone else).
  std::string Password(std::string_view user) const;

  // A client after CreateSession with exactly these settings (left unset
  // when nullopt); `opened` tells whether the session opened.
  std::unique_ptr<ORVELNetLib::ORVELNet> TryConnect(const std::optional<std::string>& user,
                                                    const std::optional<std::string>& password,
                                                    bool& opened, int capacity = 64) const;
  // A client whose session is open for `user` with its password; null when
  // the session did not open (the library told the host why).
  std::unique_ptr<ORVELNetLib::ORVELNet> Connect(std::string_view user, int capacity = 64) const;

  // Through a read-only SQLite connection of its own, opened for each call.
  // Every row of `sql`, its columns joined by '|' (NULL as "").
  std::vector<std::string> Rows(const std::string& sql) const;
  // The first column of the first row of `sql` ("" when there is none).
  std::string Scalar(const std::string& sql) const;
  // SQLite's integrity check: "ok" for a sound file.
  std::string IntegrityCheck() const;

 private:
  TempFolder folder_;
  std::filesystem::path file_;
  Passwords passwords_;
};

}  // namespace test_support
